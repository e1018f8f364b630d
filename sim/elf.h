// A small reader for ELF32 big-endian MIPS files: the boot image file that the
// firmware loads, and the loader's linked ELF whose symbol table names the
// code and the memory map.
#pragma once
#include <elf.h>  // the ELF constants: PT_LOAD, PF_X, SHF_EXECINSTR, STT_FUNC, ...

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ElfSegment {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct ElfSection {
  std::string name;
  uint32_t type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct ElfSymbol {
  std::string name;
  uint32_t value, size;
  uint8_t type, bind;  // STT_*, STB_*
  uint16_t shndx;
};

class ElfFile {
 public:
  // Parses a whole file image. Rejects anything that is not ELF32, big-endian
  // and MIPS, any header or table that reaches past the end of the file, a
  // symbol table whose entries are not Elf32_Sym or that is not the only
  // one, and names that would take far more memory than the file's size.
  bool parse(std::vector<uint8_t> bytes, std::string* err);
  bool load(const std::string& path, std::string* err);

  uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // The file bytes of a segment (filesz of them).
  std::vector<uint8_t> segment_bytes(const ElfSegment& s) const;
  std::optional<uint32_t> symbol(const std::string& name) const;
  bool section_is_code(uint16_t shndx) const;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
};

bool looks_like_elf(const std::vector<uint8_t>& bytes);
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* err);

// The code symbols of an ELF, sorted, for naming the function that holds a pc.
class SymbolMap {
 public:
  SymbolMap() = default;
  explicit SymbolMap(const ElfFile& elf);

  bool empty() const { return all_.empty(); }
  std::optional<uint32_t> lookup(const std::string& name) const;
  // The function (or code label) that contains addr; "" when none does.
  std::string function_at(uint32_t addr) const;

 private:
  struct Fn { uint32_t start, end; std::string name; };
  std::vector<Fn> sized_;   // functions with a size
  std::vector<Fn> labels_;  // code labels without one

  std::vector<std::pair<std::string, uint32_t>> all_;
};

}  // namespace sim
