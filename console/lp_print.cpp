// The format engine and the loader's printf entry.
//
// Every message goes out as a sequence of counted writes: one per run of
// literal text (straight from the format string, never copied), one per
// formatted field (from a buffer in this frame), and finally the one-byte
// end signal. There is no heap and no static data; the only storage is the
// field buffer on the stack.
#include "console/console.h"
#include "console/uart.h"

#if defined(__mips__)
#include <stdarg.h>
#endif

namespace {

const char kFatalMessage[] = "fatal error in lp_Print!";

// An over-long literal run or field is a bug in the message itself. There is
// nothing sensible to print it with, so say so and stop. No line end, and no
// "System halted" line: this is the formatter's own stop, not the loader's.
[[noreturn]] void lp_fatal() {
    console_write(kFatalMessage, sizeof(kFatalMessage) - 1);
    console_hang();
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" void lp_Print(const char* fmt, const uint32_t* args) {
    char field[FORMAT_FIELD_MAX];

    for (;;) {
        // Literal text up to the next conversion or the end of the format.
        const char* run = fmt;
        while (*fmt != '\0' && *fmt != '%') {
            ++fmt;
        }
        const int32_t run_length = static_cast<int32_t>(fmt - run);
        if (run_length > FORMAT_FIELD_MAX) {
            lp_fatal();
        }
        // Sent even when empty: a zero count puts nothing on the line.
        console_write(run, run_length);
        if (*fmt == '\0') {
            break;
        }
        ++fmt;  // the '%'

        // Flags, width and precision, each optional and only in this order.
        // Anything out of order becomes the conversion character.
        if (*fmt == 'l') {
            ++fmt;  // all arguments are 32 bits wide anyway
        }
        int left_justify = 0;
        if (*fmt == '-') {
            left_justify = 1;
            ++fmt;
        }
        char pad_char = ' ';
        if (*fmt == '0') {
            pad_char = '0';
            ++fmt;
        }
        // No overflow test: the width wraps modulo 2^32 and is then read as a
        // signed number, so a huge digit string can come out negative (no
        // minimum) or small again.
        uint32_t width_bits = 0;
        while (is_digit(*fmt)) {
            width_bits = width_bits * 10u + static_cast<uint32_t>(*fmt - '0');
            ++fmt;
        }
        const int32_t width = static_cast<int32_t>(width_bits);
        if (*fmt == '.') {
            // Precision is accepted for compatibility and has no effect.
            ++fmt;
            while (is_digit(*fmt)) {
                ++fmt;
            }
        }

        const char conversion = *fmt;
        if (conversion == '\0') {
            break;  // the format ended inside a conversion: nothing to print
        }

        uint32_t base = 0;
        int negative = 0;
        int upper_case = 0;
        uint32_t value = 0;
        switch (conversion) {
        case 'd':
        case 'D': {
            const uint32_t word = *args++;
            negative = static_cast<int32_t>(word) < 0;
            // Two's-complement negation; 0x80000000 stays itself, which is
            // exactly the magnitude 2147483648.
            value = negative ? 0u - word : word;
            base = 10;
            break;
        }
        case 'u':
        case 'U':
            value = *args++;
            base = 10;
            break;
        case 'o':
        case 'O':
            value = *args++;
            base = 8;
            break;
        case 'x':
            value = *args++;
            base = 16;
            break;
        case 'X':
            value = *args++;
            base = 16;
            upper_case = 1;
            break;
        case 'b':
            value = *args++;
            base = 2;
            break;

        case 'c': {
            const char c = static_cast<char>(*args++);
            if (width > FORMAT_FIELD_MAX) {
                lp_fatal();
            }
            // A width that wrapped negative is treated like no width at all:
            // the character alone, so nothing lands outside the buffer.
            const int32_t length = width > 1 ? width : 1;
            int32_t i = 0;
            if (left_justify) {
                field[i++] = c;
            }
            const int32_t fill_end = left_justify ? length : length - 1;
            while (i < fill_end) {
                field[i++] = ' ';
            }
            if (!left_justify) {
                field[i] = c;
            }
            // A lone NUL here is indistinguishable from the end signal and is
            // dropped by console_write, which is what the line expects.
            console_write(field, length);
            break;
        }

        case 's': {
            const char* s = reinterpret_cast<const char*>(static_cast<uintptr_t>(*args++));
            if (width > FORMAT_FIELD_MAX) {
                lp_fatal();
            }
            // Any string longer than the buffer is fatal whatever the width,
            // so there is no point counting beyond one past the limit.
            int32_t n = 0;
            while (n <= FORMAT_FIELD_MAX && s[n] != '\0') {
                ++n;
            }
            const int32_t length = width > n ? width : n;
            if (length > FORMAT_FIELD_MAX) {
                lp_fatal();
            }
            const int32_t fill = length - n;
            int32_t i = 0;
            if (!left_justify) {
                while (i < fill) {
                    field[i++] = ' ';
                }
            }
            for (int32_t k = 0; k < n; ++k) {
                field[i++] = s[k];
            }
            while (i < length) {
                field[i++] = ' ';
            }
            console_write(field, length);
            break;
        }

        default:
            // "%%" and anything unknown: the character itself, from the
            // format string, with no argument used.
            console_write(fmt, 1);
            break;
        }

        if (base != 0) {
            // A number's natural length is at most 33, so only the width can
            // push it past the buffer.
            if (width > FORMAT_FIELD_MAX) {
                lp_fatal();
            }
            const int32_t length = format_number(field, value, base, negative, width,
                                                 left_justify, pad_char, upper_case);
            console_write(field, length);
        }
        ++fmt;  // past the conversion character
    }

    // End signal: the NUL of an empty string, one character long.
    console_write("", 1);
}

#if defined(__mips__)
#if _MIPS_SIM != _ABIO32
#error "console_printf relies on the o32 argument layout"
#endif
// In o32 the caller reserves a home area for a0..a3 right below its stack
// arguments; va_start spills a1..a3 into it, so every variadic argument ends
// up as one 32-bit word in one contiguous array, and va_list is a plain
// pointer to the first of them. lp_Print walks that array directly.
static_assert(sizeof(va_list) == sizeof(const uint32_t*), "o32 va_list is a pointer");

extern "C" void console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    lp_Print(fmt, reinterpret_cast<const uint32_t*>(ap));
    va_end(ap);
}
#endif
