// Cache coherence: the effect of the cache instructions on each line (see
// sim/cache_model.h).
#include "sim/cache_model.h"

namespace sim {

uint8_t CacheModel::op(unsigned op, uint32_t vaddr) {
  const uint32_t l = kseg_to_phys(vaddr) / LINE_SIZE;
  if (l >= lines_.size()) return 0;
  const uint8_t before = lines_[l];
  switch (op) {
    case HIT_WRITEBACK_INV_D:
    case HIT_INVALIDATE_D:  // the data is dropped, not written: memory keeps its old bytes
      lines_[l] &= uint8_t(~(D | REPORTED));
      break;
    case HIT_INVALIDATE_I:
      lines_[l] &= uint8_t(~(I | REPORTED));
      break;
    default:  // index operations, fills, tag stores: no effect on coherence
      break;
  }
  return before;
}

}  // namespace sim
