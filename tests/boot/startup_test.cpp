// The reset entry on the real MIPS image, stopped at loader_run's first
// instruction: CP0 set-up, the copy to LOADER_BASE with its cache
// maintenance, the BSS clear, the stack pointer and the boot arguments.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/elf.h"
#include "tests/boot/boot_fixture.h"

using namespace boottest;
using sim::CpuEvent;

namespace {

const testimg::BuiltImage& image() {
  static testimg::BuiltImage img = must_build(testimg::sample_kernel(), "startup");
  return img;
}

constexpr std::array<uint32_t, 4> ARGS{0x00000001u, 0x81f00000u, 0xffffffffu, 0x80000000u};
const std::vector<uint8_t> GARBAGE{0xA5, 0x5A, 0xC3, 0x3C};

sim::BoardConfig at_loader_run(const sim::Cp0Regs& cp0 = {}) {
  sim::BoardConfig cfg;
  cfg.args = ARGS;
  cfg.cp0 = cp0;
  cfg.stop_at = "loader_run";
  cfg.budget = 50'000'000;
  return cfg;
}

// Puts garbage in the BSS before the firmware enters the image.
void dirty_bss(sim::Board& b) { b.fill(b.symbol("BSS_START"), 32, GARBAGE); }

// The CP0 accesses and barriers of the run, as "w18 w19 ... ehb".
std::string cp0_trace(const sim::RunResult& r) {
  std::string s;
  for (const CpuEvent& e : r.events) {
    if (!s.empty() && e.kind != CpuEvent::Cache && e.kind != CpuEvent::Sync) s += ' ';
    switch (e.kind) {
      case CpuEvent::Mfc0: s += "r" + std::to_string(e.reg); break;
      case CpuEvent::Mtc0: s += "w" + std::to_string(e.reg); break;
      case CpuEvent::Ehb: s += "ehb"; break;
      default: break;
    }
  }
  return s;
}
// WatchLo, WatchHi, Cause, read Status, Status, ehb, read Config, Config, Count, Compare, ehb.
const std::string CP0_ORDER = "w18 w19 w13 r12 w12 ehb r16 w16 w9 w11 ehb";

// The values written to one CP0 register, in order.
std::vector<uint32_t> mtc0_values(const sim::RunResult& r, uint32_t reg) {
  std::vector<uint32_t> v;
  for (const CpuEvent& e : r.events_of(CpuEvent::Mtc0))
    if (e.reg == reg) v.push_back(e.value);
  return v;
}

// Everything that holds at loader_run's entry on every load path.
void expect_entry_state(const Booted& b, const Layout& l) {
  const sim::RunResult& r = b.r;
  ASSERT_EQ(r.stop, sim::Stop::StopSymbol) << r.fault;
  EXPECT_EQ(r.pc, l.loader_run);
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  EXPECT_EQ(cp0_trace(r), CP0_ORDER);
  for (int i = 0; i < 4; i++) EXPECT_EQ(r.gpr[4 + i], ARGS[i]) << "a" << i;
  EXPECT_EQ(r.gpr[29], l.stack_top - 16) << "sp";
  // Saved registers, gp and fp keep the firmware's values.
  for (int reg : {16, 17, 18, 19, 20, 21, 22, 23, 28, 30}) EXPECT_EQ(r.gpr[reg], r.entry_gpr[reg]) << "$" << reg;
  EXPECT_EQ(b.board->read(l.bss_start, 32), std::vector<uint8_t>(32, 0)) << "loader_state cleared";
  EXPECT_EQ(b.board->read(LOADER_BASE, l.payload_end - LOADER_BASE), testimg::read_file(image().bin()))
      << "the image at LOADER_BASE";
  EXPECT_EQ(r.cp0.watchlo, 0u);
  EXPECT_EQ(r.cp0.watchhi, 0u);
  EXPECT_EQ(r.cp0.cause & sim::CAUSE_WRITABLE, 0u);
  EXPECT_EQ(r.cp0.compare, 0u);
  EXPECT_LE(r.cp0.count, r.instructions) << "Count restarted from 0";
  EXPECT_EQ(mtc0_values(r, 9), std::vector<uint32_t>{0}) << "the value written to Count";
  EXPECT_EQ(mtc0_values(r, 11), std::vector<uint32_t>{0}) << "the value written to Compare";
}

// Hit_Writeback_Inv_D then Hit_Invalidate_I on every line of the copy range,
// ascending, and one sync after the last of them.
void expect_copy_flushed(const Booted& b, const Layout& l) {
  const auto& ev = b.r.events;
  std::vector<CpuEvent> cache = b.r.events_of(CpuEvent::Cache);
  const uint32_t lines = (l.bss_start - LOADER_BASE) / 32;
  ASSERT_EQ(cache.size(), 2 * lines);
  for (uint32_t i = 0; i < lines; i++) {
    ASSERT_EQ(cache[2 * i].op, 0x15u) << "line " << i;
    ASSERT_EQ(cache[2 * i + 1].op, 0x10u) << "line " << i;
    ASSERT_EQ(cache[2 * i].value, LOADER_BASE + 32 * i);
    ASSERT_EQ(cache[2 * i + 1].value, LOADER_BASE + 32 * i);
  }
  EXPECT_EQ(cache.back().value, l.bss_start - 32);
  std::vector<CpuEvent> syncs = b.r.events_of(CpuEvent::Sync);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(ev.back().kind, CpuEvent::Sync) << "the sync comes after the last line";
}

// The size of startup, from its .size in the linked ELF: the code that runs
// at the load address during and after the copy ends there.
uint32_t startup_size() {
  sim::ElfFile elf;
  std::string err;
  EXPECT_TRUE(elf.load(image().dir + "/loader.link.elf", &err)) << err;
  for (const auto& s : elf.symbols())
    if (s.name == "startup") return s.size;
  ADD_FAILURE() << "no startup symbol";
  return 0;
}

}  // namespace

