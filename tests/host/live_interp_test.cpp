// Frame interpolation at present time: the scene pair, when an attempt is
// made, the acceptance rule and its counters on hand-built scenes (without a
// GPU, where an accepted attempt ends at the missing second target), and with
// a Vulkan device, the in-between picture read back from the second target.
// Built a second time with VEXIL_INTERP_DIAGNOSTICS for the traces and dumps,
// whose switches are read once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "holly/intc.h"
#include "host/live.h"
#include "live_fixture.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "render/scene.h"
#include "render/vk/context.h"
#include "sched/scheduler.h"
#include "support/env.h"
#include "support/process.h"

namespace vexil::host {
namespace {

using Machine = live_fixture::LiveMachine;

// ISP/TSP: depth compare always, no culling; TSP: no fog.
constexpr u32 kIspAlways = 7u << 29;
constexpr u32 kTspNoFog = 2u << 22;

// An opaque quad strip (top-left, top-right, bottom-left, bottom-right).
void add_quad(render::Scene& s, float x0, float y0, float x1, float y1, u32 tsp = kTspNoFog,
              u32 colour = 0xFFFFFFFFu) {
  render::Strip st;
  st.first = u32(s.vertices.size());
  st.count = 4;
  st.isp_tsp = kIspAlways;
  st.tsp = tsp;
  const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    render::Vertex v;
    v.x = xs[i];
    v.y = ys[i];
    v.z = 0.5f;
    v.base = colour;
    s.vertices.push_back(v);
  }
  s.lists[render::kListOpaque].push_back(st);
  ++s.strips;
}

// Quads 10 wide, 40 apart, shifted right by dx. Each has a TSP word of its
// own (the first one first_tsp), so each can pair only with its namesake.
render::Scene row_of_quads(int count, float dx, u32 first_tsp = kTspNoFog) {
  render::Scene s;
  for (int i = 0; i < count; ++i) {
    const float x = 100.0f + 40.0f * float(i) + dx;
    add_quad(s, x, 100.0f, x + 10.0f, 110.0f, i == 0 ? first_tsp : kTspNoFog + u32(i));
  }
  return s;
}

Machine* machine_with_device(std::string& why) { return live_fixture::machine_with_device(64, 64, why); }

#define VEXIL_NEED_DEVICE(m)                                   \
  std::string why_;                                            \
  Machine* m = machine_with_device(why_);                      \
  if (m == nullptr) {                                          \
    if (why_.rfind("no Vulkan", 0) == 0) GTEST_SKIP() << why_; \
    FAIL() << why_;                                            \
  }

// A pair ready for an attempt: both valid and 3D, a renderer picture on show.
void make_ready(Live& l, const render::Scene& prev, const render::Scene& cur) {
  l.frame_interpolation = true;
  l.shows_render = true;
  l.picture_saved = false;
  l.recent_3d = true;
  l.previous_scene = prev;
  l.current_scene = cur;
  l.previous_valid = l.current_valid = true;
  l.previous_3d = l.current_3d = true;
}

#if !VEXIL_INTERP_DIAGNOSTICS

class Interp : public ::testing::Test {
 protected:
  // A pair ready for an attempt: both valid and 3D, a renderer picture on show.
  void ready(const render::Scene& prev, const render::Scene& cur) { make_ready(live(), prev, cur); }
  bool attempt(double phase = 0.5) {
    u32 w = 0, h = 0;
    return live().interpolate_for_present(phase, w, h);
  }
  Live& live() { return *m_.live; }
  struct Counts {
    u64 drawn, repeated, under_half, failures;
    bool operator==(const Counts&) const = default;
  };
  Counts counts() {
    const Live& l = live();
    return {l.interp_drawn, l.interp_repeated, l.interp_under_half, l.interp_render_failures};
  }

