/* The few memory and checksum routines a freestanding program needs. */
#include "hw.h"

void mem_copy(void* dst, const void* src, u32 n) {
  u8* d = dst;
  const u8* s = src;
  while (n--) *d++ = *s++;
}

void mem_set(void* dst, int v, u32 n) {
  u8* d = dst;
  while (n--) *d++ = (u8)v;
}

int mem_equal(const void* a, const void* b, u32 n) {
  const u8* x = a;
  const u8* y = b;
  for (u32 i = 0; i < n; ++i)
    if (x[i] != y[i]) return 0;
  return 1;
}

/* CRC-32 (the reflected 0xEDB88320 polynomial, as zlib computes it), a byte
 * at a time through a table built on first use: the bit-at-a-time loop is
 * eight times the work, and the disc check runs it over the whole file. */
u32 crc32(const void* data, u32 n) {
  static u32 table[256];
  static int ready;
  if (!ready) {
    for (u32 i = 0; i < 256; ++i) {
      u32 c = i;
      for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      table[i] = c;
    }
    ready = 1;
  }
  const u8* p = data;
  u32 crc = 0xFFFFFFFFu;
  while (n--) crc = (crc >> 8) ^ table[(crc ^ *p++) & 0xFF];
  return ~crc;
}
