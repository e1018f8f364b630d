// Builds real boot images for tests, through the same script as `make image`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "boot/memory_map.h"

namespace testimg {

// A board with 8 MiB of RAM above the loader (32 MiB with the loader at its
// usual address): room for the loader, its stack and the decoder workspace
// of lc 7 + lp 4 (6 MiB), but not for the 12 MiB of lc 8 + lp 4. The tests
// that need the largest workspace refused, or the next one down accepted,
// take this RAM, so that the boundary stays where the loader is linked.
constexpr uint32_t RAM_8_MIB_ABOVE_LOADER = LOADER_BASE - KSEG0_BASE + (8u << 20);

struct ImageOptions {
  unsigned lc = 1, lp = 2, pb = 2;
  uint32_t dict = 8u << 20;
  uint32_t ram_size = RAM_SIZE_DEFAULT;
  // Take the input as a ready-made payload stream instead of a kernel image.
  bool raw_payload = false;
};

struct BuiltImage {
  bool ok = false;
  std::string dir;     // holds loader.bin, loader.elf, loader.link.elf, payload.lzma
  std::string output;  // what the build printed (stdout and stderr)
  std::string elf() const { return dir + "/loader.elf"; }
  std::string bin() const { return dir + "/loader.bin"; }
};

// `name` must be unique among the tests (tests run in parallel); the image
// lands in build/test-images/<name>, which is emptied first.
BuiltImage build_image(const std::vector<uint8_t>& input, const std::string& name,
                       const ImageOptions& options = {});

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool file_exists(const std::string& path);

// A realistic multi-megabyte MIPS big-endian binary: the cross toolchain's
// own shared libraries, concatenated.
std::vector<uint8_t> realistic_kernel();

// The sample kernel built by samples/Makefile.
std::vector<uint8_t> sample_kernel();

// An LZMA-alone header: properties byte, dictionary size, 64-bit size.
std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict, uint64_t size);

}  // namespace testimg
