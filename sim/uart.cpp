// The console UART and its timing model; the check of its accesses (see
// sim/uart.h).
#include "sim/uart.h"

#include <cstdio>

namespace sim {

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

namespace {
std::string reg_name(uint32_t off) {
  static const char* names[] = {"RBR/THR", "IER", "IIR/FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
  // Offset 0x14 gives names[5], LSR; an unaligned offset, or one from 0x20 on, is shown as a
  // number alone.
  if (off % 4 == 0 && off / 4 < 8) return std::string(names[off / 4]) + " (offset " + hex32(off) + ")";
  return "offset " + hex32(off);
}
}  // namespace

// With busy_before 2 the first two status reads show full and the third empty; with 0 the first
// character needs no status read at all.
Uart::Uart(unsigned busy_before, unsigned busy_after)
    : busy_before_(busy_before),
      busy_after_(busy_after),
      owed_full_(busy_before),
      await_empty_(busy_before > 0) {}

void Uart::violation(uint32_t pc, const std::string& what) {
  violations_.push_back("uart: pc " + hex32(pc) + ": " + what);
}

uint32_t Uart::read(uint32_t offset, unsigned size, uint32_t pc, bool cached) {
  // A cached access is only recorded and then still served; the refusals below return early and
  // leave the timing state as it was.
  if (cached) violation(pc, "UART read through cached KSEG0");
  if (size != 4 || offset % 4) {
    violation(pc, std::to_string(size) + "-byte read of UART " + reg_name(offset) +
                      " (only aligned 32-bit accesses)");
    return 0;
  }
  if (offset != UART_LSR_OFF) {
    violation(pc, "read of UART " + reg_name(offset) + " (only LSR may be read)");
    return 0;
  }
  ++status_reads_;
  uint32_t v;
  if (owed_full_) {
    --owed_full_;
    v = UART_LSR_FULL;
  } else {
    v = UART_LSR_EMPTY;
    await_empty_ = false;
    // With busy_after 1 and busy_before 2, the reads after a write give full, empty, full, full,
    // empty. The first empty thus allows the next write only when busy_before is 0.
    if (after_write_) {
      // The character has gone; the UART is busy again for busy_before reads
      // before it takes the next one.
      after_write_ = false;
      owed_full_ = busy_before_;
      await_empty_ = busy_before_ > 0;
    }
  }
  events_.push_back({UartEvent::StatusRead, v, pc});
  return v;
}

void Uart::write(uint32_t offset, unsigned size, uint32_t value, uint32_t pc, bool cached) {
  if (cached) violation(pc, "UART write through cached KSEG0");
  if (size != 4 || offset % 4) {
    violation(pc, std::to_string(size) + "-byte write of UART " + reg_name(offset) +
                      " (only aligned 32-bit accesses)");
    return;
  }
  if (offset != UART_THR_OFF) {
    violation(pc, "write of UART " + reg_name(offset) + " (only THR may be written)");
    return;
  }
  if (owed_full_ || await_empty_)
    violation(pc, "THR written while full (word " + hex32(value) + ")");
  // A write while full is recorded like a good one and restarts the wait. The console gets its low
  // byte alone, words_ all 32 bits.
  words_.push_back(value);
  console_.push_back(char(value & 0xFF));
  events_.push_back({UartEvent::ThrWrite, value, pc});
  owed_full_ = busy_after_;
  await_empty_ = true;
  after_write_ = true;
}

}  // namespace sim
