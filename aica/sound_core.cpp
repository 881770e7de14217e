#include "aica/sound_core.h"

#include <cstring>

namespace vexil::aica {

SoundCore::SoundCore(u8* image, u8* ram)
    : regs(image), sound_ram(ram), channels(std::make_unique<Channel[]>(64)) {
  reset();
}

SoundCore::~SoundCore() = default;

void SoundCore::reset() {
  for (auto& t : temp) t = 0;
  for (auto& m : mems) m = 0;
  for (auto& m : mixs) m = 0;
  ring_base = 0;
  ring_mask = 0x7FFF;
  mdec_ct = 1;
  program_empty = true;
  program_changed = true;
  for (s32 i = 0; i < 64; ++i) {
    Channel& c = channels[i];
    c = Channel{};
    c.core = this;
    c.regs = regs + 128 * i;
    c.index = i;
    // Derive everything (send target, source, rates, levels, filter, LFO)
    // from the image as it stands.
    for (u32 reg = 0; reg < 0x80; reg += 2) c.write_register(reg, 2);
    c.active = 0;
    c.env_state = kRelease;
    c.clear_kyonb();
    c.env_level = 0x3FF0000;
    c.position = 0;
  }
  key_ons = key_offs = samples = nonzero_samples = 0;
}

void SoundCore::write_channel_register(u32 slot, u32 reg, u32 size) {
  channels[slot & 63].write_register(reg & 0x7F, size);
}

void SoundCore::read_common_register(u32 offset, bool byte_read) {
  auto put16 = [this](u32 o, u32 v) {
    regs[o] = u8(v);
    regs[o + 1] = u8(v >> 8);
  };
  switch (offset) {
    case 0x2808:
    case 0x2809:
      // MIDI: both FIFOs empty, nothing ever arrives.
      put16(0x2808, (reg16(0x2808) & ~0x1600u) | 0x0900u);
      break;
    case 0x2810:
    case 0x2811: {
      Channel& c = channels[(reg16(0x280C) >> 8) & 63];
      s32 e = s16(u16(u32(c.env_level) >> 16));
      u32 eg = e <= 959 ? u32(e) & 0x1FFF : 0x1FFF;
      u32 v = (u32(c.loop_flag ? 1 : 0) << 15) | ((u32(c.env_state) & 3) << 13) | eg;
      put16(0x2810, v);
      // The flag is reported once, unless only the low byte was looked at.
      if (!byte_read || offset == 0x2811) c.loop_flag = 0;
      break;
    }
    case 0x2814:
    case 0x2815: {
      Channel& c = channels[(reg16(0x280C) >> 8) & 63];
      u32 ca = c.position;
      if (c.loop_end > c.loop_start && c.loop_end > 3 && c.loop_end - 3 < c.position) ca = c.loop_end - 3;
      put16(0x2814, ca & 0xFFFF);
      break;
    }
    default:
      break;
  }
}

void SoundCore::render_sample(s16* left, s16* right) {
  ++samples;
  for (auto& m : mixs) m = 0;
  s32 voices_l, voices_r;
  render_channels(channels.get(), &voices_l, &voices_r);
  // Sums in locals: the two above have their address taken and would be
  // kept in memory through the loop below.
  s32 sum_l = voices_l, sum_r = voices_r;
  std::memset(regs + 0x45C0, 0, 8);  // no external DSP input
  run_dsp();
  if (!program_empty) {
    for (u32 n = 0; n < 16; ++n) {
      u32 v = reg16(0x2000 + 4 * n);
      u32 efsdl = (v >> 8) & 15;
      if (efsdl == 0) continue;  // level 0: the slot adds nothing to either side
      u32 efpan = v & 0x1F;
      s32 e = s16(u16(reg16(0x4580 + 4 * n)));
      s32 full = (e * mix_level_table[efsdl]) >> 15;
      s32 side = (full * mix_level_table[15 - (efpan & 15)]) >> 15;
      if (efpan & 0x10) {
        sum_l += full;
        sum_r += side;
      } else {
        sum_l += side;
        sum_r += full;
      }
    }
  }
  finish_mix(sum_l, sum_r, left, right);
}

void SoundCore::finish_mix(s32 sum_left, s32 sum_right, s16* left, s16* right) {
  u32 c = reg16(0x2800);
  s64 L = sum_left, R = sum_right;
  if (c & 0x8000) L = R = (L + R) >> 1;
  s64 gain = mix_level_table[c & 15];
  s32 l = s32((L * gain) >> 15);
  s32 r = s32((R * gain) >> 15);
  if (c & 0x100) {
    l >>= 2;
    r >>= 2;
  }
  l = l < -32768 ? -32768 : (l > 32767 ? 32767 : l);
  r = r < -32768 ? -32768 : (r > 32767 ? 32767 : r);
  if (l != 0 || r != 0) ++nonzero_samples;
  *left = s16(l);
  *right = s16(r);
}

u32 SoundCore::active_channels() const {
  u32 n = 0;
  for (u32 i = 0; i < 64; ++i) n += channels[i].active ? 1 : 0;
  return n;
}

}  // namespace vexil::aica
