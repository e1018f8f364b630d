// The board's RAM: one block at physical address 0, seen by the processor
// through KSEG0 (KSEG0_BASE + phys, cached) and KSEG1 (KSEG1_BASE + phys,
// uncached). The bench keeps the bytes itself and lends them to the emulator,
// so the firmware and the tests read and write RAM without going through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boot/memory_map.h"  // KSEG0_BASE, KSEG1_BASE, KSEG_SIZE

namespace sim {

// The top three address bits select the segment; each maps KSEG_SIZE bytes.
constexpr uint32_t KSEG_MASK = ~(KSEG_SIZE - 1);
inline bool in_kseg0(uint32_t v) { return (v & KSEG_MASK) == KSEG0_BASE; }
inline bool in_kseg1(uint32_t v) { return (v & KSEG_MASK) == KSEG1_BASE; }
// KSEG0 and KSEG1 are unmapped: the physical address is the virtual address
// with its top three bits cleared.
inline uint32_t kseg_to_phys(uint32_t v) { return v & (KSEG_SIZE - 1); }

class Ram {
 public:
  explicit Ram(uint32_t size) : bytes_(size, 0) {}

  uint32_t size() const { return uint32_t(bytes_.size()); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }

  // True when [vaddr, vaddr + len) lies in KSEG0 or KSEG1 and inside RAM.
  bool contains(uint32_t vaddr, size_t len) const {
    if (!(in_kseg0(vaddr) || in_kseg1(vaddr))) return false;
    const uint64_t p = kseg_to_phys(vaddr);
    // A range may not run from one segment into the next.
    return p + len <= bytes_.size() && p + len <= KSEG_SIZE;
  }
  uint32_t phys(uint32_t vaddr) const { return kseg_to_phys(vaddr); }

  // These need contains(vaddr, len); they throw std::out_of_range otherwise.
  void write(uint32_t vaddr, const void* src, size_t len);
  std::vector<uint8_t> read(uint32_t vaddr, size_t len) const;
  // Fills with `pattern` repeated (zeros when the pattern is empty).
  void fill(uint32_t vaddr, size_t len, const std::vector<uint8_t>& pattern);
  // Big-endian word at a KSEG0/KSEG1 address; 0 outside RAM.
  uint32_t word(uint32_t vaddr) const {
    const uint32_t p = kseg_to_phys(vaddr);
    if (!(in_kseg0(vaddr) || in_kseg1(vaddr)) || p > size() - 4 || size() < 4) return 0;
    const uint8_t* b = &bytes_[p];
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim
