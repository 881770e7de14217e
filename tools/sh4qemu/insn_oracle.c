/* SH-4 instruction oracle, run under qemu-sh4 for the interpreter's
 * differential test. Freestanding: raw Linux system calls, no C library.
 *
 * Reads input records (insn_oracle.h) from standard input until end of file.
 * For each: fills the data buffer from the seed, writes the instruction and
 * its slot into the code region, loads the whole register state and runs
 * from the stub. The case ends at the first undefined word reached (the
 * word after the instruction, or a branch target), whose SIGILL handler
 * records the state; the output record goes to standard output. */
#include "insn_oracle.h"

typedef unsigned int u32;

static long sys6(long n, long a, long b, long c, long d, long e, long f) {
  register long r3 __asm__("r3") = n;
  register long r4 __asm__("r4") = a;
  register long r5 __asm__("r5") = b;
  register long r6 __asm__("r6") = c;
  register long r7 __asm__("r7") = d;
  register long r0 __asm__("r0") = e;
  register long r1 __asm__("r1") = f;
  __asm__ volatile("trapa #0x16"
                   : "+r"(r0)
                   : "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7), "r"(r1)
                   : "memory", "t");
  return r0;
}
#define SYS_exit 1
#define SYS_read 3
#define SYS_write 4
#define SYS_rt_sigreturn 173
#define SYS_rt_sigaction 174
#define SYS_sigaltstack 186
#define SYS_mmap2 192

void oracle_run_case(const u32* in);
void oracle_resume(void);
void oracle_signal_entry(int sig, void* info, void* uc);
void oracle_signal(int sig, void* info, u32* uc);

u32 oracle_saved_sp;
/* fpul, fpscr, T, bank 0 [16], bank 1 [16] as the case left them. */
u32 oracle_fp_out[3 + 32];
static u32* g_out;

/* Word offsets in qemu-sh4's ucontext. Its saved SR lacks T (and Q, M),
 * so the entry code records T itself; the saved FP registers are only
 * bank 0, so it stores both banks itself too. */
enum { UC_GREGS = 8, UC_PC = 24, UC_PR = 25, UC_SR = 26, UC_GBR = 27, UC_MACH = 28, UC_MACL = 29 };

void oracle_signal(int sig, void* info, u32* uc) {
  (void)info;
  u32* o = g_out;
  for (int i = 0; i < 16; ++i) o[OUT_R + i] = uc[UC_GREGS + i];
  o[OUT_GBR] = uc[UC_GBR];
  o[OUT_MACH] = uc[UC_MACH];
  o[OUT_MACL] = uc[UC_MACL];
  o[OUT_PR] = uc[UC_PR];
  o[OUT_SR] = (uc[UC_SR] & ~1u) | (oracle_fp_out[2] & 1u);
  o[OUT_PC] = uc[UC_PC];
  o[OUT_SIGNAL] = (u32)sig;
  o[OUT_FPUL] = oracle_fp_out[0];
  o[OUT_FPSCR] = oracle_fp_out[1];
  for (int i = 0; i < 32; ++i) o[OUT_BANK0 + i] = oracle_fp_out[3 + i];
  uc[UC_PC] = (u32)oracle_resume;
}

static void restorer(void) { sys6(SYS_rt_sigreturn, 0, 0, 0, 0, 0, 0); }

/* rt_sigaction with SA_SIGINFO | SA_RESTORER | SA_ONSTACK | SA_NODEFER:
 * the case's r15 is arbitrary, so the handler runs on its own stack, and
 * NODEFER keeps the next case's signal deliverable. */
static void handle(int sig) {
  u32 act[5] = {(u32)oracle_signal_entry, 0x4C000004u, (u32)restorer, 0, 0};
  sys6(SYS_rt_sigaction, sig, (long)act, 0, 8, 0, 0);
}

static int read_all(void* buf, int n) {
  char* p = (char*)buf;
  int got = 0;
  while (got < n) {
    long r = sys6(SYS_read, 0, (long)(p + got), n - got, 0, 0, 0);
    if (r <= 0) return got;
    got += (int)r;
  }
  return got;
}

static void write_all(const void* buf, int n) {
  const char* p = (const char*)buf;
  while (n > 0) {
    long r = sys6(SYS_write, 1, (long)p, n, 0, 0, 0);
    if (r <= 0) break;
    p += r;
    n -= (int)r;
  }
}

