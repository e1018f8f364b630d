// The format engine: what reaches the line for each format, the fatal stop,
// and the console_write calls it is made of.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_runner.h"
#include "console/console.h"
#include "fake_uart.h"
#include "format_cases.h"

// --- console_write recorder (the test binary links with --wrap=console_write)

namespace {
// The pointer shows where the text lay and the copy shows what it said. For a field, the pointer
// may only be compared once lp_Print has returned, not read through.
struct WriteCall {
    const char* text;
    int32_t count;
    std::string copy;  // the characters as they were at the call (field buffers die with lp_Print)
};
// Nothing empties this list by itself, so a test that inspects it must clear it just before the
// call it watches.
std::vector<WriteCall> g_writes;
}  // namespace

// The linker's --wrap option sends undefined references to console_write to the __wrap_ function
// and binds the __real_ name to the actual one. C linkage keeps both names unmangled, as the
// option needs. A call compiled into the same object file as console_write itself would not be
// redirected.
extern "C" void __real_console_write(const char* text, int32_t count);
extern "C" void __wrap_console_write(const char* text, int32_t count) {
    std::string copy;
    // A negative count cast to size_t would become a huge length, so such a call is recorded with
    // an empty copy.
    if (count > 0) {
        copy.assign(text, static_cast<size_t>(count));
    }
    // The call is recorded before it is forwarded, so it stays in the list even if the fake UART
    // throws during the transmission.
    g_writes.push_back({text, count, std::move(copy)});
    __real_console_write(text, count);
}

namespace {

using format_cases::FormatCase;
using format_cases::kCases;
using format_cases::kCaseCount;

const std::string kFatal = "fatal error in lp_Print!";

std::string describe(uint32_t index) {
    std::string fmt = kCases[index].fmt;
    // Some formats in the table are longer than 256 characters and would swamp the failure
    // message.
    if (fmt.size() > 40) {
        fmt = fmt.substr(0, 40) + "...";
    }
    return "case " + std::to_string(index) + " \"" + fmt + "\"";
}

// --- the shared table

class FormatTable : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FormatTable, SendsTheExpectedLine) {
    const FormatCase& c = kCases[GetParam()];
    g_writes.clear();
    const auto run = format_cases::run_on_host(c);
    SCOPED_TRACE(describe(GetParam()));

    EXPECT_EQ(run.hung, c.fatal);
    EXPECT_EQ(run.words, format_cases::expected_words(c));
    EXPECT_EQ(fake_uart::handshake_violation(), "");
    if (c.fatal) {
        // The stop comes right after the fatal message: a single write of 24
        // characters, no end signal, no CR, nothing after it.
        ASSERT_FALSE(g_writes.empty());
        EXPECT_EQ(g_writes.back().copy, kFatal);
        EXPECT_EQ(g_writes.back().count, 24);
        ASSERT_FALSE(run.events.empty());
        EXPECT_EQ(run.events.back().kind, fake_uart::Kind::Hang);
    } else {
        // Every message ends with exactly one end signal.
        ASSERT_FALSE(g_writes.empty());
        // The end signal puts no word on the line, so run.words cannot show it; only the recorded
        // calls can.
        EXPECT_EQ(g_writes.back().count, 1);
        EXPECT_EQ(g_writes.back().copy, std::string(1, '\0'));
    }
}

TEST_P(FormatTable, BusyUartChangesNothingButTheWaiting) {
    const FormatCase& c = kCases[GetParam()];
    SCOPED_TRACE(describe(GetParam()));
    const auto idle = format_cases::run_on_host(c);
    // The register reads full twice before each character and three times after each write.
    const auto busy = format_cases::run_on_host(c, {2, 3});
    EXPECT_EQ(busy.words, idle.words);
    EXPECT_EQ(busy.hung, idle.hung);
    EXPECT_EQ(fake_uart::handshake_violation(), "");
    // Each word costs two busy reads and an empty one before the write, then three busy reads and
    // an empty one after it. The eight characters of "00006000" therefore take 56 reads. The
    // counter is that of the latest run, so the busy run has to come second.
    EXPECT_EQ(fake_uart::lsr_reads(), busy.words.size() * (2 + 2 + 3));
}

