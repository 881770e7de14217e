// vexil::sh4::Intc: the SH-4's on-chip interrupt controller. Devices hold
// their sources asserted as levels; the CPU side asks which one, if any, the
// current SR lets through. Accepting an interrupt changes nothing here.
#pragma once

#include "mem/mmio.h"
#include "sh4/types.h"

namespace vexil::sh4 {

// Source bits, in priority-scan order (lowest bit wins ties).
enum Sh4InterruptSource : u32 {
  kIrqExternal6 = 0,  // Holly's IML6 output
  kIrqExternal4 = 1,  // Holly's IML4 output
  kIrqExternal2 = 2,  // Holly's IML2 output
  kIrqTuni0 = 3,
  kIrqTuni1 = 4,
  kIrqTuni2 = 5,
  kIrqDmte0 = 6,
  kIrqDmte1 = 7,
  kIrqDmte2 = 8,
  kIrqDmte3 = 9,
  kIrqDmae = 10,
  kIrqEri = 11,
  kIrqRxi = 12,
  kIrqBri = 13,
  kIrqTxi = 14,
  kIrqSourceCount = 15,
};

struct PendingInterrupt {
  u32 source = 0;
  u32 code = 0;   // INTEVT
  u32 level = 0;
  bool found = false;
};

class Intc final : public mem::MmioHandler {
 public:
  static constexpr u32 kBase = 0xFFD00000u;
  static constexpr u32 kEnd = 0xFFD00010u;
  static constexpr u32 kIcr = 0xFFD00000u;
  static constexpr u32 kIpra = 0xFFD00004u;
  static constexpr u32 kIprb = 0xFFD00008u;
  static constexpr u32 kIprc = 0xFFD0000Cu;

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  // A source above 14 does not exist and is ignored.
  void set_source(u32 source, bool active) {
    if (source >= kIrqSourceCount) return;
    const u32 bit = 1u << source;
    asserted_ = active ? (asserted_ | bit) : (asserted_ & ~bit);
  }
  bool source_active(u32 source) const { return source < 32 && ((asserted_ >> source) & 1u); }
  u32 asserted() const { return asserted_; }

  // The interrupt acceptable under sr (T merged): none while BL is set, else
  // the asserted source of highest level above IMASK.
  PendingInterrupt pending(u32 sr) const {
    PendingInterrupt best;
    if (asserted_ == 0 || (sr & 0x10000000u)) return best;
    const u32 imask = (sr >> 4) & 15u;
    for (u32 bits = asserted_ & ((1u << kIrqSourceCount) - 1); bits != 0; bits &= bits - 1) {
      const u32 s = static_cast<u32>(__builtin_ctz(bits));
      const u32 lvl = level(s);
      if (lvl == 0 || lvl <= imask) continue;
      if (!best.found || lvl > best.level) best = {s, code(s), lvl, true};
    }
    return best;
  }

  // The level the priority registers give a source; 0 never interrupts.
  u32 level(u32 source) const {
    switch (source) {
      case kIrqExternal6: return 6;
      case kIrqExternal4: return 4;
      case kIrqExternal2: return 2;
      case kIrqTuni0: return (ipra >> 12) & 15u;
      case kIrqTuni1: return (ipra >> 8) & 15u;
      case kIrqTuni2: return (ipra >> 4) & 15u;
      case kIrqDmte0: case kIrqDmte1: case kIrqDmte2: case kIrqDmte3: case kIrqDmae:
        return (iprc >> 8) & 15u;
      case kIrqEri: case kIrqRxi: case kIrqBri: case kIrqTxi:
        return (iprc >> 4) & 15u;
      default: return 0;
    }
  }

  static constexpr u32 code(u32 source) {
    constexpr u32 codes[kIrqSourceCount] = {0x320, 0x360, 0x3A0, 0x400, 0x420,
                                            0x440, 0x640, 0x660, 0x680, 0x6A0,
                                            0x6C0, 0x700, 0x720, 0x740, 0x760};
    return source < kIrqSourceCount ? codes[source] : 0;
  }

  u16 icr = 0;
  u16 ipra = 0;
  u16 iprb = 0;
  u16 iprc = 0;

 private:
  u32 asserted_ = 0;
};

}  // namespace vexil::sh4
