// Polled transmit on the 16550 and the counted console write.
//
// The UART is polled, never interrupt driven: interrupts stay off from reset
// to the kernel hand-over, and the loader never touches the line settings the
// boot firmware left behind.
#include "console/console.h"
#include "console/uart.h"

namespace {

// Spins until the transmit holding register can take a character. No time
// limit: the serial line is our only output, so a stalled UART could not be
// reported anyway.
inline void wait_thr_empty() {
    while ((uart_read_lsr() & UART_LSR_THRE) == 0) {
    }
}

}  // namespace

extern "C" void serial_put_char(char c) {
    // Wait before the write so pending firmware output is never overwritten,
    // and after it so the caller knows the character has been taken. Only
    // THRE matters; the shift register may still be sending on return.
    wait_thr_empty();
    // The character goes out sign-extended into the full 32-bit word; the
    // UART only looks at bits 7..0.
    uart_write_thr(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c))));
    wait_thr_empty();
}

extern "C" void console_write(const char* text, int32_t count) {
    // lp_Print ends every message with a one-character write of NUL; that
    // write carries nothing for the line. A longer write sends NULs as data.
    if (count == 1 && text[0] == '\0') {
        return;
    }
    // A count of zero or less never enters the loop, so the text is not read.
    for (int32_t i = 0; i < count; ++i) {
        const char c = text[i];
        serial_put_char(c);
        if (c == '\n') {
            serial_put_char('\r');
        }
    }
}
