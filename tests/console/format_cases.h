// Formats, their argument words and what must reach the serial line.
//
// Shared by the host tests (lp_Print against the recording UART) and by the
// MIPS test image, which runs every case through console_printf on the
// bench; the header therefore needs nothing beyond <stdint.h>.
//
// An argument with `str` set stands for the address of that string: the host
// copies the string to memory below 4 GiB and passes its address, the MIPS
// image passes the literal's own address.
//
// Each case is run with exactly the argument words it lists, no more: on the
// host they are the whole array lp_Print gets, on MIPS the whole argument
// list of console_printf (o32: the format in a0, the first three words in
// a1..a3, every further word on the caller's stack from 16(sp) on).
#pragma once
#include <stdint.h>

namespace format_cases {

struct FormatArg {
    uint32_t word = 0;
    const char* str = nullptr;
    bool given = false;  // listed in the case; the unlisted ones are not passed at all

    constexpr FormatArg() = default;
    constexpr FormatArg(uint32_t w) : word(w), given(true) {}
    constexpr FormatArg(uint32_t w, const char* s) : word(w), str(s), given(true) {}
};

inline constexpr uint32_t kMaxArgs = 12;

struct FormatCase {
    const char* fmt;
    FormatArg args[kMaxArgs];  // the words passed, in order
    const char* line;          // bytes on the serial line, each LF followed by its CR
    uint32_t line_length;      // lines may hold NUL bytes
    bool fatal;                // ends in the formatter's fatal stop after `line`
};

// The number of argument words the case passes.
constexpr uint32_t arg_count(const FormatCase& c) {
    uint32_t n = 0;
    while (n < kMaxArgs && c.args[n].given) {
        ++n;
    }
    return n;
}

#define FC_LINE(s) s, sizeof(s) - 1
#define FC_FATAL "fatal error in lp_Print!"

#define FC_X16 "0123456789abcdef"
#define FC_X64 FC_X16 FC_X16 FC_X16 FC_X16
#define FC_X256 FC_X64 FC_X64 FC_X64 FC_X64
#define FC_SP16 "                "
#define FC_SP64 FC_SP16 FC_SP16 FC_SP16 FC_SP16
#define FC_SP254 FC_SP64 FC_SP64 FC_SP64 FC_SP16 FC_SP16 FC_SP16 "              "
#define FC_SP255 FC_SP254 " "
#define FC_ONES32 "11111111111111111111111111111111"

inline constexpr uint32_t kNeg42 = 0xFFFFFFD6u;

// clang-format off
inline constexpr FormatCase kCases[] = {
    // The loader's own hand-over line.
    {"Starting kernel at %08x...\n\n", {{0x80060000u}}, FC_LINE("Starting kernel at 80060000...\n\r\n\r"), false},
    {"%08X", {{0x6000u}}, FC_LINE("00006000"), false},

    // Flags and their order.
    {"%-05d", {{kNeg42}}, FC_LINE("-42  "), false},
    {"%05d", {{kNeg42}}, FC_LINE("-0042"), false},
    {"%005d", {{42}}, FC_LINE("00042"), false},
    {"%l05d", {{5}}, FC_LINE("00005"), false},
    {"%0-5d%d", {{kNeg42}}, FC_LINE("-5d-42"), false},
    // Each flag at most once: a second '-' is the conversion character.
    {"%--5d|", {}, FC_LINE("-5d|"), false},
    {"%5ld", {}, FC_LINE("ld"), false},
    {"%lld", {}, FC_LINE("ld"), false},
    {"%-ld", {}, FC_LINE("ld"), false},
    {"%l-5d|", {{5}}, FC_LINE("5    |"), false},
    {"%5d", {{kNeg42}}, FC_LINE("  -42"), false},
    {"%-d|%-5u|", {{kNeg42}, {7}}, FC_LINE("-42|7    |"), false},

    // Precision is parsed and ignored.
    {"%5.3d", {{5}}, FC_LINE("    5"), false},
    {"%.d", {{5}}, FC_LINE("5"), false},
    // One dot only: a second one is the conversion character.
    {"%..d|", {}, FC_LINE(".d|"), false},
    {"%.2s", {{0, "hello"}}, FC_LINE("hello"), false},
    {"%-08.123x|", {{0xbeef}}, FC_LINE("beef    |"), false},

    // Strings.
    {"%08s", {{0, "abc"}}, FC_LINE("     abc"), false},
    {"%-8s", {{0, "abc"}}, FC_LINE("abc     "), false},
    {"%2s", {{0, "abcdef"}}, FC_LINE("abcdef"), false},
    {"[%s]", {{0, ""}}, FC_LINE("[]"), false},
    {"[%5s]", {{0, ""}}, FC_LINE("[     ]"), false},
    {"[%-5s]", {{0, ""}}, FC_LINE("[     ]"), false},
    {"%s", {{0, "a\nb"}}, FC_LINE("a\n\rb"), false},
    {"%s", {{0, "\x7f\x80\xff"}}, FC_LINE("\x7f\x80\xff"), false},

    // Characters: only the low byte counts, fill is always spaces.
    {"%c", {{0x141}}, FC_LINE("A"), false},
    {"%05c", {{0x141}}, FC_LINE("    A"), false},
    {"%-5c", {{0x141}}, FC_LINE("A    "), false},
    {"%0c", {{0x141}}, FC_LINE("A"), false},
    {"%1c", {{0x141}}, FC_LINE("A"), false},
    {"%-0c", {{0x141}}, FC_LINE("A"), false},
    {"<%c>", {{0}}, FC_LINE("<>"), false},
    {"<%1c>", {{0}}, FC_LINE("<>"), false},
    {"%2c", {{0}}, FC_LINE(" \0"), false},
    {"%-2c", {{0}}, FC_LINE("\0 "), false},
    {"%c", {{'\n'}}, FC_LINE("\n\r"), false},
    {"%c", {{0xFFFFFF80u}}, FC_LINE("\x80"), false},

    // Anything unknown prints itself and takes no argument.
    {"%%", {}, FC_LINE("%"), false},
    {"%5%", {}, FC_LINE("%"), false},
    {"%y%d", {{7}}, FC_LINE("y7"), false},
    {"%i%p%B", {}, FC_LINE("ipB"), false},
    {"100%% sure\n", {}, FC_LINE("100% sure\n\r"), false},

    // The format ending inside a conversion ends the message normally.
    {"abc%", {}, FC_LINE("abc"), false},
    {"abc%-", {}, FC_LINE("abc"), false},
    {"abc%5", {}, FC_LINE("abc"), false},
    {"abc%.", {}, FC_LINE("abc"), false},
    {"abc%l", {}, FC_LINE("abc"), false},
    {"abc%.5", {}, FC_LINE("abc"), false},
    {"abc%-07.", {}, FC_LINE("abc"), false},
    {"", {}, FC_LINE(""), false},

    // Numbers of every conversion.
    {"%d", {{0x80000000u}}, FC_LINE("-2147483648"), false},
    {"%d|%d", {{0}, {0x7FFFFFFFu}}, FC_LINE("0|2147483647"), false},
    {"%u", {{0xFFFFFFFFu}}, FC_LINE("4294967295"), false},
    {"%b", {{5}}, FC_LINE("101"), false},
    {"%b", {{0xFFFFFFFFu}}, FC_LINE(FC_ONES32), false},
    {"%o", {{511}}, FC_LINE("777"), false},
    {"%x %X", {{255}, {255}}, FC_LINE("ff FF"), false},
    {"%D %O %U", {{kNeg42}, {8}, {0xFFFFFFFFu}}, FC_LINE("-42 10 4294967295"), false},
    {"%x%s%c%d\n", {{0xa}, {0, "-"}, {'+'}, {kNeg42}}, FC_LINE("a-+-42\n\r"), false},

    // Five to twelve words: on MIPS all but the first three come from the
    // caller's stack.
    {"%d %d %d %d %d", {{1}, {2}, {3}, {4}, {5}}, FC_LINE("1 2 3 4 5"), false},
    {"%x|%x|%x|%x|%s|%c", {{0xa}, {0xb}, {0xc}, {0xd}, {0, "fifth"}, {'6'}}, FC_LINE("a|b|c|d|fifth|6"), false},
    {"%u %o %b %X %d %08x %-3c| %5s", {{7}, {8}, {6}, {0xabc}, {kNeg42}, {0xbeef}, {'g'}, {0, "h"}},
     FC_LINE("7 10 110 ABC -42 0000beef g  |     h"), false},
    {"%s %c %d %u %o %x %X %b %D %O %U %s",
     {{0, "one"}, {'2'}, {kNeg42}, {4}, {5}, {0x6f}, {0x7f}, {8}, {0xFFFFFFF7u}, {10}, {0xFFFFFFFFu}, {0, "twelve"}},
     FC_LINE("one 2 -42 4 5 6f 7F 1000 -9 12 4294967295 twelve"), false},
    {"%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d",
     {{101}, {102}, {103}, {104}, {105}, {106}, {107}, {108}, {109}, {110}, {111}, {112}},
     FC_LINE("101,102,103,104,105,106,107,108,109,110,111,112"), false},
    // Unknown conversions take no word: the fifth and sixth words are the
    // second and third conversions'.
    {"%d%%%y%d%5%%d%d%d%d", {{1}, {2}, {3}, {4}, {5}, {6}}, FC_LINE("1%y2%3456"), false},
    {"%c%c%c%c%c%c%c%c%c%c%c%s", {{'a'}, {'b'}, {'c'}, {'d'}, {'e'}, {'f'}, {'g'}, {'h'}, {'i'}, {'j'}, {'k'}, {0, FC_X256}},
     FC_LINE("abcdefghijk" FC_X256), false},

    // The 256-character limit on literal runs and fields.
    {FC_X256, {}, FC_LINE(FC_X256), false},
    {"%d" FC_X64 FC_X64 FC_X64 FC_X16 FC_X16 FC_X16 "0123456789abcde\n%d", {{3}, {4}},
     FC_LINE("3" FC_X64 FC_X64 FC_X64 FC_X16 FC_X16 FC_X16 "0123456789abcde\n\r4"), false},
    {FC_X256 "!", {}, FC_LINE(FC_FATAL), true},
    {"x%d" FC_X256 "!", {{5}}, FC_LINE("x5" FC_FATAL), true},
    {"%256d", {{1}}, FC_LINE(FC_SP255 "1"), false},
    {"%-256d|", {{1}}, FC_LINE("1" FC_SP255 "|"), false},
    {"%257d", {{1}}, FC_LINE(FC_FATAL), true},
    {"ab%257dcd", {{1}}, FC_LINE("ab" FC_FATAL), true},
    {"a\n%0257x", {{1}}, FC_LINE("a\n\r" FC_FATAL), true},
    {"%s", {{0, FC_X256}}, FC_LINE(FC_X256), false},
    {"%s", {{0, FC_X256 "!"}}, FC_LINE(FC_FATAL), true},
    {"%256s", {{0, "ab"}}, FC_LINE(FC_SP254 "ab"), false},
    {"%257s", {{0, "ab"}}, FC_LINE(FC_FATAL), true},
    {"%256c", {{'z'}}, FC_LINE(FC_SP255 "z"), false},
    {"%257c", {{'z'}}, FC_LINE(FC_FATAL), true},

    // Width digits wrap modulo 2^32 and are read as a signed number.
    {"%4294967297c", {{'A'}}, FC_LINE("A"), false},
    {"%04294967299d", {{7}}, FC_LINE("007"), false},
    {"%4294967296d", {{7}}, FC_LINE("7"), false},
    {"%2147483648d", {{7}}, FC_LINE("7"), false},
    {"%-2147483648d|", {{7}}, FC_LINE("7|"), false},
    {"%2147483648s", {{0, "ab"}}, FC_LINE("ab"), false},
    {"%4294967553d", {{7}}, FC_LINE(FC_FATAL), true},
    {"%4294967553s", {{0, "ab"}}, FC_LINE(FC_FATAL), true},
    {"%4294967553c", {{'A'}}, FC_LINE(FC_FATAL), true},
    // A negative width on "c" is treated as no width: the character alone.
    {"%2147483648c", {{'A'}}, FC_LINE("A"), false},
    {"%-2147483648c|", {{'A'}}, FC_LINE("A|"), false},
    {"%4294967295c|", {{'A'}}, FC_LINE("A|"), false},
};
// clang-format on

inline constexpr uint32_t kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

// The listed words come first; a gap would pass fewer words than intended.
constexpr bool args_listed_in_order() {
    for (const FormatCase& c : kCases) {
        for (uint32_t i = arg_count(c); i < kMaxArgs; ++i) {
            if (c.args[i].given) {
                return false;
            }
        }
    }
    return true;
}
static_assert(args_listed_in_order(), "a case lists an argument after an unlisted one");

}  // namespace format_cases
