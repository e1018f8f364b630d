// Reading the ELF32 big-endian MIPS files: the boot image file and the
// linked ELF with the symbols (see sim/elf.h).
#include "sim/elf.h"

#include <cxxabi.h>
#include <elf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {
// Assembles the value byte by byte, so the result does not depend on the host's byte order.
// Nothing is checked here: the caller must know that four bytes are readable at p.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Subtracting only after the first test keeps a huge off or len from wrapping, as off + len could.
// In a file of 100 bytes, offset 96 with length 4 fits and length 5 does not; an empty range at
// offset 100 fits.
bool fits(const std::vector<uint8_t>& b, uint64_t off, uint64_t len) {
  return off <= b.size() && len <= b.size() - off;
}

// Stops at the NUL or at the end of the table, so an unterminated last name is cut there. A bad
// index or a table outside the file gives an empty name, not an error.
std::string cstr(const std::vector<uint8_t>& b, uint64_t table, uint64_t table_size, uint32_t idx) {
  if (idx >= table_size || !fits(b, table, table_size)) return {};
  std::string s;
  for (uint64_t i = table + idx; i < table + table_size && b[i]; ++i) s.push_back(char(b[i]));
  return s;
}
}  // namespace

bool looks_like_elf(const std::vector<uint8_t>& b) {
  return b.size() >= SELFMAG && std::memcmp(b.data(), ELFMAG, SELFMAG) == 0;
}

// *out is meaningful only after a true return: a failed read leaves it at full size with just part
// of the bytes filled in. err may be null, out may not.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* err) {
  auto fail = [&](const char* what) {
    if (err) *err = std::string(what) + " " + path + ": " + std::strerror(errno);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open");
  // Closes the descriptor on each of the return paths below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail("cannot read");
  if (S_ISDIR(st.st_mode)) {
    // A directory can be opened read-only and fstat succeeds on it, so errno holds no reason yet;
    // fail() takes its text from there.
    errno = EISDIR;
    return fail("cannot read");
  }
  if (!S_ISREG(st.st_mode)) {
    if (err) *err = "cannot read " + path + ": not a regular file";
    return false;
  }
  out->assign(size_t(st.st_size), 0);
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
    // A signal interrupted the read before it delivered anything, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read");
    if (n == 0) break;  // the file shrank meanwhile
    got += size_t(n);
  }
  // Drops the zero bytes that were never read when the file turned out shorter than st_size.
  out->resize(got);
  return true;
}

bool ElfFile::load(const std::string& path, std::string* err) {
  std::vector<uint8_t> b;
  if (!read_file(path, &b, err)) return false;
  if (!parse(std::move(b), err)) {
    if (err) *err = path + ": " + *err;
    return false;
  }
  return true;
}

