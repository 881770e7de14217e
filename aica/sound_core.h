// vexil::aica::SoundCore: the AICA's sound generator: 64 channels, the
// effects DSP and the mixer that turns one pass over them into one stereo
// sample. Works on its owner's register image and on sound RAM.
#pragma once
#include <memory>

#include "aica/channel.h"
#include "aica/dsp.h"
#include "sh4/types.h"

namespace vexil::aica {

// 3 dB steps in 1.15 fixed point; entry 15 is unity.
inline constexpr s32 mix_level_table[16] = {0,    256,  362,  512,   724,   1024,  1448,  2048,
                                            2896, 4096, 5792, 8192, 11585, 16384, 23170, 32768};

class SoundCore {
 public:
  SoundCore(u8* regs, u8* sound_ram);
  ~SoundCore();
  // Channels hold pointers into this object and its owner's image.
  SoundCore(const SoundCore&) = delete;
  SoundCore& operator=(const SoundCore&) = delete;

  void reset();
  void write_channel_register(u32 slot, u32 reg, u32 size);
  // Refreshes the monitor registers (0x2808-0x2817) before a read.
  void read_common_register(u32 offset, bool byte_read);
  void render_sample(s16* left, s16* right);
  u32 active_channels() const;

  // Effects DSP.
  void run_dsp();
  void set_ring_buffer();
  void mark_dsp_program();

  // Master stage of the mixer: mono, MVOL, DAC18B and the only clamp.
  void finish_mix(s32 sum_left, s32 sum_right, s16* left, s16* right);

  u32 reg16(u32 offset) const { return u32(regs[offset]) | (u32(regs[offset + 1]) << 8); }

  u64 key_ons = 0;
  u64 key_offs = 0;
  u64 samples = 0;
  u64 nonzero_samples = 0;
  u8* regs;
  u8* sound_ram;
  std::unique_ptr<Channel[]> channels;
  s32 temp[128] = {};
  s32 mems[32] = {};
  s32 mixs[16] = {};
  u32 ring_base = 0;
  u32 ring_mask = 0x7FFF;
  u32 mdec_ct = 1;
  bool program_empty = true;
  bool program_changed = true;
  // The program as last decoded, rebuilt when the guest changes it, and an
  // end marker.
  DspStep program[129] = {};
};

}  // namespace vexil::aica