// The parameter is an index into kCases; Range excludes its upper bound, so the last index is
// kCaseCount - 1.
INSTANTIATE_TEST_SUITE_P(Cases, FormatTable, ::testing::Range(0u, kCaseCount));

// --- the sequence of console_write calls

struct Expected {
    // A Run is text taken from the format itself, including the character of an unknown
    // conversion, while a Field is the output of a conversion that takes an argument.
    enum Kind { Run, Field, End, Fatal } kind;
    size_t offset = 0;  // Run: where in the format the run starts
    std::string text;   // Run and Field: the characters handed over
};
Expected run_at(size_t offset, std::string text) { return {Expected::Run, offset, std::move(text)}; }
Expected field(std::string text) { return {Expected::Field, 0, std::move(text)}; }
const Expected kEnd{Expected::End, 0, {}};
const Expected kFatalWrite{Expected::Fatal, 0, {}};

struct SequenceCase {
    const char* fmt;
    std::vector<uint32_t> words;
    std::vector<Expected> writes;
};

// Shows the characters of a test text readably in test names and messages.
std::string escaped(const std::string& text) {
    std::string out;
    // The loop variable is unsigned so that a byte such as 0x80 prints as \x80; a signed char
    // would be extended to ffffff80 and no longer fit the buffer.
    for (unsigned char ch : text) {
        if (ch == '\n') {
            out += "\\n";
        } else if (ch < 0x20 || ch >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        } else {
            out.push_back(static_cast<char>(ch));
        }
    }
    return out;
}

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << '"' << escaped(c.fmt) << '"';
}

class WriteSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(WriteSequence, OneWritePerRunAndFieldThenTheEndSignal) {
    const SequenceCase& c = GetParam();
    const size_t fmt_length = std::strlen(c.fmt);
    fake_uart::reset();
    g_writes.clear();
    bool hung = false;
    try {
        // For a format without arguments the vector is empty and data() may be null, so the
        // pointer must not be read before a conversion needs a word.
        lp_Print(c.fmt, c.words.data());
    } catch (const fake_uart::Hung&) {
        hung = true;
    }
    EXPECT_EQ(hung, !c.writes.empty() && c.writes.back().kind == Expected::Fatal);

    // This must be an ASSERT, because the loop below indexes both lists with the same i.
    ASSERT_EQ(g_writes.size(), c.writes.size());
    const char* field_buffer = nullptr;
    // Its address serves as a mark in this frame for the stack distance check on the field buffer.
    const char here = 0;
    for (size_t i = 0; i < c.writes.size(); ++i) {
        SCOPED_TRACE("write " + std::to_string(i));
        const WriteCall& w = g_writes[i];
        const Expected& e = c.writes[i];
        // The end is included because a pointer to the format's terminator still belongs to the
        // format.
        const bool in_format = w.text >= c.fmt && w.text <= c.fmt + fmt_length;
        switch (e.kind) {
        case Expected::Run:
            // Literal text goes out straight from the format string.
            EXPECT_EQ(w.text, c.fmt + e.offset);
            // The pointer was compared as an address, so together with the count it pins down the
            // run; the expected text supplies only its length.
            EXPECT_EQ(w.count, static_cast<int32_t>(e.text.size()));
            break;
        case Expected::Field: {
            EXPECT_FALSE(in_format);
            EXPECT_EQ(w.count, static_cast<int32_t>(e.text.size()));
            EXPECT_EQ(w.copy, e.text);
            // One buffer, in lp_Print's own frame just below ours.
            if (field_buffer == nullptr) field_buffer = w.text;
            EXPECT_EQ(w.text, field_buffer);
            // The stack is taken to grow downwards. A buffer above this frame would make the
            // unsigned difference wrap to a huge number and fail the limit too.
            const auto distance = reinterpret_cast<uintptr_t>(&here) - reinterpret_cast<uintptr_t>(w.text);
            EXPECT_LT(distance, 64u * 1024u) << "field buffer not on the stack";
            break;
        }
        case Expected::End:
            EXPECT_EQ(w.count, 1);
            EXPECT_EQ(w.copy, std::string(1, '\0'));
            break;
        case Expected::Fatal:
            EXPECT_EQ(w.count, 24);
            EXPECT_EQ(w.copy, kFatal);
            break;
        }
    }
}

