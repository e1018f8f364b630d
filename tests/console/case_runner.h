// Runs entries of the shared format table through the host build of
// lp_Print and the recording UART.
#pragma once
#include <cstdint>
#include <vector>

#include "fake_uart.h"
#include "format_cases.h"

namespace format_cases {

struct HostRun {
    std::vector<fake_uart::Event> events;
    std::vector<uint32_t> words;  // what went to the transmit holding register
    bool hung = false;            // ended in console_hang()
};

// The argument words for a case, exactly as many as it lists. String
// arguments become the address of a copy held below 4 GiB, so that the
// address fits the 32-bit word just as on the target; the copies live until
// the process ends.
std::vector<uint32_t> argument_words(const FormatCase& c);

// The transmit words the case's line stands for: each byte sign-extended,
// as serial_put_char hands it to the UART.
std::vector<uint32_t> expected_words(const FormatCase& c);

HostRun run_on_host(const FormatCase& c, fake_uart::Config config = {});

}  // namespace format_cases
