// The adaptive-trigger state machine inside the haptics: once per input poll
// it decides which 11-byte effect record each DualSense trigger should hold
// (a short vibration pulse when the jump pack fires a strong effect, zone
// resistance while trigger resistance is on, otherwise off) and which side
// changed since the last decision, so that a record is sent only on change.
// Pure logic: no device, no library. Sides: 0 left, 1 right; times are
// seconds on the haptics clock.
#pragma once
#include <array>

#include "sh4/types.h"

namespace vexil::host {

struct TriggerEffect {
  // Byte 0 is the mode (0x05 off, 0x21 zone resistance, 0x26 vibration),
  // exactly as the haptics library's trigger export takes it.
  std::array<u8, 11> bytes{};

  static TriggerEffect off();
  static TriggerEffect zone_resistance(int zone, int strength);

  // Readers for the trace line.
  int strength() const;
  int frequency() const;
  int first_zone() const;

  bool operator==(const TriggerEffect&) const = default;
};

struct TriggerUpdate {
  TriggerEffect left;
  bool left_changed = false;
  TriggerEffect right;
  bool right_changed = false;
};

struct TriggerEffects {
  // Settings, overwritten by the haptics before every build.
  bool resistance = false;
  int resistance_left = 3;
  int resistance_right = 1;
  int zone = 1;
  int trigger_strength = 3;

  bool blocking = false;
  double pulse_end[2] = {-1.0, -1.0};
  double last_pulse[2] = {-1.0, -1.0};
  TriggerEffect last_sent[2];
  bool has_last = false;

  void arm_pulse(float power, double now);
  void set_blocking(bool blocking);
  TriggerEffect effect_for(int side, double now) const;
  TriggerUpdate build(double now);
  void reset();
};

}  // namespace vexil::host
