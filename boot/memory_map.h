// The loader's memory map: every fixed address and size, written once. The
// linker script (through the C preprocessor), the assembly, the C++ code, the
// image tools, the board test bench and the tests all take them from here.
// The values that follow from the size of the code and the payload
// (PAYLOAD_START, PAYLOAD_END, BSS_START, BSS_END, STACK_TOP) are placed by
// the link and reach everyone else as the linked image's symbols.
#pragma once

// C and C++ want the constants unsigned; the linker script and the assembler
// take plain numbers.
#if defined(__ASSEMBLER__) || defined(LINKER_SCRIPT)
#define MEMORY_MAP_U32(x) x
#else
#define MEMORY_MAP_U32(x) x##u
#endif

#define KSEG0_BASE       MEMORY_MAP_U32(0x80000000)  // cached, unmapped: code and data
#define KSEG1_BASE       MEMORY_MAP_U32(0xA0000000)  // uncached, unmapped: devices
#define KSEG_SIZE        MEMORY_MAP_U32(0x20000000)  // each segment maps the low 512 MiB

#define KERNEL_LOAD_ADDR MEMORY_MAP_U32(0x80060000)  // where the firmware loads us; later the kernel's address and entry
#define LOADER_BASE      MEMORY_MAP_U32(0x81800000)  // link and run address of the loader
#define STACK_SIZE       MEMORY_MAP_U32(0x2000)      // 8 KiB, grows down from STACK_TOP
#define UART_BASE        MEMORY_MAP_U32(0xB8020000)  // 16550 at physical 0x18020000, through uncached KSEG1
#define CACHE_LINE_SIZE  MEMORY_MAP_U32(32)          // both primary caches
#define BSS_SIZE         MEMORY_MAP_U32(32)          // loader_state alone

// The board's RAM, from physical 0, unless the image build is told otherwise.
#define RAM_SIZE_DEFAULT MEMORY_MAP_U32(0x02000000)  // 32 MiB

// The kernel must end at or below LOADER_BASE.
#define KERNEL_SIZE_MAX  (LOADER_BASE - KERNEL_LOAD_ADDR)  // 0x017A0000

#if !defined(__ASSEMBLER__) && !defined(LINKER_SCRIPT)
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
