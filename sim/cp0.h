// Coprocessor 0 as the bench models it. The emulator's own CP0 is kept in a
// fixed kernel-mode state; every mfc0/mtc0 of the program is served from these
// registers instead, so that a test can start from any firmware-like state and
// observe exactly what the program wrote.
//
// Write masks (what a 24K/74K lets software change):
//   Status:  all bits (kept simple: none of the read-only bits matter here)
//   Cause:   IP1..IP0 (9..8), WP (22), IV (23), DC (27); TI (30) is cleared by
//            a write of Compare
//   Config:  K0 (2..0) only
//   Count, Compare, WatchLo, WatchHi: all bits
// Count runs at half the instruction rate, as on a core that increments it
// every other cycle at one instruction per cycle: a read returns the value
// last written plus (instructions executed since that write) / 2.
#pragma once
#include <cstdint>

namespace sim {

struct Cp0Regs {
  uint32_t status = 0x00400004u;   // BEV | ERL: as after a reset
  uint32_t cause = 0x00000300u;    // IP1, IP0 pending: junk that must be cleared
  uint32_t config = 0x80008482u;   // M, BE, MT=1 (TLB), K0 = 2 (uncached)
  uint32_t count = 0x12345678u;
  uint32_t compare = 0x9abcdef0u;
  uint32_t watchlo = 0x80000007u;  // a watch on 0x80000000 for I, R and W
  uint32_t watchhi = 0x40000000u;
};

enum Cp0Reg : unsigned {
  CP0_COUNT = 9, CP0_COMPARE = 11, CP0_STATUS = 12, CP0_CAUSE = 13,
  CP0_CONFIG = 16, CP0_WATCHLO = 18, CP0_WATCHHI = 19,
};

constexpr uint32_t CAUSE_WRITABLE = 0x08C00300u;
constexpr uint32_t CAUSE_TI = 0x40000000u;
constexpr uint32_t CONFIG_WRITABLE = 0x00000007u;

class Cp0 {
 public:
  explicit Cp0(const Cp0Regs& init = Cp0Regs()) : r_(init) {}

  // `now` is the number of instructions executed so far. `known` reports
  // whether (reg, sel) is one of the modelled registers; others read as 0 and
  // ignore writes.
  uint32_t read(unsigned reg, unsigned sel, uint64_t now, bool* known) const;
  void write(unsigned reg, unsigned sel, uint32_t value, uint64_t now, bool* known);

  Cp0Regs snapshot(uint64_t now) const;

 private:
  Cp0Regs r_;
  uint64_t count_stamp_ = 0;  // instruction count at the last write of Count
};

}  // namespace sim
