// Number fields: layout, digits, and that nothing outside the field is written.
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"

namespace {

// The fields built here hold only ASCII characters, so no field character written in the wrong
// place can look like an untouched byte.
constexpr unsigned char kCanary = 0xA5;
// This is also how far the check reaches: a stray write more than 16 bytes outside the field area
// is not seen by the comparison in run().
constexpr size_t kGuard = 16;

// The value is a magnitude and the sign is a separate flag, so 42 with negative set gives "-42"
// and 0 with negative set gives "-0". The flags are ints so that the table can also pass values
// such as 2 and -1.
struct NumberCase {
    uint32_t value;
    uint32_t base;
    int negative;
    // This is a minimum: a number longer than the width is never cut, and zero or a negative width
    // means no fill.
    int32_t width;
    int left_justify;
    char pad_char;
    int upper_case;
    std::string field;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as NumberCase.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.value << " base " << c.base << (c.negative ? " neg" : "") << " width " << c.width
        << (c.left_justify ? " left" : "") << " pad '" << c.pad_char << "'" << (c.upper_case ? " upper" : "");
}

// Runs format_number into a canary-filled area with guard bytes on both
// sides; fails if any byte outside the returned length changed.
std::string run(const NumberCase& c) {
    unsigned char area[kGuard + FORMAT_FIELD_MAX + kGuard];
    std::memset(area, kCanary, sizeof area);
    char* buf = reinterpret_cast<char*>(area + kGuard);
    // The returned length alone marks the end of the field. A NUL written behind the last
    // character would count as a byte outside and fail the scan below.
    const int32_t length = format_number(buf, c.value, c.base, c.negative, c.width, c.left_justify,
                                         c.pad_char, c.upper_case);
    EXPECT_GE(length, 1);
    EXPECT_LE(length, FORMAT_FIELD_MAX);
    // The EXPECT lines above record a failure but do not stop, so this exit keeps a bad length out
    // of the casts and the string constructor. The empty result matches no expected field.
    if (length < 1 || length > FORMAT_FIELD_MAX) {
        return {};
    }
    for (size_t i = 0; i < sizeof area; ++i) {
        const bool inside = i >= kGuard && i < kGuard + static_cast<size_t>(length);
        if (!inside) {
            // The unsigned difference wraps for the front guard, and the cast to long turns it
            // back: i = 15 is reported as offset -1.
            EXPECT_EQ(area[i], kCanary) << "byte written at offset " << static_cast<long>(i - kGuard);
        }
    }
    return std::string(buf, static_cast<size_t>(length));
}

class FormatNumberFields : public ::testing::TestWithParam<NumberCase> {};

TEST_P(FormatNumberFields, BuildsTheFieldAndNothingElse) {
    EXPECT_EQ(run(GetParam()), GetParam().field);
}

// Each row lists the members in declaration order. Value 42, negative, width 5 needs two fill
// characters: pad '0' puts them after the sign ("-0042"), pad '*' puts them before it ("**-42"),
// and left justification puts spaces at the end whatever the pad is ("-42  ").
INSTANTIATE_TEST_SUITE_P(
    Table, FormatNumberFields,
    ::testing::Values(
        NumberCase{0, 10, 0, 0, 0, ' ', 0, "0"},
        NumberCase{42, 10, 1, 0, 0, ' ', 0, "-42"},
        NumberCase{42, 10, 0, 5, 0, ' ', 0, "   42"},
        NumberCase{42, 10, 0, 5, 0, '0', 0, "00042"},
        NumberCase{42, 10, 1, 5, 0, ' ', 0, "  -42"},
        NumberCase{42, 10, 1, 5, 0, '0', 0, "-0042"},
        NumberCase{42, 10, 1, 4, 0, '0', 0, "-042"},
        NumberCase{42, 10, 1, 3, 0, '0', 0, "-42"},
        NumberCase{42, 10, 1, 2, 0, '0', 0, "-42"},
        NumberCase{42, 10, 0, 5, 1, '0', 0, "42   "},
        NumberCase{42, 10, 1, 5, 1, '0', 0, "-42  "},
        NumberCase{42, 10, 1, 5, 1, '*', 0, "-42  "},
        NumberCase{0, 10, 0, 5, 1, '0', 0, "0    "},
        NumberCase{42, 10, 0, -5, 0, ' ', 0, "42"},
        NumberCase{42, 10, 1, INT32_MIN, 0, '0', 0, "-42"},
        NumberCase{42, 10, 0, 1, 0, ' ', 0, "42"},
        NumberCase{42, 10, 1, 5, 0, '*', 0, "**-42"},
        NumberCase{0, 10, 1, 0, 0, ' ', 0, "-0"},
        NumberCase{0, 10, 1, 4, 0, '0', 0, "-000"},
        NumberCase{255, 16, 0, 0, 0, ' ', 1, "FF"},
        NumberCase{0xABCDEF, 16, 0, 10, 0, '0', 1, "0000ABCDEF"},
        NumberCase{0xABCDEF, 16, 0, 10, 1, '0', 0, "abcdef    "},
        NumberCase{0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
        NumberCase{0x6000, 16, 0, 8, 0, '0', 0, "00006000"},
        NumberCase{0xFFFFFFFF, 16, 0, 0, 0, ' ', 0, "ffffffff"},
        NumberCase{0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
        NumberCase{0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        NumberCase{0x80000000, 10, 1, 12, 0, '0', 0, "-02147483648"},
        NumberCase{5, 2, 0, 0, 0, ' ', 0, "101"},
        NumberCase{0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
        NumberCase{0xFFFFFFFF, 2, 1, 0, 0, ' ', 0, "-" + std::string(32, '1')},
        NumberCase{0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "37777777777"},
        NumberCase{511, 8, 0, 6, 0, '0', 0, "000777"},
        NumberCase{7, 10, 0, 3, 0, '0', 1, "007"},
        NumberCase{10, 10, 0, 0, 0, ' ', 0, "10"},  // value equal to the base: two digits
        NumberCase{16, 16, 0, 0, 0, ' ', 0, "10"},
        NumberCase{12345, 10, 0, 256, 0, ' ', 0, std::string(251, ' ') + "12345"},
        NumberCase{12345, 10, 1, 256, 0, '0', 0, "-" + std::string(250, '0') + "12345"},
        NumberCase{12345, 10, 0, 256, 1, ' ', 0, "12345" + std::string(251, ' ')},
        // Flags act when non-zero, not only when 1.
        NumberCase{42, 10, 2, 5, 0, '0', 0, "-0042"},
        NumberCase{42, 10, 0, 5, -1, '0', 0, "42   "},
        NumberCase{0xab, 16, 0, 0, 0, ' ', 2, "AB"}));

// The field as the layout table describes it, built the obvious way: a check
// on the in-place, reverse-order construction.
std::string reference(uint32_t value, uint32_t base, bool negative, int32_t width, bool left,
                      char pad, bool upper) {
    // The longest text is 32 binary digits, so std::to_chars cannot run out of room and its error
    // code needs no check.
    char digits[40];
    auto r = std::to_chars(digits, digits + sizeof digits, value, static_cast<int>(base));
    // std::to_chars writes lower-case digits without a terminator, so the end must come from
    // r.ptr.
    std::string d(digits, r.ptr);
    if (upper) {
        for (char& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    const std::string sign = negative ? "-" : "";
    const int32_t natural = static_cast<int32_t>(d.size() + sign.size());
    // The comparison comes before the subtraction, so INT32_MIN yields no fill instead of an
    // overflow.
    const size_t fill = width > natural ? static_cast<size_t>(width - natural) : 0;
    // Left justification is tested first because it overrides the pad character: zeros behind the
    // digits would change the number.
    if (left) return sign + d + std::string(fill, ' ');
    if (negative && pad == '0') return sign + std::string(fill, '0') + d;
    return std::string(fill, pad) + sign + d;
}

TEST(FormatNumber, MatchesTheLayoutTableAcrossValuesWidthsAndFlags) {
    // The values sit on both sides of a change in digit count, such as 7 and 8 in octal or 255 and
    // 256 in hex. Widths 33 and 34 do the same for the longest field, a sign and 32 binary digits:
    // 33 fits exactly, 34 adds one fill character.
    const uint32_t values[] = {0, 1, 7, 8, 9, 10, 15, 16, 255, 256, 511, 1000, 0x7FFFFFFF,
                               0x80000000, 0xDEADBEEF, 0xFFFFFFFE, 0xFFFFFFFF};
    const int32_t widths[] = {INT32_MIN, -1, 0, 1, 2, 3, 8, 9, 11, 12, 33, 34, 40, 256};
    int checked = 0;
    for (uint32_t base : {2u, 8u, 10u, 16u}) {
        for (uint32_t value : values) {
            for (int32_t width : widths) {
                for (char pad : {' ', '0', '*'}) {
                    for (int flags = 0; flags < 8; ++flags) {
                        // The three low bits give all eight combinations; flags = 5, for example,
                        // is negative and upper case without left justification.
                        const bool negative = flags & 1, left = flags & 2, upper = flags & 4;
                        NumberCase c{value, base, negative, width, left, pad, upper, {}};
                        // ASSERT stops at the first mismatch, so one fault does not print up to
                        // 22848 failures.
                        ASSERT_EQ(run(c), reference(value, base, negative, width, left, pad, upper))
                            << "value " << value << " base " << base << " width " << width
                            << " pad '" << pad << "' flags " << flags;
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
