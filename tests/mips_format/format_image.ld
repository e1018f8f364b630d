/*
 * The format test image: code, strings and the case table at 0x80100000,
 * well away from the loader's own addresses, then a 4 KiB stack.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS { image PT_LOAD FLAGS(7); }

SECTIONS
{
  . = 0x80100000;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
  } :image
  .rodata : { *(.rodata .rodata.* .rodata1) } :image
  .data : { *(.data .data.* .sdata .sdata.*) } :image
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) } :image

  . = ALIGN(16);
  format_stack_bottom = .;
  . += 0x1000;
  format_stack_top = .;

  /DISCARD/ : { *(.comment) *(.note*) *(.pdr) *(.eh_frame*) *(.gnu.attributes) *(.MIPS.abiflags) *(.reginfo) *(.mdebug*) }
}
