// The ELF reader refuses files it cannot trust, with the reason, instead of
// reading past them or allocating without bound: each case spoils one field
// of a sound file.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sim/elf.h"
#include "tests/sim/elf_writer.h"

namespace {

constexpr uint32_t AT = 0x80100000u;  // where the test file's code would go
using Bytes = std::vector<uint8_t>;

// Symbol i is fn<i> at AT + 4 * i, so fn2 lies at AT + 8. The 16 zero bytes of code are only there
// to be loaded; nothing in these tests runs them.
Bytes sound_file(size_t symbols = 3) {
  std::vector<elfw::Sym> syms;
  for (size_t i = 0; i < symbols; ++i) syms.push_back({"fn" + std::to_string(i), AT + 4 * uint32_t(i), 4});
  return elfw::build(AT, Bytes(16, 0), AT, syms);
}

// Each field of Elf32_Shdr is 32 bits wide, so put32() fits whichever offset is passed. The header
// is found through e_shoff in the file itself, which must therefore still be intact when this is
// called.
void set_shdr(Bytes& f, int section, size_t field, uint32_t v) {
  elfw::put32(f, elfw::section_header(f, section) + field, v);
}

TEST(ElfReader, RefusesHeadersAndTablesItCannotTrust) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    std::string says;  // "" for the sound file
  };
  // The values are picked to reach one check each. 40 bytes end inside the 52-byte ELF header. A
  // size of 17 is one entry and a byte, while 0x7FFFFFF0 is a multiple of 16 and so can fail only
  // on the bounds. Section 99 does not exist in a file of five sections.
  const std::vector<Case> cases = {
      {"sound", [](Bytes&) {}, ""},
      {"empty", [](Bytes& f) { f.clear(); }, "not an ELF file"},
      {"cut inside the header", [](Bytes& f) { f.resize(40); }, "not an ELF file"},
      {"64-bit", [](Bytes& f) { f[EI_CLASS] = ELFCLASS64; }, "not a 32-bit ELF file"},
      {"little-endian", [](Bytes& f) { f[EI_DATA] = ELFDATA2LSB; }, "not a big-endian ELF file"},
      {"not MIPS", [](Bytes& f) { elfw::put16(f, offsetof(Elf32_Ehdr, e_machine), EM_386); }, "not a MIPS ELF file"},
      {"program headers past the end",
       [](Bytes& f) { elfw::put32(f, offsetof(Elf32_Ehdr, e_phoff), uint32_t(f.size())); },
       "program header table outside the file"},
      {"segment past the end",
       [](Bytes& f) { elfw::put32(f, sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_filesz), 0x7FFFFFFF); },
       "loadable segment outside the file"},
      {"section headers smaller than Elf32_Shdr",
       [](Bytes& f) { elfw::put16(f, offsetof(Elf32_Ehdr, e_shentsize), 8); }, "section header table outside the file"},
      {"symbol entries of 1 byte", [](Bytes& f) { set_shdr(f, elfw::SYMTAB, offsetof(Elf32_Shdr, sh_entsize), 1); },
       "symbol table entry size 1, not 16"},
      {"symbol entries of 0 bytes", [](Bytes& f) { set_shdr(f, elfw::SYMTAB, offsetof(Elf32_Shdr, sh_entsize), 0); },
       "symbol table entry size 0, not 16"},
      {"symbol entries of 1 MiB",
       [](Bytes& f) { set_shdr(f, elfw::SYMTAB, offsetof(Elf32_Shdr, sh_entsize), 1u << 20); },
       "symbol table entry size 1048576, not 16"},
      {"symbol table of part of an entry",
       [](Bytes& f) { set_shdr(f, elfw::SYMTAB, offsetof(Elf32_Shdr, sh_size), 17); }, "symbol table size 17 is no whole number of entries"},
      {"symbol table of 2 GiB",
       [](Bytes& f) { set_shdr(f, elfw::SYMTAB, offsetof(Elf32_Shdr, sh_size), 0x7FFFFFF0); },
       "symbol table outside the file"},
      {"symbol table past the end",
       [](Bytes& f) { set_shdr(f, elfw::SYMTAB, offsetof(Elf32_Shdr, sh_offset), uint32_t(f.size())); },
       "symbol table outside the file"},
      {"string table that is no section",
       [](Bytes& f) { set_shdr(f, elfw::SYMTAB, offsetof(Elf32_Shdr, sh_link), 99); },
       "symbol table's string table outside the file"},
      {"string table past the end",
       [](Bytes& f) { set_shdr(f, elfw::STRTAB, offsetof(Elf32_Shdr, sh_size), 0x7FFFFFF0); },
       "symbol table's string table outside the file"},
      {"two symbol tables",
       [](Bytes& f) {
         // The string table is relabelled as a second symbol table.
         set_shdr(f, elfw::STRTAB, offsetof(Elf32_Shdr, sh_type), SHT_SYMTAB);
         // A string table has entry size 0, which would be refused for that reason first. With the
         // proper size of 16 the duplicate itself is what gets reported.
         set_shdr(f, elfw::STRTAB, offsetof(Elf32_Shdr, sh_entsize), sizeof(Elf32_Sym));
       },
       "more than one symbol table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case spoils a fresh file, so no damage carries over from one case to the next.
    Bytes f = sound_file();
    c.spoil(f);
    sim::ElfFile elf;
    std::string err;
    const bool ok = elf.parse(f, &err);
    if (c.says.empty()) {
      ASSERT_TRUE(ok) << err;
      EXPECT_EQ(elf.symbol("fn2"), AT + 8);
      EXPECT_EQ(elf.symbols().size(), 4u) << "the null symbol and three";
    } else {
      EXPECT_FALSE(ok);
      // The whole message is compared, not a part of it. This also fixes which check speaks first
      // when a spoilt field would fail several of them.
      EXPECT_EQ(err, c.says);
    }
  }
}

