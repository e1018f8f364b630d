/* The flush_cache_range test program: one segment in KSEG0, nothing else. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0x80100000;
  .text : { *(.text .text.*) }
  .data : { *(.data .data.* .bss .bss.*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment) *(.note*) }
}
