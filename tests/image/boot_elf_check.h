// Field-by-field check of a boot image file against the layout the boot
// firmware expects: ELF32 big-endian MIPS executable, one loadable segment
// with the raw boot image at KERNEL_LOAD_ADDR, sections .text/.symtab/.strtab/
// .shstrtab, six symbols in a fixed order, zero fill in every gap, and
// nothing else in the file.
//
// The expected values are written out here on their own, not taken from the
// tool that builds the file, so that a slip in the tool shows up as a
// mismatch instead of being copied into the expectation.
//
// Usage: auto bad = check_boot_elf(read_file("loader.elf"), read_file("loader.bin"));
//        EXPECT_TRUE(bad.empty()) << join(bad);
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "boot/memory_map.h"

namespace boot_elf_check_detail {

// The one address the file states, from the memory map itself.
constexpr uint32_t kLoadAddr = KERNEL_LOAD_ADDR;

inline std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

class Checker {
 public:
  Checker(const std::vector<uint8_t>& file, std::vector<std::string>& out) : f_(file), out_(out) {}

  bool have(uint64_t offset, uint64_t len) const { return offset <= f_.size() && len <= f_.size() - offset; }

  uint64_t get(uint64_t offset, unsigned bytes) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; i++) v = (v << 8) | f_[offset + i];
    return v;
  }

  // A big-endian field of 1, 2 or 4 bytes.
  void field(const std::string& name, uint64_t offset, unsigned bytes, uint64_t expected) {
    if (!have(offset, bytes)) {
      out_.push_back(name + " at " + hex(offset) + ": beyond the end of the file (" + std::to_string(f_.size()) +
                     " bytes)");
      return;
    }
    uint64_t v = get(offset, bytes);
    if (v != expected)
      out_.push_back(name + " at " + hex(offset) + ": " + hex(v) + ", expected " + hex(expected));
  }

  void bytes(const std::string& name, uint64_t offset, const std::vector<uint8_t>& expected) {
    if (!have(offset, expected.size())) {
      out_.push_back(name + " at " + hex(offset) + " (" + std::to_string(expected.size()) +
                     " bytes): beyond the end of the file (" + std::to_string(f_.size()) + " bytes)");
      return;
    }
    for (size_t i = 0; i < expected.size(); i++) {
      if (f_[offset + i] != expected[i]) {
        out_.push_back(name + ": byte " + std::to_string(i) + " at " + hex(offset + i) + " is " + hex(f_[offset + i]) +
                       ", expected " + hex(expected[i]));
        return;  // one line per table is enough
      }
    }
  }

  void zeros(const std::string& name, uint64_t from, uint64_t to) {
    if (to < from) return;
    if (!have(from, to - from)) {
      out_.push_back(name + " " + hex(from) + " to " + hex(to) + ": beyond the end of the file (" +
                     std::to_string(f_.size()) + " bytes)");
      return;
    }
    for (uint64_t o = from; o < to; o++) {
      if (f_[o] != 0) {
        out_.push_back(name + " " + hex(from) + " to " + hex(to) + ": byte at " + hex(o) + " is " + hex(f_[o]) +
                       ", expected 0");
        return;
      }
    }
  }

 private:
  const std::vector<uint8_t>& f_;
  std::vector<std::string>& out_;
};

inline std::vector<uint8_t> table(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }

}  // namespace boot_elf_check_detail

