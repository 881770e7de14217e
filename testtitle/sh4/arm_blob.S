! The ARM7 sound program, built at the same time, kept 32-byte aligned so
! that G2 DMA can move it straight from here.
	.section .rodata.arm, "a"
	.balign	32
	.global	arm_program
arm_program:
	.incbin	"sound_arm.bin"
	.global	arm_program_end
arm_program_end:
	.balign	32
