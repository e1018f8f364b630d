// loader_run: the loader's main flow, from the banner to the kernel.
#include "boot/loader.h"

#include <stddef.h>

#include "boot/cpu.h"
#include "boot/decompress.h"
#include "boot/memory_map.h"
#include "console/console.h"

// The end of the board's RAM, set when the image is linked (RAM_SIZE).
extern "C" const uint8_t RAM_END[];

__attribute__((section(".bss.loader_state"))) loader_state_record loader_state;

static_assert(sizeof(loader_state_record) == BSS_SIZE, "loader_state is the whole BSS: eight words");
static_assert(offsetof(loader_state_record, payload_cursor) == 4, "field order is fixed");
static_assert(offsetof(loader_state_record, decoder_state) == 8, "field order is fixed");
static_assert(offsetof(loader_state_record, kernel_size) == 24, "field order is fixed");
static_assert(offsetof(loader_state_record, kernel_load_address) == 28, "field order is fixed");

namespace {

constexpr unsigned PROPERTIES_LIMIT = 9 * 5 * 5;  // lc < 9, lp < 5, pb < 5
constexpr unsigned PROPERTIES_BLOCK = 5;          // properties byte + dictionary size

inline uint32_t address_of(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
template <typename T> inline T* at(uint32_t address) {
  return reinterpret_cast<T*>(uintptr_t(address));
}

}  // namespace

extern "C" uint32_t payload_read_byte(void) {
  loader_state.payload_remaining -= 1;
  const uint8_t byte = *at<const uint8_t>(loader_state.payload_cursor);
  loader_state.payload_cursor += 1;
  return byte;
}

extern "C" void system_halt(void) {
  console_printf("\nSystem halted!\n");
  cpu::halt_forever();
}

extern "C" void loader_run(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  console_printf("\n\nVelkaro kernel loader for AR7XXX/AR9XXX\n");
  console_printf("Unpacks the LZMA-compressed kernel behind it and starts it with the boot arguments.\n");

  loader_state.kernel_load_address = KERNEL_LOAD_ADDR;
  loader_state.payload_cursor = address_of(PAYLOAD_START);
  loader_state.payload_remaining = address_of(PAYLOAD_END) - address_of(PAYLOAD_START);

  // The 13-byte LZMA-alone header: properties, dictionary size (never used:
  // the whole output is the dictionary), 64-bit little-endian size of which
  // only the low half counts.
  uint8_t properties[PROPERTIES_BLOCK];
  for (unsigned i = 0; i < PROPERTIES_BLOCK; i++) properties[i] = uint8_t(payload_read_byte());
  uint32_t size = 0;
  for (unsigned i = 0; i < 4; i++) size |= payload_read_byte() << (8 * i);
  loader_state.kernel_size = size;
  for (unsigned i = 0; i < 4; i++) payload_read_byte();

  unsigned p = properties[0];
  if (p >= PROPERTIES_LIMIT) {
    console_printf("Incorrect LZMA stream properties!\n");
    system_halt();
  }
  uint32_t pb = 0, lp = 0;
  while (p >= 45) { p -= 45; pb++; }
  while (p >= 9) { p -= 9; lp++; }
  loader_state.decoder_state.lc = p;
  loader_state.decoder_state.lp = lp;
  loader_state.decoder_state.pb = pb;

  // A size of 0 or one that reaches the running loader (the "unknown size"
  // value among them) would have the decoder overwrite us or the flush run
  // on forever: refuse it before anything is written.
  if (loader_state.kernel_size == 0 || loader_state.kernel_size > KERNEL_SIZE_MAX) {
    console_printf("Incorrect kernel size %u in LZMA stream header!\n", loader_state.kernel_size);
    system_halt();
  }
  // The workspace grows with lc + lp; it must stay inside the board's RAM.
  const uint32_t workspace_bytes =
      decoder_workspace_cells(loader_state.decoder_state.lc, loader_state.decoder_state.lp) * 4;
  if (address_of(RAM_END) < address_of(STACK_TOP) ||
      workspace_bytes > address_of(RAM_END) - address_of(STACK_TOP)) {
    console_printf("LZMA stream properties need more RAM than this board has!\n");
    system_halt();
  }

  console_printf("Decompressing kernel... ");

  decoder_state& dec = loader_state.decoder_state;
  dec.probs = address_of(STACK_TOP);
  const decode_result result =
      decode_kernel(dec.lc, dec.lp, dec.pb, at<uint32_t>(dec.probs),
                    at<const uint8_t>(loader_state.payload_cursor), loader_state.payload_remaining,
                    at<uint8_t>(loader_state.kernel_load_address), loader_state.kernel_size);
  if (result != DECODE_OK) {
    console_printf("failed, ");
    console_printf("data error!\n");
    system_halt();
  }

  console_printf("done!\n");
  const uint32_t entry = loader_state.kernel_load_address;
  const uint32_t length = loader_state.kernel_size;
  flush_cache_range(entry, length);
  console_printf("Starting kernel at %08x...\n\n", entry);
  kernel_entry(a0, a1, a2, a3, entry);
}
