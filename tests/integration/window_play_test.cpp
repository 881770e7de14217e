// The bundled test title played in a real window, as a player would: on an
// X server of its own (a private Xvfb per run, so that runs of other tests
// in parallel can take neither the keyboard focus nor the window search), on
// its Vulkan device, with keys sent through the X server by xdotool while
// the run goes on. Each case checks what the run
// leaves behind -- pictures read back from the window or the renderer,
// capture files, the bindings file, the memory card -- and its report.
//
// The title's picture moves with its frame counter (the triangle slides, the
// checkerboard scrolls), so pictures are taken at fixed present numbers and
// compared at the same guest frame, within the title's first 120 frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

#ifndef VEXIL_BOOT_EXE
#error "VEXIL_BOOT_EXE names the executable under test"
#endif

namespace {

namespace fs = std::filesystem;
using testkit::shell_quote;
const std::string kTitleDir = VEXIL_TESTTITLE_DIR;
const std::string kXdotool = VEXIL_XDOTOOL;
const std::string kXvfb = VEXIL_XVFB;

// The title's colours (RGB) and where it draws them, in its 640 x 480 frame.
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) {
  return o << "(" << c.r << "," << c.g << "," << c.b << ")";
}
constexpr Rgb kBackground{16, 32, 64};  // 0xFF102040
constexpr Rgb kYellow{255, 255, 0};     // texel 0xFFF0 (ARGB4444)
constexpr Rgb kBlue{0, 0, 255};         // texel 0xF00F
constexpr int kSpriteX = 400, kSpriteY = 120, kSpriteSize = 128;  // 16 texels of 8 pixels

// A PPM picture as the program writes it.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  bool read(const fs::path& path) {
    const std::string data = testkit::slurp(path);
    int consumed = 0;
    if (std::sscanf(data.c_str(), "P6\n%d %d\n255\n%n", &width, &height, &consumed) != 2 ||
        consumed == 0)
      return false;
    rgb = data.substr(size_t(consumed));
    return rgb.size() == size_t(width) * size_t(height) * 3;
  }
  Rgb at(int x, int y) const {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return {int(u_char(rgb[i])), int(u_char(rgb[i + 1])), int(u_char(rgb[i + 2]))};
  }
};

// Where the title's 640 x 480 frame lands in a window picture.
struct Placement {
  double x = 0, y = 0, scale = 1;  // window pixel = (x + scale * source x, ...)
  // The window pixel that shows the centre of source pixel (sx, sy).
  int wx(double sx) const { return int(std::floor(x + scale * (sx + 0.5))); }
  int wy(double sy) const { return int(std::floor(y + scale * (sy + 0.5))); }
};
// A 4:3 picture fitted into a window and centred, as the presenter does.
Placement fitted(int width, int height) {
  const double scale = std::min(width / 640.0, height / 480.0);
  return {(width - 640.0 * scale) / 2, (height - 480.0 * scale) / 2, scale};
}

struct Outcome : testkit::ProcessResult {
  double seconds = 0;  // wall time of the whole run
  // The rest of the first line that starts with prefix; empty when none.
  std::string line(const std::string& prefix) const { return testkit::line_after(out, prefix); }
  bool has_line(const std::string& text) const {
    return out.compare(0, text.size(), text) == 0 || out.find("\n" + text) != std::string::npos;
  }
};

// The guest frame of a screenshot line, -1 when there is none.
long long screenshot_guest_frame(const Outcome& r, int n, long long* presented = nullptr) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "wrote screenshot-%03d.ppm: ", n);
  long long p = -1, g = -1;
  if (std::sscanf(r.line(prefix).c_str(), "presented frame %lld, guest frame %lld", &p, &g) != 2)
    return -1;
  if (presented) *presented = p;
  return g;
}

class WindowPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kXdotool.empty() || kXvfb.empty()) {
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
        FAIL() << "xdotool or Xvfb is missing (scripts/setup.sh installs them)";
      GTEST_SKIP() << "xdotool or Xvfb is not installed";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Per process: other worktrees may run the same tests at the same time.
    root_ = fs::temp_directory_path() /
            ("vexil_play_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    if (!root_.empty() && !HasFailure()) fs::remove_all(root_);
  }

