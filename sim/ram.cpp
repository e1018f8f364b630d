// The board's RAM (see sim/ram.h).
#include "sim/ram.h"

#include <cstring>
#include <stdexcept>

namespace sim {

void Ram::write(uint32_t vaddr, const void* src, size_t len) {
  if (!contains(vaddr, len)) throw std::out_of_range("RAM write outside RAM");
  // An empty write may sit exactly at the end of RAM, where indexing bytes_ would be out of
  // bounds, and may bring a null src.
  if (len) std::memcpy(&bytes_[phys(vaddr)], src, len);
}

std::vector<uint8_t> Ram::read(uint32_t vaddr, size_t len) const {
  if (!contains(vaddr, len)) throw std::out_of_range("RAM read outside RAM");
  const uint8_t* b = bytes_.data() + phys(vaddr);
  return std::vector<uint8_t>(b, b + len);
}

void Ram::fill(uint32_t vaddr, size_t len, const std::vector<uint8_t>& pattern) {
  if (!contains(vaddr, len)) throw std::out_of_range("RAM fill outside RAM");
  uint8_t* b = bytes_.data() + phys(vaddr);
  // The pattern starts afresh at vaddr, whatever its alignment: A5 5A F0 over 4 bytes gives A5 5A
  // F0 A5.
  for (size_t i = 0; i < len; ++i) b[i] = pattern.empty() ? 0 : pattern[i % pattern.size()];
}

}  // namespace sim
