// loader_run on the real MIPS image: the console as it reaches the line, the
// payload header and its refusals, loader_state along the flow, and a few
// decoder outcomes as the target build produces them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzma_symbols.h"
#include "lzma_test_support.h"
#include "tests/boot/boot_fixture.h"
#include "tools/lzma_alone.h"

using namespace boottest;
using lzma_test::SymbolEncoder;
using sim::CpuEvent;

namespace {

constexpr uint32_t MiB = 1u << 20;
const std::vector<uint8_t> KERNEL_AREA_FILL{0xC5, 0x3A, 0x96, 0x69};
const std::vector<uint8_t> GUARD_FILL{0xA5, 0x5A, 0xF0, 0x0F};

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A payload stream: a header as we choose it, then coded data.
std::vector<uint8_t> stream(uint8_t props, uint32_t dict, uint64_t size, const std::vector<uint8_t>& coded) {
  return cat(testimg::lzma_header(props, dict, size), coded);
}

testimg::ImageOptions raw(uint32_t ram_size = 32 * MiB) {
  testimg::ImageOptions o;
  o.raw_payload = true;
  o.ram_size = ram_size;
  return o;
}

// A short, valid coded stream for lc 1 / lp 2 / pb 2: 64 bytes of text.
std::vector<uint8_t> some_coded_bytes() {
  SymbolEncoder e(1, 2, 2);
  e.literals(std::string("a kernel that is never decoded, "));
  e.match(32, 32);
  return e.finish();
}

const std::string GOOD_END = testimg::PROGRESS + testimg::GOOD_END;

struct LoaderState {
  uint32_t payload_remaining, payload_cursor, lc, lp, pb, probs, kernel_size, kernel_load_address;
};
LoaderState state_of(const Booted& b, const Layout& l) {
  const sim::Board& m = *b.board;
  const uint32_t s = l.bss_start;
  return {m.read32(s), m.read32(s + 4), m.read32(s + 8), m.read32(s + 12), m.read32(s + 16),
          m.read32(s + 20), m.read32(s + 24), m.read32(s + 28)};
}
std::string str(const LoaderState& s) {
  std::string o;
  for (uint32_t v : {s.payload_remaining, s.payload_cursor, s.lc, s.lp, s.pb, s.probs, s.kernel_size,
                     s.kernel_load_address})
    o += sim::hex32(v) + " ";
  return o;
}
bool operator==(const LoaderState& a, const LoaderState& b) { return str(a) == str(b); }
std::ostream& operator<<(std::ostream& os, const LoaderState& s) { return os << str(s); }

sim::BoardConfig stopping_at(const std::string& symbol, uint32_t ram_size = 32 * MiB) {
  sim::BoardConfig cfg;
  cfg.stop_at = symbol;
  cfg.ram_size = ram_size;
  cfg.budget = 200'000'000;
  return cfg;
}

// The lines flush_cache_range worked on, as "D 80060000", "I 80060000", ...
std::vector<std::string> flush_ops(const Booted& b) {
  std::vector<std::string> ops;
  for (const CpuEvent& e : b.r.events)
    if (e.kind == CpuEvent::Cache && b.board->function_at(e.pc) == "flush_cache_range")
      ops.push_back((e.op == 0x15 ? "D " : e.op == 0x10 ? "I " : "op" + std::to_string(e.op) + " ") +
                    sim::hex32(e.value));
  return ops;
}
std::vector<std::string> expected_flush(uint32_t first_line, uint32_t lines) {
  std::vector<std::string> ops;
  for (uint32_t i = 0; i < lines; i++) {
    ops.push_back("D " + sim::hex32(first_line + 32 * i));
    ops.push_back("I " + sim::hex32(first_line + 32 * i));
  }
  return ops;
}

// For the refused headers: the whole kernel area, from the end of the loaded
// image up to LOADER_BASE, holds a pattern before the run; nothing of it, nor
// of the loaded image itself, may change.
std::function<void(sim::Board&)> fill_kernel_area(const testimg::BuiltImage& img) {
  const uint32_t end = KERNEL_LOAD_ADDR + uint32_t(testimg::read_file(img.bin()).size()) + 32;
  return [end](sim::Board& b) { b.fill(end, LOADER_BASE - end, KERNEL_AREA_FILL); };
}
void expect_kernel_area_untouched(const Booted& b, const testimg::BuiltImage& img) {
  const std::vector<uint8_t> bin = testimg::read_file(img.bin());
  EXPECT_TRUE(b.board->read(KERNEL_LOAD_ADDR, bin.size()) == bin) << "the loaded image changed";
  const uint32_t end = KERNEL_LOAD_ADDR + uint32_t(bin.size()) + 32;
  std::vector<uint8_t> want(LOADER_BASE - end);
  for (size_t i = 0; i < want.size(); i++) want[i] = KERNEL_AREA_FILL[i % 4];
  EXPECT_TRUE(b.board->read(end, want.size()) == want) << "the kernel area was written";
}

// Every store must go where the loader may write: in the early phase the copy
// and the BSS, later loader_state, the stack and `late_extra` alone.
void stores_only_to(sim::BoardConfig& cfg, const Layout& l, std::vector<sim::AccessRange> late_extra = {}) {
  cfg.check_stores = true;
  cfg.allowed_stores = {{LOADER_BASE, l.bss_end, sim::Phase::Early, "the copy and the BSS"},
                        {l.bss_start, l.stack_top, sim::Phase::Late, "loader_state and the stack"}};
  for (sim::AccessRange& r : late_extra) {
    r.phase = sim::Phase::Late;
    cfg.allowed_stores.push_back(r);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Console transcripts, whole, from the banner.

TEST(BootFlowConsole, GoodBootPrintsTheProgressLineAndTheStartLine) {
  testimg::BuiltImage img = must_build(testimg::sample_kernel(), "flow_good");
  Booted b = boot(img.elf());
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + GOOD_END));
  EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
}

TEST(BootFlowConsole, RefusedHeadersHaltBeforeAnythingIsDecoded) {
  const std::string BAD_PROPS = "Incorrect LZMA stream properties!\n";
  const std::string NO_RAM = "LZMA stream properties need more RAM than this board has!\n";
  struct Case {
    const char* name;
    uint8_t props;
    uint64_t size;
    std::string message;
    uint32_t ram_size = 32 * MiB;
  } cases[] = {
      {"props_225", 225, 64, BAD_PROPS},
      {"props_255", 255, 64, BAD_PROPS},
      // The properties byte is judged first, whatever the size says.
      {"props_225_size_0", 225, 0, BAD_PROPS},
      {"size_0", 0x6D, 0, "Incorrect kernel size 0 in LZMA stream header!\n"},
      {"size_one_past_room", 0x6D, KERNEL_SIZE_MAX + 1,
       "Incorrect kernel size " + std::to_string(KERNEL_SIZE_MAX + 1) + " in LZMA stream header!\n"},
      {"size_all_ones", 0x6D, 0xFFFFFFFF, "Incorrect kernel size 4294967295 in LZMA stream header!\n"},
      // The "unknown size" marker of the format, all 64 bits set.
      {"size_unknown", 0x6D, ~0ull, "Incorrect kernel size 4294967295 in LZMA stream header!\n"},
      // lc 8, lp 4, pb 4: a 12 MiB workspace above the stack, past the end of
      // a board with 8 MiB of RAM above the loader.
      {"lc8_lp4_8MiB_above_loader", 224, 64, NO_RAM, testimg::RAM_8_MIB_ABOVE_LOADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testimg::BuiltImage img =
        must_build(stream(c.props, 8 * MiB, c.size, some_coded_bytes()), std::string("flow_refuse_") + c.name,
                   raw(c.ram_size));
    sim::BoardConfig cfg;
    stores_only_to(cfg, layout_of(img));
    Booted b = boot(img.elf(), cfg, fill_kernel_area(img));
    EXPECT_EQ(b.r.stop, sim::Stop::Halt) << b.r.fault;
    EXPECT_EQ(b.r.stop_symbol, "system_halt");
    EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + c.message + HALTED));
    EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
    expect_kernel_area_untouched(b, img);
  }
}

