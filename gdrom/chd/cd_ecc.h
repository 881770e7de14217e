// ECMA-130 error correction of CD-ROM sectors: the EDC (a CRC-32 over the
// sector's start) and the P and Q parity of the RSPC code. The CD codecs of a
// CHD drop sync and parity from sectors whose parity checked out, and
// rebuild them on reading.
#pragma once
#include <cstdint>

namespace vexil::chd {

inline constexpr uint32_t kSectorSyncBytes = 12;
// The 12-byte sync pattern that begins every data sector: 00, ten FF, 00.
extern const uint8_t kSectorSync[kSectorSyncBytes];

// Writes the P (172 bytes at 2076) and Q (104 bytes at 2248) parity of a
// 2352-byte sector, computed over bytes 12..2247 as for a mode-1 sector.
void cd_ecc_generate(uint8_t* sector);
// True when the sector's stored P and Q parity match its contents.
bool cd_ecc_verify(const uint8_t* sector);
// The EDC over bytes [0, length): CRC-32 with the reflected polynomial
// 0xD8018001, initial value 0, no final inversion.
uint32_t cd_edc(const uint8_t* data, uint32_t length);

}  // namespace vexil::chd
