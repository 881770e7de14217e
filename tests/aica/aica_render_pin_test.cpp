// Exact output of the whole sound generator on rich random set-ups: 64 voices
// of every source, loop mode, envelope, filter and LFO setting, a random DSP
// program over a random ring buffer, and register changes while it plays.
// The hashes were taken from the straightforward implementation, so any
// rework of the per-sample path must reproduce every sample bit for bit.
#include <gtest/gtest.h>

#include "aica_fixture.h"

namespace vexil::aica::testing {
namespace {

struct Rng {
  u64 s;
  u32 next() {
    s += 0x9E3779B97F4A7C15ull;
    u64 z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return u32((z ^ (z >> 31)) >> 16);
  }
  u32 below(u32 n) { return next() % n; }
};
// The order of evaluation of operands and arguments is unspecified, so every
// expression below draws at most once, or draws through a braced list (which
// is evaluated in order): the set-up, and so the hash, is the same with every
// compiler.

struct Fnv {
  u64 h = 0xCBF29CE484222325ull;
  void add(u32 v, u32 bytes = 4) {
    for (u32 i = 0; i < bytes; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
};

class AicaRenderPin : public AicaFixture {
 protected:
  void w16(u32 offset, u32 value) { sh4_write(offset, value & 0xFFFF, 2); }

  void random_voice(Rng& g, u32 n, bool high_pitch) {
    const u32 b = n * 0x80;
    const u32 lsa = g.below(4) == 0 ? g.below(0x10000) : g.below(0x400);
    u32 lea = lsa + 1 + g.below(0x800);
    if (g.below(6) == 0) lea = g.below(lsa + 1);  // loop start past the end
    w16(b + 0x04, g.next());
    w16(b + 0x08, lsa);
    w16(b + 0x0C, lea);
    const u32 r10[] = {g.below(32), g.below(32), g.below(24)};
    w16(b + 0x10, (r10[0] << 11) | (r10[1] << 6) | (8 + r10[2]));
    const u32 r14[] = {g.below(2), g.below(16), g.below(32), g.below(32)};
    w16(b + 0x14, (r14[0] << 14) | (r14[1] << 10) | (r14[2] << 5) | r14[3]);
    const u32 oct = high_pitch ? 7 : (g.below(7) + 13) & 15;  // -3..3
    w16(b + 0x18, (oct << 11) | g.below(0x400));
    w16(b + 0x1C, g.next() & 0x7FFF);
    w16(b + 0x20, g.next() & 0xFF);
    w16(b + 0x24, g.next() & 0x0F1F);
    const u32 r28[] = {g.below(4) == 0 ? g.below(256) : g.below(32), g.below(8) == 0 ? 0x40u : 0u,
                       g.below(5) == 0 ? 0x20u : 0u, g.below(32)};
    w16(b + 0x28, r28[0] << 8 | r28[1] | r28[2] | r28[3]);
    for (u32 o = 0x2C; o <= 0x3C; o += 4) w16(b + o, g.below(0x2000));
    w16(b + 0x40, g.next() & 0x1F1F);
    w16(b + 0x44, g.next() & 0x1F1F);
    const u32 pcms = high_pitch ? 2 + g.below(2) : g.below(4);
    const u32 ssctl = g.below(10) == 0 ? 0x400 : 0;
    const u32 r00[] = {g.below(3) ? 0x200u : 0u, g.below(0x80)};
    w16(b + 0x00, 0x4000 | ssctl | r00[0] | (pcms << 7) | r00[1]);
  }

  // Mostly steps that carry a signal (no ZERO, large coefficients, inputs
  // from the sends and MEMS, frequent TEMP, ring and EFREG traffic), some
  // entirely random and some empty.
  void random_step(Rng& g, u32 s) {
    const u32 base = 0x3400 + 16 * s;
    u32 w[4] = {};
    const u32 kind = g.below(8);
    if (kind == 0) {
      // empty step
    } else if (kind == 1) {
      for (u32& v : w) v = g.next() & 0xFFFF;
    } else {
      const u32 ira = g.below(3) ? 0x20 + g.below(16) : g.below(0x34);
      const u32 r0[] = {g.below(128), g.below(4) ? 0x100u : 0u, g.below(128)};
      w[0] = (r0[0] << 9) | r0[1] | (r0[2] << 1);
      const u32 r1[] = {g.below(2), g.below(4) ? 1u : g.below(4), g.below(4) == 0 ? 0x40u : 0u, g.below(32)};
      w[1] = (r1[0] << 15) | (r1[1] << 13) | (ira << 7) | r1[2] | (r1[3] << 1);
      const u32 r2[] = {g.below(6) == 0 ? 0x8000u : 0u, g.below(2),  g.below(2),
                        g.below(2),                    g.below(16), g.below(8) == 0 ? 0x80u : 0u,
                        g.below(8) == 0 ? 0x40u : 0u,  g.below(4),  g.below(8) == 0 ? 8u : 0u,
                        g.below(4) == 0 ? 4u : 0u,     g.below(16) == 0 ? 2u : 0u, g.below(2)};
      w[2] = r2[0] | (r2[1] << 14) | (r2[2] << 13) | (r2[3] << 12) | (r2[4] << 8) | r2[5] | r2[6] |
             (r2[7] << 4) | r2[8] | r2[9] | r2[10] | r2[11];
      const u32 r3[] = {g.below(64), g.below(2), g.below(2)};
      w[3] = (r3[0] << 9) | (r3[1] << 8) | (r3[2] << 7);
      // A large coefficient keeps the signal from dying out.
      const u32 coef[] = {g.below(2) ? 0x7000u : 0x9000u, g.below(0x1000)};
      w16(0x3000 + 4 * s, (coef[0] + coef[1]) & 0xFFF8);
    }
    for (u32 k = 0; k < 4; ++k) sh4_write(base + 4 * k, w[k], 4);
  }

  void random_dsp(Rng& g) {
    w16(0x2804, g.next() & 0x6FFF);
    for (u32 i = 0; i < 128; ++i) w16(0x3000 + 4 * i, g.next());
    for (u32 i = 0; i < 64; ++i) w16(0x3200 + 4 * i, g.below(4) ? g.below(0x400) : g.next());
    for (u32 s = 0; s < 128; ++s) random_step(g, s);
    for (u32 n = 0; n < 16; ++n) w16(0x2000 + 4 * n, g.next() & 0x0F1F);
  }

  // Renders `samples` samples with occasional register changes; returns the
  // hash of every output sample followed by the final DSP and voice state.
  u64 run(u64 seed, u32 samples, bool dsp, u32 high_pitch_voices) {
    Rng g{seed};
    for (auto& byte : ram) byte = u8(g.next());
    w16(0x2800, 0x000F | (g.below(4) == 0 ? 0x8000 : 0) | (g.below(4) == 0 ? 0x100 : 0));
    for (u32 n = 0; n < 64; ++n) random_voice(g, n, n < high_pitch_voices);
    if (dsp) random_dsp(g);
    w16(0x0000, aica->reg16(0x0000) | 0x8000);

    Fnv out;
    aica->sample_sink = [&out](s16 l, s16 r) {
      out.add(u16(l), 2);
      out.add(u16(r), 2);
    };
    for (u32 t = 0; t < samples; ++t) {
      run_samples(1);
      if (g.below(64) != 0) continue;
      const u32 n = g.below(64), b = n * 0x80;
      switch (g.below(dsp ? 8 : 6)) {
        case 0:  // key off or key on again
          w16(b, (aica->reg16(b) & 0x3FFF) | (g.below(2) << 14) | 0x8000);
          break;
        case 1:
          random_voice(g, n, false);
          w16(0x0000, aica->reg16(0x0000) | 0x8000);
          break;
        case 2:
          w16(b + 0x18, g.next() & 0x7BFF);
          break;
        case 3: {
          w16(b + 0x28, g.next() & 0xFF7F);
          const u32 level = g.below(0x2000);
          w16(b + 0x2C + 4 * g.below(5), level);
          break;
        }
        case 4:
          w16(b + 0x1C, g.next());
          break;
        case 5:
          w16(b + 0x24, g.next());
          w16(b + 0x20, g.next());
          break;
        case 6:
          random_step(g, g.below(128));
          break;
        default: {
          const u32 coef = g.next();
          w16(0x3000 + 4 * g.below(128), coef);
          const u32 madrs = g.next();
          w16(0x3200 + 4 * g.below(64), madrs);
          break;
        }
      }
    }

    Fnv state;
    state.add(u32(out.h));
    state.add(u32(out.h >> 32));
    const SoundCore& c = aica->core;
    for (s32 v : c.temp) state.add(u32(v));
    for (s32 v : c.mems) state.add(u32(v));
    state.add(c.mdec_ct);
    for (u32 o = 0x4580; o < 0x45C0; o += 4) state.add(aica->reg16(o));
    for (u32 i = 0; i < kSoundRamSize; i += 4)
      state.add(u32(ram[i]) | u32(ram[i + 1]) << 8 | u32(ram[i + 2]) << 16 | u32(ram[i + 3]) << 24);
    for (u32 n = 0; n < 64; ++n) {
      const Channel& ch = c.channels[n];
      state.add(ch.active);
      state.add(ch.position);
      state.add(ch.fraction);
      state.add(u32(ch.env_level));
      state.add(u32(ch.env_state));
      state.add(ch.filter_level);
      state.add(u32(ch.filter_y1));
      state.add(u32(ch.filter_error));
      state.add(ch.lfo.phase);
      state.add(u32(ch.lfo.countdown));
      state.add(ch.loop_flag);
      state.add(aica->reg16(n * 0x80));
    }
    state.add(u32(c.nonzero_samples));
    state.add(u32(c.key_ons));
    return state.h;
  }
};

struct PinCase {
  u64 seed;
  u32 samples;
  bool dsp;
  u32 high_pitch_voices;
  u64 expected;
};

class AicaRenderPinCases : public AicaRenderPin, public ::testing::WithParamInterface<PinCase> {};

TEST_P(AicaRenderPinCases, RandomSetUpRendersExactly) {
  const PinCase& k = GetParam();
  const u64 got = run(k.seed, k.samples, k.dsp, k.high_pitch_voices);
  EXPECT_EQ(got, k.expected) << "seed " << k.seed << " hash 0x" << std::hex << got;
}

INSTANTIATE_TEST_SUITE_P(Seeds, AicaRenderPinCases,
                         ::testing::Values(PinCase{1, 6000, false, 0, 0xeed9f060bb416e3aull},
                                           PinCase{2, 6000, true, 0, 0x54da58dd2e948bcfull},
                                           PinCase{3, 6000, true, 4, 0xaa7f0b696fa83322ull},
                                           PinCase{4, 3000, true, 16, 0x2a6ae9ff8a3b895dull}));

}  // namespace
}  // namespace vexil::aica::testing
