// The boot firmware: placing the boot image in RAM (see sim/firmware.h).
#include "sim/firmware.h"

#include <algorithm>

#include "sim/elf.h"
#include "sim/uart.h"

namespace sim {

// err must not be null here. Segments are written as they are met, so a failure at a later one
// leaves the earlier ones in RAM.
bool firmware_load(Ram& ram, const std::vector<uint8_t>& file, std::optional<uint32_t> load_addr,
                   LoadedImage* out, std::string* err) {
  *out = LoadedImage();
  if (file.empty()) {
    *err = "empty file (0 bytes): no boot image";
    return false;
  }
  if (!looks_like_elf(file)) {
    const uint32_t at = load_addr.value_or(KERNEL_LOAD_ADDR);
    if (!ram.contains(at, file.size())) {
      *err = "raw image of " + std::to_string(file.size()) + " bytes at " + hex32(at) +
             " does not fit in RAM";
      return false;
    }
    ram.write(at, file.data(), file.size());
    out->entry = at;
    out->ranges.push_back({at, uint32_t(file.size()), true});
    return true;
  }
  ElfFile elf;
  if (!elf.parse(file, err)) return false;
  out->is_elf = true;
  out->entry = elf.entry();
  for (const auto& s : elf.segments()) {
    if (s.type != PT_LOAD || s.memsz == 0) continue;
    // Checks the larger size because both the file bytes and the fill up to memsz go to this
    // address.
    if (!ram.contains(s.vaddr, std::max(s.memsz, s.filesz))) {
      *err = "segment at " + hex32(s.vaddr) + " (" + std::to_string(s.memsz) +
             " bytes) is not in KSEG0/KSEG1 RAM";
      return false;
    }
    // The source range needs no check: parse() refuses a PT_LOAD segment that reaches outside the
    // file.
    ram.write(s.vaddr, elf.bytes().data() + s.offset, s.filesz);
    if (s.memsz > s.filesz) ram.fill(s.vaddr + s.filesz, s.memsz - s.filesz, {});
    out->ranges.push_back({s.vaddr, s.filesz, (s.flags & PF_X) != 0});
  }
  if (out->ranges.empty()) {
    *err = "ELF file without a loadable segment";
    return false;
  }
  // The segment holding the entry comes first: it is "the image".
  std::stable_partition(out->ranges.begin(), out->ranges.end(), [&](const LoadedRange& r) {
    // Subtracting avoids a wrap of vaddr + len: entry 0x80001000 in a range at 0x80000000 of
    // 0x2000 bytes gives 0x1000 < 0x2000. The other ranges keep their order.
    return out->entry >= r.vaddr && out->entry - r.vaddr < r.len;
  });
  return true;
}

void firmware_fill_behind(Ram& ram, const LoadedRange& r, uint32_t len,
                          const std::vector<uint8_t>& pattern) {
  // The length shrinks a byte at a time until the rest fits; if nothing does, it reaches 0 and
  // nothing is written.
  const uint32_t at = r.vaddr + r.len;
  while (len && !ram.contains(at, len)) --len;
  if (len) ram.fill(at, len, pattern);
}

std::string symbols_beside(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // In "dir.d/loader" the last dot lies before the name, so nothing is cut; "dir/.boot" becomes
  // "dir/.boot.link.elf".
  const bool ext = dot != std::string::npos && dot > name;  // a leading dot starts the name, not an extension
  return path.substr(0, ext ? dot : path.size()) + ".link.elf";
}

}  // namespace sim