TEST(BootFlowConsole, DataErrorContinuesTheProgressLine) {
  // Ten literals, then a match reaching one byte before the first output byte.
  SymbolEncoder e(1, 2, 2);
  e.literals(std::string("0123456789"));
  e.match(11, 10);
  testimg::BuiltImage img = must_build(stream(0x6D, 8 * MiB, 20, e.finish()), "flow_data_error", raw());
  Booted b = boot(img.elf());
  EXPECT_EQ(b.r.stop, sim::Stop::Halt) << b.r.fault;
  EXPECT_EQ(b.r.stop_symbol, "system_halt");
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + "Decompressing kernel... failed, data error!\n" + HALTED));
  EXPECT_TRUE(flush_ops(b).empty()) << "no flush after a data error";
  EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
}

// The RAM test takes the workspace end exactly: ending at the end of RAM is
// fine, one byte beyond it is not.
TEST(BootFlowConsole, WorkspaceMayEndExactlyAtTheEndOfRam) {
  const std::vector<uint8_t> data = lzma_test::kernelish_data(3000, 11);
  const std::vector<uint8_t> s = stream(224, 8 * MiB, data.size(), lzma_test::greedy_compress(data, 8, 4, 4, false));
  testimg::BuiltImage probe = must_build(s, "flow_ram_edge_probe", raw(64 * MiB));
  const uint32_t ws_end = layout_of(probe).stack_top + 4 * (1846 + (768u << 12));
  const uint32_t exact = ws_end - 0x80000000u;
  for (uint32_t ram : {exact, exact - 1}) {
    SCOPED_TRACE(ram);
    testimg::BuiltImage img = must_build(s, "flow_ram_edge_" + std::to_string(ram), raw(ram));
    ASSERT_EQ(layout_of(img).stack_top, layout_of(probe).stack_top);
    sim::BoardConfig cfg;
    cfg.ram_size = 64 * MiB;
    Booted b = boot(img.elf(), cfg);
    if (ram == exact) {
      EXPECT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
      EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + GOOD_END));
      EXPECT_TRUE(b.board->read(KERNEL_LOAD_ADDR, data.size()) == data);
    } else {
      EXPECT_EQ(b.r.stop, sim::Stop::Halt) << b.r.fault;
      EXPECT_EQ(b.r.console,
                on_line(BANNER + NOTICE + "LZMA stream properties need more RAM than this board has!\n" + HALTED));
    }
  }
}

