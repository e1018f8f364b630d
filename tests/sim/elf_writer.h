// Writes a minimal ELF32 big-endian MIPS executable: one loadable segment that
// is also section .text, and a symbol table. Enough to stand for the boot
// image file and for a linked ELF that carries the symbols.
//
// Sections: 0 null, 1 .text, 2 .symtab, 3 .strtab, 4 .shstrtab.
#pragma once
#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace elfw {

// Functions belong to .text; with `func` false the symbol stands for a plain number, such as a
// constant set by a linker script.
struct Sym {
  std::string name;
  uint32_t value;
  uint32_t size = 0;
  bool func = true;      // STT_FUNC in .text, else an absolute STT_NOTYPE
};

// The values are indices into the section header table. They also go into the file as st_shndx,
// sh_link and e_shstrndx, so renumbering them changes what those fields point to. SECTIONS is the
// count, with the null section included.
enum Section : int { TEXT = 1, SYMTAB = 2, STRTAB = 3, SHSTRTAB = 4, SECTIONS = 5 };

// The bytes are stored high first whatever the host's own order: 0x1234 becomes 12 34. The caller
// must see that at + 1 lies within b, since nothing is checked or grown here.
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = v >> 8; b[at + 1] = uint8_t(v); }
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
// Reverses put32(); at + 3 must lie within b.
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Where section header i of a file written by build() starts, e.g. for a
// test that spoils one of its fields.
inline size_t section_header(const std::vector<uint8_t>& f, int i) {
  // A header takes 40 bytes, so that of .symtab starts 80 bytes after e_shoff. The offset is read
  // from the file, so this gives the wrong place once a test has altered e_shoff.
  return get32(f, offsetof(Elf32_Ehdr, e_shoff)) + sizeof(Elf32_Shdr) * size_t(i);
}