// Returns one line per mismatch; empty when the file is exactly the boot
// image file for `image`.
inline std::vector<std::string> check_boot_elf(const std::vector<uint8_t>& file, const std::vector<uint8_t>& image) {
  using namespace boot_elf_check_detail;
  std::vector<std::string> bad;
  Checker c(file, bad);

  const uint64_t S = image.size();
  const uint64_t image_off = 0x1000;
  const uint64_t symtab_off = (image_off + S + 3) / 4 * 4;
  const uint64_t strtab_off = symtab_off + 96;
  const uint64_t shstrtab_off = strtab_off + 81;
  const uint64_t shdr_off = (shstrtab_off + 33 + 3) / 4 * 4;
  const uint64_t file_len = shdr_off + 200;

  if (S == 0) bad.push_back("the boot image is empty: there is no valid boot image file for it");
  if (file.size() != file_len)
    bad.push_back("file length " + std::to_string(file.size()) + ", expected " + std::to_string(file_len));

  // ELF header.
  c.field("EI_MAG0", 0, 1, 0x7F);
  c.field("EI_MAG1", 1, 1, 'E');
  c.field("EI_MAG2", 2, 1, 'L');
  c.field("EI_MAG3", 3, 1, 'F');
  c.field("EI_CLASS (32-bit)", 4, 1, 1);
  c.field("EI_DATA (big-endian)", 5, 1, 2);
  c.field("EI_VERSION", 6, 1, 1);
  c.field("EI_OSABI (System V)", 7, 1, 0);
  c.field("EI_ABIVERSION", 8, 1, 0);
  c.zeros("EI_PAD", 9, 16);
  c.field("e_type (executable)", 16, 2, 2);
  c.field("e_machine (MIPS)", 18, 2, 8);
  c.field("e_version", 20, 4, 1);
  c.field("e_entry", 24, 4, kLoadAddr);
  c.field("e_phoff", 28, 4, 52);
  c.field("e_shoff", 32, 4, shdr_off);
  c.field("e_flags", 36, 4, 0);
  c.field("e_ehsize", 40, 2, 52);
  c.field("e_phentsize", 42, 2, 32);
  c.field("e_phnum", 44, 2, 1);
  c.field("e_shentsize", 46, 2, 40);
  c.field("e_shnum", 48, 2, 5);
  c.field("e_shstrndx", 50, 2, 4);

  // Program header.
  c.field("p_type (loadable)", 52, 4, 1);
  c.field("p_offset", 56, 4, 0x1000);
  c.field("p_vaddr", 60, 4, kLoadAddr);
  c.field("p_paddr", 64, 4, kLoadAddr);
  c.field("p_filesz", 68, 4, S);
  c.field("p_memsz", 72, 4, S);
  c.field("p_flags (read, execute)", 76, 4, 5);
  c.field("p_align", 80, 4, 0x1000);

  c.zeros("fill after the program header", 84, 0x1000);

  // The image itself, whole and unchanged.
  c.bytes("boot image (.text)", image_off, image);
  c.zeros("fill after the boot image", image_off + S, symtab_off);

  // Symbols: name, value, size, info, other, shndx.
  struct Sym {
    const char* what;
    uint32_t name, value;
    uint8_t info;
    uint16_t shndx;
  };
  const Sym syms[6] = {
      {"symbol 0 (null)", 0, 0, 0x00, 0},                                  // local, no type, undefined
      {"symbol 1 (.text section)", 0, kLoadAddr, 0x03, 1},                 // local, section
      {"symbol 2 (startup)", 1, kLoadAddr, 0x10, 1},                       // global, no type
      {"symbol 3 (_binary_loader_bin_size)", 9, uint32_t(S), 0x10, 0xFFF1},  // absolute
      {"symbol 4 (_binary_loader_bin_start)", 33, kLoadAddr, 0x10, 1},
      {"symbol 5 (_binary_loader_bin_end)", 58, uint32_t(kLoadAddr + S), 0x10, 1},
  };
  for (int i = 0; i < 6; i++) {
    const uint64_t o = symtab_off + 16 * i;
    const std::string w = syms[i].what;
    c.field(w + " st_name", o + 0, 4, syms[i].name);
    c.field(w + " st_value", o + 4, 4, syms[i].value);
    c.field(w + " st_size", o + 8, 4, 0);
    c.field(w + " st_info", o + 12, 1, syms[i].info);
    c.field(w + " st_other (default visibility)", o + 13, 1, 0);
    c.field(w + " st_shndx", o + 14, 2, syms[i].shndx);
  }

  static const char strtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0";
  static const char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text\0";
  c.bytes(".strtab", strtab_off, table(strtab, 81));
  c.bytes(".shstrtab", shstrtab_off, table(shstrtab, 33));
  c.zeros("fill before the section headers", shstrtab_off + 33, shdr_off);

  // Section headers: name, type, flags, addr, offset, size, link, info, addralign, entsize.
  struct Shdr {
    const char* what;
    uint64_t v[10];
  };
  const Shdr shdrs[5] = {
      {"section 0 (null)", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"section 1 (.text)", {27, 1, 6, kLoadAddr, 0x1000, S, 0, 0, 1, 0}},
      {"section 2 (.symtab)", {1, 2, 0, 0, symtab_off, 96, 3, 2, 4, 16}},
      {"section 3 (.strtab)", {9, 3, 0, 0, strtab_off, 81, 0, 0, 1, 0}},
      {"section 4 (.shstrtab)", {17, 3, 0, 0, shstrtab_off, 33, 0, 0, 1, 0}},
  };
  static const char* const names[10] = {"sh_name",   "sh_type", "sh_flags", "sh_addr",      "sh_offset",
                                        "sh_size",   "sh_link", "sh_info",  "sh_addralign", "sh_entsize"};
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 10; k++)
      c.field(std::string(shdrs[i].what) + " " + names[k], shdr_off + 40 * i + 4 * k, 4, shdrs[i].v[k]);

  return bad;
}

// All mismatches on one line each, for test failure messages.
inline std::string boot_elf_mismatches_text(const std::vector<std::string>& bad) {
  std::string s;
  for (const auto& line : bad) s += "  " + line + "\n";
  return s;
}
