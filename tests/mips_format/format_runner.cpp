// Runs one entry of the shared format table through the loader's own
// console_printf. The bench picks the entry by writing its index into
// format_case_index before the run.
#include "console/console.h"
#include "tests/console/format_cases.h"

using format_cases::FormatArg;
using format_cases::kCaseCount;
using format_cases::kCases;

// Initialised to an index that runs nothing, so a bench that forgets to set
// it sees an empty line rather than some case's output.
extern "C" {
volatile uint32_t format_case_index = 0xFFFFFFFFu;
}

namespace {

uint32_t word_of(const FormatArg& a) {
    return a.str != nullptr ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.str)) : a.word;
}

}  // namespace

extern "C" void format_case_run(void) {
    const uint32_t index = format_case_index;
    if (index >= kCaseCount) {
        return;
    }
    const format_cases::FormatCase& c = kCases[index];
    // Exactly the words the case lists, no spare ones: from the fourth on
    // they lie in this frame's outgoing argument area, and console_printf
    // must take every one of them from there.
#define W(i) word_of(c.args[i])
    switch (format_cases::arg_count(c)) {
    case 0: console_printf(c.fmt); break;
    case 1: console_printf(c.fmt, W(0)); break;
    case 2: console_printf(c.fmt, W(0), W(1)); break;
    case 3: console_printf(c.fmt, W(0), W(1), W(2)); break;
    case 4: console_printf(c.fmt, W(0), W(1), W(2), W(3)); break;
    case 5: console_printf(c.fmt, W(0), W(1), W(2), W(3), W(4)); break;
    case 6: console_printf(c.fmt, W(0), W(1), W(2), W(3), W(4), W(5)); break;
    case 7: console_printf(c.fmt, W(0), W(1), W(2), W(3), W(4), W(5), W(6)); break;
    case 8: console_printf(c.fmt, W(0), W(1), W(2), W(3), W(4), W(5), W(6), W(7)); break;
    case 9: console_printf(c.fmt, W(0), W(1), W(2), W(3), W(4), W(5), W(6), W(7), W(8)); break;
    case 10: console_printf(c.fmt, W(0), W(1), W(2), W(3), W(4), W(5), W(6), W(7), W(8), W(9)); break;
    case 11: console_printf(c.fmt, W(0), W(1), W(2), W(3), W(4), W(5), W(6), W(7), W(8), W(9), W(10)); break;
    case 12:
        console_printf(c.fmt, W(0), W(1), W(2), W(3), W(4), W(5), W(6), W(7), W(8), W(9), W(10), W(11));
        break;
    }
#undef W
    static_assert(format_cases::kMaxArgs == 12, "one call above for every argument count");
}