static void fill_data(u32 seed) {
  volatile u32* d = (volatile u32*)ORACLE_DATA;
  u32 s = seed | 1u;
  for (u32 i = 0; i < ORACLE_DATA_SIZE / 4; ++i) d[i] = oracle_next(&s);
}

static void diff_data(u32 seed, u32* out) {
  const volatile unsigned char* d = (const volatile unsigned char*)ORACLE_DATA;
  u32 s = seed | 1u, n = 0;
  for (u32 i = 0; i < ORACLE_DATA_SIZE / 4; ++i) {
    u32 w = oracle_next(&s);
    for (u32 b = 0; b < 4; ++b) {
      u32 off = 4 * i + b;
      u32 was = (w >> (8 * b)) & 0xFF;
      if (d[off] != was) {
        if (n < ORACLE_MAX_CHANGES) out[OUT_CHANGES + n] = (off << 8) | d[off];
        ++n;
      }
    }
  }
  out[OUT_NCHANGES] = n;
}

#define BATCH 64
static u32 in_buf[IN_WORDS * BATCH];
static u32 out_buf[OUT_WORDS * BATCH];
static u32 case_state[IN_WORDS];
static u32 signal_stack[4096];

void _start(void) {
  /* The RWX code page and the data buffer at fixed addresses. */
  sys6(SYS_mmap2, ORACLE_PAGE, ORACLE_PAGE_SIZE, 7, 0x32 /* PRIVATE|FIXED|ANON */, -1, 0);
  sys6(SYS_mmap2, ORACLE_DATA, ORACLE_DATA_SIZE, 3, 0x32, -1, 0);
  volatile unsigned short* page = (volatile unsigned short*)ORACLE_PAGE;
  for (u32 off = 0; off < ORACLE_PAGE_SIZE; off += 2) page[off / 2] = (unsigned short)oracle_fill_word(off);
  u32 ss[3] = {(u32)signal_stack, 0, sizeof signal_stack};
  sys6(SYS_sigaltstack, (long)ss, 0, 0, 0, 0, 0);
  handle(4);  /* SIGILL */
  handle(7);  /* SIGBUS */
  handle(8);  /* SIGFPE */
  handle(11); /* SIGSEGV */
  /* The page holds the fill and the current case's code. A case with the
   * same code as the one before reuses it: rewriting code qemu has
   * translated is what costs most. */
  u32 cur_off = 0, cur_n = 0, cur_code[4] = {0, 0, 0, 0};
  for (;;) {
    int got = read_all(in_buf, (int)sizeof in_buf);
    int records = got / (IN_WORDS * 4);
    for (int i = 0; i < records; ++i) {
      const u32* in = &in_buf[IN_WORDS * i];
      u32* out = &out_buf[OUT_WORDS * i];
      for (u32 w = 0; w < OUT_WORDS; ++w) out[w] = 0;
      for (u32 w = 0; w < IN_WORDS; ++w) case_state[w] = in[w];
      u32 off = (in[IN_ENTRY] - ORACLE_PAGE) & (ORACLE_PAGE_SIZE - 2);
      u32 n = in[IN_NCODE];
      if (n > ORACLE_MAX_CODE || off + 2 * n > ORACLE_PAGE_SIZE) n = 0;
      case_state[IN_ENTRY] = ORACLE_PAGE + off;
      int same = off == cur_off && n == cur_n;
      for (u32 w = 0; w < 4; ++w) same = same && in[IN_CODE + w] == cur_code[w];
      if (!same) {
        for (u32 k = 0; k < cur_n; ++k) page[cur_off / 2 + k] = (unsigned short)oracle_fill_word(cur_off + 2 * k);
        for (u32 k = 0; k < n; ++k) page[off / 2 + k] = (unsigned short)(in[IN_CODE + k / 2] >> (16 * (k & 1)));
        cur_off = off;
        cur_n = n;
        for (u32 w = 0; w < 4; ++w) cur_code[w] = in[IN_CODE + w];
      }
      fill_data(in[IN_SEED]);
      g_out = out;
      oracle_run_case(case_state);
      diff_data(in[IN_SEED], out);
    }
    write_all(out_buf, records * OUT_WORDS * 4);
    if (got < (int)sizeof in_buf) break;
  }
  sys6(SYS_exit, 0, 0, 0, 0, 0, 0);
  for (;;) {
  }
}
