// Captures and screenshots written by a Live without a window, run in a
// temporary working directory: the PPM bytes, the capture's file set, names
// and summary, the scene dump's text, the frame-rate overlay's triangles and
// the projection-matrix scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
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
#include "render/vk/context.h"
#include "sched/scheduler.h"
#include "support/process.h"

namespace vexil::host {
namespace {

namespace fs = std::filesystem;

using Machine = live_fixture::LiveMachine;

// Binary mode keeps the bytes exact for the size and content comparisons. A file that cannot be
// opened reads as an empty string, so a missing file shows up as a failed comparison in the
// caller.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The expected PPM of pixel words: header, then red, green, blue per pixel.
std::string ppm_of(const std::vector<u32>& px, u32 w, u32 h) {
  // Red sits in the lowest byte of a pixel word and the top byte is dropped: 0x000000FF comes out
  // as FF 00 00, and 0xFF102030 as 30 20 10. The vector must hold at least w * h words.
  std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    s += char(px[i] & 0xFF);
    s += char((px[i] >> 8) & 0xFF);
    s += char((px[i] >> 16) & 0xFF);
  }
  return s;
}

// Each test runs in a fresh working directory of its own.
class InTempDir : public ::testing::Test {
 protected:
  // The code under test writes to relative names, so the working directory decides where its files
  // land. The old directory is remembered before the change; the clock value and the test's name
  // together keep the new one apart from those of other tests and runs.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("vexil-capture-" + std::to_string(steady_now_ns()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Step out before deleting: otherwise the process would be left standing in a directory that
    // no longer exists, and the next SetUp could not read its current path.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before a test compares them
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path old_, dir_;
};

using WritePpm = InTempDir;

TEST_F(WritePpm, WritesRowsTopFirstWithoutAlpha) {
  // Each channel gets its own full-value pixel, and 0x12345678 has four different bytes, so a
  // swapped channel shows: it must come out as 78 56 34, without the 12. The alpha values vary to
  // prove that they play no part.
  const u32 px[6] = {0xFF0000FFu, 0x8000FF00u, 0x00FF0000u, 0x12345678u, 0xFFFFFFFFu, 0x00000000u};
  write_ppm("a.ppm", px, 3, 2);
  // The lengths are given because the bytes contain zeros; built from the plain literal, the
  // string would end at the first one.
  const std::string expected = std::string("P6\n3 2\n255\n") +
                               std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9) +
                               std::string("\x78\x56\x34\xFF\xFF\xFF\x00\x00\x00", 9);
  EXPECT_EQ(read_file(dir_ / "a.ppm"), expected);
}

// Each call lacks just one thing: the pixels, the width or the height. Not even an empty file may
// be left behind.
TEST_F(WritePpm, NoFileForNoPicture) {
  const u32 px[4] = {};
  write_ppm("null.ppm", nullptr, 2, 2);
  write_ppm("w0.ppm", px, 0, 2);
  write_ppm("h0.ppm", px, 2, 0);
  EXPECT_TRUE(files().empty());
}

