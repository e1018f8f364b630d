// The registers that the reset entry may use on its way to loader_run. The
// firmware enters the image with each general register holding its own
// value; by loader_run's first instruction only the temporaries (t0..t9),
// ra (the position test's bal) and sp (the new stack) may differ. a0..a3 are
// the boot arguments that loader_run hands to the kernel; every other
// register is the firmware's and is kept as it was, on every load path.
#include <gtest/gtest.h>

#include "tests/boot/boot_fixture.h"

using namespace boottest;

namespace {

const testimg::BuiltImage& image() {
  static testimg::BuiltImage img = must_build(testimg::sample_kernel(), "entry-registers");
  return img;
}

bool may_change(unsigned reg) {
  return (reg >= 8 && reg <= 15) || reg == 24 || reg == 25 || reg == 29 || reg == 31;
}

TEST(EntryRegisters, OnlyTemporariesRaAndSpChangeBeforeLoaderRun) {
  const Layout l = layout_of(image());
  struct Case {
    const char* what;
    std::string file;
    std::optional<uint32_t> load_addr;
  };
  const std::vector<Case> cases = {
      {"boot image file, loaded at KERNEL_LOAD_ADDR", image().elf(), std::nullopt},
      {"raw image at LOADER_BASE: no copy", image().bin(), LOADER_BASE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::BoardConfig cfg;
    cfg.args = {0xA0A0A0A0u, 0xA1A1A1A1u, 0xA2A2A2A2u, 0xA3A3A3A3u};
    cfg.distinct_entry_gprs = true;
    cfg.load_addr = c.load_addr;
    cfg.stop_at = "loader_run";
    cfg.budget = 50'000'000;
    const Booted b = boot(c.file, cfg);
    const sim::RunResult& r = b.r;
    ASSERT_EQ(r.stop, sim::Stop::StopSymbol) << r.fault;
    ASSERT_EQ(r.pc, l.loader_run);
    for (unsigned reg = 1; reg < 32; ++reg)
      if (!may_change(reg))
        EXPECT_EQ(r.gpr[reg], r.entry_gpr[reg]) << "$" << reg << " was " << sim::hex32(r.entry_gpr[reg]);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.gpr[4 + i], cfg.args[i]) << "a" << i;
    // sp was set up, not left as the firmware's.
    EXPECT_EQ(r.gpr[29], l.stack_top - 16);
  }
}

}  // namespace