// The file is laid out as ELF header, program header, zeros up to TEXT_OFF, code, .symtab,
// .strtab, .shstrtab and section headers. Each part's offset is the size of the file just before
// it is appended, so the ELF header, which needs the offset of the section headers, is filled in
// last, over bytes that were zero till then.
inline std::vector<uint8_t> build(uint32_t vaddr, const std::vector<uint8_t>& text, uint32_t entry,
                                  const std::vector<Sym>& syms) {
  // The two headers take 84 bytes and fit well below this offset. It is also the segment's
  // alignment, and ELF wants address and file offset to agree modulo that, so vaddr should be a
  // multiple of 0x1000.
  constexpr size_t TEXT_OFF = 0x1000;
  std::vector<uint8_t> f(TEXT_OFF + text.size(), 0);
  std::copy(text.begin(), text.end(), f.begin() + TEXT_OFF);
  while (f.size() % 4) f.push_back(0);
  // .strtab
  std::vector<uint8_t> strtab{0};
  // Offset 0 is the zero byte at the start of the table and means "no name". For the names "ab"
  // and "c" the offsets are 1 and 4.
  std::vector<uint32_t> name_off;
  for (const auto& s : syms) {
    name_off.push_back(uint32_t(strtab.size()));
    strtab.insert(strtab.end(), s.name.begin(), s.name.end());
    strtab.push_back(0);
  }
  // .symtab: null entry, then the symbols
  const size_t symtab_off = f.size();
  // The new bytes are zero, which is just what the null symbol in entry 0 has to be. That is why
  // symbol i is written to entry i + 1.
  f.resize(f.size() + sizeof(Elf32_Sym) * (syms.size() + 1), 0);
  for (size_t i = 0; i < syms.size(); ++i) {
    const size_t at = symtab_off + sizeof(Elf32_Sym) * (i + 1);
    put32(f, at + offsetof(Elf32_Sym, st_name), name_off[i]);
    put32(f, at + offsetof(Elf32_Sym, st_value), syms[i].value);
    put32(f, at + offsetof(Elf32_Sym, st_size), syms[i].size);
    f[at + offsetof(Elf32_Sym, st_info)] = ELF32_ST_INFO(STB_GLOBAL, syms[i].func ? STT_FUNC : STT_NOTYPE);
    // SHN_ABS marks a value that belongs to no section, so it is not taken as an address inside
    // .text.
    put16(f, at + offsetof(Elf32_Sym, st_shndx), syms[i].func ? TEXT : SHN_ABS);
  }
  const size_t strtab_off = f.size();
  f.insert(f.end(), strtab.begin(), strtab.end());
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first one. The names start at 1, 7, 15 and 23, the numbers passed to sh() below.
  const std::string shstr = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
  const size_t shstr_off = f.size();
  f.insert(f.end(), shstr.begin(), shstr.end());
  while (f.size() % 4) f.push_back(0);
  const size_t shoff = f.size();
  // Must come before sh(), which writes into this space and does not grow the file. Header 0 stays
  // zero, as the null section requires.
  f.resize(f.size() + SECTIONS * sizeof(Elf32_Shdr), 0);
  auto sh = [&](int i, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t off, uint32_t size,
                uint32_t link, uint32_t info, uint32_t entsize) {
    const size_t at = shoff + sizeof(Elf32_Shdr) * i;
    put32(f, at + offsetof(Elf32_Shdr, sh_name), name);
    put32(f, at + offsetof(Elf32_Shdr, sh_type), type);
    put32(f, at + offsetof(Elf32_Shdr, sh_flags), flags);
    put32(f, at + offsetof(Elf32_Shdr, sh_addr), addr);
    put32(f, at + offsetof(Elf32_Shdr, sh_offset), off);
    put32(f, at + offsetof(Elf32_Shdr, sh_size), size);
    put32(f, at + offsetof(Elf32_Shdr, sh_link), link);
    put32(f, at + offsetof(Elf32_Shdr, sh_info), info);
    put32(f, at + offsetof(Elf32_Shdr, sh_addralign), 4);
    put32(f, at + offsetof(Elf32_Shdr, sh_entsize), entsize);
  };
  sh(TEXT, 1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, vaddr, TEXT_OFF, uint32_t(text.size()), 0, 0, 0);
  // sh_link names the section that holds the symbols' names. sh_info is the index of the first
  // symbol that is not local: 1, since all but the null entry are global.
  sh(SYMTAB, 7, SHT_SYMTAB, 0, 0, uint32_t(symtab_off), uint32_t(sizeof(Elf32_Sym) * (syms.size() + 1)), STRTAB, 1,
     sizeof(Elf32_Sym));
  sh(STRTAB, 15, SHT_STRTAB, 0, 0, uint32_t(strtab_off), uint32_t(strtab.size()), 0, 0, 0);
  sh(SHSTRTAB, 23, SHT_STRTAB, 0, 0, uint32_t(shstr_off), uint32_t(shstr.size()), 0, 0, 0);
  // ELF header
  const uint8_t ident[EI_NIDENT] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS32, ELFDATA2MSB, EV_CURRENT};
  // The rest of e_ident after the version byte is zero, because the array's remaining elements are
  // zero-initialised.
  std::copy(ident, ident + EI_NIDENT, f.begin());
  put16(f, offsetof(Elf32_Ehdr, e_type), ET_EXEC);
  put16(f, offsetof(Elf32_Ehdr, e_machine), EM_MIPS);
  put32(f, offsetof(Elf32_Ehdr, e_version), EV_CURRENT);
  put32(f, offsetof(Elf32_Ehdr, e_entry), entry);
  // The program header follows the ELF header directly, at offset 52; `ph` below has to match this
  // value.
  put32(f, offsetof(Elf32_Ehdr, e_phoff), sizeof(Elf32_Ehdr));
  put32(f, offsetof(Elf32_Ehdr, e_shoff), uint32_t(shoff));
  put16(f, offsetof(Elf32_Ehdr, e_ehsize), sizeof(Elf32_Ehdr));
  put16(f, offsetof(Elf32_Ehdr, e_phentsize), sizeof(Elf32_Phdr));
  put16(f, offsetof(Elf32_Ehdr, e_phnum), 1);
  put16(f, offsetof(Elf32_Ehdr, e_shentsize), sizeof(Elf32_Shdr));
  put16(f, offsetof(Elf32_Ehdr, e_shnum), SECTIONS);
  put16(f, offsetof(Elf32_Ehdr, e_shstrndx), SHSTRTAB);
  // the one program header
  const size_t ph = sizeof(Elf32_Ehdr);
  put32(f, ph + offsetof(Elf32_Phdr, p_type), PT_LOAD);
  put32(f, ph + offsetof(Elf32_Phdr, p_offset), TEXT_OFF);
  put32(f, ph + offsetof(Elf32_Phdr, p_vaddr), vaddr);
  put32(f, ph + offsetof(Elf32_Phdr, p_paddr), vaddr);
  put32(f, ph + offsetof(Elf32_Phdr, p_filesz), uint32_t(text.size()));
  // The memory size equals the file size, so the segment has no zero-filled tail.
  put32(f, ph + offsetof(Elf32_Phdr, p_memsz), uint32_t(text.size()));
  put32(f, ph + offsetof(Elf32_Phdr, p_flags), PF_R | PF_X);
  put32(f, ph + offsetof(Elf32_Phdr, p_align), TEXT_OFF);
  return f;
}

// An existing file is replaced, and an empty vector leaves an empty file, which the test of an
// empty image needs.
inline void save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace elfw
