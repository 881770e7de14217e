// The bindings screen: editing, drawing, and Live's step that drives it from
// the window's UI keys once per present.
#include "host/bindings_screen.h"

#include <algorithm>

#include "host/live.h"
#include "render/overlay_text.h"

namespace vexil::host {

namespace {

// UI keys of the window's table that the screen reads.
constexpr int kUiUp = 0;
constexpr int kUiDown = 1;
constexpr int kUiLeft = 2;
constexpr int kUiRight = 3;
constexpr int kUiZ = 4;
constexpr int kUiReturn = 8;
constexpr int kUiF1 = 14;
constexpr int kUiEscape = 15;

constexpr s32 kDeadZoneStep = 5;
constexpr s32 kDeadZoneMax = 90;

// The screen's colours are chosen as 0xAARRGGBB; the pictures it draws into
// hold red in the low byte, so each is stored with red and blue exchanged.
constexpr u32 picture_colour(u32 argb) {
  return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}
constexpr u32 kBackdrop = picture_colour(0xB4000000u);
constexpr u32 kPanel = picture_colour(0xFFFFFFFFu);
constexpr u32 kAccent = picture_colour(0xFF2D8BEEu);
constexpr u32 kWhite = picture_colour(0xFFFFFFFFu);
constexpr u32 kGrey = picture_colour(0xFF8A8A8Au);
constexpr u32 kInk = picture_colour(0xFF241E1Cu);

bool same_input(const Binding& a, const Binding& b) {
  if (a.kind != b.kind || a.name != b.name) return false;
  return a.kind != BindingKind::Axis || a.direction == b.direction;
}

}  // namespace

void BindingsScreen::open_with(const Bindings& bindings) {
  edit.keyboard = bindings.keyboard;
  edit.gamepad = bindings.gamepad;
  edit.dead_zone = bindings.dead_zone;
  edit.trigger_ramp = bindings.trigger_ramp;
  open = true;
  capturing = false;
  changed = false;
  row = kRowFirstControl;
}

void BindingsScreen::move_cursor(int delta) {
  if (capturing) return;
  row = (delta % kRowCount + row + kRowCount) % kRowCount;
}

void BindingsScreen::adjust(int delta, int device_count) {
  if (capturing || delta == 0) return;
  switch (row) {
    case kRowDevice: {
      // A device list that shrank (a pad unplugged) brings device back into range.
      const int n = device_count < 2 ? 1 : device_count;
      device = (delta % n + device + n) % n;
      break;
    }
    case kRowDeadZone:
      edit.dead_zone = std::clamp(edit.dead_zone + kDeadZoneStep * delta, 0, kDeadZoneMax);
      changed = true;
      break;
    case kRowTriggerRamp:
      edit.trigger_ramp = !edit.trigger_ramp;
      changed = true;
      break;
    default:
      break;
  }
}

int BindingsScreen::activate() {
  if (capturing) return kNothing;
  if (row == kRowClose) return kClose;
  if (row == kRowReset) {
    const Bindings defaults = default_bindings();
    page() = device == 0 ? defaults.keyboard : defaults.gamepad;
    changed = true;
    return kChanged;
  }
  if (row == kRowTriggerRamp) {
    edit.trigger_ramp = !edit.trigger_ramp;
    changed = true;
    return kChanged;
  }
  if (row >= kRowFirstControl && row <= kRowLastControl) capturing = true;
  return kNothing;
}

void BindingsScreen::bind(const Binding& binding, bool cancelled) {
  if (!capturing) return;
  capturing = false;
  if (cancelled || row < kRowFirstControl || row > kRowLastControl) return;
  BindingPage& p = page();
  // One input drives one control per page: the new binding moves it here.
  for (Binding& b : p)
    if (same_input(b, binding)) b = Binding{};
  p[size_t(row - kRowFirstControl)] = binding;
  changed = true;
}

void BindingsScreen::cancel() {
  if (capturing)
    capturing = false;
  else
    open = false;
}

std::string BindingsScreen::row_label(int r) const {
  switch (r) {
    case kRowDevice:
      return "DEVICE";
    case kRowDeadZone:
      return "DEAD ZONE";
    case kRowTriggerRamp:
      return "TRIGGER RAMP";
    case kRowReset:
      return "RESET THIS DEVICE";
    case kRowClose:
      return "CLOSE";
    default:
      return control_label(r - kRowFirstControl);
  }
}

std::string BindingsScreen::row_value(int r, const std::vector<std::string>& devices) const {
  switch (r) {
    case kRowDevice: {
      const std::string& name =
          device >= 0 && size_t(device) < devices.size() ? devices[size_t(device)] : "KEYBOARD";
      return "< " + name + " >";
    }
    case kRowDeadZone:
      return "< " + std::to_string(edit.dead_zone) + "% >";
    case kRowTriggerRamp:
      return edit.trigger_ramp ? "< ON >" : "< OFF >";
    case kRowReset:
    case kRowClose:
      return {};
    default:
      if (r < kRowFirstControl || r > kRowLastControl) return {};
      if (capturing && r == row) return "PRESS ANY INPUT";
      return binding_label(page()[size_t(r - kRowFirstControl)]);
  }
}

void BindingsScreen::draw(u32* pixels, u32 stride, u32 width, u32 height,
                          const std::vector<std::string>& devices, const u32* source) const {
  if (!open || pixels == nullptr || width == 0 || height == 0) return;
  const int w = int(width), ht = int(height);
  // What the panel holds: the title bar, 22 rows with the separator and the
  // gap, and the hint under the last row, in units of the scale.
  constexpr int kContent = 236;
  const int s = std::max(1, std::min(w / 320, ht / kContent));
  const int h = 9 * s;  // row height: a text line and a dot
  const int pw = std::min(250 * s, w - 12 * s);
  // The margin round the panel gives way before the hint would cover the
  // last row (a 4:3 picture has only 240 units of height).
  const int ph = std::min(std::max(std::min(12 * s + 27 * h, ht - 12 * s), kContent * s), ht);
  const int px = (w - pw) / 2;
  const int py = (ht - ph) / 2;
  const int tb = h + 6 * s;
  const int q = tb / 3;
  const int left = px + 6 * s;
  const int right = px + pw - 6 * s;

  auto rect = [&](int x, int y, int rw, int rh, u32 colour, const u32* src = nullptr) {
    render::fill_rect(pixels, stride, w, ht, x, y, rw, rh, colour, src);
  };
  auto text = [&](int x, int y, const std::string& t, u32 colour) {
    render::TextStyle style;
    style.colour = colour;
    style.backdrop = 0;
    style.scale = u32(s);
    render::draw_text(pixels, stride, w, ht, x, y, t, style);
  };

  rect(0, 0, w, ht, kBackdrop, source);
  rect(px, py, pw, ph, kPanel);
  rect(px, py, pw, tb, kAccent);
  rect(px + 6 * s, py + (tb - q) / 2, q, q, kWhite);
  text(px + 12 * s + q, py + 3 * s, "CONTROLLER", kWhite);

  int y = py + tb + 6 * s;
  auto draw_row = [&](int r) {
    const bool cursor = r == row;
    if (cursor) rect(left - 2 * s, y - s, right - left + 4 * s, h, kAccent);
    const u32 colour = cursor ? kWhite : kInk;
    text(left, y, row_label(r), colour);
    const std::string value = row_value(r, devices);
    if (!value.empty()) text(right - render::TextStyle::text_width(value, s), y, value, colour);
    y += h;
  };

  for (int r = kRowDevice; r <= kRowTriggerRamp; ++r) draw_row(r);
  y += 2 * s;
  rect(left, y, right - left, s, kGrey);
  y += 3 * s;
  for (int r = kRowFirstControl; r <= kRowLastControl; ++r) draw_row(r);
  y += 2 * s;
  draw_row(kRowReset);
  draw_row(kRowClose);
  text(left, py + ph - h,
       capturing ? "PRESS AN INPUT TO BIND IT, OR ESCAPE TO CANCEL"
                 : "ARROWS MOVE, RETURN BINDS, ESCAPE CLOSES",
       kGrey);
}

void Live::bindings_screen_step(double /*guest_seconds*/) {
  BindingsScreen& screen = bindings_screen;
  // The Escape press that closed the screen must not also close the window.
  if (escape_release_pending && !window.ui_key_held(kUiEscape)) {
    escape_release_pending = false;
    window.escape_quits = true;
  }
  if (window.ui_key_pressed(kUiF1)) {
    if (screen.open) {
      save_bindings();
    } else {
      screen.open_with(window.bindings);
      bindings_dirty = false;
      escape_release_pending = false;
      window.escape_quits = false;
    }
    return;
  }
  if (!screen.open) return;

  Binding captured;
  bool cancelled = false;
  if (window.take_captured(captured, cancelled)) {
    screen.bind(captured, cancelled);
  } else {
    if (window.ui_key_pressed(kUiEscape)) {
      screen.cancel();
      if (!screen.open) save_bindings();
      return;
    }
    if (window.ui_key_pressed(kUiUp)) screen.move_cursor(-1);
    if (window.ui_key_pressed(kUiDown)) screen.move_cursor(+1);
    const int devices = int(window.device_names.size());
    if (window.ui_key_pressed(kUiLeft)) screen.adjust(-1, devices);
    if (window.ui_key_pressed(kUiRight)) screen.adjust(+1, devices);
    if (window.ui_key_pressed(kUiReturn) || window.ui_key_pressed(kUiZ)) {
      if (screen.activate() == BindingsScreen::kClose) {
        save_bindings();
        return;
      }
      if (screen.capturing) window.start_capture();
    }
  }
  if (screen.changed) {
    screen.changed = false;
    bindings_dirty = true;
    window.apply_bindings(screen.edit);
  }
}

}  // namespace vexil::host
