/* Operations of the SH-4 oracle (shared by oracle.c and the differential
 * test). Each is one instruction (or one instruction with its operand
 * set-up) whose result qemu-sh4 computes as the manual defines it.
 *
 * Not in the oracle, with the reason (covered by hand tables instead):
 *   DIV1        qemu-sh4 7.2 gives a wrong T in some cases (a zero divisor)
 *   ROTL, ROTR  qemu-sh4 7.2 computes T wrongly (not routines either)
 *   ADDV        qemu-sh4 7.2 writes the sum into Rm (not a routine)
 *   SUBV        qemu-sh4 7.2 computes T wrongly (not a routine)
 *   MAC.L, S=1  qemu does not model the 48-bit saturation
 *   FIPR, FTRV  qemu does not compute them as one rounding of double sums
 *   FSCA        qemu computes sine and cosine instead of the hardware table
 *   LDC SR      privileged; qemu-user cannot run it
 *   FTRC of NaN qemu gives 0x7FFFFFFF, the SH-4 0x80000000; the test
 *               feeds no NaN to FTRC (infinities and overflow are fed) */
#ifndef VEXIL_SH4ORACLE_OPS_H
#define VEXIL_SH4ORACLE_OPS_H
enum {
  OP_CMP_STR = 0,
  OP_DMULS = 1,
  OP_DMULU = 2,
  OP_MAC_L = 3,
  OP_ROTCL = 4,
  OP_ROTCR = 5,
  OP_SUBC = 6,
  OP_SHAD = 7,
  OP_SHLD = 8,
  OP_FTRC_SINGLE = 9,
  OP_FTRC_DOUBLE = 10,
  OP_FSQRT = 11,
  OP_COUNT = 12
};
#endif
