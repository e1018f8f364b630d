// The boot image file that mkbootelf wraps around loader.bin, checked field
// by field, plus the checker's own power to see a wrong byte anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/image/boot_elf_check.h"
#include "tests/image/image_test_support.h"
#include "tools/boot_elf.h"

using namespace imagetest;

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

// Runs mkbootelf on `image` in `dir` and returns the file it wrote.
std::vector<uint8_t> wrap(const ScratchDir& dir, const std::vector<uint8_t>& image) {
  write_file(dir.path("loader.bin"), image);
  RunResult r = run(MKBOOTELF_BIN, {dir.path("loader.bin"), dir.path("loader.elf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return file_exists(dir.path("loader.elf")) ? read_file(dir.path("loader.elf")) : std::vector<uint8_t>{};
}

void expect_readelf_happy(const std::string& readelf, const std::string& path) {
  RunResult probe = run("/bin/sh", {"-c", "command -v " + readelf});
  if (probe.status != 0) GTEST_SKIP() << readelf << " not installed";
  RunResult r = run(readelf, {"-a", "-W", path});
  EXPECT_EQ(r.status, 0) << readelf << ": " << r.err;
  EXPECT_EQ(r.err, "") << readelf;
  char load[64];  // readelf writes its addresses in lower case
  std::snprintf(load, sizeof load, "LOAD           0x001000 0x%08x 0x%08x", KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR);
  EXPECT_NE(r.out.find(load), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("GLOBAL DEFAULT    1 _binary_loader_bin_end"), std::string::npos) << r.out;
}

}  // namespace

// The present boot image: every offset of the file is known in advance, so
// they are checked here as plain numbers, apart from the checker's own rules.
TEST(BootElf, PresentImageSizeGivesTheKnownOffsets) {
  ScratchDir dir;
  const std::vector<uint8_t> image = kernel_like(5033328, 1);
  const std::vector<uint8_t> file = wrap(dir, image);
  ASSERT_EQ(file.size(), 5037836u);
  EXPECT_EQ(be32(file, 32), 0x4CDE44u) << "e_shoff";
  const size_t sh = 0x4CDE44;
  EXPECT_EQ(be32(file, sh + 40 * 1 + 16), 0x1000u) << ".text offset";
  EXPECT_EQ(be32(file, sh + 40 * 1 + 20), 0x4CCD70u) << ".text size";
  EXPECT_EQ(be32(file, sh + 40 * 2 + 16), 0x4CDD70u) << ".symtab offset";
  EXPECT_EQ(be32(file, sh + 40 * 3 + 16), 0x4CDDD0u) << ".strtab offset";
  EXPECT_EQ(be32(file, sh + 40 * 4 + 16), 0x4CDE21u) << ".shstrtab offset";
  EXPECT_EQ(be32(file, 0x4CDD70 + 16 * 5 + 4), 0x8052CD70u) << "_binary_loader_bin_end";
  EXPECT_EQ(file[0x4CDE42], 0);  // the two fill bytes before the section headers
  EXPECT_EQ(file[0x4CDE43], 0);

  const auto bad = check_boot_elf(file, image);
  EXPECT_TRUE(bad.empty()) << boot_elf_mismatches_text(bad);
  expect_readelf_happy("readelf", dir.path("loader.elf"));
  expect_readelf_happy("mips-linux-gnu-readelf", dir.path("loader.elf"));
}

// Image sizes with every remainder modulo 4 (the .symtab offset rounds up
// for three of them) and modulo 32 (the cache-line gap behind the image).
TEST(BootElf, ToolOutputMatchesTheLayoutForEachSizeClass) {
  const uint32_t sizes[] = {1, 2, 3, 4, 0x1000, 65536, 65537, 65538, 65539, 100003, 0x4CCD70 + 32, 1234567};
  for (uint32_t s : sizes) {
    SCOPED_TRACE("image of " + std::to_string(s) + " bytes");
    ScratchDir dir;
    const std::vector<uint8_t> image = kernel_like(s, s);
    const std::vector<uint8_t> file = wrap(dir, image);
    const auto bad = check_boot_elf(file, image);
    EXPECT_TRUE(bad.empty()) << boot_elf_mismatches_text(bad);
    EXPECT_EQ(file, make_boot_elf(image)) << "the program and the library must agree";
    if (s == 65539 || s == 0x4CCD70 + 32) {
      expect_readelf_happy("readelf", dir.path("loader.elf"));
      expect_readelf_happy("mips-linux-gnu-readelf", dir.path("loader.elf"));
    }
  }
}

// A checker that passes everything would make every image test worthless:
// change each byte of a small file outside the image, one at a time, and each
// change must be reported. Also wrong image bytes, a short file and a long one.
TEST(BootElfCheck, ReportsAChangeAtEveryByteOfTheFile) {
  for (uint32_t s : {37u, 40u}) {
    SCOPED_TRACE("image of " + std::to_string(s) + " bytes");
    const std::vector<uint8_t> image = kernel_like(s, 7);
    const std::vector<uint8_t> good = make_boot_elf(image);
    ASSERT_TRUE(check_boot_elf(good, image).empty()) << boot_elf_mismatches_text(check_boot_elf(good, image));
    for (size_t i = 0; i < good.size(); i++) {
      std::vector<uint8_t> f = good;
      f[i] ^= 0x01;
      EXPECT_FALSE(check_boot_elf(f, image).empty()) << "a change at offset " << i << " went unnoticed";
      f[i] ^= 0x81;
      EXPECT_FALSE(check_boot_elf(f, image).empty()) << "a change at offset " << i << " went unnoticed";
    }
    for (size_t cut : {size_t{0}, size_t{1}, size_t{52}, size_t{0x1000}, good.size() - 200, good.size() - 1}) {
      std::vector<uint8_t> f(good.begin(), good.begin() + cut);
      EXPECT_FALSE(check_boot_elf(f, image).empty()) << "file cut to " << cut << " bytes";
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(check_boot_elf(longer, image).empty()) << "a byte behind the section headers";
    // The right file for another image size is the wrong file for this one.
    std::vector<uint8_t> other = image;
    other.push_back(0);
    EXPECT_FALSE(check_boot_elf(make_boot_elf(other), image).empty());
  }
}

TEST(BootElfCheck, NamesTheFieldThatIsWrong) {
  const std::vector<uint8_t> image(100, 0xAB);
  std::vector<uint8_t> f = make_boot_elf(image);
  f[24] = 0x81;  // e_entry 0x81060000
  const auto bad = check_boot_elf(f, image);
  ASSERT_EQ(bad.size(), 1u) << boot_elf_mismatches_text(bad);
  EXPECT_EQ(bad[0], "e_entry at 0x18: 0x81060000, expected 0x80060000");
}

// Refusals leave no output behind, not even the temporary file, and leave an
// earlier output as it was. Devices and FIFOs are refused before a byte is
// read; an oversized image on its length alone.
TEST(Mkbootelf, RefusesImagesThatAreNotRegularFilesWithinTheCopyRoom) {
  // The message after "mkbootelf: ", up to the line end; '@' is the image's path.
  expect_input_refusals(MKBOOTELF_BIN, "mkbootelf: ", "loader.bin", "loader.elf", {
      {"missing", BadInput::Missing, 0, "cannot open @: No such file or directory"},
      {"a directory", BadInput::Directory, 0, "@ is a directory, not a regular file"},
      {"a FIFO", BadInput::Fifo, 0, "@ is a FIFO, not a regular file"},
      {"/dev/zero", BadInput::Device, 0, "@ is a character device, not a regular file"},
      {"empty", BadInput::Sparse, 0, "boot image @ is empty"},
      // One byte too many: the copy up to the next 32-byte boundary no
      // longer fits below LOADER_BASE.
      {"over the copy room", BadInput::Sparse, KERNEL_SIZE_MAX + 1,
       "boot image @ is " + std::to_string(KERNEL_SIZE_MAX + 1) +
           " bytes; with the gap up to the next 32-byte boundary startup copies " +
           std::to_string(KERNEL_SIZE_MAX + 32) + " bytes, over the limit of " + kernel_room_text() +
           " between the load address " + hex32(KERNEL_LOAD_ADDR) + " and the loader at " + hex32(LOADER_BASE)},
  });
}

// The largest image whose copy still ends at LOADER_BASE is accepted.
TEST(Mkbootelf, AcceptsTheLargestImageThatFitsBelowTheLoader) {
  ScratchDir dir;
  const std::string in = dir.path("loader.bin"), out = dir.path("loader.elf");
  make_sparse_file(in, LOADER_BASE - KERNEL_LOAD_ADDR);
  RunResult r = run(MKBOOTELF_BIN, {in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> file = read_file(out);
  const auto bad = check_boot_elf(file, std::vector<uint8_t>(LOADER_BASE - KERNEL_LOAD_ADDR, 0));
  EXPECT_TRUE(bad.empty()) << boot_elf_mismatches_text(bad);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"loader.bin", "loader.elf"}));
}
