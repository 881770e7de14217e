// Channel registers and key control.
#include "aica/channel.h"

#include "aica/sound_core.h"

namespace vexil::aica {

void Channel::write_register(u32 offset, u32 size) {
  // Recomputes whatever derives from the written word. Both byte offsets are listed because a byte
  // store may hit either half.
  switch (offset) {
    case 0x00:
    case 0x01:
      // The source and start address must be current before the key scan below, since key_on
      // fetches the first sample through them.
      select_source();
      if (offset == 0x00 || size >= 2) update_start_address();
      // KYONEX lives in the high byte: a lone low-byte store cannot reach it.
      if ((offset == 0x01 || size >= 2) && (word(0x00) & 0x8000)) {
        // KYONEX is cleared once seen, so a later write to this word does not repeat the scan.
        regs[1] &= 0x7F;
        for (u32 i = 0; i < 64; ++i) {
          Channel& c = core->channels[i];
          bool kyonb = (c.word(0x00) & 0x4000) != 0;
          // Only a released voice is started, so one already sounding is not restarted.
          if (kyonb && c.env_state == kRelease) {
            c.key_on();
            ++core->key_ons;
          } else if (!kyonb && c.env_state != kRelease) {
            c.key_off();
            ++core->key_offs;
          }
        }
      }
      break;
    case 0x04:
    case 0x05:
      update_start_address();
      break;
    case 0x08:
    case 0x09:
    case 0x0C:
    case 0x0D:
      loop_start = word(0x08);
      loop_end = word(0x0C);
      break;
    case 0x10:
    case 0x11:
      update_envelope_rates();
      break;
    case 0x14:
    case 0x15:
      select_source();
      update_envelope_rates();
      break;
    case 0x18:
    case 0x19: {
      u32 w = word(0x18);
      u32 mantissa = 0x400 | (w & 0x3FF);
      u32 oct = (w >> 11) & 15;
      // The octave is a signed 4-bit value. Octave 1 with mantissa 0x600 gives 0xC00, three
      // samples per output sample; octave 15 (-1) with 0x400 gives 0x200, half a sample.
      pitch_step = (oct & 8) ? mantissa >> (16 - oct) : mantissa << oct;
      update_advance();
      update_envelope_rates();
      update_filter();
      break;
    }
    case 0x1C:
    case 0x1D:
      setup_lfo();
      break;
    case 0x20:
      send_target = &core->mixs[word(0x20) & 15];
      update_levels();
      break;
    case 0x24:
    case 0x25:
      update_levels();
      break;
    case 0x28:
    case 0x29:
      // A lone store to 0x29 leaves the low byte as it was, so the filter is not derived again.
      if (offset == 0x28 || size == 2) update_filter();
      update_levels();
      break;
    case 0x2C: case 0x2D: case 0x30: case 0x31: case 0x34: case 0x35:
    case 0x38: case 0x39: case 0x3C: case 0x3D: case 0x40: case 0x41:
    case 0x44: case 0x45:
      update_filter();
      break;
    default:
      break;
  }
}

void Channel::select_source() {
  u32 w = word(0x00);
  // The noise bit overrides the format field.
  u32 family = (w & 0x400) ? 4 : (w >> 7) & 3;
  static constexpr SourceFn fetchers[5] = {fetch_pcm16, fetch_pcm8, fetch_adpcm, fetch_adpcm_stream,
                                           fetch_noise};
  fetcher = fetchers[family];
  link = u8((word(0x14) >> 14) & 1);
  stepper = steppers[family][(w >> 9) & 1][link];
  // Must select the same variant as stepper: looped ADPCM with link gives 2 * 4 + 2 + 1 = 11.
  kind = u8(family * 4 + ((w >> 9) & 1) * 2 + link);
}

void Channel::update_start_address() {
  u32 w = word(0x00);
  start_address = ((w & 0x7F) << 16) | word(0x04);
  // 16-bit samples start on an even byte (noise follows PCMS too).
  if (((w >> 7) & 3) == 0) start_address &= ~1u;
}

void Channel::key_on() {
  active = 1;
  env_level = 0x2800000;
  env_state = kAttack;
  filter_state = kAttack;
  // Copies the target and rate of filter_state, so it has to follow the state change.
  select_filter_stage();
  filter_level = (word(0x2C) & 0x1FFF) << 16;
  filter_y1 = filter_y2 = 0;
  filter_error = 0;
  position = 0;
  fraction = 0;
  loop_flag = 0;
  adpcm_step = 127;
  saved_step = 0;
  saved_sample = 0;
  // Keeps ADPCM from restoring a loop-start state saved by the previous sound.
  loop_state_saved = 0;
  current = 0;
  // Comes last: it decodes sample 0 from the position, predictor and step reset above.
  fetcher(*this);
}

void Channel::key_off() {
  // The voice stays active and its level is kept, so the release starts from wherever the envelope
  // stood.
  env_state = kRelease;
  filter_state = kRelease;
  select_filter_stage();
}

void Channel::stop() {
  loop_flag = 1;
  active = 0;
  env_state = kRelease;
  // With KYONB still set, the next KYONEX scan would find a released voice and start it again.
  clear_kyonb();
  env_level = 0x3FF0000;
}

}  // namespace vexil::aica
