/*
 * Turns table entries into 32-bit argument words, runs lp_Print on them against the fake UART, and
 * works out the words the UART should have received. run_on_host resets the recording, formats,
 * then copies the events and words out, also when the console hung. Strings go through one static
 * arena without a lock, so calls belong on one thread.
 */
#include "case_runner.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "console/console.h"

namespace format_cases {
namespace {

// A bump arena in the low 2 GiB of the address space.
char* low_copy(const char* s) {
    static char* arena = nullptr;
    static size_t used = 0;
    constexpr size_t kArenaSize = 1 << 20;
    if (arena == nullptr) {
        void* p = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) {
            throw std::runtime_error("no memory below 4 GiB for string arguments");
        }
        arena = static_cast<char*>(p);
    }
    const size_t n = std::strlen(s) + 1;
    // Nothing is given back to the arena: each call adds fresh copies, so 1 MiB bounds the strings
    // of the whole process.
    if (used + n > kArenaSize) {
        throw std::runtime_error("string argument arena exhausted");
    }
    char* copy = arena + used;
    std::memcpy(copy, s, n);
    used += n;
    return copy;
}

}  // namespace

std::vector<uint32_t> argument_words(const FormatCase& c) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < arg_count(c); ++i) {
        const FormatArg& a = c.args[i];
        if (a.str != nullptr) {
            const uintptr_t address = reinterpret_cast<uintptr_t>(low_copy(a.str));
            if (address > UINT32_MAX) {
                throw std::runtime_error("string argument copy above 4 GiB");
            }
            words.push_back(static_cast<uint32_t>(address));
        } else {
            words.push_back(a.word);
        }
    }
    return words;
}

std::vector<uint32_t> expected_words(const FormatCase& c) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < c.line_length; ++i) {
        // The step through int8_t makes bytes from 0x80 up negative: 0xE9 becomes 0xFFFFFFE9,
        // while 0x41 stays 0x41.
        words.push_back(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c.line[i]))));
    }
    return words;
}

HostRun run_on_host(const FormatCase& c, fake_uart::Config config) {
    const std::vector<uint32_t> words = argument_words(c);
    HostRun run;
    fake_uart::reset(config);
    try {
        lp_Print(c.fmt, words.data());
    } catch (const fake_uart::Hung&) {
        run.hung = true;
    }
    run.events = fake_uart::events();
    run.words = fake_uart::thr_words();
    return run;
}

}  // namespace format_cases