// RAM that ends below the stack top leaves no room for any workspace, however
// small: the room above the stack must not be taken as the wrapped-around
// difference. The smallest workspace (lc 0, lp 0) on a stream that decodes
// fine, with RAM ending one word below the stack top and at the loader's own
// first byte; the bench board itself has its usual RAM, so only the loader's
// check can stop the boot.
TEST(BootFlowConsole, RamEndingBelowTheStackTopRefusesEveryWorkspace) {
  SymbolEncoder e(0, 0, 0);
  e.literals(std::string("a kernel that must not be decoded"));
  const std::vector<uint8_t> s = stream(0, 8 * MiB, e.position(), e.finish());
  testimg::BuiltImage probe = must_build(s, "flow_ram_below_stack_probe", raw());
  const Layout pl = layout_of(probe);
  sim::Board probe_board;
  std::string err;
  ASSERT_TRUE(probe_board.load_file(probe.elf(), &err)) << err;
  const uint32_t kseg0_ram_base = probe_board.symbol("RAM_END") - 32 * MiB;  // where RAM starts, as the loader sees it
  for (uint32_t ram_end : {pl.stack_top - 4, LOADER_BASE}) {
    SCOPED_TRACE("RAM_END " + sim::hex32(ram_end) + ", stack top " + sim::hex32(pl.stack_top));
    testimg::BuiltImage img =
        must_build(s, "flow_ram_below_stack_" + sim::hex32(ram_end), raw(ram_end - kseg0_ram_base));
    const Layout l = layout_of(img);
    ASSERT_EQ(l.stack_top, pl.stack_top);
    sim::BoardConfig cfg;
    stores_only_to(cfg, l);
    Booted b = boot(img.elf(), cfg, fill_kernel_area(img));
    EXPECT_EQ(b.r.stop, sim::Stop::Halt) << sim::stop_name(b.r.stop) << " " << b.r.fault;
    EXPECT_EQ(b.r.stop_symbol, "system_halt");
    EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + testimg::NO_RAM + HALTED));
    EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
    expect_kernel_area_untouched(b, img);
  }
}

