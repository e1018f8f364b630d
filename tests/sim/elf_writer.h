// Writes a minimal ELF32 big-endian MIPS executable: one loadable segment that
// is also section .text, and a symbol table. Enough to stand for the boot
// image file and for a linked ELF that carries the symbols.
#pragma once
#include <cstdint>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace elfw {

struct Sym {
  std::string name;
  uint32_t value;
  uint32_t size = 0;
  bool func = true;      // STT_FUNC in .text, else an absolute STT_NOTYPE
};

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = v >> 8; b[at + 1] = uint8_t(v); }
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

inline std::vector<uint8_t> build(uint32_t vaddr, const std::vector<uint8_t>& text, uint32_t entry,
                                  const std::vector<Sym>& syms) {
  std::vector<uint8_t> f(0x1000 + text.size(), 0);
  std::copy(text.begin(), text.end(), f.begin() + 0x1000);
  while (f.size() % 4) f.push_back(0);
  // .strtab
  std::vector<uint8_t> strtab{0};
  std::vector<uint32_t> name_off;
  for (const auto& s : syms) {
    name_off.push_back(uint32_t(strtab.size()));
    strtab.insert(strtab.end(), s.name.begin(), s.name.end());
    strtab.push_back(0);
  }
  // .symtab: null entry, then the symbols
  const size_t symtab_off = f.size();
  f.resize(f.size() + 16 * (syms.size() + 1), 0);
  for (size_t i = 0; i < syms.size(); ++i) {
    const size_t at = symtab_off + 16 * (i + 1);
    put32(f, at, name_off[i]);
    put32(f, at + 4, syms[i].value);
    put32(f, at + 8, syms[i].size);
    f[at + 12] = uint8_t(1 << 4 | (syms[i].func ? 2 : 0));  // global, FUNC or NOTYPE
    put16(f, at + 14, syms[i].func ? 1 : 0xFFF1);
  }
  const size_t strtab_off = f.size();
  f.insert(f.end(), strtab.begin(), strtab.end());
  const std::string shstr = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
  const size_t shstr_off = f.size();
  f.insert(f.end(), shstr.begin(), shstr.end());
  while (f.size() % 4) f.push_back(0);
  const size_t shoff = f.size();
  f.resize(f.size() + 5 * 40, 0);
  auto sh = [&](int i, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t off, uint32_t size,
                uint32_t link, uint32_t info, uint32_t entsize) {
    const size_t at = shoff + 40 * i;
    put32(f, at, name); put32(f, at + 4, type); put32(f, at + 8, flags); put32(f, at + 12, addr);
    put32(f, at + 16, off); put32(f, at + 20, size); put32(f, at + 24, link); put32(f, at + 28, info);
    put32(f, at + 32, 4); put32(f, at + 36, entsize);
  };
  sh(1, 1, 1, 6, vaddr, 0x1000, uint32_t(text.size()), 0, 0, 0);
  sh(2, 7, 2, 0, 0, uint32_t(symtab_off), uint32_t(16 * (syms.size() + 1)), 3, 1, 16);
  sh(3, 15, 3, 0, 0, uint32_t(strtab_off), uint32_t(strtab.size()), 0, 0, 0);
  sh(4, 23, 3, 0, 0, uint32_t(shstr_off), uint32_t(shstr.size()), 0, 0, 0);
  // ELF header
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0};
  std::copy(ident, ident + 16, f.begin());
  put16(f, 16, 2); put16(f, 18, 8); put32(f, 20, 1); put32(f, 24, entry); put32(f, 28, 52);
  put32(f, 32, uint32_t(shoff)); put16(f, 40, 52); put16(f, 42, 32); put16(f, 44, 1);
  put16(f, 46, 40); put16(f, 48, 5); put16(f, 50, 4);
  // the one program header
  put32(f, 52, 1); put32(f, 56, 0x1000); put32(f, 60, vaddr); put32(f, 64, vaddr);
  put32(f, 68, uint32_t(text.size())); put32(f, 72, uint32_t(text.size())); put32(f, 76, 5); put32(f, 80, 0x1000);
  return f;
}

inline void save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace elfw
