// Voices: sample sources and loops, envelope, filter, LFO, levels and pan,
// driven through register writes on the real device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "aica/channel_step.h"
#include "aica_fixture.h"

namespace vexil::aica::testing {
namespace {

class AicaVoice : public AicaFixture {
 protected:
  Channel& ch(u32 n) { return aica->core.channels[n]; }
  void chw(u32 n, u32 reg, u32 value) { sh4_write(n * 0x80 + reg, value, 2); }
  void put16(u32 a, s32 v) {
    ram[a] = u8(v);
    ram[a + 1] = u8(u32(v) >> 8);
  }
  // A voice at full level, centred, unfiltered, with KRS off and no LFO:
  // its direct output equals its sample value once the attack has run.
  void plain_voice(u32 n, u32 sa, u32 pcms, bool loop, u32 lsa, u32 lea, u32 w18 = 0) {
    chw(n, 0x04, sa & 0xFFFF);
    chw(n, 0x08, lsa);
    chw(n, 0x0C, lea);
    chw(n, 0x10, 0x001F);  // AR 31
    chw(n, 0x14, 0x3C00);  // KRS 15
    chw(n, 0x18, w18);
    chw(n, 0x1C, 0);
    chw(n, 0x24, 0x0F00);  // DISDL 15, DIPAN 0
    chw(n, 0x28, 0x0020);  // LPOFF, TL 0
    chw(n, 0x00, (loop ? 0x0200 : 0) | (pcms << 7) | ((sa >> 16) & 0x7F));
  }
  void key_on(u32 n) { chw(n, 0x00, (aica->reg16(n * 0x80) & 0x7FFF) | 0xC000); }
  void key_off(u32 n) { chw(n, 0x00, (aica->reg16(n * 0x80) & 0x3FFF) | 0x8000); }
  s32 render(u32 n, s32* r = nullptr, s32* send = nullptr) {
    s32 l, rr, sd;
    ch(n).render(&l, &rr, &sd);
    if (r) *r = rr;
    if (send) *send = sd;
    return l;
  }
};

TEST_F(AicaVoice, Pcm16LoopStopAndBackwardPoints) {
  for (u32 i = 0; i < 16; ++i) put16(0x1000 + 2 * i, s32(100 * i));
  struct Case {
    bool loop;
    u32 lsa, lea;
    std::vector<s32> positions;  // after each render, -1 = channel stopped
  };
  const Case cases[] = {
      {true, 4, 8, {1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4}},
      {false, 4, 8, {1, 2, 3, 4, 5, 6, 7, -1}},
      {true, 10, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, -1}},  // runs past the end, stops at the start
      {false, 10, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, -1}},
      {true, 0, 0, {0, 0, 0}},
      {false, 0, 0, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.loop << " " << c.lsa << " " << c.lea);
    plain_voice(0, 0x1000, 0, c.loop, c.lsa, c.lea);
    key_on(0);
    EXPECT_EQ(ch(0).current, 0);
    EXPECT_EQ(ch(0).next, c.lea == 1 ? 0 : 100);
    u32 wraps = 0;
    for (s32 expect : c.positions) {
      const u32 before = ch(0).position;
      render(0);
      if (expect < 0) {
        EXPECT_EQ(ch(0).active, 0);
        EXPECT_EQ(ch(0).loop_flag, 1);
        EXPECT_EQ(aica->reg16(0) & 0x4000, 0u);
        EXPECT_EQ(ch(0).position, 0u);
        break;
      }
      ASSERT_EQ(ch(0).position, u32(expect));
      if (ch(0).position <= before) {
        ++wraps;
        EXPECT_EQ(ch(0).loop_flag, 1);
        ch(0).loop_flag = 0;
      }
      EXPECT_EQ(ch(0).current, 100 * expect);
      // The look-ahead folds from the loop end to the loop start.
      const u32 la = (u32(expect) + 1 >= c.lea && c.lea > c.lsa) ? c.lsa : u32(expect) + 1;
      EXPECT_EQ(ch(0).next, s32(100 * la));
    }
    key_off(0);
    ch(0).active = 0;
  }
}

