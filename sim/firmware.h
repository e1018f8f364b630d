// The boot firmware's part of a boot: it places the boot image in RAM and
// leaves whatever happens to lie behind it. (Entering the image, with a0..a3
// and its CP0 state, is done by Board::run.)
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/ram.h"

namespace sim {

struct LoadedRange {
  uint32_t vaddr;
  uint32_t len;    // bytes placed (file size; zero-filled tail included)
  bool exec;
};

struct LoadedImage {
  bool is_elf = false;
  uint32_t entry = 0;
  std::vector<LoadedRange> ranges;  // the first is the one holding the entry
};

// An ELF file loads each PT_LOAD segment's file bytes at its p_vaddr (memsz
// beyond filesz is zeroed) and enters at e_entry; anything else is a raw image
// placed and entered at load_addr (default KERNEL_LOAD_ADDR, where the
// board's firmware puts a boot image).
bool firmware_load(Ram& ram, const std::vector<uint8_t>& file, std::optional<uint32_t> load_addr,
                   LoadedImage* out, std::string* err);

// Writes `len` bytes of `pattern` right behind the range, as far as RAM goes.
void firmware_fill_behind(Ram& ram, const LoadedRange& r, uint32_t len,
                          const std::vector<uint8_t>& pattern);

// Where the build keeps the linked ELF with the full symbol table beside a
// boot image: the image's name with its last extension (if any) replaced by
// ".link.elf". dir/loader.elf and dir/loader.bin give dir/loader.link.elf,
// dir/loader.old.elf gives dir/loader.old.link.elf, dir/loader gives
// dir/loader.link.elf.
std::string symbols_beside(const std::string& image_path);

}  // namespace sim