// ---------------------------------------------------------------------------
// The header.

TEST(BootFlowHeader, PropertiesByteSplitsIntoPbLpLc) {
  struct Case {
    uint8_t props;
    uint32_t pb, lp, lc;
  } cases[] = {{0, 0, 0, 0},  {8, 0, 0, 8},   {9, 0, 1, 0},   {44, 0, 4, 8},
               {45, 1, 0, 0}, {93, 2, 0, 3}, {109, 2, 2, 1}, {224, 4, 4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.props));
    // A board with 64 MiB so that lc + lp of 12 gets as far as the decoder.
    testimg::BuiltImage img = must_build(stream(c.props, 8 * MiB, 5000, some_coded_bytes()),
                                         "flow_split_" + std::to_string(c.props), raw(64 * MiB));
    const Layout l = layout_of(img);
    Booted b = boot(img.elf(), stopping_at("decode_kernel", 64 * MiB));
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    const LoaderState s = state_of(b, l);
    EXPECT_EQ(s.pb, c.pb);
    EXPECT_EQ(s.lp, c.lp);
    EXPECT_EQ(s.lc, c.lc);
    // ... and they are what the decoder is called with.
    EXPECT_EQ(b.r.gpr[4], c.lc);
    EXPECT_EQ(b.r.gpr[5], c.lp);
    EXPECT_EQ(b.r.gpr[6], c.pb);
  }
}

TEST(BootFlowHeader, SizeIsTheLowHalfLittleEndian) {
  static_assert(15930917 <= KERNEL_SIZE_MAX, "the first case must be a size the loader takes");
  struct Case {
    uint64_t field;
    uint32_t kernel_size;
  } cases[] = {
      {0x0000000000F31625ull, 15930917},  // 25 16 F3 00 00 00 00 00
      // FF FF, then the upper bytes of the room below the loader: the largest
      // size but one.
      {KERNEL_SIZE_MAX - 1, KERNEL_SIZE_MAX - 1},
      {0x0000000100000010ull, 16},        // 10 00 00 00 01 00 00 00: the high half is dropped
      {0xFFFFFFFF00000010ull, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::hex32(uint32_t(c.field >> 32)) + sim::hex32(uint32_t(c.field)));
    testimg::BuiltImage img = must_build(stream(0x6D, 8 * MiB, c.field, some_coded_bytes()),
                                         "flow_size_" + std::to_string(c.field), raw());
    Booted b = boot(img.elf(), stopping_at("decode_kernel"));
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    EXPECT_EQ(state_of(b, layout_of(img)).kernel_size, c.kernel_size);
  }
}

// A set high half changes nothing about the boot itself: 16 bytes decoded,
// one line flushed, the kernel entered.
TEST(BootFlowHeader, HighHalfOfTheSizeIsIgnoredOnAFullBoot) {
  SymbolEncoder e(1, 2, 2);
  e.literals(std::string("sixteen bytes!!!and never these"));
  const std::vector<uint8_t> coded = e.finish();
  testimg::BuiltImage img = must_build(stream(0x6D, 8 * MiB, 0x0000000100000010ull, coded), "flow_size_high", raw());
  Booted b = boot(img.elf());
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + GOOD_END));
  const std::vector<uint8_t> want(e.expected().begin(), e.expected().begin() + 16);
  EXPECT_EQ(b.board->read(KERNEL_LOAD_ADDR, 16), want);
  EXPECT_EQ(flush_ops(b), expected_flush(KERNEL_LOAD_ADDR, 1));
}

