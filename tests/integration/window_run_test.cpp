// The bundled test title run in a window (under the test's display, on
// whatever Vulkan device it has) for a bounded number of frames: the title's
// picture reaches the window, and the window's lines of the end-of-run
// summary are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

#ifndef VEXIL_BOOT_EXE
#error "VEXIL_BOOT_EXE names the executable under test"
#endif

namespace {

namespace fs = std::filesystem;
using ull = unsigned long long;
const std::string kTitleDir = VEXIL_TESTTITLE_DIR;

struct Outcome : testkit::ProcessResult {
  // The rest of the first line that starts with prefix; empty when none.
  std::string line(const std::string& prefix) const { return testkit::line_after(out, prefix); }
};

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      GTEST_SKIP() << "no display (run under xvfb-run)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("vexil_window_") + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  Outcome run(const std::vector<std::string>& args, const std::string& env = "") {
    const std::string home = (root_ / "home").string();
    // The software Vulkan driver leaves a few bytes of its compiled
    // pipelines behind when the window's device goes at the end of the run
    // and the driver is unloaded; the unit tests keep it loaded and check
    // for leaks, so the process run under the sanitizers checks memory
    // errors only.
    const std::string leaks = VEXIL_SANITIZED ? "ASAN_OPTIONS=detect_leaks=0" : "";
    std::vector<std::string> all = {"--config", kTitleDir + "/testtitle.toml", "--window",
                                    "--unthrottled", "--no-audio", "--vmu",
                                    (root_ / "card.bin").string()};
    all.insert(all.end(), args.begin(), args.end());
    Outcome r;
    static_cast<testkit::ProcessResult&>(r) =
        testkit::run_program(VEXIL_BOOT_EXE, all, root_, home, leaks + " " + env);
    return r;
  }

  // Skips when the machine has no usable Vulkan device for the window.
  bool no_vulkan(const Outcome& r) { return testkit::window_had_no_vulkan(r); }

  fs::path root_;
};

TEST_F(WindowRun, TitleIsShownAndSummarised) {
  const Outcome r = run({"--max-frames", "90", "--screenshot-at", "60"}, "VEXIL_FIRST_FRAME=1");
  if (no_vulkan(r)) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  // Start-up.
  const std::string start = r.line("window: ");
  EXPECT_NE(start.find(", drawing at 640x480, showing "), std::string::npos) << start;
  EXPECT_NE(r.out.find("\nF1 (or a pad's select button) opens the controller bindings\n"),
            std::string::npos);

  // The title's picture is not blank: the present found a lit pixel in what it showed.
  EXPECT_NE(r.out.find("\nfirst non-blank: presented "), std::string::npos) << r.out;

  // The window's summary.
  ull drawn = 0, planes = 0, presented = 0, decoded = 0, back = 0, rtt = 0, palette = 0;
  unsigned tex = 0, failed = 0, over = 0;
  const size_t at = r.out.find("\nwindow: ", r.out.find("\nwindow: ") + 1);
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at + 1,
                        "window: %llu frames drawn (%llu with a background plane), %llu presented "
                        "(%llu decoded from video memory), %llu written back, %llu rendered to "
                        "texture; textures %u decoded, %u failed, %u overwritten by a render, %llu "
                        "palette changes",
                        &drawn, &planes, &presented, &decoded, &back, &rtt, &tex, &failed, &over,
                        &palette),
            10)
      << r.out.substr(at, 300);
  EXPECT_GT(drawn, 30u);   // the title renders every frame
  EXPECT_GT(presented, 30u);
  EXPECT_LE(presented, 90u);  // one present per guest frame at most without --present-rate
  EXPECT_EQ(back, 0u);        // no --framebuffer-writeback
  EXPECT_EQ(failed, 0u);
  EXPECT_NE(r.out.find("\nwindow: last shown 640x480 "), std::string::npos);

  // The screenshot of the 60th present: the title's 640 x 480 picture, with
  // more than its background colour in it.
  EXPECT_NE(r.out.find("\nwrote screenshot-000.ppm: presented frame 60, guest frame "),
            std::string::npos)
      << r.out;
  const std::string ppm = testkit::slurp(root_ / "screenshot-000.ppm");
  const std::string header = "P6\n640 480\n255\n";
  ASSERT_EQ(ppm.compare(0, header.size(), header), 0);
  ASSERT_EQ(ppm.size(), header.size() + 640u * 480u * 3u);
  const std::string background = ppm.substr(header.size(), 3);
  size_t other = 0;
  for (size_t i = header.size(); i + 3 <= ppm.size(); i += 3) other += ppm.compare(i, 3, background) != 0;
  EXPECT_GT(other, 640u * 480u / 10);  // the triangle, the quad and the texture
}

TEST_F(WindowRun, ScaleSetsTheDrawingSize) {
  const Outcome r = run({"--max-frames", "4", "--scale", "3"});
  if (no_vulkan(r)) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.line("window: ").find(", drawing at 1920x1440, showing "), std::string::npos)
      << r.out;
}

}  // namespace
