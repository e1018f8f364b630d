/*
 * Entry of the format test image: a stack, one call into the case runner,
 * then a branch to itself that the bench sees as the end of the run. The
 * runner's fatal cases never come back: they stop in console_hang instead.
 */
	.set	noreorder
	.section .text.entry, "ax", @progbits
	.globl	_start
	.type	_start, @function
_start:
	la	$sp, format_stack_top
	jal	format_case_run
	addiu	$sp, $sp, -16		/* o32: the callee's home area for a0..a3 */
	.size	_start, . - _start

	.globl	format_done
	.type	format_done, @function
format_done:
	b	format_done
	nop
	.size	format_done, . - format_done
