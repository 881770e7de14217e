@ Single-instruction runner for the ARM7 differential tests (qemu-arm -cpu sa1100).
@ Reads records {insn, r0-r12, flags, scratch[128]} from stdin, executes the
@ instruction in `slot` with those registers and that scratch memory, and
@ writes {status, r0-r12, cpsr, scratch[128]}. status is 0, or the signal
@ (SIGILL 4, SIGBUS 7, SIGSEGV 11) the instruction raised.
@ Layout is fixed by runner.ld: slot at 0x11000, scratch at 0x20000.
        .arm
        .syntax unified
        .equ RECSIZE, 188
        .equ OUTSIZE, 188

        .text
        .global _start
_start:
        b       start

start:  ldr     r0, =0x11000            @ make the slot's page writable
        mov     r1, #0x1000
        mov     r2, #7
        mov     r7, #125                @ mprotect
        swi     0
        mov     r0, #4                  @ SIGILL
        bl      catch
        mov     r0, #7                  @ SIGBUS
        bl      catch
        mov     r0, #11                 @ SIGSEGV
        bl      catch

loop:   ldr     r4, =rec
        mov     r5, #RECSIZE
1:      mov     r0, #0
        mov     r1, r4
        mov     r2, r5
        mov     r7, #3                  @ read
        swi     0
        cmp     r0, #0
        ble     done
        add     r4, r4, r0
        subs    r5, r5, r0
        bne     1b

        ldr     r0, =rec
        ldr     r1, [r0]
        ldr     r2, =slot
        str     r1, [r2]
        add     r0, r0, #60
        ldr     r1, =scratch
        mov     r2, #128
2:      ldr     r3, [r0], #4
        str     r3, [r1], #4
        subs    r2, r2, #4
        bne     2b
        ldr     r0, =out                @ clear the result registers
        mov     r1, #0
        mov     r2, #60
3:      str     r1, [r0], #4
        subs    r2, r2, #4
        bne     3b

        ldr     r0, =rec
        ldr     r1, [r0, #56]
        msr     cpsr_f, r1
        add     r13, r0, #4
        ldmia   r13, {r0-r12}
        ldr     r13, =stack_top         @ signal frames go here
        b       slot

finish: ldr     r0, =scratch
        ldr     r1, =out_scratch
        mov     r2, #128
4:      ldr     r3, [r0], #4
        str     r3, [r1], #4
        subs    r2, r2, #4
        bne     4b
        ldr     r4, =out
        mov     r5, #OUTSIZE
5:      mov     r0, #1
        mov     r1, r4
        mov     r2, r5
        mov     r7, #4                  @ write
        swi     0
        cmp     r0, #0
        ble     done
        add     r4, r4, r0
        subs    r5, r5, r0
        bne     5b
        b       loop

done:   mov     r0, #0
        mov     r7, #1                  @ exit
        swi     0

catch:  ldr     r1, =act                @ rt_sigaction(r0, &act, 0, 8)
        mov     r2, #0
        mov     r3, #8
        mov     r7, #174
        swi     0
        mov     pc, lr

@ handler(sig, info, ucontext): record the signal, resume at `finish`.
handler:
        ldr     r3, =out
        str     r0, [r3]
        ldr     r3, =finish
        str     r3, [r2, #92]           @ uc_mcontext.arm_pc
        mov     pc, lr
restorer:
        mov     r7, #173                @ rt_sigreturn
        swi     0
        .ltorg

        .org    0x1000                  @ own page: rewriting it spares the rest
slot:   .word   0
        ldr     r13, =out_regs
        stmia   r13, {r0-r12}
        mrs     r0, cpsr
        str     r0, [r13, #52]
        ldr     r13, =out
        mov     r0, #0
        str     r0, [r13]
        b       finish
        .ltorg

        .data
scratch: .space 128
rec:    .space  RECSIZE
out:    .word   0
out_regs: .space 56
out_scratch: .space 128
act:    .word   handler
        .word   0x04000004              @ SA_SIGINFO | SA_RESTORER
        .word   restorer
        .word   0, 0
        .bss
        .align  3
stack:  .space  8192
stack_top:
