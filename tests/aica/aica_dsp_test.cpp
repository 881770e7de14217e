// The effects DSP: its memory number format, step semantics, addressing and
// the path from a channel's effect send to the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "aica/dsp.h"
#include "aica_fixture.h"
#include "support/clock_guard.h"

namespace vexil::aica::testing {
namespace {

// The memory number format, field by field.
s32 rule_decode(u32 v) {
  const u32 sign = v >> 15, m = v & 0x7FF;
  u32 e = (v >> 11) & 15;
  u32 b = sign ^ 1;
  if (e > 11) {
    b = sign;
    e = 11;
  }
  s32 x = s32((m << 11) | (sign << 23) | (b << 22));
  if (x & 0x800000) x -= 0x1000000;
  return x >> e;
}

u16 rule_encode(u32 y) {
  const u32 t = (y ^ (y << 1)) & 0xFFFFFF;
  u32 e = 0;
  while (e < 12 && !((t << e) & 0x800000)) ++e;
  const u32 m = e < 12 ? ((y << e) >> 11) & 0x7FF : y & 0x7FF;
  return u16((((y >> 23) & 1) << 15) | (e << 11) | m);
}

TEST(AicaDspFloat, WorkedValues) {
  EXPECT_EQ(dsp_float_encode(0x7FFFFF), 0x07FF);
  EXPECT_EQ(dsp_float_decode(0x07FF), 0x7FF800);
  EXPECT_EQ(dsp_float_encode(1), 0x6001);
  EXPECT_EQ(dsp_float_decode(0x6001), 1);
  EXPECT_EQ(dsp_float_encode(-1), 0xE7FF);
  EXPECT_EQ(dsp_float_decode(0xE7FF), -1);
  EXPECT_EQ(dsp_float_encode(0), 0x6000);
  EXPECT_EQ(dsp_float_decode(0x6000), 0);
  EXPECT_EQ(dsp_float_encode(-0x800000), 0x8000);
  EXPECT_EQ(dsp_float_decode(0x0000), 0x400000);
}

TEST(AicaDspFloat, AllCodes) {
  // Every code decodes into 24 bits; re-encoding a decoded value and decoding
  // it again is stable, and the canonical codes (those the encoder produces)
  // come back unchanged.
  for (u32 v = 0; v < 0x10000; ++v) {
    const s32 x = dsp_float_decode(u16(v));
    ASSERT_GE(x, -0x800000) << v;
    ASSERT_LE(x, 0x7FFFFF) << v;
    const u16 c = dsp_float_encode(x);
    ASSERT_EQ(dsp_float_decode(c), x) << std::hex << v;
    ASSERT_EQ(dsp_float_encode(dsp_float_decode(c)), c) << std::hex << v;
  }
  // Encoding keeps the sign and the leading 12 significant bits.
  for (s32 y : {0x123456, -0x123456, 0x7FF, -0x800, 0x400000, -0x400001}) {
    const s32 back = dsp_float_decode(dsp_float_encode(y));
    const s32 mag = y < 0 ? ~y : y;
    s32 ulp = 1;
    while ((mag >> 11) >= ulp) ulp <<= 1;
    EXPECT_LE(std::abs(back - y), ulp) << y;
    EXPECT_EQ(back < 0, y < 0) << y;
  }
}

TEST(AicaDspFloat, DecodeFollowsTheFieldRulesForEveryCode) {
  // The decoder is table-driven; this is the field-by-field rule.
  for (u32 v = 0; v < 0x10000; ++v) ASSERT_EQ(dsp_float_decode(u16(v)), rule_decode(v)) << std::hex << v;
}

TEST(AicaDspFloat, EncodeFollowsTheFieldRulesForEvery24BitValue) {
  // Only the low 24 bits of the value take part.
  for (u32 y = 0; y < 0x1000000; ++y)
    ASSERT_EQ(dsp_float_encode(s32(y | ((y & 0x800000) ? 0xFF000000u : 0))), rule_encode(y)) << std::hex << y;
}

class AicaDsp : public AicaFixture {
 protected:
  void step(u32 s, u32 w0, u32 w1, u32 w2, u32 w3) {
    const u32 b = 0x3400 + 16 * s;
    sh4_write(b, w0, 4);
    sh4_write(b + 4, w1, 4);
    sh4_write(b + 8, w2, 4);
    sh4_write(b + 12, w3, 4);
  }
  s32& temp_at(u32 a, u32 ct) { return aica->core.temp[(a + ct) & 0x7F]; }
  void pass() { aica->core.run_dsp(); }
  u16 ram16(u32 a) const { return u16(ram[a] | (ram[a + 1] << 8)); }
};

TEST_F(AicaDsp, SaturationAndTempAddressing) {
  // Step 0 (all zero) loads ACC from T(0); step 1 stores SHIFTED into TEMP 5.
  struct Case {
    u32 shift;
    s32 in, out;
  };
  const Case cases[] = {{0, 0x900000, 0x7FFFFF}, {1, 0x500000, 0x7FFFFF}, {2, 0x900000, 0x1200000},
                        {3, 0x900000, 0x900000}, {0, -0x900000, -0x800000}, {1, -0x100, -0x200}};
  for (const Case& c : cases) {
    const u32 ct = aica->core.mdec_ct;
    temp_at(0, ct) = c.in;
    step(1, 0x0100 | (5 << 1), 0, c.shift << 4, 0);
    pass();
    EXPECT_EQ(temp_at(5, ct), c.out) << c.shift << " " << c.in;
    EXPECT_FALSE(aica->core.program_empty);
  }
}

TEST_F(AicaDsp, CounterMovesOncePerPassAndWraps) {
  sh4_write(0x2804, 0x0000, 2);  // RBL 0: 8K words
  step(5, 0, 0, 0, 0x0001);      // an instruction whose bits do nothing
  EXPECT_EQ(aica->core.mdec_ct, 1u);
  pass();
  EXPECT_EQ(aica->core.mdec_ct, 0x2000u);
  pass();
  EXPECT_EQ(aica->core.mdec_ct, 0x1FFFu);
  step(5, 0, 0, 0, 0);  // empty again: the DSP stops
  pass();
  EXPECT_TRUE(aica->core.program_empty);
  EXPECT_EQ(aica->core.mdec_ct, 0x1FFFu);
}

TEST_F(AicaDsp, RingAndTableAddressing) {
  sh4_write(0x2804, 0x0001, 2);  // RBL 0, RBP 1
  EXPECT_EQ(aica->core.ring_mask, 0x1FFFu);
  EXPECT_EQ(aica->core.ring_base, 0x800u);
  // Step 1: MWT of SHIFTED (ACC from step 0 = T(0)) at MADRS 0 in the ring.
  const u32 ct = aica->core.mdec_ct;
  temp_at(0, ct) = 0x7FFFFF;
  step(1, 0, 0, 0x4000, 0);
  pass();
  EXPECT_EQ(ram16(0x802), 0x07FF);  // mdec_ct 1: word 1 of the ring
  // TABLE ignores the counter and the mask: MADRS 0xFFFF + 1 wraps to word 0.
  sh4_write(0x3200, 0xFFFF, 2);
  const u32 ct2 = aica->core.mdec_ct;
  temp_at(0, ct2) = 1;
  step(1, 0, 0, 0x8000 | 0x4000, 0x0080);
  pass();
  EXPECT_EQ(ram16(0x800), 0x6001);
  // Ring addresses are masked and stay inside sound RAM at the top.
  sh4_write(0x2804, 0x6FFF, 2);  // 64K words at 0x1FF800
  sh4_write(0x3200, 0x0000, 2);
  aica->core.mdec_ct = 0x10000;
  temp_at(0, 0x10000) = -1;
  step(1, 0, 0, 0x4000, 0);
  pass();
  EXPECT_EQ(ram16(0x1FF800), 0xE7FF);
}

TEST_F(AicaDsp, ReadSlotsAndMems) {
  // Ring word at MADRS 3: read on step 1 into slot 3, stored to MEMS by the
  // IWT of step 3; an MRD on an even step reads nothing, so IWT on step 2
  // stores 0.
  sh4_write(0x2804, 0x0000, 2);
  sh4_write(0x3200 + 4 * 1, 3, 2);
  const u32 ct = aica->core.mdec_ct;
  const u32 byte = (2 * ((3 + ct) & 0x1FFF)) & 0x1FFFFE;
  ram[byte] = 0x34;
  ram[byte + 1] = 0x62;  // 0x6234
  aica->core.mems[7] = 99;
  aica->core.mems[8] = 99;
  step(1, 0, 0, 0x2000, 1 << 9);           // MRD, MASA 1
  step(2, 0, 0x0040 | (8 << 1), 0x2000, 0);  // IWT MEMS 8 (slot 2: never filled), MRD ignored
  step(3, 0, 0x0040 | (7 << 1), 0, 0);     // IWT MEMS 7 (slot 3)
  pass();
  EXPECT_EQ(aica->core.mems[7], dsp_float_decode(0x6234));
  EXPECT_EQ(aica->core.mems[8], 0);
}

TEST_F(AicaDsp, EwtWritesOnlyTheProgramsEfregs) {
  // EWT writes the whole register, its upper half cleared, and the last EWT
  // of a pass wins; an EFREG that no step writes keeps what the guest left
  // in it, upper half included, also once a new program stops writing it.
  auto efreg32 = [&](u32 n) {
    u32 v = 0;
    for (u32 k = 0; k < 4; ++k) v |= u32(aica->core.regs[0x4580 + 4 * n + k]) << (8 * k);
    return v;
  };
  sh4_write(0x4580 + 4 * 3 + 2, 0xBEEF, 2);
  sh4_write(0x4580 + 4 * 5, 0x1234, 2);
  sh4_write(0x4580 + 4 * 5 + 2, 0xABCD, 2);
  const u32 ct = aica->core.mdec_ct;
  temp_at(0, ct) = 0x123456;
  step(1, 0, 0, 0x1000 | (3 << 8) | 2, 0);  // EWT 3: SHIFTED = T(0); ACC = 0 (Y = FRC_REG = 0, no B)
  step(2, 0, 0, 0x1000 | (3 << 8), 0);      // EWT 3 again, of 0; ACC = T(0) (B = TEMP)
  step(3, 0, 0, 0x1000 | (9 << 8), 0);      // EWT 9 of T(0)
  pass();
  EXPECT_EQ(efreg32(3), 0u);
  EXPECT_EQ(efreg32(9), 0x1234u);
  EXPECT_EQ(efreg32(5), 0xABCD1234u);
  step(2, 0, 0, 0, 0);
  const u32 ct2 = aica->core.mdec_ct;
  temp_at(0, ct2) = 0x123456;
  pass();
  EXPECT_EQ(efreg32(3), 0x1234u);
  EXPECT_EQ(efreg32(5), 0xABCD1234u);
  step(1, 0, 0, 0x1000 | (9 << 8) | 2, 0);  // EFREG 3 is no longer written
  sh4_write(0x4580 + 4 * 3 + 2, 0x5555, 2);
  pass();
  EXPECT_EQ(efreg32(3), 0x55551234u);
  EXPECT_EQ(efreg32(5), 0xABCD1234u);
}

TEST_F(AicaDsp, EffectSendToOutput) {
  // Channel 0 sends into MIXS 2; the program copies MIXS 2 (<< 4) through
  // X × COEF to EFREG 0, which the mixer plays on the left only.
  for (u32 i = 0; i < 4; ++i) {
    ram[0x1000 + 2 * i] = 0x00;
    ram[0x1000 + 2 * i + 1] = 0x10;  // 0x1000 = 4096
  }
  sh4_write(0x2800, 0x000F, 2);
  const u32 b = 0;
  sh4_write(b + 0x04, 0x1000, 2);
  sh4_write(b + 0x0C, 4, 2);
  sh4_write(b + 0x10, 0x1F, 2);
  sh4_write(b + 0x14, 0x3C00, 2);
  sh4_write(b + 0x20, 0x00F2, 2);  // IMXL 15, ISEL 2
  sh4_write(b + 0x24, 0x0000, 2);  // no direct sound
  sh4_write(b + 0x28, 0x0020, 2);
  sh4_write(b + 0x00, 0x0200, 2);
  // COEF 0x7FF8 >> 3 = 0xFFF: X × Y >> 12 just below X.
  sh4_write(0x3000, 0x8000 - 8, 2);
  // Step 0: X = INPUTS (MIXS 2), Y = COEF: ACC. Step 1: EWT 0 with SHIFT 0.
  step(0, 0, 0x8000 | 0x2000 | (0x22 << 7), 0, 0);
  step(1, 0, 0, 0x1000 | (0 << 8), 0);
  sh4_write(0x2000, 0x0F1F, 2);
  sh4_write(0x0000, 0xC200, 2);
  std::pair<s16, s16> out;
  aica->sample_sink = [&](s16 l, s16 r) { out = {l, r}; };
  run_samples(3);
  // send = 4096 × 16 × 16 (20-bit scale, then << 4) = 0x100000; ×0xFFF >> 12
  // = 0xFFF00; EFREG = 0xFFF00 >> 8 = 0xFFF.
  EXPECT_EQ(aica->reg16(0x4580), 0x0FFFu);
  EXPECT_EQ(out, (std::pair<s16, s16>{0x0FFF, 0}));
}


// COEF and MADRS change without the program: against a twin device that
// decodes the program again before every pass, each write must take effect
// at the next pass whatever its path: SH-4 and ARM, byte, word and long,
// either byte lane, and the unused upper half of an entry.
TEST(AicaDspCoefficients, EveryWritePathTakesEffectAtTheNextPass) {
  struct Rig {
    sched::Scheduler sched;
    holly::Intc intc{nullptr};
    std::vector<u8> ram = std::vector<u8>(kSoundRamSize, 0);
    std::unique_ptr<Aica> chip;
    Rig() { chip = std::make_unique<Aica>(sched, intc, ram.data()); }
    void sh4(u32 o, u32 v, u32 size) { static_cast<mem::MmioHandler&>(*chip).write(kAicaRegBase + o, v, size); }
    void arm(u32 o, u32 v, u32 size) { static_cast<ArmBus&>(*chip).write(o, v, size); }
  };
  testkit::ClockGuard clock_guard(200000000);
  Rig decoded_once, redecoded, unwritten;
  u32 seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (Rig* r : {&decoded_once, &redecoded, &unwritten}) {
    u32 g = 777;
    for (auto& b : r->ram) {
      g = g * 1103515245u + 12345u;
      b = u8(g >> 16);
    }
    for (u32 i = 0; i < 128; ++i) r->chip->core.temp[i] = s32(i * 0x12345) - 0x400000;
    r->sh4(0x2804, 0x0003, 2);
    for (u32 i = 0; i < 128; ++i) r->sh4(0x3000 + 4 * i, 0x4000 + 8 * i, 2);
    for (u32 i = 0; i < 64; ++i) r->sh4(0x3200 + 4 * i, 7 * i, 2);
    // Every step: X = TEMP or MEMS, Y = COEF, B = ±TEMP, TWT, IWT, EWT; odd
    // steps read or write the ring (some with ADREB, NXADR or TABLE) at
    // MADRS s & 63, and the reads flow back through MEMS.
    for (u32 s = 0; s < 128; ++s) {
      const u32 base = 0x3400 + 16 * s;
      r->sh4(base + 0, ((s * 5 & 0x7F) << 9) | 0x100 | ((s * 3 & 0x7F) << 1), 4);
      r->sh4(base + 4, ((s & 1) << 15) | 0x2000 | ((s & 31) << 7) | 0x40 | ((s * 7 & 31) << 1), 4);
      r->sh4(base + 8, (s % 6 == 1 ? 0x8000 : 0) | (s % 4 == 1 ? 0x4000 : 0x2000) | 0x1000 | ((s & 15) << 8) |
                           (s % 3 == 0 ? 4 : 0), 4);
      r->sh4(base + 12, ((s & 63) << 9) | (s % 5 == 0 ? 0x100 : 0) | (s % 3 == 0 ? 0x80 : 0), 4);
    }
  }
  // TEMP, MEMS and EFREG after each pass; the ring's contents at the end.
  auto state_of = [](Rig& r) {
    std::vector<u32> v;
    for (s32 t : r.chip->core.temp) v.push_back(u32(t));
    for (s32 m : r.chip->core.mems) v.push_back(u32(m));
    for (u32 o = 0x4580; o < 0x45C0; o += 4) v.push_back(r.chip->reg16(o));
    return v;
  };
  for (u32 pass = 0; pass < 64; ++pass) {
    // One write per pass, cycling through the paths.
    const u32 entry = next();
    const u32 value = next();
    const bool coef = (pass & 1) == 0;
    const u32 o = coef ? 0x3000 + 4 * (entry & 127) : 0x3200 + 4 * (entry & 63);
    for (Rig* r : {&decoded_once, &redecoded}) {
      switch ((pass >> 1) % 7) {
        case 0: r->sh4(o, value, 2); break;
        case 1: r->sh4(o, value, 4); break;
        case 2: r->sh4(o + 1, value, 1); break;
        case 3: r->arm(o, value, 1); break;
        case 4: r->arm(o + 1, value, 1); break;
        case 5: r->arm(o, value, 2); break;
        default: r->arm(o + 2, value & 3, 2); break;  // upper half
      }
    }
    redecoded.chip->core.mark_dsp_program();
    decoded_once.chip->core.run_dsp();
    redecoded.chip->core.run_dsp();
    unwritten.chip->core.run_dsp();
    ASSERT_EQ(state_of(decoded_once), state_of(redecoded)) << "pass " << pass;
  }
  EXPECT_EQ(decoded_once.ram, redecoded.ram);
  // The writes mattered: the same program without them ends elsewhere.
  EXPECT_NE(state_of(unwritten), state_of(decoded_once));
  EXPECT_NE(unwritten.ram, decoded_once.ram);
}

// One pass written out from the field rules, step by step in their order,
// on its own copy of the state: the oracle for the decoded program.
struct DspModel {
  std::vector<u8> image = std::vector<u8>(0x8000, 0);
  std::vector<u8> ram;
  s32 temp[128] = {}, mems[32] = {}, mixs[16] = {};
  u32 ct = 1, ring_base = 0, ring_mask = 0x7FFF;

