// A recording stand-in for the board's UART, for host tests of the console.
//
// Every line status read and every transmit word goes into one ordered event
// list. The transmit holding register can be held "full" for a number of
// status reads before each character is taken and after each write, which is
// how a slow line (or output the firmware left pending) looks to the loader.
// console_hang() records itself and throws fake_uart::Hung so a test can
// watch the formatter's fatal stop and get control back. A console that
// keeps polling without ever writing gets fake_uart::Stuck thrown at it.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fake_uart {

enum class Kind { LsrRead, ThrWrite, Hang };

struct Event {
    Kind kind;
    uint32_t value;  // the status returned, or the word written
    bool operator==(const Event& o) const { return kind == o.kind && value == o.value; }
};

struct Config {
    int busy_before = 0;  // status reads showing "full" before each character
    int busy_after = 0;   // status reads showing "full" after each write
};

// Status words the fake returns. "Full" has every bit but THRE set, "empty"
// only THRE, so a loop that looks at any other bit (TEMT, DR, errors) fails.
constexpr uint32_t kLsrFull = ~uint32_t{0x20};
constexpr uint32_t kLsrEmpty = 0x20;

struct Hung {};

// A console that waits for anything but THRE (another bit, or THRE together
// with TEMT) would spin forever on this fake. Once the status has been read
// this many times beyond the configured busy reads without a write in
// between, the next read throws Stuck instead, naming the fault, and the
// test fails at once.
constexpr int kSpareStatusReads = 1000;
struct Stuck : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void reset(Config config = {});
const std::vector<Event>& events();
std::vector<uint32_t> thr_words();
// The bytes on the line: bits 7..0 of each transmit word.
std::string line();
size_t lsr_reads();
// Empty when every write came directly after a status read that showed the
// register empty, and every write was followed by reads up to one showing it
// empty before the next write or the end; otherwise what went wrong.
std::string handshake_violation();

}  // namespace fake_uart
