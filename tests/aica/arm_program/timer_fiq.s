@ Sound program for the device-level ARM7 test. Timer A overflows drive the
@ fast interrupt; the handler counts them in sound RAM, records the latched
@ level and acknowledges both the timer bit and the interrupt. After the
@ second overflow the main loop asks the SH-4 for attention once (MCIPD bit 5).
@ ARMv4 without halfword transfers or BX.
        .arm
        .text
        .global _start

        .equ    REGS,     0x00802800    @ AICA registers 0x2800-0x2FFF as the ARM sees them
        .equ    TIMER_A,  0x90
        .equ    SCIEB,    0x9C
        .equ    SCIRE,    0xA4
        .equ    SCILV0,   0xA8
        .equ    SCILV2,   0xB0
        .equ    MCIPD,    0xB8
        .equ    LEVEL,    0x500         @ 0x2D00: latched interrupt level
        .equ    ACK,      0x504         @ 0x2D04: interrupt acknowledge
        .equ    RESULTS,  0x1000        @ results block in sound RAM

_start: b       reset                   @ 0x00 reset
        b       .                       @ 0x04 undefined
        b       .                       @ 0x08 SWI
        b       .                       @ 0x0C prefetch abort
        b       .                       @ 0x10 data abort
        b       .                       @ 0x14 (reserved)
        b       .                       @ 0x18 IRQ

@ 0x1C: FIQ. r8-r12 are the handler's own; r13/r14 banked.
fiq:    mov     r8, #0x800000
        add     r8, r8, #0x2800
        mov     r10, #RESULTS
        ldr     r9, [r8, #LEVEL]
        str     r9, [r10, #4]           @ results+4: latched level
        ldr     r11, [r10]
        add     r11, r11, #1
        str     r11, [r10]              @ results+0: overflows handled
        mov     r11, #0x40
        str     r11, [r8, #SCIRE]       @ drop timer A's pending bit first,
        mov     r11, #1
        str     r11, [r8, #ACK]         @ then acknowledge: no re-latch
        subs    pc, lr, #4

reset:  ldr     r5, =REGS
        ldr     r0, =0x7FF
        str     r0, [r5, #SCIRE]        @ nothing stale pending
        mov     r0, #0x40               @ timer A (bit 6) at level 5
        str     r0, [r5, #SCILV0]
        str     r0, [r5, #SCILV2]
        ldr     r0, =0x2F8              @ prescale 4 samples, count 0xF8
        str     r0, [r5, #TIMER_A]
        mov     r0, #0x40
        str     r0, [r5, #SCIEB]
        mov     r4, #RESULTS
        msr     cpsr_c, #0x13           @ supervisor, IRQ and FIQ enabled

wait:   ldr     r0, [r4]
        cmp     r0, #2
        blt     wait
        mov     r1, #0x20
        str     r1, [r5, #MCIPD]        @ ARM-to-SH-4 request
        str     r1, [r4, #8]            @ results+8: request sent
idle:   ldr     r2, [r4, #12]
        add     r2, r2, #1
        str     r2, [r4, #12]           @ results+12: idle iterations
        b       idle
        .ltorg
