// Which instruction made an access: the one place where the bench works that
// out, for the UART's device accesses and for the access checks' reports.
//
// The emulator tells a memory or device hook the address and size of an
// access, but of the pc only the start of the block that runs. The locator
// finds the instruction itself: the next load or store of the block (from a
// cursor, then from the block's start up to it) whose effective address,
// with the registers as they are now, is the one accessed. Registers are
// current at the access and instructions run in order, so each match moves
// the cursor past the instruction; a client that locates only some of the
// accesses (the checks locate only suspects) still names the right one
// unless two accesses of the block compute the same address.
//
// The emulator does an lwl or lwr as a one-byte probe at its address, then a
// load of the whole aligned word (swl and swr byte by byte); the locator
// gives the bytes that the partial-word instruction really touches, and marks
// the probe so that the client can wait for the word access that follows.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/ram.h"

namespace sim {

// The translated block that runs now, as the block hook saw it start.
struct Block {
  uint32_t start = 0, size = 0;
  uint64_t serial = 0;  // counts block starts: tells one run of a block from the next
};

struct Located {
  bool found = false;
  uint32_t pc = 0;       // the instruction; the block's start when not found
  uint64_t lo = 0, hi = 0;  // the bytes it touches, [lo, hi)
  bool probe = false;    // the one-byte probe ahead of an lwl/lwr's word load
  bool cached = false;   // its effective address is in KSEG0
};

enum class AccessMatch {
  Exact,     // `addr` is virtual; the instruction accesses exactly [addr, addr + size)
  SameWord,  // `addr` is physical (a device's); any access to the same aligned word
};

class AccessLocator {
 public:
  using RegReader = std::function<uint32_t(unsigned reg)>;
  AccessLocator(const Ram& ram, const Block& block, RegReader gpr)
      : ram_(ram), block_(block), gpr_(std::move(gpr)) {}

  Located locate(uint32_t addr, unsigned size, bool store, AccessMatch match);

 private:
  const Ram& ram_;
  const Block& block_;
  RegReader gpr_;
  uint64_t cursor_block_ = ~0ull;  // the block serial the cursor belongs to
  uint32_t cursor_ = 0;
};

}  // namespace sim
