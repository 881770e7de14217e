! Guest kernels for the interpreter benchmark. Linked at 0x0C010000. Each
! takes the table address in r8 and runs r9 outer passes (r9 = 0: about
! 2^32 passes, which the interpreter benchmark bounds by a step limit), then
! returns. The same code runs under qemu-sh4 for comparison (qemu_start.s).
	.text
	.little

! Integer: checksum of a 256-word table (loads, adds, shifts, xor, a
! counted inner loop and a backward branch).
	.global int_kernel
int_kernel:
	mov	#0, r0
int_outer:
	mov	r8, r1
	mov.w	count, r2
int_inner:
	mov.l	@r1+, r3
	add	r3, r0
	mov	r0, r4
	shll2	r4
	xor	r4, r0
	dt	r2
	bf	int_inner
	dt	r9
	bf	int_outer
	rts
	nop

! Float: a 4-term multiply-add chain over single-precision values.
	.global fp_kernel
fp_kernel:
	fldi1	fr0
	fldi0	fr4
fp_outer:
	mov	r8, r1
	mov.w	count, r2
fp_inner:
	fmov.s	@r1+, fr1
	fmul	fr0, fr1
	fadd	fr1, fr4
	fmac	fr0, fr1, fr4
	fneg	fr4
	dt	r2
	bf	fp_inner
	dt	r9
	bf	fp_outer
	rts
	nop

	.align	1
count:
	.word	256