TEST_F(WritePpm, AFileThatCannotBeWrittenSaysSo) {
  // A directory of the same name blocks the open whatever rights the test runs with, which a
  // read-only file would not do for a privileged user.
  fs::create_directory(dir_ / "taken.ppm");  // a folder where the file should go
  const u32 px[1] = {0};
  ::testing::internal::CaptureStderr();
  write_ppm("taken.ppm", px, 1, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cannot write taken.ppm\n");
}

// A Live showing a decoded 4 x 2 guest framebuffer.
class Capture : public InTempDir {
 protected:
  // The base SetUp comes first so that anything written lands in the temporary directory. The
  // counters below all differ (77, 5, 3, 2, 1 and 4), so a summary line that printed the wrong one
  // would not match.
  void SetUp() override {
    InTempDir::SetUp();
    Live& l = live();
    l.displayed.width = 4;
    l.displayed.height = 2;
    l.displayed.address = 0x200000;
    l.displayed.display_on = true;
    // Eight words for the 4 x 2 display set above. The two must agree for a picture to be written;
    // NoPictureMeansNoFileAndNoClaim breaks that agreement on purpose.
    l.cpu_pixels = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF102030u,
                    0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    // Makes the picture come from cpu_pixels instead of the renderer, which the summary reports as
    // "source: video memory".
    l.shows_render = false;
    l.guest_frame = 77;
    l.presents = 5;
    l.renders = 3;
    l.background_planes = 2;
    l.write_backs = 1;
    m_.core.counters.renders = 4;
    // The step is one more than 4096, so the k-th mark lies k bytes into the k-th 4096-byte block
    // and holds the low byte of k: offset 8194 gets 2. A dump that was shifted or had blocks
    // exchanged would differ.
    for (u32 i = 0; i < mem::DcMemory::vram_size(); i += 4097) m_.memory.vram()[i] = u8(i >> 12);
    // Gives the registers distinct values. Above 255 the product carries between bytes, so the
    // byte order matters too: register 511 holds 0x010100FF.
    for (u32 k = 0; k < pvr::Core::kRegCount; ++k) m_.core.registers[k] = k * 0x01010101u;
  }
  Live& live() { return *m_.live; }

  Machine m_;
};

TEST_F(Capture, WritesTheFileSetAndItsSummary) {
  Live& l = live();
  l.last_ta_words = {0x11223344u, 0xAABBCCDDu};
  ::testing::internal::CaptureStdout();
  l.capture_frame();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame 77\n");
  EXPECT_EQ(files(),
            (std::vector<std::string>{"capture-000.ppm", "capture-000.ta", "capture-000.txt",
                                      "capture-000.vram", "capture-000.vram.regs"}));
  EXPECT_EQ(read_file(dir_ / "capture-000.ppm"), ppm_of(l.cpu_pixels, 4, 2));
  // Parameter words are stored lowest byte first: 0x11223344 becomes 44 33 22 11.
  EXPECT_EQ(read_file(dir_ / "capture-000.ta"), std::string("\x44\x33\x22\x11\xDD\xCC\xBB\xAA", 8));
  const std::string vram = read_file(dir_ / "capture-000.vram");
  ASSERT_EQ(vram.size(), 8388608u);
  EXPECT_EQ(std::memcmp(vram.data(), m_.memory.vram(), vram.size()), 0);
  const std::string regs = read_file(dir_ / "capture-000.vram.regs");
  ASSERT_EQ(regs.size(), 2048u * 4);
  // Steps of 511 sample registers 0, 511, 1022, 1533 and 2044, from the start of the file to near
  // its end.
  for (u32 k = 0; k < 2048; k += 511) {
    u32 v = 0;
    // Rebuilds a word stored lowest byte first, by starting at its highest byte and shifting, so
    // the result does not depend on the host's byte order.
    for (int b = 3; b >= 0; --b) v = (v << 8) | u8(regs[4 * k + u32(b)]);
    EXPECT_EQ(v, k * 0x01010101u) << k;
  }
  EXPECT_EQ(testkit::read_text(dir_ / "capture-000.txt"),
            "guest frame 77, presented frame 5\n"
            "renders 3 (4 asked for by the guest), backgrounds 2, written back 1\n"
            "textures: 0 decoded, 0 failed, 0 overwritten\n"
            "display: 4x2 RGB565 at 0x200000, stride +0\n"
            "source: video memory\n"
            "picture: the guest's own frame for this display list\n"
            "parameter words: 2\n");
  EXPECT_EQ(l.capture_count, 1u);
}

// Captures and screenshots count separately: the screenshot between two captures takes number 000
// and leaves the next capture at 001.
TEST_F(Capture, NumbersCapturesAndScreenshotsApart) {
  Live& l = live();
  ::testing::internal::CaptureStdout();
  l.capture_frame();  // no parameter words: no .ta, but the message still lists it
  l.write_screenshot();
  l.capture_frame();
  // Three digits are a minimum width, not a limit. Setting the counters to 1000 shows that the
  // name grows to four digits instead of being cut or wrapping.
  l.capture_count = 1000;
  l.capture_frame();
  l.screenshot_count = 1000;
  l.write_screenshot();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame 77\n"
            "wrote screenshot-000.ppm: presented frame 5, guest frame 77\n"
            "captured capture-001.{ppm,ta,vram,vram.regs,txt} at guest frame 77\n"
            "captured capture-1000.{ppm,ta,vram,vram.regs,txt} at guest frame 77\n"
            "wrote screenshot-1000.ppm: presented frame 5, guest frame 77\n");
  EXPECT_FALSE(fs::exists(dir_ / "capture-000.ta"));
  EXPECT_TRUE(fs::exists(dir_ / "capture-1000.vram.regs"));
  const std::string txt = testkit::read_text(dir_ / "capture-001.txt");
  EXPECT_NE(txt.find("\nparameter words: 0\n"), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "screenshot-000.ppm"), ppm_of(l.cpu_pixels, 4, 2));
  EXPECT_EQ(read_file(dir_ / "screenshot-1000.ppm"), ppm_of(l.cpu_pixels, 4, 2));
  EXPECT_EQ(l.screenshot_count, 1001u);
}

