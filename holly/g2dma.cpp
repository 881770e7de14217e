/*
 * Copies data between the addresses in STAR and STAG for four register-driven channels. Writing 1
 * to ST of an enabled channel copies everything at once through the memory map, then marks the
 * channel busy until finish_channel runs, from a scheduler event or directly for short transfers.
 * That step advances both addresses, clears the length and raises the end interrupt.
 */
#include "holly/g2dma.h"

namespace vexil::holly {

namespace {

constexpr u32 kAreaMask = 0x1C000000u;
constexpr u32 kArea0 = 0x00000000u;
constexpr u32 kVideoRam = 0x04000000u;
constexpr u32 kMainRam = 0x0C000000u;
constexpr u64 kG2BusHz = 50000000u;

bool in_sound_ram(u32 a) { return (a & 0x1F800000u) == 0x00800000u; }

}  // namespace

G2Dma::G2Dma(sched::Scheduler& scheduler, Intc& intc, mem::DcMemory& memory)
    : scheduler_(scheduler), intc_(intc), memory_(memory) {
  for (u32 c = 0; c < kChannels; ++c) {
    events[c] = scheduler_.add_event("g2dma", [this, c](u64, u64) { finish_channel(c); });
    reg(c, SUSP) = kSuspIdle;
  }
  registers[kIdOffset >> 2] = kId;
}

u32 G2Dma::read(u32 address, u32 /*size*/) { return registers[(address & 0xFFu) >> 2]; }

void G2Dma::write(u32 address, u32 value, u32 /*size*/) {
  const u32 offset = address & 0xFCu;
  if (offset >= kChannels * kChannelStride) {
    // Offsets from 0x80 up belong to no channel; writes leave the identification register as it
    // is.
    if (offset != kIdOffset) registers[offset >> 2] = value;
    return;
  }
  const u32 c = offset / kChannelStride;
  u32& r = registers[offset >> 2];
  switch (offset % kChannelStride) {
    case STAG:
    case STAR: r = value & 0x1FFFFFE0u; break;
    case LEN: r = value & 0x9FFFFFFFu; break;
    case DIR:
    case TSEL:
    case EN: r = value & 1; break;
    case ST:
      // ST is not stored here: start_channel sets it once the copy is done, and a write while it
      // is 1 does nothing.
      if ((value & 1) && r == 0) start_channel(c);
      break;
    default:  // SUSP: the request bit is stored, the idle bit kept
      r = (value & 1) | (r & kSuspIdle);
      break;
  }
}

void G2Dma::start_channel(u32 c) {
  c &= 3;
  const u32 bit = 1u << c;
  // ST is still 0 during the copy, so only the copying_ bit stops a nested start.
  if (reg(c, EN) != 1 || (copying_ & bit)) return;
  const u32 len = reg(c, LEN) & 0x7FFFFFFFu;
  const u32 star = reg(c, STAR);
  const u32 stag = reg(c, STAG);
  const u32 star_area = star & kAreaMask;
  const u32 stag_area = stag & kAreaMask;
  const bool valid = (star_area == kVideoRam || star_area == kMainRam) &&
                     (stag_area == kArea0 || stag_area == kMainRam) && len != 0;
  if (!valid) {
    ++counters.refused;
    reg(c, EN) = 0;
    reg(c, ST) = 0;
    intc_.raise(HollyInterrupt::g2_dma_illegal_address);
    return;
  }
  const bool to_system = reg(c, DIR) != 0;
  const u32 src = to_system ? stag : star;
  const u32 dst = to_system ? star : stag;

  {
    // Cleared on every way out, a device hook's unwind included.
    struct Copying {
      u32& mask;
      u32 bit;
      ~Copying() { mask &= ~bit; }
    } copying{copying_, bit};
    copying_ |= bit;
    // Every word goes through the memory map, so any length stays inside the
    // guest's address space.
    const u32 n = static_cast<u32>((u64{len} + 3) / 4);
    // The word count is rounded up: a length of 5 copies 8 bytes, though the counters and
    // addresses advance by 5.
    for (u32 k = 0; k < n; ++k) memory_.write32(dst + 4 * k, memory_.read32(src + 4 * k));
  }

  ++counters.transfers;
  counters.bytes += len;
  if (in_sound_ram(dst)) counters.bytes_to_sound_ram += len;
  reg(c, SUSP) &= ~kSuspIdle;
  reg(c, ST) = 1;
  // Charges one bus cycle per byte. At four CPU cycles per bus cycle, 128 bytes give 512 and still
  // finish inside the write, while 129 bytes go to the scheduler.
  const u64 duration = u64{len} * (sh4_clock_hz / kG2BusHz);
  if (duration > kImmediateCycles)
    scheduler_.schedule(events[c], duration);
  else
    finish_channel(c);
}

void G2Dma::finish_channel(u32 c) {
  c &= 3;
  // Must be tested before LEN is zeroed below, which drops this flag too.
  if (reg(c, LEN) & kLenDisableAtEnd) reg(c, EN) = 0;
  const u32 len = reg(c, LEN) & 0x7FFFFFFFu;
  reg(c, STAR) += len;
  reg(c, STAG) += len;
  reg(c, SUSP) |= kSuspIdle;
  reg(c, LEN) = 0;
  reg(c, ST) = 0;
  intc_.raise(HollyInterrupt::g2_dma_end + c);
}

}  // namespace vexil::holly