TEST(Startup, LoadedAtKernelLoadAddrCopiesAndFlushesTheImage) {
  const Layout l = layout_of(image());
  Booted b = boot(image().elf(), at_loader_run(), dirty_bss);
  expect_entry_state(b, l);
  expect_copy_flushed(b, l);
  // The gap behind the image receives what lay behind the loaded image.
  const uint32_t gap = l.bss_start - l.payload_end;
  std::vector<uint8_t> behind;
  for (uint32_t i = 0; i < gap; i++) behind.push_back(b.board->config().behind_image_pattern[i % 4]);
  EXPECT_EQ(b.board->read(l.payload_end, gap), behind);
}

TEST(Startup, LoadedAtLoaderBaseNeitherCopiesNorFlushes) {
  const Layout l = layout_of(image());
  sim::BoardConfig cfg = at_loader_run();
  cfg.load_addr = LOADER_BASE;
  Booted b = boot(image().bin(), cfg, dirty_bss);
  expect_entry_state(b, l);
  EXPECT_TRUE(b.r.events_of(CpuEvent::Cache).empty());
  EXPECT_TRUE(b.r.events_of(CpuEvent::Sync).empty());
}

// The two edges of the sound load addresses: the source ending exactly at
// LOADER_BASE, and the source starting at BSS_START.
TEST(Startup, LoadedAtTheEdgesOfTheSoundLoadAddresses) {
  const Layout l = layout_of(image());
  const uint32_t copy_len = l.bss_start - LOADER_BASE;
  for (uint32_t load : {LOADER_BASE - copy_len, l.bss_start}) {
    SCOPED_TRACE(sim::hex32(load));
    sim::BoardConfig cfg = at_loader_run();
    cfg.load_addr = load;
    // Loaded at BSS_START the BSS is the start of the loaded image itself.
    Booted b = boot(image().bin(), cfg, load == l.bss_start ? nullptr : dirty_bss);
    expect_entry_state(b, l);
    expect_copy_flushed(b, l);
  }
}

TEST(Startup, StatusAndConfigFromTheFirmware) {
  constexpr uint32_t CU0 = 1u << 28, BEV = 1u << 22, IM = 0xFF00, KSU = 0x18, ERL = 4, EXL = 2, IE = 1;
  struct Case {
    const char* what;
    uint32_t status_in, status_out, config_in, config_out;
  } cases[] = {
      {"ERL and BEV, CU0 clear", ERL | BEV, CU0 | BEV, 0x80008482, 0x80008483},
      {"IE and all of IM", IE | IM, CU0 | IM, 0x80008483, 0x80008483},
      {"EXL and KSU", EXL | KSU, CU0, 0x80008480, 0x80008483},
      {"everything", 0xFFFFFFFF, 0xFFFFFFE0, 0xFFFFFFFA, 0xFFFFFFFB},
      // K0 with its bit 2 set: all three bits are replaced, not just OR-ed.
      {"K0 = 7 (bit 2 set)", 0, CU0, 0x80008487, 0x80008483},
      {"K0 = 4, every other bit set", 0, CU0, 0xFFFFFFFC, 0xFFFFFFFB},
  };
  const Layout l = layout_of(image());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Cp0Regs cp0;
    cp0.status = c.status_in;
    cp0.config = c.config_in;
    cp0.count = 0xFFFFFF00;  // a firmware's Count, about to wrap
    Booted b = boot(image().elf(), at_loader_run(cp0), dirty_bss);
    expect_entry_state(b, l);
    EXPECT_EQ(b.r.cp0.status, c.status_out);
    EXPECT_EQ(b.r.cp0.config, c.config_out);
    // The word written to Config: the firmware's bits with K0 = 3 (the bench
    // keeps the bits it does not model writable; a real Config may not).
    EXPECT_EQ(mtc0_values(b.r, 16), std::vector<uint32_t>{c.config_out});
  }
}

