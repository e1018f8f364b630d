// The bench must catch the faults it exists for: stale instructions after
// code was written without cache maintenance, characters written to a full
// UART or by the wrong kind of access, CP0 writes that do not land as the
// architecture says. The programs are hand-encoded MIPS words.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "sim/board.h"
#include "tests/sim/elf_writer.h"
#include "tests/sim/mips_asm.h"

using namespace asm_;
using sim::Board;
using sim::BoardConfig;
using sim::CpuEvent;
using sim::RunResult;
using sim::Stop;

namespace {

constexpr uint32_t PROG = 0x80100000u;

RunResult run_prog(const std::vector<uint32_t>& words, BoardConfig cfg = BoardConfig(), uint32_t at = PROG) {
  Board board(cfg);
  board.load_bytes(at, bytes(words));
  return board.run();
}

std::string all(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// True if at least one entry contains `needle` as a substring; an empty list gives false. Tests
// use it where the number or order of the violations does not matter.
bool any_contains(const std::vector<std::string>& v, const std::string& needle) {
  for (const auto& x : v)
    if (x.find(needle) != std::string::npos) return true;
  return false;
}

// ---------------------------------------------------------------- CP0

TEST(BenchCp0, MovesAreServedByTheBenchWithTheArchitecturalMasks) {
  BoardConfig cfg;
  cfg.args = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  cfg.cp0.cause = 0x40000300;  // TI and IP1..IP0 pending
  std::vector<uint32_t> p;
  p.push_back(mfc0(t0, 16));                 // Config as the firmware left it
  // li takes two words here, which the check of events[1].pc below relies on: the first mfc0 is at
  // PROG, li at PROG+4 and PROG+8, and the mtc0 to Config at PROG+12.
  li(p, t1, 0xFFFFFFFB);                     // every bit set, K0 = 3
  p.push_back(mtc0(t1, 16));
  p.push_back(mfc0(t2, 16));
  p.push_back(mtc0(t1, 13));                 // Cause: only IP1..0, WP, IV, DC take
  p.push_back(mfc0(t3, 13));
  p.push_back(mtc0(zero, 9));                // Count
  p.push_back(mtc0(zero, 11));               // Compare: clears TI
  p.push_back(ehb());
  li(p, t4, 0x12345678);
  p.push_back(mtc0(t4, 19));                 // WatchHi: all bits
  p.push_back(mfc0(t5, 19));
  p.push_back(sync_());
  // Taken before the halt is pushed, so p.size() is the index the halt is about to get.
  const uint32_t halt_at = PROG + 4 * uint32_t(p.size());
  p.push_back(halt());
  p.push_back(nop());

  const RunResult r = run_prog(p, cfg);
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  EXPECT_EQ(r.pc, halt_at);
  EXPECT_EQ(r.gpr[t0], 0x80008482u);
  // K0 is the low three bits: the firmware's 0x80008482 has K0 = 2, and writing 0xFFFFFFFB changes
  // that to 3 and nothing else.
  EXPECT_EQ(r.gpr[t2], 0x80008483u) << "only K0 of Config is writable";
  // 0x48C00300 is TI (0x40000000), which was set before the write, plus the bits that take: DC
  // 0x08000000, IV 0x00800000, WP 0x00400000 and IP1..0 0x300. This is read before Compare is
  // written, so TI still stands; the final Cause below lacks just that bit.
  EXPECT_EQ(r.gpr[t3], 0x48C00300u) << "Cause keeps TI and takes only its writable fields";
  EXPECT_EQ(r.gpr[t5], 0x12345678u);
  EXPECT_EQ(r.cp0.config, 0x80008483u);
  EXPECT_EQ(r.cp0.cause, 0x08C00300u) << "writing Compare clears TI";
  EXPECT_EQ(r.cp0.compare, 0u);
  EXPECT_EQ(r.cp0.watchlo, 0x80000007u) << "untouched registers keep the firmware's junk";
  EXPECT_EQ(r.cp0.status, 0x00400004u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.gpr[a0 + i], cfg.args[i]);

  struct Want { CpuEvent::Kind kind; uint32_t reg; };
  // The expected trace in program order. It holds only the CP0 moves and the barriers: li and the
  // halt leave no event, and the two barriers carry register 0.
  const std::vector<Want> want = {
      {CpuEvent::Mfc0, 16}, {CpuEvent::Mtc0, 16}, {CpuEvent::Mfc0, 16}, {CpuEvent::Mtc0, 13},
      {CpuEvent::Mfc0, 13}, {CpuEvent::Mtc0, 9},  {CpuEvent::Mtc0, 11}, {CpuEvent::Ehb, 0},
      {CpuEvent::Mtc0, 19}, {CpuEvent::Mfc0, 19}, {CpuEvent::Sync, 0}};
  // Fatal on a mismatch, because the loop and the checks of events[1] index the list without a
  // bounds check.
  ASSERT_EQ(r.events.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.events[i].kind, want[i].kind) << "event " << i;
    EXPECT_EQ(r.events[i].reg, want[i].reg) << "event " << i;
  }
  // Config itself ends as 0x80008483, so the event has to be recorded before the write mask is
  // applied.
  EXPECT_EQ(r.events[1].value, 0xFFFFFFFBu) << "a write records the value the program wrote";
  EXPECT_EQ(r.events[1].pc, PROG + 12);
  EXPECT_TRUE(r.violations.empty()) << all(r.violations);
  // Every instruction ran once, the skipped CP0 moves included; the halt is
  // recognised when "b ." starts a block, after its first round.
  EXPECT_EQ(r.instructions, uint64_t(p.size()));
  // The per-region counts see the same blocks cut short by the moves.
  uint64_t by_region = 0;
  for (const auto& [name, n] : r.per_region) by_region += n;
  EXPECT_EQ(by_region, r.instructions);
}

TEST(BenchCp0, PrivilegedCodeWrittenAtRunTimeIsStillEmulated) {
  // The program stores "mtc0 zero, WatchLo; b ." through KSEG1, invalidates
  // the I-cache line and jumps there: no scan before the run saw that code.
  std::vector<uint32_t> p;
  // 0xA0200000 and 0x80200000 are the uncached and cached views of the same RAM. Storing through
  // the uncached one puts the words in memory directly, so no D-cache writeback is needed before
  // the jump.
  li(p, t0, 0xA0200000);
  // The encoded instruction is loaded as plain data, so the mtc0 appears in the loaded program
  // only as the two halves of a constant.
  li(p, t1, mtc0(zero, 18));
  p.push_back(sw(t1, 0, t0));
  li(p, t1, halt());
  p.push_back(sw(t1, 4, t0));
  p.push_back(sw(zero, 8, t0));
  // The jump and the cache operation use the cached view, since that is the address the code is
  // fetched by. All three words lie in one 32-byte line, so one invalidation covers them.
  li(p, t0, 0x80200000);
  p.push_back(cache(0x10, 0, t0));
  p.push_back(jr(t0));
  p.push_back(nop());
  const RunResult r = run_prog(p);
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  // The halt is the second stored word, so stopping there shows that the mtc0 before it was
  // executed and not treated as a fault.
  EXPECT_EQ(r.pc, 0x80200004u);
  EXPECT_EQ(r.cp0.watchlo, 0u);
  ASSERT_EQ(r.events_of(CpuEvent::Mtc0).size(), 1u);
  EXPECT_EQ(r.events_of(CpuEvent::Mtc0)[0].pc, 0x80200000u);
  EXPECT_TRUE(r.violations.empty()) << all(r.violations);
}

TEST(BenchEntry, RegistersAreEnteredAsConfiguredAndReported) {
  // The first round expects zero in the registers outside a0..a3, the second a value of its own in
  // each. The arguments are passed in both.
  for (const bool distinct : {false, true}) {
    SCOPED_TRACE(distinct ? "distinct" : "zero");
    BoardConfig cfg;
    cfg.args = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    cfg.distinct_entry_gprs = distinct;
    // The program's first instruction sees the entry registers: it keeps
    // them all but v0, which takes t9 + 1.
    const RunResult r = run_prog({addiu(v0, t9, 1), halt(), nop()}, cfg);
    ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
    EXPECT_EQ(r.entry_gpr[0], 0u);
    std::set<uint32_t> seen;
    for (unsigned i = 1; i < 32; ++i) {
      // The arguments take precedence over either fill: for i = a0 + 2 the value is cfg.args[2]
      // whether or not `distinct` is set.
      const uint32_t want = i >= a0 && i <= a3 ? cfg.args[i - a0] : distinct ? sim::entry_gpr_value(i) : 0;
      EXPECT_EQ(r.entry_gpr[i], want) << "$" << i;
      if (i != v0) EXPECT_EQ(r.gpr[i], r.entry_gpr[i]) << "$" << i;
      seen.insert(r.entry_gpr[i]);
    }
    EXPECT_EQ(r.gpr[v0], r.entry_gpr[t9] + 1);
    // 31 values for $1 to $31 means that the fill values collide neither with each other nor with
    // the four arguments. Register 0 is left out because it is hardwired to zero.
    if (distinct) EXPECT_EQ(seen.size(), 31u) << "every register has its own value";
  }
}

// ---------------------------------------------------------------- stops

TEST(BenchStop, HaltsStopAddressAndBudget) {
  // An empty stop_at sets no stop address. `pc` is where the run must end; for the budget case it
  // is not compared, as the loop may be cut at any of its instructions.
  struct Case {
    const char* name;
    std::vector<uint32_t> prog;
    std::string stop_at;
    uint64_t budget;
    Stop stop;
    uint32_t pc;
  };
  // Branch offsets count words from the delay slot. The beq at PROG+4 with -1 goes to PROG+8-4,
  // which is itself, and so is a halt. The b at PROG+4 with -2 goes to PROG+8-8 = PROG, a loop
  // that does work and must run until the budget ends it.
  const std::vector<Case> cases = {
      {"b .", {addiu(t0, zero, 1), nop(), halt(), nop()}, "", 1000, Stop::Halt, PROG + 8},
      {"j .", {addiu(t0, zero, 1), j(PROG + 4), nop()}, "", 1000, Stop::Halt, PROG + 4},
      {"beq t0,t0,.", {addiu(t0, zero, 1), beq(t0, t0, -1), nop()}, "", 1000, Stop::Halt, PROG + 4},
      {"stop in mid-block",
       {addiu(t0, zero, 1), addiu(t1, zero, 2), addiu(t2, zero, 3), halt(), nop()},
       "0x80100008", 1000, Stop::StopSymbol, PROG + 8},
      {"endless loop that is no halt",
       {addiu(t0, t0, 1), b(-2), nop()}, "", 1000, Stop::Budget, PROG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig cfg;
    cfg.stop_at = c.stop_at;
    cfg.budget = c.budget;
    const RunResult r = run_prog(c.prog, cfg);
    EXPECT_EQ(r.stop, c.stop) << r.fault;
    EXPECT_LE(r.instructions, c.budget);
    if (c.stop != Stop::Budget) {
      EXPECT_EQ(r.pc, c.pc);
    }
    if (c.stop == Stop::StopSymbol) {
      // The stop address is the third word of straight-line code, so the two words before it must
      // have run and the third must not.
      EXPECT_EQ(r.gpr[t1], 2u);
      EXPECT_EQ(r.gpr[t2], r.entry_gpr[t2]) << "the instruction at the stop address has not run";
    }
    if (c.stop == Stop::Budget) {
      // The budget may not be exceeded, but may be undershot by a few instructions: with 1000,
      // counts from 991 to 1000 pass.
      EXPECT_GT(r.instructions, c.budget - 10);
    }
  }
}

TEST(BenchStop, FaultsStopTheRunWithTheirCause) {
  struct Case {
    const char* name;
    std::vector<uint32_t> prog;
    const char* needle;
  };
  // The needle is the offending address where the fault is about one, otherwise a word of the
  // cause. The halts after the faulting instruction would end the run as Stop::Halt if the fault
  // went unnoticed.
  std::vector<Case> cases = {
      {"load beyond RAM", {lui(t0, 0x8400), lw(t1, 0, t0), halt(), nop()}, "0x84000000"},
      {"store to KSEG2", {lui(t0, 0xC000), sw(t1, 0, t0), halt(), nop()}, "0xc0000000"},
      {"load from KUSEG", {lw(t1, 0x1000, zero), halt(), nop()}, "exception"},
      {"reserved instruction", {nop(), 0xFFFFFFFFu, halt(), nop()}, "reserved instruction"},
      {"eret", {nop(), eret(), halt(), nop()}, "eret"},
      {"CP0 move in a delay slot", {b(1), mtc0(zero, 12), nop(), halt(), nop()}, "delay slot"},
      {"jump outside RAM", {lui(t9, 0x8400), jr(t9), nop()}, "0x84000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_prog(c.prog);
    EXPECT_EQ(r.stop, Stop::Fault);
    EXPECT_NE(r.fault.find(c.needle), std::string::npos) << r.fault;
  }
}

// ---------------------------------------------------------------- caches

// Writes "addiu v0, zero, 42; b .; nop" at 0x80200000 (through `via`), runs
// the chosen maintenance on that line and jumps to it.
std::vector<uint32_t> self_written_code(uint32_t via, bool writeback_d, bool invalidate_i) {
  // `via` selects the view the stores go through: a KSEG0 address leaves the new words in the
  // D-cache, a KSEG1 address writes them to memory. Either way they are run from 0x80200000.
  std::vector<uint32_t> p;
  li(p, t0, via);
  // The instruction word itself is the constant, so t1 holds the encoding of the addiu and the
  // store below writes code.
  li(p, t1, addiu(v0, zero, 42));
  p.push_back(sw(t1, 0, t0));
  li(p, t1, halt());
  p.push_back(sw(t1, 4, t0));
  p.push_back(sw(zero, 8, t0));
  li(p, t0, 0x80200000);
  // The D-cache writeback has to come before the I-cache invalidation. In the other order the
  // I-cache could refill the line from memory that does not have the new words yet.
  if (writeback_d) p.push_back(cache(0x15, 0, t0));
  if (invalidate_i) p.push_back(cache(0x10, 0, t0));
  p.push_back(sync_());
  p.push_back(jr(t0));
  p.push_back(nop());
  return p;
}

TEST(BenchCache, CodeWrittenAndRunWithoutMaintenanceIsCaught) {
  struct Case {
    const char* name;
    uint32_t via;
    bool wb_d, inv_i;
    bool incoherent;
  };
  // A cached store needs both operations: without the writeback memory is old, without the
  // invalidation the I-cache may be. An uncached store needs only the invalidation.
  const std::vector<Case> cases = {
      {"cached store, no maintenance", 0x80200000, false, false, true},
      {"cached store, D written back only", 0x80200000, true, false, true},
      {"cached store, I invalidated only", 0x80200000, false, true, true},
      {"cached store, both", 0x80200000, true, true, false},
      {"uncached store, no maintenance", 0xA0200000, false, false, true},
      {"uncached store, I invalidated", 0xA0200000, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_prog(self_written_code(c.via, c.wb_d, c.inv_i));
    ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
    // Holds in the incoherent cases too: the emulated program runs the new words, and the
    // staleness real caches could show appears only as a violation. The result register alone
    // would therefore not reveal missing maintenance.
    EXPECT_EQ(r.gpr[v0], 42u);
    EXPECT_EQ(any_contains(r.violations, "incoherent fetch"), c.incoherent) << all(r.violations);
    if (c.incoherent) {
      EXPECT_TRUE(any_contains(r.violations, "0x80200000")) << all(r.violations);
    }
  }

  // The cache operations are recorded with their op and effective address.
  const RunResult ok = run_prog(self_written_code(0x80200000, true, true));
  const auto ops = ok.events_of(CpuEvent::Cache);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].op, 0x15u);
  EXPECT_EQ(ops[1].op, 0x10u);
  EXPECT_EQ(ops[0].value, 0x80200000u);
  EXPECT_EQ(ok.events_of(CpuEvent::Sync).size(), 1u);

  BoardConfig strict;
  // Turns the report into a fault raised before the fetched instruction executes, so v0 must still
  // have its entry value and not 42.
  strict.stop_on_incoherent = true;
  const RunResult stopped = run_prog(self_written_code(0x80200000, false, false), strict);
  EXPECT_EQ(stopped.stop, Stop::Fault);
  EXPECT_EQ(stopped.pc, 0x80200000u);
  EXPECT_EQ(stopped.gpr[v0], stopped.entry_gpr[v0]) << "stopped before the stale code ran";
}

// ---------------------------------------------------------------- UART

// serial_put_char as the console does it: wait for THRE, write, wait again.
void put_char(std::vector<uint32_t>& p, char c) {
  // Needs the UART base in t0 and overwrites t1 and t2. Both polls read LSR at 0x14 and test THRE
  // (0x20); the beq with -3 goes back from its delay slot to the lw, so the status is read afresh
  // in each round.
  p.push_back(addiu(t2, zero, c));
  p.push_back(lw(t1, 0x14, t0));
  p.push_back(andi(t1, t1, 0x20));
  p.push_back(beq(t1, zero, -3));
  p.push_back(nop());
  p.push_back(sw(t2, 0, t0));
  p.push_back(lw(t1, 0x14, t0));
  p.push_back(andi(t1, t1, 0x20));
  p.push_back(beq(t1, zero, -3));
  p.push_back(nop());
}

TEST(BenchUart, PolledOutputIsRecordedInOrder) {
  BoardConfig cfg;
  // Per character the program should see three full reads and an empty one before the write, then
  // two full reads and an empty one after it.
  cfg.uart_busy_before = 3;
  cfg.uart_busy_after = 2;
  std::vector<uint32_t> p;
  li(p, t0, UART_BASE);
  put_char(p, 'H');
  put_char(p, 'i');
  p.push_back(halt());
  p.push_back(nop());
  const RunResult r = run_prog(p, cfg);
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  EXPECT_TRUE(r.violations.empty()) << all(r.violations);
  EXPECT_EQ(r.console, "Hi");
  EXPECT_EQ(r.uart_words, (std::vector<uint32_t>{0x48, 0x69}));

  std::string seen;  // F: full read, E: empty read, W: write
  for (const auto& e : r.uart_events)
    seen += e.kind == sim::UartEvent::ThrWrite ? 'W' : (e.value & 0x20) ? 'E' : 'F';
  // One group per character: FFFE, W, FFE. The seven reads in each group give the 14 status reads
  // checked below.
  EXPECT_EQ(seen, "FFFEWFFE" "FFFEWFFE");
  EXPECT_EQ(r.uart_status_reads, 14u);
}

TEST(BenchUart, WritesWhileFullAndWrongAccessesAreViolations) {
  struct Case {
    const char* name;
    std::vector<uint32_t> access;  // with t0 = UART base (KSEG1), t2 = 'A'
    unsigned bad;                  // which of them is the offending one
    const char* needle;
  };
  // `bad` is the index within `access`. In the first case the first store is legal and the second
  // hits a THR that is still full; in the last, index 0 is only the lui that forms the cached
  // address, so the load at index 1 is the offender.
  const std::vector<Case> cases = {
      {"two writes without polling", {sw(t2, 0, t0), sw(t2, 0, t0)}, 1, "THR written while full"},
      {"byte store to THR", {sb(t2, 3, t0)}, 0, "1-byte write"},
      {"read of THR", {lw(t1, 0, t0)}, 0, "read of UART RBR/THR"},
      {"write of LSR", {sw(t2, 0x14, t0)}, 0, "write of UART LSR"},
      {"read of LCR", {lw(t1, 0x0C, t0)}, 0, "read of UART LCR"},
      {"status through cached KSEG0", {lui(t3, (UART_BASE - KSEG1_BASE + KSEG0_BASE) >> 16), lw(t1, 0x14, t3)}, 1, "cached KSEG0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig cfg;
    // Keeps the transmitter full after a write, without which the second of two back-to-back
    // stores would have nothing to violate.
    cfg.uart_busy_after = 1;
    std::vector<uint32_t> p;
    li(p, t0, UART_BASE);
    p.push_back(addiu(t2, zero, 'A'));
    p.insert(p.end(), c.access.begin(), c.access.end());
    p.push_back(halt());
    p.push_back(nop());
    const RunResult r = run_prog(p, cfg);
    // A violation is recorded without ending the run, so the program still reaches its halt.
    EXPECT_EQ(r.stop, Stop::Halt) << r.fault;
    ASSERT_FALSE(r.violations.empty());
    EXPECT_TRUE(any_contains(r.violations, c.needle)) << all(r.violations);
    // Three words precede the accesses: two for li and one for the addiu. With bad = 1 the
    // expected pc is PROG + 16.
    const uint32_t pc = PROG + 4 * (3 + c.bad);
    EXPECT_TRUE(any_contains(r.violations, "pc " + sim::hex32(pc))) << "the pc of the access: " << all(r.violations);
  }
}

// ---------------------------------------------------------------- images

// A miniature loader: linked at LOADER_BASE, loaded at KERNEL_LOAD_ADDR. startup
// copies the image to its link address, optionally flushes the copy, jumps to
// main there; main sets sp, touches the stack and jumps to KERNEL_LOAD_ADDR.
constexpr uint32_t LINK = LOADER_BASE, LOAD = KERNEL_LOAD_ADDR;
// These must match the words in mini_loader: startup is 20 words, so main begins at 20 * 4 = 0x50,
// and main's 6 words end the code at 26 * 4 = 0x68. IMAGE_LEN has to be a multiple of 32, because
// the flush loop steps by a line and ends only when t1 equals t2 exactly.
constexpr uint32_t IMAGE_LEN = 128, MAIN_OFF = 0x50, CODE_LEN = 0x68;
// The stack top lies 0x2000 bytes above the end of BSS.
constexpr uint32_t STACK_TOP = LINK + 0x2400, BSS_END = LINK + 0x400;

std::vector<uint32_t> mini_loader(bool flush) {
  // The copy loop (words 3 to 8) moves one word per round until t1 reaches t2, the end of the
  // copy; the flush loop (words 10 to 14) reuses t2 and steps by 32. The bare lui for LOAD and
  // LINK sets only the upper half, so both addresses need a zero lower half. Only t registers and
  // sp are written, which leaves the arguments in a0..a3 for the hand-over.
  std::vector<uint32_t> p = {
      lui(t0, LOAD >> 16), lui(t1, LINK >> 16), addiu(t2, t1, IMAGE_LEN),
      lw(t3, 0, t0), addiu(t0, t0, 4), sw(t3, 0, t1), addiu(t1, t1, 4), bne(t1, t2, -5), nop(),
      lui(t1, LINK >> 16),
      cache(0x15, 0, t1), cache(0x10, 0, t1), addiu(t1, t1, 32), bne(t1, t2, -4), nop(),
      sync_(),
      lui(t9, LINK >> 16), ori(t9, t9, MAIN_OFF), jr(t9), nop(),
      // main
      lui(sp, STACK_TOP >> 16), ori(sp, sp, (STACK_TOP - 16) & 0xFFFF), sw(zero, -8, sp),
      lui(t9, LOAD >> 16), jr(t9), nop()};
  // Words 9 to 15 are the flush loop with its setup and the sync. They become nops instead of
  // being removed, so that main stays at MAIN_OFF and the symbol offsets hold for both variants.
  if (!flush)
    for (int i = 9; i <= 15; ++i) p[i] = nop();
  // Pads the 26 words of code with zeros to the 32 words that the copy loop reads.
  p.resize(IMAGE_LEN / 4, 0);
  return p;
}

class BenchImage : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time from sharing, and deleting, each
  // other's directory.
  std::string dir_ = ::testing::TempDir() + "bench_image_" + std::to_string(::getpid());
  void SetUp() override { ASSERT_EQ(std::system(("mkdir -p " + dir_).c_str()), 0); }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Writes loader.elf, loader.bin and loader.link.elf; returns the image bytes.
  std::vector<uint8_t> write_images(bool flush) {
    // The three files hold the same bytes. loader.elf places them at LOAD and names only startup;
    // loader.link.elf places them at LINK and carries the other symbols.
    const std::vector<uint8_t> img = bytes(mini_loader(flush));
    elfw::save(dir_ + "/loader.bin", img);
    elfw::save(dir_ + "/loader.elf", elfw::build(LOAD, img, LOAD, {{"startup", LOAD}}));
    elfw::save(dir_ + "/loader.link.elf",
               elfw::build(LINK, img, LINK,
                           {{"startup", LINK, MAIN_OFF}, {"main", LINK + MAIN_OFF, CODE_LEN - MAIN_OFF},
                            {"PAYLOAD_START", LINK + CODE_LEN, 0, false}, {"BSS_END", BSS_END, 0, false},
                            {"STACK_TOP", STACK_TOP, 0, false}}));
    return img;
  }
};

TEST_F(BenchImage, RelocatingImageHandsOverWithSymbolsFromTheLinkElf) {
  const std::vector<uint8_t> img = write_images(true);
  for (const char* file : {"loader.elf", "loader.bin"}) {
    SCOPED_TRACE(file);
    BoardConfig cfg;
    cfg.args = {1, 0x81f00000, 0, 0xdeadbeef};
    Board board(cfg);
    std::string err;
    ASSERT_TRUE(board.load_file(dir_ + "/" + file, &err)) << err;
    // Neither loader.elf nor loader.bin has this symbol, so finding it shows that load_file took
    // in the link ELF lying next to them.
    EXPECT_EQ(board.symbol("STACK_TOP"), STACK_TOP);
    const RunResult r = board.run();
    ASSERT_EQ(r.stop, Stop::HandOver) << r.fault;
    // The run also begins at LOAD, so it is the jump back there from main, not the first fetch,
    // that must count as the hand-over.
    EXPECT_EQ(r.pc, LOAD);
    EXPECT_TRUE(r.violations.empty()) << all(r.violations);
    EXPECT_EQ(r.gpr[a1], 0x81f00000u);
    EXPECT_EQ(r.gpr[a3], 0xdeadbeefu);
    EXPECT_EQ(r.gpr[sp], STACK_TOP - 16);
    // main sets sp to STACK_TOP - 16 and stores at sp - 8, so the lowest stack byte touched is 24
    // below the top.
    EXPECT_EQ(r.stack_depth, 24u);
    EXPECT_EQ(board.read(LINK, IMAGE_LEN), img);
    // The firmware's garbage lies right behind the loaded image.
    EXPECT_EQ(board.read32(LOAD + IMAGE_LEN), 0xDEADBEEFu);

    // Region names come from the link ELF; the load view is attributed
    // through the displacement.
    EXPECT_EQ(r.per_region.at("main"), 6u);
    // A loose lower bound of 32. The copy loop alone runs 6 instructions for each of 32 words,
    // which is 192.
    EXPECT_GT(r.per_region.at("startup"), 8u * IMAGE_LEN / 32);
    EXPECT_EQ(r.per_region.count("unknown"), 0u);
    EXPECT_EQ(r.per_region.at("main") + r.per_region.at("startup"), r.instructions);

    // One data and one instruction operation per line of the copy, in this
    // order, then one sync.
    const auto ops = r.events_of(CpuEvent::Cache);
    // 128 bytes are 4 lines with two operations each, so 8 in all. Even entries are the D-cache
    // operation and odd ones the I-cache operation on the same line: ops[3] is 0x10 at LINK + 32.
    ASSERT_EQ(ops.size(), 2 * IMAGE_LEN / 32);
    for (size_t i = 0; i < ops.size(); ++i) {
      EXPECT_EQ(ops[i].op, i % 2 ? 0x10u : 0x15u);
      EXPECT_EQ(ops[i].value, LINK + 32 * uint32_t(i / 2));
    }
    EXPECT_EQ(r.events_of(CpuEvent::Sync).size(), 1u);
  }
}

TEST_F(BenchImage, CopyWithoutFlushIsCaughtAndStopAtFindsSymbols) {
  write_images(false);
  {
    Board board;
    std::string err;
    ASSERT_TRUE(board.load_file(dir_ + "/loader.elf", &err)) << err;
    const RunResult r = board.run();
    EXPECT_EQ(r.stop, Stop::HandOver) << r.fault;
    // startup itself runs from the load address, so main is the first code fetched from the
    // unflushed copy, and the report must name it by its link address. The run still hands over,
    // as stop_on_incoherent is not set.
    EXPECT_TRUE(any_contains(r.violations, "incoherent fetch at pc " + sim::hex32(LINK + MAIN_OFF) + " (main)")) << all(r.violations);
  }
  {
    BoardConfig cfg;
    // stop_at takes a symbol name as well as the numeric address used in BenchStop. The name
    // resolves to the link address, so the run passes through startup and the copy and stops on
    // arrival at main.
    cfg.stop_at = "main";
    Board board(cfg);
    std::string err;
    ASSERT_TRUE(board.load_file(dir_ + "/loader.elf", &err)) << err;
    const RunResult r = board.run();
    EXPECT_EQ(r.stop, Stop::StopSymbol) << r.fault;
    EXPECT_EQ(r.pc, LINK + MAIN_OFF);
    EXPECT_EQ(r.stop_symbol, "main");
  }
}

}  // namespace
