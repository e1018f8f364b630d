// The end of a good boot on the real MIPS image: the cache flush over the
// kernel, and the processor, memory and console state the kernel finds at
// its first instruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzma_test_support.h"
#include "sim/elf.h"
#include "tests/boot/boot_fixture.h"

using namespace boottest;
using sim::CpuEvent;

namespace {

constexpr uint32_t OP_WB_INV_D = 0x15, OP_INV_I = 0x10;

const std::string GOOD_CONSOLE = on_line(BANNER + NOTICE + testimg::PROGRESS + testimg::GOOD_END);

struct LineOp {
  uint32_t op, addr;
};

// The cache operations issued from inside flush_cache_range, in order.
std::vector<LineOp> flush_ops(const sim::Board& board, const sim::RunResult& r) {
  std::vector<LineOp> ops;
  for (const CpuEvent& e : r.events)
    if (e.kind == CpuEvent::Cache && board.function_at(e.pc) == "flush_cache_range") ops.push_back({e.op, e.value});
  return ops;
}

// D then I on each line from `first` to `last` (both included), ascending,
// one line after the other. Reports the first departure.
::testing::AssertionResult interleaved_lines(const std::vector<LineOp>& ops, uint32_t first, uint32_t last) {
  const uint32_t lines = (last - first) / 32 + 1;
  if (ops.size() != 2 * size_t(lines))
    return ::testing::AssertionFailure() << ops.size() << " cache operations, want " << 2 * lines << " (" << lines
                                         << " lines from " << sim::hex32(first) << " to " << sim::hex32(last) << ")";
  for (uint32_t i = 0; i < lines; i++) {
    const uint32_t line = first + 32 * i;
    for (unsigned k = 0; k < 2; k++) {
      const LineOp& o = ops[2 * i + k];
      const uint32_t want_op = k == 0 ? OP_WB_INV_D : OP_INV_I;
      if (o.op != want_op || (o.addr & ~31u) != line)
        return ::testing::AssertionFailure() << "operation " << 2 * i + k << ": op " << sim::hex32(o.op) << " on "
                                             << sim::hex32(o.addr) << ", want op " << sim::hex32(want_op)
                                             << " on line " << sim::hex32(line);
    }
  }
  return ::testing::AssertionSuccess();
}

// After the flush's last line operation comes exactly one sync, and no other
// cache operation follows it.
void expect_one_sync_after_the_flush(const sim::Board& board, const sim::RunResult& r) {
  size_t last_flush = r.events.size();
  for (size_t i = 0; i < r.events.size(); i++)
    if (r.events[i].kind == CpuEvent::Cache && board.function_at(r.events[i].pc) == "flush_cache_range")
      last_flush = i;
  ASSERT_LT(last_flush, r.events.size()) << "no flush";
  std::vector<CpuEvent> after(r.events.begin() + last_flush + 1, r.events.end());
  ASSERT_EQ(after.size(), 1u) << "events after the last line operation";
  EXPECT_EQ(after[0].kind, CpuEvent::Sync);
}

// The flush test program, with the start and length in its flush_args.
Booted boot_flush_program(uint32_t start, uint32_t length) {
  Booted b{std::make_unique<sim::Board>(), {}};
  std::string err;
  if (!b.board->load_file(FLUSH_ELF, &err)) {
    ADD_FAILURE() << FLUSH_ELF << ": " << err;
    return b;
  }
  const uint32_t args = b.board->symbol("flush_args");
  EXPECT_NE(args, 0u);
  const uint8_t words[8] = {uint8_t(start >> 24),  uint8_t(start >> 16),  uint8_t(start >> 8),  uint8_t(start),
                            uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  b.board->write(args, words, sizeof words);
  b.r = b.board->run();
  return b;
}

std::vector<uint8_t> kernel_of(uint32_t size, uint32_t seed) { return lzma_test::kernelish_data(size, seed); }

}  // namespace

// ---------------------------------------------------------------------------
// The lines of the flush.

TEST(HandOverFlush, LinesForSmallKernels) {
  struct Case {
    uint32_t size, lines;
  } cases[] = {{1, 1}, {31, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("kernel_size " + std::to_string(c.size));
    const std::vector<uint8_t> kernel = kernel_of(c.size, c.size);
    testimg::BuiltImage img = must_build(kernel, "handover_size_" + std::to_string(c.size));
    Booted b = boot(img.elf());
    ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
    EXPECT_EQ(b.r.console, GOOD_CONSOLE);
    EXPECT_TRUE(interleaved_lines(flush_ops(*b.board, b.r), KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR + 32 * (c.lines - 1)));
    expect_one_sync_after_the_flush(*b.board, b.r);
    EXPECT_EQ(b.board->read(KERNEL_LOAD_ADDR, c.size), kernel);
  }
}

// flush_cache_range on its own, from a start inside a line.
TEST(HandOverFlush, StartInsideALine) {
  struct Case {
    uint32_t start, length, first, last;
  } cases[] = {
      {0x80060010, 32, 0x80060000, 0x80060020},
      {0x8006001F, 1, 0x80060000, 0x80060000},
      {0x8006001F, 2, 0x80060000, 0x80060020},
      {0x80060000, 0x20, 0x80060000, 0x80060000},
      {0x80060001, 0x3F, 0x80060000, 0x80060020},
      {0x80060001, 0x40, 0x80060000, 0x80060040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::hex32(c.start) + " + " + std::to_string(c.length));
    Booted b = boot_flush_program(c.start, c.length);
    ASSERT_EQ(b.r.stop, sim::Stop::Halt) << b.r.fault;
    EXPECT_TRUE(interleaved_lines(flush_ops(*b.board, b.r), c.first, c.last));
    expect_one_sync_after_the_flush(*b.board, b.r);
    EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
  }
}

// A kernel of KERNEL_SIZE_MAX bytes ends exactly at LOADER_BASE: its last line is
// the one below the running loader, which itself is never touched again.
TEST(HandOverFlush, LargestKernelThatFits) {
  constexpr uint32_t SIZE = KERNEL_SIZE_MAX;
  std::vector<uint8_t> kernel(SIZE, 0);
  const std::vector<uint8_t> head = kernel_of(40000, 21), tail = kernel_of(3000, 22);
  std::copy(head.begin(), head.end(), kernel.begin());
  std::copy(tail.begin(), tail.end(), kernel.end() - tail.size());
  for (uint32_t at = 0x10000; at + 4 < SIZE - tail.size(); at += 0x10000) {
    kernel[at] = uint8_t(at >> 24);
    kernel[at + 1] = uint8_t(at >> 16);
    kernel[at + 2] = 0x4B;
  }
  testimg::BuiltImage img = must_build(kernel, "handover_largest");
  sim::BoardConfig cfg;
  cfg.budget = 3'000'000'000ull;
  Booted b = boot(img.elf(), cfg);
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_EQ(b.r.console, GOOD_CONSOLE);
  EXPECT_TRUE(interleaved_lines(flush_ops(*b.board, b.r), KERNEL_LOAD_ADDR, LOADER_BASE - CACHE_LINE_SIZE));
  // Once startup's copy is done (its one sync), no cache operation reaches
  // LOADER_BASE or beyond.
  bool copied = false;
  for (const CpuEvent& e : b.r.events) {
    if (e.kind == CpuEvent::Sync) copied = true;
    if (copied && e.kind == CpuEvent::Cache) {
      ASSERT_LT(e.value, LOADER_BASE) << "pc " << sim::hex32(e.pc);
    }
  }
  EXPECT_TRUE(copied);
  EXPECT_TRUE(b.board->read(KERNEL_LOAD_ADDR, SIZE) == kernel) << "the kernel in memory";
  const std::vector<uint8_t> bin = testimg::read_file(img.bin());
  EXPECT_TRUE(b.board->read(LOADER_BASE, bin.size()) == bin) << "the loader at LOADER_BASE";
  EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
}

// ---------------------------------------------------------------------------
// The state at the kernel's first instruction. The bench goes on into the
// sample kernel, which prints the four arguments it received and spins.

TEST(HandOverState, RegistersCp0MemoryAndConsole) {
  constexpr uint32_t CU0 = 1u << 28;
  struct Case {
    const char* what;
    std::array<uint32_t, 4> args;
    uint32_t status, config;
  } cases[] = {
      {"zeros, after a reset", {0, 0, 0, 0}, 0x00400004, 0x80008482},
      {"all ones, everything set", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFF, 0xFFFFFFFA},
      {"addresses, IM and IE", {0x00000001, 0x81F00000, 0x80060000, 0xDEADBEEF}, 0x0000FF01, 0x80008483},
      {"mixed, EXL and KSU", {0x80000000, 0x7FFFFFFF, 0x00000000, 0xB8020000}, 0x2000001A, 0x00000000},
  };
  const std::vector<uint8_t> kernel = testimg::sample_kernel();
  testimg::BuiltImage img = must_build(kernel, "handover_state");
  const Layout l = layout_of(img);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::BoardConfig cfg;
    cfg.args = c.args;
    cfg.cp0.status = c.status;
    cfg.cp0.config = c.config;
    cfg.run_kernel = true;
    cfg.budget = 100'000'000;
    Booted b = boot(img.elf(), cfg);
    const sim::RunResult& r = b.r;
    ASSERT_TRUE(r.handover.has_value()) << sim::stop_name(r.stop) << " " << r.fault;
    const auto& h = *r.handover;
    EXPECT_EQ(h.pc, KERNEL_LOAD_ADDR);
    for (int i = 0; i < 4; i++) EXPECT_EQ(h.gpr[4 + i], c.args[i]) << "a" << i;
    EXPECT_EQ(h.gpr[29], l.stack_top - 16) << "sp";
    EXPECT_EQ(h.cp0.status, (c.status & ~0x1Fu) | CU0);
    EXPECT_EQ(h.cp0.config, (c.config & ~7u) | 3);
    EXPECT_EQ(h.cp0.cause & sim::CAUSE_WRITABLE, 0u);
    EXPECT_EQ(h.cp0.watchlo, 0u);
    EXPECT_EQ(h.cp0.watchhi, 0u);
    EXPECT_EQ(h.cp0.compare, 0u);
    EXPECT_LE(h.cp0.count, h.instructions) << "Count restarted by startup";
    EXPECT_EQ(b.board->read(KERNEL_LOAD_ADDR, kernel.size()), kernel);
    // The loader's console up to the hand-over, then the kernel's own line.
    ASSERT_LE(h.console_bytes, r.console.size());
    const std::string loader_part = r.console.substr(0, h.console_bytes);
    EXPECT_EQ(loader_part, GOOD_CONSOLE);
    const std::string tail = "Starting kernel at 80060000...\n\r\n\r";
    ASSERT_GE(loader_part.size(), tail.size());
    EXPECT_EQ(loader_part.substr(loader_part.size() - tail.size()), tail);
    char line[160];
    snprintf(line, sizeof line, "Sample kernel running, boot arguments: a0=%08x a1=%08x a2=%08x a3=%08x\n\r", c.args[0],
             c.args[1], c.args[2], c.args[3]);
    EXPECT_EQ(r.console.substr(h.console_bytes), line);
    EXPECT_EQ(r.stop, sim::Stop::Halt) << r.fault;
    EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  }
}

TEST(HandOverState, BusyUartGivesTheSameConsole) {
  testimg::BuiltImage img = must_build(testimg::sample_kernel(), "handover_busy_uart");
  sim::BoardConfig cfg;
  cfg.uart_busy_before = 3;
  cfg.uart_busy_after = 3;
  Booted b = boot(img.elf(), cfg);
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_EQ(b.r.console, GOOD_CONSOLE);
  EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
  // Every character had to wait for the busy reads.
  EXPECT_GE(b.r.uart_status_reads, 3 * GOOD_CONSOLE.size());
}

// ---------------------------------------------------------------------------
// End to end with a kernel of realistic size and content.

TEST(HandOverEndToEnd, RealisticKernel) {
  const std::vector<uint8_t> kernel = testimg::realistic_kernel();
  ASSERT_GT(kernel.size(), 2u << 20);
  testimg::BuiltImage img = must_build(kernel, "handover_realistic");
  sim::BoardConfig cfg;
  cfg.budget = 2'000'000'000ull;
  Booted b = boot(img.elf(), cfg);
  ASSERT_EQ(b.r.stop, sim::Stop::HandOver) << b.r.fault;
  EXPECT_LT(b.r.instructions, cfg.budget);
  EXPECT_EQ(b.r.console, GOOD_CONSOLE);
  EXPECT_TRUE(b.board->read(KERNEL_LOAD_ADDR, kernel.size()) == kernel) << "the kernel in memory";
  const uint32_t last = (KERNEL_LOAD_ADDR + uint32_t(kernel.size()) - 1) & ~31u;
  EXPECT_TRUE(interleaved_lines(flush_ops(*b.board, b.r), KERNEL_LOAD_ADDR, last));
  expect_one_sync_after_the_flush(*b.board, b.r);
  EXPECT_TRUE(b.r.violations.empty()) << b.r.violations.front();
  EXPECT_EQ(b.r.gpr[29], layout_of(img).stack_top - 16);
}
