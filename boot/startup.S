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

#if LOADER_BASE % CACHE_LINE_SIZE
#error "LOADER_BASE must be cache-line aligned: the copy is flushed line by line from there"
#endif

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

	/* The copy: the image, and whatever lies behind it up to BSS_START, to
	   LOADER_BASE, one word per step. Where the loaded image (the source)
	   and the destination do not overlap, it goes ascending. Where the
	   source starts below LOADER_BASE and runs into the destination, an
	   ascending copy would overwrite the source's tail before reading it:
	   the copy goes descending instead, which is safe as long as the code
	   that runs during and after it (all of startup up to its jump, at the
	   load address) lies below LOADER_BASE. Loaded above LOADER_BASE but
	   below BSS_START, or so close below that the copy would overwrite
	   startup itself, no order is safe: stop before copying anything. */
	li	$t1, LOADER_BASE	/* destination */
	addu	$t2, $t1, $t0		/* source: the load address */
	la	$t3, BSS_START		/* end of the destination */
	sltu	$t5, $t2, $t3
	beqz	$t5, copy_word		/* source at or above BSS_START: apart */
	 subu	$t6, $t3, $t1		/* t6 = bytes to copy */
	sltu	$t5, $t1, $t2
	bnez	$t5, cannot_copy	/* LOADER_BASE < source < BSS_START */
	 addu	$t7, $t2, $t6		/* t7 = end of the source */
	sltu	$t5, $t1, $t7
	beqz	$t5, copy_word		/* source ends at or below LOADER_BASE: apart */
	 addiu	$t8, $ra, startup_end - 1b	/* where startup ends as it runs */
	sltu	$t5, $t1, $t8
	beqz	$t5, copy_down		/* startup wholly below LOADER_BASE */
	 move	$t9, $t3
	/* No message: the console code is linked at LOADER_BASE and runs only
	   from the copy. A branch to itself is what a debugger (and the test
	   bench) recognise as a halt. */
cannot_copy:
	b	cannot_copy
	 nop

	/* Overlapping from below: descending, from the last word down to
	   LOADER_BASE. t7 and t9 are one past the last word of the source and
	   of the destination; t1 (LOADER_BASE) and t3 (BSS_START) stay as the
	   flush wants them. */
copy_down:
	lw	$t4, -4($t7)
	addiu	$t7, $t7, -4
	addiu	$t9, $t9, -4
	bne	$t9, $t1, copy_down
	 sw	$t4, 0($t9)
	b	flush_line
	 nop

	/* Apart: ascending. The first word goes before the bound is tested
	   (the copy is never empty, and a whole number of lines long). */
copy_word:
	lw	$t4, 0($t2)
	addiu	$t2, $t2, 4
	addiu	$t1, $t1, 4
	bne	$t1, $t3, copy_word
	 sw	$t4, -4($t1)
copied:

	/* The copy sits in the data cache, dirty. Write every line back and
	   drop any instruction-cache copy of it before we execute from there:
	   data first, then instruction, line by line. LOADER_BASE is line
	   aligned (checked at the top) and the link puts BSS_START on a line. */
	li	$t1, LOADER_BASE
flush_line:
	cache	Hit_Writeback_Inv_D, 0($t1)
	addiu	$t1, $t1, CACHE_LINE_SIZE
	bne	$t1, $t3, flush_line
	 cache	Hit_Invalidate_I, -CACHE_LINE_SIZE($t1)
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
	   a0..a3 still the firmware's. The code there was just written through
	   the data cache: jr.hb clears the instruction hazard, so that no
	   instruction fetched before the cache maintenance runs. */
	la	$t0, loader_run
	jr.hb	$t0
	 nop
startup_end:
	.end	startup
	.size	startup, . - startup
