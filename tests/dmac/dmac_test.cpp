#include "sh4/onchip/dmac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/onchip/intc.h"

namespace vexil::sh4 {
namespace {

constexpr u32 sar(u32 n) { return 0xFFA00000u + 16 * n; }
constexpr u32 dar(u32 n) { return sar(n) + 4; }
constexpr u32 dmatcr(u32 n) { return sar(n) + 8; }
constexpr u32 chcr(u32 n) { return sar(n) + 12; }
constexpr u32 kDmaor = 0xFFA00040u;

constexpr u32 chcr_value(u32 ts, u32 sm, u32 dm, u32 rs = 4) {
  return Dmac::kChcrDe | ts << 4 | rs << 8 | sm << 12 | dm << 14;
}

struct Rig {
  Rig() { memory.map_p4_region(Dmac::kBase, Dmac::kEnd, &dmac); }
  u32 rd(u32 a) { return memory.read32(a); }
  void wr(u32 a, u32 v) { memory.write32(a, v); }
  mem::DcMemory memory;
  Dmac dmac{memory};
};

struct TransferCase {
  std::string name;
  u32 ts, sm, dm, count;
  u32 unit;
};

// Each transfer is checked against a byte-array model of the same copy.
TEST(Dmac, AutoRequestTransfersByUnitAndMode) {
  const std::vector<TransferCase> cases = {
      {"bytes, both incrementing (3 units)", 1, 1, 1, 3, 1},
      {"words of 2, source decrementing", 2, 2, 1, 5, 2},
      {"words of 4, destination fixed", 3, 1, 0, 4, 4},
      {"8-byte units, destination decrementing", 0, 1, 2, 3, 8},
      {"32-byte units, both incrementing", 4, 1, 1, 2, 32},
      {"32-byte units, source fixed", 4, 0, 1, 2, 32},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    u8* ram = r.memory.main_ram();
    for (u32 i = 0; i < 0x1000; ++i) ram[0x1000 + i] = static_cast<u8>(i * 7 + 1);
    std::vector<u8> model(ram, ram + 0x4000);
    const u32 s0 = 0x0C001800u, d0 = 0x0C003000u;
    u32 s = s0, d = d0;
    for (u32 k = 0; k < c.count; ++k) {
      std::memcpy(&model[(d & 0xFFFFFF)], &model[(s & 0xFFFFFF)], c.unit);
      s = c.sm == 1 ? s + c.unit : c.sm == 2 ? s - c.unit : s;
      d = c.dm == 1 ? d + c.unit : c.dm == 2 ? d - c.unit : d;
    }
    r.wr(kDmaor, 0x8201);
    r.wr(sar(1), s0);
    r.wr(dar(1), d0);
    r.wr(dmatcr(1), c.count);
    r.wr(chcr(1), chcr_value(c.ts, c.sm, c.dm));
    EXPECT_EQ(std::memcmp(model.data(), ram, model.size()), 0);
    EXPECT_EQ(r.rd(sar(1)), s);
    EXPECT_EQ(r.rd(dar(1)), d);
    EXPECT_EQ(r.rd(dmatcr(1)), 0u);
    EXPECT_EQ(r.rd(chcr(1)) & Dmac::kChcrTe, Dmac::kChcrTe);
    EXPECT_EQ(r.dmac.manual_transfers, 1u);
  }
}

TEST(Dmac, ByteTransferCopiesExactlyThreeBytes) {
  Rig r;
  std::memcpy(r.memory.main_ram() + 0x100, "abcd", 4);
  r.wr(kDmaor, 1);
  r.wr(sar(0), 0x8C000100u);
  r.wr(dar(0), 0xAC000200u);
  r.wr(dmatcr(0), 3);
  r.wr(chcr(0), chcr_value(1, 1, 1));
  EXPECT_EQ(std::memcmp(r.memory.main_ram() + 0x200, "abc\0", 4), 0);
  EXPECT_EQ(r.rd(sar(0)), 0x8C000103u);
  EXPECT_EQ(r.rd(dar(0)), 0xAC000203u);
}

struct NoRunCase {
  std::string name;
  u32 dmaor, chcr;
};

TEST(Dmac, StartTestRunsOnlyEnabledAutoRequests) {
  const std::vector<NoRunCase> cases = {
      {"DME clear", 0, chcr_value(3, 1, 1)},
      {"DE clear", 1, chcr_value(3, 1, 1) & ~Dmac::kChcrDe},
      {"request source not auto", 1, chcr_value(3, 1, 1, 2)},
      {"unit size 5", 1, chcr_value(5, 1, 1)},
      {"unit size 7", 1, chcr_value(7, 1, 1)},
  };
  for (const NoRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.memory.main_ram()[0x100] = 0x5A;
    r.wr(kDmaor, c.dmaor);
    r.wr(sar(3), 0x0C000100u);
    r.wr(dar(3), 0x0C000200u);
    r.wr(dmatcr(3), 1);
    r.wr(chcr(3), c.chcr);
    EXPECT_EQ(r.memory.main_ram()[0x200], 0);
    EXPECT_EQ(r.rd(dmatcr(3)), 1u);
    EXPECT_EQ(r.rd(chcr(3)) & Dmac::kChcrTe, 0u);
    EXPECT_EQ(r.dmac.manual_transfers, 0u);
  }
}

TEST(Dmac, TransferEndCanOnlyBeCleared) {
  Rig r;
  r.wr(chcr(2), Dmac::kChcrTe);
  EXPECT_EQ(r.rd(chcr(2)), 0u);
  r.wr(kDmaor, 1);
  r.wr(dmatcr(2), 1);
  r.wr(chcr(2), chcr_value(3, 0, 0));  // runs and sets TE
  ASSERT_EQ(r.rd(chcr(2)) & Dmac::kChcrTe, Dmac::kChcrTe);
  // TE set stops a rerun; writing it back as 1 keeps it; 0 clears it.
  r.wr(chcr(2), chcr_value(3, 0, 0) | Dmac::kChcrTe);
  EXPECT_EQ(r.dmac.manual_transfers, 1u);
  EXPECT_EQ(r.rd(chcr(2)) & Dmac::kChcrTe, Dmac::kChcrTe);
  r.wr(chcr(2), chcr_value(3, 0, 0, 2));
  EXPECT_EQ(r.rd(chcr(2)) & Dmac::kChcrTe, 0u);
}

TEST(Dmac, RegisterMasks) {
  Rig r;
  r.wr(chcr(0), 0xFFFFFFFEu);
  r.wr(chcr(1), 0xFFFFFFFEu);
  r.wr(chcr(2), 0xFFFFFFFEu);
  r.wr(chcr(3), 0xFFFFFFFEu);
  EXPECT_EQ(r.rd(chcr(0)), 0xFF0FFFF4u);
  EXPECT_EQ(r.rd(chcr(1)), 0xFF0FFFF4u);
  EXPECT_EQ(r.rd(chcr(2)), 0xFF0AFFF4u);
  EXPECT_EQ(r.rd(chcr(3)), 0xFF0AFFF4u);
  r.wr(dmatcr(0), 0xFFFFFFFFu);
  EXPECT_EQ(r.rd(dmatcr(0)), 0x00FFFFFFu);
  r.wr(sar(3), 0xFFFFFFFFu);
  EXPECT_EQ(r.rd(sar(3)), 0xFFFFFFFFu);
  // NMIF and AE are never set by a write, and a write of 0 clears them.
  r.wr(kDmaor, 0xFFFFFFFFu);
  EXPECT_EQ(r.rd(kDmaor), 0xFFFF8201u);
  r.dmac.DMAOR |= Dmac::kDmaorAe | Dmac::kDmaorNmif;
  r.wr(kDmaor, 0xFFFFFFFFu);
  EXPECT_EQ(r.rd(kDmaor), 0xFFFF8207u);
  r.wr(kDmaor, 0xFFFFFFFBu);
  EXPECT_EQ(r.rd(kDmaor), 0xFFFF8203u);
}

// A count of 0 is 2^24 units.
TEST(Dmac, ZeroCountIsSixteenMegaUnits) {
  Rig r;
  r.wr(kDmaor, 1);
  r.wr(sar(0), 0x0C000000u);
  r.wr(dar(0), 0x0C000000u);
  r.wr(dmatcr(0), 0);
  r.wr(chcr(0), chcr_value(1, 0, 1));
  EXPECT_EQ(r.rd(dar(0)), 0x0D000000u);
  EXPECT_EQ(r.rd(sar(0)), 0x0C000000u);
}

// Any mapped address may be the destination: here the tile accelerator's
// FIFO, one 32-byte unit written as eight words.
TEST(Dmac, TransferIntoTheTaFifo) {
  Rig r;
  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{&sh4_intc};
  pvr::Spg spg(scheduler, holly);
  pvr::Core core(scheduler, holly, spg, r.memory);
  r.memory.map_region(pvr::Core::kTaBase, pvr::Core::kTaEnd, &core);
  const u32 block[8] = {0x80000000u, 1, 2, 3, 4, 5, 6, 7};
  std::memcpy(r.memory.main_ram() + 0x400, block, 32);
  r.wr(kDmaor, 1);
  r.wr(sar(2), 0x0C000400u);
  r.wr(dar(2), 0x10000000u);
  r.wr(dmatcr(2), 1);
  r.wr(chcr(2), chcr_value(4, 1, 0));
  ASSERT_EQ(core.fifo.words.size(), 8u);
  EXPECT_EQ(std::memcmp(core.fifo.words.data(), block, 32), 0);
}

// A transfer that writes the controller's own CHCR registers: a channel
// started from inside another runs, but a channel never restarts itself, so
// the host stack stays bounded whatever the guest data says.
TEST(Dmac, TransfersIntoItsOwnRegistersStayBounded) {
  Rig r;
  const u32 restart = chcr_value(3, 0, 0);  // 4-byte units, fixed addresses
  u32* ram = reinterpret_cast<u32*>(r.memory.main_ram());
  ram[0x40] = restart;
  r.wr(kDmaor, 1);
  // Channel 1 rewrites channel 0's CHCR; channel 0 rewrites channel 1's.
  r.wr(sar(1), 0x0C000100u);
  r.wr(dar(1), chcr(0));
  r.wr(dmatcr(1), 1);
  r.wr(sar(0), 0x0C000100u);
  r.wr(dar(0), chcr(1));
  r.wr(dmatcr(0), 2);
  r.wr(chcr(1), restart);
  // Channel 1 started channel 0 inside itself; channel 0's writes found
  // channel 1 running and did not restart it.
  EXPECT_EQ(r.dmac.manual_transfers, 2u);
  EXPECT_EQ(r.rd(dmatcr(0)), 0u);
  EXPECT_EQ(r.rd(chcr(0)) & Dmac::kChcrTe, Dmac::kChcrTe);
  EXPECT_EQ(r.rd(chcr(1)) & Dmac::kChcrTe, Dmac::kChcrTe);
}

}  // namespace
}  // namespace vexil::sh4
