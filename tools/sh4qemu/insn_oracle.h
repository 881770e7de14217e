/* Record layout of the instruction oracle (insn_oracle.c), shared with the
 * differential test. All fields are 32-bit little-endian words. */
#ifndef VEXIL_SH4QEMU_INSN_ORACLE_H
#define VEXIL_SH4QEMU_INSN_ORACLE_H

/* Each case runs in one mapped 4 KB code page whose neighbours are not
 * mapped: it ends at the first instruction fetched outside the page (a
 * branch target, or the end of the page after the code), whose SIGSEGV
 * handler records the state. The case's code words start with
 * ORACLE_RELOAD (mov.l @(60,r15),r15, the last register load); the
 * remaining words of the page hold oracle_fill_word, data for PC-relative
 * loads. Memory operands point into the 4 KB data buffer, filled from a
 * per-case seed before each case. */
#define ORACLE_PAGE 0x00A01000u
#define ORACLE_PAGE_SIZE 0x1000u
#define ORACLE_DATA 0x00B00000u
#define ORACLE_DATA_SIZE 0x1000u
#define ORACLE_RELOAD 0x5FFFu
#define ORACLE_MAX_CODE 8u
#define ORACLE_MAX_CHANGES 16u

/* The code page's word at byte offset `off`. */
static inline unsigned oracle_fill_word(unsigned off) {
  unsigned h = (off + 1u) * 0x9E3779B1u;
  return (h >> 16) & 0xFFFFu;
}

/* xorshift32 from (seed | 1) fills the data buffer. */
static inline unsigned oracle_next(unsigned* s) {
  unsigned x = *s;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *s = x;
  return x;
}

/* Offsets (in words) inside an input record. */
enum {
  IN_R = 0,         /* r0..r15 */
  IN_GBR = 16,
  IN_MACH = 17,
  IN_MACL = 18,
  IN_PR = 19,
  IN_FPUL = 20,
  IN_FPSCR = 21,
  IN_T = 22,
  IN_QM = 23,       /* bit 0 Q, bit 1 M */
  IN_ENTRY = 24,    /* where the code words go (and where it starts) */
  IN_BANK0 = 25,    /* physical FP bank 0 (FR when FPSCR.FR = 0) */
  IN_BANK1 = 41,    /* physical FP bank 1 */
  IN_NCODE = 57,    /* code halfwords, at most ORACLE_MAX_CODE */
  IN_CODE = 58,     /* two halfwords a word, low half first */
  IN_SEED = 62,
  IN_WORDS = 63
};

/* Offsets (in words) inside an output record. */
enum {
  OUT_R = 0,
  OUT_GBR = 16,
  OUT_MACH = 17,
  OUT_MACL = 18,
  OUT_PR = 19,
  OUT_FPUL = 20,
  OUT_FPSCR = 21,
  OUT_SR = 22,
  OUT_PC = 23,      /* where the case stopped */
  OUT_SIGNAL = 24,  /* 11 (SIGSEGV) when it stopped as planned */
  OUT_BANK0 = 25,
  OUT_BANK1 = 41,
  OUT_NCHANGES = 57,
  OUT_CHANGES = 58, /* (offset << 8) | new byte, in address order */
  OUT_WORDS = 58 + ORACLE_MAX_CHANGES
};

#endif
