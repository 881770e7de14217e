/*
 * Computes SHA-1 digests of data given in pieces of any size. update hashes whole 64-byte blocks
 * straight from the input and keeps the rest in a buffer, which the next call fills up first.
 * finish sends the padding through update as well, reads the digest out and resets, so one object
 * can hash several messages in turn.
 */
#include "config/sha1.h"

#include <cstring>

namespace vexil {

namespace {
// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
inline u32 rol(u32 x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

void Sha1::reset() {
  h_[0] = 0x67452301;
  h_[1] = 0xEFCDAB89;
  h_[2] = 0x98BADCFE;
  h_[3] = 0x10325476;
  h_[4] = 0xC3D2E1F0;
  buffered_ = 0;
  length_ = 0;
}

void Sha1::block(const u8* p) {
  u32 w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = u32{p[4 * i]} << 24 | u32{p[4 * i + 1]} << 16 | u32{p[4 * i + 2]} << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  u32 a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int i = 0; i < 80; ++i) {
    u32 f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    u32 t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

void Sha1::update(const void* data, size_t size) {
  const u8* p = static_cast<const u8*>(data);
  length_ += size;
  if (buffered_ != 0) {
    size_t take = size < 64 - buffered_ ? size : 64 - buffered_;
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    if (buffered_ < 64) return;
    block(buffer_);
    buffered_ = 0;
  }
  for (; size >= 64; p += 64, size -= 64) block(p);
  if (size != 0) std::memcpy(buffer_, p, size);
  buffered_ = size;
}

std::array<u8, 20> Sha1::finish() {
  // Taken before the padding is added, because update counts those bytes in length_ too.
  const u64 bits = length_ * 8;
  // The end marker, zeros up to 56 bytes into a block, then the bit length.
  u8 pad[72] = {0x80};
  // With 3 bytes buffered, 53 bytes of padding and 8 of length complete one block. With 60
  // buffered the length no longer fits, so 60 + 8 bytes run on to the end of a second block. The
  // longest case, 56 buffered, needs all 72 bytes of pad.
  size_t pad_len = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<u8>(bits >> (56 - 8 * i));
  update(pad, pad_len + 8);
  std::array<u8, 20> out;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<u8>(h_[i] >> (24 - 8 * j));
  reset();
  return out;
}

std::string Sha1::finish_hex() {
  static const char kHex[] = "0123456789abcdef";
  std::array<u8, 20> d = finish();
  std::string s(40, '0');
  for (int i = 0; i < 20; ++i) {
    s[2 * i] = kHex[d[i] >> 4];
    s[2 * i + 1] = kHex[d[i] & 15];
  }
  return s;
}

std::string sha1_hex(const void* data, size_t size) {
  Sha1 h;
  h.update(data, size);
  return h.finish_hex();
}

}  // namespace vexil
