// The instruction budget and the per-function profile (see sim/profile.h).
#include "sim/profile.h"

namespace sim {

// Takes the instructions off wherever the count now sits: the slot while it still holds this
// block, else block_counts_, where per_region may have moved it.
void Profile::take_back(uint32_t block_start, uint32_t skipped, bool kernel) {
  insns_ -= skipped;
  Slot& s = slots_[(block_start >> 2) & (SLOTS - 1)];
  if (kernel)
    kernel_insns_ -= skipped;
  else if (s.addr == block_start && s.n >= skipped)
    s.n -= skipped;
  else
    block_counts_[block_start] -= skipped;
}

std::map<std::string, uint64_t> Profile::per_region(const std::function<std::string(uint32_t)>& name) {
  for (Slot& s : slots_) {
    // Zeroing each slot after its count is moved keeps a second call from adding the same
    // instructions twice.
    if (s.n) block_counts_[s.addr] += s.n;
    s.n = 0;
  }
  std::map<std::string, uint64_t> out;
  for (const auto& [addr, n] : block_counts_) out[name(addr)] += n;
  if (kernel_insns_) out["kernel"] += kernel_insns_;
  return out;
}

}  // namespace sim
