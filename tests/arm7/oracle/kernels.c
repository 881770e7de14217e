/* ARMv4 kernels run both under qemu-arm and in the ARM7 core; their results
   (64 words at 0x30000) must agree. Only 8- and 32-bit memory types (the core
   has no LDRH/STRH) and no division (libgcc's helpers return with BX). */
typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned long long u64;
typedef long long s64;

__attribute__((section(".results"))) u32 results[64];

static u32 seed = 12345;
/* A linear congruential step modulo 2^32, with the upper bits folded down because the low bits of
   such a sequence repeat quickly. The static seed is shared, so adding or moving a call changes
   the values that later calls return. */
static u32 next(void) {
  seed = seed * 1103515245u + 12345u;
  return seed ^ (seed >> 15);
}

static u32 data[64];
static u8 bytes[256];
static s8 sbytes[64];

static u32 crc32(const u8* p, u32 n) {
  u32 crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < n; ++i) {
    crc ^= p[i];
    /* Negating the low bit gives a mask of all ones or zero, so the polynomial is applied without
       a branch. */
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
  }
  return ~crc;
}

static void sort(u32* a, u32 n) {
  for (u32 i = 1; i < n; ++i) {
    u32 v = a[i];
    u32 j = i;
    while (j > 0 && (s32)a[j - 1] > (s32)v) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

static s32 mix(const s32* s, u32 n, s32 gain) {
  s64 acc = 0;
  for (u32 i = 0; i < n; ++i) acc += (s64)s[i] * gain;
  s32 out = (s32)(acc >> 16);
  if (out > 32767) out = 32767;
  if (out < -32768) out = -32768;
  return out;
}

static u64 umix(const u32* s, u32 n) {
  u64 acc = 0;
  /* The second index wraps at 64: with n = 64, i = 60 reads s[3]. */
  for (u32 i = 0; i < n; ++i) acc += (u64)s[i] * s[(i + 7) & 63] + (acc >> 33);
  return acc;
}

static u32 bits(u32 x) {
  u32 r = 0;
  for (int i = 0; i < 32; ++i) r += (x >> i) & 1;
  r ^= (x << 3) | (x >> 29);
  r += (u32)((s32)x >> 7);
  return r;
}

/* The masks keep both counts below 64, from where C leaves the shift undefined: s = 30 shifts left
   by 30 and right by 90 & 63 = 26. */
static u64 shift64(u64 v, u32 s) { return (v << (s & 63)) ^ (v >> ((s * 3) & 63)); }

void run_kernels(void) {
  for (u32 i = 0; i < 64; ++i) data[i] = next();
  for (u32 i = 0; i < 256; ++i) bytes[i] = (u8)next();
  for (u32 i = 0; i < 64; ++i) sbytes[i] = (s8)next();
  u32 k = 0;
  results[k++] = crc32(bytes, 256);
  results[k++] = mix((const s32*)data, 64, 0x3000);
  results[k++] = mix((const s32*)data, 64, -0x7123);
  u64 u = umix(data, 64);
  results[k++] = (u32)u;
  results[k++] = (u32)(u >> 32);
  u32 sum = 0;
  for (u32 i = 0; i < 64; ++i) sum += (u32)(s32)sbytes[i] * (i + 1);
  results[k++] = sum;
  for (u32 i = 0; i < 16; ++i) results[k++] = bits(data[i]);
  for (u32 i = 0; i < 8; ++i) {
    u64 v = shift64(((u64)data[i] << 32) | data[i + 8], data[i + 16]);
    results[k++] = (u32)v;
    results[k++] = (u32)(v >> 32);
  }
  /* Sorting reorders data in place, so it has to follow the bits and shift64 loops, which read it
     in generation order. By now 38 result words are filled. */
  sort(data, 64);
  u32 h = 0;
  for (u32 i = 0; i < 64; ++i) h = (h * 31u) ^ data[i];
  results[k++] = h;
  results[k++] = data[0];
  results[k++] = data[63];
  while (k < 64) results[k++] = next();
}
