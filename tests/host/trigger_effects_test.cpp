/*
 * The tests check trigger effect records byte for byte, as hex text or through the small reader
 * methods, and then the state that picks a record for each trigger. That state is driven by
 * arm_pulse, set_blocking and the resistance switch, and read with effect_for for one side (0
 * left, 1 right) or build for both. Times are passed in as plain seconds, so no test waits on a
 * clock. build also compares with the build before it, so the order of those calls matters.
 */
#include "host/trigger_effects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vexil::host {
namespace {

// The buffer just holds the longest piece: a space, two digits and the terminator. The first byte
// has no leading space, so the text compares directly with the literals in the table.
std::string hex(const TriggerEffect& e) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < e.bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", e.bytes[i]);
    s += b;
  }
  return s;
}

// The pulse is armed at full power and read at the same instant, 10.0, so it is still running and
// the left trigger returns the vibration record.
TriggerEffect vibration(int strength) {
  TriggerEffects t;
  t.trigger_strength = strength;
  t.arm_pulse(1.0f, 10.0);
  return t.effect_for(0, 10.0);
}

// The first six rows pin literal bytes. The clamping rows compare one encoding with another, so
// they prove the bytes right only as long as the literal rows pass.
TEST(TriggerEffect, RecordsMatchTheirByteLayout) {
  struct Case {
    const char* name;
    TriggerEffect effect;
    std::string bytes;
  } cases[] = {
      {"off", TriggerEffect::off(), "05 00 00 00 00 00 00 00 00 00 00"},
      {"zone 1 strength 3", TriggerEffect::zone_resistance(1, 3), "21 FE 03 90 24 49 12 00 00 00 00"},
      {"zone 0 strength 3", TriggerEffect::zone_resistance(0, 3), "21 FF 03 92 24 49 12 00 00 00 00"},
      {"zone 1 strength 1", TriggerEffect::zone_resistance(1, 1), "21 FE 03 00 00 00 00 00 00 00 00"},
      {"vibration 3", vibration(3), "26 FC 03 80 24 49 12 00 00 19 00"},
      {"vibration 8", vibration(8), "26 FC 03 C0 FF FF 3F 00 00 19 00"},
      // Out-of-range settings clamp: zone 12 resists only in zone 9, zone -3
      // everywhere; strength 0 encodes like 1, 12 like 8.
      {"zone 12", TriggerEffect::zone_resistance(12, 3), hex(TriggerEffect::zone_resistance(9, 3))},
      {"zone -3", TriggerEffect::zone_resistance(-3, 3), hex(TriggerEffect::zone_resistance(0, 3))},
      {"strength 0", TriggerEffect::zone_resistance(4, 0), hex(TriggerEffect::zone_resistance(4, 1))},
      {"strength 12", TriggerEffect::zone_resistance(4, 12), hex(TriggerEffect::zone_resistance(4, 8))},
      {"vibration 0", vibration(0), hex(vibration(1))},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(c.effect), c.bytes) << c.name;
  EXPECT_EQ(TriggerEffect::zone_resistance(12, 3).first_zone(), 9);
}

// Off reads as first zone -1, because 0 is a real zone. Resistance has frequency 0, so a nonzero
// frequency marks a vibration.
TEST(TriggerEffect, ReadersForTheTrace) {
  EXPECT_EQ(TriggerEffect::off().strength(), 0);
  EXPECT_EQ(TriggerEffect::off().first_zone(), -1);
  EXPECT_EQ(TriggerEffect::off().frequency(), 0);
  EXPECT_EQ(TriggerEffect::zone_resistance(4, 6).strength(), 6);
  EXPECT_EQ(TriggerEffect::zone_resistance(4, 6).first_zone(), 4);
  EXPECT_EQ(TriggerEffect::zone_resistance(4, 6).frequency(), 0);
  EXPECT_EQ(vibration(5).strength(), 5);
  EXPECT_EQ(vibration(5).first_zone(), 2);
  EXPECT_EQ(vibration(5).frequency(), 25);
}

