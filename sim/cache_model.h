// The primary caches, modelled only as far as coherence goes. For each 32-byte
// line of RAM the model keeps two flags:
//   D: written through KSEG0 since the line was last written back
//      (Hit_Writeback_Inv_D): memory may be stale, the data sits in the D-cache;
//   I: written since the line was last invalidated in the I-cache
//      (Hit_Invalidate_I): the I-cache may hold the old instructions.
// Stores through KSEG1 go straight to memory: they set I but not D. Fetching
// from a line with either flag set (D only, for an uncached fetch) is an
// incoherent fetch: on the board the processor could run stale instructions.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/ram.h"

namespace sim {

constexpr uint32_t LINE_SIZE = CACHE_LINE_SIZE;

enum CacheOp : unsigned {
  HIT_INVALIDATE_I = 0x10,
  HIT_INVALIDATE_D = 0x11,
  HIT_WRITEBACK_INV_D = 0x15,
};

class CacheModel {
 public:
  static constexpr uint8_t D = 1, I = 2, REPORTED = 4;

  explicit CacheModel(uint32_t ram_size) : lines_((ram_size + LINE_SIZE - 1) / LINE_SIZE, 0) {}

  // A store of `size` bytes at KSEG0/KSEG1 address `vaddr` (inside RAM).
  void store(uint32_t vaddr, unsigned size) {
    const uint8_t f = in_kseg1(vaddr) ? I : (D | I);
    const uint32_t p = kseg_to_phys(vaddr);
    uint32_t first = p / LINE_SIZE, last = (p + size - 1) / LINE_SIZE;
    for (uint32_t l = first; l <= last && l < lines_.size(); ++l) lines_[l] = f | (lines_[l] & D);
  }

  // A cache instruction on the line holding `vaddr`. Returns the flags the
  // line had before (0 for a line outside RAM); only the hit operations on
  // the line change the model.
  uint8_t op(unsigned op, uint32_t vaddr);

  // The physical address of the first incoherent line among those holding
  // [vaddr, vaddr + size) that was not reported yet, or -1. The line is then
  // marked reported, so that a loop over stale code is reported once.
  int64_t check_fetch(uint32_t vaddr, uint32_t size) {
    const uint8_t mask = in_kseg1(vaddr) ? D : (D | I);
    const uint32_t p = kseg_to_phys(vaddr);
    const uint32_t first = p / LINE_SIZE, last = (p + (size ? size : 1) - 1) / LINE_SIZE;
    for (uint32_t l = first; l <= last && l < lines_.size(); ++l)
      if ((lines_[l] & mask) && !(lines_[l] & REPORTED)) return report(l);
    return -1;
  }

  uint8_t flags(uint32_t phys) const { return phys / LINE_SIZE < lines_.size() ? lines_[phys / LINE_SIZE] : 0; }

 private:
  int64_t report(uint32_t line) {
    lines_[line] |= REPORTED;
    return int64_t(line) * LINE_SIZE;
  }
  std::vector<uint8_t> lines_;
};

}  // namespace sim
