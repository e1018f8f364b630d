/*
 * A stand-in kernel for trying the loader: entered at its first byte, it
 * prints the four boot arguments it received on the UART, then spins.
 * Linked at 0x80060000, where the loader decompresses and enters it.
 */
#define UART_BASE     0xB8020000
#define UART_LSR      0x14
#define UART_LSR_THRE 0x20

	.set	noreorder
	.text
	.globl	_start
_start:
	move	$s0, $a0		/* keep the boot arguments */
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3
	li	$s4, UART_BASE

	la	$a0, hello
	bal	puts
	 nop
	la	$a0, arg0
	bal	puts
	 nop
	bal	puthex
	 move	$a0, $s0
	la	$a0, arg1
	bal	puts
	 nop
	bal	puthex
	 move	$a0, $s1
	la	$a0, arg2
	bal	puts
	 nop
	bal	puthex
	 move	$a0, $s2
	la	$a0, arg3
	bal	puts
	 nop
	bal	puthex
	 move	$a0, $s3
	la	$a0, eol
	bal	puts
	 nop
1:	b	1b			/* done: spin */
	 nop

/* putc(a0): wait for an empty transmit register, write, wait again.
   Clobbers t8, t9. */
putc:
	lw	$t9, UART_LSR($s4)
	andi	$t9, $t9, UART_LSR_THRE
	beqz	$t9, putc
	 nop
	sw	$a0, 0($s4)
2:	lw	$t9, UART_LSR($s4)
	andi	$t9, $t9, UART_LSR_THRE
	beqz	$t9, 2b
	 nop
	jr	$ra
	 nop

/* puts(a0): NUL-terminated string, LF followed by CR. */
puts:
	move	$t0, $ra
	move	$t1, $a0
3:	lbu	$a0, 0($t1)
	beqz	$a0, 4f
	 addiu	$t1, $t1, 1
	bal	putc
	 nop
	li	$t2, 10
	bne	$a0, $t2, 3b
	 nop
	bal	putc
	 li	$a0, 13
	b	3b
	 nop
4:	jr	$t0
	 nop

/* puthex(a0): eight hex digits. */
puthex:
	move	$t0, $ra
	move	$t1, $a0
	li	$t2, 8
5:	srl	$a0, $t1, 28
	sltiu	$t3, $a0, 10
	bnez	$t3, 6f
	 addiu	$a0, $a0, '0'
	addiu	$a0, $a0, 'a' - '0' - 10
6:	bal	putc
	 sll	$t1, $t1, 4
	addiu	$t2, $t2, -1
	bnez	$t2, 5b
	 nop
	jr	$t0
	 nop

	.align 2			/* strings stay in the one segment */
hello:	.asciz	"Sample kernel running, boot arguments:"
arg0:	.asciz	" a0="
arg1:	.asciz	" a1="
arg2:	.asciz	" a2="
arg3:	.asciz	" a3="
eol:	.asciz	"\n"
