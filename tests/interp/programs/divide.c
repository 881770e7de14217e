/* Integer division and remainder through libgcc's helpers, signed and
 * unsigned, with divisors only known at run time. */
typedef unsigned int u32;
typedef int s32;
static volatile u32 seeds[4] = {0x12345678u, 0x9ABCDEF0u, 77u, 0xFFFFFFF1u};

u32 compute(void) {
  u32 h = 0, s = seeds[0];
  for (int i = 0; i < 3000; ++i) {
    s = s * 1664525u + 1013904223u;
    u32 d = (s >> (i & 15)) | 1u;
    u32 n = s ^ seeds[i & 3];
    h += n / d + n % d;
    s32 sn = (s32)n, sd = (s32)(d ^ (s & 0x80000000u));
    if (sd == -1) sd = 3;
    h ^= (u32)(sn / sd) + (u32)(sn % sd);
    h = (h << 1) | (h >> 31);
  }
  return h;
}
