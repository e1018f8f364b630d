// The serial console: polled transmit, counted writes and the formatter.
#pragma once
#include <stdint.h>

#define FORMAT_FIELD_MAX 256

extern "C" {
// Hands one character to the UART and waits until the transmit holding
// register is empty again.
void serial_put_char(char c);

// Sends `count` characters from `text`, each LF followed by a CR. A count of
// 0 or less sends nothing; a one-character write of NUL (the formatter's end
// signal) is dropped.
void console_write(const char* text, int32_t count);

// Builds one number field at `buf` and returns its length (see format_number.cpp).
int32_t format_number(char* buf, uint32_t value, uint32_t base, int negative,
                      int32_t width, int left_justify, char pad_char, int upper_case);

// Formats `fmt` with 32-bit argument words read from `args` onward.
void lp_Print(const char* fmt, const uint32_t* args);

// The loader's only way to print. Every argument is one 32-bit word.
void console_printf(const char* fmt, ...);
}
