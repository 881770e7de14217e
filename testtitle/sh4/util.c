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

/* CRC-32 (the reflected 0xEDB88320 polynomial, as zlib computes it). */
u32 crc32(const void* data, u32 n) {
  const u8* p = data;
  u32 crc = 0xFFFFFFFFu;
  while (n--) {
    crc ^= *p++;
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