TEST_F(Capture, NoPictureMeansNoFileAndNoClaim) {
  Live& l = live();
  struct Case {
    const char* what;
    // The display describes width * height pixels: 8 in the first two cases, against 0 and 7 held,
    // and 1048576 in the third, against 8. Writing any of these would read past the end of
    // cpu_pixels.
    size_t pixels;
    u32 width, height;
  } cases[] = {
      {"nothing decoded yet", 0, 4, 2},
      {"fewer pixels than the display describes", 7, 4, 2},
      {"a display described far larger", 8, 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    l.cpu_pixels.assign(c.pixels, 0xFFFFFFFFu);
    l.displayed.width = c.width;
    l.displayed.height = c.height;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    l.write_screenshot();
    // GoogleTest allows one open capture per stream, so both must be collected in every pass
    // before the loop starts them again.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // Only the start of the file name is required in the message, which leaves its number and
    // wording free.
    EXPECT_NE(err.find("screenshot-"), std::string::npos) << err;
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(Capture, FileThatCannotBeWrittenIsNotClaimed) {
  // Blocks one file out of the set. The "captured" line stands for the complete set, so a single
  // failure must suppress it while the remaining files are still written.
  fs::create_directory(dir_ / "capture-000.vram");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  live().capture_frame();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cannot write capture-000.vram\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The other files were still written.
  EXPECT_TRUE(fs::exists(dir_ / "capture-000.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "capture-000.vram.regs"));
}

using SceneText = InTempDir;

// Floats are expected with up to nine significant digits, enough to tell any two floats apart: 1/3
// prints as 0.333333343. Words print as eight hex digits with leading zeros, so two dumps can be
// compared as text without losing a difference.
TEST_F(SceneText, DumpsEveryVertexStripAndVolume) {
  render::Scene s;
  s.z_min = 0.5f;
  s.z_max = 1.0f / 3.0f;
  s.strips = 1;
  s.sprites = 2;
  s.vertices.push_back({1.5f, -2.0f, 0.1f, 0.0f, 1.0f, 0xFF00FF00u, 0x1u});
  s.vertices.push_back({640.0f, 480.0f, 1e-7f, 0.25f, 0.75f, 0u, 0xABCDEF01u});
  render::Strip st;
  st.first = 0;
  st.count = 2;
  st.pcw = 0x80000000u;
  st.isp_tsp = 0x1;
  st.tsp = 0x2;
  st.tcw = 0x3;
  st.clip_mode = 2;
  st.clip_x0 = 1;
  st.clip_y0 = 2;
  st.clip_x1 = 640;
  st.clip_y1 = 480;
  // Only this list gets a strip, and the dump shows it as "list 2 1". The empty lists must still
  // appear with a count of 0, so that the list numbers stay complete.
  s.lists[render::kListTranslucent].push_back(st);
  render::ModVolTriangle t;
  // The triangle stores its coordinates by axis, but the dump writes them corner by corner: 1 4
  // 0.5, then 2 5 0.25, then 3 6 0.125. Nine different values make a mixed-up order visible.
  t.x[0] = 1;
  t.x[1] = 2;
  t.x[2] = 3;
  t.y[0] = 4;
  t.y[1] = 5;
  t.y[2] = 6;
  t.z[0] = 0.5f;
  t.z[1] = 0.25f;
  t.z[2] = 0.125f;
  t.instr = 0x20000000u;
  s.triangles.push_back(t);
  write_display_list_text("scene.txt", s);
  EXPECT_EQ(testkit::read_text(dir_ / "scene.txt"),
            "z 0.5 0.333333343\n"
            "strips 1 sprites 2\n"
            "v 1.5 -2 0.100000001 0 1 ff00ff00 00000001\n"
            "v 640 480 1.00000001e-07 0.25 0.75 00000000 abcdef01\n"
            "list 0 0\n"
            "list 1 0\n"
            "list 2 1\n"
            "p 0 2 80000000 00000001 00000002 00000003 ffffffff ffffffff 2 1 2 640 480\n"
            "list 3 0\n"
            "list 4 0\n"
            "modifiers 1\n"
            "m 20000000 1 4 0.5 2 5 0.25 3 6 0.125\n");
}

TEST(FpsOverlay, ScaleFollowsTheWindowWidth) {
  Machine m;
  Live& l = *m.live;
  struct Case {
    u32 width;
    // The widths sit on both sides of each step. The scales agree with 2 for every whole 640
    // pixels of width, and never less than 2: 1279 still gives 2, 1280 gives 4, 1919 gives 4 and
    // 1920 gives 6.
    float scale;
  } cases[] = {{320, 2}, {640, 2}, {1279, 2}, {1280, 4}, {1919, 4}, {1920, 6}, {2560, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::vector<render::vk::OverlayVertex>& v = l.fps_overlay(c.width, 2000);
    ASSERT_FALSE(v.empty());
    // Each rectangle is two triangles, six vertices, so v[0] begins the backdrop and v[6] the
    // first dot. v[2] is the corner opposite v[0], which makes their difference in y the height of
    // the box.
    ASSERT_EQ(v.size() % 6, 0u);
    // The backdrop comes first: its box starts one dot up and left of the text at 4 dots.
    EXPECT_EQ(v[0].x, 3 * c.scale);
    EXPECT_EQ(v[0].y, 3 * c.scale);
    EXPECT_EQ(v[2].y - v[0].y, 9 * c.scale);
    EXPECT_EQ(v[0].r, 0.0f);
    EXPECT_FLOAT_EQ(v[0].a, 192.0f / 255.0f);
    // Then the dots, opaque white.
    EXPECT_EQ(v[6].r, 1.0f);
    EXPECT_EQ(v[6].a, 1.0f);
  }
}

TEST(FpsOverlay, DropsRectanglesOutsideTheWindowAndKeepsTheRestWhole) {
  Machine m;
  Live& l = *m.live;
  l.fps_rate = 59.94;
  l.fps_speed = 1.0;
  // "59.9 FPS  1.00X" at scale 2 from x 8: the first '5' lights columns 0-4,
  // so dots start at x 8, 10, ..., 16, and a 10-wide window ends exactly at one.
  const u32 W = 10, H = 13;
  const std::vector<render::vk::OverlayVertex>& v = l.fps_overlay(W, H);
  size_t kept = 0;
  for (const render::TextRect& r : l.overlay_rects) {
    // A rectangle is dropped only if it starts at or beyond the right or bottom edge. With W = 10
    // one at x 10 goes, while one at x 8 stays at its full width.
    if (r.x >= int(W) || r.y >= int(H)) continue;
    // Dropped rectangles leave no gap, so the count kept so far is also the index of the next
    // one's vertices. The check comes before the pointer is formed, so that a short list fails the
    // test instead of being read past its end.
    ASSERT_LT(kept * 6 + 5, v.size());
    const render::vk::OverlayVertex* q = &v[kept * 6];
    // Corners 0, 1, 2, 0, 2, 3, unclipped.
    EXPECT_EQ(q[0].x, float(r.x));
    EXPECT_EQ(q[0].y, float(r.y));
    EXPECT_EQ(q[1].x, float(r.x + r.w));
    EXPECT_EQ(q[1].y, float(r.y));
    EXPECT_EQ(q[2].x, float(r.x + r.w));
    EXPECT_EQ(q[2].y, float(r.y + r.h));
    EXPECT_EQ(q[3].x, q[0].x);
    EXPECT_EQ(q[4].x, q[2].x);
    EXPECT_EQ(q[5].x, float(r.x));
    EXPECT_EQ(q[5].y, float(r.y + r.h));
    ++kept;
  }
  EXPECT_EQ(v.size(), kept * 6);
  // The backdrop alone would make this 1; more than one proves that dots were compared too.
  EXPECT_GT(kept, 1u);
  bool some_at_edge = false;
  for (const render::TextRect& r : l.overlay_rects) some_at_edge |= r.x == int(W);
  EXPECT_TRUE(some_at_edge);    // the case the rule is about exists
  EXPECT_GT(v[1].x, float(W));  // the backdrop reaches past the window, unclipped
  // The text is rebuilt from scratch each call.
  l.fps_overlay(W, H);
  // The same arguments must give the same count. A call that added to the old vertices would leave
  // twice as many.
  EXPECT_EQ(l.overlay_vertices.size(), kept * 6);
}

class ProjectionScan : public ::testing::Test {
 protected:
  void put(u32 word, const std::vector<float>& m) {
    // The position counts 4-byte words, not bytes: word 128 is byte 512, which the scan reports as
    // 0c000200. The copy goes through memcpy because the memory is addressed as bytes.
    std::memcpy(m_.memory.main_ram() + 4 * size_t(word), m.data(), 4 * m.size());
  }
  std::string scan() {
    ::testing::internal::CaptureStdout();
    m_.live->scan_projection();
    return ::testing::internal::GetCapturedStdout();
  }
  // Builds a matrix that is zero apart from m0, m5, m10, m14 and m15, so each case can vary just
  // the value that should decide it.
  static std::vector<float> matrix(float m0, float m5, float m10, float m14 = 0.0f) {
    std::vector<float> m(16, 0.0f);
    m[0] = m0;
    m[5] = m5;
    m[10] = m10;
    m[14] = m14;
    m[15] = 1.0f;
    return m;
  }
  Machine m_;
};

// Accepted and rejected matrices lie 64 words apart, so the reported address tells which case was
// found: word n appears at 0c000000 + 4n.
TEST_F(ProjectionScan, FindsPerspectiveMatricesAnywhereInRam) {
  m_.live->guest_frame = 9;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  put(0, matrix(1.0f, 1.3333f, -1.0f));
  // The ratio here is 1.3325, close enough to 4:3, so the size of the values alone rules this
  // matrix out.
  put(64, matrix(0.04f, 0.0533f, -1.0f));    // too small
  // Here m0 is the larger of the pair, whereas in the first matrix m5 is; the ratio counts either
  // way round.
  put(128, matrix(-1.7778f, 1.0f, -1.01f));  // 16:9, sign does not matter
  std::vector<float> skew = matrix(1.0f, 1.3333f, -1.0f);
  // The first matrix again, with one entry off the diagonal that is tiny but not zero. That is
  // enough to reject it.
  skew[4] = 1e-5f;
  put(192, skew);
  put(256, matrix(1.0f, 1.3333f, -0.4f, -0.6f));  // perspective through m14
  // Differs from an acceptable matrix in m10 only. Comparisons with a NaN are false, so a test
  // phrased as "reject if out of range" would let it through.
  put(320, matrix(1.0f, 1.3333f, nan, -0.6f));
  put(384, matrix(1.0f, 1.5f, -1.0f));     // neither 4:3 nor 16:9
  // 4/3 - 1.3134 is about 0.0199, under the tolerance of 0.02.
  put(448, matrix(1.0f, 1.3134f, -1.0f));  // just inside 0.02 of 4:3
  // 16 MiB of RAM hold 4194304 words. A matrix starting here ends with the very last one, at
  // address 0cffffc0; a scan that stopped one start too early would miss it. Its 100 to 75 is
  // again 4:3.
  const u32 last = 4194304 - 16;           // the last start: 16 words before the end
  put(last, matrix(100.0f, 75.0f, -2.0f));
  const std::string out = scan();
  // Only the first line is compared in full, which fixes the format. For the others the address is
  // enough.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "matrix 0c000000 ratio 1.3333 m00 1.0000 m11 1.3333 m22 -1.0000 perspective: 1.0000 "
            "0.0000 0.0000 0.0000 0.0000 1.3333 0.0000 0.0000 0.0000 0.0000 -1.0000 0.0000 0.0000 "
            "0.0000 0.0000 1.0000\n");
  std::vector<std::string> addresses;
  std::istringstream lines(out);
  // Takes the eight hex digits after "matrix " and passes over lines that begin otherwise, such as
  // the closing count.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("matrix ", 0) == 0) addresses.push_back(line.substr(7, 8));
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"0c000000", "0c000200", "0c000400", "0c000700", "0cffffc0"}));
  EXPECT_NE(out.find("\nprojection scan at frame 9: 5 candidate(s)\n"), std::string::npos);
}

TEST_F(ProjectionScan, StopsAfterTwelve) {
  // Two more than the limit. The 13th matrix has k = 12, so it starts at word 768, byte 0xc00, the
  // address that must be absent below. The closing count must also say 12, not 14.
  for (u32 k = 0; k < 14; ++k) put(64 * k, matrix(1.0f, 1.3333f, -1.0f));
  const std::string out = scan();
  size_t count = 0;
  for (size_t p = out.find("matrix "); p != std::string::npos; p = out.find("matrix ", p + 1))
    ++count;
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(out.find("0c000c00"), std::string::npos);  // the 13th
  EXPECT_NE(out.find("projection scan at frame 0: 12 candidate(s)\n"), std::string::npos);
}

// ---- With a Vulkan device: pictures that come from the renderer. ----

Machine* machine_with_device(std::string& why) { return live_fixture::machine_with_device(32, 16, why); }

// An opaque white rectangle, drawn whatever the depth.
render::Scene white_rect(float x0, float x1) {
  render::Scene s;
  render::Strip st;
  st.count = 4;
  st.isp_tsp = 7u << 29;
  st.tsp = 2u << 22;
  // Zigzag order: top left, top right, bottom left, bottom right. The strip's two triangles then
  // share the diagonal and fill the rectangle, over all 16 lines of the target.
  const float xs[4] = {x0, x1, x0, x1}, ys[4] = {0, 0, 16, 16};
  for (int i = 0; i < 4; ++i) {
    render::Vertex v;
    v.x = xs[i];
    v.y = ys[i];
    v.z = 0.5f;
    v.base = 0xFFFFFFFFu;
    s.vertices.push_back(v);
  }
  s.lists[render::kListOpaque].push_back(st);
  s.strips = 1;
  return s;
}

using CaptureVulkan = InTempDir;

TEST_F(CaptureVulkan, WritesTheRenderersPictureAndTheInterpolatedOne) {
  std::string why;
  Machine* m = machine_with_device(why);
  if (m == nullptr) {
    // Only a machine without Vulkan skips the test. Any other reason is a failure, so that a
    // broken setup does not pass unnoticed.
    if (why.rfind("no Vulkan", 0) == 0) GTEST_SKIP() << why;
    FAIL() << why;
  }
  Live& l = *m->live;
  // White covers columns 0 to 7 of 32, so the samples at x 4 and x 12 fall on either side of its
  // edge.
  ASSERT_TRUE(l.target.render_frame(l.renderer, white_rect(0, 8), l.frame_params, true));
  l.shows_render = true;
  l.displayed.width = 32;
  l.displayed.height = 16;
  l.displayed.display_on = true;
  ::testing::internal::CaptureStdout();
  l.write_screenshot();
  ::testing::internal::GetCapturedStdout();
  const std::string shot = read_file(dir_ / "screenshot-000.ppm");
  // The header "P6\n32 16\n255\n" is 13 bytes long; the lambda below relies on this offset and on
  // the width of 32.
  ASSERT_EQ(shot.size(), 13u + 32 * 16 * 3);
  auto red = [](const std::string& ppm, int x, int y) {
    return u8(ppm[13 + 3 * size_t(y * 32 + x)]);
  };
  EXPECT_EQ(red(shot, 4, 8), 255);
  EXPECT_EQ(red(shot, 12, 8), 0);

  // A present that showed an interpolated render: the capture holds that picture and its scene.
  l.interp_target = std::make_unique<render::vk::OffscreenTarget>();
  ASSERT_TRUE(l.interp_target->create(&l.window.context, 32, 16));
  // This rectangle covers columns 16 to 23 and does not overlap the first, so the samples at x 4
  // and x 20 tell which of the two pictures was written.
  l.interpolated_scene = white_rect(16, 24);
  ASSERT_TRUE(
      l.interp_target->render_frame(l.renderer, l.interpolated_scene, l.frame_params, false));
  // From here on a capture takes its picture from this target and adds the .interp file, although
  // shows_render is still set.
  l.interp_image = l.interp_target.get();
  ::testing::internal::CaptureStdout();
  l.capture_frame();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "captured capture-000.{ppm,ta,vram,vram.regs,txt,interp} at guest frame 0\n");
  const std::string pic = read_file(dir_ / "capture-000.ppm");
  ASSERT_EQ(pic.size(), shot.size());
  EXPECT_EQ(red(pic, 4, 8), 0);
  EXPECT_EQ(red(pic, 20, 8), 255);
  // The expected text comes from the same writer, so this checks which scene was dumped; the
  // format itself is checked in DumpsEveryVertexStripAndVolume.
  write_display_list_text("expected.interp", l.interpolated_scene);
  EXPECT_EQ(read_file(dir_ / "capture-000.interp"), read_file(dir_ / "expected.interp"));
  const std::string txt = testkit::read_text(dir_ / "capture-000.txt");
  EXPECT_NE(
      txt.find("\nsource: the renderer\n"
               "picture: the interpolated frame (the .ta below did not draw it; .interp did)\n"),
      std::string::npos)
      << txt;
  // The machine outlives this test, so the pointer is cleared to keep a later user from capturing
  // the interpolated picture.
  l.interp_image = nullptr;
}

// ---- In a window (under Xvfb): the swapchain image as presented. ----

TEST_F(CaptureVulkan, ScreenshotOfThePresentedImage) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    GTEST_SKIP() << "no display (run under xvfb-run)";
  // Kept for the process like the headless machine, for the same reason.
  static Machine* m = nullptr;
  static std::string failure;
  // The outcome is kept either way: a machine that started is used again when the test repeats in
  // the same process, and a recorded failure is reported again without another attempt.
  if (m == nullptr && failure.empty()) {
    auto* made = new Machine;
    if (made->live->start(1, false, "capture test", 0.0, render::vk::DisplayMode::windowed)) {
      m = made;
      // atexit takes a plain function, so the lambda may not capture anything; it reaches the
      // machine through the static pointer, which was set just before.
      std::atexit([] {
        Live& kept = *m->live;
        kept.presenter.release();
        kept.target.release();
        kept.renderer.release();
      });
    } else {
      failure = made->live->error;
    }
  }
  if (m == nullptr) {
    // A start that failed for want of a display or of Vulkan is recognised by words in its message
    // and skips the test. Any other message fails it.
    if (failure.find("Vulkan") != std::string::npos || failure.find("vk") != std::string::npos ||
        failure.find("display") != std::string::npos || failure.find("SDL") != std::string::npos)
      GTEST_SKIP() << failure;
    FAIL() << failure;
  }
  Live& l = *m->live;
  // A red 640 x 480 RGB565 display, whichever bytes of video memory it reads.
  for (u32 i = 0; i < mem::DcMemory::vram_size(); i += 2) {
    // The two bytes form the little-endian word 0xF800, in RGB565 full red without green or blue.
    // With all of video memory filled, the start address and line layout cannot change the
    // picture.
    m->memory.vram()[i] = 0x00;
    m->memory.vram()[i + 1] = 0xF8;
  }
  m->core.reg(pvr::Core::FB_R_CTRL) = 1u | (1u << 2) | (1u << 23);
  m->core.reg(pvr::Core::FB_R_SOF1) = 0x200000;
  // Both sizes are stored less one: 640 pixels of two bytes are 320 words, giving 319, and 480
  // lines give 479.
  m->core.reg(pvr::Core::FB_R_SIZE) = 319u | (479u << 10) | (1u << 20);
  l.screenshot_presented = true;
  ::testing::internal::CaptureStdout();
  // A present can succeed without showing a picture, so up to five guest frames are offered and
  // the loop ends once one has been counted.
  for (u64 frame = 1; frame <= 5 && l.presents == 0; ++frame) ASSERT_TRUE(l.present(frame, 0, 1.0));
  ::testing::internal::GetCapturedStdout();
  ASSERT_GE(l.presents, 1u);
  ::testing::internal::CaptureStdout();
  l.write_screenshot();
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind(
                "wrote screenshot-000.ppm: presented frame ", 0),
            0u);
  const std::string shot = read_file(dir_ / "screenshot-000.ppm");
  // The file has the size of the window, not the 640 x 480 of the guest's display, because it
  // holds the presented image.
  const u32 w = l.window.extent.width, h = l.window.extent.height;
  const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ASSERT_EQ(shot.size(), header.size() + size_t(w) * h * 3);
  EXPECT_EQ(shot.substr(0, header.size()), header);
  // Row h / 2, column w / 2, three bytes per pixel: in a 640 x 480 window this is 461760 bytes
  // past the header. The bounds below are loose, so the colour need not survive scaling and
  // conversion exactly.
  const size_t centre = header.size() + 3 * (size_t(h / 2) * w + w / 2);
  EXPECT_GT(u8(shot[centre]), 200);
  EXPECT_LT(u8(shot[centre + 1]), 50);
  EXPECT_LT(u8(shot[centre + 2]), 50);
}

}  // namespace
}  // namespace vexil::host
