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
    // Always four words: the conversions take what they need, and the rest
    // are never read.
    console_printf(c.fmt, word_of(c.args[0]), word_of(c.args[1]), word_of(c.args[2]),
                   word_of(c.args[3]));
}
