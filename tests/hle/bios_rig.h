// A machine with the BIOS services installed, and a disc that stamps every
// sector with its LBA, for the BIOS and GD-ROM tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gdrom/disc.h"
#include "hle/bios.h"
#include "sh4/fpmode.h"
#include "sh4/system.h"

namespace vexil::test {

// Sector lba's user data: its LBA in the first word, then a pattern of both.
inline u8 stamp_byte(u32 lba, u32 i) { return static_cast<u8>(i * 7 + lba * 13 + (i >> 8)); }

class StampDisc final : public gdrom::Disc {
 public:
  bool read_raw_sector(u32 lba, u8* buffer) override {
    for (u32 i = 0; i < gdrom::kSectorBytes; ++i) buffer[i] = stamp_byte(lba, i);
    std::memcpy(buffer, &lba, 4);
    return true;
  }
  static std::unique_ptr<StampDisc> cd(u32 sectors = 60000) {
    auto d = std::make_unique<StampDisc>();
    d->tracks = {{1, 0, sectors, 2048, true, false}};
    d->type = gdrom::kDiscTypeCd;
    return d;
  }
  // Three tracks ending at LBA 549300, as a GD-ROM lays them out.
  static std::unique_ptr<StampDisc> gd() {
    auto d = std::make_unique<StampDisc>();
    d->tracks = {{1, 0, 300, 2048, true, false},
                 {2, 450, 302, 2352, false, false},
                 {3, 45000, 504300, 2048, true, false}};
    d->type = gdrom::kDiscTypeGdrom;
    return d;
  }
};

inline std::vector<u8> stamped_sector(u32 lba) {
  std::vector<u8> s(gdrom::kSectorBytes);
  StampDisc().read_raw_sector(lba, s.data());
  return s;
}

// The machine and its BIOS; the machine sets the guest FP mode, which the
// saved environment undoes at the end of the test.
struct BiosRig {
  sh4::ScopedDefaultFpEnv fp_env;
  System sys;
  hle::Bios bios{sys};
  sh4::Context& c = sys.context;
  Memory& m = sys.memory;

  BiosRig() {
    sys.install();
    bios.install();
  }

  // A call through a vector in low RAM, as the guest makes it.
  u32 call_vector(u32 vector) {
    sh4::call_indirect(&c, &m, m.read32(vector));
    return c.r[0];
  }
  // GD-ROM function fn through the first GD-ROM vector.
  u32 gd(u32 fn, u32 r4 = 0, u32 r5 = 0) {
    c.r[4] = r4;
    c.r[5] = r5;
    c.r[6] = 0;
    c.r[7] = fn;
    return call_vector(hle::kBiosGdromVector);
  }
  u64 stat(const char* key) const {
    auto it = bios.stats.find(key);
    return it == bios.stats.end() ? 0 : it->second;
  }
  u64 deadline() const { return sys.scheduler.events[bios.gdrom_event].deadline; }
  bool irq14() const { return sys.holly_intc.is_raised(holly::HollyInterrupt::gdrom_dma_end); }
  void put_words(u32 a, std::initializer_list<u32> words) {
    for (u32 w : words) {
      m.write32(a, w);
      a += 4;
    }
  }
  std::vector<u8> bytes(u32 a, u32 n) {
    std::vector<u8> v(n);
    for (u32 i = 0; i < n; ++i) v[i] = m.read8(a + i);
    return v;
  }
};

}  // namespace vexil::test