TEST(BootFlowHeader, DictionarySizeHasNoEffect) {
  // Data with matches far beyond 4 KiB, packed with an 8 MiB dictionary; only
  // the header's dictionary field differs between the boots.
  std::vector<uint8_t> data = lzma_test::kernelish_data(60000, 5);
  const std::vector<uint8_t> head(data.begin(), data.begin() + 20000);
  data.insert(data.end(), head.begin(), head.end());
  std::vector<uint8_t> packed = lzma_alone_compress(data, 1, 2, 2, 8 * MiB);
  struct Outcome {
    sim::Stop stop;
    std::string console;
    std::vector<uint8_t> kernel;
    std::vector<std::string> flush;
  };
  std::vector<Outcome> outcomes;
  for (uint32_t dict : {8 * MiB, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(sim::hex32(dict));
    for (int i = 0; i < 4; i++) packed[1 + i] = uint8_t(dict >> (8 * i));
    testimg::BuiltImage img = must_build(packed, "flow_dict_" + std::to_string(dict), raw());
    Booted b = boot(img.elf());
    outcomes.push_back({b.r.stop, b.r.console, b.board->read(KERNEL_LOAD_ADDR, data.size()), flush_ops(b)});
  }
  EXPECT_EQ(outcomes[0].stop, sim::Stop::HandOver);
  EXPECT_EQ(outcomes[0].console, on_line(BANNER + NOTICE + GOOD_END));
  EXPECT_TRUE(outcomes[0].kernel == data);
  for (size_t i = 1; i < outcomes.size(); i++) {
    EXPECT_EQ(outcomes[i].stop, outcomes[0].stop) << i;
    EXPECT_EQ(outcomes[i].console, outcomes[0].console) << i;
    EXPECT_TRUE(outcomes[i].kernel == outcomes[0].kernel) << i;
    EXPECT_EQ(outcomes[i].flush, outcomes[0].flush) << i;
  }
}

// ---------------------------------------------------------------------------
// loader_state along the flow. Between the split and the decoder there is no
// function to stop at (the decoder's set-up, probs = STACK_TOP, comes right
// before the call); the two refusals that halt there show that state.

TEST(BootFlowState, LoaderStateAtEachStep) {
  const std::vector<uint8_t> kernel = testimg::sample_kernel();
  testimg::BuiltImage img = must_build(kernel, "flow_state");
  const Layout l = layout_of(img);
  const uint32_t S = l.payload_end - l.payload_start, P = l.payload_start;
  const uint32_t size = uint32_t(kernel.size());
  const std::string opening = on_line(BANNER + NOTICE);

  {
    SCOPED_TRACE("entry");
    Booted b = boot(img.elf(), stopping_at("loader_run"), [&](sim::Board& m) {
      m.fill(l.bss_start, 32, {0xEE});  // startup must have cleared it
    });
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    EXPECT_EQ(state_of(b, l), (LoaderState{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b.r.console, "");
  }
  {
    SCOPED_TRACE("after set-up: the first header read");
    Booted b = boot(img.elf(), stopping_at("payload_read_byte"));
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    EXPECT_EQ(state_of(b, l), (LoaderState{S, P, 0, 0, 0, 0, 0, KERNEL_LOAD_ADDR}));
    EXPECT_EQ(b.r.console, opening);
  }
  {
    SCOPED_TRACE("after the header: a bad properties byte halts before the split");
    testimg::BuiltImage bad = must_build(stream(225, 8 * MiB, 777, some_coded_bytes()), "flow_state_props", raw());
    const Layout bl = layout_of(bad);
    Booted b = boot(bad.elf(), stopping_at("system_halt"));
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    const uint32_t bS = bl.payload_end - bl.payload_start;
    EXPECT_EQ(state_of(b, bl), (LoaderState{bS - 13, bl.payload_start + 13, 0, 0, 0, 0, 777, KERNEL_LOAD_ADDR}));
  }
  {
    SCOPED_TRACE("after the split: a workspace too large for the board halts before the decoder");
    testimg::BuiltImage bad = must_build(stream(224, 8 * MiB, 777, some_coded_bytes()), "flow_state_ram",
                                         raw(testimg::RAM_8_MIB_ABOVE_LOADER));
    const Layout bl = layout_of(bad);
    Booted b = boot(bad.elf(), stopping_at("system_halt"));
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    const uint32_t bS = bl.payload_end - bl.payload_start;
    EXPECT_EQ(state_of(b, bl), (LoaderState{bS - 13, bl.payload_start + 13, 8, 4, 4, 0, 777, KERNEL_LOAD_ADDR}));
  }
  {
    SCOPED_TRACE("decoder set-up: the decoder's entry");
    Booted b = boot(img.elf(), stopping_at("decode_kernel"));
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    EXPECT_EQ(state_of(b, l), (LoaderState{S - 13, P + 13, 1, 2, 2, l.stack_top, size, KERNEL_LOAD_ADDR}));
    EXPECT_EQ(b.r.console, opening + "Decompressing kernel... ");
    // One call: lc, lp, pb, workspace in a0..a3; input, its length, output
    // and limit on the stack (o32).
    const uint32_t sp = b.r.gpr[29];
    EXPECT_EQ(b.r.gpr[7], l.stack_top) << "workspace";
    EXPECT_EQ(b.board->read32(sp + 16), P + 13) << "coded data";
    EXPECT_EQ(b.board->read32(sp + 20), S - 13) << "coded length";
    EXPECT_EQ(b.board->read32(sp + 24), KERNEL_LOAD_ADDR) << "output";
    EXPECT_EQ(b.board->read32(sp + 28), size) << "output limit";
  }
  {
    SCOPED_TRACE("after decoding: the flush's entry");
    Booted b = boot(img.elf(), stopping_at("flush_cache_range"));
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    EXPECT_EQ(state_of(b, l), (LoaderState{S - 13, P + 13, 1, 2, 2, l.stack_top, size, KERNEL_LOAD_ADDR}));
    EXPECT_EQ(b.r.console, opening + "Decompressing kernel... done!\n\r");
    EXPECT_EQ(b.r.gpr[4], KERNEL_LOAD_ADDR);
    EXPECT_EQ(b.r.gpr[5], size);
    EXPECT_EQ(b.board->read(KERNEL_LOAD_ADDR, size), kernel);
  }
  {
    SCOPED_TRACE("after a data error: the decoder wrote nothing back but probs");
    SymbolEncoder e(1, 2, 2);
    e.literals(std::string("0123456789"));
    e.match(11, 10);
    testimg::BuiltImage bad = must_build(stream(0x6D, 8 * MiB, 20, e.finish()), "flow_state_data_error", raw());
    const Layout bl = layout_of(bad);
    Booted b = boot(bad.elf(), stopping_at("system_halt"));
    ASSERT_EQ(b.r.stop, sim::Stop::StopSymbol) << b.r.fault;
    const uint32_t bS = bl.payload_end - bl.payload_start;
    EXPECT_EQ(state_of(b, bl),
              (LoaderState{bS - 13, bl.payload_start + 13, 1, 2, 2, bl.stack_top, 20, KERNEL_LOAD_ADDR}));
  }
}

// ---------------------------------------------------------------------------
// Decoder outcomes on the target build.

TEST(BootFlowDecode, EndMarkerBeforeTheSizeStillFlushesTheWholeSize) {
  SymbolEncoder e(1, 2, 2);
  const std::string text = "An early end marker: the header claims 1000 bytes. ";
  e.literals(text);
  e.match(uint32_t(text.size()), 100 - uint32_t(text.size()));
  ASSERT_EQ(e.position(), 100u);
  e.end_marker();
  testimg::BuiltImage img = must_build(stream(0x6D, 8 * MiB, 1000, e.finish()), "flow_early_marker", raw());
  // What lies behind the 100 bytes stays as it was: the loaded image.
  const std::vector<uint8_t> bin = testimg::read_file(img.bin());
  Booted b = boot(img.elf());
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + GOOD_END));
  EXPECT_EQ(b.board->read(KERNEL_LOAD_ADDR, 100), e.expected());
  EXPECT_TRUE(b.board->read(KERNEL_LOAD_ADDR + 100, 900) == std::vector<uint8_t>(bin.begin() + 100, bin.begin() + 1000));
  const std::vector<std::string> ops = flush_ops(b);
  EXPECT_EQ(ops, expected_flush(KERNEL_LOAD_ADDR, 32));
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back(), "I 0x800603e0");
  EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
}