// Every symbol's name pointing at one long string: a small file that would
// expand to hundreds of MB of names.
TEST(ElfReader, RefusesNamesThatWouldTakeFarMoreMemoryThanTheFile) {
  // The file is about 250 KB, yet 2001 symbols that share a name of 200000 characters would expand
  // to some 400 MB.
  std::vector<elfw::Sym> syms{{std::string(200000, 'A'), AT, 4}};
  for (int i = 0; i < 2000; ++i) syms.push_back({"s" + std::to_string(i), AT, 4});
  Bytes f = elfw::build(AT, Bytes(16, 0), AT, syms);
  const size_t symtab = elfw::get32(f, elfw::section_header(f, elfw::SYMTAB) + offsetof(Elf32_Shdr, sh_offset));
  // Entry 0 is the null symbol and entry 1 already has the long name, so the loop starts at 2 and
  // runs up to and including syms.size(). The long name is at offset 1 because a string table
  // begins with a zero byte.
  for (size_t i = 2; i <= syms.size(); ++i)
    elfw::put32(f, symtab + sizeof(Elf32_Sym) * i + offsetof(Elf32_Sym, st_name), 1);  // the long name
  sim::ElfFile elf;
  std::string err;
  EXPECT_FALSE(elf.parse(f, &err));
  // Only the fixed part of the message is checked, which leaves the limit itself free to change.
  EXPECT_NE(err.find("names take more than"), std::string::npos) << err;
  // A refused file must leave no symbols behind, not even those read before the limit was met.
  EXPECT_TRUE(elf.symbols().empty());

  // The same symbols each with a name of its own are fine.
  Bytes sound = elfw::build(AT, Bytes(16, 0), AT, syms);
  // The same ElfFile object is used again, so a refusal must not get in the way of a later good
  // parse.
  EXPECT_TRUE(elf.parse(sound, &err)) << err;
  EXPECT_EQ(elf.symbols().size(), syms.size() + 1);
}

}  // namespace
