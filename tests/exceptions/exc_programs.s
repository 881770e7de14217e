! Guest code for the exception tests, linked at 0x8C010000, which the tests
! use as VBR: the trap handler stands at VBR + 0x100, the interrupt handler
! at VBR + 0x600. Both run in the interpreter. The routines after them are
! untranslated functions that the dispatcher hands to the interpreter.
    .text
    .global vbr_base
vbr_base:

    .org 0x100
! TRAPA: r8 = TRA, r9 = EXPEVT (neither is banked). trap_mode selects what
! the handler does then:
!   0: RTE;
!   1: a task switcher: TRAPA #1 counts in a_traps and, the first time only,
!      saves SPC and R15 and switches to switch_task_b; TRAPA #2 switches
!      back to the saved SPC and R15.
    .global trap_handler
trap_handler:
    mov.l tra_addr, r0
    mov.l @r0, r8
    mov.l expevt_addr, r0
    mov.l @r0, r9
    mov.l trap_mode_addr, r0
    mov.l @r0, r0
    cmp/eq #1, r0
    bt trap_switch
trap_rte:
    rte
    nop
trap_switch:
    mov r8, r0
    cmp/eq #8, r0
    bt trap_back
    mov.l a_traps_addr, r1
    mov.l @r1, r0
    add #1, r0
    mov.l r0, @r1
    cmp/eq #1, r0
    bf trap_rte
    mov.l saved_spc_addr, r1
    stc spc, r0
    mov.l r0, @r1
    mov.l saved_sp_addr, r1
    mov.l r15, @r1
    mov.l task_b_addr, r0
    ldc r0, spc
    mov.l task_b_sp, r15
    rte
    nop
trap_back:
    mov.l saved_spc_addr, r1
    mov.l @r1, r0
    ldc r0, spc
    mov.l saved_sp_addr, r1
    mov.l @r1, r15
    rte
    nop
    .balign 4
tra_addr:       .long 0xFF000020
expevt_addr:    .long 0xFF000024
trap_mode_addr: .long trap_mode
a_traps_addr:   .long a_traps
saved_spc_addr: .long saved_spc
saved_sp_addr:  .long saved_sp
task_b_addr:    .long switch_task_b
task_b_sp:      .long 0x8C00E000
    .global trap_mode
trap_mode:      .long 0
    .global a_traps
a_traps:        .long 0
saved_spc:      .long 0
saved_sp:       .long 0

! Two tasks for the switcher: A traps once and then stops the run through
! the translated t_stop; B traps back to A.
    .global switch_task_a
switch_task_a:
    trapa #1
    mov.l stop_fn_addr, r1
    jmp @r1
    nop
    .global switch_task_b
switch_task_b:
    trapa #2
    bra switch_task_b
    nop
    .balign 4
stop_fn_addr: .long 0x8C010A20

    .org 0x600
! Interrupts. irq_mode selects what the handler does:
!   0: acknowledge every raised normal Holly interrupt, count, RTE;
!   1: the same, then switch tasks to irq_new_spc / irq_new_sp;
!   2: no acknowledgement: call the probe at the first BIOS vector, unmask
!      everything and spin, so that the same source nests again.
    .global irq_handler
irq_handler:
    mov.l mode_addr, r1
    mov.l @r1, r2
    mov #2, r0
    cmp/eq r0, r2
    bt irq_nest
    mov.l istnrm_addr, r1
    mov.l @r1, r0
    mov.l r0, @r1
    mov.l count_addr, r1
    mov.l @r1, r0
    add #1, r0
    mov.l r0, @r1
    mov #1, r0
    cmp/eq r0, r2
    bt irq_switch
    rte
    nop
irq_switch:
    mov.l new_spc_addr, r1
    mov.l @r1, r0
    ldc r0, spc
    mov.l new_sp_addr, r1
    mov.l @r1, r15
    rte
    nop
irq_nest:
    mov.l probe_addr, r1
    jsr @r1
    nop
    mov.l open_sr, r0
    ldc r0, sr
irq_spin:
    bra irq_spin
    nop
    .balign 4
mode_addr:    .long irq_mode
istnrm_addr:  .long 0xA05F6900
count_addr:   .long irq_count
new_spc_addr: .long irq_new_spc
new_sp_addr:  .long irq_new_sp
probe_addr:   .long 0x8C001000
open_sr:      .long 0x60000000
    .global irq_mode
irq_mode:     .long 0
    .global irq_count
irq_count:    .long 0
    .global irq_new_spc
irq_new_spc:  .long 0
    .global irq_new_sp
irq_new_sp:   .long 0

    .org 0x800
! r0 = r4 + r5.
    .global u_add
u_add:
    mov r4, r0
    rts
    add r5, r0

! Calls the translated function at t_mark_addr, then returns r0 = r4 + 1.
    .global u_calls
u_calls:
    sts.l pr, @-r15
    mov.l t_mark_addr, r1
    jsr @r1
    nop
    lds.l @r15+, pr
    mov r4, r0
    rts
    add #1, r0

! No instruction: the interpreter faults here.
    .global u_bad
u_bad:
    .word 0x0000

! A resumption target: r10 = 0x5A, then RTS to wherever PR points.
    .global u_resume
u_resume:
    mov #0x5A, r10
    rts
    nop

! Ends the running exception from inside a subroutine the handler called.
    .global u_rte
u_rte:
    rte
    nop

! Jumps to the translated function at t_stop_addr, which stops the run.
    .global u_to_stop
u_to_stop:
    mov.l t_stop_addr, r1
    jmp @r1
    nop
    .balign 4
t_mark_addr: .long 0x8C010A00
t_stop_addr: .long 0x8C010A20

! A program that takes a trap and goes on.
    .global trap_program
trap_program:
    mov #3, r11
    .global trap_insn
trap_insn:
    trapa #0x42
    add #1, r11
    rts
    nop

    .org 0xA00
! The guest code of the function that the tests also register translated;
! when it is interpreted instead, r9 tells.
    .global t_mark
t_mark:
    mov #0x66, r9
    rts
    nop
