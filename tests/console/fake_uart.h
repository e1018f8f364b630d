// A recording stand-in for the board's UART, for host tests of the console.
//
// Every line status read and every transmit word goes into one ordered event
// list. The transmit holding register can be held "full" for a number of
// status reads before each character is taken and after each write, which is
// how a slow line (or output the firmware left pending) looks to the loader.
// console_hang() records itself and throws fake_uart::Hung so a test can
// watch the formatter's fatal stop and get control back.
#pragma once
#include <cstdint>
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
