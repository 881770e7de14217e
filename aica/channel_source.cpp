// Channel sample sources and looping. The twenty steppers are one template
// over source, loop mode and loop-start link, so the per-sample path never
// tests the format. Every sound RAM address is reduced modulo 2 MB.
#include "aica/channel.h"

#include <bit>
#include <cstring>

#include "aica/sound_core.h"

namespace vexil::aica {

namespace {

enum Family { kPcm16 = 0, kPcm8 = 1, kAdpcm = 2, kAdpcmStream = 3, kNoise = 4 };

constexpr s32 adpcm_diff_table[8] = {1, 3, 5, 7, 9, 11, 13, 15};
constexpr s32 adpcm_scale_table[8] = {230, 230, 230, 230, 307, 409, 512, 614};

inline s32 clamp16(s32 v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }

// Index of the sample after i; the loop end folds back to the loop start.
inline u32 lookahead(const Channel& c, u32 i) {
  const u32 j = i + 1;
  return (j >= c.loop_end && c.loop_end > c.loop_start) ? c.loop_start : j;
}

inline s32 pcm16(const Channel& c, u32 i) {
  // Even and at most 0x1FFFFE: both bytes lie inside sound RAM.
  const u32 a = (c.start_address + 2 * i) & 0x1FFFFE;
  u16 v;
  std::memcpy(&v, c.core->sound_ram + a, 2);
  if constexpr (std::endian::native == std::endian::big) v = u16((v >> 8) | (v << 8));
  return s16(v);
}

inline s32 pcm8(const Channel& c, u32 i) { return s32(s8(c.core->sound_ram[(c.start_address + i) & 0x1FFFFF])) * 256; }

inline u32 nibble(const Channel& c, u32 i) {
  const u8 b = c.core->sound_ram[(c.start_address + i / 2) & 0x1FFFFF];
  return (i & 1) ? u32(b >> 4) : u32(b & 15);
}

inline s32 adpcm_delta(s32 step, u32 d) {
  const s32 delta = (step * adpcm_diff_table[d & 7]) >> 3;
  return delta > 0x7FFF ? 0x7FFF : delta;
}

// Decodes sample i into current and adpcm_step. The plain ADPCM source
// remembers its state at the loop start, so every pass decodes alike.
template <bool Stream>
void decode_one(Channel& c, u32 i) {
  if (!Stream && i == c.loop_start) {
    if (!c.loop_state_saved) {
      c.saved_sample = c.current;
      c.saved_step = c.adpcm_step;
      c.loop_state_saved = 1;
    } else {
      c.current = c.saved_sample;
      c.adpcm_step = c.saved_step;
    }
  }
  const u32 d = nibble(c, i);
  const s32 delta = adpcm_delta(c.adpcm_step, d);
  const s32 value = clamp16((d & 8) ? c.current - delta : c.current + delta);
  s32 step = (c.adpcm_step * adpcm_scale_table[d & 7]) >> 8;
  step = step < 127 ? 127 : (step > 0x6000 ? 0x6000 : step);
  c.current = value;
  c.adpcm_step = step;
}

template <bool Stream>
void decode_with_lookahead(Channel& c, u32 i) {
  decode_one<Stream>(c, i);
  const u32 j = lookahead(c, i);
  const u32 e = nibble(c, j);
  s32 base = c.current, base_step = c.adpcm_step;
  if (!Stream && j == c.loop_start && c.loop_state_saved) {
    base = c.saved_sample;
    base_step = c.saved_step;
  }
  const s32 delta = adpcm_delta(base_step, e);
  c.next = clamp16((e & 8) ? base - delta : base + delta);
}

inline s32 noise_step(Channel& c) {
  c.noise_state = c.noise_state * 1103515245u + 12345u;
  return s32(c.noise_state) >> 16;
}

template <int F>
inline void refresh(Channel& c) {
  if constexpr (F == kPcm16) {
    c.current = pcm16(c, c.position);
    c.next = pcm16(c, lookahead(c, c.position));
  } else if constexpr (F == kPcm8) {
    c.current = pcm8(c, c.position);
    c.next = pcm8(c, lookahead(c, c.position));
  } else if constexpr (F == kAdpcm || F == kAdpcmStream) {
    decode_with_lookahead<F == kAdpcmStream>(c, c.position);
  } else {
    c.current = noise_step(c);
    c.next = noise_step(c);
  }
}

// ADPCM decoder state carried through one stepper call in host registers.
struct AdpcmRun {
  s32 current, step, saved_sample, saved_step;
  u8 saved;
};

// Per nibble: the two table entries of its magnitude and its sign as a mask.
struct AdpcmNibble {
  s32 diff, scale, negative;
};
constexpr auto kAdpcmNibbles = [] {
  struct {
    AdpcmNibble n[16];
  } t{};
  for (u32 d = 0; d < 16; ++d) t.n[d] = {adpcm_diff_table[d & 7], adpcm_scale_table[d & 7], (d & 8) ? -1 : 0};
  return t;
}();

// One ADPCM nibble applied to predictor and step: decode_one's arithmetic,
// with the sign applied without a branch.
[[gnu::always_inline]] inline void adpcm_apply(s32& current, s32& step, u32 d) {
  const AdpcmNibble& k = kAdpcmNibbles.n[d];
  s32 delta = (step * k.diff) >> 3;
  delta = delta > 0x7FFF ? 0x7FFF : delta;
  current = clamp16(current + ((delta ^ k.negative) - k.negative));
  const s32 st = (step * k.scale) >> 8;
  step = st < 127 ? 127 : (st > 0x6000 ? 0x6000 : st);
}

[[gnu::always_inline]] inline u32 nibble_at(const u8* ram, u32 sa, u32 i) {
  return u32(ram[(sa + i / 2) & 0x1FFFFF] >> ((i & 1) * 4)) & 15;
}

// decode_one on the local state: the same arithmetic, with the loop-start
// save and restore of the plain ADPCM source.
template <bool Stream>
[[gnu::always_inline]] inline void decode_local(AdpcmRun& r, const u8* ram, u32 sa, u32 loop_start, u32 i) {
  if (!Stream && i == loop_start) {
    if (!r.saved) {
      r.saved_sample = r.current;
      r.saved_step = r.step;
      r.saved = 1;
    } else {
      r.current = r.saved_sample;
      r.step = r.saved_step;
    }
  }
  adpcm_apply(r.current, r.step, nibble_at(ram, sa, i));
}

// One whole sample of position movement: link, loop end, stop.
template <int F, bool Loop, bool Link>
[[gnu::always_inline]] inline u32 next_position(Channel& c, u32 position, u32 loop_start, u32 loop_end) {
  u32 p = position + 1;
  if (Link && c.env_state == kAttack && p >= loop_start) c.env_state = kDecay1;
  const u32 t = F == kAdpcmStream ? (p & ~3u) : p;
  if (t >= loop_end) {
    if (loop_start <= loop_end) {
      if (Loop) {
        c.loop_flag = 1;
        p = loop_start;
      } else {
        c.stop();
        p = 0;
      }
    } else if (t >= loop_start) {
      c.stop();
      p = 0;
    }
  }
  return p;
}

template <int F, bool Loop, bool Link>
void step(Channel& c) {
  const u32 advance = (c.lfo.pitch_factor * c.pitch_step) >> 10;
  const u32 n = c.fraction + advance;
  c.fraction = n & 0x3FF;
  if (n < 0x400) return;
  const u32 whole = n >> 10;
  // Locals: stop() and the decoder's stores would otherwise force reloads.
  const u32 loop_start = c.loop_start, loop_end = c.loop_end;
  u32 position = c.position;
  constexpr bool kAdpcmFamily = F == kAdpcm || F == kAdpcmStream;
  constexpr bool kStream = F == kAdpcmStream;
  // Most calls pass no loop end: the end test is monotonic in the position,
  // so checking the last position covers every one passed, nothing wraps or
  // stops, and the link check reduces to the last position too.
  const u32 last = position + whole;
  const bool clear = (kStream ? (last & ~3u) : last) < loop_end;
  if constexpr (!kAdpcmFamily) {
    if (clear) {
      if (Link && c.env_state == kAttack && last >= loop_start) c.env_state = kDecay1;
      position = last;
    } else {
      for (u32 k = 0; k < whole; ++k) position = next_position<F, Loop, Link>(c, position, loop_start, loop_end);
    }
    c.position = position;
    refresh<F>(c);
  } else {
    const u8* const ram = c.core->sound_ram;
    const u32 sa = c.start_address;
    // The plain source also leaves the fast path when it passes the loop
    // start, where it saves or restores its state; the fast path touches
    // only predictor and step.
    if (clear && (kStream || loop_start - position - 1 >= whole)) [[likely]] {
      if (Link && c.env_state == kAttack && last >= loop_start) c.env_state = kDecay1;
      s32 current = c.current, st = c.adpcm_step;
      // By whole bytes where it can: an even index and the next share one.
      u32 i = position + 1;
      if (i & 1) adpcm_apply(current, st, nibble_at(ram, sa, i++));
      for (; i < last; i += 2) {
        const u32 b = ram[(sa + i / 2) & 0x1FFFFF];
        adpcm_apply(current, st, b & 15);
        adpcm_apply(current, st, b >> 4);
      }
      if (i == last) adpcm_apply(current, st, nibble_at(ram, sa, i));
      c.position = last;
      c.current = current;
      c.adpcm_step = st;
      const u32 j = last + 1 >= loop_end && loop_end > loop_start ? loop_start : last + 1;
      const u32 e = nibble_at(ram, sa, j);
      if (!kStream && j == loop_start && c.loop_state_saved) {
        current = c.saved_sample;
        st = c.saved_step;
      }
      const s32 delta = adpcm_delta(st, e);
      c.next = clamp16((e & 8) ? current - delta : current + delta);
      return;
    }
    AdpcmRun r{c.current, c.adpcm_step, c.saved_sample, c.saved_step, c.loop_state_saved};
    for (u32 k = 0; k < whole; ++k) {
      position = next_position<F, Loop, Link>(c, position, loop_start, loop_end);
      decode_local<kStream>(r, ram, sa, loop_start, position);
    }
    c.position = position;
    // The look-ahead of decode_with_lookahead, on the local state.
    const u32 j = position + 1 >= loop_end && loop_end > loop_start ? loop_start : position + 1;
    const u32 e = nibble_at(ram, sa, j);
    s32 base = r.current, base_step = r.step;
    if (!kStream && j == loop_start && r.saved) {
      base = r.saved_sample;
      base_step = r.saved_step;
    }
    const s32 delta = adpcm_delta(base_step, e);
    c.next = clamp16((e & 8) ? base - delta : base + delta);
    c.current = r.current;
    c.adpcm_step = r.step;
    c.saved_sample = r.saved_sample;
    c.saved_step = r.saved_step;
    c.loop_state_saved = r.saved;
  }
}

}  // namespace

void fetch_pcm16(Channel& c) { refresh<kPcm16>(c); }
void fetch_pcm8(Channel& c) { refresh<kPcm8>(c); }
void fetch_adpcm(Channel& c) { refresh<kAdpcm>(c); }
void fetch_adpcm_stream(Channel& c) { refresh<kAdpcmStream>(c); }
void fetch_noise(Channel& c) { refresh<kNoise>(c); }

#define VEXIL_STEPPERS(F) \
  { {step<F, false, false>, step<F, false, true>}, {step<F, true, false>, step<F, true, true>} }
const SourceFn steppers[5][2][2] = {VEXIL_STEPPERS(kPcm16), VEXIL_STEPPERS(kPcm8), VEXIL_STEPPERS(kAdpcm),
                                    VEXIL_STEPPERS(kAdpcmStream), VEXIL_STEPPERS(kNoise)};
#undef VEXIL_STEPPERS

}  // namespace vexil::aica