  Machine m_;
};

TEST_F(Interp, PairMovesOnWithEachRender) {
  Live& l = live();
  l.decoder.scene = row_of_quads(1, 0);
  l.update_scene_pair(true);
  EXPECT_TRUE(l.current_valid);
  EXPECT_FALSE(l.previous_valid);
  l.decoder.scene = row_of_quads(2, 5);
  l.update_scene_pair(false);
  EXPECT_TRUE(l.previous_valid);
  EXPECT_TRUE(l.previous_3d);
  EXPECT_FALSE(l.current_3d);
  EXPECT_EQ(l.previous_scene.vertices.size(), 4u);
  EXPECT_EQ(l.current_scene.vertices.size(), 8u);
  EXPECT_EQ(l.current_scene.vertices[0].x, 105.0f);
  EXPECT_EQ(l.current_scene.strips, 2u);
  // The copy is the decoder's scene, not a view of it.
  l.decoder.scene.clear();
  EXPECT_EQ(l.current_scene.polygon_count(), 2u);
}

TEST_F(Interp, AttemptsOnlyBetweenGuestFramesOfTwo3dRenders) {
  const render::Scene a = row_of_quads(2, 0), b = row_of_quads(2, 0.25f);  // would be repeated
  struct Case {
    const char* what;
    void (*spoil)(Live&);
    double phase;
  } cases[] = {
      {"interpolation off", [](Live& l) { l.frame_interpolation = false; }, 0.5},
      {"a guest framebuffer on show", [](Live& l) { l.shows_render = false; }, 0.5},
      {"a saved picture on show", [](Live& l) { l.picture_saved = true; }, 0.5},
      {"a menu drawn flat", [](Live& l) { l.recent_3d = false; }, 0.5},
      {"one render so far", [](Live& l) { l.previous_valid = false; }, 0.5},
      {"previous render flat", [](Live& l) { l.previous_3d = false; }, 0.5},
      {"current render flat", [](Live& l) { l.current_3d = false; }, 0.5},
      {"a guest frame boundary", [](Live&) {}, 1.0},
      {"just below the boundary mark", [](Live&) {}, 0.999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ready(a, b);
    c.spoil(live());
    EXPECT_FALSE(attempt(c.phase));
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0}));
  }
  ready(a, b);
  EXPECT_FALSE(attempt(0.998));
  EXPECT_EQ(counts(), (Counts{0, 1, 0, 0}));  // the attempt was made
}

TEST_F(Interp, AcceptsMotionOfThreeQuartersPixelWithHalfTheStripsMatched) {
  struct Case {
    const char* what;
    render::Scene prev, cur;
    bool accepted;
    bool under_half;
  };
  // A different TSP word on the first quad makes it a different strip.
  constexpr u32 kOther = kTspNoFog | 0x100;
  const Case cases[] = {
      {"a clear move", row_of_quads(3, 0), row_of_quads(3, 10), true, false},
      {"exactly 0.75 px", row_of_quads(3, 0), row_of_quads(3, 0.75f), true, false},
      {"a still picture", row_of_quads(3, 0), row_of_quads(3, 0.5f), false, false},
      {"nothing moved", row_of_quads(3, 0), row_of_quads(3, 0), false, false},
      {"exactly half matched", row_of_quads(1, 0), row_of_quads(2, 10), true, false},
      {"a third matched", row_of_quads(1, 0), row_of_quads(3, 10), false, true},
      {"nothing matches", row_of_quads(1, 0, kOther), row_of_quads(1, 10), false, false},
      {"a cut", row_of_quads(3, 0), row_of_quads(3, 300), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_.live = make_live(m_.memory, m_.core);
    ready(c.prev, c.cur);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(attempt());  // no second target without a device
    ::testing::internal::GetCapturedStderr();
    if (c.accepted)
      EXPECT_EQ(counts(), (Counts{0, 0, 0, 1}));  // accepted, then the render failed
    else
      EXPECT_EQ(counts(), (Counts{0, 1, c.under_half ? 1u : 0u, 0}));
    EXPECT_EQ(live().interp_image, nullptr);
  }
}

TEST_F(Interp, SecondTargetFailureIsFinal) {
  ready(row_of_quads(2, 0), row_of_quads(2, 10));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(attempt());
  EXPECT_FALSE(attempt(0.25));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(live().interp_target_failed);
  ASSERT_NE(live().interp_target, nullptr);
  EXPECT_EQ(counts(), (Counts{0, 0, 0, 2}));
  // Said once: creation is not tried again.
  EXPECT_EQ(err.rfind("interp: ", 0), 0u) << err;
  EXPECT_EQ(err.find("interp: ", 1), std::string::npos) << err;
}

// ---- With a Vulkan device: the in-between picture itself. ----

TEST(InterpVulkan, DrawsTheSceneHalfwayIntoTheSecondTarget) {
  VEXIL_NEED_DEVICE(m);
  Live& l = *m->live;
  render::Scene prev, cur;
  add_quad(prev, 8, 8, 24, 40);
  add_quad(cur, 24, 8, 40, 40);
  make_ready(l, prev, cur);
  l.displayed.width = l.displayed.height = 64;

  u32 w = 0, h = 0;
  ASSERT_TRUE(l.interpolate_for_present(0.5, w, h));
  ASSERT_NE(l.interp_target, nullptr);
  EXPECT_EQ(l.interp_image, l.interp_target.get());
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 64u);
  EXPECT_EQ(l.interp_drawn, 1u);
  ASSERT_TRUE(l.interp_target->read_back());
  const u32* px = l.interp_target->pixels();
  ASSERT_NE(px, nullptr);
  auto lit = [&](int x) { return (px[24 * 64 + x] & 0x00FFFFFFu) == 0x00FFFFFFu; };
  // Halfway: x 16 .. 32; the quads of both renders cover 8..24 and 24..40.
  EXPECT_FALSE(lit(12));
  EXPECT_TRUE(lit(17));
  EXPECT_TRUE(lit(30));
  EXPECT_FALSE(lit(35));
  EXPECT_EQ(l.interp_render_failures, 0u);

  // A second attempt reuses the target.
  render::vk::OffscreenTarget* first = l.interp_target.get();
  ASSERT_TRUE(l.interpolate_for_present(0.25, w, h));
  EXPECT_EQ(l.interp_target.get(), first);
  ASSERT_TRUE(l.interp_target->read_back());
  px = l.interp_target->pixels();
  EXPECT_FALSE(lit(10));
  EXPECT_TRUE(lit(13));  // a quarter of the way: 12 .. 28
  EXPECT_TRUE(lit(26));
  EXPECT_FALSE(lit(30));
  EXPECT_EQ(l.interp_drawn, 2u);
}

