! Guest source of the test kit's translated mini-programs. Linked at
! 0x0C100000; kit_programs.cpp holds their hand translation, which follows
! the form of translated functions exactly.
	.text
	.little

! sum_to: r0 = 1 + 2 + ... + r4 (r4 = 0 gives 0); r4 ends 0.
	.global sum_to
sum_to:
	mov	#0, r0
	tst	r4, r4
	bt	sum_done
	.global sum_loop
sum_loop:
	add	r4, r0
	dt	r4
	bf	sum_loop
	.global sum_done
sum_done:
	rts
	nop

! udiv: r0 = r4 / r5 (unsigned, 32 DIV1 steps); r1 = remainder before the
! restoring correction (DIV1's partial remainder).
	.global udiv
udiv:
	mov	#0, r1
	div0u
	.rept	32
	rotcl	r4
	div1	r5, r1
	.endr
	rotcl	r4
	rts
	mov	r4, r0

! caller: r0 = sum_to(r4) + udiv(r5, r6): one direct call (BSR) and one
! computed call (JSR through a P1 literal), PR and r8 saved on the stack.
	.global caller
caller:
	sts.l	pr, @-r15
	mov.l	r8, @-r15
	bsr	sum_to
	nop
	.global caller_ret1
caller_ret1:
	mov	r0, r8
	mov	r5, r4
	mov	r6, r5
	mov.l	udiv_p1, r1
	jsr	@r1
	nop
	.global caller_ret2
caller_ret2:
	add	r8, r0
	mov.l	@r15+, r8
	lds.l	@r15+, pr
	rts
	nop
	.align	2
udiv_p1:
	.long	udiv + 0x80000000

! jumper: returns to r4 instead of its caller (PR = r4, then RTS).
	.global jumper
jumper:
	lds	r4, pr
	rts
	nop

! landing: r0 = 0x55, then returns to r5.
	.global landing
landing:
	mov	#0x55, r0
	lds	r5, pr
	rts
	nop

! fpu_mix: FPSCR = r4; fr7 = FV0 . FV4 (FIPR); r0 = FTRC fr7; r1 = FTRC of
! the first element of XMTRX x FV8 (FTRV); FRCHG twice restores the banks.
	.global fpu_mix
fpu_mix:
	lds	r4, fpscr
	fipr	fv0, fv4
	ftrc	fr7, fpul
	sts	fpul, r0
	ftrv	xmtrx, fv8
	ftrc	fr8, fpul
	sts	fpul, r1
	frchg
	frchg
	rts
	nop
	.global kit_end
kit_end:
