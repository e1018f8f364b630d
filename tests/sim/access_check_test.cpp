// The bench's access checks: stores outside the allowed ranges, loads from
// forbidden ranges and loads of output not yet written must each be reported
// with the instruction that did it, in the right phase, and nothing else.
// The programs run "early" at 0x80100000 and jump to 0x80200000, where the
// late phase starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/sim/mips_asm.h"

using namespace asm_;
using sim::AccessRange;
using sim::Board;
using sim::BoardConfig;
using sim::Phase;
using sim::RunResult;
using sim::Stop;

namespace {

constexpr uint32_t EARLY = 0x80100000u, LATE = 0x80200000u, DATA = 0x80300000u;

inline uint32_t lbu(unsigned rt, int32_t off, unsigned base) { return i_type(0x24, base, rt, off); }
inline uint32_t lwl(unsigned rt, int32_t off, unsigned base) { return i_type(0x22, base, rt, off); }
inline uint32_t lwr(unsigned rt, int32_t off, unsigned base) { return i_type(0x26, base, rt, off); }
inline uint32_t swl(unsigned rt, int32_t off, unsigned base) { return i_type(0x2A, base, rt, off); }
inline uint32_t swr(unsigned rt, int32_t off, unsigned base) { return i_type(0x2E, base, rt, off); }

// Runs `early` (which must end by jumping to LATE) and `late` (which must end
// in a halt) with the late phase from LATE on.
RunResult run_two(const std::vector<uint32_t>& early, const std::vector<uint32_t>& late, BoardConfig cfg) {
  cfg.late_phase_at = LATE;
  cfg.write_watch_end = KSEG0_BASE;  // only the checks under test see the stores
  Board board(cfg);
  board.load_bytes(EARLY, bytes(early));
  board.load_bytes(LATE, bytes(late));
  return board.run();
}

std::vector<uint32_t> jump_late(std::vector<uint32_t> p) {
  p.push_back(j(LATE));
  p.push_back(nop());
  return p;
}

std::vector<uint32_t> then_halt(std::vector<uint32_t> p) {
  p.push_back(halt());
  p.push_back(nop());
  return p;
}

std::string all(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

TEST(BenchAccess, StoresOutsideTheRangesOfTheirPhaseAreReportedWithPcAndAddress) {
  BoardConfig cfg;
  cfg.check_stores = true;
  cfg.allowed_stores = {{DATA, DATA + 0x10, Phase::Early, "copy"},
                        {DATA + 0x100, DATA + 0x104, Phase::Late, "state"},
                        {DATA + 0x200, DATA + 0x300, Phase::Any, "stack"}};
  std::vector<uint32_t> e;
  li(e, t0, DATA);
  e.push_back(sw(t1, 0x0, t0));    // EARLY+8: allowed, early
  e.push_back(sw(t1, 0xC, t0));    // allowed: the last word of "copy"
  e.push_back(sw(t1, 0x10, t0));   // EARLY+16: one past "copy"
  e.push_back(sw(t1, 0x200, t0));  // allowed in both phases
  e.push_back(sw(t1, 0x100, t0));  // EARLY+24: "state" is late only
  std::vector<uint32_t> l;
  li(l, t0, DATA);
  l.push_back(sw(t1, 0x100, t0));  // allowed, late
  l.push_back(sw(t1, 0x2FC, t0));  // allowed
  l.push_back(sw(t1, 0x0, t0));    // LATE+16: "copy" is early only
  l.push_back(sb(t1, 0x103, t0));  // allowed: last byte of "state"
  li(l, t2, 0xA0300000u);          // KSEG1 view of the same RAM: not allowed anywhere
  l.push_back(sb(t1, 0x200, t2));  // LATE+32
  const RunResult r = run_two(jump_late(e), then_halt(l), cfg);
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  ASSERT_EQ(r.access_violations, 4u) << all(r.violations);
  ASSERT_EQ(r.violations.size(), 4u) << all(r.violations);
  EXPECT_EQ(r.violations[0].rfind("store of 4 bytes at 0x80300010 by pc 0x80100010, early phase: outside every "
                                  "allowed range", 0), 0u) << r.violations[0];
  EXPECT_NE(r.violations[1].find("at 0x80300100 by pc 0x80100018, early phase"), std::string::npos) << r.violations[1];
  // A store that falls in a range of the other phase says so.
  EXPECT_NE(r.violations[1].find("touches state [0x80300100, 0x80300104), late phase"), std::string::npos)
      << r.violations[1];
  EXPECT_NE(r.violations[2].find("store of 4 bytes at 0x80300000 by pc 0x80200010, late phase"), std::string::npos)
      << r.violations[2];
  EXPECT_NE(r.violations[3].find("store of 1 byte at 0xa0300200 by pc 0x80200020, late phase"), std::string::npos)
      << r.violations[3];
  ASSERT_TRUE(r.late_phase_from.has_value());
  EXPECT_EQ(*r.late_phase_from, 9u);  // li, 5 stores, j, its delay slot... counted by block
}

TEST(BenchAccess, LoadsTouchingAForbiddenRangeInItsPhaseAreReported) {
  BoardConfig cfg;
  // An unaligned start: a word load of the word below runs into it.
  cfg.forbidden_loads = {{DATA + 0x12, DATA + 0x20, Phase::Late, "gap"},
                         {DATA + 0x40, DATA + 0x44, Phase::Any, "below"}};
  std::vector<uint32_t> e;
  li(e, t0, DATA);
  e.push_back(lw(t1, 0x10, t0));   // early: the gap is late only
  e.push_back(lbu(t1, 0x43, t0));  // EARLY+12: forbidden in both phases
  std::vector<uint32_t> l;
  li(l, t0, DATA);
  l.push_back(lbu(t1, 0x11, t0));  // just below the gap
  l.push_back(lw(t1, 0x10, t0));   // LATE+12: its last two bytes are the gap's first
  l.push_back(lbu(t1, 0x1F, t0));  // LATE+16: the gap's last byte
  l.push_back(lw(t1, 0x20, t0));   // just above
  l.push_back(lw(t1, 0x3C, t0));   // just below "below"
  const RunResult r = run_two(jump_late(e), then_halt(l), cfg);
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  ASSERT_EQ(r.violations.size(), 3u) << all(r.violations);
  EXPECT_EQ(r.violations[0], "load of 1 byte at 0x80300043 by pc 0x8010000c, early phase: inside the forbidden "
                             "below [0x80300040, 0x80300044)");
  EXPECT_EQ(r.violations[1], "load of 4 bytes at 0x80300010 by pc 0x8020000c, late phase: inside the forbidden "
                             "gap [0x80300012, 0x80300020)");
  EXPECT_NE(r.violations[2].find("load of 1 byte at 0x8030001f by pc 0x80200010"), std::string::npos);
}

// An unaligned word load or store (the compiler's way to gather four bytes)
// touches only its own bytes, though the emulator reports the whole word.
TEST(BenchAccess, PartialWordAccessesCountOnlyTheBytesTheyTouch) {
  BoardConfig cfg;
  cfg.forbidden_loads = {{DATA + 6, DATA + 8, Phase::Any, "gap"}};
  cfg.check_stores = true;
  cfg.allowed_stores = {{DATA + 0x20, DATA + 0x22, Phase::Any, "two bytes"}};
  std::vector<uint32_t> p;
  li(p, t0, DATA);
  p.push_back(lwl(t1, 3, t0));     // bytes 3: not the gap
  p.push_back(lwr(t1, 5, t0));     // bytes 4..5: not the gap
  p.push_back(lwl(t1, 6, t0));     // EARLY+16: bytes 6..7
  p.push_back(lwr(t1, 6, t0));     // EARLY+20: bytes 4..6
  p.push_back(swr(t1, 0x21, t0));  // bytes 0x20..0x21: allowed
  p.push_back(swl(t1, 0x22, t0));  // bytes 0x22..0x23
  p.push_back(swl(t1, 0x21, t0));  // EARLY+32: bytes 0x21..0x23
  const RunResult r = run_two(jump_late(p), then_halt({}), cfg);
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  ASSERT_EQ(r.violations.size(), 4u) << all(r.violations);
  EXPECT_NE(r.violations[0].find("load of 2 bytes at 0x80300006 by pc 0x80100010"), std::string::npos) << all(r.violations);
  EXPECT_NE(r.violations[1].find("load of 3 bytes at 0x80300004 by pc 0x80100014"), std::string::npos) << all(r.violations);
  EXPECT_NE(r.violations[2].find("store of 2 bytes at 0x80300022 by pc 0x8010001c"), std::string::npos) << all(r.violations);
  EXPECT_NE(r.violations[3].find("store of 3 bytes at 0x80300021 by pc 0x80100020"), std::string::npos) << all(r.violations);
}

TEST(BenchAccess, OutputReadBeforeItIsWrittenInThePhaseIsReported) {
  BoardConfig cfg;
  cfg.loads_need_stores = {{DATA, DATA + 0x100, Phase::Late, "kernel"}};
  std::vector<uint32_t> e;
  li(e, t0, DATA);
  e.push_back(sw(t1, 0x8, t0));    // early: does not count as written for the late phase
  std::vector<uint32_t> l;
  li(l, t0, DATA);
  l.push_back(sb(t1, 0x0, t0));
  l.push_back(sb(t1, 0x1, t0));
  l.push_back(lbu(t2, 0x1, t0));   // written: fine
  l.push_back(lbu(t2, 0x2, t0));   // LATE+20: not yet written
  l.push_back(sb(t1, 0x2, t0));
  l.push_back(lbu(t2, 0x2, t0));   // now it is
  l.push_back(lw(t2, 0x8, t0));    // LATE+32: written only in the early phase
  l.push_back(lw(t2, 0x100, t0));  // outside the range: not watched
  const RunResult r = run_two(jump_late(e), then_halt(l), cfg);
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  ASSERT_EQ(r.violations.size(), 2u) << all(r.violations);
  EXPECT_EQ(r.violations[0], "load of 1 byte at 0x80300002 by pc 0x80200014, late phase: byte 0x80300002 of kernel "
                             "[0x80300000, 0x80300100) read before it was written");
  EXPECT_NE(r.violations[1].find("load of 4 bytes at 0x80300008 by pc 0x80200020"), std::string::npos);
}

TEST(BenchAccess, ManyViolationsAreCountedAndOnlyTheFirstDescribed) {
  BoardConfig cfg;
  cfg.check_stores = true;  // nothing allowed
  cfg.max_access_reports = 3;
  std::vector<uint32_t> p;
  li(p, t0, DATA);
  li(p, t1, 10);
  p.push_back(sw(zero, 0, t0));  // loop: 10 stores
  p.push_back(addiu(t1, t1, -1));
  p.push_back(bne(t1, zero, -3));
  p.push_back(addiu(t0, t0, 4));
  const RunResult r = run_two(jump_late(p), then_halt({}), cfg);
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  EXPECT_EQ(r.access_violations, 10u);
  ASSERT_EQ(r.violations.size(), 4u) << all(r.violations);
  EXPECT_NE(r.violations[2].find("at 0x80300008 by pc 0x80100010"), std::string::npos) << r.violations[2];
  EXPECT_EQ(r.violations[3], "... and 7 more access violations");
}

TEST(BenchAccess, ChecksAreOffByDefault) {
  std::vector<uint32_t> p;
  li(p, t0, DATA);
  p.push_back(sw(t1, 0, t0));
  p.push_back(lw(t1, 0, t0));
  const RunResult r = run_two(jump_late(p), then_halt({}), BoardConfig());
  ASSERT_EQ(r.stop, Stop::Halt) << r.fault;
  EXPECT_TRUE(r.violations.empty()) << all(r.violations);
  EXPECT_EQ(r.access_violations, 0u);
}

}  // namespace
