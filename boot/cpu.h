// The processor operations the C++ part of the loader needs: the two
// hit-type cache line operations, the memory barrier, the endless halt and
// the jump into the kernel. CP0 itself is touched only by startup.S.
#pragma once
#include <stdint.h>

namespace cpu {

// If the primary data cache holds the line of `addr`: write it back when
// dirty, then invalidate it.
inline void cache_writeback_inv_d(uint32_t addr) {
  asm volatile("cache 0x15, 0(%0)" : : "r"(addr) : "memory");
}

// If the primary instruction cache holds the line of `addr`: invalidate it.
inline void cache_invalidate_i(uint32_t addr) {
  asm volatile("cache 0x10, 0(%0)" : : "r"(addr) : "memory");
}

// Every earlier load, store and write-back completes before any later one.
inline void sync() { asm volatile("sync" : : : "memory"); }

// A branch to itself, forever. Interrupts are off, so nothing else runs.
[[noreturn]] inline void halt_forever() {
  asm volatile(
      ".set push\n\t.set noreorder\n"
      "1:\tb 1b\n\t nop\n\t"
      ".set pop");
  __builtin_unreachable();
}

}  // namespace cpu

extern "C" {
// Loads a0..a3 with the four words and jumps to `entry` (kernel_entry.S).
[[noreturn]] void kernel_entry(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                               uint32_t entry);
}
