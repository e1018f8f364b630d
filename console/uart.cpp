// The board's UART: the two register accesses the console needs and the
// stop that the formatter's fatal path spins in. This is the only file that
// knows where the UART lives.
#include "console/uart.h"
#include "boot/memory_map.h"

namespace {

// UART_BASE is the KSEG1 view of the device, so these accesses bypass the
// caches. The registers are 4 bytes apart and are always accessed as whole,
// aligned 32-bit words; the 16550 core on these SoCs ignores byte lanes.
inline volatile uint32_t* uart_reg(uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(UART_BASE + offset);
}

}  // namespace

extern "C" uint32_t uart_read_lsr(void) {
    return *uart_reg(UART_LSR);
}

extern "C" void uart_write_thr(uint32_t word) {
    *uart_reg(UART_THR) = word;
}

extern "C" void console_hang(void) {
    // An endless loop the compiler must keep: the empty asm is a side effect
    // it cannot prove away, so this stays a branch to itself.
    for (;;) {
        asm volatile("");
    }
}