TEST(BootFlowDecode, FirstCodedByteIsNotLookedAt) {
  SymbolEncoder e(1, 2, 2);
  e.literals(lzma_test::kernelish_data(700, 2));
  e.match(700, 273);
  testimg::BuiltImage img = must_build(stream(0x6D, 8 * MiB, e.position(), e.finish(0x5A)), "flow_first_5a", raw());
  Booted b = boot(img.elf());
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + GOOD_END));
  EXPECT_EQ(b.board->read(KERNEL_LOAD_ADDR, e.position()), e.expected());
}

TEST(BootFlowDecode, StreamCutInTheMiddleIsADataError) {
  const std::vector<uint8_t> data = lzma_test::kernelish_data(8000, 4);
  std::vector<uint8_t> coded = lzma_test::greedy_compress(data, 1, 2, 2, false);
  coded.resize(coded.size() / 2);
  testimg::BuiltImage img = must_build(stream(0x6D, 8 * MiB, data.size(), coded), "flow_cut", raw());
  Booted b = boot(img.elf());
  EXPECT_EQ(b.r.stop, sim::Stop::Halt) << b.r.fault;
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + "Decompressing kernel... failed, data error!\n" + HALTED));
}

// A kernel packed with DICT=16777216 whose matches reach 9 MiB back, past
// the 8 MiB default: the loader's dictionary is everything decoded so far.
TEST(BootFlowDecode, MatchesNineMiBBackFromA16MiBDictionary) {
  const std::vector<uint8_t> kernel = lzma_test::far_repeat_data(64 << 10, 9 * MiB, 5);
  testimg::ImageOptions o;
  o.dict = 16 * MiB;
  testimg::BuiltImage img = must_build(kernel, "flow_far_match_16m", o);
  const std::vector<uint8_t> payload = testimg::read_file(img.dir + "/payload.lzma");
  ASSERT_EQ(payload[1] | payload[2] << 8 | payload[3] << 16 | uint32_t(payload[4]) << 24, 16 * MiB);
  // The repeated block is in the payload once: its repeat was coded as matches.
  ASSERT_LT(payload.size(), (64u << 10) + (8u << 10));
  Booted b = boot(img.elf());
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + GOOD_END));
  EXPECT_TRUE(b.board->read(KERNEL_LOAD_ADDR, kernel.size()) == kernel) << "the kernel differs";
}

