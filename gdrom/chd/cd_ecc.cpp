#include "gdrom/chd/cd_ecc.h"

#include <array>

namespace vexil::chd {

const uint8_t kSectorSync[kSectorSyncBytes] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

namespace {

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1; alpha = 2.
struct GfTables {
  std::array<uint8_t, 256> times_alpha{};     // x * alpha
  std::array<uint8_t, 256> over_alpha_1{};    // x / (alpha + 1)
  std::array<uint32_t, 256> edc{};
  GfTables() {
    for (unsigned x = 0; x < 256; ++x) {
      const unsigned doubled = (x << 1) ^ ((x & 0x80) ? 0x11d : 0);
      times_alpha[x] = static_cast<uint8_t>(doubled);
      // x * (alpha + 1) = 2x ^ x, so this inverts that product.
      over_alpha_1[static_cast<uint8_t>(doubled ^ x)] = static_cast<uint8_t>(x);
      uint32_t c = x;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xd8018001u : 0);
      edc[x] = c;
    }
  }
};

const GfTables& tables() {
  static const GfTables t;
  return t;
}

// The region the parity covers: bytes 12..2247 of the sector, seen as 1118
// 16-bit words in two byte planes (even bytes, odd bytes).
constexpr uint32_t kRegion = 12;
constexpr uint32_t kPOffset = 2076;
constexpr uint32_t kQOffset = 2248;

// One code word of the (n+2, n) Reed-Solomon code over GF(2^8): the data
// bytes d_0..d_{n-1}, read from the region at start, start+step, ... (modulo
// span), get two parity bytes p0, p1 such that the plain sum and the sum
// weighted by alpha^(n+1-i), alpha^1, alpha^0 are both zero.
void parity(const uint8_t* region, uint32_t start, uint32_t step, uint32_t n, uint32_t span,
            uint8_t& p0, uint8_t& p1) {
  const GfTables& t = tables();
  uint8_t weighted = 0;  // Horner: sum of d_i * alpha^(n-i)
  uint8_t sum = 0;
  uint32_t index = start;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t d = region[index];
    weighted = t.times_alpha[weighted ^ d];
    sum ^= d;
    index += step;
    if (index >= span) index -= span;
  }
  // p0 + p1 = sum and alpha*p0 + p1 = alpha*weighted.
  p0 = t.over_alpha_1[t.times_alpha[weighted] ^ sum];
  p1 = p0 ^ sum;
}

// P: 43 columns of 24 words per plane; Q: 26 diagonals of 43 words per plane.
template <typename Sink>
void for_each_parity(const uint8_t* sector, Sink sink) {
  const uint8_t* region = sector + kRegion;
  for (uint32_t major = 0; major < 86; ++major) {
    uint8_t p0, p1;
    parity(region, major, 86, 24, 86 * 24, p0, p1);
    sink(kPOffset + major, p0, kPOffset + 86 + major, p1);
  }
  for (uint32_t major = 0; major < 52; ++major) {
    uint8_t q0, q1;
    parity(region, (major >> 1) * 86 + (major & 1), 88, 43, 52 * 43, q0, q1);
    sink(kQOffset + major, q0, kQOffset + 52 + major, q1);
  }
}

}  // namespace

void cd_ecc_generate(uint8_t* sector) {
  // P is written before Q is computed: Q covers the P parity.
  for_each_parity(sector, [sector](uint32_t a, uint8_t va, uint32_t b, uint8_t vb) {
    sector[a] = va;
    sector[b] = vb;
  });
}

bool cd_ecc_verify(const uint8_t* sector) {
  bool ok = true;
  for_each_parity(sector, [sector, &ok](uint32_t a, uint8_t va, uint32_t b, uint8_t vb) {
    ok = ok && sector[a] == va && sector[b] == vb;
  });
  return ok;
}

uint32_t cd_edc(const uint8_t* data, uint32_t length) {
  const GfTables& t = tables();
  uint32_t crc = 0;
  for (uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t.edc[(crc ^ data[i]) & 0xff];
  return crc;
}

}  // namespace vexil::chd
