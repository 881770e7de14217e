! Process entry for timing the benchmark kernels (kernels.s) under qemu-sh4:
!   qemu-sh4 qemu_kernels.elf i|f PASSES
! runs the integer or the float kernel for PASSES outer passes on a table
! filled as the interpreter benchmark fills it, then exits with status 0.
	.text
	.little
	.global	_start
_start:
	! FPSCR = 0 (single precision, round to nearest), as the benchmark's
	! context starts; qemu starts a process with PR = 1.
	mov	#0, r0
	lds	r0, fpscr
	mov.l	@(8,r15), r4	! argv[1]
	mov.l	@(12,r15), r5	! argv[2]
	mov	#0, r9
1:	mov.b	@r5+, r0	! r9 = decimal value of argv[2]
	tst	r0, r0
	bt	2f
	add	#-48, r0
	mov	r9, r1
	shll2	r9
	add	r1, r9
	shll	r9
	bra	1b
	add	r0, r9
2:	mov.l	table_p, r8	! table[i] = 1.0f + 0.001f * i
	mov	r8, r1
	fldi1	fr1
	mov.l	milli, r0
	lds	r0, fpul
	fsts	fpul, fr3
	mov	#0, r2
	mov.w	n256, r3
3:	lds	r2, fpul
	float	fpul, fr2
	fmul	fr3, fr2
	fadd	fr1, fr2
	fmov.s	fr2, @r1
	add	#4, r1
	add	#1, r2
	cmp/eq	r3, r2
	bf	3b
	mov.b	@r4, r0		! 'f': the float kernel, else the integer one
	cmp/eq	#102, r0
	mov.l	int_p, r1
	bf	4f
	mov.l	fp_p, r1
4:	jsr	@r1
	nop
	mov	#1, r3		! exit(0)
	mov	#0, r4
	trapa	#0x13

	.align	1
n256:	.word	256
	.align	2
table_p: .long	table
milli:	.long	0x3A83126F	! 0.001f
int_p:	.long	int_kernel
fp_p:	.long	fp_kernel

	.bss
	.align	4
table:	.space	1024
