/*
 * Builds the 11-byte trigger records and decides, for a given time, which record each side should
 * hold. arm_pulse() and set_blocking() only write times and flags; effect_for() turns that state
 * into a record, and build() compares both sides with the pair it returned before. A running pulse
 * wins over resistance, and resistance over off. Zone values are packed by encode_zones() and read
 * back by the small readers from the same bytes.
 */
#include "host/trigger_effects.h"

#include <algorithm>

namespace vexil::host {
namespace {

constexpr int kZones = 10;
constexpr u8 kModeOff = 0x05;
constexpr u8 kModeResistance = 0x21;
constexpr u8 kModeVibration = 0x26;
constexpr u8 kVibrationHz = 25;
// A pulse lasts 70 ms and a side pulses at most once every 120 ms, so that a
// burst of jump-pack effects reads as distinct knocks rather than a buzz.
constexpr double kPulseSeconds = 0.07;
constexpr double kPulseSpacing = 0.12;
constexpr float kPulsePower = 0.45f;

// Bytes 1-2: the mask of zones with a value; bytes 3-6: three bits a zone,
// (min(v, 8) - 1) & 7.
void encode_zones(TriggerEffect& e, const int (&values)[kZones]) {
  u32 mask = 0;
  u32 word = 0;
  for (int i = 0; i < kZones; ++i) {
    int v = values[i];
    // A value of zero or less leaves the mask bit clear, because the three-bit field cannot
    // express it: field 0 already means strength 1. Strength 3 from zone 1 up gives mask 0x3FE, so
    // bytes FE 03, with 2 in each used field.
    if (v <= 0) continue;
    mask |= 1u << i;
    word |= u32((std::min(v, 8) - 1) & 7) << (3 * i);
  }
  e.bytes[1] = u8(mask);
  e.bytes[2] = u8(mask >> 8);
  for (int i = 0; i < 4; ++i) e.bytes[3 + i] = u8(word >> (8 * i));
}

u32 zone_mask(const TriggerEffect& e) { return u32(e.bytes[1]) | u32(e.bytes[2]) << 8; }
u32 zone_word(const TriggerEffect& e) {
  return u32(e.bytes[3]) | u32(e.bytes[4]) << 8 | u32(e.bytes[5]) << 16 | u32(e.bytes[6]) << 24;
}

}  // namespace

TriggerEffect TriggerEffect::off() {
  TriggerEffect e;
  e.bytes[0] = kModeOff;
  return e;
}

TriggerEffect TriggerEffect::zone_resistance(int zone, int strength) {
  int z = std::clamp(zone, 0, kZones - 1);
  // The lower bound is 1, as 0 would make encode_zones() skip the zones and leave an empty mask.
  int s = std::clamp(strength, 1, 8);
  int values[kZones] = {};
  for (int i = z; i < kZones; ++i) values[i] = s;
  TriggerEffect e;
  e.bytes[0] = kModeResistance;
  encode_zones(e, values);
  return e;
}

int TriggerEffect::strength() const {
  u32 mask = zone_mask(*this);
  u32 word = zone_word(*this);
  int best = 0;
  // Adds back the 1 taken off when packing; an empty mask gives 0.
  for (int i = 0; i < kZones; ++i)
    if (mask & (1u << i)) best = std::max(best, int((word >> (3 * i)) & 7) + 1);
  return best;
}

int TriggerEffect::frequency() const { return bytes[0] == kModeVibration ? bytes[9] : 0; }

int TriggerEffect::first_zone() const {
  u32 mask = zone_mask(*this);
  for (int i = 0; i < kZones; ++i)
    if (mask & (1u << i)) return i;
  return -1;
}

void TriggerEffects::arm_pulse(float power, double now) {
  if (power < kPulsePower) return;
  auto arm = [&](int side) {
    // Each side keeps its own spacing. A pulse armed at 1.00 ends at 1.07; a call at 1.10 is
    // dropped and one at 1.13 starts a new pulse. The initial -1.0 lets a pulse start at time 0.
    if (now - last_pulse[side] >= kPulseSpacing) {
      last_pulse[side] = now;
      pulse_end[side] = now + kPulseSeconds;
    }
  };
  arm(0);
  // While the player blocks, the right trigger stays still.
  if (!blocking) arm(1);
}

void TriggerEffects::set_blocking(bool b) {
  if (b == blocking) return;
  blocking = b;
  // Leaving the block cuts a left pulse short, since -1.0 lies before any clock time from 0 up.
  if (!b) pulse_end[0] = -1.0;
}

TriggerEffect TriggerEffects::effect_for(int side, double now) const {
  if (now < pulse_end[side]) {
    int s = std::clamp(trigger_strength, 1, 8);
    int values[kZones] = {};
    for (int i = 2; i < kZones; ++i) values[i] = s;
    TriggerEffect e;
    e.bytes[0] = kModeVibration;
    encode_zones(e, values);
    e.bytes[9] = kVibrationHz;
    return e;
  }
  if (resistance) return TriggerEffect::zone_resistance(zone, side == 0 ? resistance_left : resistance_right);
  return TriggerEffect::off();
}

TriggerUpdate TriggerEffects::build(double now) {
  TriggerUpdate u;
  u.left = effect_for(0, now);
  u.right = effect_for(1, now);
  // A change is reported once, because the new record becomes the reference below; the caller has
  // to act on the flag from this call.
  u.left_changed = !has_last || u.left != last_sent[0];
  u.right_changed = !has_last || u.right != last_sent[1];
  last_sent[0] = u.left;
  last_sent[1] = u.right;
  has_last = true;
  return u;
}

void TriggerEffects::reset() {
  pulse_end[0] = pulse_end[1] = -1.0;
  last_pulse[0] = last_pulse[1] = -1.0;
  last_sent[0] = last_sent[1] = TriggerEffect::off();
  blocking = false;
  // Makes the next build() flag both sides as changed, even if they are off. The settings are left
  // as they are.
  has_last = false;
}

}  // namespace vexil::host
