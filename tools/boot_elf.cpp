#include "tools/boot_elf.h"

#include <elf.h>

#include <cstring>
#include <stdexcept>

#include "boot/memory_map.h"

namespace {

constexpr uint32_t kImageOffset = 0x1000;  // page-aligned so the segment maps 1:1
constexpr uint32_t kSymCount = 6;

// Names in the order the string tables hold them; the offsets follow.
const char kStrtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
const char kShstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr uint32_t kStrtabSize = sizeof kStrtab;      // 81, final NUL included
constexpr uint32_t kShstrtabSize = sizeof kShstrtab;  // 33
static_assert(kStrtabSize == 81 && kShstrtabSize == 33, "string table sizes");

constexpr uint32_t kNameStartup = 1, kNameSize = 9, kNameStart = 33, kNameEnd = 58;
constexpr uint32_t kNameSymtab = 1, kNameStrtab = 9, kNameShstrtab = 17, kNameText = 27;

enum Section : uint16_t { SEC_NULL, SEC_TEXT, SEC_SYMTAB, SEC_STRTAB, SEC_SHSTRTAB, SEC_COUNT };

constexpr uint32_t align4(uint32_t v) { return (v + 3u) & ~3u; }

// Big-endian field writer over a preallocated, zero-filled buffer.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& buf) : buf_(buf) {}
  void at(uint32_t offset) { pos_ = offset; }
  void u8(uint8_t v) { buf_.at(pos_++) = v; }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void bytes(const void* p, size_t n) {
    if (n == 0) return;
    if (pos_ + n > buf_.size()) throw std::out_of_range("boot ELF writer");
    std::memcpy(buf_.data() + pos_, p, n);
    pos_ += static_cast<uint32_t>(n);
  }

 private:
  std::vector<uint8_t>& buf_;
  uint32_t pos_ = 0;
};

void symbol(Writer& w, uint32_t name, uint32_t value, uint8_t bind, uint8_t type, uint16_t shndx) {
  w.u32(name);
  w.u32(value);
  w.u32(0);  // st_size: the symbols mark addresses only
  w.u8(static_cast<uint8_t>(ELF32_ST_INFO(bind, type)));
  w.u8(STV_DEFAULT);
  w.u16(shndx);
}

void section(Writer& w, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t offset, uint32_t size,
             uint32_t link, uint32_t info, uint32_t align, uint32_t entsize) {
  for (uint32_t v : {name, type, flags, addr, offset, size, link, info, align, entsize}) w.u32(v);
}

}  // namespace

BootElfLayout boot_elf_layout(uint32_t image_size) {
  BootElfLayout l;
  l.image_offset = kImageOffset;
  l.symtab_offset = align4(kImageOffset + image_size);
  l.strtab_offset = l.symtab_offset + kSymCount * sizeof(Elf32_Sym);
  l.shstrtab_offset = l.strtab_offset + kStrtabSize;
  l.shdr_offset = align4(l.shstrtab_offset + kShstrtabSize);
  l.file_size = l.shdr_offset + SEC_COUNT * sizeof(Elf32_Shdr);
  return l;
}

std::vector<uint8_t> make_boot_elf(const std::vector<uint8_t>& image) {
  if (image.empty()) throw std::invalid_argument("empty boot image");
  if (image.size() > UINT32_MAX - 2 * kImageOffset) throw std::invalid_argument("boot image too large for ELF32");
  const uint32_t size = static_cast<uint32_t>(image.size());
  const uint32_t load = KERNEL_LOAD_ADDR;
  const BootElfLayout l = boot_elf_layout(size);

  std::vector<uint8_t> file(l.file_size, 0);  // every gap is zero fill
  Writer w(file);

  // ELF header.
  const uint8_t ident[EI_NIDENT] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS32, ELFDATA2MSB, EV_CURRENT,
                                    ELFOSABI_SYSV, 0};
  w.bytes(ident, sizeof ident);
  w.u16(ET_EXEC);
  w.u16(EM_MIPS);
  w.u32(EV_CURRENT);
  w.u32(load);  // e_entry: startup, the image's first byte
  w.u32(sizeof(Elf32_Ehdr));
  w.u32(l.shdr_offset);
  w.u32(0);  // e_flags: no architecture or ABI flags, the blob is opaque
  w.u16(sizeof(Elf32_Ehdr));
  w.u16(sizeof(Elf32_Phdr));
  w.u16(1);
  w.u16(sizeof(Elf32_Shdr));
  w.u16(SEC_COUNT);
  w.u16(SEC_SHSTRTAB);

  // The one loadable segment: the image, read and execute, at the load address.
  w.u32(PT_LOAD);
  w.u32(l.image_offset);
  w.u32(load);
  w.u32(load);
  w.u32(size);
  w.u32(size);
  w.u32(PF_R | PF_X);
  w.u32(kImageOffset);

  w.at(l.image_offset);
  w.bytes(image.data(), image.size());

  // Symbols: the two locals first (the null symbol and the .text section
  // symbol), so .symtab's sh_info, the index of the first global, is 2.
  w.at(l.symtab_offset);
  symbol(w, 0, 0, STB_LOCAL, STT_NOTYPE, SHN_UNDEF);
  symbol(w, 0, load, STB_LOCAL, STT_SECTION, SEC_TEXT);
  symbol(w, kNameStartup, load, STB_GLOBAL, STT_NOTYPE, SEC_TEXT);
  symbol(w, kNameSize, size, STB_GLOBAL, STT_NOTYPE, SHN_ABS);
  symbol(w, kNameStart, load, STB_GLOBAL, STT_NOTYPE, SEC_TEXT);
  symbol(w, kNameEnd, load + size, STB_GLOBAL, STT_NOTYPE, SEC_TEXT);

  w.at(l.strtab_offset);
  w.bytes(kStrtab, kStrtabSize);
  w.at(l.shstrtab_offset);
  w.bytes(kShstrtab, kShstrtabSize);

  w.at(l.shdr_offset);
  section(w, 0, SHT_NULL, 0, 0, 0, 0, 0, 0, 0, 0);
  section(w, kNameText, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load, l.image_offset, size, 0, 0, 1, 0);
  section(w, kNameSymtab, SHT_SYMTAB, 0, 0, l.symtab_offset, kSymCount * sizeof(Elf32_Sym), SEC_STRTAB, 2, 4,
          sizeof(Elf32_Sym));
  section(w, kNameStrtab, SHT_STRTAB, 0, 0, l.strtab_offset, kStrtabSize, 0, 0, 1, 0);
  section(w, kNameShstrtab, SHT_STRTAB, 0, 0, l.shstrtab_offset, kShstrtabSize, 0, 0, 1, 0);
  return file;
}
