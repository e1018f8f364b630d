// One number field for the formatter: digits, sign and fill, built in place.
#include "console/console.h"

namespace {

// Reverses buf[0..end] (both inclusive) in place.
inline void reverse_span(char* buf, int32_t end) {
    for (int32_t i = 0; i < end - i; ++i) {
        const char t = buf[i];
        buf[i] = buf[end - i];
        buf[end - i] = t;
    }
}

}  // namespace

// Writes the field for `value` at `buf` and returns its length: the larger of
// `width` and the natural length (digits plus the sign). Nothing is written
// before `buf` or at or beyond the returned length, and no NUL is added.
//
// The digits come out least significant first, one divu per digit giving both
// the digit and the next value; the sign and fill are appended behind them and
// the whole field is then put in order by one in-place reversal, so no scratch
// buffer is needed. `value` is always a magnitude: the sign is `negative`'s.
extern "C" int32_t format_number(char* buf, uint32_t value, uint32_t base, int negative,
                                 int32_t width, int left_justify, char pad_char, int upper_case) {
    const char letter_base = upper_case ? 'A' : 'a';
    int32_t natural = 0;
    for (;;) {
        const uint32_t digit = value % base;
        buf[natural++] = static_cast<char>(digit < 10 ? '0' + digit : letter_base + (digit - 10));
        if (value < base) {
            break;
        }
        value /= base;
    }
    if (negative) {
        buf[natural++] = '-';
    }

    const int32_t field = width > natural ? width : natural;

    if (left_justify) {
        // Sign and digits first, spaces behind; pad_char plays no part.
        for (int32_t i = natural; i < field; ++i) {
            buf[i] = ' ';
        }
        reverse_span(buf, natural - 1);
    } else if (negative && pad_char == '0') {
        // Zero fill goes between the sign and the digits: overwrite the sign
        // with zeros and put the sign back at the far end, which becomes the
        // front after the reversal.
        for (int32_t i = natural - 1; i < field - 1; ++i) {
            buf[i] = '0';
        }
        buf[field - 1] = '-';
        reverse_span(buf, field - 1);
    } else {
        // Any other fill stands ahead of the sign: "  -42", "**-42".
        for (int32_t i = natural; i < field; ++i) {
            buf[i] = pad_char;
        }
        reverse_span(buf, field - 1);
    }
    return field;
}
