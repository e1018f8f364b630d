// The console UART: a 16550 at UART_BASE (uncached KSEG1) with its registers 4 bytes
// apart, of which the loader may use two, each as one aligned 32-bit word:
// writes of THR (offset 0x00) and reads of LSR (offset 0x14).
//
// Timing model. A write makes THR full; it stays full for `busy_after` status
// reads (LSR reads without THRE) and becomes empty with the next read, which
// returns THRE|TEMT (0x60). Before each following character the UART is busy
// again for `busy_before` reads. Writing THR while it is full, i.e. before the
// owed full reads have been served and one read has returned THRE, is a
// violation: the character would be lost on the board. With both counts 0 the
// status always reads empty, but a second write without a status read in
// between still counts as a write while full.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "boot/memory_map.h"  // UART_BASE, KSEG1_BASE

namespace sim {

constexpr uint32_t UART_PHYS = UART_BASE - KSEG1_BASE;
constexpr uint32_t UART_THR_OFF = 0x00;
constexpr uint32_t UART_LSR_OFF = 0x14;
constexpr uint32_t UART_LSR_EMPTY = 0x60;  // THRE | TEMT
constexpr uint32_t UART_LSR_FULL = 0x00;

struct UartEvent {
  enum Kind { StatusRead, ThrWrite } kind;
  uint32_t value;  // the status returned, or the word written
  uint32_t pc;
};

class Uart {
 public:
  Uart(unsigned busy_before = 0, unsigned busy_after = 0);

  // One access at `offset` from the register page; `size` in bytes. `cached`
  // tells that it came through KSEG0, where a device must never be reached.
  uint32_t read(uint32_t offset, unsigned size, uint32_t pc, bool cached = false);
  void write(uint32_t offset, unsigned size, uint32_t value, uint32_t pc, bool cached = false);

  const std::vector<uint32_t>& words() const { return words_; }
  const std::string& console() const { return console_; }
  const std::vector<UartEvent>& events() const { return events_; }
  const std::vector<std::string>& violations() const { return violations_; }
  uint64_t status_reads() const { return status_reads_; }

 private:
  void violation(uint32_t pc, const std::string& what);

  unsigned busy_before_, busy_after_;
  unsigned owed_full_;      // status reads that will still show THR full
  bool await_empty_;        // THR counts as full until a read shows THRE
  bool after_write_ = false;  // the next empty read ends a post-write wait
  std::vector<uint32_t> words_;
  std::string console_;
  std::vector<UartEvent> events_;
  std::vector<std::string> violations_;
  uint64_t status_reads_ = 0;
};

std::string hex32(uint32_t v);  // "0x8006001c"

}  // namespace sim
