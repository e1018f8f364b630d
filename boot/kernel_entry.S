/*
 * kernel_entry(a0, a1, a2, a3, entry): the last thing the loader does.
 *
 * a0..a3 arrive as the first four arguments, so they are already where the
 * kernel expects its boot arguments; the entry address is the fifth (o32:
 * on the caller's stack at 16(sp)). The stack pointer goes back to the value
 * startup set, giving up loader_run's frame. jr.hb clears the instruction
 * hazards of the cache maintenance that came before (24K/74K need it after
 * changing code in memory).
 */
#include "boot/memory_map.h"

	.set	noreorder
	.text
	.globl	kernel_entry
	.type	kernel_entry, @function
	.ent	kernel_entry
kernel_entry:
	lw	$t0, 16($sp)
	la	$sp, STACK_TOP
	addiu	$sp, $sp, -16
	jr.hb	$t0
	 nop
	.end	kernel_entry
	.size	kernel_entry, . - kernel_entry
