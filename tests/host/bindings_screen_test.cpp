// The bindings screen: its step driven by synthetic UI keys and captures on a
// window that is never opened (navigation, rebinding, Escape, save on
// close), and its drawing into a small pixel buffer.
#include "host/bindings_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "holly/intc.h"
#include "host/bindings_file.h"
#include "host/live.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "render/overlay_text.h"
#include "sched/scheduler.h"

namespace vexil::host {
namespace {

namespace fs = std::filesystem;

// UI keys of the window's table.
enum Ui : int {
  kUp = 0,
  kDown = 1,
  kLeft = 2,
  kRight = 3,
  kZ = 4,
  kReturn = 8,
  kF1 = 14,
  kEscape = 15,
};

struct Machine {
  mem::DcMemory memory;
  sched::Scheduler scheduler;
  holly::Intc intc{nullptr};
  pvr::Spg spg{scheduler, intc};
  pvr::Core core{scheduler, intc, spg, memory};
  std::unique_ptr<Live> live = make_live(memory, core);
};

class BindingsScreenStep : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vexil-bindings-screen-" + std::to_string(steady_now_ns()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    l().window.device_names = {"KEYBOARD"};
    l().window.apply_bindings(default_bindings());
    l().bindings_path = (dir_ / "bindings.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  Live& l() { return *m_.live; }
  Window& w() { return m_.live->window; }
  BindingsScreen& screen() { return m_.live->bindings_screen; }

  // One poll in which the keys went down (and are held), then one step.
  void step(std::initializer_list<int> pressed = {}, std::initializer_list<int> held = {}) {
    w().ui_pressed = {};
    w().ui_held = {};
    for (int k : pressed) w().ui_pressed[size_t(k)] = w().ui_held[size_t(k)] = true;
    for (int k : held) w().ui_held[size_t(k)] = true;
    l().bindings_screen_step(0.0);
  }
  // The window's capture ends with an input (as its poll would).
  void capture(const Binding& b, bool cancelled = false) {
    ASSERT_TRUE(w().capturing);
    w().capturing = false;
    w().capture_ready = true;
    w().captured = b;
    w().capture_cancelled = cancelled;
  }
  void go_to_row(int row) {
    while (screen().row != row) step({kDown});
  }
  bool file_exists() const { return fs::exists(dir_ / "bindings.txt"); }
  std::string file_text() const {
    std::ifstream in(dir_ / "bindings.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Machine m_;
  fs::path dir_;
};

const Binding kKeyZ{BindingKind::Key, "Z", 1};

TEST_F(BindingsScreenStep, OpensOnTheWindowsBindingsAndWrapsTheCursor) {
  step({kF1});
  ASSERT_TRUE(screen().open);
  EXPECT_EQ(screen().row, 3);
  EXPECT_EQ(screen().edit, w().bindings);
  EXPECT_FALSE(w().escape_quits);
  // Keys of the poll that opened the screen do nothing else.
  step({kUp});
  step({kUp});
  step({kUp});
  EXPECT_EQ(screen().row, 0);
  step({kUp});
  EXPECT_EQ(screen().row, 21);
  step({kDown});
  EXPECT_EQ(screen().row, 0);
  // Moving the cursor is not an edit.
  EXPECT_FALSE(l().bindings_dirty);
  step({kF1});
  EXPECT_FALSE(screen().open);
  EXPECT_FALSE(file_exists());  // nothing changed, nothing written
  // Reopening starts on the first control again.
  step({kF1});
  EXPECT_EQ(screen().row, 3);
}

TEST_F(BindingsScreenStep, DeviceRowFollowsTheDeviceList) {
  step({kF1});
  go_to_row(0);
  step({kRight});
  EXPECT_EQ(screen().device, 0);  // keyboard only
  step({kLeft});
  EXPECT_EQ(screen().device, 0);
  w().device_names = {"KEYBOARD", "PAD"};
  step({kRight});
  EXPECT_EQ(screen().device, 1);
  EXPECT_EQ(screen().row_value(0, w().device_names), "< PAD >");
  EXPECT_EQ(&screen().page(), &screen().edit.gamepad);
  step({kRight});
  EXPECT_EQ(screen().device, 0);
  step({kLeft});
  EXPECT_EQ(screen().device, 1);
  // The pad is unplugged: the row names the keyboard while the pad's page
  // is still shown, and the next step brings the device back.
  w().device_names = {"KEYBOARD"};
  EXPECT_EQ(screen().row_value(0, w().device_names), "< KEYBOARD >");
  EXPECT_EQ(&screen().page(), &screen().edit.gamepad);
  step({kLeft});
  EXPECT_EQ(screen().device, 0);
  EXPECT_FALSE(l().bindings_dirty);
}

TEST_F(BindingsScreenStep, DeadZoneAndRampEditsApplyAtOnceAndSaveOnClose) {
  Bindings start = default_bindings();
  start.dead_zone = 90;
  w().apply_bindings(start);
  step({kF1});
  go_to_row(1);
  step({kRight});  // already at the top: still an edit
  EXPECT_EQ(screen().edit.dead_zone, 90);
  EXPECT_TRUE(l().bindings_dirty);
  step({kLeft});
  step({kLeft});
  EXPECT_EQ(w().bindings.dead_zone, 80);  // applied in the same step
  step({kDown});
  step({kReturn});  // trigger ramp
  EXPECT_FALSE(w().bindings.trigger_ramp);
  step({kRight});
  EXPECT_TRUE(w().bindings.trigger_ramp);
  step({kZ});
  EXPECT_FALSE(w().bindings.trigger_ramp);
  EXPECT_FALSE(file_exists());  // nothing is written while the screen is open
  step({kF1});
  ASSERT_TRUE(file_exists());
  EXPECT_EQ(file_text(), screen().edit.to_text());
  const Bindings back = parse_bindings(file_text());
  EXPECT_EQ(back.dead_zone, 80);
  EXPECT_FALSE(back.trigger_ramp);

  // The clamp at the bottom also counts as a change.
  fs::remove(dir_ / "bindings.txt");
  Bindings low = default_bindings();
  low.dead_zone = 0;
  w().apply_bindings(low);
  step({kF1});
  go_to_row(1);
  step({kLeft});
  EXPECT_EQ(w().bindings.dead_zone, 0);
  step({kEscape});
  EXPECT_FALSE(screen().open);
  EXPECT_TRUE(file_exists());
}

TEST_F(BindingsScreenStep, CapturedInputMovesToTheControlOnItsPageOnly) {
  step({kF1});
  step({kDown});  // row 4: b
  step({kReturn});
  ASSERT_TRUE(screen().capturing);
  ASSERT_TRUE(w().capturing);  // the window was asked for the next input
  EXPECT_EQ(screen().row_value(4, w().device_names), "PRESS ANY INPUT");
  // The cursor and left/right do nothing while capturing.
  step({kDown});
  step({kRight});
  EXPECT_EQ(screen().row, 4);
  capture(kKeyZ);
  step();
  EXPECT_FALSE(screen().capturing);
  EXPECT_EQ(w().bindings.keyboard[kControlB], kKeyZ);
  EXPECT_EQ(w().bindings.keyboard[kControlA], Binding{});  // Z was a's key
  EXPECT_EQ(w().bindings.gamepad, default_bindings().gamepad);

  // On the pad's page an axis direction takes only the same direction.
  w().device_names = {"KEYBOARD", "PAD"};
  screen().device = 1;
  go_to_row(3 + kControlC);
  step({kReturn});
  const Binding left{BindingKind::Axis, "leftx", -1};
  capture(left);
  step();
  const BindingPage& pad = w().bindings.gamepad;
  EXPECT_EQ(pad[kControlC], left);
  EXPECT_EQ(pad[kControlStickLeft], Binding{});
  EXPECT_EQ(pad[kControlStickRight], (Binding{BindingKind::Axis, "leftx", 1}));
  // A key captured on the pad's page lands there.
  go_to_row(3 + kControlZ);
  step({kReturn});
  capture(kKeyZ);
  step();
  EXPECT_EQ(w().bindings.gamepad[kControlZ], kKeyZ);
  EXPECT_EQ(w().bindings.keyboard[kControlB], kKeyZ);  // the keyboard page keeps its own

  step({kEscape});
  ASSERT_TRUE(file_exists());
  EXPECT_EQ(parse_bindings(file_text()), screen().edit);
}

TEST_F(BindingsScreenStep, EscapeCancelsThenClosesAndOnlyAFreshPressQuits) {
  step({kF1});
  step({kReturn});
  ASSERT_TRUE(w().capturing);
  // The window turns an Escape key into a cancelled capture; the same poll
  // also shows UI key 15 pressed, which must not close the screen.
  capture(Binding{}, true);
  step({kEscape});
  EXPECT_TRUE(screen().open);
  EXPECT_FALSE(screen().capturing);
  EXPECT_EQ(w().bindings, default_bindings());
  EXPECT_FALSE(w().escape_quits);
  step({}, {kEscape});  // still held
  EXPECT_TRUE(screen().open);
  step({kEscape});
  EXPECT_FALSE(screen().open);
  EXPECT_TRUE(l().escape_release_pending);
  EXPECT_FALSE(w().escape_quits);
  step({}, {kEscape});
  EXPECT_FALSE(w().escape_quits);  // the closing press is still down
  step();
  EXPECT_TRUE(w().escape_quits);
  EXPECT_FALSE(l().escape_release_pending);
  EXPECT_FALSE(file_exists());

  // A pad's east button while capturing is an input like any other.
  step({kF1});
  step({kReturn});
  capture(Binding{BindingKind::Button, "b", 1});
  step({kEscape});
  EXPECT_TRUE(screen().open);
  // The keyboard page is shown, so that is where the button goes.
  EXPECT_EQ(w().bindings.keyboard[kControlA], (Binding{BindingKind::Button, "b", 1}));
}

TEST_F(BindingsScreenStep, ResetAndCloseRows) {
  Bindings start = default_bindings();
  start.keyboard[kControlA] = Binding{};
  start.gamepad[kControlA] = Binding{};
  start.dead_zone = 35;
  start.trigger_ramp = false;
  w().apply_bindings(start);
  w().device_names = {"KEYBOARD", "PAD"};
  step({kF1});
  screen().device = 1;
  go_to_row(20);
  step({kReturn});
  EXPECT_EQ(w().bindings.gamepad, default_bindings().gamepad);
  EXPECT_EQ(w().bindings.keyboard[kControlA], Binding{});
  EXPECT_EQ(w().bindings.dead_zone, 35);
  EXPECT_FALSE(w().bindings.trigger_ramp);
  step({kDown});
  step({kZ});  // CLOSE
  EXPECT_FALSE(screen().open);
  EXPECT_TRUE(file_exists());
}

TEST_F(BindingsScreenStep, LateCaptureAfterClosingIsIgnored) {
  step({kF1});
  step({kReturn});
  step({kF1});  // closed while capturing
  EXPECT_FALSE(screen().open);
  EXPECT_FALSE(w().capturing);  // closing stopped the window's capture
  // Whatever the window still hands over is not bound at the next opening.
  w().capture_ready = true;
  w().captured = kKeyZ;
  step({kF1});
  step();
  EXPECT_EQ(w().bindings, default_bindings());
  EXPECT_FALSE(l().bindings_dirty);
}

TEST_F(BindingsScreenStep, ClosedScreenIgnoresItsKeys) {
  step({kReturn, kDown, kEscape, kRight});
  EXPECT_FALSE(screen().open);
  EXPECT_EQ(screen().row, 3);
  EXPECT_FALSE(w().capturing);
  EXPECT_TRUE(w().escape_quits);
}

TEST_F(BindingsScreenStep, ChangeWithoutAPathIsKeptForTheRun) {
  l().bindings_path.clear();
  step({kF1});
  go_to_row(2);
  step({kReturn});
  ::testing::internal::CaptureStdout();
  step({kF1});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "bindings changed for this run only: no file to save them in\n");
  EXPECT_FALSE(w().bindings.trigger_ramp);
}

// ---- Drawing. ----

// Pixel words hold red in the low byte: the accent blue 0x2D8BEE and the
// ink 0x241E1C as they land in the picture.
constexpr u32 kAccent = 0xFFEE8B2Du;
constexpr u32 kInk = 0xFF1C1E24u;
constexpr u32 kWhite = 0xFFFFFFFFu;
constexpr u32 kSource = 0xFF10C040u;

struct Picture {
  u32 width, height, stride;
  std::vector<u32> px;
  Picture(u32 w, u32 h, u32 s, u32 fill)
      : width(w), height(h), stride(s), px(size_t(s) * h, fill) {}
  u32 at(int x, int y) const { return px[size_t(y) * stride + size_t(x)]; }
};

BindingsScreen open_screen() {
  BindingsScreen s;
  s.open_with(default_bindings());
  return s;
}

// The backdrop's blend of 0xB4000000 over a pixel.
u32 dimmed(u32 p) {
  u32 out = 0xFF000000u;
  for (u32 shift = 0; shift < 24; shift += 8)
    out |= ((((p >> shift) & 0xFF) * 75 + 127) / 255) << shift;
  return out;
}

TEST(BindingsScreenDraw, LaysOutThePanelRowsAndText) {
  // 320 x 240: scale 1, rows 9 high; panel 250 x 236 at (35, 2), title bar 15:
  // the margin gives way so that the hint clears the last row.
  const std::vector<u32> source(320 * 240, kSource);
  Picture pic(320, 240, 320, 0xFF000000u);
  const BindingsScreen s = open_screen();
  s.draw(pic.px.data(), pic.stride, pic.width, pic.height, {"KEYBOARD"}, source.data());
  const int px = 35, py = 2, pw = 250, ph = 236, left = px + 6, right = px + pw - 6;
  // The backdrop is blended over the source, not over what the pixels held.
  EXPECT_EQ(pic.at(0, 0), dimmed(kSource));
  EXPECT_EQ(pic.at(px - 1, py + 10), dimmed(kSource));
  EXPECT_EQ(pic.at(px + pw, py + 10), dimmed(kSource));
  EXPECT_EQ(pic.at(px, py + ph), dimmed(kSource));
  // Panel, title bar, title square (side 5 at (41, 7)).
  EXPECT_EQ(pic.at(px, py + ph - 1), kWhite);
  EXPECT_EQ(pic.at(px + pw - 1, py + ph - 1), kWhite);
  EXPECT_EQ(pic.at(px, py), kAccent);
  EXPECT_EQ(pic.at(px + pw - 1, py + 14), kAccent);
  EXPECT_EQ(pic.at(px, py + 15), kWhite);
  EXPECT_EQ(pic.at(px + 6, py + 5), kWhite);
  EXPECT_EQ(pic.at(px + 10, py + 9), kWhite);
  EXPECT_EQ(pic.at(px + 11, py + 5), kAccent);
  // Rows 0-2 from y 23, separator at y 52, row 3 (the cursor) at y 55.
  EXPECT_EQ(pic.at(left, 52), 0xFF8A8A8Au);
  EXPECT_EQ(pic.at(right - 1, 52), 0xFF8A8A8Au);
  EXPECT_EQ(pic.at(right, 52), kWhite);
  EXPECT_EQ(pic.at(left - 2, 54), kAccent);  // the cursor bar
  EXPECT_EQ(pic.at(right + 1, 62), kAccent);
  EXPECT_EQ(pic.at(left - 3, 54), kWhite);
  EXPECT_EQ(pic.at(left, 55), kAccent);  // "A": its top row lights columns 1-3
  EXPECT_EQ(pic.at(left + 1, 55), kWhite);
  // Row 4 ("B", value "X") at y 64: the value's last cell ends at right.
  EXPECT_EQ(pic.at(right - 6, 64), kInk);  // X's top-left dot
  EXPECT_EQ(pic.at(right - 2, 64), kInk);  // and its top-right one
  EXPECT_EQ(pic.at(right - 1, 64), kWhite);
  EXPECT_EQ(pic.at(left, 64), kInk);  // B's top row starts at its first column
  // Row 21 ("CLOSE"): rows 3-19 end at y 208, a gap of 2, rows 20 and 21.
  EXPECT_EQ(pic.at(left + 1, 210 + 9), kInk);  // C's top row: columns 1-3
  EXPECT_EQ(pic.at(left, 210 + 9), kWhite);
}

TEST(BindingsScreenDraw, CapturingChangesTheRowAndTheHint) {
  BindingsScreen s = open_screen();
  Picture idle(320, 240, 320, 0), capturing(320, 240, 320, 0);
  s.draw(idle.px.data(), 320, 320, 240, {"KEYBOARD"}, nullptr);
  s.capturing = true;
  s.draw(capturing.px.data(), 320, 320, 240, {"KEYBOARD"}, nullptr);
  auto band_differs = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 320; ++x)
        if (idle.at(x, y) != capturing.at(x, y)) return true;
    return false;
  };
  EXPECT_TRUE(band_differs(55, 62));    // row 3 shows PRESS ANY INPUT
  EXPECT_FALSE(band_differs(64, 208));  // the other rows stay
  EXPECT_TRUE(band_differs(229, 236));  // the hint
}

TEST(BindingsScreenDraw, HintClearsTheLastRow) {
  // With the cursor on CLOSE, its bar is the lowest accent colour: every
  // pixel of the hint's grey lies below the bar and inside the panel.
  constexpr u32 kGrey = 0xFF8A8A8Au;
  struct Case {
    u32 width, height;
  } cases[] = {{320, 240}, {640, 480}, {1280, 960}, {1920, 1440}, {640, 240}, {1280, 1200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    BindingsScreen s = open_screen();
    s.row = BindingsScreen::kRowClose;
    Picture pic(c.width, c.height, c.width, 0);
    s.draw(pic.px.data(), c.width, c.width, c.height, {"KEYBOARD"}, nullptr);
    int bar_bottom = -1, grey_top = -1, grey_bottom = -1;
    for (int y = 0; y < int(c.height); ++y)
      for (int x = 0; x < int(c.width); ++x)
        if (pic.at(x, y) == kAccent) bar_bottom = y;
    ASSERT_GE(bar_bottom, 0);
    const int scale = std::max(1, std::min(int(c.width) / 320, int(c.height) / 236));
    const int bar_top = bar_bottom + 1 - 9 * scale;
    for (int y = bar_top; y < int(c.height); ++y)
      for (int x = 0; x < int(c.width); ++x)
        if (pic.at(x, y) == kGrey) {
          if (grey_top < 0) grey_top = y;
          grey_bottom = y;
        }
    // The hint starts below the bar and ends inside the panel.
    ASSERT_GE(grey_top, 0) << "no hint";
    EXPECT_GT(grey_top, bar_bottom);
    EXPECT_LT(grey_bottom + 1, int(c.height));
    EXPECT_EQ(pic.at(int(c.width) / 2, grey_bottom + 1), kWhite);
  }
}

TEST(BindingsScreenDraw, ScalesWithTheWidth) {
  // 1280 x 1200: scale 4; panel 1000 x 1020 at (140, 90); title bar 60 high.
  Picture pic(1280, 1200, 1280, 0);
  open_screen().draw(pic.px.data(), 1280, 1280, 1200, {"KEYBOARD"}, nullptr);
  const int py = 90;
  EXPECT_EQ(pic.at(140, py + 1019), kWhite);
  EXPECT_EQ(pic.at(140, py + 1020), dimmed(0));
  EXPECT_EQ(pic.at(140, py), kAccent);
  EXPECT_EQ(pic.at(139, py), dimmed(0));
  EXPECT_EQ(pic.at(1139, py + 59), kAccent);
  EXPECT_EQ(pic.at(1139, py + 60), kWhite);
}

TEST(BindingsScreenDraw, StaysInsideAnyPicture) {
  struct Case {
    u32 width, height, stride;
  } cases[] = {{1, 1, 1},         {8, 8, 8},      {13, 500, 16},
               {2000, 100, 2000}, {320, 20, 400}, {5, 3000, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
    Picture pic(c.width, c.height, c.stride, kSource);
    open_screen().draw(pic.px.data(), c.stride, c.width, c.height, {}, nullptr);
    EXPECT_NE(pic.at(0, 0), kSource);
    // Columns past the width are not part of the picture.
    for (u32 y = 0; y < c.height; ++y)
      for (u32 x = c.width; x < c.stride; ++x) ASSERT_EQ(pic.at(int(x), int(y)), kSource);
  }
}

TEST(BindingsScreenDraw, DrawsNothingWhenClosedOrEmpty) {
  Picture pic(64, 64, 64, kSource);
  BindingsScreen closed;
  closed.draw(pic.px.data(), 64, 64, 64, {}, nullptr);
  open_screen().draw(pic.px.data(), 64, 0, 64, {}, nullptr);
  open_screen().draw(pic.px.data(), 64, 64, 0, {}, nullptr);
  open_screen().draw(nullptr, 64, 64, 64, {}, nullptr);
  for (u32 p : pic.px) ASSERT_EQ(p, kSource);
}

}  // namespace
}  // namespace vexil::host
