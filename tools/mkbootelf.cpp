// mkbootelf: wraps the raw boot image (loader.bin) whole into the ELF file
// that the board's boot firmware loads at KERNEL_LOAD_ADDR and enters at its
// first byte.
//
//   mkbootelf INPUT.bin OUTPUT.elf
//
// startup copies the image, and the bytes up to the next cache-line boundary
// behind it, from KERNEL_LOAD_ADDR to LOADER_BASE in ascending order while it
// runs from the loaded copy. An image that does not fit between the two
// addresses would overwrite itself, so it is refused here.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boot/memory_map.h"
#include "tools/boot_elf.h"
#include "tools/file_io.h"

namespace {

constexpr uint32_t kCopyRoom = LOADER_BASE - KERNEL_LOAD_ADDR;  // 0x017A0000

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "mkbootelf: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::puts("usage: mkbootelf INPUT.bin OUTPUT.elf");
    return 0;
  }
  if (argc != 3) {
    std::fputs("usage: mkbootelf INPUT.bin OUTPUT.elf\n", stderr);
    return 1;
  }
  const std::string input = argv[1], output = argv[2];

  ReadResult image = read_whole_file(input, kCopyRoom);
  if (!image.too_long && !image.ok) fail("cannot read boot image '" + input + "': " + image.error);
  if (image.ok && image.bytes.empty()) fail("boot image '" + input + "' is empty");
  // The copy runs up to the first cache-line boundary at or above the end.
  const uint64_t copied = (image.len + CACHE_LINE_SIZE - 1) / CACHE_LINE_SIZE * CACHE_LINE_SIZE;
  if (image.too_long || copied > kCopyRoom)
    fail("boot image '" + input + "' is " + std::to_string(image.len) + " bytes; with the gap up to the next " +
         std::to_string(CACHE_LINE_SIZE) + "-byte boundary startup copies " + std::to_string(copied) +
         " bytes, over the limit of " + std::to_string(kCopyRoom) + " bytes (" + hex32(kCopyRoom) +
         ") between the load address " + hex32(KERNEL_LOAD_ADDR) + " and the loader at " + hex32(LOADER_BASE));

  std::string error;
  if (!write_file_atomically(output, make_boot_elf(image.bytes), error))
    fail("cannot write '" + output + "': " + error);
  return 0;
}
