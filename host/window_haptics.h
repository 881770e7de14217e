// The window's seam to the haptics component: the settings record the
// driver fills and the calls the window makes on it. Until the component
// that drives the haptics library is built, this stand-in keeps the settings,
// claims no pad, and reports "haptics: off".
#pragma once
#include <algorithm>
#include <string>

#include "host/sdl.h"
#include "maple/jump_pack.h"

namespace vexil::host {

struct HapticsSettings {
  bool rumble = false;
  bool trigger_feedback = false;
  bool trigger_resistance = false;
  bool speaker = false;
  int strength = 100;         // 10..100
  int trigger_strength = 3;   // 1..8
  int resistance_left = 3;    // 1..8
  int resistance_right = 1;   // 1..8
  int resistance_zone = 1;    // 0..9
  int speaker_level = 60;     // 0..100

  bool any_on() const { return rumble || trigger_feedback || trigger_resistance || speaker; }
};

class Haptics {
 public:
  void configure(const HapticsSettings& s) {
    settings_ = s;
    settings_.strength = std::clamp(s.strength, 10, 100);
    settings_.trigger_strength = std::clamp(s.trigger_strength, 1, 8);
    settings_.resistance_left = std::clamp(s.resistance_left, 1, 8);
    settings_.resistance_right = std::clamp(s.resistance_right, 1, 8);
    settings_.resistance_zone = std::clamp(s.resistance_zone, 0, 9);
    settings_.speaker_level = std::clamp(s.speaker_level, 0, 100);
  }
  void attach(sdl3::SDL_Gamepad*) {}
  void detach(sdl3::SDL_Gamepad*) {}
  bool drives(sdl3::SDL_Gamepad*) const { return false; }
  void play_effect(const maple::JumpPack::Effect&) {}
  void set_block(float value) { block_ = std::clamp(value, 0.0f, 1.0f); }
  void tick() {}
  const HapticsSettings& settings() const { return settings_; }
  std::string status() const { return "haptics: off"; }
  void release_all() {}

 private:
  HapticsSettings settings_;
  float block_ = 0;
};

}  // namespace vexil::host