  u32 word(u32 o) const {
    return u32(image[o]) | u32(image[o + 1]) << 8 | u32(image[o + 2]) << 16 | u32(image[o + 3]) << 24;
  }
  s32& t_at(u32 a) { return temp[(a + ct) & 0x7F]; }

  void pass() {
    bool empty = true;
    for (u32 o = 0x3400; o < 0x3C00; o += 4) empty = empty && word(o) == 0;
    if (empty) return;
    s32 acc = 0, frc = 0, yreg = 0, adrs = 0, slot[4] = {};
    for (u32 s = 0; s < 128; ++s) {
      const u32 f0 = word(0x3400 + 16 * s), f1 = word(0x3404 + 16 * s);
      const u32 f2 = word(0x3408 + 16 * s), f3 = word(0x340C + 16 * s);
      if ((f0 | f1 | f2 | f3) == 0) {
        acc = s32(u32(t_at(0)) + u32(s32((s64(t_at(0)) * frc) >> 12)));
        continue;
      }
      const u32 w0 = f0 & 0xFFFF, w1 = f1 & 0xFFFF, w2 = f2 & 0xFFFF, w3 = f3 & 0xFFFF;
      const u32 tra = (w0 >> 9) & 0x7F, twa = (w0 >> 1) & 0x7F, ira = (w1 >> 7) & 0x3F, iwa = (w1 >> 1) & 0x1F;
      const u32 ysel = (w1 >> 13) & 3, shift = (w2 >> 4) & 3, ewa = (w2 >> 8) & 15, masa = (w3 >> 9) & 0x3F;
      auto bit = [](u32 w, u32 n) { return ((w >> n) & 1) != 0; };
      // 1-2: INPUTS, then IWT.
      const s32 inputs = ira < 0x20   ? mems[ira]
                         : ira < 0x30 ? s32(u32(mixs[ira - 0x20]) << 4)
                         : ira < 0x32 ? s32(word(0x45C0 + 4 * (ira - 0x30)) << 8)
                                      : 0;
      if (bit(w1, 6)) mems[iwa] = slot[s & 3];
      // 3-6: B, X, Y, YRL.
      s32 b = bit(w2, 1) ? 0 : bit(w2, 0) ? acc : t_at(tra);
      if (bit(w2, 2)) b = s32(0u - u32(b));
      const s32 x = bit(w1, 15) ? inputs : t_at(tra);
      const s32 coef = s16(u16(word(0x3000 + 4 * s)));
      const s64 y = ysel == 0 ? frc : ysel == 1 ? coef >> 3 : ysel == 2 ? yreg >> 11 : (yreg >> 4) & 0xFFF;
      if (bit(w2, 3)) yreg = inputs;
      // 7-10: SHIFTED, ACC, TWT, FRCL.
      s32 shifted = shift == 1 || shift == 2 ? s32(u32(acc) << 1) : acc;
      if (shift <= 1) shifted = std::clamp(shifted, -0x800000, 0x7FFFFF);
      acc = s32(u32(s32((s64(x) * y) >> 12)) + u32(b));
      if (bit(w0, 8)) t_at(twa) = shifted;
      if (bit(w2, 6)) frc = shift == 3 ? shifted & 0xFFF : shifted >> 11;
      // 11-13: memory, ADRL, EWT.
      if ((s & 1) && (bit(w2, 13) || bit(w2, 14))) {
        u32 a = word(0x3200 + 4 * masa);
        if (bit(w3, 8)) a += u32(adrs) & 0xFFF;
        if (bit(w3, 7)) a += 1;
        a = bit(w2, 15) ? a & 0xFFFF : (a + ct) & ring_mask;
        const u32 at = (ring_base + 2 * a) & 0x1FFFFE;
        if (bit(w2, 13)) slot[(s - 2) & 3] = rule_decode(u32(ram[at]) | u32(ram[at + 1]) << 8);
        if (bit(w2, 14)) {
          const u16 v = rule_encode(u32(shifted));
          ram[at] = u8(v);
          ram[at + 1] = u8(v >> 8);
        }
      }
      if (bit(w2, 7)) adrs = shift == 3 ? shifted >> 12 : inputs >> 16;
      if (bit(w2, 12)) {
        const u32 v = (u32(shifted) >> 8) & 0xFFFF;
        for (u32 k = 0; k < 4; ++k) image[0x4580 + 4 * ewa + k] = u8(v >> (8 * k));
      }
    }
    if (--ct == 0) ct = ring_mask + 1;
  }
};

// Random programs of every step kind (all X, Y, B, NEGB and SHIFT choices,
// every combination of the stores, memory in and out of the ring, the rare
// loads, all-zero steps and steps with only unused bits) against the model,
// pass by pass, with COEF, MADRS and the program changing between passes.
TEST_F(AicaDsp, RandomProgramsMatchTheFieldRules) {
  u32 seed = 0x2468ACE1u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  auto one_in = [&](u32 n) { return next() % n == 0; };
  for (auto& b : ram) b = u8(next());
  SoundCore& core = aica->core;
  for (s32& t : core.temp) t = s32(next()) >> (next() % 12);
  for (s32& m : core.mems) m = s32(next()) >> 8;
  sh4_write(0x2804, next() & 0x6FFF, 2);
  // EXTS as a guest could leave it: the mixer clears it only around the pass.
  for (u32 k = 0; k < 8; ++k) core.regs[0x45C0 + k] = u8(next());

  DspModel model;
  model.ram = ram;
  std::copy(std::begin(core.temp), std::end(core.temp), model.temp);
  std::copy(std::begin(core.mems), std::end(core.mems), model.mems);
  model.ct = core.mdec_ct;
  model.ring_base = core.ring_base;
  model.ring_mask = core.ring_mask;
  std::memcpy(model.image.data(), core.regs, 0x8000);

  std::set<u32> ariths, tails;
  for (u32 program = 0; program < 80; ++program) {
    for (u32 s = 0; s < 128; ++s) {
      u32 w[4];
      if (one_in(16)) {
        w[0] = w[1] = w[2] = w[3] = 0;
      } else if (one_in(16)) {
        // Bits that do nothing: the step is not empty but acts as if it were.
        w[0] = one_in(2) ? 1 : 0;
        w[1] = next() & 0xFFFF0001u;
        w[2] = next() & 0xFFFF0000u;
        w[3] = next() & 0xFFFF807Fu;
      } else {
        w[0] = next();
        w[1] = next();
        w[2] = (next() & ~0xC8u) | (one_in(8) ? 0x80 : 0) | (one_in(8) ? 0x40 : 0) | (one_in(8) ? 0x08 : 0);
        w[3] = (next() & ~0x100u) | (one_in(8) ? 0x100 : 0);
      }
      for (u32 k = 0; k < 4; ++k) sh4_write(0x3400 + 16 * s + 4 * k, w[k], 4);
    }
    for (u32 pass = 0; pass < 3; ++pass) {
      for (u32 k = 0; k < 8; ++k) {
        sh4_write(0x3000 + 4 * (next() & 127), next(), 2);
        sh4_write(0x3200 + 4 * (next() & 63), one_in(4) ? next() : next() & 0xFFFF, 4);
      }
      for (s32& m : core.mixs) m = s32(next()) >> 12;
      std::copy(std::begin(core.mixs), std::end(core.mixs), model.mixs);
      std::memcpy(&model.image[0x3000], &core.regs[0x3000], 0xC00);
      core.run_dsp();
      model.pass();
      ASSERT_EQ(std::vector<s32>(core.temp, core.temp + 128), std::vector<s32>(model.temp, model.temp + 128))
          << "program " << program << " pass " << pass;
      ASSERT_EQ(std::vector<s32>(core.mems, core.mems + 32), std::vector<s32>(model.mems, model.mems + 32))
          << "program " << program << " pass " << pass;
      ASSERT_EQ(0, std::memcmp(&core.regs[0x4580], &model.image[0x4580], 0x40))
          << "program " << program << " pass " << pass;
      ASSERT_EQ(core.mdec_ct, model.ct);
      ASSERT_TRUE(ram == model.ram) << "program " << program << " pass " << pass;
    }
    for (u32 s = 0; s < 128; ++s) {
      ariths.insert(core.program[s].arith);
      if (core.program[s].arith < kDspArithEmpty) tails.insert(core.program[s].tail);
    }
  }
  // Every arithmetic piece ran, and every tail there is: on memory steps any
  // set of stores, TABLE and NXADR, with the slot pair told apart when MRD or
  // IWT uses it; without memory the zero IWT (even steps) or the slot pair
  // (odd steps) only with IWT.
  for (u32 a = 0; a < kDspArithEmpty; ++a) EXPECT_TRUE(ariths.count(a)) << "arith " << a;
  for (u32 t = 0; t <= kDspTailGeneric; ++t) {
    const bool memory = (t & (kDspTailMrd | kDspTailMwt)) != 0, iwt = (t & kDspTailIwt) != 0;
    const bool high = (t & kDspTailHigh) != 0, x = (t & kDspTailX) != 0, nxadr = (t & kDspTailNxadr) != 0;
    const bool exists = t == kDspTailGeneric ||
                        (memory ? !high || iwt || (t & kDspTailMrd) : !nxadr && !(x && high) && (iwt || (!x && !high)));
    EXPECT_EQ(tails.count(t) != 0, exists) << "tail " << t;
  }
}

}  // namespace
}  // namespace vexil::aica::testing
