// The bindings model: the built-in defaults, the modern layer over the
// gamepad page, and the screen text of a binding.
#include "host/bindings.h"

#include <gtest/gtest.h>

namespace vexil::host {
namespace {

// Keys and buttons carry a fixed 1 in the third field, so comparing one for equality also checks
// that the code under test stored 1 there. Axis bindings alone take a sign.
Binding key(const char* n) { return {BindingKind::Key, n, 1}; }
Binding button(const char* n) { return {BindingKind::Button, n, 1}; }
Binding axis(const char* n, s32 d) { return {BindingKind::Axis, n, d}; }

TEST(Bindings, DefaultsMatchTheTable) {
  const Bindings b = default_bindings();
  EXPECT_EQ(b.dead_zone, 20);
  EXPECT_TRUE(b.trigger_ramp);
  const struct {
    const char* control;
    Binding keyboard;
    Binding gamepad;
  } rows[] = {
      {"a", key("Z"), button("a")},
      {"b", key("X"), button("b")},
      {"x", key("A"), button("x")},
      {"y", key("S"), button("y")},
      {"c", Binding{}, button("leftshoulder")},
      {"z", Binding{}, button("rightshoulder")},
      {"start", key("Return"), button("start")},
      {"dpad_up", key("Up"), button("dpup")},
      {"dpad_down", key("Down"), button("dpdown")},
      {"dpad_left", key("Left"), button("dpleft")},
      {"dpad_right", key("Right"), button("dpright")},
      {"ltrigger", key("Q"), axis("lefttrigger", 1)},
      {"rtrigger", key("W"), axis("righttrigger", 1)},
      {"stick_up", key("Up"), axis("lefty", -1)},
      {"stick_down", key("Down"), axis("lefty", 1)},
      {"stick_left", key("Left"), axis("leftx", -1)},
      {"stick_right", key("Right"), axis("leftx", 1)},
  };
  // This has to stop the test, because the loop below indexes rows up to kControlCount and a
  // shorter table would be read past its end.
  ASSERT_EQ(std::size(rows), size_t(kControlCount));
  for (int i = 0; i < kControlCount; ++i) {
    SCOPED_TRACE(rows[i].control);
    // Both pages are indexed by control id, so the table's order, its ids and these rows must
    // agree: row 0 is "a" and row 16 is "stick_right".
    EXPECT_EQ(control_table[size_t(i)].id, i);
    EXPECT_STREQ(control_table[size_t(i)].key, rows[i].control);
    EXPECT_EQ(b.keyboard[size_t(i)], rows[i].keyboard);
    EXPECT_EQ(b.gamepad[size_t(i)], rows[i].gamepad);
  }
}

TEST(Bindings, ModernLayerReplacesSixPadBindingsAndAddsTwoExtras) {
  // Start from a pad page that holds something else everywhere, so that the
  // replacements show whatever was bound before.
  Bindings b = default_bindings();
  for (Binding& x : b.gamepad) x = button("guide");
  // This binding has the wrong kind for its page, which shows that the layer copies the keyboard
  // page without filtering it.
  b.keyboard[kControlC] = button("misplaced");  // a non-key on the keyboard page stays
  const EffectiveBindings e = apply_modern_layer(b, 1);
  EXPECT_EQ(e.keyboard, b.keyboard);
  const struct {
    int control;
    Binding binding;
  } replaced[] = {
      {kControlLTrigger, axis("leftx", -1)},  {kControlRTrigger, axis("leftx", 1)},
      {kControlStickLeft, axis("rightx", -1)}, {kControlStickRight, axis("rightx", 1)},
      {kControlStickUp, axis("lefty", -1)},   {kControlStickDown, axis("lefty", 1)},
  };
  BindingPage expected = b.gamepad;
  // The expected page starts as the input page with six entries overwritten, so the whole-page
  // comparison also fails if an entry outside the six is changed.
  for (const auto& r : replaced) expected[size_t(r.control)] = r.binding;
  EXPECT_EQ(e.gamepad, expected);
  // Vectors compare in order, so the A extra must come before the X extra.
  const std::vector<ExtraBinding> extras = {{kControlA, axis("lefttrigger", 1)},
                                            {kControlX, axis("righttrigger", 1)}};
  EXPECT_EQ(e.extras, extras);
}

TEST(Bindings, OtherModesPassThePagesThrough) {
  const Bindings b = default_bindings();
  // The values 2 and -1 show that the layer is chosen by mode 1 exactly, not by a nonzero or
  // positive mode.
  for (int mode : {0, 2, -1}) {
    const EffectiveBindings e = apply_modern_layer(b, mode);
    EXPECT_EQ(e.keyboard, b.keyboard);
    EXPECT_EQ(e.gamepad, b.gamepad);
    EXPECT_TRUE(e.extras.empty());
  }
}

TEST(Bindings, Labels) {
  const struct {
    Binding b;
    const char* text;
  } cases[] = {
      {Binding{}, "--"},
      {key("Return"), "RETURN"},
      {button("leftshoulder"), "LEFTSHOULDER"},
      {axis("lefty", -1), "LEFTY -"},
      {axis("righttrigger", 1), "RIGHTTRIGGER +"},
      {key("Keypad +"), "KEYPAD +"},
  };
  for (const auto& c : cases) EXPECT_EQ(binding_label(c.b), c.text);
  EXPECT_EQ(control_label(0), "A");
  EXPECT_EQ(control_label(10), "D-PAD RIGHT");
  EXPECT_EQ(control_label(16), "STICK RIGHT");
  // Ids run from 0 to 16, so 17 is the first one past the end and must give an empty text instead
  // of an out-of-range read.
  EXPECT_EQ(control_label(17), "");
  EXPECT_EQ(to_upper("a\xe9z-1"), "A\xe9Z-1");  // bytes beyond ASCII stay
}

}  // namespace
}  // namespace vexil::host