// An image loaded below LOADER_BASE that runs into the destination: an
// ascending copy would overwrite the source's tail before reading it. The
// copy at LOADER_BASE must be the exact image and the flush the usual one.
// From the tightest overlap (one word) to startup ending right at
// LOADER_BASE, the closest load from which startup can still copy.
TEST(Startup, OverlappingFromBelowCopiesTheExactImage) {
  const Layout l = layout_of(image());
  const uint32_t copy_len = l.bss_start - LOADER_BASE;
  const uint32_t size = startup_size();
  ASSERT_GT(size, 0u);
  ASSERT_LT(size, copy_len / 2);
  struct Case {
    const char* what;
    uint32_t load;
  } cases[] = {
      {"by one word", LOADER_BASE - copy_len + 4},
      {"by the gap behind the image alone", LOADER_BASE - ((l.payload_end - LOADER_BASE + 3) & ~3u)},
      {"by half", LOADER_BASE - (copy_len / 2 & ~3u)},
      {"startup ends at LOADER_BASE", LOADER_BASE - size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + sim::hex32(c.load));
    sim::BoardConfig cfg = at_loader_run();
    cfg.load_addr = c.load;
    Booted b = boot(image().bin(), cfg, dirty_bss);
    expect_entry_state(b, l);
    expect_copy_flushed(b, l);
  }
}

// The whole boot from an overlapping load below LOADER_BASE, on a
// multi-megabyte kernel: the kernel handed over is the one packed. The load
// leaves only the last 64 bytes of the copy over LOADER_BASE: an ascending
// copy spoils just the payload's tail, which can still decode to a kernel
// reported as good.
TEST(Startup, OverlappingFromBelowHandsOverTheExactKernel) {
  const std::vector<uint8_t> kernel = testimg::realistic_kernel();
  const testimg::BuiltImage img = must_build(kernel, "startup_overlap_below");
  ASSERT_TRUE(img.ok);
  const Layout l = layout_of(img);
  sim::BoardConfig cfg;
  cfg.load_addr = LOADER_BASE - (l.bss_start - LOADER_BASE) + 64;
  Booted b = boot(img.bin(), cfg);
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault << b.r.console;
  EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + testimg::PROGRESS + testimg::GOOD_END));
  EXPECT_TRUE(b.board->read(KERNEL_LOAD_ADDR, kernel.size()) == kernel) << "the kernel handed over";
}

// Loads from which no copy order is safe: above LOADER_BASE but below
// BSS_START (the copy overwrites startup while it runs, whichever way it
// goes), and below LOADER_BASE so close that startup's own code lies in the
// destination. startup stops in its endless loop before its first store:
// nothing in RAM changes, and the loader never runs.
TEST(Startup, NoSafeCopyOrderStopsBeforeCopying) {
  const Layout l = layout_of(image());
  const uint32_t size = startup_size();
  ASSERT_GT(size, 0u);
  struct Case {
    const char* what;
    uint32_t load;
  } cases[] = {
      {"just above LOADER_BASE", LOADER_BASE + 4},
      {"one line above LOADER_BASE", LOADER_BASE + 32},
      {"just below BSS_START", l.bss_start - 4},
      {"just below LOADER_BASE", LOADER_BASE - 4},
      {"startup's last word over LOADER_BASE", LOADER_BASE - size + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + sim::hex32(c.load));
    sim::BoardConfig cfg = at_loader_run();
    cfg.load_addr = c.load;
    cfg.budget = 100'000;  // a stall, not a halt, would end here
    cfg.check_stores = true;  // no store is allowed anywhere
    const uint32_t lo = std::min(c.load, LOADER_BASE), hi = l.stack_top;
    std::vector<uint8_t> before;
    // (No garbage in the BSS here: loaded this high, the image lies there.)
    Booted b = boot(image().bin(), cfg, [&](sim::Board& m) { before = m.read(lo, hi - lo); });
    ASSERT_EQ(b.r.stop, sim::Stop::Halt) << sim::stop_name(b.r.stop) << " " << b.r.fault;
    EXPECT_EQ(b.r.stop_symbol, "startup");
    EXPECT_EQ(b.r.access_violations, 0u) << b.r.violations.front();
    EXPECT_TRUE(b.r.console.empty()) << b.r.console;
    EXPECT_TRUE(b.r.events_of(CpuEvent::Cache).empty());
    EXPECT_TRUE(b.r.events_of(CpuEvent::Sync).empty());
    EXPECT_TRUE(b.board->read(lo, hi - lo) == before) << "RAM from the load address or LOADER_BASE up to STACK_TOP";
    EXPECT_EQ(cp0_trace(b.r), CP0_ORDER) << "CP0 is set up before the checks";
  }
}
