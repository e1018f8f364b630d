// Makes freshly written code visible to instruction fetch.
#include "boot/loader.h"

#include "boot/cpu.h"
#include "boot/memory_map.h"

// Every line holding a byte of [start, start + length) gets written back
// from the data cache and then dropped from the instruction cache, one line
// at a time, ascending, the last line included. length must be at least 1
// and the range must not pass the top of the address space.
extern "C" void flush_cache_range(uint32_t start, uint32_t length) {
  const uint32_t mask = ~(CACHE_LINE_SIZE - 1);
  uint32_t line = start & mask;
  const uint32_t last = (start + length - 1) & mask;
  for (;;) {
    cpu::cache_writeback_inv_d(line);
    cpu::cache_invalidate_i(line);
    if (line == last) break;
    line += CACHE_LINE_SIZE;
  }
  // The write-backs must have reached memory before the kernel's first
  // instruction fetch misses on them.
  cpu::sync();
}
