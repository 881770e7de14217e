// Channel registers, key control and the monitor registers.
#include <gtest/gtest.h>

#include "aica_fixture.h"

namespace vexil::aica::testing {
namespace {

class AicaChannel : public AicaFixture {
 protected:
  Channel& ch(u32 n) { return aica->core.channels[n]; }
  void chw(u32 n, u32 reg, u32 value, u32 size = 2) { sh4_write(n * 0x80 + reg, value, size); }
  u32 chr(u32 n, u32 reg, u32 size = 2) { return sh4_read(n * 0x80 + reg, size); }
};

TEST_F(AicaChannel, ResetLeavesEveryChannelSilentAndBound) {
  for (u32 i = 0; i < 64; ++i) {
    const Channel& c = ch(i);
    EXPECT_EQ(c.active, 0);
    EXPECT_EQ(c.env_state, kRelease);
    EXPECT_EQ(c.env_level, 0x3FF0000);
    EXPECT_EQ(c.adpcm_step, 127);
    EXPECT_EQ(c.index, s32(i));
    EXPECT_EQ(c.regs, aica->regs + 0x80 * i);
    EXPECT_EQ(c.core, &aica->core);
    EXPECT_EQ(c.send_target, &aica->core.mixs[0]);
    EXPECT_EQ(c.fetcher, &fetch_pcm16);
    EXPECT_EQ(c.stepper, steppers[0][0][0]);
    EXPECT_EQ(c.pitch_step, 0x400u);
  }
  EXPECT_EQ(aica->core.active_channels(), 0u);
  EXPECT_EQ(aica->core.key_ons, 0u);
}

TEST_F(AicaChannel, KeyOnAndKeyOff) {
  // KYONB | KYONEX on a silent channel 5 keys it on; KYONEX reads back clear.
  chw(5, 0x00, 0xC000);
  EXPECT_EQ(chr(5, 0x00), 0x4000u);
  EXPECT_EQ(ch(5).active, 1);
  EXPECT_EQ(ch(5).env_state, kAttack);
  EXPECT_EQ(ch(5).env_level, 0x2800000);
  EXPECT_EQ(aica->core.key_ons, 1u);
  EXPECT_EQ(aica->core.active_channels(), 1u);

  // KYONB on channel 9 without KYONEX waits; KYONEX through channel 0 (whose
  // KYONB is 0) applies every channel's bit. Channel 5, still in attack, is
  // not restarted.
  chw(5, 0x00, 0x4000);
  ch(5).position = 77;
  chw(9, 0x00, 0x4000);
  EXPECT_EQ(ch(9).active, 0);
  chw(0, 0x00, 0x8000);
  EXPECT_EQ(ch(9).active, 1);
  EXPECT_EQ(ch(5).position, 77u);
  EXPECT_EQ(aica->core.key_ons, 2u);
  EXPECT_EQ(aica->core.key_offs, 0u);  // channel 0 was silent already

  // Key off channel 5: release, counted once; a second KYONEX counts nothing.
  chw(5, 0x00, 0x8000);
  EXPECT_EQ(ch(5).env_state, kRelease);
  EXPECT_EQ(ch(5).filter_state, kRelease);
  EXPECT_EQ(ch(5).active, 1);  // still sounding in its release
  EXPECT_EQ(aica->core.key_offs, 1u);
  chw(5, 0x00, 0x8000);
  EXPECT_EQ(aica->core.key_offs, 1u);

  // A channel in its release restarts from the beginning.
  ch(5).env_level = 0x1000000;
  chw(5, 0x00, 0xC000);
  EXPECT_EQ(ch(5).position, 0u);
  EXPECT_EQ(ch(5).env_level, 0x2800000);
  EXPECT_EQ(ch(5).env_state, kAttack);
  EXPECT_EQ(aica->core.key_ons, 3u);
}

TEST_F(AicaChannel, KeyOnState) {
  chw(3, 0x2C, 0x1ABC);  // FLV0
  Channel& c = ch(3);
  c.filter_y1 = c.filter_y2 = c.filter_error = 5;
  c.loop_flag = 1;
  c.loop_state_saved = 1;
  c.fraction = 99;
  c.adpcm_step = 500;
  c.noise_state = 1234;
  chw(3, 0x00, 0xC000);
  EXPECT_EQ(c.filter_level, 0x1ABCu << 16);
  EXPECT_EQ(c.filter_state, kAttack);
  EXPECT_EQ(c.filter_y1, 0);
  EXPECT_EQ(c.filter_y2, 0);
  EXPECT_EQ(c.filter_error, 0);
  EXPECT_EQ(c.loop_flag, 0);
  EXPECT_EQ(c.loop_state_saved, 0);
  EXPECT_EQ(c.fraction, 0u);
  EXPECT_EQ(c.adpcm_step, 127);
  EXPECT_EQ(c.noise_state, 1234u);  // not touched by key on
}

TEST_F(AicaChannel, ByteWritesAndKeyExecution) {
  chw(2, 0x00, 0x40, 1);  // low byte (SA bits) never executes keys
  chw(2, 0x01, 0x40, 1);  // KYONB alone
  EXPECT_EQ(ch(2).active, 0);
  chw(2, 0x01, 0xC0, 1);  // KYONEX through the high byte
  EXPECT_EQ(ch(2).active, 1);
  EXPECT_EQ(chr(2, 0x00), 0x4040u);
  // A lone 0x01 write does not recompute the start address.
  chw(2, 0x04, 0x0011);
  EXPECT_EQ(ch(2).start_address, 0x400010u);  // PCMS 0: even
  chw(2, 0x00, 0xC0, 1);  // PCMS 1 (bit 7), through the low byte
  EXPECT_EQ(ch(2).start_address, 0x400011u);
  chw(2, 0x01, 0x41, 1);  // PCMS 3 through the high byte: not recomputed yet
  EXPECT_EQ(ch(2).fetcher, &fetch_adpcm_stream);
  EXPECT_EQ(ch(2).start_address, 0x400011u);
  chw(2, 0x01, 0x40, 1);  // PCMS 1 again
  chw(2, 0x00, 0x40, 1);  // PCMS 0 via the low byte: recomputed to even
  EXPECT_EQ(ch(2).start_address, 0x400010u);
}

TEST_F(AicaChannel, StartAddressFollowsFormat) {
  struct Case {
    u32 w0, w4, expect;
  };
  const Case cases[] = {
      {0x007F, 0xFFFF, 0x7FFFFE},           // PCMS 0: one below the odd address
      {0x0080 | 0x007F, 0xFFFF, 0x7FFFFF},  // PCMS 1 keeps it
      {0x0100 | 0x0012, 0x3457, 0x123457},  // PCMS 2
      {0x0180, 0x0001, 0x000001},           // PCMS 3
      {0x0400 | 0x0001, 0x0003, 0x010002},  // noise follows PCMS 0
      {0x0480 | 0x0001, 0x0003, 0x010003},
  };
  for (const Case& c : cases) {
    chw(7, 0x04, c.w4);
    chw(7, 0x00, c.w0);
    EXPECT_EQ(ch(7).start_address, c.expect) << std::hex << c.w0 << " " << c.w4;
  }
}

TEST_F(AicaChannel, PitchStep) {
  struct Case {
    u32 w18, step;
  };
  const Case cases[] = {
      {0x0000, 0x400},          {0x7800, 0x200},  // OCT 15 = -1
      {0x4000, 4},              {0x3800 | 0x3FF, 0x3FF80},
      {0x0400, 0x400},  // bit 10 is not part of FNS
      {0x0800 | 0x200, 0xC00}, {0x4000 | 0x3FF, 7},
  };
  for (const Case& c : cases) {
    chw(1, 0x18, c.w18);
    EXPECT_EQ(ch(1).pitch_step, c.step) << std::hex << c.w18;
  }
  chw(1, 0x18, 0x0000);
  chw(1, 0x19, 0x08, 1);  // the high byte alone recomputes too (OCT 1)
  EXPECT_EQ(ch(1).pitch_step, 0x800u);
}

TEST_F(AicaChannel, SourceSelection) {
  struct Case {
    u32 w0, w14;
    SourceFn fetch, step;
  };
  const Case cases[] = {
      {0x0000, 0x0000, fetch_pcm16, steppers[0][0][0]},
      {0x0080, 0x0000, fetch_pcm8, steppers[1][0][0]},
      {0x0100, 0x4000, fetch_adpcm, steppers[2][0][1]},
      {0x0380, 0x0000, fetch_adpcm_stream, steppers[3][1][0]},
      {0x0780, 0x4000, fetch_noise, steppers[4][1][1]},  // SSCTL wins over PCMS
      {0x0600, 0x0000, fetch_noise, steppers[4][1][0]},
  };
  for (const Case& c : cases) {
    chw(4, 0x14, c.w14);
    chw(4, 0x00, c.w0);
    EXPECT_EQ(ch(4).fetcher, c.fetch) << std::hex << c.w0;
    EXPECT_EQ(ch(4).stepper, c.step) << std::hex << c.w0;
  }
  // LPSLNK alone switches the variant at once.
  chw(4, 0x14, 0x4000);
  EXPECT_EQ(ch(4).stepper, steppers[4][1][1]);
}

TEST_F(AicaChannel, LoopPointsAndSendTarget) {
  chw(6, 0x08, 0x1234);
  EXPECT_EQ(ch(6).loop_start, 0x1234u);
  chw(6, 0x0D, 0x56, 1);
  EXPECT_EQ(ch(6).loop_end, 0x5600u);
  EXPECT_EQ(ch(6).loop_start, 0x1234u);
  chw(6, 0x20, 0x00F7);
  EXPECT_EQ(ch(6).send_target, &aica->core.mixs[7]);
  chw(6, 0x21, 0x05, 1);  // nothing
  EXPECT_EQ(ch(6).send_target, &aica->core.mixs[7]);
}

TEST_F(AicaChannel, MonitorRegisters) {
  sh4_write(0x280C, 12 << 8, 2);  // MSLC = 12
  Channel& c = ch(12);
  c.loop_flag = 1;
  c.env_state = kDecay2;
  c.env_level = 0x1230000;
  // A byte read of 0x2810 shows LP and keeps it; 0x2811 shows and clears it.
  EXPECT_EQ(sh4_read(0x2810, 1), 0x23u);
  EXPECT_EQ(c.loop_flag, 1);
  EXPECT_EQ(sh4_read(0x2811, 1), 0xC1u);
  EXPECT_EQ(c.loop_flag, 0);
  EXPECT_EQ(sh4_read(0x2811, 1), 0x41u);
  c.loop_flag = 1;
  EXPECT_EQ(sh4_read(0x2810, 2), 0x8000u | 0x4000u | 0x123u);
  EXPECT_EQ(sh4_read(0x2810, 2), 0x4000u | 0x123u);
  // EG clips above 959.
  c.env_state = kAttack;
  c.env_level = 959 << 16;
  EXPECT_EQ(sh4_read(0x2810), 959u);
  c.env_level = 960 << 16;
  EXPECT_EQ(sh4_read(0x2810), 0x1FFFu);
  c.env_level = 0x3FF0000;
  EXPECT_EQ(sh4_read(0x2810), 0x1FFFu);
  // CA: the position, or loop_end - 3 once the position passed it.
  c.loop_start = 0x100;
  c.loop_end = 0x200;
  c.position = 0x1FC;
  EXPECT_EQ(sh4_read(0x2814), 0x1FCu);
  c.position = 0x1FF;
  EXPECT_EQ(sh4_read(0x2814), 0x1FDu);
  EXPECT_EQ(sh4_read(0x2815, 1), 0x01u);
  c.loop_end = 0x80;  // loop_end below loop_start: the plain position
  EXPECT_EQ(sh4_read(0x2814), 0x1FFu);
  c.position = 0x12345;
  c.loop_end = 2;
  c.loop_start = 0;
  EXPECT_EQ(sh4_read(0x2814), 0x2345u);
  // The selector is masked to six bits.
  sh4_write(0x280C, 0x7F00, 2);
  ch(63).position = 0x63;
  EXPECT_EQ(sh4_read(0x2814), 0x63u);
}

}  // namespace
}  // namespace vexil::aica::testing
