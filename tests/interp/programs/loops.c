/* Loops: a sieve, nested loops over a table and bit twiddling. */
typedef unsigned int u32;
static unsigned char sieve[20000];
static u32 table[256];

u32 compute(void) {
  u32 count = 0;
  for (u32 i = 2; i < sizeof sieve; ++i) {
    if (sieve[i]) continue;
    ++count;
    /* Starting at i * 2 leaves primes unmarked, so a repeated call gets the same count. */
    for (u32 j = i * 2; j < sizeof sieve; j += i) sieve[j] = 1;
  }
  for (u32 i = 0; i < 256; ++i) table[i] = i * 2654435761u;
  u32 h = count;
  for (int round = 0; round < 20; ++round)
    for (u32 i = 0; i < 256; ++i) {
      h = (h << 5 | h >> 27) ^ table[(i + h) & 255];
      table[i] += h >> 3;
    }
  /* Each step clears the lowest set bit: 12 becomes 8, then 0, adding 2 to count. */
  for (u32 x = h; x; x &= x - 1) ++count;
  return h + count;
}