// Empty runs are still writes: "%d" gives a run of length 0 at offset 0, the field "5", another
// empty run at offset 2 and the end signal. In "%5%" the second '%' is sent as a run from offset
// 2. When the format ends inside a conversion, as in "abc%-05", the end signal follows the text
// before it directly.
INSTANTIATE_TEST_SUITE_P(
    Formats, WriteSequence,
    ::testing::Values(
        SequenceCase{"", {}, {run_at(0, ""), kEnd}},
        SequenceCase{"hello\n", {}, {run_at(0, "hello\n"), kEnd}},
        SequenceCase{"ab%dcd", {5}, {run_at(0, "ab"), field("5"), run_at(4, "cd"), kEnd}},
        SequenceCase{"%d", {5}, {run_at(0, ""), field("5"), run_at(2, ""), kEnd}},
        SequenceCase{"%-3x%c", {0xa, 'q'},
                     {run_at(0, ""), field("a  "), run_at(4, ""), field("q"), run_at(6, ""), kEnd}},
        SequenceCase{"%%x", {}, {run_at(0, ""), run_at(1, "%"), run_at(2, "x"), kEnd}},
        SequenceCase{"%5%", {}, {run_at(0, ""), run_at(2, "%"), run_at(3, ""), kEnd}},
        SequenceCase{"<%c>", {0}, {run_at(0, "<"), field(std::string(1, '\0')), run_at(3, ">"), kEnd}},
        SequenceCase{"abc%-05", {}, {run_at(0, "abc"), kEnd}},
        SequenceCase{"ab%257dcd", {1}, {run_at(0, "ab"), kFatalWrite}},
        SequenceCase{"ab%d%257c", {1, 'x'}, {run_at(0, "ab"), field("1"), run_at(4, ""), kFatalWrite}}));

TEST(LpPrint, StringFieldsAreCopiedIntoTheFieldBuffer) {
    const std::vector<uint32_t> words = format_cases::argument_words(
        FormatCase{"", {{0, "ab"}, {0, ""}}, nullptr, 0, false});
    fake_uart::reset();
    g_writes.clear();
    lp_Print("%s[%s]", words.data());
    // The six writes are an empty run, "ab", "[", the empty field, "]" and the end signal, which
    // puts the two fields at indexes 1 and 3.
    ASSERT_EQ(g_writes.size(), 6u);
    EXPECT_EQ(g_writes[1].count, 2);
    EXPECT_NE(reinterpret_cast<uintptr_t>(g_writes[1].text), words[0]);
    EXPECT_EQ(g_writes[3].count, 0);  // an empty string is a write of nothing
    EXPECT_EQ(fake_uart::line(), "ab[]");
}

// Argument words sit at the very end of a readable page, so taking one word
// more than the conversions call for faults.
TEST(LpPrint, ReadsExactlyOneWordPerArgumentConversion) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // MAP_32BIT keeps the mapping at a low address, because the string's address has to fit in a
    // 32-bit argument word.
    void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    char* base = static_cast<char*>(p);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    // The string sits at the start of the readable page and the words at its end, so the two do
    // not overlap.
    char* text = base;
    std::strcpy(text, "str");

    struct Case {
        const char* fmt;
        std::vector<uint32_t> words;
        std::string line;
    };
    const uint32_t text_word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text));
    const Case cases[] = {
        {"no conversions %% %5% %y %l", {}, "no conversions % % y "},
        {"%5ld%lld%0-5d", {}, "ldld-5d"},
        {"abc%-05", {}, "abc"},
        {"%d%u%o%x%X%b%c%s%D%O%U", {1, 2, 8, 10, 11, 3, 'z', text_word, 0xFFFFFFFF, 9, 4},
         "1210aB11zstr-1114"},
    };
    for (const Case& c : cases) {
        // With no words this points exactly at the inaccessible page, so even a single read
        // faults. With eleven words it starts 44 bytes before it, and a twelfth read faults.
        uint32_t* words = reinterpret_cast<uint32_t*>(base + page) - c.words.size();
        std::copy(c.words.begin(), c.words.end(), words);
        fake_uart::reset();
        lp_Print(c.fmt, words);
        // A fault covers reading too much; a conversion that failed to take its word would shift
        // the later ones and show up here as a different line.
        EXPECT_EQ(fake_uart::line(), c.line) << c.fmt;
    }
    munmap(p, 2 * page);
}

}  // namespace
