// Per-sample source stepping of a channel, shared by the out-of-line
// steppers (channel_source.cpp) and the mixer's channel loop
// (channel_voice.cpp), which inlines it so that a voice's whole sample runs
// without a call. Internal to aica/.
#pragma once
#include <bit>
#include <cstring>

#include "aica/channel.h"
#include "aica/sound_core.h"

namespace vexil::aica::source {

enum Family { kPcm16 = 0, kPcm8 = 1, kAdpcm = 2, kAdpcmStream = 3, kNoise = 4 };

// Sound RAM bytes; every address is reduced modulo this.
inline constexpr u32 kRamBytes = 0x200000;
inline constexpr u32 kWindowNibbles = 16;

inline u64 byteswap64(u64 v) {
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
}

inline constexpr s32 adpcm_diff_table[8] = {1, 3, 5, 7, 9, 11, 13, 15};
inline constexpr s32 adpcm_scale_table[8] = {230, 230, 230, 230, 307, 409, 512, 614};

// Index of the sample after i; the loop end folds back to the loop start.
inline u32 lookahead(const Channel& c, u32 i) {
  const u32 j = i + 1;
  return (j >= c.loop_end && c.loop_end > c.loop_start) ? c.loop_start : j;
}

inline s32 pcm16(const u8* ram, const Channel& c, u32 i) {
  // Even and at most 0x1FFFFE: both bytes lie inside sound RAM.
  const u32 a = (c.start_address + 2 * i) & 0x1FFFFE;
  u16 v;
  std::memcpy(&v, ram + a, 2);
  if constexpr (std::endian::native == std::endian::big) v = u16((v >> 8) | (v << 8));
  return s16(v);
}

inline s32 pcm8(const u8* ram, const Channel& c, u32 i) { return s32(s8(ram[(c.start_address + i) & 0x1FFFFF])) * 256; }

inline s32 noise_step(Channel& c) {
  c.noise_state = c.noise_state * 1103515245u + 12345u;
  return s32(c.noise_state) >> 16;
}

// ADPCM decoder state carried through one stepper call in host registers.
struct AdpcmRun {
  s32 current, step, saved_sample, saved_step;
  u8 saved;
};

// Per nibble: the two table entries of its magnitude, its sign as a mask,
// and the one step bound it can reach (see adpcm_apply); 32 bytes so that a
// nibble scales into an index with one shift.
struct AdpcmNibble {
  s32 diff, scale, negative, shrinks, bound, cap, unused[2];
};
struct AdpcmNibbleTable {
  AdpcmNibble n[16];
};
inline constexpr AdpcmNibbleTable kAdpcmNibbles = [] {
  AdpcmNibbleTable t{};
  for (u32 d = 0; d < 16; ++d) {
    const bool shrinks = adpcm_scale_table[d & 7] < 256;
    t.n[d] = {adpcm_diff_table[d & 7], adpcm_scale_table[d & 7], (d & 8) ? -1 : 0, shrinks ? -1 : 0,
              shrinks ? ~127 : 0x6000, 0x7FFF, {}};
  }
  return t;
}();

// One ADPCM nibble applied to predictor and step, without branches and with one clamp each. A negative nibble works on
// ~current, where subtracting and clamping at -0x8000 become adding and
// clamping at 0x7FFF. The step stays within 127..0x6000, where a shrinking
// nibble can only reach the lower bound and a growing one the upper; the
// lower is applied on ~step as an upper one.
[[gnu::always_inline]] inline void adpcm_apply(s32& current, s32& step, u32 d) {
  const AdpcmNibble& k = kAdpcmNibbles.n[d];
  // The predictor's bound comes from the entry too: held in a register, it
  // is reloaded as a constant before each use in the mixer's crowded loop.
  s32 delta = (step * k.diff) >> 3;
  delta = delta > k.cap ? k.cap : delta;
  s32 x = (current ^ k.negative) + delta;
  x = x > k.cap ? k.cap : x;
  current = x ^ k.negative;
  s32 y = ((step * k.scale) >> 8) ^ k.shrinks;
  y = y > k.bound ? k.bound : y;
  step = y ^ k.shrinks;
}

// The predictor adpcm_apply would leave, without the step.
[[gnu::always_inline]] inline s32 adpcm_peek(s32 current, s32 step, u32 d) {
  const AdpcmNibble& k = kAdpcmNibbles.n[d];
  s32 delta = (step * k.diff) >> 3;
  delta = delta > 0x7FFF ? 0x7FFF : delta;
  const s32 x = (current ^ k.negative) + delta;
  return (x > 0x7FFF ? 0x7FFF : x) ^ k.negative;
}

// Nibble at n = 2 * start address + sample index: the low nibble of a byte
// first.
[[gnu::always_inline]] inline u32 nibble_at2(const u8* ram, u32 n) {
  return u32(ram[(n >> 1) & 0x1FFFFF] >> ((n & 1) * 4)) & 15;
}

[[gnu::always_inline]] inline u32 nibble_at(const u8* ram, u32 sa, u32 i) { return nibble_at2(ram, 2 * sa + i); }

// One sample decoded on the local state, with the loop-start save and
// restore of the plain ADPCM source.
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

// The predictor at the sample after i (the loop start past the loop end),
// for interpolation: the plain ADPCM source takes it from its saved state
// there once it has one.
template <bool Stream>
[[gnu::always_inline]] inline s32 lookahead_local(const AdpcmRun& r, const u8* ram, u32 sa, u32 loop_start,
                                                  u32 loop_end, u32 i) {
  const u32 j = i + 1 >= loop_end && loop_end > loop_start ? loop_start : i + 1;
  if (!Stream && j == loop_start && r.saved) return adpcm_peek(r.saved_sample, r.saved_step, nibble_at(ram, sa, j));
  return adpcm_peek(r.current, r.step, nibble_at(ram, sa, j));
}

inline AdpcmRun adpcm_state(const Channel& c) {
  return {c.current, c.adpcm_step, c.saved_sample, c.saved_step, c.loop_state_saved};
}

inline void store_adpcm_state(Channel& c, const AdpcmRun& r) {
  c.current = r.current;
  c.adpcm_step = r.step;
  c.saved_sample = r.saved_sample;
  c.saved_step = r.saved_step;
  c.loop_state_saved = r.saved;
}

// Decodes sample i into current and adpcm_step, and the look-ahead into
// next. The plain ADPCM source remembers its state at the loop start, so
// every pass decodes alike.
template <bool Stream>
void decode_with_lookahead(Channel& c, u32 i) {
  const u8* const ram = c.core->sound_ram;
  AdpcmRun r = adpcm_state(c);
  decode_local<Stream>(r, ram, c.start_address, c.loop_start, i);
  c.next = lookahead_local<Stream>(r, ram, c.start_address, c.loop_start, c.loop_end, i);
  store_adpcm_state(c, r);
}

template <int F>
inline void refresh(Channel& c, const u8* ram) {
  if constexpr (F == kPcm16) {
    c.current = pcm16(ram, c, c.position);
    c.next = pcm16(ram, c, lookahead(c, c.position));
  } else if constexpr (F == kPcm8) {
    c.current = pcm8(ram, c, c.position);
    c.next = pcm8(ram, c, lookahead(c, c.position));
  } else if constexpr (F == kAdpcm || F == kAdpcmStream) {
    decode_with_lookahead<F == kAdpcmStream>(c, c.position);
  } else {
    c.current = noise_step(c);
    c.next = noise_step(c);
  }
}

template <int F>
inline void refresh(Channel& c) {
  refresh<F>(c, c.core->sound_ram);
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

// Moves the source by `whole` samples one at a time: the rare calls that
// reach the loop end or (plain ADPCM) pass the loop start. Kept out of line
// so the common path of the inlined step stays small.
template <int F, bool Loop, bool Link>
[[gnu::noinline]] void step_slow(Channel& c, u32 whole) {
  const u32 loop_start = c.loop_start, loop_end = c.loop_end;
  u32 position = c.position;
  constexpr bool kAdpcmFamily = F == kAdpcm || F == kAdpcmStream;
  if constexpr (!kAdpcmFamily) {
    for (u32 k = 0; k < whole; ++k) position = next_position<F, Loop, Link>(c, position, loop_start, loop_end);
    c.position = position;
    refresh<F>(c);
  } else {
    constexpr bool kStream = F == kAdpcmStream;
    const u8* const ram = c.core->sound_ram;
    const u32 sa = c.start_address;
    AdpcmRun r = adpcm_state(c);
    for (u32 k = 0; k < whole; ++k) {
      position = next_position<F, Loop, Link>(c, position, loop_start, loop_end);
      decode_local<kStream>(r, ram, sa, loop_start, position);
    }
    c.position = position;
    c.next = lookahead_local<kStream>(r, ram, sa, loop_start, loop_end, position);
    store_adpcm_state(c, r);
  }
}

// ram is the voice's sound RAM (the mixer hands it in from outside its
// loop, as the compiler cannot keep c.core->sound_ram across the stores).
template <int F, bool Loop, bool Link>
[[gnu::always_inline]] inline void step(Channel& c, const u8* const ram) {
  const u32 n = c.fraction + c.advance;
  c.fraction = n & 0x3FF;
  if (n < 0x400) return;
  const u32 whole = n >> 10;
  const u32 loop_start = c.loop_start, loop_end = c.loop_end;
  const u32 position = c.position;
  // Most calls pass no loop end: the end test is monotonic in the position,
  // so checking the last position covers every one passed, nothing wraps or
  // stops, and the link check reduces to the last position too. Keeping the
  // sample after the last one short of the loop end as well makes it the
  // look-ahead. The plain ADPCM source also leaves this path when it passes
  // or looks ahead to the loop start, where it saves or restores its state.
  const u32 last = position + whole;
  bool clear = last + 1 < loop_end;  // also the stream's end test on last & ~3
  if constexpr (F == kAdpcm) clear = clear && loop_start - position - 1 > whole;
  if (!clear) [[unlikely]] {
    step_slow<F, Loop, Link>(c, whole);
    return;
  }
  if (Link && c.env_state == kAttack && last >= loop_start) c.env_state = kDecay1;
  c.position = last;
  if constexpr (F == kPcm16) {
    c.current = pcm16(ram, c, last);
    c.next = pcm16(ram, c, last + 1);
  } else if constexpr (F == kPcm8) {
    c.current = pcm8(ram, c, last);
    c.next = pcm8(ram, c, last + 1);
  } else if constexpr (F == kNoise) {
    refresh<F>(c, ram);
  } else {
    const u32 sa = c.start_address;
    s32 current = c.current, st = c.adpcm_step;
    // One nibble per turn and a single exit: the count varies from call to
    // call, and a loop by bytes with a head and a tail for odd ends costs the
    // predictor two or three misses per call against this loop's one.
    const u32 first = 2 * sa + position + 1;
    const u32 byte = (first >> 1) & 0x1FFFFF;
    u32 after;  // the nibble of sample last + 1
    if (whole <= kWindowNibbles - 2 && byte <= kRamBytes - 8) [[likely]] {
      // The nibbles of this call and the one after them from one 8-byte
      // read (at least 15 of its 16 nibbles lie at or after `first`), so
      // each costs a mask and a shift.
      u64 w;
      std::memcpy(&w, ram + byte, 8);
      if constexpr (std::endian::native == std::endian::big) w = byteswap64(w);
      w >>= (first & 1) * 4;
      u32 k = whole;
      do {
        adpcm_apply(current, st, u32(w) & 15);
        w >>= 4;
      } while (--k != 0);
      after = u32(w) & 15;
    } else {
      u32 n = first - 1;
      const u32 n_last = 2 * sa + last;
      do {
        ++n;
        adpcm_apply(current, st, nibble_at2(ram, n));
      } while (n != n_last);
      after = nibble_at2(ram, n + 1);
    }
    c.current = current;
    c.adpcm_step = st;
    c.next = adpcm_peek(current, st, after);
  }
}

template <int F, bool Loop, bool Link>
[[gnu::always_inline]] inline void step(Channel& c) {
  step<F, Loop, Link>(c, c.core->sound_ram);
}

}  // namespace vexil::aica::source
