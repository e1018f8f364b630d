// Boot images built by tools/mkimage.sh, as `make image` builds them: the
// file layout on real images, the link-time layout, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/elf.h"
#include "tests/boot/boot_fixture.h"
#include "tests/image/boot_elf_check.h"

using namespace boottest;

namespace {

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// The order inside the image, from the linked ELF's symbols and the image's
// bytes: the code, startup first; then the read-only data, the console's
// strings among them; then the payload at the first word boundary after
// them, with no more than the alignment between the two.
void expect_image_order(const testimg::BuiltImage& img, const Layout& l) {
  sim::ElfFile elf;
  std::string err;
  ASSERT_TRUE(elf.load(img.dir + "/loader.link.elf", &err)) << err;
  const auto bin = testimg::read_file(img.bin());
  ASSERT_EQ(LOADER_BASE + bin.size(), l.payload_end);
  uint32_t code_lo = UINT32_MAX, code_end = 0, data_lo = UINT32_MAX, data_end = 0;
  std::string first_fn;
  for (const auto& s : elf.symbols()) {
    if (s.value < LOADER_BASE || s.value >= l.payload_end || !s.size) continue;
    if (s.type == STT_FUNC) {
      if (s.value < code_lo) code_lo = s.value, first_fn = s.name;
      code_end = std::max(code_end, s.value + s.size);
    } else if (s.type == STT_OBJECT) {
      data_lo = std::min(data_lo, s.value);
      data_end = std::max(data_end, s.value + s.size);
    }
  }
  EXPECT_EQ(code_lo, LOADER_BASE);
  EXPECT_EQ(first_fn, "startup");
  ASSERT_GT(code_end, LOADER_BASE);
  ASSERT_LE(code_end, l.payload_start);
  if (data_end) {
    EXPECT_GE(data_lo, code_end) << "read-only data after all the code";
    EXPECT_LE(data_end, l.payload_start) << "read-only data before the payload";
  }
  // The console's texts lie between the code and the payload.
  const auto off = [&](uint32_t a) { return bin.begin() + (a - LOADER_BASE); };
  for (const std::string& text : {std::string("Velkaro kernel loader"), std::string("System halted!")}) {
    const auto at = std::search(bin.begin(), bin.end(), text.begin(), text.end());
    ASSERT_NE(at, bin.end()) << text;
    EXPECT_GE(at, off(code_end)) << text;
    EXPECT_LE(at + text.size(), off(l.payload_start)) << text;
  }
  // Where the read-only data ends: after the last non-zero byte before the
  // payload and its terminating NUL, or after the last data object.
  uint32_t strings_end = code_end;
  for (uint32_t a = l.payload_start; a > code_end; --a)
    if (*off(a - 1) != 0) {
      strings_end = std::min(a + 1, l.payload_start);
      break;
    }
  strings_end = std::max(strings_end, data_end);
  EXPECT_EQ(l.payload_start, (strings_end + 3) & ~3u)
      << "the payload starts at the first word boundary after the strings, which end at " << sim::hex32(strings_end);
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
  EXPECT_EQ(l.bss_end, l.bss_start + BSS_SIZE);
  EXPECT_EQ(l.stack_top, l.bss_end + STACK_SIZE);
  EXPECT_EQ(std::vector<uint8_t>(bin.end() - payload.size(), bin.end()), payload);
  // startup is the first byte.
  sim::Board b;
  std::string err;
  ASSERT_TRUE(b.load_file(img.elf(), &err)) << err;
  EXPECT_EQ(b.symbol("startup"), LOADER_BASE);
  expect_image_order(img, l);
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
  // RAM that ends 8 MiB below the loader.
  testimg::ImageOptions small_ram;
  small_ram.ram_size = LOADER_BASE - KSEG0_BASE - (8u << 20);
  // lc 8 + lp 4: a 12 MiB workspace, on a board with 8 MiB above the loader.
  testimg::ImageOptions big_literals;
  big_literals.lc = 8;
  big_literals.lp = 4;
  big_literals.ram_size = testimg::RAM_8_MIB_ABOVE_LOADER;
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    testimg::ImageOptions options;
    std::vector<std::string> message;  // pieces the one-line message names
  } cases[] = {
      {"refuse_empty", {}, {}, {"empty"}},
      {"refuse_too_big", std::vector<uint8_t>(KERNEL_SIZE_MAX + 1, 0), {}, {std::to_string(KERNEL_SIZE_MAX + 1), std::to_string(KERNEL_SIZE_MAX)}},
      // A payload that does not compress leaves no room for the copy.
      {"refuse_no_room", std::vector<uint8_t>(KERNEL_SIZE_MAX, 0x5D), raw, {"image too large", std::to_string(KERNEL_SIZE_MAX)}},
      {"refuse_short_payload", testimg::lzma_header(0x5D, 1 << 16, 1), raw, {"13", "shorter"}},
      {"refuse_ram", testimg::sample_kernel(), small_ram, {"RAM", std::to_string(small_ram.ram_size)}},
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
