/*
 * startup: the first byte of the boot image and its entry point.
 *
 * The boot firmware jumps here in kernel mode, in KSEG0, with the boot
 * arguments in a0..a3, at whatever address it loaded the image (normally
 * KERNEL_LOAD_ADDR). There is no stack yet: everything below lives in the
 * temporaries t0..t9 (and ra, which the position test writes). a0..a3 and
 * every other register reach loader_run exactly as the firmware left them.
 */
#include "boot/memory_map.h"

/* CP0 registers, all at select 0. */
#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

#define ST0_CU0      0x10000000   /* coprocessor 0 usable */
#define ST0_LOW5     0x1f         /* KSU(2) ERL EXL IE */
#define CONF_CM_CACHABLE_NONCOHERENT 3  /* KSEG0: cacheable, non-coherent, write-back */

#define Hit_Writeback_Inv_D 0x15
#define Hit_Invalidate_I    0x10

	.set	noreorder		/* every delay slot below is written out */
	.set	noat
	.section .text.startup_entry, "ax", @progbits
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	/* Stop watchpoint pair 0 and drop any software interrupt request; a
	   clear Cause.DC lets Count run. */
	mtc0	$zero, CP0_WATCHLO
	mtc0	$zero, CP0_WATCHHI
	mtc0	$zero, CP0_CAUSE

	/* Kernel mode, no exception or error level, interrupts off; CP0 usable.
	   BEV, the interrupt mask and the rest stay as the firmware set them. */
	mfc0	$t0, CP0_STATUS
	li	$t1, ~ST0_LOW5
	and	$t0, $t0, $t1
	li	$t1, ST0_CU0
	or	$t0, $t0, $t1
	mtc0	$t0, CP0_STATUS
	ehb				/* the new Status holds from here on */

	/* KSEG0 cacheable write-back. No barrier yet: the ehb below comes
	   before the first load or store that goes through KSEG0's new mode. */
	mfc0	$t0, CP0_CONFIG
	li	$t1, CONF_CM_CACHABLE_NONCOHERENT
	ins	$t0, $t1, 0, 3
	mtc0	$t0, CP0_CONFIG

	/* Restart the timer; writing Compare also clears a pending timer
	   interrupt. */
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE
	ehb

	/* Where are we? bal leaves in ra the address at which label 1 runs;
	   the difference to its link address is how far we were loaded from
	   LOADER_BASE (mod 2^32). */
	bal	1f
	 nop
1:	la	$t0, 1b
	subu	$t0, $ra, $t0		/* t0 = displacement */
	beqz	$t0, clear_bss		/* already at the link address: no copy */
	 nop

	/* Copy the image, and whatever lies behind it up to BSS_START, to
	   LOADER_BASE one word at a time, ascending. The first word goes
	   before the bound is tested. */
	li	$t1, LOADER_BASE	/* destination */
	addu	$t2, $t1, $t0		/* source: the load address */
	la	$t3, BSS_START
copy_word:
	lw	$t4, 0($t2)
	addiu	$t2, $t2, 4
	sw	$t4, 0($t1)
	addiu	$t1, $t1, 4
	sltu	$t5, $t1, $t3
	bnez	$t5, copy_word
	 nop

	/* The copy sits in the data cache, dirty. Write every line back and
	   drop any instruction-cache copy of it before we execute from there:
	   data first, then instruction, line by line. */
	li	$t1, LOADER_BASE
	ins	$t1, $zero, 0, 5	/* align down to a line (no-op for */
	la	$t3, BSS_START		/* LOADER_BASE and BSS_START, which the */
	ins	$t3, $zero, 0, 5	/* link keeps line aligned) */
flush_line:
	beq	$t1, $t3, flush_done
	 nop
	cache	Hit_Writeback_Inv_D, 0($t1)
	cache	Hit_Invalidate_I, 0($t1)
	b	flush_line
	 addiu	$t1, $t1, CACHE_LINE_SIZE
flush_done:
	sync				/* write-backs complete before we go on */

clear_bss:
	/* loader_state starts all zero. */
	la	$t1, BSS_START
	la	$t3, BSS_END
clear_word:
	beq	$t1, $t3, clear_done
	 nop
	sw	$zero, 0($t1)
	b	clear_word
	 addiu	$t1, $t1, 4
clear_done:

	/* The first frame of loader_run starts 16 bytes below the top. */
	la	$sp, STACK_TOP
	addiu	$sp, $sp, -16

	/* Into the copy: an absolute jump to loader_run's link address, with
	   a0..a3 still the firmware's. */
	la	$t0, loader_run
	jr	$t0
	 nop
	.end	startup
	.size	startup, . - startup