TEST(TriggerEffects, ReportsChangesOnlyWhenARecordChanges) {
  TriggerEffects t;
  TriggerUpdate first = t.build(0.0);
  EXPECT_TRUE(first.left_changed);
  EXPECT_TRUE(first.right_changed);
  EXPECT_EQ(first.left, TriggerEffect::off());
  EXPECT_EQ(first.right, TriggerEffect::off());
  TriggerUpdate again = t.build(0.0);
  EXPECT_FALSE(again.left_changed);
  EXPECT_FALSE(again.right_changed);

  t.resistance = true;
  TriggerUpdate on = t.build(0.5);
  EXPECT_TRUE(on.left_changed);
  EXPECT_TRUE(on.right_changed);
  EXPECT_EQ(on.left, TriggerEffect::zone_resistance(1, 3));
  EXPECT_EQ(on.right, TriggerEffect::zone_resistance(1, 1));

  // After a reset the first build reports both sides, even unchanged ones.
  t.resistance = false;
  // This build uses up the change from resistance to off. The changes reported at 0.7 can then
  // come only from the reset.
  t.build(0.6);
  t.reset();
  TriggerUpdate after_reset = t.build(0.7);
  EXPECT_TRUE(after_reset.left_changed);
  EXPECT_TRUE(after_reset.right_changed);
}

// A pulse needs power 0.45, runs for 0.07 s with the end excluded, and must start at least 0.12 s
// after the last accepted one. Refused pulses do not count for spacing: 0.44 at 1.0 does not block
// 0.45 at 1.0, and the try at 1.119 does not delay the one at 1.12.
TEST(TriggerEffects, PulseThresholdDurationAndSpacing) {
  TriggerEffects t;
  t.arm_pulse(0.44f, 1.0);
  EXPECT_EQ(t.effect_for(0, 1.0), TriggerEffect::off());
  t.arm_pulse(0.45f, 1.0);
  EXPECT_EQ(t.effect_for(0, 1.0).bytes[0], 0x26);
  EXPECT_EQ(t.effect_for(1, 1.0).bytes[0], 0x26);
  EXPECT_EQ(t.effect_for(0, 1.069).bytes[0], 0x26);
  EXPECT_EQ(t.effect_for(0, 1.07), TriggerEffect::off());

  t.arm_pulse(1.0f, 1.119);  // too soon after the last pulse
  EXPECT_EQ(t.effect_for(0, 1.119), TriggerEffect::off());
  t.arm_pulse(1.0f, 1.12);
  EXPECT_EQ(t.effect_for(0, 1.12).bytes[0], 0x26);
}

TEST(TriggerEffects, BlockingKeepsTheRightTriggerStillAndReleaseEndsTheLeftPulse) {
  TriggerEffects t;
  t.resistance = true;
  t.set_blocking(true);
  t.arm_pulse(1.0f, 2.0);
  EXPECT_EQ(t.effect_for(0, 2.01).bytes[0], 0x26);
  EXPECT_EQ(t.effect_for(1, 2.01), TriggerEffect::zone_resistance(1, 1));
  t.set_blocking(true);  // no change: the pulse runs on
  EXPECT_EQ(t.effect_for(0, 2.02).bytes[0], 0x26);
  // This build stores the vibration on the left and resistance on the right as the baseline.
  // Unreleased, the pulse would last until 2.07, so the left change seen at 2.03 comes from the
  // release.
  t.build(2.02);
  t.set_blocking(false);
  TriggerUpdate u = t.build(2.03);
  EXPECT_TRUE(u.left_changed);
  EXPECT_EQ(u.left, TriggerEffect::zone_resistance(1, 3));
  EXPECT_FALSE(u.right_changed);
}

}  // namespace
}  // namespace vexil::host
