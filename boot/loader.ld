/*
 * Link layout of the loader. The image runs at LOADER_BASE: startup first,
 * then the rest of the code, the read-only strings, and the payload at the
 * next word boundary up to the end of the image. Behind the image, outside
 * it: the BSS on the next cache line, the stack, and the decoder workspace,
 * whose size follows from the payload's properties at run time.
 *
 * RAM_END (KSEG0 address one past the board's RAM) is given on the command
 * line with --defsym.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

LOADER_BASE      = 0x81800000;
KERNEL_LOAD_ADDR = 0x80060000;
STACK_SIZE       = 0x2000;
CACHE_LINE_SIZE  = 32;
BSS_SIZE         = 32;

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
  ASSERT(SIZEOF(.bss) == BSS_SIZE, "the BSS must hold loader_state alone (32 bytes)")
  BSS_END = BSS_START + BSS_SIZE;
  STACK_TOP = BSS_END + STACK_SIZE;
  decoder_workspace = STACK_TOP;

  ASSERT(PAYLOAD_END - PAYLOAD_START >= 18, "the payload is shorter than its 13-byte header and the 5 first coded bytes")
  ASSERT(BSS_START - LOADER_BASE <= LOADER_BASE - KERNEL_LOAD_ADDR, "the image and its gap do not fit between KERNEL_LOAD_ADDR and LOADER_BASE")

  /DISCARD/ : { *(.comment) *(.note*) *(.pdr) *(.eh_frame*) *(.gnu.attributes) *(.MIPS.abiflags) *(.reginfo) *(.mdebug*) }
}
