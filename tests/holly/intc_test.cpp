/*
 * Drives the Holly interrupt controller with register writes and raised interrupts, and checks
 * what arrives at a real SH4 interrupt controller wired behind it. The table test gives each case
 * a fresh pair, runs its steps, then compares the ISTNRM read, the three external level lines and
 * the interrupt code the SH4 would take. The remaining tests look at the storage itself: which
 * status word and bit an interrupt number lands in, and whether the mask registers keep separate
 * values.
 */
#include "holly/intc.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sh4/onchip/intc.h"

namespace vexil::holly {
namespace {

// The SH4 side is declared first because members are built in declaration order and destroyed in
// reverse, so the pointer handed to the Holly side stays valid for its whole life.
struct Rig {
  sh4::Intc sh4;
  Intc holly{&sh4};
  bool level6() const { return sh4.source_active(sh4::kIrqExternal6); }
  bool level4() const { return sh4.source_active(sh4::kIrqExternal4); }
  bool level2() const { return sh4.source_active(sh4::kIrqExternal2); }
};

struct RoutingCase {
  const char* what;
  std::function<void(Intc&)> steps;
  // Compared with the register read, not the stored word, so it includes summary bits 30 and 31.
  u32 istnrm_read;
  bool l6, l4, l2;
  u32 intevt;  // pending() at IMASK 0; 0 = none
};

TEST(HollyIntc, RoutesStatusThroughMasksToTheSh4Levels) {
  const std::vector<RoutingCase> cases = {
      {"vblank-out masked to level 6",
       [](Intc& h) {
         h.write(Intc::kIml6nrm, 1u << 4, 4);
         h.raise(HollyInterrupt::vblank_out);
       },
       0x10, true, false, false, 0x320},
      {"a 1 written to ISTNRM clears and deasserts",
       [](Intc& h) {
         h.write(Intc::kIml6nrm, 1u << 4, 4);
         h.raise(HollyInterrupt::vblank_out);
         // The mask is still set here, so level 6 can only fall because bit 4 left the status
         // word.
         h.write(Intc::kIstnrm, 0x10, 4);
       },
       0, false, false, false, 0},
      {"raised with the masks clear asserts nothing",
       [](Intc& h) { h.raise(HollyInterrupt::maple_dma_end); },
       1u << 12, false, false, false, 0},
      {"a mask written after the raise asserts at once",
       [](Intc& h) {
         h.raise(HollyInterrupt::maple_dma_end);
         h.write(Intc::kIml4nrm, 1u << 12, 4);
       },
       1u << 12, false, true, false, 0x360},
      {"external AICA: summary bit 30, ISTEXT not writable",
       [](Intc& h) {
         // Offset 4 from a level's NRM mask is its mask for the external word.
         h.write(Intc::kIml2nrm + 4, 1u << 1, 4);
         h.raise(HollyInterrupt::external_aica);
         h.write(Intc::kIstext, 0xFFFFFFFF, 4);
       },
       1u << 30, false, false, true, 0x3A0},
      {"the device clears an external bit",
       [](Intc& h) {
         h.write(Intc::kIml2nrm + 4, 1u << 1, 4);
         h.raise(HollyInterrupt::external_aica);
         h.clear(HollyInterrupt::external_aica);
       },
       0, false, false, false, 0},
      {"G2 illegal address: ISTERR bit 15 and summary bit 31",
       [](Intc& h) {
         // Offset 8 is the same level's mask for the error word.
         h.write(Intc::kIml6nrm + 8, 1u << 15, 4);
         h.raise(HollyInterrupt::g2_dma_illegal_address);
       },
       1u << 31, true, false, false, 0x320},
      {"ISTERR cleared by writing 1s",
       [](Intc& h) {
         h.write(Intc::kIml6nrm + 8, 1u << 15, 4);
         h.raise(HollyInterrupt::g2_dma_illegal_address);
         h.write(Intc::kIsterr, 1u << 15, 4);
       },
       0, false, false, false, 0},
      {"the summary bits are not routed by the NRM mask",
       [](Intc& h) {
         // Both summary bits read as set, but the level 6 external and error masks are still 0, so
         // no line rises.
         h.write(Intc::kIml6nrm, 0xC0000000u, 4);
         h.raise(HollyInterrupt::external_aica);
         h.raise(HollyInterrupt::g2_dma_illegal_address);
       },
       0xC0000000u, false, false, false, 0},
      {"three levels at once: level 6 is taken first",
       [](Intc& h) {
         h.write(Intc::kIml2nrm, 1u << 3, 4);
         h.write(Intc::kIml4nrm, 1u << 3, 4);
         h.write(Intc::kIml6nrm, 1u << 3, 4);
         h.raise(HollyInterrupt::vblank_in);
       },
       1u << 3, true, true, true, 0x320},
      {"a mask cleared deasserts its level only",
       [](Intc& h) {
         h.write(Intc::kIml2nrm, 1u << 3, 4);
         h.write(Intc::kIml6nrm, 1u << 3, 4);
         h.raise(HollyInterrupt::vblank_in);
         h.write(Intc::kIml6nrm, 0, 4);
       },
       1u << 3, false, false, true, 0x3A0},
      {"reset clears all twelve registers and the outputs",
       [](Intc& h) {
         h.write(Intc::kIml6nrm, ~0u, 4);
         h.write(Intc::kIml4nrm + 4, ~0u, 4);
         h.raise(HollyInterrupt::render_video);
         h.raise(HollyInterrupt::external_aica);
         // An external or error bit that survived the reset would show in the ISTNRM read as bit
         // 30 or 31.
         h.raise(HollyInterrupt::g2_dma_illegal_address);
         h.reset();
       },
       0, false, false, false, 0},
  };
  for (const RoutingCase& k : cases) {
    SCOPED_TRACE(k.what);
    Rig r;
    k.steps(r.holly);
    EXPECT_EQ(r.holly.read(Intc::kIstnrm, 4), k.istnrm_read);
    EXPECT_EQ(r.level6(), k.l6);
    EXPECT_EQ(r.level4(), k.l4);
    EXPECT_EQ(r.level2(), k.l2);
    const sh4::PendingInterrupt p = r.sh4.pending(0);
    EXPECT_EQ(p.found, k.intevt != 0);
    if (k.intevt != 0) {
      EXPECT_EQ(p.code, k.intevt);
    }
  }
}

TEST(HollyIntc, NumbersSelectTheStatusWord) {
  Rig r;
  // The number divided by 32 picks the word and the remainder the bit: 63 is ISTEXT bit 31, 64 is
  // ISTERR bit 0. With 95 and the folded 98, ISTERR holds bits 0, 2 and 31, which is 0x80000005.
  r.holly.raise(31);
  r.holly.raise(32);
  r.holly.raise(63);
  r.holly.raise(64);
  r.holly.raise(95);
  r.holly.raise(96 + 2);  // folds into ISTERR bit 2
  EXPECT_EQ(r.holly.istnrm, 0x80000000u);
  EXPECT_EQ(r.holly.istext, 0x80000001u);
  EXPECT_EQ(r.holly.isterr, 0x80000005u);
  EXPECT_TRUE(r.holly.is_raised(63));
  EXPECT_FALSE(r.holly.is_raised(HollyInterrupt::gdrom_dma_end));
  r.holly.raise(HollyInterrupt::gdrom_dma_end);
  EXPECT_TRUE(r.holly.is_raised(HollyInterrupt::gdrom_dma_end));
  // Read value of ISTNRM: bit 31 of the stored word is replaced by the summary.
  EXPECT_EQ(r.holly.read(Intc::kIstnrm, 4), 0x80000000u | 0x40000000u | (1u << 14));
}

TEST(HollyIntc, MasksReadBackAndOtherAddressesAreIgnored) {
  Rig r;
  // Every register gets its own value, 0x1000 to 0x1002, 0x1010 to 0x1012 and 0x1020 to 0x1022, so
  // two addresses sharing storage would fail the read back.
  u32 v = 0x1000;
  for (u32 base : {Intc::kIml2nrm, Intc::kIml4nrm, Intc::kIml6nrm}) {
    for (u32 k = 0; k < 3; ++k) r.holly.write(base + 4 * k, v + k, 4);
    v += 0x10;
  }
  v = 0x1000;
  for (u32 base : {Intc::kIml2nrm, Intc::kIml4nrm, Intc::kIml6nrm}) {
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(r.holly.read(base + 4 * k, 4), v + k);
    v += 0x10;
  }
  r.holly.write(0x005F690C, ~0u, 4);
  r.holly.write(0x005F693C, ~0u, 4);
  EXPECT_EQ(r.holly.read(0x005F690C, 4), 0u);
  EXPECT_EQ(r.holly.read(0x005F693C, 4), 0u);
}

}  // namespace
}  // namespace vexil::holly
