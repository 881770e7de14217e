// The player's input bindings: the 17 controls of the emulated controller,
// what each is bound to on the keyboard and on a gamepad, the built-in
// defaults and the "modern" layer over the gamepad page. Physical inputs are
// SDL's own names, so a binding is plain text; the Window resolves names to
// SDL numbers when bindings are applied.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil::host {

inline constexpr int kControlCount = 17;

// Control ids, in the order of both binding pages, the file and the screen.
enum Control : int {
  kControlA = 0,
  kControlB,
  kControlX,
  kControlY,
  kControlC,
  kControlZ,
  kControlStart,
  kControlDpadUp,
  kControlDpadDown,
  kControlDpadLeft,
  kControlDpadRight,
  kControlLTrigger,
  kControlRTrigger,
  kControlStickUp,
  kControlStickDown,
  kControlStickLeft,
  kControlStickRight,
};

struct ControlInfo {
  int id;
  const char* key;    // name in the bindings file
  const char* label;  // name on the bindings screen
};

extern const std::array<ControlInfo, kControlCount> control_table;

enum class BindingKind : s32 { None = 0, Key = 1, Button = 2, Axis = 3 };

struct Binding {
  BindingKind kind = BindingKind::None;
  std::string name;   // SDL's name of the key, button or axis; empty for None
  s32 direction = 1;  // for Axis: -1 the negative half, +1 the positive; else 1

  // The value text of the bindings file ("key:Z", "axis:leftx-", "" ...).
  std::string to_text() const;
  bool operator==(const Binding&) const = default;
};

using BindingPage = std::array<Binding, kControlCount>;

struct Bindings {
  BindingPage keyboard;  // only Key bindings act here
  BindingPage gamepad;   // only Button and Axis bindings act here
  s32 dead_zone = 20;    // percent, 0..90
  bool trigger_ramp = true;

  // The whole bindings file.
  std::string to_text() const;
  bool operator==(const Bindings&) const = default;
};

struct ExtraBinding {
  int control = 0;
  Binding binding;
  bool operator==(const ExtraBinding&) const = default;
};

// The pages after the control layer; lives only while the Window resolves it.
struct EffectiveBindings {
  BindingPage keyboard;
  BindingPage gamepad;
  std::vector<ExtraBinding> extras;
};

Bindings default_bindings();
// controls_mode 1 (modern) replaces six gamepad bindings and adds two extras;
// any other mode passes both pages through.
EffectiveBindings apply_modern_layer(const Bindings& bindings, int controls_mode);
// Screen text: "--", the upper-cased name, or for an axis the name and " +"/" -".
std::string binding_label(const Binding& binding);
// The control's label; empty for an id outside 0..16.
std::string control_label(int id);
// ASCII upper-casing, independent of the process locale.
std::string to_upper(std::string text);

}  // namespace vexil::host
