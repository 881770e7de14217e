/* SH-4 oracle for the instruction routines, run under qemu-sh4. Freestanding
 * (no C library: raw Linux system calls). Reads records of six 32-bit words
 * {op, a, b, t, hi, lo} from standard input until end of file and writes
 * four words {result, t, hi, lo} per record to standard output. The ops are
 * listed in oracle_ops.h. */
#include "oracle_ops.h"

/* Works in batches of up to 256 records: _start fills in_buf, run() executes one SH-4 instruction
   per record, and the results go out in input order before the next batch is read. With no C
   library, sys3 is the only way to the kernel and _start ends the process itself. */
typedef unsigned int u32;

/* The kernel takes the call number in r3 and the arguments from r4 on, and returns in r0, so each
   value is pinned to its register. A negative result is an error. */
static long sys3(long n, long a, long b, long c) {
  register long r3 __asm__("r3") = n;
  register long r4 __asm__("r4") = a;
  register long r5 __asm__("r5") = b;
  register long r6 __asm__("r6") = c;
  register long r0 __asm__("r0");
  __asm__ volatile("trapa #0x13"
                   : "=r"(r0)
                   : "r"(r3), "r"(r4), "r"(r5), "r"(r6)
                   : "memory", "t");
  return r0;
}
#define SYS_exit 1
#define SYS_read 3
#define SYS_write 4

/* A pipe may deliver less than was asked for, so this keeps reading until n bytes arrive. A count
   below n therefore means end of file or an error. */
static int read_all(void* buf, int n) {
  char* p = (char*)buf;
  int got = 0;
  while (got < n) {
    long r = sys3(SYS_read, 0, (long)(p + got), n - got);
    if (r <= 0) return got;
    got += (int)r;
  }
  return got;
}

static void write_all(const void* buf, int n) {
  const char* p = (const char*)buf;
  while (n > 0) {
    long r = sys3(SYS_write, 1, (long)p, n);
    if (r <= 0) break;
    p += r;
    n -= (int)r;
  }
}

/* Outputs that an op does not produce stay zero. */
static void run(const u32* in, u32* out) {
  u32 op = in[0], a = in[1], b = in[2], t = in[3], hi = in[4], lo = in[5];
  u32 r = 0, tout = 0, mach = 0, macl = 0;
  /* Ops that read T load it first with SHLR of a register holding t. */
  switch (op) {
    case OP_CMP_STR:
      __asm__ volatile("cmp/str %2,%1\n\tmovt %0" : "=r"(tout) : "r"(a), "r"(b) : "t");
      break;
    case OP_DMULS:
      __asm__ volatile("dmuls.l %2,%3\n\tsts mach,%0\n\tsts macl,%1"
                       : "=r"(mach), "=r"(macl) : "r"(a), "r"(b) : "mach", "macl");
      break;
    case OP_DMULU:
      __asm__ volatile("dmulu.l %2,%3\n\tsts mach,%0\n\tsts macl,%1"
                       : "=r"(mach), "=r"(macl) : "r"(a), "r"(b) : "mach", "macl");
      break;
    case OP_MAC_L: {
      volatile u32 va = a, vb = b;
      const volatile u32* pa = &va;
      const volatile u32* pb = &vb;
      /* mac.l takes its operands from memory and advances both pointers, hence the copies and the
         "+r" operands. clrs turns saturation off, so the full 64-bit sum is kept: hi:lo =
         0:FFFFFFFF plus 1 * 1 gives 1:0. */
      __asm__ volatile("clrs\n\tlds %4,mach\n\tlds %5,macl\n\tmac.l @%2+,@%3+\n\t"
                       "sts mach,%0\n\tsts macl,%1"
                       : "=r"(mach), "=r"(macl), "+r"(pa), "+r"(pb)
                       : "r"(hi), "r"(lo) : "mach", "macl", "memory");
      break;
    }
    case OP_ROTCL:
      r = a;
      /* shlr moves only bit 0 of t into T. With a = 0x80000000 and t = 1, r becomes 1 and tout 1. */
      __asm__ volatile("shlr %2\n\trotcl %0\n\tmovt %1" : "+r"(r), "=r"(tout) : "r"(t) : "t");
      break;
    case OP_ROTCR:
      r = a;
      __asm__ volatile("shlr %2\n\trotcr %0\n\tmovt %1" : "+r"(r), "=r"(tout) : "r"(t) : "t");
      break;
    case OP_SUBC:
      r = a;
      /* T is the borrow in and out: 0 - 0 with t = 1 gives 0xFFFFFFFF and tout 1. */
      __asm__ volatile("shlr %3\n\tsubc %2,%0\n\tmovt %1"
                       : "+r"(r), "=r"(tout) : "r"(b), "r"(t) : "t");
      break;
    case OP_SHAD:
      r = a;
      /* A negative b shifts right, here with sign fill: 0x80000000 by -4 gives 0xF8000000, where
         shld gives 0x08000000. */
      __asm__ volatile("shad %1,%0" : "+r"(r) : "r"(b));
      break;
    case OP_SHLD:
      r = a;
      __asm__ volatile("shld %1,%0" : "+r"(r) : "r"(b));
      break;
    case OP_FTRC_SINGLE:
      __asm__ volatile("lds %2,fpscr\n\tlds %1,fpul\n\tfsts fpul,fr0\n\tftrc fr0,fpul\n\t"
                       "sts fpul,%0"
                       : "=r"(r) : "r"(a), "r"(0x00040001u) : "fr0", "fpul");
      break;
    case OP_FTRC_DOUBLE:
      /* a is the high word of the double and b the low one, as dr0 pairs fr0 with fr1. The last
         lds puts back the single-precision fpscr value. */
      __asm__ volatile("lds %3,fpscr\n\tlds %1,fpul\n\tfsts fpul,fr0\n\tlds %2,fpul\n\t"
                       "fsts fpul,fr1\n\tftrc dr0,fpul\n\tsts fpul,%0\n\tlds %4,fpscr"
                       : "=r"(r) : "r"(a), "r"(b), "r"(0x000C0001u), "r"(0x00040001u)
                       : "fr0", "fr1", "fpul");
      break;
    case OP_FSQRT:
      __asm__ volatile("lds %2,fpscr\n\tlds %1,fpul\n\tfsts fpul,fr0\n\tfsqrt fr0\n\t"
                       "flds fr0,fpul\n\tsts fpul,%0"
                       : "=r"(r) : "r"(a), "r"(0x00040001u) : "fr0", "fpul");
      break;
    default:
      /* An unknown op still yields a record, so outputs stay in step with inputs. */
      r = 0xDEADBEEFu;
      break;
  }
  out[0] = r;
  out[1] = tout;
  out[2] = mach;
  out[3] = macl;
}

static u32 in_buf[6 * 256];
static u32 out_buf[4 * 256];

void _start(void) {
  for (;;) {
    int got = read_all(in_buf, (int)sizeof in_buf);
    /* Bytes of an incomplete last record are dropped: 100 bytes make 4 records and 64 bytes of
       output. */
    int records = got / 24;
    for (int i = 0; i < records; ++i) run(&in_buf[6 * i], &out_buf[4 * i]);
    write_all(out_buf, records * 16);
    if (got < (int)sizeof in_buf) break;
  }
  sys3(SYS_exit, 0, 0, 0);
  /* _start has no caller to return to. */
  for (;;) {
  }
}