  // Runs the title in a window with args; keys, when given, is a shell
  // script run beside it with these helpers:
  //   window         waits for the window, gives it the keyboard focus and
  //                  waits for the title's first picture in it
  //   key K...       taps keys (xdotool names) in the window
  //   wait_out TEXT  waits until standard output holds TEXT
  // The run itself ends on its own (--max-frames) or by a key (Escape); it
  // is killed after two minutes so that a lost key cannot hang the suite.
  Outcome run(const std::vector<std::string>& args, const std::string& keys = "",
              const std::string& env = "") {
    const std::string home = (root_ / "home").string();
    // Unbuffered, so that wait_out sees each line as it is printed.
    std::string exe = "env VEXIL_UNBUFFERED=1 VEXIL_FIRST_FRAME=1 SDL_AUDIODRIVER=dummy HOME=" +
                      shell_quote(home) +
                      " XDG_DATA_HOME=" + shell_quote(home) + " " + sanitizer_env_ + " " + env +
                      " timeout -s KILL 120 " + shell_quote(VEXIL_BOOT_EXE) + " --config " +
                      shell_quote(kTitleDir + "/testtitle.toml") + " --window";
    for (const std::string& a : args) exe += " " + shell_quote(a);
    const std::string xdo = shell_quote(kXdotool);
    std::string script =
        "cd " + shell_quote(root_.string()) + " || exit 99\n" +
        // The X server writes its display number to fd 3 once it is ready.
        "rm -f display\n" + shell_quote(kXvfb) + " -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>display "
        "2>xvfb.err &\n"
        "xvfb=$!\n"
        "i=0; while [ ! -s display ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
        "export DISPLAY=:$(tr -d '\\n' <display)\n" +
        // The window, once the program presents the title's picture.
        "window() { wid=$(timeout 60 " + xdo +
        " search --sync --onlyvisible --name 'Vexil Recomp' | head -n 1); "
        "[ -n \"$wid\" ] && " + xdo + " windowfocus --sync \"$wid\"; "
        "wait_out 'first non-blank: '; sleep 0.3; }\n"
        "key() { for k in \"$@\"; do " + xdo + " key \"$k\"; sleep 0.25; done; }\n"
        "wait_out() { i=0; while ! grep -qF \"$1\" stdout && [ $i -lt 600 ]; do sleep 0.1; "
        "i=$((i+1)); done; }\n" +
        exe + " >stdout 2>stderr </dev/null &\n" + "pid=$!\n" + keys + "\n" +
        "wait $pid; code=$?\n"
        "kill $xvfb; wait $xvfb\n"
        "exit $code\n";
    const fs::path script_path = root_ / "run.sh";
    {
      FILE* f = std::fopen(script_path.c_str(), "w");
      if (!f) return {};
      std::fputs(script.c_str(), f);
      std::fclose(f);
    }
    const auto t0 = std::chrono::steady_clock::now();
    Outcome r;
    static_cast<testkit::ProcessResult&>(r) = testkit::run_shell(
        "sh " + shell_quote(script_path.string()), root_ / "script.out", root_ / "script.err");
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.out = testkit::slurp(root_ / "stdout");
    r.err = testkit::slurp(root_ / "stderr");
    return r;
  }

  // Skips when the machine has no usable Vulkan device for the window.
  bool no_vulkan(const Outcome& r) { return testkit::window_had_no_vulkan(r); }

  Picture picture(const std::string& name) {
    Picture p;
    EXPECT_TRUE(p.read(root_ / name)) << name;
    return p;
  }

  // Sanitized builds: the software Vulkan driver makes a one-time
  // allocation that it keeps in its own globals; when the loader unloads the
  // driver at the end of the run, LeakSanitizer finds it unreachable in an
  // unknown module, which no suppression can name. Preloading the driver
  // keeps it mapped to the end, so the allocation is attributed to it by
  // name (and suppressed with the driver's other kept allocations), while
  // our own code's leaks are still reported. ASan then needs to be told that
  // its runtime is not the first library on purpose. Without the driver's
  // file, leak checking is left off for these runs.
  void check_leaks() {
    if (VEXIL_SANITIZED && std::string(VEXIL_VULKAN_DRIVER).size() > 0)
      sanitizer_env_ = std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") +
                       shell_quote(VEXIL_VULKAN_DRIVER);
  }

  fs::path root_;
  std::string sanitizer_env_ = VEXIL_SANITIZED ? "ASAN_OPTIONS=detect_leaks=0" : "";
};

#define SKIP_WITHOUT_VULKAN(r) \
  if (no_vulkan(r)) GTEST_SKIP() << (r).err

