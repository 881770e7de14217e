/* A dense switch (a BRAF jump table) driving a small byte-code machine. */
typedef unsigned int u32;
static const unsigned char program[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 3, 5, 7, 1,
                                        2, 9, 0, 4, 6, 8, 10, 11, 1, 1, 2, 3};

/* Kept out of line so that op arrives as a run-time value and the switch is not folded into the
   loop. */
__attribute__((noinline)) static u32 step(u32 op, u32 acc, u32 x) {
  switch (op) {
    case 0: return acc + x;
    case 1: return acc ^ (x << 3);
    case 2: return acc - x * 7;
    case 3: return acc * 33 + 1;
    /* The mask keeps the shift count in 0 to 7, whatever x is. */
    case 4: return acc >> (x & 7);
    case 5: return acc | (x << 16);
    case 6: return acc & ~x;
    case 7: return acc + (acc >> 11);
    case 8: return ~acc;
    case 9: return acc * x;
    case 10: return acc + 0x9E3779B9u;
    /* Rotates left by 7; the two shift counts add up to 32. */
    case 11: return (acc << 7) | (acc >> 25);
    default: return acc;
  }
}

u32 compute(void) {
  u32 acc = 1;
  for (u32 i = 0; i < 5000; ++i) {
    /* The 28 opcodes repeat, so i = 28 fetches program[0] again. */
    u32 op = program[i % sizeof program];
    acc = step(op, acc, i);
  }
  return acc;
}
