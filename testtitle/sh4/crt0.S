! The boot program's first instructions: a stack of our own at the top of
! main RAM, then the C start-up. Kept tiny on purpose: this stub is the one
! piece of the title that has a translated form (entry.cpp mirrors it
! instruction by instruction), so keep the two in step.
	.section .text.start, "ax"
	.global _start
_start:
	mov.l	.Lstack_top, r0
	mov	r15, r1
	mov	r0, r15
	mov.l	r1, @-r15		! the boot stack, for the way back
	sts.l	pr, @-r15
	mov.l	.Lcstart, r0
	jsr	@r0
	nop
	.global _start_return
_start_return:
	lds.l	@r15+, pr
	mov.l	@r15, r15
	rts
	nop
	.align	2
.Lstack_top:
	.long	_stack_top
.Lcstart:
	.long	cstart
