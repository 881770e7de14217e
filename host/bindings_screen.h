// The on-screen bindings editor: the copy of the bindings being edited, the
// device whose page is shown and the cursor over the 22 rows. The editing
// operations are plain functions of this record; Live's step feeds them the
// window's UI keys and captures, applies every change and saves on closing.
// draw() paints the screen into a CPU picture. Main thread only.
#pragma once
#include <string>
#include <vector>

#include "host/bindings.h"
#include "sh4/types.h"

namespace vexil::host {

struct BindingsScreen {
  // Rows, top to bottom.
  static constexpr int kRowDevice = 0;
  static constexpr int kRowDeadZone = 1;
  static constexpr int kRowTriggerRamp = 2;
  static constexpr int kRowFirstControl = 3;  // control id = row - 3
  static constexpr int kRowLastControl = kRowFirstControl + kControlCount - 1;  // 19
  static constexpr int kRowReset = 20;
  static constexpr int kRowClose = 21;
  static constexpr int kRowCount = 22;

  // What activate() asks of its caller.
  static constexpr int kNothing = 0;
  static constexpr int kClose = 1;
  static constexpr int kChanged = 2;

  Bindings edit = unbound();
  bool open = false;
  bool capturing = false;  // waiting for the input for the control under the cursor
  bool changed = false;    // set by every edit; the step applies and clears it
  int device = 0;          // index into the window's device list; 0 = keyboard page
  int row = kRowFirstControl;

  // Starts editing a copy of bindings with the cursor on the first control;
  // the device stays as it was.
  void open_with(const Bindings& bindings);
  // Wraps over the 22 rows; nothing while capturing.
  void move_cursor(int delta);
  // Left/right: the device (wrapping), the dead zone (steps of 5 within
  // 0..90) or the trigger ramp; nothing while capturing.
  void adjust(int delta, int device_count);
  // Return on the cursor row: kNothing, kClose or kChanged.
  int activate();
  // A captured input for the control under the cursor: it takes the input
  // from every other control of the page that had it.
  void bind(const Binding& binding, bool cancelled);
  // Escape: ends a capture, else closes.
  void cancel();
  // Paints the screen over a picture of pixel words; source (same layout)
  // is what the translucent backdrop is blended over, or null.
  void draw(u32* pixels, u32 stride, u32 width, u32 height, const std::vector<std::string>& devices,
            const u32* source) const;

  // The page that the current device edits.
  BindingPage& page() { return device == 0 ? edit.keyboard : edit.gamepad; }
  const BindingPage& page() const { return device == 0 ? edit.keyboard : edit.gamepad; }
  // Label and value text of a row as drawn (value empty for the last two).
  std::string row_label(int r) const;
  std::string row_value(int r, const std::vector<std::string>& devices) const;

  // Both pages unbound, dead zone 20, trigger ramp on.
  static Bindings unbound() { return Bindings{}; }
};

}  // namespace vexil::host