TEST_F(AicaVoice, PitchStepFractionsAndRamWrap) {
  // OCT -1: one sample every second output sample.
  for (u32 i = 0; i < 8; ++i) put16(0x1FFFF8 + 2 * (i & 3), s32(i + 1));
  put16(0, 77);
  plain_voice(0, 0x1FFFF8, 0, true, 0, 100, 0x7800);
  key_on(0);
  EXPECT_EQ(ch(0).pitch_step, 0x200u);
  render(0);
  EXPECT_EQ(ch(0).fraction, 0x200u);
  EXPECT_EQ(ch(0).position, 0u);
  render(0);
  EXPECT_EQ(ch(0).fraction, 0u);
  EXPECT_EQ(ch(0).position, 1u);
  for (int i = 0; i < 6; ++i) render(0);
  // Sample 4 lies past the end of sound RAM: it is byte 0.
  EXPECT_EQ(ch(0).position, 4u);
  EXPECT_EQ(ch(0).current, 77);
}

TEST_F(AicaVoice, Pcm8AndLoopStartLink) {
  for (u32 i = 0; i < 8; ++i) ram[0x2000 + i] = u8(s8(-(s32(i) * 3)));
  plain_voice(1, 0x2000, 1, true, 3, 6);
  chw(1, 0x14, 0x3C00 | 0x4000);  // LPSLNK
  key_on(1);
  // The attack completes at once but holds until the loop start is reached.
  render(1);
  EXPECT_EQ(ch(1).env_level, 0);
  EXPECT_EQ(ch(1).env_state, kAttack);
  EXPECT_EQ(ch(1).current, -3 * 256);
  render(1);
  EXPECT_EQ(ch(1).env_state, kAttack);
  render(1);  // position 3 = loop start
  EXPECT_EQ(ch(1).env_state, kDecay1);
  EXPECT_EQ(ch(1).current, -9 * 256);
}

TEST_F(AicaVoice, AdpcmDecoding) {
  struct Case {
    u8 nibble;
    s32 current, step;
  };
  const Case cases[] = {{0x7, 238, 304}, {0xF, -238, 304}, {0x0, 15, 127}, {0x8, -15, 127}, {0x4, 142, 152}};
  for (const Case& c : cases) {
    ram[0x3000] = c.nibble;
    plain_voice(2, 0x3000, 2, true, 0, 100);
    key_on(2);
    EXPECT_EQ(ch(2).current, c.current) << int(c.nibble);
    EXPECT_EQ(ch(2).adpcm_step, c.step) << int(c.nibble);
    key_off(2);
    ch(2).active = 0;
  }
}