// lc 8 / lp 4 / pb 4 needs 3,147,574 cells above the stack: fine with 64 MiB,
// and not one word more is written.
TEST(BootFlowDecode, LargestLiteralContextDecodesWithin64MiB) {
  const std::vector<uint8_t> data = lzma_test::kernelish_data(20000, 8);
  testimg::BuiltImage img = must_build(
      stream(224, 8 * MiB, data.size(), lzma_test::greedy_compress(data, 8, 4, 4, false)), "flow_lc8_lp4", raw(64 * MiB));
  const Layout l = layout_of(img);
  const uint32_t ws_end = l.stack_top + 4 * (1846 + (768u << 12));
  sim::BoardConfig cfg;
  cfg.ram_size = 64 * MiB;
  // Stores to the kernel's bytes and the workspace's cells, nowhere else; the
  // decoder reads back only kernel bytes it has written.
  stores_only_to(cfg, l, {{KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR + uint32_t(data.size()), {}, "the kernel"},
                          {l.stack_top, ws_end, {}, "the workspace"}});
  cfg.loads_need_stores = {{KERNEL_LOAD_ADDR, LOADER_BASE, sim::Phase::Late, "the kernel area"}};
  Booted b = boot(img.elf(), cfg, [&](sim::Board& m) {
    m.fill(ws_end - 64, 128, GUARD_FILL);
  });
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_EQ(b.r.console, on_line(BANNER + NOTICE + GOOD_END));
  EXPECT_TRUE(b.board->read(KERNEL_LOAD_ADDR, data.size()) == data);
  // The last cell is a probability (the workspace reaches that far), the word
  // behind it still holds the pattern.
  const uint32_t last = b.board->read32(ws_end - 4);
  EXPECT_GE(last, 1u);
  EXPECT_LE(last, 2047u);
  const uint32_t pattern = 0xA55AF00Fu;
  EXPECT_EQ(b.board->read32(ws_end), pattern);
  for (uint32_t a = ws_end; a < ws_end + 64; a += 4) EXPECT_EQ(b.board->read32(a), pattern) << sim::hex32(a);
  EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
}