// Works in file order: header, segments, sections, section names, then symbols, each table being
// checked against the file before it is read. The lists are cleared first, so an object can be
// parsed into again; after a failure they may be partly filled and should not be used.
bool ElfFile::parse(std::vector<uint8_t> bytes, std::string* err) {
  auto fail = [&](const std::string& why) {
    if (err) *err = why;
    return false;
  };
  bytes_ = std::move(bytes);
  segments_.clear();
  sections_.clear();
  symbols_.clear();
  const auto& b = bytes_;
  // Requiring room for the whole header here is what lets the field reads below go without checks
  // of their own.
  if (!looks_like_elf(b) || b.size() < sizeof(Elf32_Ehdr)) return fail("not an ELF file");
  if (b[EI_CLASS] != ELFCLASS32) return fail("not a 32-bit ELF file");
  if (b[EI_DATA] != ELFDATA2MSB) return fail("not a big-endian ELF file");
  if (be16(&b[offsetof(Elf32_Ehdr, e_machine)]) != EM_MIPS) return fail("not a MIPS ELF file");
  entry_ = be32(&b[offsetof(Elf32_Ehdr, e_entry)]);
  const uint32_t phoff = be32(&b[offsetof(Elf32_Ehdr, e_phoff)]), shoff = be32(&b[offsetof(Elf32_Ehdr, e_shoff)]);
  const uint16_t phentsize = be16(&b[offsetof(Elf32_Ehdr, e_phentsize)]);
  const uint16_t phnum = be16(&b[offsetof(Elf32_Ehdr, e_phnum)]);
  const uint16_t shentsize = be16(&b[offsetof(Elf32_Ehdr, e_shentsize)]);
  const uint16_t shnum = be16(&b[offsetof(Elf32_Ehdr, e_shnum)]);
  const uint16_t shstrndx = be16(&b[offsetof(Elf32_Ehdr, e_shstrndx)]);

  if (phnum) {
    // Entries may be larger than Elf32_Phdr, so the loop steps by phentsize: 3 entries of 40 bytes
    // need 120 bytes. The product is taken in 64 bits because two uint16_t values would multiply
    // as int and could overflow.
    if (phentsize < sizeof(Elf32_Phdr) || !fits(b, phoff, uint64_t(phnum) * phentsize))
      return fail("program header table outside the file");
    for (unsigned i = 0; i < phnum; ++i) {
      const uint8_t* p = &b[phoff + i * phentsize];
      auto f = [p](size_t off) { return be32(p + off); };
      ElfSegment s{f(offsetof(Elf32_Phdr, p_type)),   f(offsetof(Elf32_Phdr, p_offset)),
                   f(offsetof(Elf32_Phdr, p_vaddr)),  f(offsetof(Elf32_Phdr, p_paddr)),
                   f(offsetof(Elf32_Phdr, p_filesz)), f(offsetof(Elf32_Phdr, p_memsz)),
                   f(offsetof(Elf32_Phdr, p_flags)),  f(offsetof(Elf32_Phdr, p_align))};
      // Only loadable segments have their file range checked; others are listed with whatever
      // offset and size the header gives.
      if (s.type == PT_LOAD && !fits(b, s.offset, s.filesz)) return fail("loadable segment outside the file");
      segments_.push_back(s);
    }
  }
  // A file without sections is still valid: its segments are enough to load it, and it just has no
  // symbols.
  if (!shnum) return true;
  if (shentsize < sizeof(Elf32_Shdr) || !fits(b, shoff, uint64_t(shnum) * shentsize))
    return fail("section header table outside the file");
  // Name offsets are kept aside because the section that holds the names may come later in the
  // table than the sections it names.
  std::vector<uint32_t> name_at;
  for (unsigned i = 0; i < shnum; ++i) {
    const uint8_t* p = &b[shoff + i * shentsize];
    auto f = [p](size_t off) { return be32(p + off); };
    ElfSection s{"",
                 f(offsetof(Elf32_Shdr, sh_type)),
                 f(offsetof(Elf32_Shdr, sh_flags)),
                 f(offsetof(Elf32_Shdr, sh_addr)),
                 f(offsetof(Elf32_Shdr, sh_offset)),
                 f(offsetof(Elf32_Shdr, sh_size)),
                 f(offsetof(Elf32_Shdr, sh_link)),
                 f(offsetof(Elf32_Shdr, sh_info)),
                 f(offsetof(Elf32_Shdr, sh_addralign)),
                 f(offsetof(Elf32_Shdr, sh_entsize))};
    name_at.push_back(f(offsetof(Elf32_Shdr, sh_name)));
    sections_.push_back(s);
  }

  // Names are copied out of the string tables. However the tables point into
  // each other, all the names together may not take more than a few times
  // the file's own size: a crafted file must not make the reader allocate
  // without bound.
  const uint64_t name_budget = 8 * uint64_t(b.size()) + 65536;
  // A file of 1000 bytes has a budget of 73536. The lambda below only raises the flag; the loops
  // stop on it, and the failure is reported once at the end.
  uint64_t name_bytes = 0;
  bool names_overflow = false;
  auto name = [&](const ElfSection& table, uint32_t idx) {
    std::string n = cstr(b, table.offset, table.size, idx);
    name_bytes += n.size();
    if (name_bytes > name_budget) names_overflow = true;
    return n;
  };
  // An index beyond the section list leaves the section names empty and is not an error.
  if (shstrndx < sections_.size())
    for (size_t i = 0; i < sections_.size() && !names_overflow; ++i)
      sections_[i].name = name(sections_[shstrndx], name_at[i]);

  // Pointing into sections_ is fine from here on, since the vector no longer grows.
  const ElfSection* symtab = nullptr;
  for (const auto& s : sections_) {
    if (s.type != SHT_SYMTAB) continue;
    if (symtab) return fail("more than one symbol table");
    symtab = &s;
  }
  if (symtab) {
    const ElfSection& s = *symtab;
    if (s.entsize != sizeof(Elf32_Sym))
      return fail("symbol table entry size " + std::to_string(s.entsize) + ", not " +
                  std::to_string(sizeof(Elf32_Sym)));
    // With whole entries only, each step of the loop below reads a complete Elf32_Sym inside the
    // checked range.
    if (s.size % sizeof(Elf32_Sym)) return fail("symbol table size " + std::to_string(s.size) + " is no whole number of entries");
    if (!fits(b, s.offset, s.size)) return fail("symbol table outside the file");
    if (s.link >= sections_.size() || !fits(b, sections_[s.link].offset, sections_[s.link].size))
      return fail("symbol table's string table outside the file");
    const ElfSection& strtab = sections_[s.link];
    // The size was checked against the file above, so a false header cannot make this reserve more
    // entries than the file could hold.
    symbols_.reserve(s.size / sizeof(Elf32_Sym));
    for (uint64_t off = s.offset; off < uint64_t(s.offset) + s.size && !names_overflow; off += sizeof(Elf32_Sym)) {
      const uint8_t* p = &b[off];
      const uint8_t info = p[offsetof(Elf32_Sym, st_info)];
      symbols_.push_back({name(strtab, be32(p + offsetof(Elf32_Sym, st_name))), be32(p + offsetof(Elf32_Sym, st_value)),
                          be32(p + offsetof(Elf32_Sym, st_size)), uint8_t(ELF32_ST_TYPE(info)),
                          uint8_t(ELF32_ST_BIND(info)), be16(p + offsetof(Elf32_Sym, st_shndx))});
    }
  }
  if (names_overflow) {
    symbols_.clear();
    return fail("section and symbol names take more than " + std::to_string(name_budget) +
                " bytes, far more than the file holds");
  }
  return true;
}

