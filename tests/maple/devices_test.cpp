/*
 * Checks how the emulated controller, jump pack and memory card answer bus commands through
 * Device::handle, which takes a command, a payload pointer with its length in words, and a byte
 * vector for the reply data. The tests compare the returned code and then decode the vector with
 * small helpers, using the same byte offsets a guest would see. Jump pack tests also capture
 * effects through a hook, and much of their state carries from one command to the next, so the
 * order of calls matters there. A last sweep sends short payloads to all three devices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "maple/controller.h"
#include "maple/jump_pack.h"
#include "maple/memory_card.h"

namespace vexil::maple {
namespace {

// Copies rather than casts because the offset need not be aligned for u32. The value comes out in
// host byte order, and there is no bounds check, so the reply must be long enough.
u32 word_at(const std::vector<byte>& b, size_t offset) {
  u32 v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
u16 half_at(const std::vector<byte>& b, size_t offset) {
  return static_cast<u16>(b[offset] | b[offset + 1] << 8);
}
std::string text_at(const std::vector<byte>& b, size_t offset, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + offset), n);
}
// Needs s.size() <= n: the subtraction is unsigned, so a longer string would ask for an enormous
// run of spaces. "Visual Memory" has 13 characters and gets 17 spaces for a 30-byte field.
std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

struct InfoCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  std::unique_ptr<Device> (*make)();
  u32 function;
  u32 data[3];
  std::string name;
  u16 standby, max;
  std::string version;
};

TEST(MapleDevices, InformationRecordsHaveTheirExactLayout) {
  const std::string licence = "Produced By or Under License From SEGA ENTERPRISES,LTD.";
  ASSERT_EQ(licence.size(), 55u);
  const InfoCase cases[] = {
      {"controller", [] { return std::unique_ptr<Device>(new Controller); }, 0x01000000,
       {0xFE060F00, 0, 0}, "Dreamcast Controller", 0x01AE, 0x01F4,
       "Version 1.010,1998/09/28,315-6211-AB   ,Analog Module : The 4th Edition.5/8  +DF"},
      {"jump pack", [] { return std::unique_ptr<Device>(new JumpPack); }, 0x00010000,
       {0x00000101, 0, 0}, "Puru Puru Pack", 0x00C8, 0x0640,
       "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     "},
      {"memory card", [] { return std::unique_ptr<Device>(new MemoryCard); }, 0x0E000000,
       {0x403F7E7E, 0x00100500, 0x00410F00}, "Visual Memory", 0x007C, 0x0082, ""},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto dev = c.make();
    EXPECT_EQ(dev->function_code(), c.function);
    std::vector<byte> info, ext;
    EXPECT_EQ(dev->handle(1, nullptr, 0, info), 5);
    EXPECT_EQ(dev->handle(2, nullptr, 0, ext), 6);
    // Fatal checks, because the reads below use fixed offsets. The 112 bytes are 4 for the
    // function, 12 for data, 2 single bytes, 30 for the name, 60 for the licence and two 2-byte
    // values; the extended reply adds 80 for the version.
    ASSERT_EQ(info.size(), 112u);
    ASSERT_EQ(ext.size(), 192u);
    EXPECT_TRUE(std::equal(info.begin(), info.end(), ext.begin()));
    EXPECT_EQ(word_at(info, 0), c.function);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(word_at(info, 4 + 4 * i), c.data[i]);
    EXPECT_EQ(info[16], 0xFF);
    EXPECT_EQ(info[17], 0);
    EXPECT_EQ(text_at(info, 18, 30), padded(c.name, 30));
    EXPECT_EQ(text_at(info, 48, 60), padded(licence, 60));
    EXPECT_EQ(half_at(info, 108), c.standby);
    EXPECT_EQ(half_at(info, 110), c.max);
    const std::string version = text_at(ext, 112, 80);
    // An empty expected version skips the exact comparison, but the check for NUL bytes below
    // still runs.
    if (!c.version.empty()) {
      EXPECT_EQ(version, c.version);
    }
    EXPECT_EQ(version.find('\0'), std::string::npos);
  }
}

TEST(MapleController, AnswersConditionPollsWithTheCurrentCondition) {
  Controller pad;
  pad.condition.buttons = 0xFFFB;  // A pressed
  const u32 fn = 0x01000000;
  std::vector<byte> r;
  ASSERT_EQ(pad.handle(9, &fn, 1, r), 8);
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(word_at(r, 0), 0x01000000u);
  // The buttons fill the low half, and the two bytes after them are zero at rest. The last four
  // rest at 0x80, the 128 that axis_to_byte gives for no input.
  EXPECT_EQ(word_at(r, 4), 0x0000FFFBu);
  EXPECT_EQ(word_at(r, 8), 0x80808080u);
  EXPECT_EQ(pad.pad_polls, 1u);

  // Buttons the pad lacks read as released; the bytes follow in order.
  pad.condition = {0x0000, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  r.clear();
  ASSERT_EQ(pad.handle(9, &fn, 1, r), 8);
  // Buttons were set to 0x0000, yet 0xF901 is expected: those bits are forced to one. They are the
  // complement of 0x06FE, the byte-swapped top half of the data word 0xFE060F00 in the information
  // record.
  EXPECT_EQ(word_at(r, 4), 0x2211F901u);
  EXPECT_EQ(word_at(r, 8), 0x66554433u);
  EXPECT_EQ(pad.pad_polls, 2u);
}

TEST(MapleController, RefusesWrongFunctionAndUnknownCommands) {
  Controller pad;
  const u32 wrong = 0x02000000;
  std::vector<byte> r;
  EXPECT_EQ(pad.handle(9, &wrong, 1, r), 0xFE);
  // With no words there is no function to compare, and the answer is the same refusal as for a
  // wrong one.
  EXPECT_EQ(pad.handle(9, nullptr, 0, r), 0xFE);
  EXPECT_EQ(pad.pad_polls, 0u);
  EXPECT_EQ(pad.handle(3, nullptr, 0, r), 7);
  EXPECT_EQ(pad.handle(4, nullptr, 0, r), 7);
  // The payload also carries the wrong function, so 0xFD rather than 0xFE shows that an unknown
  // command takes precedence.
  for (u32 cmd : {0u, 5u, 10u, 11u, 12u, 14u, 255u}) EXPECT_EQ(pad.handle(cmd, &wrong, 1, r), 0xFD) << cmd;
  EXPECT_TRUE(r.empty());
}

TEST(MapleController, HostInputConversions) {
  struct Axis {
    float neg, pos;
    byte want;
  };
  // Equal opposite inputs cancel to 128 and values beyond 1 clamp. Half deflection gives 64 or
  // 191, since a byte has 128 steps below the centre but only 127 above.
  for (const Axis& c : std::vector<Axis>{{0, 0, 128}, {0, 1, 255}, {1, 0, 0}, {0, 2, 255},
                                         {3, 0, 0}, {0.5f, 0, 64}, {0, 0.5f, 191}, {0.25f, 0.25f, 128}}) {
    EXPECT_EQ(axis_to_byte(c.neg, c.pos), c.want) << c.neg << " " << c.pos;
  }
  struct Trig {
    float v;
    byte want;
  };
  // Results round instead of truncating: 0.5 * 255 = 127.5 becomes 128, and 0.1 * 255 = 25.5
  // becomes 26.
  for (const Trig& c : std::vector<Trig>{{0.5f, 128}, {0, 0}, {1, 255}, {-1, 0}, {7, 255}, {0.1f, 26}})
    EXPECT_EQ(trigger_to_byte(c.v), c.want) << c.v;
}

struct EffectCase {
  u32 condition;
  byte auto_stop;
  float intensity;
  s32 duration;
  byte frequency;
  bool continuous;
};

TEST(MapleJumpPack, DecodesConditionsIntoEffects) {
  // Bits 16-23 give the frequency and bit 0 the continuous flag. The level comes from bits 12-14
  // when bit 11 alone selects the step, otherwise from bits 8-10. The step size is the top byte,
  // or 1 if neither bit 11 nor bit 15 is set. Duration is level * step * 1000 / frequency, limited
  // by auto_stop; both limits here fit (auto_stop + 1) * 250, so 19 gives 5000 and 0 gives 250.
  const EffectCase cases[] = {
      {0x02143800, 19, 3.0f / 7.0f, 300, 20, false},  // step +2: 3 * 2000 / 20
      {0x0A140701, 19, 1.0f, 5000, 20, true},         // step 0, continuous: full length
      {0x00000000, 19, 0.0f, 5000, 0, false},         // stop
      {0x02148300, 19, 3.0f / 7.0f, 300, 20, false},  // step -2 (bit 15) uses |step|
      {0x0514FF00, 19, 1.0f, 1750, 20, false},        // bit 15 wins over bit 11: 7 * 5000 / 20
      {0x00140300, 19, 3.0f / 7.0f, 150, 20, false},  // step 0, not continuous: a = 1
      {0x01010700, 19, 1.0f, 5000, 1, false},         // g = 7000 exceeds 5000: unchanged
      {0x00140300, 0, 3.0f / 7.0f, 150, 20, false},   // 150 <= 250
      {0x0A140701, 0, 1.0f, 250, 20, true},           // auto_stop 0: 250 ms
      {0x01030100, 19, 1.0f / 7.0f, 333, 3, false},   // 1000 / 3 truncated
  };
  for (const EffectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.condition << " auto_stop " << std::dec << int(c.auto_stop));
    // A fresh pack for each case keeps the effect count at 1 and the stored condition its own.
    JumpPack pack;
    pack.auto_stop = c.auto_stop;
    std::vector<JumpPack::Effect> seen;
    pack.effect_hook = [&](const JumpPack::Effect& e) { seen.push_back(e); };
    pack.set_condition(c.condition);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FLOAT_EQ(seen[0].intensity, c.intensity);
    EXPECT_EQ(seen[0].duration_ms, c.duration);
    EXPECT_EQ(seen[0].frequency, c.frequency);
    EXPECT_EQ(seen[0].continuous, c.continuous);
    EXPECT_EQ(pack.last_condition, c.condition);
    EXPECT_EQ(pack.effects, 1u);
  }
}

TEST(MapleJumpPack, AnswersItsCommandFrames) {
  JumpPack pack;
  std::vector<JumpPack::Effect> seen;
  pack.effect_hook = [&](const JumpPack::Effect& e) { seen.push_back(e); };
  const u32 fn = 0x00010000;
  std::vector<byte> r;

  const u32 set[] = {fn, 0x02143800};
  EXPECT_EQ(pack.handle(14, set, 2, r), 7);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].duration_ms, 300);

  EXPECT_EQ(pack.handle(9, &fn, 1, r), 8);
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(word_at(r, 0), fn);
  EXPECT_EQ(word_at(r, 4), 0x02143800u);

  r.clear();
  EXPECT_EQ(pack.handle(10, &fn, 1, r), 8);
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(word_at(r, 4), 0x3B07E010u);

  // Block write: payload byte 10 becomes the auto-stop time.
  const u32 write[] = {fn, 0, 0x00000000};
  EXPECT_EQ(pack.handle(12, write, 3, r), 7);
  EXPECT_EQ(pack.auto_stop, 0);
  // Byte 10 is bits 16-23 of the third word, so 0x00070000 carries 7.
  const u32 write2[] = {fn, 0, 0x00070000};
  EXPECT_EQ(pack.handle(12, write2, 3, r), 7);
  EXPECT_EQ(pack.auto_stop, 7);
  EXPECT_EQ(pack.handle(12, write, 2, r), 7);  // no third word: unchanged
  EXPECT_EQ(pack.auto_stop, 7);
  // The short write is acknowledged and counted although it changes nothing.
  EXPECT_EQ(pack.block_writes, 3u);

  r.clear();
  EXPECT_EQ(pack.handle(11, &fn, 1, r), 8);
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(word_at(r, 0), fn);
  EXPECT_EQ(word_at(r, 4), 0u);
  // The auto-stop time reads back in the same bits it was written to.
  EXPECT_EQ(word_at(r, 8), 0x00070002u);
  EXPECT_EQ(pack.block_reads, 1u);

  // Reset and shutdown stop the motor.
  seen.clear();
  // The stop effects report the auto-stop limit as their duration, so the 7 left by the block
  // write would not give the 5000 expected below.
  pack.auto_stop = 19;
  EXPECT_EQ(pack.handle(3, nullptr, 0, r), 7);
  EXPECT_EQ(pack.handle(4, nullptr, 0, r), 7);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& e : seen) {
    EXPECT_EQ(e.intensity, 0.0f);
    EXPECT_EQ(e.duration_ms, 5000);
    EXPECT_EQ(e.frequency, 0);
    EXPECT_FALSE(e.continuous);
  }

  // The function test.
  const u32 wrong[] = {0x01000000, 0x02143800, 0};
  for (u32 cmd : {9u, 10u, 11u, 12u, 14u}) EXPECT_EQ(pack.handle(cmd, wrong, 3, r), 0xFE) << cmd;
  // The function matches, but the condition word is absent, so the command is refused.
  EXPECT_EQ(pack.handle(14, &fn, 1, r), 0xFE);
  EXPECT_EQ(pack.handle(13, &fn, 1, r), 0xFD);
  // One set-condition, one reset and one shutdown; the refused commands started no effect.
  EXPECT_EQ(pack.effects, 3u);
}

// Every command with payloads of 0, 1 and 2 words, each in an allocation of
// exactly that size, so that a read past the payload shows under ASan. The
// words carry the device's function so that the checks pass and the deeper
// reads are reached.
TEST(MapleDevices, ShortPayloadsAreAnsweredWithoutReadingPastThem) {
  std::unique_ptr<Device> devices[] = {std::make_unique<Controller>(), std::make_unique<JumpPack>(),
                                       std::make_unique<MemoryCard>()};
  // This bit is part of the memory card's 0x0E000000, so the card is also tried with a single
  // function. For the other two devices it is a mismatch.
  const u32 storage = 0x02000000;
  for (auto& dev : devices) {
    for (u32 fn : {dev->function_code(), storage}) {
      for (u32 cmd = 0; cmd <= 15; ++cmd) {
        for (u64 wc = 0; wc <= 2; ++wc) {
          // For zero words this is still a non-null pointer, so a handler must go by the word
          // count and not by a null test.
          std::unique_ptr<u32[]> payload(new u32[wc]);
          for (u64 i = 0; i < wc; ++i) payload[i] = i == 0 ? fn : 0;
          std::vector<byte> r;
          const byte code = dev->handle(cmd, payload.get(), wc, r);
          EXPECT_TRUE(code == 5 || code == 6 || code == 7 || code == 8 || code >= 0xFB)
              << "command " << cmd << " words " << wc << " code " << int(code);
          EXPECT_EQ(r.size() % 4, 0u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexil::maple