#else  // VEXIL_INTERP_DIAGNOSTICS

namespace fs = std::filesystem;

// The switches are read at their first use, so they are set before any test runs.
const bool kSwitchesSet = [] {
  ::testkit::set_env("VEXIL_TRACE_INTERP", "2");
  ::testkit::set_env("VEXIL_INTERP_PAIR", "7,9");
  ::testkit::set_env("VEXIL_INTERP_DUMP", "0x8,9");
  return true;
}();

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool attempt(Live& l, double phase) {
  u32 w = 0, h = 0;
  return l.interpolate_for_present(phase, w, h);
}

// One test, because the traces and dumps count for the whole process.
TEST(InterpDiagnostics, TracesPairsAndDumps) {
  ASSERT_TRUE(kSwitchesSet);
  struct InTempDir {
    fs::path old = fs::current_path();
    fs::path dir =
        fs::temp_directory_path() / ("vexil-interp-diag-" + std::to_string(steady_now_ns()));
    InTempDir() {
      fs::create_directories(dir);
      fs::current_path(dir);
    }
    ~InTempDir() {
      fs::current_path(old);
      fs::remove_all(dir);
    }
  } temp;

  {  // Acceptance lines up to the limit; pairs only for the listed frames.
    Machine plain;
    Live& l = *plain.live;
    make_ready(l, row_of_quads(3, 0), row_of_quads(3, 0.5f));
    l.guest_frame = 7;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(attempt(l, 0.5));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "interp at guest 7: 3 of 3 strips matched, 0 px now (repeated)\n"
              "interp pair written at guest 7\n");
    EXPECT_FALSE(fs::exists("work"));  // no folder: the pair is counted, nothing written

    l.guest_frame = 8;
    ::testing::internal::CaptureStdout();
    attempt(l, 0.5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "interp at guest 8: 3 of 3 strips matched, 0 px now (repeated)\n");

    fs::create_directory("work");
    l.guest_frame = 9;
    l.renders = 11;
    l.presents = 12;
    ::testing::internal::CaptureStdout();
    attempt(l, 0.5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "interp pair written at guest 9\n");
    EXPECT_EQ(testkit::read_text("work/interp_pair01_info.txt"),
              "guest 9 matched 3 total 3 ok 1 motion 0.5\nrenders 11 presented 12\n"
              "a: 12 vertices 3 polygons; b: 12 vertices 3 polygons\n");
    for (const char* part : {"a", "b", "out"}) {
      const std::string text = testkit::read_text(std::string("work/interp_pair01_") + part + ".txt");
      EXPECT_EQ(text.rfind("z ", 0), 0u) << part;
      EXPECT_NE(text.find("\nstrips 3 sprites 0\nv "), std::string::npos) << part;
    }
    // The two renders and the scene halfway between them.
    EXPECT_NE(testkit::read_text("work/interp_pair01_a.txt").find("\nv 100 100 "), std::string::npos);
    EXPECT_NE(testkit::read_text("work/interp_pair01_b.txt").find("\nv 100.5 100 "), std::string::npos);
    EXPECT_NE(testkit::read_text("work/interp_pair01_out.txt").find("\nv 100.25 100 "), std::string::npos);
    EXPECT_FALSE(fs::exists("work/interp_pair00_info.txt"));
    EXPECT_EQ(l.interp_repeated, 3u);
  }

  VEXIL_NEED_DEVICE(m);
  Live& l = *m->live;
  render::Scene prev, cur;
  add_quad(prev, 8, 8, 24, 40);
  add_quad(cur, 24, 8, 40, 40);
  make_ready(l, prev, cur);
  l.displayed.width = l.displayed.height = 64;
  ASSERT_TRUE(l.target.render_frame(l.renderer, cur, l.frame_params, true)) << l.target.error;
  const std::string cur_ppm = [&] {
    write_ppm("cur.ppm", l.picture(), 64, 64);
    return read_file("cur.ppm");
  }();
  ASSERT_EQ(cur_ppm.size(), 13u + 64 * 64 * 3);

  // The frame boundary keeps its picture; the next in-between render dumps.
  l.guest_frame = 8;
  EXPECT_FALSE(attempt(l, 1.0));
  EXPECT_EQ(l.interp_dump_previous.size(), 64u * 64u);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(attempt(l, 0.5));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "interp render guest 8: 4 vertices, 1 polygons\n"
            "interp render guest 8: ok\n"
            "interp dump work/interp_00 at guest 8\n");
  EXPECT_EQ(read_file("work/interp_00_prev.ppm"), cur_ppm);
  EXPECT_EQ(read_file("work/interp_00_cur.ppm"), cur_ppm);
  const std::string mid = read_file("work/interp_00_mid.ppm");
  ASSERT_EQ(mid.size(), cur_ppm.size());
  auto red = [&](const std::string& ppm, int x, int y) {
    return u8(ppm[13 + 3 * size_t(y * 64 + x)]);
  };
  EXPECT_EQ(red(mid, 20, 24), 255);  // halfway: 16 .. 32
  EXPECT_EQ(red(mid, 12, 24), 0);
  EXPECT_EQ(red(cur_ppm, 20, 24), 0);
  EXPECT_TRUE(l.interp_dump_previous.empty());  // the next dump frame needs its own

  // Frame 9: nothing kept yet, so no dump; then kept, and the last dump.
  l.guest_frame = 9;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(attempt(l, 0.5));
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("interp dump"), std::string::npos);
  EXPECT_FALSE(attempt(l, 1.0));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(attempt(l, 0.5));
  EXPECT_NE(
      ::testing::internal::GetCapturedStdout().find("interp dump work/interp_01 at guest 9\n"),
      std::string::npos);
  EXPECT_TRUE(l.interp_dumps_done);
  EXPECT_TRUE(fs::exists("work/interp_01_mid.ppm"));
  l.guest_frame = 10;
  EXPECT_FALSE(attempt(l, 1.0));
  EXPECT_TRUE(attempt(l, 0.5));
  EXPECT_FALSE(fs::exists("work/interp_02_prev.ppm"));
}

#endif  // !VEXIL_INTERP_DIAGNOSTICS

}  // namespace
}  // namespace vexil::host
