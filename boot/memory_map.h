// The loader's memory map. Fixed values live here; the values that depend on
// the size of the code and the payload are placed by the link (loader.ld) and
// reach the code as link-time symbols.
#pragma once

#define KERNEL_LOAD_ADDR 0x80060000u  // where the firmware loads us; later the kernel's address and entry
#define LOADER_BASE      0x81800000u  // link and run address of the loader
#define STACK_SIZE       0x2000u      // 8 KiB, grows down from STACK_TOP
#define UART_BASE        0xB8020000u  // 16550 at physical 0x18020000, through uncached KSEG1
#define CACHE_LINE_SIZE  32u          // both primary caches
#define BSS_SIZE         32u          // loader_state alone

// The kernel must end at or below LOADER_BASE.
#define KERNEL_SIZE_MAX  (LOADER_BASE - KERNEL_LOAD_ADDR)  // 0x017A0000

#ifndef __ASSEMBLER__
#include <stdint.h>

// Addresses placed by the link; only their addresses are meaningful.
extern "C" {
extern const uint8_t PAYLOAD_START[];
extern const uint8_t PAYLOAD_END[];
extern uint8_t BSS_START[];
extern uint8_t BSS_END[];
extern uint8_t STACK_TOP[];
}
#endif
