/*
 * A test program, not part of the loader: calls flush_cache_range with the
 * start and length that the test wrote into `flush_args`, then spins.
 */
	.set	noreorder
	.text
	.globl	_start
_start:
	la	$sp, flush_stack_top
	la	$t0, flush_args
	lw	$a0, 0($t0)
	jal	flush_cache_range
	 lw	$a1, 4($t0)
1:	b	1b
	 nop

	.data
	.align	2
	.globl	flush_args
flush_args:
	.word	0, 0
	.space	256
flush_stack_top:
