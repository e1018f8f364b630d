// Boot images built by tools/mkimage.sh, as `make image` builds them: the
// file layout on real images, the link-time layout, and the refusals.
#include <gtest/gtest.h>

#include "tests/boot/boot_fixture.h"
#include "tests/image/boot_elf_check.h"

using namespace boottest;

namespace {

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// The checks every real image passes, whatever its kernel.
void expect_sound_image(const testimg::BuiltImage& img) {
  ASSERT_TRUE(img.ok) << img.output;
  const auto bin = testimg::read_file(img.bin());
  const auto bad = check_boot_elf(testimg::read_file(img.elf()), bin);
  EXPECT_TRUE(bad.empty()) << join(bad);

  const Layout l = layout_of(img);
  const auto payload = testimg::read_file(img.dir + "/payload.lzma");
  EXPECT_EQ(l.payload_start % 4, 0u);
  EXPECT_EQ(l.payload_end, l.payload_start + payload.size());
  EXPECT_EQ(l.payload_end, LOADER_BASE + bin.size()) << "the payload ends the image";
  EXPECT_EQ(l.bss_start, (l.payload_end + 31) & ~31u);
  EXPECT_EQ(l.bss_end, l.bss_start + 32);
  EXPECT_EQ(l.stack_top, l.bss_end + 0x2000);
  EXPECT_EQ(std::vector<uint8_t>(bin.end() - payload.size(), bin.end()), payload);
  // startup is the first byte.
  sim::Board b;
  std::string err;
  ASSERT_TRUE(b.load_file(img.elf(), &err)) << err;
  EXPECT_EQ(b.symbol("startup"), LOADER_BASE);
}

}  // namespace

TEST(Image, LayoutOfRealImages) {
  // The sample kernel, and a multi-megabyte one.
  expect_sound_image(must_build(testimg::sample_kernel(), "image_sample"));
  expect_sound_image(must_build(testimg::realistic_kernel(), "image_realistic"));
}

TEST(Image, PayloadEndingOnALineBoundaryLeavesNoGap) {
  // Pad a real stream behind its end (the decoder never reads that far) until
  // the payload ends on a cache line.
  const auto first = must_build(testimg::sample_kernel(), "image_nogap_probe");
  ASSERT_TRUE(first.ok);
  const Layout probe = layout_of(first);
  auto payload = testimg::read_file(first.dir + "/payload.lzma");
  while ((probe.payload_start + payload.size()) % 32 != 0) payload.push_back(0);
  testimg::ImageOptions raw;
  raw.raw_payload = true;
  const auto img = must_build(payload, "image_nogap", raw);
  expect_sound_image(img);
  const Layout l = layout_of(img);
  EXPECT_EQ(l.bss_start, l.payload_end);

  // startup copies and flushes exactly the image, and the boot goes through.
  Booted b = boot(img.elf());
  EXPECT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault << b.r.console;
  const auto cache = b.r.events_of(sim::CpuEvent::Cache);
  ASSERT_FALSE(cache.empty());
  EXPECT_EQ(cache[2 * ((l.bss_start - LOADER_BASE) / 32) - 1].value, l.payload_end - 32);
}

TEST(Image, RefusedBuildsSayWhyAndWriteNothing) {
  testimg::ImageOptions raw;
  raw.raw_payload = true;
  testimg::ImageOptions small_ram;
  small_ram.ram_size = 16u << 20;
  testimg::ImageOptions big_literals;
  big_literals.lc = 8;
  big_literals.lp = 4;
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    testimg::ImageOptions options;
    std::vector<std::string> message;  // pieces the one-line message names
  } cases[] = {
      {"refuse_empty", {}, {}, {"empty"}},
      {"refuse_too_big", std::vector<uint8_t>(0x017A0001, 0), {}, {"24772609", "24772608"}},
      // A payload that does not compress leaves no room for the copy.
      {"refuse_no_room", std::vector<uint8_t>(0x017A0000, 0x5D), raw, {"image too large", "24772608"}},
      {"refuse_short_payload", testimg::lzma_header(0x5D, 1 << 16, 1), raw, {"13", "shorter"}},
      {"refuse_ram", testimg::sample_kernel(), small_ram, {"RAM", "16777216"}},
      {"refuse_workspace", testimg::sample_kernel(), big_literals, {"RAM", "lc 8", "lp 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto img = testimg::build_image(c.input, c.name, c.options);
    EXPECT_FALSE(img.ok);
    EXPECT_EQ(std::count(img.output.begin(), img.output.end(), '\n'), 1) << img.output;
    for (const auto& piece : c.message) EXPECT_NE(img.output.find(piece), std::string::npos) << img.output;
    for (const char* f : {"loader.bin", "loader.elf", "loader.link.elf"})
      EXPECT_FALSE(testimg::file_exists(img.dir + "/" + f)) << f;
  }
}

TEST(Image, MissingKernelIsRefused) {
  const std::string out = std::string(VELKARO_BUILD_DIR) + "/test-images/refuse_missing";
  const std::string cmd = "rm -rf '" + out + "' && bash '" VELKARO_SOURCE_DIR
                          "/tools/mkimage.sh' --kernel /nonexistent/kernel.bin --out '" + out + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) output += buf;
  EXPECT_NE(pclose(p), 0);
  EXPECT_NE(output.find("/nonexistent/kernel.bin"), std::string::npos) << output;
  EXPECT_FALSE(testimg::file_exists(out + "/loader.elf"));
}
