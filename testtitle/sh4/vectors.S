! The title's exception vectors (VBR). General exceptions and TLB misses
! report and stop; interrupts save what C code may change and call
! irq_dispatch with INTEVT.
	.section .text.vectors, "ax"
	.balign	1024
	.global vbr_table
vbr_table:
	.skip	0x100
exc_general:
	mov.l	.Lexpevt, r4
	mov.l	@r4, r4
	mov.l	.Lfatal, r0
	jmp	@r0
	stc	spc, r5
	.align	2
.Lexpevt:
	.long	0xFF000024
.Lfatal:
	.long	exception_fatal

	.org	0x400
exc_tlb:
	mov.l	.Lexpevt2, r4
	mov.l	@r4, r4
	mov.l	.Lfatal2, r0
	jmp	@r0
	stc	spc, r5
	.align	2
.Lexpevt2:
	.long	0xFF000024
.Lfatal2:
	.long	exception_fatal

	.org	0x600
exc_interrupt:
	! r0-r7 are the handler's own bank here; r8-r14 C preserves.
	sts.l	pr, @-r15
	sts.l	mach, @-r15
	sts.l	macl, @-r15
	stc.l	gbr, @-r15
	sts.l	fpul, @-r15
	sts.l	fpscr, @-r15
	mov.l	.Lfpscr_c, r0
	lds	r0, fpscr
	mov.l	.Lintevt, r4
	mov.l	@r4, r4
	mov.l	.Ldispatch, r0
	jsr	@r0
	nop
	lds.l	@r15+, fpscr
	lds.l	@r15+, fpul
	ldc.l	@r15+, gbr
	lds.l	@r15+, macl
	lds.l	@r15+, mach
	lds.l	@r15+, pr
	rte
	nop
	.align	2
.Lfpscr_c:
	.long	0x000C0000
.Lintevt:
	.long	0xFF000028
.Ldispatch:
	.long	irq_dispatch
