/*
 * Register words are found by their distance from the base, and narrower accesses are shifted to
 * their byte lane; the serial capture answers a status poll with constant bits and collects
 * transmitted bytes up to a cap.
 */
#include "mem/register_blocks.h"

namespace vexil::mem {

RegisterFile::RegisterFile(u32 base_address, u32 count)
    : base(base_address), regs(count, 0) {}

u32 RegisterFile::read(u32 a, u32 size) {
  // Unsigned: an address below base wraps far past the end and reads 0.
  const u32 i = (a - base) / 4;
  if (i >= regs.size()) return 0;
  if (size == 4) return regs[i];
  return regs[i] >> ((a & 3) * 8);
}

void RegisterFile::write(u32 a, u32 value, u32 size) {
  const u32 i = (a - base) / 4;
  if (i >= regs.size()) return;
  if (size == 4) {
    regs[i] = value;
    return;
  }
  const u32 s = (a & 3) * 8;
  // A one-byte write at base + 5 hits word 1 with s = 8 and m = 0xFF00.
  const u32 m = (size == 1 ? 0xFFu : 0xFFFFu) << s;
  regs[i] = ((value << s) & m) | (regs[i] & ~m);
}

u32 SerialCapture::read(u32 a, u32) {
  return (a & 0xFF) == kScfsr2 ? 0x60 : 0;
}

void SerialCapture::write(u32 a, u32 value, u32) {
  if ((a & 0xFF) != kScftdr2) return;
  if (text.size() >= kMaxText) {
    ++dropped;
    return;
  }
  text.push_back(static_cast<char>(value & 0xFF));
}

}  // namespace vexil::mem