// The mixer's nibble arithmetic clamps each value once, which holds only
// while the step stays within 127..0x6000: every step it can reach, every
// nibble and predictors at and near both ends against the decoder's rules.
TEST(AicaAdpcm, NibbleArithmeticMatchesTheDecoderRules) {
  constexpr s32 diff[8] = {1, 3, 5, 7, 9, 11, 13, 15};
  constexpr s32 scale[8] = {230, 230, 230, 230, 307, 409, 512, 614};
  std::vector<s32> currents = {-32768, -32767, -32766, -1, 0, 1, 32765, 32766, 32767};
  for (s32 v = -32768 + 997; v < 32767; v += 1999) currents.push_back(v);
  u64 mismatches = 0;
  for (s32 step = 127; step <= 0x6000; ++step) {
    for (u32 d = 0; d < 16; ++d) {
      s32 delta = (step * diff[d & 7]) >> 3;
      if (delta > 0x7FFF) delta = 0x7FFF;
      s32 next_step = (step * scale[d & 7]) >> 8;
      next_step = next_step < 127 ? 127 : (next_step > 0x6000 ? 0x6000 : next_step);
      for (s32 current : currents) {
        s32 value = (d & 8) ? current - delta : current + delta;
        value = value < -0x8000 ? -0x8000 : (value > 0x7FFF ? 0x7FFF : value);
        s32 c = current, st = step;
        source::adpcm_apply(c, st, d);
        const s32 peek = source::adpcm_peek(current, step, d);
        if (c != value || st != next_step || peek != value) {
          if (++mismatches <= 5) {
            ADD_FAILURE() << "step " << step << " nibble " << d << " current " << current << ": " << c << "/" << st
                          << "/" << peek << ", expected " << value << "/" << next_step;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// A long run of nibbles decoded at pitches that pass 1 to 16 samples per
// output sample, in the middle of sound RAM and across its end (where the
// byte after 0x1FFFFF is 0): the state after every output sample equals a
// plain nibble-by-nibble decode of the same bytes.
TEST_F(AicaVoice, AdpcmRunsDecodeAsNibbleByNibbleAtEveryPitch) {
  constexpr s32 diff[8] = {1, 3, 5, 7, 9, 11, 13, 15};
  constexpr s32 scale[8] = {230, 230, 230, 230, 307, 409, 512, 614};
  constexpr u32 kBytes = 400;
  std::vector<u8> data(kBytes);
  u32 x = 12345;
  for (u8& b : data) {
    x = x * 1103515245u + 12345u;
    b = u8(x >> 23);
  }
  // The reference: value and step after each sample index.
  std::vector<s32> value(2 * kBytes), step(2 * kBytes);
  s32 v = 0, st = 127;
  for (u32 i = 0; i < 2 * kBytes; ++i) {
    const u32 d = (data[i / 2] >> ((i & 1) * 4)) & 15;
    s32 delta = (st * diff[d & 7]) >> 3;
    if (delta > 0x7FFF) delta = 0x7FFF;
    v = (d & 8) ? v - delta : v + delta;
    v = v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v);
    st = (st * scale[d & 7]) >> 8;
    st = st < 127 ? 127 : (st > 0x6000 ? 0x6000 : st);
    value[i] = v;
    step[i] = st;
  }
  // 1x, 2.3x, 4x, 12x, just under 16x and 16x.
  for (u32 w18 : {0x0000u, 0x0955u, 0x1000u, 0x1A00u, 0x1BFFu, 0x2000u}) {
    for (u32 sa : {0x4000u, 0x1FFF61u}) {
      for (u32 pcms : {2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << "w18 " << w18 << " sa " << sa << " pcms " << pcms);
        for (u32 i = 0; i < kBytes; ++i) ram[(sa + i) & 0x1FFFFF] = data[i];
        plain_voice(5, sa, pcms, false, 0, 0xFFFF, w18);
        key_on(5);
        u32 checked = 0;
        while (ch(5).position + 1 < 2 * kBytes - 20) {
          render(5);
          const u32 p = ch(5).position;
          ASSERT_EQ(ch(5).current, value[p]) << "position " << p;
          ASSERT_EQ(ch(5).adpcm_step, step[p]) << "position " << p;
          ASSERT_EQ(ch(5).next, [&] {
            const u32 d = (data[(p + 1) / 2] >> (((p + 1) & 1) * 4)) & 15;
            s32 delta = (step[p] * diff[d & 7]) >> 3;
            if (delta > 0x7FFF) delta = 0x7FFF;
            const s32 n = (d & 8) ? value[p] - delta : value[p] + delta;
            return n < -0x8000 ? -0x8000 : (n > 0x7FFF ? 0x7FFF : n);
          }()) << "position " << p;
          ++checked;
        }
        EXPECT_GT(checked, 40u);
        key_off(5);
        ch(5).active = 0;
      }
    }
  }
}

TEST_F(AicaVoice, AdpcmLoopRepeatsAndStreamCarriesOn) {
  for (u32 i = 0; i < 64; ++i) ram[0x4000 + i] = u8(i * 0x35 + 0x17);
  // Plain ADPCM, loop 100..120: every pass decodes the same values.
  plain_voice(3, 0x4000, 2, true, 100, 120);
  key_on(3);
  std::vector<s32> first, later;
  for (int i = 0; i < 99; ++i) render(3);
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<s32>& v = pass == 0 ? first : later;
    v.clear();
    for (int i = 0; i < 20; ++i) {
      render(3);
      v.push_back(ch(3).current);
    }
    if (pass > 0) {
      EXPECT_EQ(v, first);
    }
  }
  EXPECT_EQ(ch(3).position, 119u);
  // The long stream: loop end 101 acts as 104.
  plain_voice(4, 0x4000, 3, true, 100, 101);
  key_on(4);
  for (int i = 0; i < 103; ++i) render(4);
  EXPECT_EQ(ch(4).position, 103u);
  const s32 before = ch(4).current;
  render(4);
  EXPECT_EQ(ch(4).position, 100u);
  EXPECT_EQ(ch(4).loop_flag, 1);
  (void)before;
}

TEST_F(AicaVoice, NoiseChangesOncePerWholeStep) {
  plain_voice(5, 0, 0, true, 0, 0xFFFF, 0x6000);  // OCT -4: pitch step 0x40
  chw(5, 0x18, 0x7000);                              // OCT -2: 0x100
  chw(5, 0x00, 0x0400 | 0x0200);                     // SSCTL
  key_on(5);
  const s32 c0 = ch(5).current;
  EXPECT_NE(c0, ch(5).next);
  int changes = 0;
  s32 last = c0;
  for (int i = 0; i < 16; ++i) {
    render(5);
    if (ch(5).current != last) ++changes;
    last = ch(5).current;
  }
  EXPECT_EQ(changes, 4);
  // Values come from the documented generator.
  u32 st = 0;
  st = st * 1103515245u + 12345u;
  EXPECT_EQ(c0, s32(st) >> 16);
}

TEST_F(AicaVoice, InterpolationLevelsAndPan) {
  put16(0x5000, 100);
  put16(0x5002, 200);
  plain_voice(6, 0x5000, 0, true, 0, 2);
  key_on(6);
  render(6);  // attack to full level
  ch(6).fraction = 512;
  ch(6).current = 100;
  ch(6).next = 200;
  ch(6).pitch_step = 0;
  ch(6).update_advance();
  s32 r, send;
  EXPECT_EQ(render(6, &r), 150);  // s = 800 + 1600 = 2400, full level: 2400 >> 4
  EXPECT_EQ(r, 150);
  struct Case {
    u32 w24, w20, w28;
    s32 l, r, send;
  };
  ch(6).fraction = 0;
  ch(6).current = ch(6).next = 1000;
  const Case cases[] = {
      {0x0F00, 0x0000, 0x0020, 1000, 1000, 0},
      {0x0F0F, 0x0000, 0x0020, 0, 1000, 0},         // DIPAN 0x0F: right only
      {0x0F1F, 0x0000, 0x0020, 1000, 0, 0},         // 0x1F: left only
      {0x0000, 0x00F0, 0x0020, 0, 0, 16000},        // DISDL 0 off; IMXL 15 at 20-bit scale
      {0x0D00, 0x00D0, 0x0020, 500, 500, 8000},     // 16 steps halve the amplitude
      {0x0F00, 0x0000, 0x1020, 500, 500, 0},        // TL 16
      {0x0F00, 0x0000, 0x1060, 1000, 1000, 0},      // VOFF ignores TL
      {0x0F04, 0x0000, 0x0020, 250, 1000, 0},       // DIPAN 4: the left side 32 steps down
  };
  for (const Case& c : cases) {
    chw(6, 0x24, c.w24);
    chw(6, 0x20, c.w20);
    chw(6, 0x28, c.w28);
    EXPECT_EQ(render(6, &r, &send), c.l) << std::hex << c.w24 << " " << c.w20 << " " << c.w28;
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(send, c.send);
  }
}

TEST_F(AicaVoice, AttackDurations) {
  struct Case {
    u32 ar;  // scaled rate = 2 AR with KRS off
    u32 samples;
  };
  const Case cases[] = {{1, 338153}, {10, 16708}, {20, 530}, {30, 18}, {31, 1}};
  for (const Case& c : cases) {
    plain_voice(7, 0x6000, 0, true, 0, 4);
    chw(7, 0x10, c.ar);
    key_on(7);
    u32 n = 0;
    while (ch(7).env_state == kAttack && n < 400000) {
      render(7);
      ++n;
    }
    EXPECT_EQ(n, c.samples) << c.ar;
    key_off(7);
    ch(7).active = 0;
  }
}

TEST_F(AicaVoice, DecayReleaseAndEnd) {
  plain_voice(8, 0x6000, 0, true, 0, 4);
  // DL 0: decay 1 lasts one sample; D2R 31 runs to silence.
  chw(8, 0x10, 0x001F | (31 << 11));
  chw(8, 0x14, 0x3C00 | 0x0);
  key_on(8);
  render(8);
  EXPECT_EQ(ch(8).env_state, kDecay1);
  render(8);
  EXPECT_EQ(ch(8).env_state, kDecay2);
  int n = 0;
  while (ch(8).env_state == kDecay2 && n < 100000) {
    render(8);
    ++n;
  }
  EXPECT_EQ(ch(8).env_state, kRelease);
  EXPECT_EQ(aica->reg16(8 * 0x80) & 0x4000, 0u);  // KYONB cleared...
  EXPECT_EQ(ch(8).active, 1);                      // ...but one more sample renders
  render(8);
  EXPECT_EQ(ch(8).active, 0);
  EXPECT_EQ(ch(8).position, 0u);

  // D2R 0 holds; key off releases with RR.
  chw(8, 0x10, 0x001F | (20 << 6));
  chw(8, 0x14, 0x3C00 | (2 << 5) | 31);
  key_on(8);
  for (int i = 0; i < 5000; ++i) render(8);
  EXPECT_EQ(ch(8).env_state, kDecay2);
  const s32 held = ch(8).env_level;
  render(8);
  EXPECT_EQ(ch(8).env_level, held);
  key_off(8);
  n = 0;
  while (ch(8).active && n < 100000) {
    render(8);
    ++n;
  }
  EXPECT_GT(n, 1);
  EXPECT_LT(n, 2000);
  EXPECT_EQ(ch(8).env_level, 0x3FF0000);
}

TEST_F(AicaVoice, FilterCorners) {
  // Filter off when fully open with Q 4; Q 3 runs it.
  plain_voice(9, 0x6000, 0, true, 0, 4);
  for (u32 o = 0x2C; o <= 0x3C; o += 4) chw(9, o, 0x1FFF);
  chw(9, 0x28, 0x0004);
  EXPECT_EQ(ch(9).filter_on, 0);
  chw(9, 0x28, 0x0003);
  EXPECT_EQ(ch(9).filter_on, 1);
  chw(9, 0x28, 0x0024);
  EXPECT_EQ(ch(9).filter_on, 0);

  // A steady input passes with unity gain at every corner; the step response
  // stays bounded (the sanitizer build checks the arithmetic).
  for (s32 value : {32767, -32768, 1234}) {
    for (u32 flv : {0x0000u, 0x0008u, 0x0800u, 0x1000u, 0x1800u, 0x1FFFu}) {
      for (u32 q : {0u, 4u, 16u, 31u}) {
        for (u32 i = 0; i < 4; ++i) put16(0x7000 + 2 * i, value);
        plain_voice(9, 0x7000, 0, true, 0, 4);
        for (u32 o = 0x2C; o <= 0x3C; o += 4) chw(9, o, flv);
        chw(9, 0x28, q);
        key_on(9);
        s32 out = 0, prev = 0;
        for (int i = 0; i < 4000; ++i) {
          prev = out;
          out = render(9);
        }
        SCOPED_TRACE(::testing::Message() << value << " flv " << flv << " q " << q);
        EXPECT_GE(ch(9).filter_y1, -0x80000);
        EXPECT_LE(ch(9).filter_y1, 0x7FFFF);
        // Away from the lowest cut-offs and strong resonance the output has
        // settled by now (at full cut-off it may ring at the Nyquist rate).
        if (flv >= 0x1000 && q <= 4) {
          EXPECT_NEAR((out + prev) / 2, value, 2);
        }
        key_off(9);
        ch(9).active = 0;
      }
    }
  }
}

// The filter keeps its coefficients while the cut-off stands still; a new Q
// alone must still reach the very next sample.
TEST_F(AicaVoice, FilterFollowsAQChangeAtOnce) {
  for (u32 i = 0; i < 4; ++i) put16(0x7000 + 2 * i, 20000 - 9000 * s32(i));
  for (u32 n : {13u, 14u}) {
    plain_voice(n, 0x7000, 0, true, 0, 4);
    for (u32 o = 0x2C; o <= 0x3C; o += 4) chw(n, o, 0x1A00);  // a fixed cut-off
    chw(n, 0x28, 0x0002);
    key_on(n);
  }
  for (int i = 0; i < 50; ++i) {
    const s32 out = render(13);
    ASSERT_EQ(out, render(14));
    if (i == 49) {
      ASSERT_NE(out, 0);
    }
  }
  chw(14, 0x28, 0x001C);  // Q 28: the cut-off stays
  EXPECT_NE(render(13), render(14));
  // Back to the first Q: the first voice's coefficients again.
  chw(14, 0x28, 0x0002);
  render(13);
  render(14);
  EXPECT_EQ(ch(13).filter_coef_cutoff, ch(14).filter_coef_cutoff);
  EXPECT_EQ(ch(13).filter_coef_y1, ch(14).filter_coef_y1);
  EXPECT_EQ(ch(13).filter_coef_y2, ch(14).filter_coef_y2);
}

TEST_F(AicaVoice, LfoPeriodsAndWaveforms) {
  const s32 periods[32] = {1020, 892, 764, 636, 508, 444, 380, 316, 252, 220, 188, 156, 124, 108, 92, 76,
                           60,   52,  44,  36,  28,  24,  20,  16,  12,  10,  8,   6,   4,   3,   2,  1};
  for (u32 f = 0; f < 32; ++f) {
    chw(10, 0x1C, f << 10);
    EXPECT_EQ(ch(10).lfo.period, periods[f]) << f;
  }
  chw(10, 0x1C, 0x0318);  // both noise
  EXPECT_EQ(ch(10).lfo.period, 1);

  struct Wave {
    u32 ws;
    u8 p;
    u32 value;
  };
  const Wave waves[] = {{0, 0x45, 0x45}, {1, 127, 0},   {1, 128, 255},   {2, 0, 0},    {2, 127, 254},
                        {2, 128, 254},   {2, 255, 0},   {2, 64, 128},    {3, 0, 57},   {3, 1, 166}};
  for (const Wave& w : waves) {
    ChannelLfo lfo;
    lfo.amp_wave = s32(w.ws);
    lfo.pitch_wave = s32(w.ws);
    lfo.amp_shift = 1;  // ALFOS 7
    lfo.pitch_row = pitch_lfo_table[7];
    lfo.phase = w.p;
    lfo_amplitude_wave(lfo);
    lfo_pitch_wave(lfo);
    EXPECT_EQ(lfo.amp_value, w.value >> 1) << w.ws << " " << int(w.p);
    EXPECT_EQ(lfo.pitch_factor, pitch_lfo_table[7][w.value]);
  }
  EXPECT_EQ(pitch_lfo_table[7][0], 896u);
  EXPECT_EQ(pitch_lfo_table[7][255], 1168u);
  EXPECT_EQ(pitch_lfo_table[1][0], 1021u);
  EXPECT_EQ(pitch_lfo_table[5][169], 1034u);
  EXPECT_EQ(pitch_lfo_table[0][0], 1024u);

  // A running saw LFO with LFOF 28 (period 4): the phase steps every 4 samples.
  plain_voice(10, 0x6000, 0, true, 0, 4);
  chw(10, 0x1C, 0x8000 | (28 << 10) | 0x07);  // LFORE, saw, ALFOS 7
  key_on(10);
  for (int i = 0; i < 40; ++i) render(10);
  EXPECT_EQ(ch(10).lfo.phase, 10);
  EXPECT_EQ(ch(10).lfo.amp_value, 10 >> 1);
  chw(10, 0x1C, 0x8000 | (28 << 10) | 0x07);  // LFORE still set: reset again
  EXPECT_EQ(ch(10).lfo.phase, 0);
}

// sox, the oracle, is a program of the Linux build machine.
#ifndef _WIN32
// The real device, a sine table looped in sound RAM, its samples written to
// a WAV file exactly as the sink received them, and sox's measurements.
TEST_F(AicaVoice, ToneMeasuredBySox) {
  const u32 period = 100;  // samples per cycle: 441 Hz at one sample per output
  // A sine: sox estimates the frequency of a sine from its RMS slope.
  for (u32 i = 0; i < period; ++i) put16(0x8000 + 2 * i, s32(std::lround(20000.0 * std::sin(2 * std::numbers::pi * i / period))));
  sh4_write(0x2800, 0x000F, 2);
  plain_voice(11, 0x8000, 0, true, 0, period, 0x0800);  // OCT +1: 882 Hz
  key_on(11);
  std::vector<s16> pcm;
  aica->sample_sink = [&](s16 l, s16 r) {
    pcm.push_back(l);
    pcm.push_back(r);
  };
  run_samples(44100);
  ASSERT_EQ(pcm.size(), 88200u);
  const std::string path = ::testing::TempDir() + "aica_tone.wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  auto u32le = [&](u32 v) { for (int i = 0; i < 4; ++i) std::fputc(int((v >> (8 * i)) & 0xFF), f); };
  auto u16le = [&](u32 v) { for (int i = 0; i < 2; ++i) std::fputc(int((v >> (8 * i)) & 0xFF), f); };
  const u32 bytes = u32(pcm.size() * 2);
  std::fputs("RIFF", f);
  u32le(36 + bytes);
  std::fputs("WAVEfmt ", f);
  u32le(16);
  u16le(1);
  u16le(2);
  u32le(44100);
  u32le(44100 * 4);
  u16le(4);
  u16le(16);
  std::fputs("data", f);
  u32le(bytes);
  for (s16 v : pcm) u16le(u16(v));
  ASSERT_EQ(std::fclose(f), 0);

  const std::string cmd = "sox \"" + path + "\" -n remix 1 stat 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ASSERT_EQ(pclose(p), 0) << out;
  auto field = [&](const char* name) {
    const size_t at = out.find(name);
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0.0 : std::strtod(out.c_str() + out.find(':', at) + 1, nullptr);
  };
  EXPECT_NEAR(field("Rough   frequency"), 882.0, 10.0) << out;
  // Sine of peak 20000 (sox's full scale is 32768); the first output sample
  // is still in the attack.
  EXPECT_NEAR(field("Maximum amplitude"), 20000.0 / 32768.0, 0.003) << out;
  EXPECT_NEAR(field("RMS     amplitude"), 20000.0 / 32768.0 / std::sqrt(2.0), 0.002) << out;
  std::remove(path.c_str());
}
#endif  // _WIN32

}  // namespace
}  // namespace vexil::aica::testing

namespace vexil::aica::testing {
namespace {

// The render keeps VOFF, LPSLNK and the filter targets beside the channel's
// derived values; a byte store from either side must reach them at once.
TEST_F(AicaVoice, ByteStoresReachTheRenderAtOnce) {
  for (u32 i = 0; i < 8; ++i) put16(0x5000 + 2 * i, 1000);

  // VOFF in the low byte of 0x28, over TL 255.
  plain_voice(10, 0x5000, 0, true, 0, 4);
  chw(10, 0x28, 0xFF20);
  key_on(10);
  render(10);
  EXPECT_EQ(render(10), 0);
  sh4_write(10 * 0x80 + 0x28, 0x60, 1);
  EXPECT_EQ(render(10), 1000);
  arm_write(10 * 0x80 + 0x28, 0x20, 1);
  EXPECT_EQ(render(10), 0);

  // Levels while a voice plays at a steady attenuation: DISDL, TL and DIPAN
  // by byte from either side change the very next sample.
  plain_voice(13, 0x5000, 0, true, 0, 4);
  key_on(13);
  render(13);
  EXPECT_EQ(render(13), 1000);
  sh4_write(13 * 0x80 + 0x25, 0x0D, 1);  // DISDL 13: 16 steps
  EXPECT_EQ(render(13), 500);
  arm_write(13 * 0x80 + 0x29, 0x10, 1);  // TL 16: 16 more
  EXPECT_EQ(render(13), 250);
  arm_write(13 * 0x80 + 0x24, 0x0F, 1);  // DIPAN 0x0F: right only
  s32 right = 0;
  EXPECT_EQ(render(13, &right), 0);
  EXPECT_EQ(right, 250);
  sh4_write(13 * 0x80 + 0x24, 0x00, 1);
  EXPECT_EQ(render(13), 250);

  // LPSLNK in the high byte of 0x14: the attack holds at full level until
  // the loop start, and lets go as soon as the link is cleared.
  plain_voice(11, 0x5000, 0, true, 5, 8);
  arm_write(11 * 0x80 + 0x15, 0x7C, 1);  // LPSLNK, KRS 15
  key_on(11);
  render(11);
  render(11);
  EXPECT_EQ(ch(11).env_state, kAttack);
  EXPECT_EQ(ch(11).env_level, 0);
  sh4_write(11 * 0x80 + 0x15, 0x3C, 1);
  render(11);
  EXPECT_EQ(ch(11).env_state, kDecay1);
  EXPECT_LT(ch(11).position, 5u);

  // A filter target's high byte, stored from the ARM side while the filter
  // envelope rests in decay 2.
  plain_voice(12, 0x5000, 0, true, 0, 4);
  for (u32 o = 0x2C; o <= 0x3C; o += 4) chw(12, o, 0x0100);
  chw(12, 0x40, 0x1F1F);
  chw(12, 0x44, 0x1F1F);
  chw(12, 0x28, 0x0003);  // filter on
  key_on(12);
  for (int i = 0; i < 4; ++i) render(12);
  EXPECT_EQ(ch(12).filter_state, kDecay2);
  EXPECT_EQ(ch(12).filter_level, 0x0100u << 16);
  arm_write(12 * 0x80 + 0x39, 0x09, 1);  // FLV3 0x0900
  for (int i = 0; i < 10; ++i) render(12);
  EXPECT_GT(ch(12).filter_level, 0x0100u << 16);
  EXPECT_LT(ch(12).filter_level, 0x0900u << 16);
}

}  // namespace
}  // namespace vexil::aica::testing
