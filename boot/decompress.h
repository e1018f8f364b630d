// The kernel decode step: one call of the LZMA SDK's decoder, memory to memory.
#pragma once
#include <stdint.h>

extern "C" {

// The decoder's configuration, as it lies in loader_state.
struct decoder_state {
  uint32_t lc;     // literal context bits, 0..8
  uint32_t lp;     // literal position bits, 0..4
  uint32_t pb;     // position bits, 0..4
  uint32_t probs;  // address of decoder_workspace (32-bit cells)
};

enum decode_result { DECODE_OK = 0, DECODE_DATA_ERROR = 1 };

// Number of 32-bit probability cells the workspace needs for lc + lp.
static inline uint32_t decoder_workspace_cells(uint32_t lc, uint32_t lp) {
  return 1846u + (768u << (lc + lp));
}

// Decodes the coded data at `in` (`in_len` bytes, read in place, never beyond)
// into `out`, which is also the whole dictionary, stopping after `out_limit`
// bytes or at the end marker. The decoder_workspace_cells(lc, lp) cells at
// `workspace` are set to 1024 before any input byte is read; nothing past
// them is written. On the target `workspace` is the state's `probs`.
decode_result decode_kernel(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t* workspace,
                            const uint8_t* in, uint32_t in_len, uint8_t* out,
                            uint32_t out_limit);
}
