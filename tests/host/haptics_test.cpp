// Haptics: loading the library beside the executable and its version test,
// what reaches the library and the pads for each kind of pad, trigger
// records sent only on change, the DualSense audio stream, and the status
// text. Built twice: beside a stand-in library that records its calls
// (VEXIL_FAKE_HAPTICS_LIBRARY 1) and with none beside it (0).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/haptics.h"
#include "host/sdl.h"
#include "host/window.h"
#include "platform/library.h"

#include "support/env.h"

#if VEXIL_FAKE_HAPTICS_LIBRARY
#include "fake_brisquel.h"
#endif

namespace vexil::host {
namespace {

// The trace switch is read once per process: on for every test here.
const bool trace_on = [] {
  ::testkit::set_env("VEXIL_BRISQUEL_TRACE", "1");
  // This initializer runs during static initialization, before main starts the tests, so the
  // variable is set before the first Haptics object can read it.
  return true;
}();

#if VEXIL_SDL3
using CallbackResult = bool;
// SDL 3 callbacks report success as true, while SDL 2 uses 0 for success and a negative number for
// failure. The callbacks below return these constants so that one body serves both.
constexpr CallbackResult kAccepted = true;
constexpr CallbackResult kRefused = false;
#else
using CallbackResult = int;
constexpr CallbackResult kAccepted = 0;
constexpr CallbackResult kRefused = -1;
#endif

// What SDL passed on to one virtual pad.
struct PadLog {
  std::vector<std::pair<Uint16, Uint16>> rumble;
  std::vector<std::pair<Uint16, Uint16>> trigger_rumble;
  std::vector<std::vector<u8>> effects;
  bool refuse_effects = false;
};
CallbackResult SDLCALL on_rumble(void* log, Uint16 low, Uint16 high) {
  // SDL hands back the userdata pointer given at attach time, which is how each callback finds the
  // log of its own pad.
  static_cast<PadLog*>(log)->rumble.emplace_back(low, high);
  return kAccepted;
}
CallbackResult SDLCALL on_trigger_rumble(void* log, Uint16 left, Uint16 right) {
  static_cast<PadLog*>(log)->trigger_rumble.emplace_back(left, right);
  return kAccepted;
}
CallbackResult SDLCALL on_effect(void* log, const void* data, int size) {
  auto* l = static_cast<PadLog*>(log);
  const auto* b = static_cast<const u8*>(data);
  // The bytes are copied because the report belongs to the sender and may be gone once this
  // callback returns.
  l->effects.emplace_back(b, b + size);
  return l->refuse_effects ? kRefused : kAccepted;
}

struct PadSpec {
  Uint16 vendor;
  Uint16 product;
  const char* name;
  // Decides whether the trigger rumble callback is installed. SDL offers trigger rumble on a
  // virtual pad only if that callback is present.
  bool trigger_motors = false;
};

constexpr PadSpec kDualSensePad{0x054C, 0x0CE6, "DualSense Wireless Controller"};
constexpr PadSpec kDualSenseEdgePad{0x054C, 0x0DF2, "DualSense Edge"};
constexpr PadSpec kDualShock4Pad{0x054C, 0x05C4, "PS4 Controller"};
constexpr PadSpec kProPad{0x057E, 0x2009, "Pro Controller"};
constexpr PadSpec kXboxPad{0x045E, 0x0B12, "Xbox Series Controller", true};
constexpr PadSpec kOtherPad{0x1234, 0x5678, "Other Pad"};

class HapticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Virtual pads need the gamepad subsystem, so a failure here ends the test before a pad is
    // attached.
    ASSERT_TRUE(sdl3::SDL_InitSubSystem(sdl3::kInitGamepad)) << sdl3::SDL_GetError();
    ::testkit::unset_env("VEXIL_BRISQUEL");
#if VEXIL_FAKE_HAPTICS_LIBRARY
    void* h = nullptr;
    // The system loader maps a given file once per process. The handle opened here and the one
    // Haptics opens therefore share one control block, which is what lets a test steer the library
    // from outside.
    ASSERT_EQ(platform::open_library_beside_executable(haptics_library_file_name(), h),
              platform::LibraryOpen::opened);
    library_ = h;
    auto* control = reinterpret_cast<FakeBrisquelControl* (*)()>(
        platform::library_symbol(h, "fake_brisquel_control"));
    auto* reset =
        reinterpret_cast<void (*)()>(platform::library_symbol(h, "fake_brisquel_reset"));
    ASSERT_TRUE(control && reset);
    reset();
    fake = control();
#endif
  }
  void TearDown() override {
    // Teardown goes from user to resource: Haptics first, while the gamepads it drives are still
    // open, then the gamepads, then the virtual joysticks beneath them, and the fixture's own
    // library handle last.
    haptics.reset();
    for (sdl3::SDL_Gamepad* g : gamepads) sdl3::SDL_CloseGamepad(g);
    for (sdl3::SDL_JoystickID id : ids) sdl3::SDL_DetachVirtualJoystick(id);
    // A null event only asks whether one is pending: each is taken off.
    sdl3::SDL_Event drained;
    // Attaching and detaching joysticks queues device events. Without this drain they could be
    // picked up by whatever polls next.
    while (sdl3::SDL_PollEvent(&drained)) {
    }
    sdl3::SDL_QuitSubSystem(sdl3::kInitGamepad);
    platform::free_library(library_);
  }

  // A virtual gamepad with SDL's standard layout and the given ids, whose
  // motors and effect reports land in a log of its own.
  sdl3::SDL_Gamepad* open_pad(const PadSpec& spec, bool effects = true) {
    const sdl3::SDL_JoystickID id = attach_pad(spec, effects);
    sdl3::SDL_Gamepad* g = sdl3::SDL_OpenGamepad(id);
    // A function that returns a value cannot use ASSERT_NE, so a failed open is recorded and the
    // null pointer is still returned.
    EXPECT_NE(g, nullptr) << sdl3::SDL_GetError();
    gamepads.push_back(g);
    return g;
  }
  // Attaches without opening, for tests in which the window finds and opens the pad itself. Logs
  // are stored in attach order, so log_of(0) belongs to the first pad attached.
  sdl3::SDL_JoystickID attach_pad(const PadSpec& spec, bool effects = true) {
    // The log is a separate heap object because SDL keeps its address: growth of the vector moves
    // the owning pointers but not the logs.
    logs.push_back(std::make_unique<PadLog>());
    sdl3::SDL_VirtualJoystickDesc d;
    sdl3::init_virtual_joystick_desc(d);
    d.type = sdl3::kJoystickTypeGamepad;
    d.vendor_id = spec.vendor;
    d.product_id = spec.product;
    d.naxes = 6;
    d.nbuttons = 15;
    d.name = spec.name;
    d.userdata = logs.back().get();
    d.Rumble = &on_rumble;
    if (spec.trigger_motors) d.RumbleTriggers = &on_trigger_rumble;
    // Without this callback SDL has nowhere to send an effect report and the send fails, which
    // gives a pad that refuses reports.
    if (effects) d.SendEffect = &on_effect;
    const sdl3::SDL_JoystickID id = sdl3::SDL_AttachVirtualJoystick(&d);
    EXPECT_NE(id, 0u) << sdl3::SDL_GetError();
    ids.push_back(id);
    return id;
  }
  PadLog& log_of(size_t i) { return *logs.at(i); }

