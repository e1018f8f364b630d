/*
 * Stands in for the UART under the console code: status reads and writes go through one shared
 * state, which decides how long the register looks busy and logs each access in order. The
 * checking functions work on that log afterwards. reset comes before a run, as it clears the log
 * and sets the first busy period. Exceptions end a run that hangs or polls too long.
 */
#include "fake_uart.h"

#include "console/uart.h"

namespace fake_uart {
namespace {

struct State {
    Config config;
    std::vector<Event> events;
    // Status reads still to be answered as busy: busy_before from reset, busy_after from a write,
    // then busy_before again once an empty status has been shown.
    int full_reads_left = 0;
    bool after_write = false;  // a write happened and no empty status was seen since
    int reads_since_write = 0;
    int empty_since_write = 0;  // of those, the reads that showed THRE set
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void reset(Config config) {
    State& s = state();
    s.config = config;
    s.events.clear();
    s.full_reads_left = config.busy_before;
    s.after_write = false;
    s.reads_since_write = 0;
    s.empty_since_write = 0;
}

// A reference to the live log: the next reset empties it, so results to keep must be copied.
const std::vector<Event>& events() {
    return state().events;
}

std::vector<uint32_t> thr_words() {
    std::vector<uint32_t> words;
    for (const Event& e : state().events) {
        if (e.kind == Kind::ThrWrite) {
            words.push_back(e.value);
        }
    }
    return words;
}

std::string line() {
    std::string bytes;
    for (uint32_t w : thr_words()) {
        bytes.push_back(static_cast<char>(w & 0xFF));
    }
    return bytes;
}

size_t lsr_reads() {
    size_t n = 0;
    for (const Event& e : state().events) {
        n += e.kind == Kind::LsrRead;
    }
    return n;
}

std::string handshake_violation() {
    const std::vector<Event>& ev = state().events;
    bool awaiting_empty = false;
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i].kind == Kind::LsrRead) {
            if (ev[i].value & UART_LSR_THRE) {
                awaiting_empty = false;
            }
            continue;
        }
        // Nothing after a hang is judged, but a write just before it still needs its empty status.
        if (ev[i].kind == Kind::Hang) {
            break;
        }
        // Two writes in a row fail at the second, whose previous event is a write rather than an
        // empty status.
        if (i == 0 || ev[i - 1].kind != Kind::LsrRead || !(ev[i - 1].value & UART_LSR_THRE)) {
            return "write #" + std::to_string(i) + " not directly after an empty status";
        }
        awaiting_empty = true;
    }
    if (awaiting_empty) {
        return "last write not followed by a status read showing empty";
    }
    return {};
}

}  // namespace fake_uart

using fake_uart::Event;
using fake_uart::Kind;

extern "C" uint32_t uart_read_lsr(void) {
    auto& s = fake_uart::state();
    // Between two writes a sound console reads the busy status the
    // configuration asks for and one empty status on each side of a write.
    const int allowed = s.config.busy_before + s.config.busy_after + 2 + fake_uart::kSpareStatusReads;
    // With busy_before 2 and busy_after 1, the reads between two writes show busy, empty, busy,
    // busy, empty: 5, which is 2 + 1 + 2, with the spare reads on top. The test comes before the
    // counting, so the refused read is not logged.
    if (s.reads_since_write >= allowed) {
        throw fake_uart::Stuck(
            "fake UART: " + std::to_string(s.reads_since_write) +
            " line status reads without a write to the transmit register, " +
            std::to_string(s.empty_since_write) +
            " of them showing it empty (THRE, bit 5, set): the console waits on a status "
            "other than THRE alone");
    }
    ++s.reads_since_write;
    uint32_t value;
    if (s.full_reads_left > 0) {
        --s.full_reads_left;
        value = fake_uart::kLsrFull;
    } else {
        value = fake_uart::kLsrEmpty;
        if (s.after_write) {
            // The character has been taken; the next one finds the register
            // busy again for a while.
            s.after_write = false;
            s.full_reads_left = s.config.busy_before;
        }
    }
    s.empty_since_write += (value & UART_LSR_THRE) != 0;
    s.events.push_back(Event{Kind::LsrRead, value});
    return value;
}

extern "C" void uart_write_thr(uint32_t word) {
    auto& s = fake_uart::state();
    s.events.push_back(Event{Kind::ThrWrite, word});
    s.full_reads_left = s.config.busy_after;
    s.after_write = true;
    s.reads_since_write = 0;
    s.empty_since_write = 0;
}

extern "C" void console_hang(void) {
    fake_uart::state().events.push_back(Event{Kind::Hang, 0});
    throw fake_uart::Hung{};
}