// ---- Exact colours and layout ----

// The checkerboard scrolls: cell (cx, cy) of 4 x 4 texels is yellow when
// ((cx * 4 + shift) ^ (cy * 4)) & 4, for one shift of the frame. Returns
// false unless every cell's interior shows exactly one of the two colours
// in that pattern for some shift.
::testing::AssertionResult sprite_is_exact(const Picture& pic, const Placement& at) {
  std::string why;
  for (int shift = 0; shift < 8; ++shift) {
    why.clear();
    for (int ty = 0; ty < 16 && why.empty(); ++ty)
      for (int tx = 0; tx < 16 && why.empty(); ++tx) {
        if (tx < 7 && ty >= 10) continue;  // under the translucent quad
        const Rgb want = (((tx + shift) ^ ty) & 4) ? kYellow : kBlue;
        // The texel's centre, clear of its edges at any scale.
        const double sx = kSpriteX + 8 * tx + 3.5, sy = kSpriteY + 8 * ty + 3.5;
        const Rgb got = pic.at(at.wx(sx), at.wy(sy));
        if (!(got == want)) {
          std::ostringstream o;
          o << "texel " << tx << "," << ty << " is " << got << ", want " << want;
          why = o.str();
        }
      }
    if (why.empty()) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no scroll position fits the sprite: " << why;
}

// Background interior points, clear of every polygon whatever the frame.
constexpr double kBackgroundPoints[][2] = {{20, 20}, {620, 20}, {600, 400}, {20, 460}, {620, 460}};

TEST_F(WindowPlay, ScaleDisplayAspectAndResizeKeepColoursAndLayout) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int width, height;       // the window's picture
    double aspect;           // of the fitted picture; 0 for 4:3
    bool resize = false;     // made 800 x 450 by the test before the screenshot
  } cases[] = {
      {"scale 1", {}, 960, 720, 0},
      {"scale 2", {"--scale", "2"}, 1280, 960, 0},
      {"scale 3", {"--scale", "3"}, 1296, 972, 0},  // made to fit 90% of the 1920 x 1080 screen
      // The whole screen is asked for; without a window manager (as under
      // Xvfb) the X window keeps its first size, and the picture fits that.
      {"borderless", {"--display", "borderless"}, 0, 0, 0},
      {"16:9", {"--aspect", "16:9"}, 1280, 720, 0},
      {"resized", {}, 800, 450, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    std::string keys;
    if (c.resize) {
      keys = "window; " + shell_quote(kXdotool) + " windowsize \"$wid\" 800 450; sleep 0.5; key F12; key Escape";
    } else {
      args.insert(args.end(), {"--unthrottled", "--no-audio", "--screenshot-at", "40", "--max-frames", "44"});
    }
    args.insert(args.end(), {"--screenshot-presented", "--vmu", (root_ / "card.bin").string()});
    const Outcome r = run(args, keys);
    SKIP_WITHOUT_VULKAN(r);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_GE(screenshot_guest_frame(r, 0), 0) << r.out;
    const Picture pic = picture("screenshot-000.ppm");
    if (c.width != 0) {
      ASSERT_EQ(pic.width, c.width);
      ASSERT_EQ(pic.height, c.height);
    } else {
      EXPECT_NE(r.line("window: ").find(", showing 1920x1080"), std::string::npos) << r.out;
      ASSERT_GT(pic.width * pic.height, 0);
    }
    const Placement at = fitted(pic.width, pic.height);
    // Bars beside or above the picture are black; the picture's own
    // background and sprite keep the title's exact colours.
    const int w = pic.width, h = pic.height;
    if (at.x >= 1) {
      EXPECT_EQ(pic.at(0, h / 2), (Rgb{0, 0, 0}));
      EXPECT_EQ(pic.at(int(at.x) - 1, h / 2), (Rgb{0, 0, 0}));
      EXPECT_EQ(pic.at(w - int(at.x), h / 2), (Rgb{0, 0, 0}));
    }
    if (at.y >= 1) EXPECT_EQ(pic.at(w / 2, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(pic.at(int(std::ceil(at.x)) + 1, h / 2), kBackground);
    for (const auto& p : kBackgroundPoints) EXPECT_EQ(pic.at(at.wx(p[0]), at.wy(p[1])), kBackground);
    EXPECT_TRUE(sprite_is_exact(pic, at));
    std::remove((root_ / "screenshot-000.ppm").c_str());
  }
}


// One vertex of the title's display list as the capture's .ta file holds it.
struct TaVertex {
  double x, y;
  double argb[4];  // a, r, g, b in 0..255
};

// The vertices of the first polygon of the given header word, in order,
// from the 32-byte parameters of a capture's .ta file.
std::vector<TaVertex> polygon_vertices(const std::string& ta, uint32_t header) {
  std::vector<TaVertex> out;
  const size_t params = ta.size() / 32;
  auto word = [&](size_t p, int i) {
    uint32_t w;
    std::memcpy(&w, ta.data() + p * 32 + size_t(i) * 4, 4);
    return w;
  };
  auto as_float = [](uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return double(f);
  };
  for (size_t p = 0; p < params; ++p) {
    if (word(p, 0) != header) continue;
    for (size_t v = p + 1; v < params && (word(v, 0) >> 29) == 7; ++v) {
      const uint32_t c = word(v, 6);
      out.push_back({as_float(word(v, 1)), as_float(word(v, 2)),
                     {double(c >> 24), double((c >> 16) & 0xFF), double((c >> 8) & 0xFF),
                      double(c & 0xFF)}});
      if (word(v, 0) == 0xF0000000u) break;  // end of strip
    }
    break;
  }
  return out;
}

// Barycentric weights of point (px, py) in triangle abc; all three at least
// `margin` pixels inside when `inside` is returned true.
bool weights(const TaVertex& a, const TaVertex& b, const TaVertex& c, double px, double py,
             double margin, double l[3]) {
  const TaVertex* v[3] = {&a, &b, &c};
  const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
  for (int i = 0; i < 3; ++i) {
    const TaVertex& p = *v[(i + 1) % 3];
    const TaVertex& q = *v[(i + 2) % 3];
    const double edge = (q.x - p.x) * (py - p.y) - (px - p.x) * (q.y - p.y);
    l[i] = edge / area;
    // Distance of the point from the edge opposite vertex i.
    if (l[i] * std::fabs(area) / std::hypot(q.x - p.x, q.y - p.y) < margin) return false;
  }
  return true;
}

// A channel value the renderer must round one way only: not within 0.05 of
// a half, so that no float error can tip it.
bool unambiguous(double v) { return std::fabs(v - std::floor(v) - 0.5) > 0.05; }

TEST_F(WindowPlay, RendererDrawsTheTitlesExactColours) {
  const Outcome r = run({"--unthrottled", "--no-audio", "--capture-at", "60", "--max-frames", "62",
                         "--vmu", (root_ / "card.bin").string()});
  SKIP_WITHOUT_VULKAN(r);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const Picture pic = picture("capture-000.ppm");
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  const Placement one{0, 0, 1};
  for (const auto& p : kBackgroundPoints) EXPECT_EQ(pic.at(int(p[0]), int(p[1])), kBackground);
  EXPECT_TRUE(sprite_is_exact(pic, one));

  // The gouraud triangle and the translucent quad, from the display list
  // that drew this very picture.
  const std::string ta = testkit::slurp(root_ / "capture-000.ta");
  const std::vector<TaVertex> tri = polygon_vertices(ta, 0x80800002u);
  const std::vector<TaVertex> quad = polygon_vertices(ta, 0x82800002u);
  ASSERT_EQ(tri.size(), 3u);
  ASSERT_EQ(quad.size(), 4u);
  auto in_quad = [&](double x, double y, double margin) {
    return x > quad[0].x - margin && x < quad[2].x + margin && y > quad[1].y - margin &&
           y < quad[0].y + margin;
  };
  auto in_sprite = [](double x, double y) {
    return x > kSpriteX - 2 && x < kSpriteX + kSpriteSize + 2 && y > kSpriteY - 2 &&
           y < kSpriteY + kSpriteSize + 2;
  };
  int checked_tri = 0, checked_quad = 0;
  for (int y = 0; y < 480; y += 3)
    for (int x = 0; x < 640; x += 3) {
      const double cx = x + 0.5, cy = y + 0.5;
      double l[3];
      Rgb want{};
      int* channel[3] = {&want.r, &want.g, &want.b};
      bool exact = true;
      if (weights(tri[0], tri[1], tri[2], cx, cy, 2, l) && !in_quad(cx, cy, 2) && !in_sprite(cx, cy)) {
        for (int k = 0; k < 3; ++k) {
          const double v = l[0] * tri[0].argb[k + 1] + l[1] * tri[1].argb[k + 1] + l[2] * tri[2].argb[k + 1];
          exact = exact && unambiguous(v);
          *channel[k] = int(std::floor(v + 0.5));
        }
        if (!exact) continue;
        ++checked_tri;
      } else if (in_quad(cx, cy, -2) && !in_sprite(cx, cy) &&
                 !weights(tri[0], tri[1], tri[2], cx, cy, -2, l)) {
        // The strip's two triangles, clear of their shared diagonal.
        const bool first = weights(quad[0], quad[1], quad[2], cx, cy, 2, l);
        if (!first && !weights(quad[1], quad[2], quad[3], cx, cy, 2, l)) continue;
        const TaVertex* v3[3] = {&quad[first ? 0 : 1], &quad[first ? 1 : 2], &quad[first ? 2 : 3]};
        const double under[3] = {double(kBackground.r), double(kBackground.g), double(kBackground.b)};
        const double a = (l[0] * v3[0]->argb[0] + l[1] * v3[1]->argb[0] + l[2] * v3[2]->argb[0]) / 255;
        // Blending rounds the source and each product on its own way to
        // the 8-bit result: the value lies between the two integers next
        // to the exact blend, never further.
        const Rgb got = pic.at(x, y);
        const int have[3] = {got.r, got.g, got.b};
        for (int k = 0; k < 3; ++k) {
          const double src = l[0] * v3[0]->argb[k + 1] + l[1] * v3[1]->argb[k + 1] + l[2] * v3[2]->argb[k + 1];
          const double v = src * a + under[k] * (1 - a);
          ASSERT_LT(std::fabs(have[k] - v), 1.0) << "channel " << k << " at " << x << "," << y;
        }
        ++checked_quad;
        continue;
      } else {
        continue;
      }
      ASSERT_EQ(pic.at(x, y), want) << "at " << x << "," << y;
    }
  EXPECT_GT(checked_tri, 500);
  EXPECT_GT(checked_quad, 200);
}


// ---- Keys ----

TEST_F(WindowPlay, HotKeysShowTheCounterCaptureScreenshotAndEscapeEnds) {
  // F10 shows the frame-rate counter, F12 writes the window's picture, F11
  // a capture, Escape ends the run.
  const Outcome r = run({"--screenshot-presented", "--vmu", (root_ / "card.bin").string()},
                        "window; key F10; sleep 0.5; key F12; wait_out 'wrote screenshot-000'; "
                        "key F11; wait_out 'captured capture-000'; key Escape");
  SKIP_WITHOUT_VULKAN(r);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  long long presented = -1;
  const long long g = screenshot_guest_frame(r, 0, &presented);
  ASSERT_GE(g, 0) << r.out;
  const Picture with = picture("screenshot-000.ppm");
  std::remove((root_ / "screenshot-000.ppm").c_str());

  // The same present of a run without the counter: the pictures differ
  // where the counter is and nowhere else.
  const Outcome plain = run({"--unthrottled", "--no-audio", "--screenshot-presented",
                             "--screenshot-at", std::to_string(presented), "--max-frames",
                             std::to_string(g + 3), "--vmu", (root_ / "card.bin").string()});
  ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
  ASSERT_EQ(screenshot_guest_frame(plain, 0), g) << plain.out;
  const Picture without = picture("screenshot-000.ppm");
  ASSERT_EQ(with.width, without.width);
  ASSERT_EQ(with.height, without.height);
  // The counter: white text on a dark box at the top left, 4 scale units
  // in (scale 2 at 640 wide, shown 1.5 times larger in the 960 x 720 window).
  int x0 = with.width, y0 = with.height, x1 = -1, y1 = -1, white = 0;
  for (int y = 0; y < with.height; ++y)
    for (int x = 0; x < with.width; ++x)
      if (!(with.at(x, y) == without.at(x, y))) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        white += with.at(x, y) == Rgb{255, 255, 255};
      }
  ASSERT_GE(x1, 0) << "F10 changed nothing";
  EXPECT_GE(x0, 4);
  EXPECT_GE(y0, 4);
  EXPECT_LT(x1, 420);  // "NN.N FPS  N.NNX" at 12 pixels a letter, and its box
  EXPECT_LT(y1, 50);
  EXPECT_GT(white, 100);

  // F11's capture.
  long long captured = -1;
  ASSERT_EQ(std::sscanf(r.line("captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame ").c_str(),
                        "%lld", &captured),
            1)
      << r.out;
  EXPECT_GE(captured, g);
  // With --screenshot-presented both show what the window showed (past the
  // title's first 120 frames its picture may be another, so only its size).
  const Picture capture = picture("capture-000.ppm");
  EXPECT_EQ(capture.width, with.width);
  EXPECT_EQ(capture.height, with.height);
  EXPECT_EQ(fs::file_size(root_ / "capture-000.vram"), 8u << 20);
  EXPECT_EQ(fs::file_size(root_ / "capture-000.vram.regs"), 8192u);
  EXPECT_GT(fs::file_size(root_ / "capture-000.ta"), 0u);
  EXPECT_EQ(fs::file_size(root_ / "capture-000.ta") % 32, 0u);
  const std::string summary = testkit::slurp(root_ / "capture-000.txt");
  EXPECT_EQ(summary.rfind("guest frame " + std::to_string(captured) + ", presented frame ", 0), 0u)
      << summary;
  EXPECT_NE(summary.find("\nsource: the renderer\n"), std::string::npos) << summary;

  // Escape: the usual end of a run.
  EXPECT_TRUE(r.has_line("stop: the window was closed")) << r.out;
  EXPECT_NE(r.out.find(" frames drawn ("), std::string::npos) << r.out;
  EXPECT_TRUE(r.has_line("serial output (")) << r.out;
}

TEST_F(WindowPlay, BindingsScreenRebindsAControlAndTheNextRunUsesIt) {
  // F1 opens the screen (the guest holds; F12 twice shows the same guest
  // frame); Return on the first control row (A) waits for an input, M binds
  // it, F1 closes the screen and writes the file; F10, F11, F12 and Escape
  // end the run. A sanitized build checks this run for leaks.
  check_leaks();
  const Outcome r = run({"--screenshot-presented", "--vmu", (root_ / "card.bin").string()},
                        "window; key F1; sleep 0.3; key F12; sleep 0.5; key F12 Return m; "
                        "sleep 0.2; key F1; wait_out 'bindings saved to '; key F10 F11 F12; "
                        "wait_out 'wrote screenshot-002'; key Escape");
  SKIP_WITHOUT_VULKAN(r);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
  EXPECT_TRUE(r.has_line("stop: the window was closed")) << r.out;
  long long first = -1, second = -1;
  const long long g0 = screenshot_guest_frame(r, 0, &first), g1 = screenshot_guest_frame(r, 1, &second);
  ASSERT_GE(g0, 0) << r.out;
  EXPECT_EQ(g0, g1) << "the guest went on while the screen was open";
  EXPECT_GT(second, first) << "the window stopped presenting";
  // The screen on show: its title bar and panel in their own colours, over
  // the dimmed picture (960 x 720: the 640 x 480 frame shown 1.5 times).
  const Picture shown = picture("screenshot-000.ppm");
  ASSERT_EQ(shown.width, 960);
  const Placement at = fitted(shown.width, shown.height);
  EXPECT_EQ(shown.at(at.wx(500), at.wy(14)), (Rgb{0x2D, 0x8B, 0xEE}));  // title bar
  EXPECT_EQ(shown.at(at.wx(560), at.wy(300)), (Rgb{255, 255, 255}));   // panel
  const Rgb dimmed = shown.at(at.wx(20), at.wy(240));
  EXPECT_LT(dimmed.b, kBackground.b);

  const fs::path file = root_ / "home" / "vexil-recomp" / "bindings.txt";
  EXPECT_NE(r.out.find("bindings saved to " + file.string() + "\n"), std::string::npos) << r.out;
  const std::string text = testkit::slurp(file);
  const size_t keyboard = text.find("[keyboard]");
  ASSERT_NE(keyboard, std::string::npos) << text;
  EXPECT_NE(text.find("\na = key:M\n", keyboard), std::string::npos) << text;

  // The next run reads the file: M is the A button, whose press the title
  // answers by saving to the memory card.
  const Outcome next = run({"--vmu", (root_ / "card.bin").string()},
                           "window; sleep 0.5; key m; sleep 1; key Escape");
  ASSERT_EQ(next.code, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("\npad: A pressed at frame "), std::string::npos) << next.out;
}


// ---- Sound, pacing and the per-user memory card ----

TEST_F(WindowPlay, ThrottledRunWithSoundKeepsTheTitlesPace) {
  const Outcome r = run({"--max-frames", "90", "--vmu", (root_ / "card.bin").string()}, "",
                        "VEXIL_TRACE_PACING=1 VEXIL_TRACE_FRAME_HIST=1");
  SKIP_WITHOUT_VULKAN(r);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.has_line("audio: playing through 'system default' at 100% volume")) << r.out;
  double guest = 0;
  ASSERT_EQ(std::sscanf(r.line("guest: ").c_str(), "%lf s", &guest), 1) << r.out;
  EXPECT_NEAR(guest, 90.0 / 59.94, 0.05);
  // Paced to the guest's clock: the run is never faster than its guest time.
  EXPECT_GE(r.seconds, guest);

  // The sound of that guest time reached the device, none of it dropped.
  unsigned long long played = 0, blocks = 0, dropped = 0;
  const size_t at = r.out.find(" samples played in ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const size_t line = r.out.rfind("\naudio: ", at) + 1;
  ASSERT_EQ(std::sscanf(r.out.c_str() + line, "audio: %llu samples played in %llu blocks, %llu dropped",
                        &played, &blocks, &dropped),
            3);
  EXPECT_NEAR(double(played), 44100.0 * guest, 44100.0 * guest * 0.02);
  EXPECT_EQ(dropped, 0u);

  // Frame statistics: one interval per frame after the first. The sound
  // starts with an empty queue, and the pacing lets the guest run ahead of
  // the wall clock until the queue holds half its target (4096 of 8192
  // frames), give or take the two 512-frame batches handed over at once and
  // the device's own buffer. The frames average the title's 16.7 ms less at
  // most that lead spread over the run; single frames are short while it
  // builds.
  unsigned long long from = 0, to = 0;
  double mean = 0, p50 = 0, p90 = 0, p99 = 0, max = 0;
  size_t measured = 0;
  ASSERT_EQ(std::sscanf(r.line("frames ").c_str(), "%llu-%llu: %lf ms mean", &from, &to, &mean), 3)
      << r.out;
  EXPECT_EQ(from, 1u);
  EXPECT_EQ(to, 90u);
  ASSERT_EQ(std::sscanf(r.line("frames: ").c_str(),
                        "%lf ms mean, p50 %lf, p90 %lf, p99 %lf, max %lf (%zu measured)", &mean, &p50,
                        &p90, &p99, &max, &measured),
            6)
      << r.out;
  EXPECT_EQ(measured, 89u);
  const double frame_ms = 1000.0 / 59.94, lead_ms = (4096.0 + 1024.0) * 1000.0 / 44100.0 + 25.0;
  EXPECT_GE(mean, frame_ms - lead_ms / double(measured));
  EXPECT_LT(mean, 200.0);
  EXPECT_LE(p50, p90);
  EXPECT_LE(p90, p99);
  EXPECT_LE(p99, max);
  EXPECT_NE(r.out.find("\nframes: over 16.67 ms "), std::string::npos);
}

TEST_F(WindowPlay, WithoutVmuThePerUserCardIsMadeAndSavedTo) {
  // The default pad binds A to the Z key; the title saves on a press of A.
  const fs::path card = root_ / "home" / "vexil-recomp" / "saves" / "testtitle" / "vmu_a1.bin";
  const Outcome r = run({}, "window; sleep 0.5; key z; sleep 1; key Escape");
  SKIP_WITHOUT_VULKAN(r);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.has_line("memory card: default card for testtitle is " + card.string())) << r.out;
  EXPECT_TRUE(r.has_line("memory card " + card.string() + ": created, formatted and empty")) << r.out;
  EXPECT_NE(r.out.find("\nvmu: saved VEXILTST.DAT in block "), std::string::npos) << r.out;
  ASSERT_TRUE(fs::exists(card));
  EXPECT_EQ(fs::file_size(card), 131072u);
  EXPECT_NE(testkit::slurp(card).find("VEXILTST.DAT"), std::string::npos);

  // The next run finds the card and the title reads its save back.
  const Outcome next = run({"--unthrottled", "--no-audio", "--max-frames", "3"});
  ASSERT_EQ(next.code, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("\nvmu: found VEXILTST.DAT in block "), std::string::npos) << next.out;
  EXPECT_EQ(next.out.find(": created, formatted and empty"), std::string::npos);
}

}  // namespace
