! Entry and exit of one oracle case (see insn_oracle.c).
	.text
	.little

! void oracle_run_case(const unsigned* in): loads the whole register state
! from the input record and jumps to the case's code; the case ends in the
! signal handler, which resumes at oracle_resume and so returns from here.
	.global	oracle_run_case
	.align	2
oracle_run_case:
	mov.l	r8, @-r15
	mov.l	r9, @-r15
	mov.l	r10, @-r15
	mov.l	r11, @-r15
	mov.l	r12, @-r15
	mov.l	r13, @-r15
	mov.l	r14, @-r15
	sts.l	pr, @-r15
	sts.l	mach, @-r15
	sts.l	macl, @-r15
	stc.l	gbr, @-r15
	movt	r0
	mov.l	r0, @-r15
	mov.l	.Lsaved_sp, r0
	mov.l	r15, @r0
	! FP banks: physical bank 0 with FR = 0, then bank 1 with FR = 1.
	mov	#0, r1
	lds	r1, fpscr
	mov	r4, r2
	add	#100, r2
	fmov.s	@r2+, fr0
	fmov.s	@r2+, fr1
	fmov.s	@r2+, fr2
	fmov.s	@r2+, fr3
	fmov.s	@r2+, fr4
	fmov.s	@r2+, fr5
	fmov.s	@r2+, fr6
	fmov.s	@r2+, fr7
	fmov.s	@r2+, fr8
	fmov.s	@r2+, fr9
	fmov.s	@r2+, fr10
	fmov.s	@r2+, fr11
	fmov.s	@r2+, fr12
	fmov.s	@r2+, fr13
	fmov.s	@r2+, fr14
	fmov.s	@r2+, fr15
	mov.l	.Lfr1, r1
	lds	r1, fpscr
	fmov.s	@r2+, fr0
	fmov.s	@r2+, fr1
	fmov.s	@r2+, fr2
	fmov.s	@r2+, fr3
	fmov.s	@r2+, fr4
	fmov.s	@r2+, fr5
	fmov.s	@r2+, fr6
	fmov.s	@r2+, fr7
	fmov.s	@r2+, fr8
	fmov.s	@r2+, fr9
	fmov.s	@r2+, fr10
	fmov.s	@r2+, fr11
	fmov.s	@r2+, fr12
	fmov.s	@r2+, fr13
	fmov.s	@r2+, fr14
	fmov.s	@r2+, fr15
	mov	r4, r5
	add	#64, r5
	mov.l	@(0,r5), r1
	ldc	r1, gbr
	mov.l	@(4,r5), r1
	lds	r1, mach
	mov.l	@(8,r5), r1
	lds	r1, macl
	mov.l	@(12,r5), r1
	lds	r1, pr
	mov.l	@(16,r5), r1
	lds	r1, fpul
	! Q and M through DIV0S, then S = 0 and T.
	mov.l	@(28,r5), r1
	mov	#31, r6
	mov	r1, r3
	shld	r6, r3
	mov	r1, r2
	shlr	r2
	shld	r6, r2
	div0s	r2, r3
	clrs
	mov.l	@(24,r5), r1
	shlr	r1
	mov.l	@(20,r5), r1
	lds	r1, fpscr
	mov.l	@(32,r5), r14
	mov	r4, r15
	mov.l	@(0,r15), r0
	mov.l	@(4,r15), r1
	mov.l	@(8,r15), r2
	mov.l	@(12,r15), r3
	mov.l	@(16,r15), r4
	mov.l	@(20,r15), r5
	mov.l	@(24,r15), r6
	mov.l	@(28,r15), r7
	mov.l	@(32,r15), r8
	mov.l	@(36,r15), r9
	mov.l	@(40,r15), r10
	mov.l	@(44,r15), r11
	mov.l	@(48,r15), r12
	mov.l	@(52,r15), r13
	jmp	@r14
	mov.l	@(56,r15), r14

! The signal handler's exit (its context's pc is set here): back to the
! caller of oracle_run_case, with the registers (T included) that
! the compiler expects a call to keep.
	.global	oracle_resume
	.align	2
oracle_resume:
	mov.l	.Lsaved_sp, r0
	mov.l	@r0, r15
	mov.l	.Lpr1, r1
	lds	r1, fpscr
	mov.l	@r15+, r0
	shlr	r0
	ldc.l	@r15+, gbr
	lds.l	@r15+, macl
	lds.l	@r15+, mach
	lds.l	@r15+, pr
	mov.l	@r15+, r14
	mov.l	@r15+, r13
	mov.l	@r15+, r12
	mov.l	@r15+, r11
	mov.l	@r15+, r10
	mov.l	@r15+, r9
	rts
	mov.l	@r15+, r8

! The signal handler (r4 sig, r5 info, r6 ucontext): first stores T, FPUL,
! FPSCR and both FP banks as the case left them, then continues in C.
	.global	oracle_signal_entry
	.align	2
oracle_signal_entry:
	movt	r0
	mov.l	.Lfp_out, r1
	mov.l	r0, @(8,r1)
	sts	fpul, r0
	mov.l	r0, @r1
	sts	fpscr, r0
	mov.l	r0, @(4,r1)
	add	#76, r1
	mov	#0, r0
	lds	r0, fpscr
	fmov.s	fr15, @-r1
	fmov.s	fr14, @-r1
	fmov.s	fr13, @-r1
	fmov.s	fr12, @-r1
	fmov.s	fr11, @-r1
	fmov.s	fr10, @-r1
	fmov.s	fr9, @-r1
	fmov.s	fr8, @-r1
	fmov.s	fr7, @-r1
	fmov.s	fr6, @-r1
	fmov.s	fr5, @-r1
	fmov.s	fr4, @-r1
	fmov.s	fr3, @-r1
	fmov.s	fr2, @-r1
	fmov.s	fr1, @-r1
	fmov.s	fr0, @-r1
	add	#127, r1
	add	#1, r1
	mov.l	.Lfr1, r0
	lds	r0, fpscr
	fmov.s	fr15, @-r1
	fmov.s	fr14, @-r1
	fmov.s	fr13, @-r1
	fmov.s	fr12, @-r1
	fmov.s	fr11, @-r1
	fmov.s	fr10, @-r1
	fmov.s	fr9, @-r1
	fmov.s	fr8, @-r1
	fmov.s	fr7, @-r1
	fmov.s	fr6, @-r1
	fmov.s	fr5, @-r1
	fmov.s	fr4, @-r1
	fmov.s	fr3, @-r1
	fmov.s	fr2, @-r1
	fmov.s	fr1, @-r1
	fmov.s	fr0, @-r1
	mov.l	.Lpr1, r0
	lds	r0, fpscr
	mov.l	.Lhandler, r0
	jmp	@r0
	nop

	.align	2
.Lsaved_sp:	.long	oracle_saved_sp
.Lfp_out:	.long	oracle_fp_out
.Lhandler:	.long	oracle_signal
.Lfr1:		.long	0x00200000
.Lpr1:		.long	0x00080000
	.section .note.GNU-stack,"",@progbits
