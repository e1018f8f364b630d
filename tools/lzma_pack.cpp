// lzma_pack: compresses a raw kernel image into the loader's payload, one
// LZMA-alone stream whose header states the exact kernel length and whose
// data carry no end marker.
//
//   lzma_pack [--lc N] [--lp N] [--pb N] [--dict BYTES] [--] KERNEL OUTPUT
//
// The kernel is decompressed to KERNEL_LOAD_ADDR and must end at or below
// LOADER_BASE, where the loader runs while it decodes; a longer kernel is
// refused here because the loader itself does not check. `lzma_pack --help`
// describes the options and the exit status.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "boot/memory_map.h"
#include "tools/cli.h"
#include "tools/file_io.h"
#include "tools/lzma_alone.h"

namespace {

const char kUsage[] = "usage: lzma_pack [--lc N] [--lp N] [--pb N] [--dict BYTES] [--] KERNEL OUTPUT";

enum OptionId { OPT_LC, OPT_LP, OPT_PB, OPT_DICT, OPT_HELP };
const std::vector<cli::Option> kOptions = {
    {"lc", 0, "N"}, {"lp", 0, "N"}, {"pb", 0, "N"}, {"dict", 0, "BYTES"}, {"help", 'h', nullptr},
};

std::string help_text() {
  auto n = [](uint64_t v) { return std::to_string(v); };
  return std::string(kUsage) +
         "\n\n"
         "Compresses the raw kernel image KERNEL into OUTPUT, the loader's payload: one\n"
         "LZMA-alone stream whose header states the exact kernel length, without an end\n"
         "marker. KERNEL must be a regular file of 1 to " + n(KERNEL_SIZE_MAX) + " bytes (" + hex32(KERNEL_SIZE_MAX) +
         "):\ndecoded to " + hex32(KERNEL_LOAD_ADDR) + " it must end at or below the loader at " + hex32(LOADER_BASE) +
         ".\n"
         "\n"
         "Options:\n"
         "  --lc N        literal context bits, 0 to " + n(LZMA_ALONE_LC_MAX) + " (default " + n(LZMA_ALONE_DEFAULT_LC) + ")\n"
         "  --lp N        literal position bits, 0 to " + n(LZMA_ALONE_LP_MAX) + " (default " + n(LZMA_ALONE_DEFAULT_LP) + ")\n"
         "  --pb N        position bits, 0 to " + n(LZMA_ALONE_PB_MAX) + " (default " + n(LZMA_ALONE_DEFAULT_PB) + ")\n"
         "  --dict BYTES  dictionary size, " + n(LZMA_ALONE_DICT_MIN) + " to " + n(LZMA_ALONE_DICT_MAX) + " (default " +
         n(LZMA_ALONE_DEFAULT_DICT) + ",\n"
         "                8 MiB); the header states it rounded up to the next 2^n or\n"
         "                3 * 2^n\n"
         "  -h, --help    print this help on standard output and exit\n"
         "  --            end of the options: the next two arguments are KERNEL and\n"
         "                OUTPUT even if they begin with '-'\n"
         "Numbers are decimal, or hexadecimal after 0x; a leading 0 (octal) is refused.\n"
         "OUTPUT is written whole through a temporary file beside it, or not at all.\n"
         "\n"
         "Exit status: 0 when the payload was written; 1 when nothing was written: a bad\n"
         "option, value or argument, an unusable kernel image, or a failed write (one\n"
         "line on standard error says which).\n";
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "lzma_pack: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const cli::Parsed args = cli::parse(argc, argv, kOptions, kUsage);
  if (!args.ok) fail(args.error);
  for (const cli::Given& g : args.given) {
    if (g.option == OPT_HELP) {
      std::fputs(help_text().c_str(), stdout);
      return 0;
    }
  }

  uint64_t lc = LZMA_ALONE_DEFAULT_LC, lp = LZMA_ALONE_DEFAULT_LP, pb = LZMA_ALONE_DEFAULT_PB;
  uint64_t dict = LZMA_ALONE_DEFAULT_DICT;
  for (const cli::Given& g : args.given) {
    struct Range {
      uint64_t* target;
      uint64_t min, max;
    };
    const Range ranges[] = {
        {&lc, 0, LZMA_ALONE_LC_MAX},
        {&lp, 0, LZMA_ALONE_LP_MAX},
        {&pb, 0, LZMA_ALONE_PB_MAX},
        {&dict, LZMA_ALONE_DICT_MIN, LZMA_ALONE_DICT_MAX},
    };
    const Range& r = ranges[g.option];
    std::string error;
    if (!cli::parse_number(std::string("--") + kOptions[g.option].name, g.value, r.min, r.max, r.target, &error))
      fail(error);
  }

  if (args.operands.size() < 2)
    fail(std::string(args.operands.empty() ? "missing KERNEL and OUTPUT" : "missing OUTPUT") + " (" + kUsage + ")");
  if (args.operands.size() > 2) fail("unexpected argument '" + args.operands[2] + "' (" + kUsage + ")");
  const std::string& input = args.operands[0];
  const std::string& output = args.operands[1];

  // The ranges above are the library's; it checks again on its own.
  const std::string bad = lzma_alone_check_settings(lc, lp, pb, dict);
  if (!bad.empty()) fail(bad);

  const ReadResult kernel = read_regular_file(input, KERNEL_SIZE_MAX);
  if (kernel.status == ReadResult::TooLong)
    fail("kernel image " + input + " is " + (kernel.len_exact ? "" : "more than ") +
         std::to_string(kernel.len_exact ? kernel.len : uint64_t{KERNEL_SIZE_MAX}) + " bytes, over the limit of " +
         std::to_string(KERNEL_SIZE_MAX) + " bytes (" + hex32(KERNEL_SIZE_MAX) + ") between the kernel load address " +
         hex32(KERNEL_LOAD_ADDR) + " and the loader at " + hex32(LOADER_BASE));
  if (kernel.status != ReadResult::Ok) fail(read_failure_text(input, kernel));
  if (kernel.bytes.empty()) fail("kernel image " + input + " is empty");

  std::vector<uint8_t> stream;
  try {
    stream = lzma_alone_compress(kernel.bytes, static_cast<unsigned>(lc), static_cast<unsigned>(lp),
                                 static_cast<unsigned>(pb), static_cast<uint32_t>(dict), false);
  } catch (const std::exception& e) {
    fail(e.what());
  }

  std::string error;
  if (!write_file_atomically(output, stream, error)) fail("cannot write " + output + ": " + error);
  return 0;
}
