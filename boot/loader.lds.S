/*
 * Link layout of the loader, run through the C preprocessor (the build writes
 * the result to build/target/loader.ld) so that every fixed address comes
 * from boot/memory_map.h.
 *
 * The image runs at LOADER_BASE: startup first, then the rest of the code,
 * the read-only strings, and the payload at the next word boundary up to the
 * end of the image. Behind the image, outside it: the BSS on the next cache
 * line, the stack, and the decoder workspace, whose size follows from the
 * payload's properties at run time.
 *
 * This link is the one place where the layout is computed. The image tool
 * reads the result back from the symbols below and checks the limits against
 * the board with their figures; the structural rules are asserted here.
 *
 * The board's RAM size may be given on the command line with
 * --defsym RAM_SIZE=bytes; it defaults to RAM_SIZE_DEFAULT.
 */
#include "boot/memory_map.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

PROVIDE(RAM_SIZE = RAM_SIZE_DEFAULT);
RAM_END = KSEG0_BASE + RAM_SIZE;   /* one past the last byte of RAM, in KSEG0 */

PHDRS { image PT_LOAD FLAGS(5); }

SECTIONS
{
  . = LOADER_BASE;
  .image : {
    KEEP(*(.text.startup_entry))     /* the firmware enters at the first byte */
    *(.text .text.*)
    . = ALIGN(4);
    *(.rodata .rodata.* .rodata1)
    . = ALIGN(4);
    PAYLOAD_START = .;
    KEEP(*(.payload))
    PAYLOAD_END = .;
  } :image

  /* No writable initialised data: the image is copied once and then only
     read, and the BSS is all the loader writes besides the stack. */
  .data : { *(.data .data.* .sdata .sdata.* .got .got.*) } :image
  ASSERT(SIZEOF(.data) == 0, "the loader must not have initialised writable data")

  . = ALIGN(CACHE_LINE_SIZE);
  BSS_START = .;
  .bss (NOLOAD) : { KEEP(*(.bss.loader_state)) *(.bss .bss.* .sbss .sbss.* COMMON) }
  ASSERT(SIZEOF(.bss) == BSS_SIZE, "the BSS must hold loader_state alone")
  BSS_END = BSS_START + BSS_SIZE;
  STACK_TOP = BSS_END + STACK_SIZE;
  decoder_workspace = STACK_TOP;

  /* For the image tool's checks: where the firmware loads the image, where
     startup copies it, and how much it copies (the image and the gap up to
     the BSS), which must fit between the two. */
  IMAGE_LOAD_ADDR = KERNEL_LOAD_ADDR;
  IMAGE_LINK_ADDR = LOADER_BASE;
  IMAGE_COPY_SIZE = BSS_START - LOADER_BASE;

  /* Sections of no use on the board. Anything else that no rule above places
     fails the link (--orphan-handling=error) instead of being left out of
     loader.bin unnoticed. */
  /DISCARD/ : { *(.comment) *(.note*) *(.pdr) *(.eh_frame*) *(.gnu.attributes) *(.MIPS.abiflags) *(.reginfo) *(.mdebug*) }
}
