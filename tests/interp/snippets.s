! Small guest programs for the interpreter's stop-rule tests. Linked at
! 0x0C010000; the tests reach every label through the generated header.
	.text
	.little

	.global bt_ret
bt_ret:
	bt	bt_ret_target
	nop
	.global bt_ret_target
bt_ret_target:
	nop

	.global bfs_not_taken
bfs_not_taken:
	bf/s	bfs_far
	add	#1, r0
	.global bfs_next
bfs_next:
	nop
bfs_far:
	nop

	.global jsr_slot
jsr_slot:
	jsr	@r1
	mov	#0, r1

	.global bsr_slot
bsr_slot:
	bsr	bsr_target
	sts	pr, r2
	.global bsr_target
bsr_target:
	nop

	.global rts_lds
rts_lds:
	rts
	lds	r2, pr

	.global rte_cont
rte_cont:
	rte
	nop

	.global bra_fwd
bra_fwd:
	bra	bra_fwd_target
	nop
	nop
	.global bra_fwd_target
bra_fwd_target:
	nop
	nop

	.global ldc_loop
ldc_loop:
	ldc	r0, sr
	.global ldc_loop_head
ldc_loop_head:
	dt	r1
	bf	ldc_loop_head
	rts
	nop

	.global call_tr
call_tr:
	jsr	@r1
	nop
	.global call_tr_after
call_tr_after:
	nop

	.global jmp_tr
jmp_tr:
	jmp	@r1
	nop

	.global branch_in_slot
branch_in_slot:
	bra	branch_in_slot
	bt	branch_in_slot

	.global rec
rec:
	dt	r4
	bt	rec_done
	sts.l	pr, @-r15
	bsr	rec
	nop
	lds.l	@r15+, pr
rec_done:
	rts
	nop

	.global unbal
unbal:
	sts	pr, r9
	bsr	unbal_callee
	nop
	lds	r9, pr
	rts
	nop
unbal_callee:
	rts
	add	#4, r15

	.global pcrel_slot
pcrel_slot:
	bra	pcrel_slot_done
	mov.w	pcrel_word, r3
	.global pcrel_slot_done
pcrel_slot_done:
	nop
	.align	2
pcrel_word:
	.word	0x8123

	.global native_stub
native_stub:
	nop
	.global native_caller
native_caller:
	bsr	native_stub
	nop
	nop

	.global sleep_op
sleep_op:
	sleep
	nop

	.global snippets_end
snippets_end:
