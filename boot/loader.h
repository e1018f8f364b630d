// The boot flow's shared record and routines.
#pragma once
#include <stdint.h>

#include "boot/decompress.h"

extern "C" {

// The loader's only static storage: eight words in the BSS, cleared by
// startup, through which the stages of loader_run pass their values.
struct loader_state_record {
  uint32_t payload_remaining;    // payload bytes not yet consumed
  uint32_t payload_cursor;       // address of the next payload byte
  decoder_state decoder_state;   // lc, lp, pb, probs
  uint32_t kernel_size;          // low 32 bits of the header's uncompressed size
  uint32_t kernel_load_address;  // the kernel's first byte and entry point
};
extern loader_state_record loader_state;

[[noreturn]] void loader_run(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
uint32_t payload_read_byte(void);
[[noreturn]] void system_halt(void);
void flush_cache_range(uint32_t start, uint32_t length);
}