  static HapticsSettings rumble_on() {
    HapticsSettings s;
    s.rumble = true;
    return s;
  }

  // Runs f with standard output captured; returns what it printed.
  template <class F>
  static std::string printed(F&& f) {
    // GoogleTest allows one capture of standard output at a time, so f must not call printed
    // itself.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  std::unique_ptr<Haptics> haptics = std::make_unique<Haptics>();
  std::vector<std::unique_ptr<PadLog>> logs;
  std::vector<sdl3::SDL_Gamepad*> gamepads;
  std::vector<sdl3::SDL_JoystickID> ids;
  void* library_ = nullptr;
#if VEXIL_FAKE_HAPTICS_LIBRARY
  FakeBrisquelControl* fake = nullptr;

  // Returns copies, so a result stays valid after clear_calls or further calls. The default of 0
  // selects all calls because function codes start at 1.
  std::vector<FakeBrisquelCall> calls(int fn = 0) const {
    std::vector<FakeBrisquelCall> out;
    for (int i = 0; i < fake->call_count; ++i)
      if (fn == 0 || fake->calls[i].fn == fn) out.push_back(fake->calls[i]);
    return out;
  }
  std::vector<int> call_order() const {
    std::vector<int> out;
    for (int i = 0; i < fake->call_count; ++i) out.push_back(fake->calls[i].fn);
    return out;
  }
  // Rewinds the log without touching version, results or handle counters, so a test can isolate
  // its next step while its setup stays in force.
  void clear_calls() { fake->call_count = 0; }
#endif
};

// --- The folder the library is looked for in.

TEST(HapticsLibraryPath, OnlyABareNameBesideTheExecutable) {
  const std::string sep = std::string(1, platform::kLibraryExtension[1] == 'd' ? '\\' : '/');
  // This path has 18 characters. The limit rows therefore try 34, which is refused because 18 + 16
  // is not below it, and 35, which is the smallest limit accepted.
  const std::string exe = sep + "opt" + sep + "game" + sep + "game.exe";
  const struct {
    std::string exe;
    std::string name;
    size_t limit;
    platform::LibraryOpen result;
    std::string path;
  } cases[] = {
      {exe, "brisquel.so", 4096, platform::LibraryOpen::opened,
       sep + "opt" + sep + "game" + sep + "brisquel.so"},
      {"", "brisquel.so", 4096, platform::LibraryOpen::no_executable, ""},
      {"game.exe", "brisquel.so", 4096, platform::LibraryOpen::no_executable, ""},
      // The executable's path plus 16 must stay below the limit.
      {exe, "brisquel.so", exe.size() + 16, platform::LibraryOpen::folder_too_long, ""},
      {exe, "brisquel.so", exe.size() + 17, platform::LibraryOpen::opened,
       sep + "opt" + sep + "game" + sep + "brisquel.so"},
      // Never a name that reaches outside the folder.
      {exe, "../brisquel.so", 4096, platform::LibraryOpen::not_found, ""},
      {exe, "sub/brisquel.so", 4096, platform::LibraryOpen::not_found, ""},
      {exe, "sub\\brisquel.so", 4096, platform::LibraryOpen::not_found, ""},
      {exe, "..", 4096, platform::LibraryOpen::not_found, ""},
      {exe, "", 4096, platform::LibraryOpen::not_found, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe + " | " + c.name);
    // Starts with text in it, so the rows that expect an empty path show that a failed lookup
    // clears the output.
    std::string path = "stale";
    EXPECT_EQ(platform::library_path_beside(c.exe, c.name, c.limit, path), c.result);
    EXPECT_EQ(path, c.path);
  }
}

// --- No switch on.

TEST_F(HapticsTest, WithNoSwitchOnNothingIsLoadedOrDriven) {
  // This kind of pad is taken once rumble is on, so its absence below is due to the switches and
  // not to the pad.
  sdl3::SDL_Gamepad* g = open_pad(kXboxPad);
  EXPECT_EQ(haptics->status(), "haptics: off");
  HapticsSettings s;
  // A strength is a setting, not a switch: changing it alone must not cause the library to be
  // loaded.
  s.strength = 50;
  haptics->configure(s);
  haptics->attach(g);
  haptics->play_effect({1.0f, 200, 20, false});
  haptics->set_block(1.0f);
  haptics->tick();
  // The library must not even be looked for, which is stricter than not being loaded.
  EXPECT_FALSE(haptics->library().tried);
  EXPECT_EQ(haptics->status(), "haptics: off");
  EXPECT_TRUE(haptics->pads().empty());
  EXPECT_FALSE(haptics->drives(g));
  EXPECT_FALSE(haptics->drives(nullptr));
#if VEXIL_FAKE_HAPTICS_LIBRARY
  EXPECT_EQ(fake->call_count, 0);
#endif
}

TEST_F(HapticsTest, ConfigureClampsAndSpeakerNeedsRumble) {
  HapticsSettings s;
  s.trigger_feedback = true;
  s.speaker = true;
  // From here each value lies just outside its range. Strength runs from 10 to 100, trigger
  // strength and both resistances from 1 to 8, the zone from 0 to 9 and the speaker level from 0
  // to 100.
  s.strength = 5;
  s.trigger_strength = 0;
  s.resistance_left = 9;
  s.resistance_right = -1;
  s.resistance_zone = 12;
  s.speaker_level = -3;
  haptics->configure(s);
  HapticsSettings got = haptics->settings();
  // The speaker was asked for, but it plays through the audio stream that rumble uses, so it is
  // turned off while rumble is off.
  EXPECT_FALSE(got.speaker);
  EXPECT_TRUE(got.trigger_feedback);
  EXPECT_EQ(got.strength, 10);
  EXPECT_EQ(got.trigger_strength, 1);
  EXPECT_EQ(got.resistance_left, 8);
  EXPECT_EQ(got.resistance_right, 1);
  EXPECT_EQ(got.resistance_zone, 9);
  EXPECT_EQ(got.speaker_level, 0);

  // The same request still asks for the speaker, so turning rumble on is enough for it to be
  // accepted.
  s.rumble = true;
  s.strength = 101;
  s.trigger_strength = 9;
  s.resistance_zone = -1;
  s.speaker_level = 101;
  haptics->configure(s);
  got = haptics->settings();
  EXPECT_TRUE(got.speaker);
  EXPECT_EQ(got.strength, 100);
  EXPECT_EQ(got.trigger_strength, 8);
  EXPECT_EQ(got.resistance_zone, 0);
  EXPECT_EQ(got.speaker_level, 100);
}

#if !VEXIL_FAKE_HAPTICS_LIBRARY

// This executable has no library beside it. Its run path does name the
// folder of the stand-in, so a loader that searched would find one there.
TEST_F(HapticsTest, MissingLibraryLeavesEveryPadToPlainRumble) {
  sdl3::SDL_Gamepad* xbox = open_pad(kXboxPad);
  sdl3::SDL_Gamepad* ds = open_pad(kDualSensePad);
  HapticsSettings s = rumble_on();
  s.trigger_resistance = true;
  s.speaker = true;
  const std::string out = printed([&] { haptics->configure(s); });
  // The expected status names brisquel.dll on every platform, although the file opened takes its
  // name from haptics_library_file_name.
  EXPECT_EQ(haptics->status(), "haptics: brisquel.dll not found beside the game");
  EXPECT_NE(out.find("brisquel: configure rumble=1 feedback=0 resistance=1 speaker=1\n"),
            std::string::npos);
  // Tried without loaded is the state that stops a later configure from searching again.
  EXPECT_TRUE(haptics->library().tried);
  EXPECT_FALSE(haptics->library().loaded);
  haptics->attach(xbox);
  haptics->attach(ds);
  haptics->play_effect({1.0f, 200, 20, false});
  haptics->set_block(1.0f);
  haptics->tick();
  haptics->detach(xbox);
  EXPECT_TRUE(haptics->pads().empty());
  EXPECT_FALSE(haptics->drives(xbox));
  EXPECT_FALSE(haptics->drives(ds));
  EXPECT_EQ(haptics->status(), "haptics: brisquel.dll not found beside the game");
  // The outcome is final: a second configure does not look again.
  haptics->configure(s);
  EXPECT_EQ(haptics->status(), "haptics: brisquel.dll not found beside the game");
  haptics->release_all();
  // Release resets the status to off, even though the failed load had left a message there.
  EXPECT_EQ(haptics->status(), "haptics: off");
}

#else

// --- Loading and the version test.

TEST_F(HapticsTest, VersionTestAcceptsOnlyFiveDotAnything) {
  // The whole value above the low byte must equal 5. So 0x05FF passes as 0.5.255, while 0x050102
  // fails because its upper part is 0x501.
  const struct {
    u32 version;
    bool accepted;
    const char* trace;
  } cases[] = {
      {0x0500, true, "brisquel: loaded version 0.5.0\n"},
      {0x05FF, true, "brisquel: loaded version 0.5.255\n"},
      {0x050102, false, nullptr},
      {0x0600, false, nullptr},
      {0x04FF, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    fake->version = c.version;
    // Each row needs a new object, because one object keeps the outcome of its first attempt.
    Haptics h;
    const std::string out = printed([&] { h.configure(rumble_on()); });
    EXPECT_EQ(h.library().loaded, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(h.status(), "haptics: on, no supported pad yet");
      EXPECT_NE(out.find(c.trace), std::string::npos) << out;
      EXPECT_NE(h.library().xbox_tick, nullptr);
      EXPECT_NE(h.library().dsp_fill_f32, nullptr);
    } else {
      EXPECT_EQ(h.status(), "haptics: brisquel.dll is a different version");
      // After a rejection the function pointers are cleared, so later code that tests a pointer
      // cannot call into a library of the wrong version.
      EXPECT_EQ(h.library().version, nullptr);
      EXPECT_EQ(h.library().engine_create, nullptr);
      EXPECT_EQ(out.find("loaded version"), std::string::npos);
    }
  }
}

TEST_F(HapticsTest, LibraryIsTriedOnceAndTheOutcomeStays) {
  fake->version = 0x0600;
  haptics->configure(rumble_on());
  // This version would be accepted, so the unchanged status below shows that the second configure
  // did not ask again.
  fake->version = 0x0501;
  haptics->configure(rumble_on());
  EXPECT_EQ(haptics->status(), "haptics: brisquel.dll is a different version");
  // The rejected library is asked once for the test. It adds no calls for trace lines, since its
  // version pointer is cleared.
  EXPECT_EQ(calls(FB_VERSION).size(), 1u);

  Haptics ok;
  ok.configure(rumble_on());
  ok.configure(rumble_on());
  EXPECT_TRUE(ok.library().loaded);
  // The version test, then once per configure for its trace line.
  EXPECT_EQ(calls(FB_VERSION).size(), 4u);
}

TEST_F(HapticsTest, EnvironmentSwitchTurnsTheLibraryOff) {
  ::testkit::set_env("VEXIL_BRISQUEL", "0");
  haptics->configure(rumble_on());
  EXPECT_EQ(haptics->status(), "haptics: switched off by VEXIL_BRISQUEL=0");
  // Not even the version is asked for: the switch is checked before the library is used.
  EXPECT_EQ(fake->call_count, 0);
  ::testkit::set_env("VEXIL_BRISQUEL", "00");
  // The switch must be exactly "0"; "00" does not count. A new object is used because the first
  // has already settled its outcome.
  Haptics other;
  other.configure(rumble_on());
  EXPECT_TRUE(other.library().loaded);
  ::testkit::unset_env("VEXIL_BRISQUEL");
}

// --- Attaching each kind of pad.

TEST_F(HapticsTest, ProControllerGetsAnEngineWithDefaultSettings) {
  sdl3::SDL_Gamepad* g = open_pad(kProPad);
  haptics->configure(rumble_on());
  // Drops the version calls made by configure, so the order checked below holds what attach did
  // and nothing else.
  clear_calls();
  const std::string out = printed([&] { haptics->attach(g); });
  EXPECT_EQ(out, "brisquel: attached \"Pro Controller\" (Pro Controller)\n");
  ASSERT_EQ(call_order(),
            (std::vector<int>{FB_ENGINE_CREATE, FB_SETTINGS_DEFAULT, FB_ENGINE_APPLY_SETTINGS}));
  const auto c = calls();
  EXPECT_EQ(c[0].a, 0);  // wired
  EXPECT_EQ(c[0].b, 1);
  EXPECT_EQ(c[2].handle, c[0].handle);
  // The fake's default pattern must arrive unchanged, which shows that the block filled by the
  // library is the block applied.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(c[2].bytes[i], 0xA0 + i);
  EXPECT_TRUE(haptics->drives(g));
  EXPECT_EQ(haptics->status(), "haptics: on (Pro Controller USB)");
  // A second attach of the same gamepad makes no second pad.
  haptics->attach(g);
  EXPECT_EQ(haptics->pads().size(), 1u);

  // Settings the library could not fill are not applied.
  Haptics other;
  other.configure(rumble_on());
  // Nonzero means failure here. The fake fills the block regardless, so the missing apply call
  // shows that the result is what decides.
  fake->settings_result = 1;
  clear_calls();
  other.attach(g);
  EXPECT_EQ(call_order(), (std::vector<int>{FB_ENGINE_CREATE, FB_SETTINGS_DEFAULT}));
}

TEST_F(HapticsTest, PadsTheLibraryCannotTakeKeepPlainRumble) {
  sdl3::SDL_Gamepad* ds4 = open_pad(kDualShock4Pad);
  sdl3::SDL_Gamepad* other = open_pad(kOtherPad);
  sdl3::SDL_Gamepad* pro = open_pad(kProPad);
  // Both trigger features are on and rumble is off, so the library is loaded but a pad that has
  // nothing except rumble to gain should not be taken.
  HapticsSettings triggers_only;
  triggers_only.trigger_feedback = true;
  triggers_only.trigger_resistance = true;
  haptics->configure(triggers_only);
  clear_calls();
  // Without rumble a Pro Controller gets no pad, and is not taken for an
  // Xbox pad either.
  haptics->attach(pro);
  haptics->configure(rumble_on());
  clear_calls();
  // A Sony pad that is no DualSense fails the Xbox test.
  haptics->attach(ds4);
  haptics->attach(other);
  EXPECT_TRUE(haptics->pads().empty());
  // The log was cleared after the Pro Controller was attached, so this count speaks for the last
  // two pads. They are turned away before any create is attempted.
  EXPECT_EQ(fake->call_count, 0);
  EXPECT_EQ(haptics->status(), "haptics: on, no supported pad yet");
}

TEST_F(HapticsTest, MissingExportsOrFailedCreatesDropThePad) {
  sdl3::SDL_Gamepad* pro = open_pad(kProPad);
  sdl3::SDL_Gamepad* xbox = open_pad(kXboxPad);
  sdl3::SDL_Gamepad* ds = open_pad(kDualSensePad);
  haptics->configure(rumble_on());
  clear_calls();
  // A create that returns null drops each kind silently.
  fake->create_fails = 1;
  const std::string out = printed([&] {
    haptics->attach(pro);
    haptics->attach(xbox);
    haptics->attach(ds);
  });
  EXPECT_EQ(out, "");
  // One create per pad, in attach order, and nothing after it: a null handle stops the setup at
  // once and is not passed to a destroy.
  EXPECT_EQ(call_order(), (std::vector<int>{FB_ENGINE_CREATE, FB_XBOX_CREATE, FB_DSP_CREATE}));
  EXPECT_TRUE(haptics->pads().empty());
  EXPECT_EQ(haptics->status(), "haptics: on, no supported pad yet");

  // Without one of the three exports a kind needs, nothing is created.
  fake->create_fails = 0;
  clear_calls();
  HapticsLibrary& lib = haptics->library();
  // Clearing a loaded pointer imitates a library that lacks the export. Tick and push are cleared
  // rather than create, so the check has to cover more than the first function used.
  lib.engine_tick = nullptr;
  lib.xbox_push_half_sample = nullptr;
  haptics->attach(pro);
  haptics->attach(xbox);
  EXPECT_TRUE(haptics->pads().empty());
  // The exports are checked before the create, so there is no handle left over to destroy.
  EXPECT_EQ(fake->call_count, 0);
  // A DualSense without a fill gets no DSP but keeps its triggers.
  lib.dsp_fill_f32 = nullptr;
  HapticsSettings s = rumble_on();
  s.trigger_resistance = true;
  // This does not load the library again, so the pointers cleared above stay null.
  haptics->configure(s);
  clear_calls();
  haptics->attach(ds);
  ASSERT_EQ(haptics->pads().size(), 1u);
  // The DSP and the triggers are independent: the pad is kept for its triggers although it has no
  // audio side.
  EXPECT_EQ(haptics->pads()[0]->dsp, nullptr);
  EXPECT_TRUE(haptics->pads()[0]->triggers);
  EXPECT_EQ(fake->call_count, 0);
  EXPECT_EQ(haptics->status(), "haptics: on (DualSense USB, triggers)");
}

TEST_F(HapticsTest, XboxPadsByTypeOrVendorWithTheirConnection) {
  sdl3::SDL_Gamepad* wired = open_pad(kXboxPad);
  sdl3::SDL_Gamepad* no_triggers = open_pad({0x045E, 0x02EA, "Xbox One S"});
  // Another maker's pad that SDL types as an Xbox One pad.
  sdl3::SDL_Gamepad* by_type = open_pad({0x0E6F, 0x02A4, "PDP Xbox One"});
  // The next attach proves something only if SDL itself recognises this pad, since its vendor id
  // differs from that of the other two.
  ASSERT_EQ(sdl3::SDL_GetGamepadType(by_type), sdl3::kGamepadTypeXboxOne);
  // Virtual pads have no real connection, so this hook supplies one. It is consulted at attach,
  // which is why changing it between attaches gives pads of both kinds.
  haptics->connection_state = [](sdl3::SDL_Gamepad*) -> sdl3::SDL_JoystickConnectionState {
    return sdl3::kConnectionWireless;
  };
  haptics->configure(rumble_on());
  haptics->attach(no_triggers);
  haptics->connection_state = [](sdl3::SDL_Gamepad*) -> sdl3::SDL_JoystickConnectionState {
    return static_cast<sdl3::SDL_JoystickConnectionState>(1);  // wired
  };
  haptics->attach(wired);
  haptics->attach(by_type);
  const auto c = calls(FB_XBOX_CREATE);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].a, 1);
  EXPECT_EQ(c[1].a, 0);
  ASSERT_EQ(haptics->pads().size(), 3u);
  // Pads keep attach order, so index 0 is the one opened without a trigger rumble callback and
  // index 1 the one with it.
  EXPECT_FALSE(haptics->pads()[0]->trigger_rumble);
  EXPECT_TRUE(haptics->pads()[1]->trigger_rumble);
  EXPECT_TRUE(haptics->drives(wired));
  EXPECT_EQ(haptics->status(), "haptics: on (Xbox BT, Xbox USB, Xbox USB)");
}

