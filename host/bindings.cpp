/*
 * Holds the fixed list of controls, builds the default bindings, derives the gamepad page used in
 * modern mode and makes the upper-case texts for the screen. A control id is the index into the
 * table and into both pages, so all of them depend on one shared order. The modern layer works on
 * copies, so the stored bindings keep the player's own choices.
 */
#include "host/bindings.h"

namespace vexil::host {

// Each id must equal its position: control_label indexes by id, while the file parser finds a row
// by key and returns its id.
const std::array<ControlInfo, kControlCount> control_table = {{
    {0, "a", "A"},
    {1, "b", "B"},
    {2, "x", "X"},
    {3, "y", "Y"},
    {4, "c", "C"},
    {5, "z", "Z"},
    {6, "start", "START"},
    {7, "dpad_up", "D-PAD UP"},
    {8, "dpad_down", "D-PAD DOWN"},
    {9, "dpad_left", "D-PAD LEFT"},
    {10, "dpad_right", "D-PAD RIGHT"},
    {11, "ltrigger", "L TRIGGER"},
    {12, "rtrigger", "R TRIGGER"},
    {13, "stick_up", "STICK UP"},
    {14, "stick_down", "STICK DOWN"},
    {15, "stick_left", "STICK LEFT"},
    {16, "stick_right", "STICK RIGHT"},
}};

namespace {

Binding key(const char* name) { return {BindingKind::Key, name, 1}; }
Binding button(const char* name) { return {BindingKind::Button, name, 1}; }
Binding axis(const char* name, s32 direction) { return {BindingKind::Axis, name, direction}; }

}  // namespace

Bindings default_bindings() {
  Bindings b;
  b.dead_zone = 20;
  b.trigger_ramp = true;
  struct Row {
    const char* key;  // null: unbound on the keyboard
    Binding pad;
  };
  // Matched to controls by position. Each arrow key appears twice, so by default it works both the
  // d-pad and the stick.
  const Row rows[kControlCount] = {
      {"Z", button("a")},
      {"X", button("b")},
      {"A", button("x")},
      {"S", button("y")},
      {nullptr, button("leftshoulder")},
      {nullptr, button("rightshoulder")},
      {"Return", button("start")},
      {"Up", button("dpup")},
      {"Down", button("dpdown")},
      {"Left", button("dpleft")},
      {"Right", button("dpright")},
      {"Q", axis("lefttrigger", 1)},
      {"W", axis("righttrigger", 1)},
      {"Up", axis("lefty", -1)},
      {"Down", axis("lefty", 1)},
      {"Left", axis("leftx", -1)},
      {"Right", axis("leftx", 1)},
  };
  for (int i = 0; i < kControlCount; ++i) {
    // A null key leaves the entry at its default kind, None.
    if (rows[i].key) b.keyboard[i] = key(rows[i].key);
    b.gamepad[i] = rows[i].pad;
  }
  return b;
}

EffectiveBindings apply_modern_layer(const Bindings& bindings, int controls_mode) {
  EffectiveBindings e;
  e.keyboard = bindings.keyboard;
  e.gamepad = bindings.gamepad;
  if (controls_mode != 1) return e;
  // Left stick across drives the triggers (strafe), the right stick across
  // drives the emulated stick (turn), the pad's triggers press A and X.
  e.gamepad[kControlLTrigger] = axis("leftx", -1);
  e.gamepad[kControlRTrigger] = axis("leftx", 1);
  e.gamepad[kControlStickLeft] = axis("rightx", -1);
  e.gamepad[kControlStickRight] = axis("rightx", 1);
  // Up and down equal the defaults, but setting them here also overrides a player's own choice in
  // modern mode.
  e.gamepad[kControlStickUp] = axis("lefty", -1);
  e.gamepad[kControlStickDown] = axis("lefty", 1);
  // A page has one slot per control, so a second input for A and X has to travel as an extra;
  // their normal buttons keep working.
  e.extras.push_back({kControlA, axis("lefttrigger", 1)});
  e.extras.push_back({kControlX, axis("righttrigger", 1)});
  return e;
}

std::string to_upper(std::string text) {
  // Bytes outside a to z, including those of UTF-8 sequences, pass through unchanged.
  for (char& ch : text)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  return text;
}

std::string binding_label(const Binding& binding) {
  switch (binding.kind) {
    case BindingKind::Key:
    case BindingKind::Button:
      return to_upper(binding.name);
    case BindingKind::Axis:
      // For example, leftx with direction -1 becomes "LEFTX -".
      return to_upper(binding.name) + (binding.direction < 0 ? " -" : " +");
    case BindingKind::None:
      break;
  }
  return "--";
}

std::string control_label(int id) {
  if (id < 0 || id >= kControlCount) return {};
  return control_table[size_t(id)].label;
}

}  // namespace vexil::host
