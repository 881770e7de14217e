/*
 * Drives the interrupt controller with asserted sources and priority registers, then asks which
 * interrupt it would deliver for a given SR. A source stays asserted until it is cleared, and
 * pending() picks the highest level above the mask in SR. The external sources have fixed levels
 * of 6, 4 and 2, while the timer, DMAC and serial ones take theirs from 4-bit fields of IPRA and
 * IPRC.
 */
#include "sh4/onchip/intc.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexil::sh4 {
namespace {

// The fields source, code and level are compared only when found is true.
struct PendingCase {
  const char* what;
  std::vector<u32> sources;
  u16 ipra, iprc;
  u32 sr;
  bool found;
  u32 source, code, level;
};

TEST(Sh4Intc, PendingFollowsLevelsMasksAndBl) {
  // IMASK is bits 4-7 of SR and a level must exceed it: 0x50 lets level 6 pass, 0x60 stops it.
  // With IPRC 0x0C90 the DMAC gets level 12 and the serial port 9, so source 6 wins over 14.
  const std::vector<PendingCase> cases = {
      {"nothing asserted", {}, 0xFFFF, 0xFFFF, 0x00, false, 0, 0, 0},
      {"BL blocks everything", {0, 3}, 0xF000, 0, 0x10000000, false, 0, 0, 0},
      {"level 6 under IMASK 6", {0}, 0, 0, 0x60, false, 0, 0, 0},
      {"level 6 above IMASK 5", {0}, 0, 0, 0x50, true, 0, 0x320, 6},
      {"T merged in SR changes nothing", {0}, 0, 0, 0x51, true, 0, 0x320, 6},
      {"tie at level 6: lowest bit", {3, 0}, 0x6000, 0, 0, true, 0, 0x320, 6},
      {"TUNI0 above the externals", {0, 1, 3}, 0x7000, 0, 0, true, 3, 0x400, 7},
      {"TUNI1 at level 0 never", {4}, 0xF0FF, 0xFFFF, 0, false, 0, 0, 0},
      {"TUNI1 from IPRA 11-8", {4, 2}, 0x0300, 0, 0, true, 4, 0x420, 3},
      {"TUNI2 from IPRA 7-4", {5}, 0x00A0, 0, 0x90, true, 5, 0x440, 10},
      {"IML4 beats IML2", {2, 1}, 0, 0, 0, true, 1, 0x360, 4},
      {"IML2 alone at IMASK 1", {2}, 0, 0, 0x10, true, 2, 0x3A0, 2},
      {"DMAC sources from IPRC 11-8", {8, 10}, 0, 0x0500, 0, true, 8, 0x680, 5},
      {"DMAC over serial by IPRC", {14, 6}, 0, 0x0C90, 0, true, 6, 0x640, 12},
      {"serial sources from IPRC 7-4", {14, 12}, 0, 0x0C90, 0, true, 12, 0x720, 9},
      {"IMASK 15 masks level 15", {3}, 0xF000, 0, 0xF0, false, 0, 0, 0},
  };
  for (const PendingCase& k : cases) {
    SCOPED_TRACE(k.what);
    Intc intc;
    intc.ipra = k.ipra;
    intc.iprc = k.iprc;
    for (u32 s : k.sources) intc.set_source(s, true);
    const PendingInterrupt p = intc.pending(k.sr);
    EXPECT_EQ(p.found, k.found);
    if (k.found) {
      EXPECT_EQ(p.source, k.source);
      EXPECT_EQ(p.code, k.code);
      EXPECT_EQ(p.level, k.level);
    }
  }
}

TEST(Sh4Intc, SourcesAreLevelsUntilDeasserted) {
  Intc intc;
  intc.set_source(kIrqExternal6, true);
  EXPECT_TRUE(intc.pending(0).found);
  EXPECT_TRUE(intc.pending(0).found);  // asking accepts nothing
  intc.set_source(kIrqExternal6, false);
  EXPECT_FALSE(intc.pending(0).found);
}

TEST(Sh4Intc, SourcesAboveFourteenAreIgnored) {
  Intc intc;
  // Numbers from 32 up are also too large to shift a 32-bit mask by.
  for (u32 s : {15u, 31u, 32u, 0xFFFFFFFFu}) intc.set_source(s, true);
  EXPECT_EQ(intc.asserted(), 0u);
  EXPECT_FALSE(intc.source_active(15));
  EXPECT_FALSE(intc.pending(0).found);
  intc.set_source(kIrqExternal6, true);
  // Clearing an ignored number must not disturb the sources that are asserted.
  intc.set_source(15, false);
  EXPECT_EQ(intc.asserted(), 1u << kIrqExternal6);
}

TEST(Sh4Intc, RegistersMaskWritesAndIgnoreOtherAddresses) {
  Intc intc;
  intc.write(Intc::kIcr, 0xFFFFFFFF, 4);
  intc.write(Intc::kIpra, 0xFFFF1234, 2);
  intc.write(Intc::kIprb, 0x1234, 2);
  intc.write(Intc::kIprc, 0xABCD, 4);
  intc.write(0xFFD00002, 0xFFFF, 2);
  EXPECT_EQ(intc.read(Intc::kIcr, 2), 0xC380u);
  EXPECT_EQ(intc.read(Intc::kIpra, 4), 0x1234u);
  EXPECT_EQ(intc.read(Intc::kIprb, 2), 0x1230u);
  // The access size does not narrow the result: a 1-byte read gives all 16 bits.
  EXPECT_EQ(intc.read(Intc::kIprc, 1), 0xABCDu);
  EXPECT_EQ(intc.read(0xFFD00002, 2), 0u);
  // IPRA now gives TUNI0 level 1.
  intc.set_source(kIrqTuni0, true);
  EXPECT_EQ(intc.pending(0).level, 1u);
}

}  // namespace
}  // namespace vexil::sh4