TEST_F(HapticsTest, DualSenseOverBluetoothIsNeverTaken) {
  sdl3::SDL_Gamepad* ds = open_pad(kDualSenseEdgePad);
  haptics->connection_state = [](sdl3::SDL_Gamepad*) -> sdl3::SDL_JoystickConnectionState {
    return sdl3::kConnectionWireless;
  };
  HapticsSettings s = rumble_on();
  // With resistance on as well, an empty pad list shows that a Bluetooth DualSense is refused for
  // its triggers too, not just for audio rumble.
  s.trigger_resistance = true;
  haptics->configure(s);
  clear_calls();
  const std::string out = printed([&] { haptics->attach(ds); });
  EXPECT_EQ(out, "brisquel: DualSense over Bluetooth: plain rumble\n");
  EXPECT_TRUE(haptics->pads().empty());
  EXPECT_FALSE(haptics->drives(ds));
  EXPECT_EQ(fake->call_count, 0);
}

TEST_F(HapticsTest, DualSenseWithoutEndpointIsNotDrivenNorListedWithoutTriggers) {
  sdl3::SDL_Gamepad* ds = open_pad(kDualSensePad);
  int searches = 0;
  static int* search_count;
  // The hook's lambda captures nothing, so it reaches the local counter through a static pointer
  // that is set again on each run of the test.
  search_count = &searches;
  haptics->find_endpoint = []() -> sdl3::SDL_AudioDeviceID {
    ++*search_count;
    return 0;
  };
  HapticsSettings s = rumble_on();
  s.strength = 70;
  haptics->configure(s);
  haptics->attach(ds);
  const auto c = calls(FB_DSP_CREATE);
  ASSERT_EQ(c.size(), 1u);
  // The DSP receives the configured strength when it is created, and is created before an audio
  // endpoint has been found.
  EXPECT_EQ(c[0].a, 70);
  EXPECT_EQ(c[0].b, 1);
  EXPECT_EQ(searches, 1);
  // The pad stays in the list so that the search can be repeated, but without an endpoint it
  // cannot produce rumble. It must report that it does not drive the pad, or plain rumble would be
  // held back.
  EXPECT_FALSE(haptics->drives(ds));
  EXPECT_EQ(haptics->status(), "haptics: on, no supported pad yet");
  // The search is repeated at most every 2 s.
  haptics->tick();
  EXPECT_EQ(searches, 1);
  // Moves the deadline into the past instead of waiting two seconds.
  haptics->pads()[0]->endpoint_retry = haptics_now() - 0.001;
  haptics->tick();
  EXPECT_EQ(searches, 2);
  // The clock is read again after the tick, so slightly less than 2 s remains. The 0.1 s margin
  // allows for that.
  EXPECT_GE(haptics->pads()[0]->endpoint_retry, haptics_now() + 1.9);
}

// --- Effects.

TEST_F(HapticsTest, EffectsBecomeHalfTargets) {
  sdl3::SDL_Gamepad* g = open_pad(kXboxPad);
  haptics->configure(rumble_on());
  haptics->attach(g);
  const struct {
    // In these rows the low strength is the intensity times ms / 150, with the factor held at 1
    // from 150 ms up: 1.0 at 120 ms gives 0.8, and 0.6 at 50 ms gives 0.2. A duration of 0 still
    // leaves a small value, 0.04 for 0.5.
    float intensity;
    s32 ms;
    u8 hz;
    // The low frequency maps 4 to 30 Hz onto 60 to 120 Hz, clamped at both ends: 17 gives 60 + 60
    // * 13 / 26 = 90, and 255 gives 120. The high frequency is 200 Hz for 1 to 160 ms and 170 Hz
    // otherwise; its strength is above 0 in the full-intensity rows alone.
    float low, low_hz, high, high_hz;
    // An effect lasts at least 0.25 s: 120 ms is extended to 0.25, while 500 ms stays at 0.5.
    double seconds;
  } cases[] = {
      {1.0f, 120, 20, 0.8f, 60 + 60 * 16.0f / 26, 0.3f, 200, 0.25},
      {0.4f, 500, 4, 0.4f, 60, 0, 170, 0.5},
      {0.6f, 50, 30, 0.2f, 120, 0, 200, 0.25},
      // No duration: neither short nor strong.
      {0.5f, 0, 40, 0.04f, 120, 0, 170, 0.25},
      {1.0f, 160, 0, 1.0f, 60, 0.3f, 200, 0.25},
      {1.0f, 161, 17, 1.0f, 90, 0.12f, 170, 0.25},
      {0.49f, 100, 10, 0.49f * 100 / 150, 60 + 60 * 6.0f / 26, 0, 200, 0.25},
      {0.0011f, 1000, 255, 0.0011f, 120, 0, 170, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    clear_calls();
    // The clock is read before and after the call, so the end time can be checked between two
    // bounds without a fake clock.
    const double before = haptics_now();
    const std::string out = printed([&] { haptics->play_effect({c.intensity, c.ms, c.hz, false}); });
    const auto push = calls(FB_XBOX_PUSH_HALF_SAMPLE);
    // Each effect is pushed twice with equal values, for half 0 and then half 1.
    ASSERT_EQ(push.size(), 2u);
    for (int half = 0; half < 2; ++half) {
      EXPECT_EQ(push[half].a, half);
      EXPECT_NEAR(push[half].f[0], c.low, 1e-5);
      EXPECT_NEAR(push[half].f[1], c.low_hz, 1e-4);
      EXPECT_NEAR(push[half].f[2], c.high, 1e-5);
      EXPECT_FLOAT_EQ(push[half].f[3], c.high_hz);
    }
    const HapticPad& pad = *haptics->pads()[0];
    EXPECT_TRUE(pad.effect_active);
    EXPECT_GE(pad.effect_end, before + c.seconds);
    EXPECT_LE(pad.effect_end, haptics_now() + c.seconds);
    EXPECT_NE(out.find("brisquel: effect power"), std::string::npos);
  }
  // The low frequency is 60 + 60 * 16 / 26 = 96.9, which the trace rounds to 97.
  const std::string out = printed([&] { haptics->play_effect({1.0f, 120, 20, false}); });
  EXPECT_NE(out.find("] brisquel: effect power 1.00, 120 ms, 20 Hz -> low 0.80@97 Hz, high "
                     "0.30@200 Hz\n"),
            std::string::npos)
      << out;
}

TEST_F(HapticsTest, StopsAndExpiredEffectsZeroThePadOnce) {
  sdl3::SDL_Gamepad* g = open_pad(kProPad);
  haptics->configure(rumble_on());
  haptics->attach(g);
  HapticPad& pad = *haptics->pads()[0];
  // Two seconds is long enough that the effect will not run out by itself during the steps that
  // follow.
  haptics->play_effect({1.0f, 2000, 20, false});
  ASSERT_TRUE(pad.effect_active);
  clear_calls();
  // At most 0.001 is a stop.
  haptics->play_effect({0.001f, 2000, 20, false});
  auto push = calls(FB_ENGINE_PUSH_HALF_SAMPLE);
  ASSERT_EQ(push.size(), 2u);
  for (int half = 0; half < 2; ++half) {
    EXPECT_EQ(push[half].a, half);
    // All four values go to zero, the two frequencies as well as the two strengths.
    for (float v : push[half].f) EXPECT_EQ(v, 0.0f);
  }
  EXPECT_FALSE(pad.effect_active);

  haptics->play_effect({1.0f, 2000, 20, false});
  haptics->tick();
  clear_calls();
  haptics->tick();
  // A running effect is pushed when it starts and not repeated on each tick.
  EXPECT_TRUE(calls(FB_ENGINE_PUSH_HALF_SAMPLE).empty());
  // Forces the expiry by moving the end into the past, which avoids a real wait.
  pad.effect_end = haptics_now() - 0.001;
  haptics->tick();
  haptics->tick();
  push = calls(FB_ENGINE_PUSH_HALF_SAMPLE);
  // Two pushes over two ticks: the first tick after the end zeroes both halves, and the second
  // finds no active effect and does nothing.
  ASSERT_EQ(push.size(), 2u);
  EXPECT_EQ(push[0].f[0], 0.0f);
  EXPECT_FALSE(pad.effect_active);
}

// --- Ticks.

TEST_F(HapticsTest, TicksHandLibraryOutputToThePads) {
  // The attach order fixes the indexes used below: 0 is the Xbox pad and 1 the Pro Controller,
  // both in the logs and in pads().
  sdl3::SDL_Gamepad* xbox = open_pad(kXboxPad);
  sdl3::SDL_Gamepad* pro = open_pad(kProPad);
  haptics->configure(rumble_on());
  haptics->attach(xbox);
  haptics->attach(pro);
  // Nothing ready: nothing sent.
  haptics->tick();
  EXPECT_TRUE(log_of(0).rumble.empty());
  EXPECT_TRUE(log_of(1).effects.empty());
  const auto ticks = calls(FB_XBOX_TICK);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].micros, calls(FB_ENGINE_TICK)[0].micros);  // one reading per tick

  fake->xbox_tick_result = 1;
  // Four distinct values show the routing: the first two go to the main motors and the last two to
  // the trigger motors.
  const u16 levels[4] = {1000, 2000, 3000, 4000};
  std::memcpy(fake->xbox_levels, levels, sizeof levels);
  fake->engine_tick_result = 1;
  const u8 report[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::memcpy(fake->engine_report, report, sizeof report);
  haptics->tick();
  EXPECT_EQ(log_of(0).rumble, (std::vector<std::pair<Uint16, Uint16>>{{1000, 2000}}));
  EXPECT_EQ(log_of(0).trigger_rumble, (std::vector<std::pair<Uint16, Uint16>>{{3000, 4000}}));
  ASSERT_EQ(log_of(1).effects.size(), 1u);
  // The ten bytes from the library go to the pad unchanged.
  EXPECT_EQ(log_of(1).effects[0], std::vector<u8>(report, report + 10));

  // Release: motors to 0, the neutral HD rumble report, handles destroyed.
  const void* xbox_handle = haptics->pads()[0]->xbox;
  const void* engine_handle = haptics->pads()[1]->engine;
  clear_calls();
  const std::string out = printed([&] { haptics->detach(xbox); });
  EXPECT_NE(out.find("brisquel: releasing the pad\n"), std::string::npos);
  // Both halves are zeroed before the destroy, because the handle must not be used after it.
  EXPECT_EQ(call_order(), (std::vector<int>{FB_XBOX_PUSH_HALF_SAMPLE, FB_XBOX_PUSH_HALF_SAMPLE,
                                            FB_XBOX_DESTROY}));
  EXPECT_EQ(calls(FB_XBOX_DESTROY)[0].handle, xbox_handle);
  EXPECT_EQ(log_of(0).rumble.back(), std::make_pair(Uint16(0), Uint16(0)));
  EXPECT_EQ(log_of(0).trigger_rumble.back(), std::make_pair(Uint16(0), Uint16(0)));
  EXPECT_FALSE(haptics->drives(xbox));
  EXPECT_EQ(haptics->status(), "haptics: on (Pro Controller USB)");
  haptics->release_all();
  EXPECT_EQ(calls(FB_ENGINE_DESTROY).at(0).handle, engine_handle);
  EXPECT_EQ(log_of(1).effects.back(),
            (std::vector<u8>{0x10, 0x00, 0x00, 0x01, 0x40, 0x40, 0x00, 0x00, 0x01, 0x40}));
  EXPECT_TRUE(haptics->pads().empty());
  EXPECT_EQ(haptics->status(), "haptics: off");
  // Release drops pads and status but keeps the settings, so they can still be read afterwards.
  EXPECT_TRUE(haptics->settings().rumble);
}

// --- Trigger records.

TEST_F(HapticsTest, TriggerRecordsAreSentAtTheFirstTickThenOnlyOnChange) {
  sdl3::SDL_Gamepad* first = open_pad(kDualSensePad);
  sdl3::SDL_Gamepad* second = open_pad(kDualSenseEdgePad);
  HapticsSettings s;
  s.trigger_feedback = true;
  s.trigger_resistance = true;
  haptics->configure(s);
  haptics->attach(first);
  EXPECT_EQ(haptics->status(), "haptics: on (DualSense USB, triggers)");
  // Rumble is off, so the pad is attached for its triggers alone and ordinary rumble remains free
  // to use it.
  EXPECT_FALSE(haptics->drives(first));

  std::string out = printed([&] { haptics->tick(); });
  const std::vector<u8> left_resist = {0x21, 0xFE, 0x03, 0x90, 0x24, 0x49, 0x12, 0, 0, 0, 0};
  const std::vector<u8> right_resist = {0x21, 0xFE, 0x03, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0};
  auto sent = calls(FB_TRIGGER_BLOCK);
  // One report per side, left before right.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].a, 0);
  EXPECT_EQ(std::vector<u8>(sent[0].bytes, sent[0].bytes + 11), left_resist);
  EXPECT_EQ(sent[1].a, 1);
  EXPECT_EQ(std::vector<u8>(sent[1].bytes, sent[1].bytes + 11), right_resist);
  ASSERT_EQ(log_of(0).effects.size(), 2u);
  // The report spans indexes 0 to 46, the last of which the fake writes.
  EXPECT_EQ(log_of(0).effects[0].size(), 47u);
  EXPECT_EQ(log_of(0).effects[0][0], 0x54);
  EXPECT_EQ(log_of(0).effects[1][1], 1);
  EXPECT_NE(out.find("brisquel: state resistance=1 block=0.00 feedback=1\n"), std::string::npos);
  EXPECT_NE(out.find("brisquel: left trigger effect mode 0x21, strength 3, 0 Hz, zone 1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("brisquel: right trigger effect mode 0x21, strength 1, 0 Hz, zone 1\n"),
            std::string::npos);

  // Unchanged: nothing. A pad attached now gets both records at its first
  // tick all the same.
  haptics->attach(second);
  clear_calls();
  out = printed([&] { haptics->tick(); });
  sent = calls(FB_TRIGGER_BLOCK);
  // Both calls belong to the second pad: the first pad's log still holds two reports. The record
  // last sent is therefore remembered for each pad separately.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(log_of(0).effects.size(), 2u);
  EXPECT_EQ(log_of(1).effects.size(), 2u);
  // The state line is printed on a change of state, and attaching a pad is not one.
  EXPECT_EQ(out.find("brisquel: state"), std::string::npos);
  clear_calls();
  haptics->tick();
  EXPECT_TRUE(calls(FB_TRIGGER_BLOCK).empty());

  // A strong effect while blocking pulses the left trigger only.
  haptics->set_block(0.8f);
  // This tick takes in the new block value before the effect starts, so the next tick reacts to
  // the effect alone.
  haptics->tick();
  haptics->play_effect({0.9f, 100, 20, false});
  clear_calls();
  out = printed([&] { haptics->tick(); });
  sent = calls(FB_TRIGGER_BLOCK);
  ASSERT_EQ(sent.size(), 2u);  // the left side, on each pad
  for (const auto& c : sent) {
    EXPECT_EQ(c.a, 0);
    EXPECT_EQ(c.bytes[0], 0x26);
  }
  EXPECT_NE(out.find("block=0.80"), std::string::npos);
  // Letting go of block ends the left pulse at once.
  haptics->set_block(0.25f);
  // A block value of 0.25 counts as released. The next tick must go back to the resistance record
  // without waiting for the pulse to run out.
  clear_calls();
  haptics->tick();
  sent = calls(FB_TRIGGER_BLOCK);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::vector<u8>(sent[0].bytes, sent[0].bytes + 11), left_resist);

  // Release sends both sides the off record.
  clear_calls();
  // The other pad stays attached, so exactly two calls show that a detach sends nothing to it.
  haptics->detach(first);
  sent = calls(FB_TRIGGER_BLOCK);
  ASSERT_EQ(sent.size(), 2u);
  for (int side = 0; side < 2; ++side) {
    EXPECT_EQ(sent[side].a, side);
    EXPECT_EQ(sent[side].bytes[0], 0x05);
  }
}

TEST_F(HapticsTest, RefusedOrUnbuiltReports) {
  // The false leaves out the effect callback, so this pad fails each report while still being
  // recognised as a DualSense.
  sdl3::SDL_Gamepad* mute = open_pad(kDualSensePad, false);
  sdl3::SDL_Gamepad* ok = open_pad(kDualSenseEdgePad);
  HapticsSettings s;
  s.trigger_resistance = true;
  haptics->configure(s);
  haptics->attach(mute);
  haptics->attach(ok);
  // Reports the library cannot build are neither traced nor sent.
  fake->trigger_block_result = -2;
  std::string out = printed([&] { haptics->tick(); });
  // Two sides on two pads: a failure on one side or pad does not stop the others from being tried.
  EXPECT_EQ(calls(FB_TRIGGER_BLOCK).size(), 4u);
  EXPECT_EQ(out.find("trigger effect"), std::string::npos);
  EXPECT_TRUE(log_of(1).effects.empty());

  // A pad that refuses a report is told about once; later reports are
  // still tried. The pending records were sent at the first tick, so a
  // change is needed to send again.
  fake->trigger_block_result = 0;
  haptics->play_effect({1.0f, 100, 20, false});
  out = printed([&] { haptics->tick(); });
  const std::string refusal =
      "brisquel: this pad refused an output report; its triggers and speaker will do nothing\n";
  size_t at = out.find(refusal);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(refusal, at + 1), std::string::npos);
  // With no block held, the effect changes both triggers, so the working pad gets two reports. The
  // refusing pad before it in the list does not get in the way.
  EXPECT_EQ(log_of(1).effects.size(), 2u);
  EXPECT_TRUE(haptics->pads()[0]->report_refused);
  EXPECT_FALSE(haptics->pads()[1]->report_refused);
  out = printed([&] { haptics->release_all(); });
  EXPECT_EQ(out.find(refusal), std::string::npos);
  // The off records add two more to the working pad. The refusing pad fails again here, but its
  // message has already been given.
  EXPECT_EQ(log_of(1).effects.size(), 4u);
}

// --- Through the window's rumble fan-out and poll.

TEST_F(HapticsTest, WindowHandsEffectsToTheLibraryOrToSdlRumble) {
  // The pads are attached but not opened, since the window opens its own gamepads in
  // refresh_devices.
  attach_pad(kXboxPad);
  attach_pad(kOtherPad);
  Window window;
  printed([&] { window.refresh_devices(); });
  ASSERT_EQ(window.gamepads.size(), 2u);
  window.configure_haptics(rumble_on());
  // The second pad is missing from the status because the library does not take it. The window
  // must therefore reach it through SDL.
  EXPECT_EQ(window.haptics.status(), "haptics: on (Xbox USB)");
  clear_calls();
  window.rumble(1.0f, 120, 20, false);
  const auto push = calls(FB_XBOX_PUSH_HALF_SAMPLE);
  ASSERT_EQ(push.size(), 2u);
  EXPECT_NEAR(push[0].f[0], 0.8f, 1e-6);
  // Plain rumble leaves the pad the library drives alone.
  EXPECT_TRUE(log_of(0).rumble.empty());
  // Full intensity becomes 65535 on both motors, the top of SDL's 16-bit range, without the
  // duration scaling that the library path applies.
  EXPECT_EQ(log_of(1).rumble, (std::vector<std::pair<Uint16, Uint16>>{{65535, 65535}}));
  // Each poll ticks the library.
  window.poll_input();
  EXPECT_EQ(calls(FB_XBOX_TICK).size(), 1u);
  window.close();
  // Closing the window must release the pad, so that its handle is destroyed while the library is
  // still loaded.
  EXPECT_EQ(calls(FB_XBOX_DESTROY).size(), 1u);
  EXPECT_EQ(window.haptics.status(), "haptics: off");
}

// --- The DualSense audio stream.

class DualSenseStream : public HapticsTest {
 protected:
  void SetUp() override {
    // The base creates the SDL and library state first. The hook must be in place before attach,
    // which is when the endpoint is looked for.
    HapticsTest::SetUp();
    // The dummy driver's default device stands in for the pad's endpoint;
    // SDL converts to its format.
    haptics->find_endpoint = []() -> sdl3::SDL_AudioDeviceID { return sdl3::kDefaultPlayback; };
  }
  // The counter is raised on SDL's audio thread, so it is read atomically.
  int fills() const { return __atomic_load_n(&fake->fill_calls, __ATOMIC_SEQ_CST); }
};

TEST_F(DualSenseStream, EndpointDrivesThePadAndFeedsTheDspUntilRelease) {
  sdl3::SDL_Gamepad* ds = open_pad(kDualSensePad);
  HapticsSettings s = rumble_on();
  s.speaker = true;
  s.speaker_level = 45;
  s.trigger_feedback = true;
  haptics->configure(s);
  const std::string out = printed([&] { haptics->attach(ds); });
  ASSERT_TRUE(haptics->drives(ds)) << out;
  EXPECT_NE(out.find("brisquel: DualSense audio endpoint opened (device "), std::string::npos);
  EXPECT_NE(out.find("brisquel: attached \"DualSense Wireless Controller\" (DualSense)\n"),
            std::string::npos);
  EXPECT_EQ(haptics->status(), "haptics: on (DualSense USB, triggers, speaker)");
  // The speaker report reaches the pad and the DSP gets the level.
  ASSERT_EQ(log_of(0).effects.size(), 1u);
  EXPECT_EQ(log_of(0).effects[0][0], 0x53);
  EXPECT_EQ(log_of(0).effects[0][1], 1);
  auto speaker = calls(FB_DSP_SET_SPEAKER);
  // The level is passed on once at attach, to the same DSP handle that was created for this pad.
  ASSERT_EQ(speaker.size(), 1u);
  EXPECT_EQ(speaker[0].a, 45);
  EXPECT_EQ(speaker[0].handle, calls(FB_DSP_CREATE)[0].handle);

  // SDL's audio thread asks for frames.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits on a deadline, because the time of the first callback depends on the audio device. If
  // none comes, the check below fails instead of the test hanging.
  while (fills() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(fills(), 0);
  // Larger requests are split, so a single fill never asks for more than 256 frames.
  EXPECT_LE(__atomic_load_n(&fake->fill_last_frames, __ATOMIC_SEQ_CST), 256);

  haptics->play_effect({1.0f, 100, 20, false});
  const auto targets = calls(FB_DSP_SET_HALF_TARGET);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_NEAR(targets[0].f[0], 1.0f * 100 / 150, 1e-6);

  clear_calls();
  haptics->detach(ds);
  // Speaker off first, then the DSP goes only after its stream.
  speaker = calls(FB_DSP_SET_SPEAKER);
  ASSERT_EQ(speaker.size(), 1u);
  // Level 0 silences the DSP, and the last report to the pad carries 0 in its second byte for the
  // speaker being off.
  EXPECT_EQ(speaker[0].a, 0);
  EXPECT_EQ(call_order().back(), FB_DSP_DESTROY);
  EXPECT_EQ(log_of(0).effects.back()[1], 0);
  const int after = fills();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // If the stream outlived the detach, its callback would use a destroyed DSP. A count that stays
  // still for 50 ms shows that it has stopped.
  EXPECT_EQ(fills(), after);
  EXPECT_EQ(haptics->status(), "haptics: on, no supported pad yet");
}

TEST_F(DualSenseStream, SpeakerReportTheLibraryCannotBuildIsNotSent) {
  sdl3::SDL_Gamepad* ds = open_pad(kDualSensePad);
  HapticsSettings s = rumble_on();
  s.speaker = true;
  haptics->configure(s);
  fake->speaker_block_result = 1;
  haptics->attach(ds);
  // Rumble does not depend on the speaker, so the pad is still driven when the speaker cannot be
  // switched on.
  EXPECT_TRUE(haptics->drives(ds));
  EXPECT_EQ(calls(FB_SPEAKER_BLOCK).size(), 1u);
  // The DSP gets its level after the report has been built, so a failed build leaves the speaker
  // off on both sides.
  EXPECT_TRUE(calls(FB_DSP_SET_SPEAKER).empty());
  EXPECT_TRUE(log_of(0).effects.empty());
  EXPECT_EQ(haptics->status(), "haptics: on (DualSense USB)");
  haptics->release_all();
  // The speaker was never turned on, so release builds no report to turn it off.
  EXPECT_EQ(calls(FB_SPEAKER_BLOCK).size(), 1u);
}

TEST_F(DualSenseStream, CallbackFillsWholeFramesInBlocksOrSilence) {
  haptics->configure(rumble_on());
  // Input and output formats are the same, so the samples come back unconverted. Four float
  // channels make 16 bytes per frame.
  const sdl3::SDL_AudioSpec spec{sdl3::kAudioF32, 4, 48000};
  // Built by hand and never attached: the callback is called on this thread, and its library and
  // DSP fields are the ones filled in.
  HapticPad pad;
  pad.library = &haptics->library();
  static char dsp_handle;
  const struct {
    int bytes;
    bool dsp;
    int fill_result;
    // The fill count is the number of whole frames divided by 256, rounded up: 4112 bytes are 257
    // frames, hence fills of 256 and 1. A partial frame is dropped, so 8200 bytes give 512 frames,
    // and a result of 3 still counts as success.
    int fills;
    int frames;
    float sample;
  } cases[] = {
      {15, true, 0, 0, 0, 0},
      {0, true, 0, 0, 0, 0},
      {-16, true, 0, 0, 0, 0},
      {16, true, 0, 1, 1, 0.25f},
      {8192, true, 3, 2, 512, 0.25f},
      {8200, true, 0, 2, 512, 0.25f},
      {4112, true, 0, 2, 257, 0.25f},
      // A failed fill writes silence, never what it left in the block.
      {4112, true, -1, 2, 257, 0.0f},
      {1024, false, 0, 0, 64, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Each case gets a new stream, so samples left unread by one case cannot be counted in the
    // next.
    sdl3::SDL_AudioStream* stream = sdl3::SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(stream, nullptr) << sdl3::SDL_GetError();
    pad.dsp = c.dsp ? &dsp_handle : nullptr;
    fake->fill_result = c.fill_result;
    fake->fill_calls = 0;
    fake->fill_frames = 0;
    dualsense_audio_callback(&pad, stream, c.bytes, c.bytes);
    EXPECT_EQ(fake->fill_calls, c.fills);
    // Without a DSP nothing is filled, yet 64 frames of silence are still queued, so the two
    // numbers differ in that case.
    EXPECT_EQ(fake->fill_frames, c.fills ? c.frames : 0);
    // There is room for one frame more than expected, so surplus output would show in the byte
    // count. The -1 marks samples that were never written.
    std::vector<float> got(size_t(c.frames) * 4 + 4, -1.0f);
    const int n = sdl3::SDL_GetAudioStreamData(stream, got.data(), int(got.size() * 4));
    ASSERT_EQ(n, c.frames * 16);
    for (int i = 0; i < c.frames * 4; ++i) ASSERT_EQ(got[size_t(i)], c.sample) << i;
    sdl3::SDL_DestroyAudioStream(stream);
  }
  // No pad or no stream: nothing at all.
  dualsense_audio_callback(nullptr, nullptr, 1024, 1024);
}

#endif

}  // namespace
}  // namespace vexil::host
