@ The test title's sound program for the AICA's ARM7 (ARMv4, word accesses
@ only). It writes a square wave into sound RAM, sets up a one-step gain on
@ the effects DSP, keys on three channels (left, right, and one heard only
@ through the DSP), tells the SH-4 by its interrupt, then counts a heartbeat.
	.arm
	.text
	.global	_start
_start:
	b	reset			@ reset
	b	hang			@ undefined instruction
	b	hang			@ software interrupt
	b	hang			@ prefetch abort
	b	hang			@ data abort
	b	hang			@ reserved
	b	hang			@ interrupt
hang:
	b	hang			@ fast interrupt (never enabled)

	.equ	REGS, 0x00800000
	.equ	WAVE, 0x10000		@ 100 samples of 16-bit PCM: 441 Hz
	.equ	HALF_WORDS, 25		@ two samples per word, 50 per half
	.equ	HEARTBEAT, 0x1F000

reset:
	@ The wave: 50 samples high, 50 low.
	mov	r3, #WAVE
	ldr	r4, =0x20002000
	mov	r5, #HALF_WORDS
1:	str	r4, [r3], #4
	subs	r5, r5, #1
	bne	1b
	ldr	r4, =0xE000E000
	mov	r5, #HALF_WORDS
2:	str	r4, [r3], #4
	subs	r5, r5, #1
	bne	2b

	@ Effects DSP: step 0 takes effect send 0 times COEF 0 (one half);
	@ step 1 writes the result to output 0, mixed at full level, centred.
	ldr	r2, =REGS + 0x3000
	ldr	r1, =0x4000
	str	r1, [r2]		@ COEF 0
	ldr	r2, =REGS + 0x3400
	ldr	r1, =0xB000		@ X = inputs, Y = coefficient, mixer input 0
	str	r1, [r2, #4]
	mov	r1, #0x0002		@ B = 0
	str	r1, [r2, #8]
	ldr	r1, =0x1002		@ write output 0
	str	r1, [r2, #24]
	ldr	r2, =REGS + 0x2000
	ldr	r1, =0x0F00
	str	r1, [r2]

	@ Master volume.
	ldr	r2, =REGS + 0x2800
	mov	r1, #0x0F
	str	r1, [r2]

	@ Channels 0 (left), 1 (right), 2 (effect send only).
	ldr	r0, =REGS
	ldr	r6, =0x0F1F		@ direct level 15, pan left
	mov	r7, #0			@ no effect send
	bl	channel
	add	r0, r0, #0x80
	ldr	r6, =0x0F0F		@ pan right
	bl	channel
	add	r0, r0, #0x80
	mov	r6, #0			@ no direct sound
	mov	r7, #0xF0		@ send level 15 to mixer input 0
	bl	channel

	@ Key on all three at once.
	ldr	r0, =REGS
	ldr	r1, =0xC201		@ KYONEX | KYONB | loop | start address high
	str	r1, [r0]

	@ Tell the SH-4.
	ldr	r2, =REGS + 0x28B8
	mov	r1, #0x20
	str	r1, [r2]

	mov	r3, #HEARTBEAT
	mov	r4, #0
beat:	add	r4, r4, #1
	str	r4, [r3]
	b	beat

@ channel: r0 = the channel's registers, r6 = level and pan word, r7 = the
@ effect send word. 16-bit PCM at WAVE, looped over its 100 samples, at the
@ output rate (octave 0, FNS 0), fastest attack, filter off.
channel:
	mov	r1, #0
	str	r1, [r0, #0x04]		@ start address low half (WAVE = 0x1_0000)
	str	r1, [r0, #0x08]		@ loop start
	mov	r1, #100
	str	r1, [r0, #0x0C]		@ loop end
	mov	r1, #0x1F
	str	r1, [r0, #0x10]		@ attack rate 31
	mov	r1, #0x3C00
	str	r1, [r0, #0x14]		@ no key rate scaling
	mov	r1, #0
	str	r1, [r0, #0x18]		@ pitch
	str	r1, [r0, #0x1C]		@ no LFO
	str	r7, [r0, #0x20]
	str	r6, [r0, #0x24]
	mov	r1, #0x20
	str	r1, [r0, #0x28]		@ full level, filter off
	ldr	r1, =0x4201
	str	r1, [r0]		@ key on, loop, start address high
	mov	pc, lr
	.ltorg
