@ Entry of the compiled kernels: own stack, run them, write the results to
@ stdout and exit. In the ARM7 core the first SWI lands on vector 8, where the
@ test stops and reads the results from memory instead.
        .arm
        .section .text.start, "ax"
        .global _start
_start: ldr     sp, =stack_top
        bl      run_kernels
        mov     r0, #1
        ldr     r1, =results
        mov     r2, #256
        mov     r7, #4                  @ write
        swi     0
        mov     r0, #0
        mov     r7, #1                  @ exit
        swi     0
        .ltorg
        .bss
        .align  3
        .space  16384
stack_top:
