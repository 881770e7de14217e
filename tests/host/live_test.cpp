// The live front end: present source choice, the vblank step's pacing
// arithmetic, the VRAM write collector, the render write-out bookkeeping,
// and — under a display with Vulkan — start-up, renders to texture, the
// present's picture choice and the vblank step's controller rule.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "holly/intc.h"
#include "host/live.h"
#include "live_fixture.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "render_vk/present_target.h"
#include "sched/scheduler.h"
#include "sh4/fpmode.h"
#include "sh4/stop_run.h"
#include "support/env.h"

namespace vexil::host {
namespace {

struct Machine : live_fixture::LiveMachine {
  u32& reg(u32 address) { return core.reg(address); }
  // A 640 x 480 RGB565 write-out at address (bit 24 = render to texture).
  void write_out(u32 sof1, u32 pack = 1) {
    reg(pvr::Core::FB_W_CTRL) = pack;
    reg(pvr::Core::FB_W_SOF1) = sof1;
    reg(pvr::Core::FB_X_CLIP) = 0;
    reg(pvr::Core::FB_Y_CLIP) = 0;
  }
  // A 640 x 480 RGB565 display at address, on or off.
  void display(u32 address, bool on) {
    reg(pvr::Core::FB_R_CTRL) = (on ? 1u : 0u) | (1u << 2) | (1u << 23);
    reg(pvr::Core::FB_R_SOF1) = address;
    reg(pvr::Core::FB_R_SIZE) = (319u) | (479u << 10) | (1u << 20);
  }
};

TEST(LivePresentSource, FollowsTheTable) {
  using S = PresentSource;
  struct Case {
    bool interp, render, saved, screen, cpu;
    S source;
  };
  const Case cases[] = {
      {true, true, false, false, false, S::interp_image},
      {true, true, false, true, false, S::interp_pixels},
      {true, true, false, false, true, S::interp_pixels},
      {false, true, false, false, false, S::target_image},
      {false, true, true, false, false, S::target_pixels},
      {false, true, false, true, false, S::target_pixels},
      {false, true, false, false, true, S::target_pixels},
      {false, false, false, false, false, S::cpu_pixels},
      {false, false, true, true, true, S::cpu_pixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interp << c.render << c.saved << c.screen << c.cpu);
    EXPECT_EQ(choose_present_source(c.interp, c.render, c.saved, c.screen, c.cpu), c.source);
  }
  // The filler draws the counter only into CPU pictures; the screen needs it always.
  EXPECT_FALSE(present_uses_filler(S::target_image, false, true));
  EXPECT_FALSE(present_uses_filler(S::interp_image, false, true));
  EXPECT_TRUE(present_uses_filler(S::target_pixels, false, true));
  EXPECT_TRUE(present_uses_filler(S::cpu_pixels, true, false));
  EXPECT_FALSE(present_uses_filler(S::cpu_pixels, false, false));
}

TEST(LiveGamma, OnlyPositiveValuesReachThePresenter) {
  EXPECT_EQ(presenter_gamma(0.0f), 1.0f);
  EXPECT_EQ(presenter_gamma(-2.0f), 1.0f);
  EXPECT_EQ(presenter_gamma(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_EQ(presenter_gamma(2.2f), 2.2f);
  EXPECT_EQ(presenter_gamma(0.01f), 0.01f);
}

TEST(LivePacing, PresentsPerFrameAndTheirSleeps) {
  {  // One present per frame, also for rates below one.
    for (double rate : {1.0, 0.5}) {
      double acc = 0;
      for (int f = 0; f < 10; ++f) {
        const PresentPlan p = plan_presents(acc, rate, false);
        EXPECT_EQ(p.count, 1u);
        EXPECT_GE(acc, 0.0);
        EXPECT_LT(acc, 1.0);
      }
    }
  }
  {  // 120 presents per second: two per frame, 1/120 s apart.
    double acc = 0;
    const PresentPlan p = plan_presents(acc, 2.0, false);
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.sleep_ns, 8333333);
  }
  {  // 144 per second: two or three per frame, 2.4 on average.
    double acc = 0;
    u64 total = 0;
    bool saw_three = false;
    for (int f = 0; f < 1000; ++f) {
      const PresentPlan p = plan_presents(acc, 2.4, false);
      ASSERT_TRUE(p.count == 2 || p.count == 3) << p.count;
      EXPECT_EQ(p.sleep_ns, p.count == 3 ? 5555555 : 8333333);
      saw_three = saw_three || p.count == 3;
      total += p.count;
    }
    EXPECT_TRUE(saw_three);
    EXPECT_NEAR(double(total), 2400.0, 1.0);
  }
  {  // A late frame presents once and still takes its share off the accumulator.
    double acc = 0.5;
    const PresentPlan p = plan_presents(acc, 2.4, true);
    EXPECT_EQ(p.count, 1u);
    EXPECT_NEAR(acc, 0.9, 1e-12);
  }
}

TEST(LivePacing, TheSleepLeavesTheSoundQueueItsLowMark) {
  struct Case {
    int64_t sleep;
    u32 queued, low;
    int64_t expected;
  } cases[] = {
      {10'000'000, 8192, 4096, 10'000'000},  // 93 ms above the mark: the whole sleep
      {10'000'000, 4096 + 441, 4096, 10'000'000},  // exactly 10 ms of sound above it
      {10'000'000, 4096 + 220, 4096, 4'988'662},   // 5 ms above: half the sleep
      {10'000'000, 4096, 4096, 0},  // at the mark: no sleep, the guest refills it
      {10'000'000, 0, 4096, 0},     // an empty queue
      {0, 8192, 4096, 0},           // nothing to shorten
  };
  for (const Case& c : cases)
    EXPECT_EQ(audio_capped_sleep_ns(c.sleep, c.queued, c.low, 44100), c.expected)
        << c.queued << " queued";
}

TEST(LivePacing, SleepsOnlyForLessThanASecondAhead) {
  EXPECT_EQ(pacing_sleep_ns(1000, 1000), 0);
  EXPECT_EQ(pacing_sleep_ns(1000, 500), 0);
  EXPECT_EQ(pacing_sleep_ns(0, 999999999), 999999999);
  EXPECT_EQ(pacing_sleep_ns(0, 1000000000), 0);
  EXPECT_EQ(pacing_sleep_ns(5, 16666672), 16666667);
  const u64 clock = sh4_clock_hz;
  sh4_clock_hz = 200000000;
  EXPECT_EQ(guest_time_ns(200000000), 1000000000);
  EXPECT_EQ(guest_time_ns(3333333), 16666665);
  sh4_clock_hz = clock;
}

TEST(LiveVram, CollectorMergesNeighbouringWrites) {
  Machine m;
  Live& l = *m.live;
  l.collect_vram_write(0x1000, 0x1008);
  l.collect_vram_write(0x1008, 0x1010);  // adjacent
  l.collect_vram_write(0x1010 + 128, 0x1100);  // a gap of exactly 128
  l.collect_vram_write(0x1000, 0x1004);  // inside: the end does not shrink
  ASSERT_EQ(l.pending_vram_ranges.size(), 1u);
  EXPECT_EQ(l.pending_vram_ranges[0].begin, 0x1000u);
  EXPECT_EQ(l.pending_vram_ranges[0].end, 0x1100u);
  l.collect_vram_write(0x1100 + 129, 0x1200);  // one byte too far
  l.collect_vram_write(0x1100 + 1, 0x1100 + 8);  // just below it: the range grows down
  l.collect_vram_write(0x0, 0x10);               // far below: a range of its own
  l.collect_vram_write(0x800000 - 4, 0x800000);  // the end of video memory
  const std::vector<VramRange> want = {
      {0x1000, 0x1100}, {0x1101, 0x1200}, {0x0, 0x10}, {0x800000 - 4, 0x800000}};
  ASSERT_EQ(l.pending_vram_ranges.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(l.pending_vram_ranges[i].begin, want[i].begin) << i;
    EXPECT_EQ(l.pending_vram_ranges[i].end, want[i].end) << i;
  }
}

TEST(LiveVram, EveryWrittenByteIsCovered) {
  // Writes in an order that climbs, falls and jumps: each written byte lies
  // in a pending range.
  Machine m;
  Live& l = *m.live;
  std::vector<std::pair<u32, u32>> writes;
  u32 seed = 12345;
  for (int i = 0; i < 400; ++i) {
    seed = seed * 1103515245u + 12345u;
    const u32 begin = (seed >> 8) % 0x4000, len = 1 + (seed >> 4) % 64;
    writes.push_back({begin, begin + len});
    l.collect_vram_write(begin, begin + len);
  }
  for (auto [b, e] : writes)
    for (u32 a = b; a < e; ++a) {
      bool covered = false;
      for (const VramRange& r : l.pending_vram_ranges) covered |= r.begin <= a && a < r.end;
      ASSERT_TRUE(covered) << std::hex << a;
    }
}

TEST(LiveWriteBack, RecordsAtMostEightWriteOutAddresses) {
  Machine m;
  Live& l = *m.live;
  for (u32 i = 0; i < 12; ++i) {
    m.write_out(0x10000 * (i % 10));  // ten distinct addresses, two of them twice
    l.write_back();
  }
  ASSERT_EQ(l.write_out_addresses.size(), Live::kMaxWriteOutAddresses);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(l.write_out_addresses[i], 0x10000u * i);
  // Texture renders and rejected write-outs never enter the list.
  Machine n;
  n.write_out((1u << 24) | 0x300000);
  n.live->write_back();
  n.write_out(0x400000, 7);  // pack mode without a format
  n.live->write_back();
  EXPECT_TRUE(n.live->write_out_addresses.empty());
  EXPECT_EQ(n.live->texture_renders, 0u);  // no target to read back
}

TEST(LivePicture, DisplayNeverWrittenOutIsDecodedFromVram) {
  Machine m;
  Live& l = *m.live;
  EXPECT_FALSE(l.has_picture);
  EXPECT_EQ(l.displayed.width, 640u);
  EXPECT_FALSE(l.displayed.display_on);
  m.display(0x200000, false);
  l.choose_picture();
  EXPECT_FALSE(l.has_picture);  // display off: nothing on show yet
  m.display(0x200000, true);
  // Drawn by the CPU through the 32-bit view, where the framebuffer registers point.
  for (u32 i = 0; i < 640 * 480 * 2; i += 4) m.memory.write32(0x05000000u + 0x200000 + i, 0xFFFFFFFFu);
  l.choose_picture();
  l.choose_picture();
  EXPECT_TRUE(l.has_picture);
  EXPECT_FALSE(l.shows_render);
  EXPECT_EQ(l.cpu_decodes, 2u);
  ASSERT_EQ(l.cpu_pixels.size(), 640u * 480u);
  EXPECT_EQ(l.cpu_pixels[0] & 0xFFFFFFu, 0xF8FCF8u);  // white in RGB565, no low bits
  // A framebuffer that runs past the end of VRAM keeps the last picture.
  m.display(0x7FFF00, true);
  l.choose_picture();
  EXPECT_EQ(l.cpu_decodes, 2u);
  EXPECT_EQ(l.displayed.address, 0x200000u);
  // Once renders write out there, the renderer's picture is shown instead.
  m.display(0x200000, true);
  l.write_out_addresses.push_back(0x200000);
  l.aspect = 16.0 / 9.0;
  l.recent_3d = true;
  l.choose_picture();
  EXPECT_TRUE(l.shows_render);
  EXPECT_EQ(l.cpu_decodes, 2u);
  EXPECT_FLOAT_EQ(l.presenter.aspect, float(16.0 / 9.0));
  l.recent_3d = false;  // flat renders are fitted by their own proportions
  l.choose_picture();
  EXPECT_EQ(l.presenter.aspect, 0.0f);
}

// ---- With a window and a Vulkan device. ----

// A second Vulkan instance held for the whole process keeps the driver
// loaded while each test's window comes and goes, so what the driver keeps
// after compiling pipelines is not unloaded from under the leak check.
std::unique_ptr<Machine> started_machine(std::string& why, float gamma = 1.0f) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    why = "no display (run under xvfb-run)";
    return nullptr;
  }
  if (!render::vk::test::shared_context(&why)) return nullptr;
  auto m = std::make_unique<Machine>();
  m->live->gamma = gamma;
  if (!m->live->start(1, false, "live test", 0.0, render::vk::DisplayMode::windowed)) {
    why = m->live->error;
    return nullptr;
  }
  return m;
}

#define VEXIL_NEED_WINDOW(m, ...)                                                     \
  std::string why_;                                                                   \
  std::unique_ptr<Machine> owner_ = started_machine(why_, ##__VA_ARGS__);             \
  Machine* m = owner_.get();                                                          \
  if (!m) {                                                                           \
    if (why_.find("display") != std::string::npos ||                                  \
        why_.find("Vulkan") != std::string::npos || why_.find("vk") != std::string::npos) \
      GTEST_SKIP() << why_;                                                           \
    FAIL() << "Live::start: " << why_;                                                \
  }

TEST(LiveWindow, StartSetsUpTheRenderer) {
  VEXIL_NEED_WINDOW(m, -1.0f);
  Live& l = *m->live;
  EXPECT_EQ(l.target.width, 640u);
  EXPECT_EQ(l.target.height, 480u);
  EXPECT_EQ(l.presenter.gamma, 1.0f);
  EXPECT_EQ(l.presenter.aspect, 0.0f);
  ASSERT_TRUE(bool(m->memory.vram_write_hook));
  m->memory.vram_write_hook(0x100, 0x200);
  ASSERT_EQ(l.pending_vram_ranges.size(), 1u);
  // The next render hands the ranges to the texture cache.
  m->write_out(0x200000);
  l.on_render({});
  EXPECT_TRUE(l.pending_vram_ranges.empty());
  EXPECT_EQ(l.renders, 1u);
  // The collector goes with the front end.
  m->live.reset();
  EXPECT_FALSE(bool(m->memory.vram_write_hook));
}

TEST(LiveWindow, RenderToTextureKeepsThePictureOnShowOnce) {
  VEXIL_NEED_WINDOW(m);
  Live& l = *m->live;
  m->write_out(0x200000);
  l.on_render({});
  ASSERT_EQ(l.renders, 1u);
  EXPECT_FALSE(l.picture_saved);

  // A 256 x 256 RGB565 texture at 0x100000.
  std::memset(m->memory.vram() + 0x100000, 0xAA, 256 * 256 * 2 + 64);
  m->write_out((1u << 24) | 0x100000);
  m->reg(pvr::Core::FB_X_CLIP) = 255u << 16;
  m->reg(pvr::Core::FB_Y_CLIP) = 255u << 16;
  l.on_render({});
  ASSERT_TRUE(l.picture_saved);
  ASSERT_EQ(l.saved_picture.size(), 640u * 480u);
  EXPECT_EQ(l.texture_renders, 1u);
  EXPECT_NE(m->memory.vram()[0x100000], 0xAA);  // the texels were written
  EXPECT_EQ(m->memory.vram()[0x100000 + 256 * 256 * 2], 0xAA);  // and no further
  EXPECT_EQ(l.picture(), l.saved_picture.data());

  // A second texture render does not save again over the first copy.
  l.saved_picture[0] = 0x12345678u;
  l.on_render({});
  EXPECT_EQ(l.texture_renders, 2u);
  EXPECT_EQ(l.saved_picture[0], 0x12345678u);
  EXPECT_TRUE(std::find(l.write_out_addresses.begin(), l.write_out_addresses.end(), 0x100000u) ==
              l.write_out_addresses.end());

  // The next game frame shows the renderer's picture again.
  m->write_out(0x200000);
  l.on_render({});
  EXPECT_FALSE(l.picture_saved);
  EXPECT_NE(l.picture(), l.saved_picture.data());
  EXPECT_NE(l.picture(), nullptr);
}

TEST(LiveWindow, PresentsOnlyOncePictureExists) {
  VEXIL_NEED_WINDOW(m);
  Live& l = *m->live;
  m->display(0x200000, false);
  ASSERT_TRUE(l.present(1, 0, 1.0));
  EXPECT_EQ(l.presents, 0u);  // nothing on show: nothing acquired
  m->write_out(0x200000);
  l.on_render({});
  m->display(0x200000, true);
  ASSERT_TRUE(l.present(2, 0, 1.0));
  EXPECT_TRUE(l.shows_render);
  EXPECT_EQ(l.cpu_decodes, 0u);
  EXPECT_EQ(l.guest_frame, 2u);
  // A display elsewhere is decoded at every present.
  m->display(0x400000, true);
  ASSERT_TRUE(l.present(3, 0, 1.0));
  ASSERT_TRUE(l.present(4, 0, 1.0));
  EXPECT_FALSE(l.shows_render);
  EXPECT_EQ(l.cpu_decodes, 2u);
  // Presents that acquired an image are counted (a failed acquire is not).
  EXPECT_GE(l.presents, 1u);
  EXPECT_LE(l.presents, 3u);
}

struct VblankRig {
  Machine* m;
  std::unique_ptr<Live> owner;
  int64_t pause = 0;
  double acc = 0;
  double rate = 1.0;
  u32 widescreen = 0;
  maple::ControllerCondition condition;
  std::vector<int64_t> sleeps;
  VblankState state;

  explicit VblankRig(Machine* machine) : m(machine) {
    owner = std::move(m->live);
    // A picture to show, so presents reach the swapchain.
    m->write_out(0x200000);
    owner->on_render({});
    m->display(0x200000, true);
    state.start = steady_now_ns() + 10'000'000'000;  // guest time well ahead: never late
    state.widescreen_address = &widescreen;
    state.memory = &m->memory;
    state.frame_count = &m->spg.frame_count;
    static const u64 zero_cycles = 0;
    state.cycles = &zero_cycles;
    state.pause_ns = &pause;
    state.accumulator = &acc;
    state.frame_presents = &rate;
    state.live = &owner;
    state.controller = &condition;
    state.unthrottled = true;
    state.sleep = [this](int64_t ns) { sleeps.push_back(ns); };
  }
  ~VblankRig() { m->live = std::move(owner); }
};

TEST(LiveWindow, VblankPresentsAtPhasesAndKeepsScriptedInput) {
  VEXIL_NEED_WINDOW(m);
  VblankRig rig(m);
  bool previous_ran = false;
  rig.state.previous = [&] { previous_ran = true; };
  rig.rate = 2.0;
  const u64 before = rig.owner->presents;
  on_vblank(rig.state);
  EXPECT_TRUE(previous_ran);
  EXPECT_LE(rig.owner->presents - before, 2u);
  EXPECT_GE(rig.owner->presents - before, 1u);
  ASSERT_EQ(rig.sleeps.size(), 1u);
  EXPECT_EQ(rig.sleeps[0], 8333333);

  // A frame far behind guest time presents once, without sleeping.
  rig.sleeps.clear();
  rig.state.start = steady_now_ns() - 1'000'000'000;
  on_vblank(rig.state);
  EXPECT_TRUE(rig.sleeps.empty());
  rig.rate = 1.0;

  // The window's (neutral) input replaces the condition only when neither a
  // replay nor a held --press supplies it.
  struct Case {
    bool replaying, pressing;
    u16 buttons;
    bool overwritten;
  };
  const Case cases[] = {
      {false, false, 0xFFFB, true},  {false, true, 0xFFFB, false}, {false, true, 0xFFFF, true},
      {true, false, 0xFFFF, false},  {true, true, 0xFFFB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.replaying << c.pressing << std::hex << c.buttons);
    rig.state.replaying = c.replaying;
    rig.state.pressing = c.pressing;
    rig.condition = maple::ControllerCondition{};
    rig.condition.buttons = c.buttons;
    rig.condition.joy_x = 0x10;
    on_vblank(rig.state);
    EXPECT_EQ(rig.condition.joy_x, c.overwritten ? 0x80 : 0x10);
    EXPECT_EQ(rig.condition.buttons, c.overwritten ? 0xFFFF : c.buttons);
  }
}

TEST(LiveWindow, VblankSkipsTheSleepWhileTheSoundQueueIsShort) {
  VEXIL_NEED_WINDOW(m);
  VblankRig rig(m);
  rig.state.unthrottled = false;
  ::testkit::set_env("SDL_AUDIODRIVER", "dummy");
  AudioOut audio;
  ASSERT_TRUE(audio.open(44100, "")) << audio.error;
  for (AudioOut* sound : {static_cast<AudioOut*>(nullptr), &audio}) {
    rig.state.audio = sound;
    rig.sleeps.clear();
    rig.state.start = steady_now_ns() + 500'000'000;  // guest time half a second ahead
    on_vblank(rig.state);
    if (sound == nullptr) {  // the clock alone: one sleep, what is left of the half second
      ASSERT_EQ(rig.sleeps.size(), 1u);
      EXPECT_GT(rig.sleeps[0], 0);
    } else {  // nothing queued: the guest runs on to make sound
      EXPECT_TRUE(rig.sleeps.empty());
    }
  }
}

TEST(LiveWindow, VblankHoldsTheGuestWhileTheBindingsScreenIsOpen) {
  VEXIL_NEED_WINDOW(m);
  VblankRig rig(m);
  rig.owner->bindings_screen.open = true;
  int polls = 0;
  rig.state.sleep = [&](int64_t ns) {
    rig.sleeps.push_back(ns);
    if (++polls == 3) rig.owner->bindings_screen.open = false;  // the player closes it
  };
  const u64 before = rig.owner->presents;
  on_vblank(rig.state);
  ASSERT_EQ(rig.sleeps.size(), 3u);
  for (int64_t ns : rig.sleeps) EXPECT_EQ(ns, 8000000);
  EXPECT_GT(rig.pause, 0);
  EXPECT_LE(rig.owner->presents - before, 4u);  // the frame's present and three while held
}

TEST(LiveWindow, VblankRepeatsPatchesOnlyForWidescreen) {
  VEXIL_NEED_WINDOW(m);
  VblankRig rig(m);
  rig.state.patches = {{0x0C000100, 0x11223344}};
  on_vblank(rig.state);
  EXPECT_EQ(m->memory.read32(0x0C000100), 0u);
  rig.widescreen = 0x0C000100;
  on_vblank(rig.state);
  EXPECT_EQ(m->memory.read32(0x0C000100), 0x11223344u);
}

TEST(LiveWindow, ClosedWindowStopsTheRunMidFrame) {
  VEXIL_NEED_WINDOW(m);
  VblankRig rig(m);
  rig.rate = 2.0;
  rig.owner->window.keep_open = false;  // the player closed the window
  rig.condition.joy_x = 0x10;
  const u64 before = rig.owner->presents;
  try {
    on_vblank(rig.state);
    ADD_FAILURE() << "no StopRun";
  } catch (const StopRun& stop) {
    EXPECT_STREQ(stop.reason, "the window was closed");
  }
  EXPECT_EQ(rig.owner->presents, before);  // nothing drawn
  EXPECT_TRUE(rig.sleeps.empty());         // the frame's remaining presents are dropped
  EXPECT_EQ(rig.condition.joy_x, 0x10);    // and so is its controller step
}


// ---- The guest's floating-point mode stays out of the host's work. ----

u32 fbits(float f) { return std::bit_cast<u32>(f); }

// A float just below k + 0.5 that rounds to nearest to exactly k + 0.5 when
// multiplied by 255, so the decoder's byte is k + 1 to nearest and k when
// the product is rounded toward zero.
float colour_on_a_rounding_edge(u32 k) {
  float f = (float(k) + 0.5f) / 255.0f;
  for (int i = 0; i < 8; ++i, f = std::nextafter(f, 0.0f))
    if (f * 255.0f == float(k) + 0.5f && double(f) * 255.0 < double(k) + 0.5) return f;
  ADD_FAILURE() << "no float on the rounding edge of " << k;
  return f;
}

// The guest's mode while the machine runs: the power-on FPSCR's rounding
// toward zero with denormals flushed; set back to the host's on exit.
struct GuestFpMode {
  GuestFpMode() { sh4::set_host_fp_mode(0x101); }
  ~GuestFpMode() { sh4::set_host_fp_mode(0); }
  static bool on() { return std::fegetround() == FE_TOWARDZERO; }
};

// A full-screen opaque quad strip in one colour: a packed colour, or with
// float colour the four floats a, r, g, b.
std::vector<u32> full_screen_quad(u32 packed, const float* argb = nullptr) {
  std::vector<u32> w = {0x80800002u | (argb ? 0x10u : 0u), 0xC0800000u, 0x20800000u, 0, 0, 0, 0, 0};
  const float xy[4][2] = {{0, 0}, {640, 0}, {0, 480}, {640, 480}};
  for (int i = 0; i < 4; ++i) {
    w.insert(w.end(), {i == 3 ? 0xF0000000u : 0xE0000000u, fbits(xy[i][0]), fbits(xy[i][1]),
                       fbits(1.0f)});
    if (argb)
      w.insert(w.end(), {fbits(argb[0]), fbits(argb[1]), fbits(argb[2]), fbits(argb[3])});
    else
      w.insert(w.end(), {0, 0, packed, 0});
  }
  w.insert(w.end(), 8, 0u);  // end of list
  return w;
}

TEST(LiveWindow, GuestRoundingModeChangesNoColour) {
  std::string why;
  if (!render::vk::test::shared_context(&why)) GTEST_SKIP() << why;
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  const float red = colour_on_a_rounding_edge(128);  // found in the host's mode
  GuestFpMode guest;
  // The window and its device are made while the guest's mode is in force.
  Machine m;
  Live& l = *m.live;
  ASSERT_TRUE(l.start(1, false, "fp test", 0.0, render::vk::DisplayMode::windowed)) << l.error;
  EXPECT_TRUE(GuestFpMode::on());
  m.write_out(0x200000);
  m.display(0x200000, true);

  // A packed colour drawn by the driver's threads.
  l.on_render(full_screen_quad(0xFF102040u));
  EXPECT_TRUE(GuestFpMode::on());
  const u32* px = l.picture();
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[240 * 640 + 320] & 0xFFFFFFu, 0x402010u);
  // And presented through the presenter's pipeline, made at start.
  ASSERT_TRUE(l.present(1, 0, 1.0));
  EXPECT_TRUE(GuestFpMode::on());
  std::vector<u8> rgb;
  u32 w = 0, h = 0;
  ASSERT_TRUE(l.window.read_presented_rgb(rgb, w, h));
  ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
  const size_t centre = (size_t(h / 2) * w + w / 2) * 3;
  EXPECT_EQ((std::vector<int>{rgb[centre], rgb[centre + 1], rgb[centre + 2]}),
            (std::vector<int>{16, 32, 64}));

  // Float colours packed by the decoder.
  const float argb[4] = {1.0f, red, 32.0f / 255.0f, 64.0f / 255.0f};
  l.on_render(full_screen_quad(0, argb));
  EXPECT_TRUE(GuestFpMode::on());
  ASSERT_FALSE(l.decoder.scene.vertices.empty());
  EXPECT_EQ(l.decoder.scene.vertices[0].base, 0xFF812040u);
  px = l.picture();
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[240 * 640 + 320] & 0xFFFFFFu, 0x402081u);

  // An in-between picture's depth, made during a present: a quad moved 4
  // pixels from depth 0.5 to 0.25 is at 1/3 halfway (1 / (2 + 0.5 * 2)).
  render::Scene before, after;
  for (render::Scene* s : {&before, &after}) {
    render::Strip st;
    st.count = 4;
    st.isp_tsp = 7u << 29;
    st.tsp = 2u << 22;
    const float dx = s == &after ? 4.0f : 0.0f, z = s == &after ? 0.25f : 0.5f;
    for (int i = 0; i < 4; ++i) {
      render::Vertex v;
      v.x = 100.0f + dx + float(i & 1) * 20.0f;
      v.y = 100.0f + float(i >> 1) * 20.0f;
      v.z = z;
      v.base = 0xFFFFFFFFu;
      s->vertices.push_back(v);
    }
    s->lists[render::kListOpaque].push_back(st);
    s->strips = 1;
  }
  l.frame_interpolation = true;
  l.recent_3d = true;
  l.previous_scene = before;
  l.current_scene = after;
  l.previous_valid = l.current_valid = l.previous_3d = l.current_3d = true;
  ASSERT_TRUE(l.present(3, 0, 0.5));
  EXPECT_TRUE(GuestFpMode::on());
  ASSERT_EQ(l.interpolated_scene.vertices.size(), 4u);
  EXPECT_EQ(fbits(l.interpolated_scene.vertices[0].z), fbits(1.0f / 3.0f));
}

}  // namespace
}  // namespace vexil::host
