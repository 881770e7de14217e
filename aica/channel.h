// vexil::aica::Channel: one of the AICA's 64 voices. The guest's register
// words live in the shared register image; the record keeps what is derived
// from them (recomputed on every write) and the voice's running state.
#pragma once
#include "sh4/types.h"

namespace vexil::aica {

class SoundCore;
struct Channel;

// Sample fetchers (key on) and steppers (every output sample) are chosen once
// per register write, so the per-sample path never branches on the format.
using SourceFn = void (*)(Channel&);

enum EnvState : s32 { kAttack = 0, kDecay1 = 1, kDecay2 = 2, kRelease = 3 };

// Rows of pitch multipliers in 1/1024, by PLFOS and waveform value.
extern const u32 pitch_lfo_table[8][256];

struct ChannelLfo {
  s32 countdown = 0;  // output samples until the next phase step
  s32 period = 0;     // output samples per phase step
  u8 phase = 0;
  u8 amp_value = 0;  // amplitude LFO attenuation
  u8 amp_shift = 8;  // 8 - ALFOS
  u32 pitch_factor = 0;  // pitch multiplier in 1/1024
  const u32* pitch_row = pitch_lfo_table[0];
  s32 amp_wave = 0;
  s32 pitch_wave = 0;
};

struct Channel {
  SoundCore* core = nullptr;
  u8* regs = nullptr;  // this channel's 128-byte block of the register image
  s32 index = 0;

  u32 start_address = 0;  // byte address in sound RAM, 23 bits
  u32 position = 0;       // sample index from start_address
  u32 fraction = 0;       // 1/1024 sample
  u32 pitch_step = 0;     // advance per output sample, 1/1024 sample
  // pitch_step under the pitch LFO, (lfo.pitch_factor * pitch_step) >> 10;
  // update_advance refreshes it wherever either changes.
  u32 advance = 0;
  s32 current = 0;
  s32 next = 0;
  u32 loop_start = 0;
  u32 loop_end = 0;
  u8 loop_flag = 0;
  s32 adpcm_step = 127;
  s32 saved_step = 0;
  s32 saved_sample = 0;
  u8 loop_state_saved = 0;
  u32 noise_state = 0;

  u32 direct_left = 0;  // attenuation indices
  u32 direct_right = 0;
  u32 send_level = 0;
  s32* send_target = nullptr;

  s32 env_level = 0;  // 16.16 attenuation; 0x3FF0000 is silence
  s32 env_state = kAttack;
  u32 attack_rate = 0;

  u32 filter_level = 0;  // 13.16
  s32 filter_state = kAttack;
  // 64-bit so that the recurrence's products take them as they are; the
  // outputs are clamped to 20 bits and the error lies in (-2^30, 0].
  s64 filter_y1 = 0;
  s64 filter_y2 = 0;
  s64 filter_error = 0;
  s32 filter_q = 0;
  s32 filter_attack_rate = 0;
  s32 filter_decay1_rate = 0;
  s32 filter_decay2_rate = 0;
  s32 filter_release_rate = 0;
  u8 filter_on = 0;

  ChannelLfo lfo;
  u8 active = 0;
  SourceFn stepper = nullptr;
  SourceFn fetcher = nullptr;
  // The stepper as an index, family * 4 + LPCTL * 2 + LPSLNK: the mixer
  // switches on it to run the stepper inlined.
  u8 kind = 0;

  // Filter coefficients for the cutoff (filter_level >> 16) they were
  // derived from, and filter_q; update_filter, the only writer of filter_q,
  // sets the cutoff to ~0 so that they are derived again.
  u32 filter_coef_cutoff = ~0u;
  s64 filter_coef_keep_error = 0;  // 0 at the lowest octave, where the error feedback is off
  s64 filter_coef_y1 = 0;  // 2^31 - K' - G
  s64 filter_coef_y2 = 0;  // 2^30 - K'
  s64 filter_coef_in = 0;  // G

  // Register bits the render needs every sample, kept with the derived values
  // so it reads no image words: VOFF (update_levels), LPSLNK (select_source),
  // and per filter state the target FLV1-4 << 16 and the rate (update_filter).
  u8 voff = 0;
  u8 link = 0;
  u32 filter_target[4] = {};
  u32 filter_rate[4] = {};
  // filter_target and filter_rate of filter_state, refreshed by
  // select_filter_stage wherever either changes.
  u32 filter_stage_target = 0;
  s32 filter_stage_rate = 0;
  s32 filter_stage_neg_rate = 0;
  // Per envelope state past the attack, the increment and the level (integer
  // part) that ends the state (update_envelope_rates); entry 0 is unused.
  s32 env_rate[4] = {};
  u32 env_limit[4] = {};
  // The three gains for the envelope and LFO part of the attenuation
  // (gain_index, before its clamp to 255) they were looked up for;
  // update_levels, the only writer of the levels and of VOFF, sets the index
  // to ~0 so that they are looked up again.
  u32 gain_index = ~0u;
  s32 gain_left = 0;
  s32 gain_right = 0;
  s32 gain_send = 0;

  // The 16-bit register word at offset (even) of this channel's block.
  u32 word(u32 offset) const { return u32(regs[offset]) | (u32(regs[offset + 1]) << 8); }
  void clear_kyonb() { regs[1] &= u8(~0x40); }

  // Register image already holds the written value.
  void write_register(u32 offset, u32 size);
  void select_source();
  void update_start_address();
  void key_on();
  void key_off();
  // Silences the voice after its sample stopped or its release ended.
  void stop();

  // Envelope, filter, LFO and output.
  bool render(s32* left, s32* right, s32* send);
  void update_envelope_rates();
  void update_levels();
  void update_filter();
  void reset_filter_envelope(s32 state);
  void select_filter_stage() {
    filter_stage_target = filter_target[filter_state & 3];
    filter_stage_rate = s32(filter_rate[filter_state & 3]);  // at most 490885
    filter_stage_neg_rate = -filter_stage_rate;
  }
  void setup_lfo();
  void update_advance() { advance = (lfo.pitch_factor * pitch_step) >> 10; }
};

// The mixer's pass over the 64 channels: sums of the direct outputs, effect
// sends added into each channel's send target.
void render_channels(Channel* channels, s32* sum_left, s32* sum_right);

void lfo_amplitude_wave(ChannelLfo& lfo);
void lfo_pitch_wave(ChannelLfo& lfo);

// Sample sources; variants are [loop][link].
void fetch_pcm16(Channel& c);
void fetch_pcm8(Channel& c);
void fetch_adpcm(Channel& c);
void fetch_adpcm_stream(Channel& c);
void fetch_noise(Channel& c);
// steppers[family][lpctl][lpslnk]; families: 0 pcm16, 1 pcm8, 2 adpcm,
// 3 adpcm stream, 4 noise.
extern const SourceFn steppers[5][2][2];

}  // namespace vexil::aica
