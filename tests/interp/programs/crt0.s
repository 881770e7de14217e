! Start-up of the compiled test programs, linked first so its header sits at
! the start of the image: the address of compute() at +4, of the stack top
! at +8 and of the image itself at +12. Under qemu-sh4 it runs compute() on its own stack, writes the
! 32-bit result to standard output and exits; the interpreter reads the
! header and calls compute() itself, on the same stack.
	.text
	.little
	.global	_start
_start:
	bra	1f
	nop
	.align	2
	.long	compute
	.long	stack_top
	.long	_start
1:	mov.l	2f, r15
	mov.l	3f, r0
	jsr	@r0
	nop
	mov.l	4f, r1
	mov.l	r0, @r1
	mov	#4, r3
	mov	#1, r4
	mov	r1, r5
	mov	#4, r6
	trapa	#0x13
	mov	#1, r3
	mov	#0, r4
	trapa	#0x13
	.align	2
2:	.long	stack_top
3:	.long	compute
4:	.long	result
	.section .bss
	.align	3
	.space	65536
stack_top:
result:	.space	8
	.section .note.GNU-stack,"",@progbits
