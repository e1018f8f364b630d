// The boot image file: the raw boot image wrapped whole into a minimal ELF32
// big-endian MIPS executable that the board's boot firmware can load. One
// loadable segment and section .text hold the image at KERNEL_LOAD_ADDR, the
// entry is its first byte (startup), and the symbols mark the blob as
// _binary_loader_bin_start / _end / _size. Nothing else is in the file.
#pragma once

#include <cstdint>
#include <vector>

// Offsets of the parts of the file for an image of `image_size` bytes.
struct BootElfLayout {
  uint32_t image_offset;     // 0x1000: the segment, aligned to its page
  uint32_t symtab_offset;    // first multiple of 4 at or above the image end
  uint32_t strtab_offset;    // directly behind .symtab
  uint32_t shstrtab_offset;  // directly behind .strtab
  uint32_t shdr_offset;      // next multiple of 4 behind .shstrtab
  uint32_t file_size;        // the section header table ends the file
};
BootElfLayout boot_elf_layout(uint32_t image_size);

// Builds the whole file. `image` must not be empty.
std::vector<uint8_t> make_boot_elf(const std::vector<uint8_t>& image);
