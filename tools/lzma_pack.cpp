// lzma_pack: compresses a raw kernel image into the loader's payload, one
// LZMA-alone stream whose header states the exact kernel length and whose
// data carry no end marker.
//
//   lzma_pack [--lc N] [--lp N] [--pb N] [--dict BYTES] INPUT OUTPUT
//
// The kernel is decompressed to KERNEL_LOAD_ADDR and must end at or below
// LOADER_BASE, where the loader runs while it decodes; a longer kernel is
// refused here because the loader itself does not check.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "boot/memory_map.h"
#include "tools/file_io.h"
#include "tools/lzma_alone.h"

namespace {

const char kUsage[] = "usage: lzma_pack [--lc N] [--lp N] [--pb N] [--dict BYTES] INPUT OUTPUT\n";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "lzma_pack: %s\n", message.c_str());
  std::exit(1);
}

// Decimal, or hexadecimal with a 0x prefix; nothing else (no sign, no blanks).
uint64_t parse_number(const std::string& option, const std::string& text) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  bool ok = !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
  errno = 0;
  unsigned long long v = ok ? std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10) : 0;
  if (!ok || errno == ERANGE) fail(option + " '" + text + "' is not a number");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t lc = LZMA_ALONE_DEFAULT_LC, lp = LZMA_ALONE_DEFAULT_LP, pb = LZMA_ALONE_DEFAULT_PB;
  uint64_t dict = LZMA_ALONE_DEFAULT_DICT;
  const char* paths[2] = {nullptr, nullptr};
  int npaths = 0;

  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (!options_done && arg == "--") { options_done = true; continue; }
    if (options_done) { if (npaths >= 2) fail("too many paths"); paths[npaths++] = argv[i]; continue; }
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    uint64_t* target = arg.rfind("--lc", 0) == 0     ? &lc
                       : arg.rfind("--lp", 0) == 0   ? &lp
                       : arg.rfind("--pb", 0) == 0   ? &pb
                       : arg.rfind("--dict", 0) == 0 ? &dict
                                                     : nullptr;
    if (target) {
      size_t eq = arg.find('=');
      std::string name = arg.substr(0, eq);
      if (name != "--lc" && name != "--lp" && name != "--pb" && name != "--dict") fail("unknown option '" + arg + "'");
      const char* value;
      if (eq != std::string::npos) {
        value = argv[i] + eq + 1;
      } else {
        if (i + 1 >= argc) fail("option " + name + " needs a value");
        value = argv[++i];
      }
      *target = parse_number(name, value);
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail("unknown option '" + arg + "'");
    } else {
      if (npaths == 2) fail("too many arguments\n" + std::string(kUsage));
      paths[npaths++] = argv[i];
    }
  }
  if (npaths != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const std::string input = paths[0], output = paths[1];

  std::string bad = lzma_alone_check_settings(lc, lp, pb, dict);
  if (!bad.empty()) fail(bad);

  ReadResult kernel = read_whole_file(input, KERNEL_SIZE_MAX);
  if (kernel.too_long)
    fail("kernel image '" + input + "' is " + std::to_string(kernel.len) + " bytes, over the limit of " +
         std::to_string(KERNEL_SIZE_MAX) + " bytes (" + hex32(KERNEL_SIZE_MAX) + ") between the kernel load address " +
         hex32(KERNEL_LOAD_ADDR) + " and the loader at " + hex32(LOADER_BASE));
  if (!kernel.ok) fail("cannot read kernel image '" + input + "': " + kernel.error);
  if (kernel.bytes.empty()) fail("kernel image '" + input + "' is empty");

  std::vector<uint8_t> stream;
  try {
    stream = lzma_alone_compress(kernel.bytes, static_cast<unsigned>(lc), static_cast<unsigned>(lp),
                                 static_cast<unsigned>(pb), static_cast<uint32_t>(dict), false);
  } catch (const std::exception& e) {
    fail(e.what());
  }

  std::string error;
  if (!write_file_atomically(output, stream, error)) fail("cannot write '" + output + "': " + error);
  return 0;
}