// The range is not checked here. parse() verified it for PT_LOAD segments only, so s must be one
// of those, taken from this same file.
std::vector<uint8_t> ElfFile::segment_bytes(const ElfSegment& s) const {
  return std::vector<uint8_t>(bytes_.begin() + s.offset, bytes_.begin() + s.offset + s.filesz);
}

// A linear search for the exact, still mangled name; the first defined match in table order wins.
std::optional<uint32_t> ElfFile::symbol(const std::string& name) const {
  for (const auto& s : symbols_)
    if (s.name == name && s.shndx != SHN_UNDEF) return s.value;
  return std::nullopt;
}

// Reserved indexes such as SHN_ABS (0xfff1) normally lie past the section list, so absolute
// symbols do not count as code.
bool ElfFile::section_is_code(uint16_t shndx) const {
  return shndx < sections_.size() && (sections_[shndx].flags & SHF_EXECINSTR);
}

namespace {
// "ns::fn(int)" for "_ZN2ns2fnEi", without the parameter list; other names as they are.
std::string readable(const std::string& name) {
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return name;
  std::string out(d);
  // The demangler returns a malloc'ed buffer that the caller owns; it is released once copied.
  std::free(d);
  // Cut the parameter list: the last top-level "(...)" at the end.
  if (!out.empty() && out.back() == ')') {
    // Scanning backwards with a depth count finds the parenthesis that matches the last one:
    // "f(void (*)(int))" goes up to depth 2 twice and reaches 0 at the first "(", leaving "f". A
    // name ending in " const" does not get here and keeps its list.
    int depth = 0;
    for (size_t i = out.size(); i-- > 0;) {
      if (out[i] == ')') ++depth;
      if (out[i] == '(' && --depth == 0) {
        if (i > 0) out.resize(i);
        break;
      }
    }
  }
  return out;
}
}  // namespace

SymbolMap::SymbolMap(const ElfFile& elf) {
  for (const auto& s : elf.symbols()) {
    if (s.name.empty() || s.shndx == SHN_UNDEF || s.type == STT_SECTION || s.type == STT_FILE) continue;
    // Entered before the code filter and under its raw name, so that lookup() also finds data and
    // absolute symbols such as the memory map's.
    all_.emplace_back(s.name, s.value);
    // Code symbols: functions, and untyped labels placed in code (assembly
    // entry points and the labels inside them). The linker's markers of an
    // embedded image and local compiler labels do not name code.
    const bool code = s.type == STT_FUNC || (s.type == STT_NOTYPE && elf.section_is_code(s.shndx));
    if (!code || s.name[0] == '$' || s.name[0] == '.' || s.name.rfind("_binary_", 0) == 0) continue;
    if (s.size)
      sized_.push_back({s.value, s.value + s.size, readable(s.name)});
    else
      labels_.push_back({s.value, 0, readable(s.name)});
  }
  // function_at() searches by bisection and needs both lists ordered by start. The stable sort
  // keeps symbols at one address in table order, and the search then picks the last of them.
  auto by_start = [](const Fn& a, const Fn& b) { return a.start < b.start; };
  std::stable_sort(sized_.begin(), sized_.end(), by_start);
  std::stable_sort(labels_.begin(), labels_.end(), by_start);
}

std::optional<uint32_t> SymbolMap::lookup(const std::string& name) const {
  for (const auto& [n, v] : all_)
    if (n == name) return v;
  return std::nullopt;
}

std::string SymbolMap::function_at(uint32_t addr) const {
  auto below = [addr](const std::vector<Fn>& v) {
    // Finds the first start above addr and steps back to the last one at or below it. With starts
    // 0x100 and 0x200, address 0x1ff gives the entry at 0x100, and 0x80 gives none, reported as
    // end().
    auto it = std::upper_bound(v.begin(), v.end(), addr, [](uint32_t a, const Fn& f) { return a < f.start; });
    return it == v.begin() ? v.end() : std::prev(it);
  };
  // A function whose extent holds addr names it; labels inside it do not.
  auto f = below(sized_);
  if (f != sized_.end() && addr < f->end) return f->name;
  // Otherwise the nearest label, if no function starts between it and addr.
  auto l = below(labels_);
  if (l == labels_.end()) return {};
  // With a label at 0x100 and a function from 0x200 to 0x240, address 0x250 gets no name: the
  // function ended before it, and the label belongs to code ahead of that function.
  if (f != sized_.end() && f->start > l->start) return {};
  return l->name;
}

}  // namespace sim
