// mkbootelf: wraps the raw boot image (loader.bin) whole into the ELF file
// that the board's boot firmware loads at KERNEL_LOAD_ADDR and enters at its
// first byte.
//
//   mkbootelf [--] INPUT.bin OUTPUT.elf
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
#include "tools/cli.h"
#include "tools/file_io.h"

namespace {

constexpr uint32_t kCopyRoom = LOADER_BASE - KERNEL_LOAD_ADDR;  // 0x017A0000

const char kUsage[] = "usage: mkbootelf [--] INPUT.bin OUTPUT.elf";
const std::vector<cli::Option> kOptions = {{"help", 'h', nullptr}};

std::string help_text() {
  return std::string(kUsage) +
         "\n\n"
         "Wraps the raw boot image INPUT.bin (loader and payload, a regular file) whole\n"
         "into OUTPUT.elf, the ELF32 big-endian MIPS file the boot firmware loads at\n" +
         hex32(KERNEL_LOAD_ADDR) + " and enters at its first byte. startup copies the image, up to the\n"
         "next " + std::to_string(CACHE_LINE_SIZE) + "-byte boundary, to the loader at " + hex32(LOADER_BASE) +
         ", so that copy must fit in the\n" + std::to_string(kCopyRoom) + " bytes (" + hex32(kCopyRoom) +
         ") between the two.\n"
         "\n"
         "Options:\n"
         "  -h, --help    print this help on standard output and exit\n"
         "  --            end of the options: the next two arguments are INPUT.bin and\n"
         "                OUTPUT.elf even if they begin with '-'\n"
         "OUTPUT.elf is written whole through a temporary file beside it, or not at all.\n"
         "\n"
         "Exit status: 0 when the file was written; 1 when nothing was written: a bad\n"
         "option or argument, an unusable or oversized boot image, or a failed write\n"
         "(one line on standard error says which).\n";
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "mkbootelf: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const cli::Parsed args = cli::parse(argc, argv, kOptions, kUsage);
  if (!args.ok) fail(args.error);
  if (!args.given.empty()) {  // --help is the only option
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (args.operands.size() < 2)
    fail(std::string(args.operands.empty() ? "missing INPUT.bin and OUTPUT.elf" : "missing OUTPUT.elf") + " (" +
         kUsage + ")");
  if (args.operands.size() > 2) fail("unexpected argument '" + args.operands[2] + "' (" + kUsage + ")");
  const std::string& input = args.operands[0];
  const std::string& output = args.operands[1];

  const ReadResult image = read_regular_file(input, kCopyRoom);
  if (image.status != ReadResult::Ok && image.status != ReadResult::TooLong) fail(read_failure_text(input, image));
  if (image.status == ReadResult::Ok && image.bytes.empty()) fail("boot image " + input + " is empty");
  // The copy runs up to the first cache-line boundary at or above the end.
  const uint64_t copied = (image.len + CACHE_LINE_SIZE - 1) / CACHE_LINE_SIZE * CACHE_LINE_SIZE;
  if (image.status == ReadResult::TooLong || copied > kCopyRoom) {
    if (!image.len_exact)
      fail("boot image " + input + " is more than " + std::to_string(kCopyRoom) + " bytes, over the limit of " +
           std::to_string(kCopyRoom) + " bytes (" + hex32(kCopyRoom) + ") between the load address " +
           hex32(KERNEL_LOAD_ADDR) + " and the loader at " + hex32(LOADER_BASE));
    fail("boot image " + input + " is " + std::to_string(image.len) + " bytes; with the gap up to the next " +
         std::to_string(CACHE_LINE_SIZE) + "-byte boundary startup copies " + std::to_string(copied) +
         " bytes, over the limit of " + std::to_string(kCopyRoom) + " bytes (" + hex32(kCopyRoom) +
         ") between the load address " + hex32(KERNEL_LOAD_ADDR) + " and the loader at " + hex32(LOADER_BASE));
  }

  std::string error;
  if (!write_file_atomically(output, make_boot_elf(image.bytes), error))
    fail("cannot write " + output + ": " + error);
  return 0;
}
