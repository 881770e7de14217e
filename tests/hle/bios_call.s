! Guest code that reaches the BIOS through its vectors: system information
! call 3, then the drive status through the second GD-ROM vector.
	.text
	.little
	.global start
start:
	sts.l	pr, @-r15
	mov.l	vec_sysinfo, r1
	mov.l	@r1, r1
	mov	#3, r7
	jsr	@r1
	nop
	mov.l	out, r2
	mov.l	r0, @r2
	mov.l	vec_gdrom2, r1
	mov.l	@r1, r1
	mov.l	drive, r4
	mov	#0, r6
	mov	#4, r7
	jsr	@r1
	nop
	mov.l	out, r2
	mov.l	r0, @(4, r2)
	lds.l	@r15+, pr
	rts
	nop
	.align	2
vec_sysinfo:
	.long	0x8C0000B0
vec_gdrom2:
	.long	0x8C0000C0
out:
	.long	0x8C0F0000
drive:
	.long	0x8C0F0010
