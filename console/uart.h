// The console's only contact with the board: the two UART register accesses
// and the endless stop. The target build links uart.cpp; host tests link a
// recording stand-in.
#pragma once
#include <stdint.h>

extern "C" {
// One aligned 32-bit read of the line status register (UART_BASE + 0x14).
uint32_t uart_read_lsr(void);
// One aligned 32-bit write to the transmit holding register (UART_BASE + 0x00).
void uart_write_thr(uint32_t word);
// Never returns: the formatter's fatal stop spins here.
[[noreturn]] void console_hang(void);
}

#define UART_THR       0x00u
#define UART_LSR       0x14u
#define UART_LSR_THRE  0x20u
