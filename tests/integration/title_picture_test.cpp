// The bundled test title's scenes, run in a window (under the test's display,
// on whatever Vulkan device it has), captured and compared with the colours
// the title asked for. The expected colours come from the title's own data
// (scene_data.h: its texels, palette and vertex colours) through this file's
// arithmetic of the hardware's texel and framebuffer formats, never through
// the renderer's. Points lie inside primitives and texels, where the colour
// is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sh4/types.h"
#include "support/process.h"

extern "C" {
#include "scene_data.h"
}

#ifndef VEXIL_BOOT_EXE
#error "VEXIL_BOOT_EXE names the executable under test"
#endif

namespace {

namespace fs = std::filesystem;
using vexil::u32;
using vexil::u64;
using vexil::u8;

// ---- The hardware's colour formats, done here ------------------------------

u32 rgb(u32 argb) { return argb & 0xFFFFFFu; }
u32 pack(u32 r, u32 g, u32 b) { return r << 16 | g << 8 | b; }
u32 widen5(u32 c) { return c << 3 | c >> 2; }
u32 widen6(u32 c) { return c << 2 | c >> 4; }

// A texel of a 16-bit format as the texture unit reads it: fields widened by
// repeating their top bits.
u32 texel16_rgb(u32 format, u32 t) {
  switch (format) {
    case TF_ARGB1555: return pack(widen5(t >> 10 & 31), widen5(t >> 5 & 31), widen5(t & 31));
    case TF_RGB565: return pack(widen5(t >> 11), widen6(t >> 5 & 63), widen5(t & 31));
    default: return pack((t >> 8 & 15) * 17, (t >> 4 & 15) * 17, (t & 15) * 17);  // ARGB4444
  }
}
u32 texel16_alpha(u32 format, u32 t) {
  return format == TF_ARGB1555 ? (t & 0x8000 ? 255 : 0) : format == TF_ARGB4444 ? (t >> 12) * 17 : 255;
}

// What texel (x, y) of a title texture looks like.
u32 texel_rgb(int t, u32 x, u32 y) {
  const u32 v = tex_texel(t, x, y);
  switch (t) {
    case TX_YUV422: {
      const u32 luma = v >> 8;  // U = V = 128: grey
      return pack(luma, luma, luma);
    }
    case TX_PAL4:
    case TX_PAL8: return rgb(palette_entry(palette_base(t) + v));
    case TX_VQ: return texel16_rgb(TF_RGB565, vq_code(v, (x & 1) << 1 | (y & 1)));
    default: return texel16_rgb(tex_format(t), v);
  }
}

// A display pixel of an RGB565 framebuffer: the fields shifted up, the low
// bits filled from FB_R_CTRL's concat value (0 here).
u32 fb565_rgb(u32 p) { return pack((p >> 11) << 3, (p >> 5 & 63) << 2, (p & 31) << 3); }

// CRC-32 as zlib computes it, a bit at a time.
u32 crc32_of(const std::vector<unsigned char>& bytes) {
  u32 c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0xEDB88320u : 0);
  }
  return ~c;
}

// ---- Running the title -----------------------------------------------------

struct Picture {
  u32 width = 0, height = 0;
  std::string rgb;  // PPM body
  u32 at(u32 x, u32 y) const {
    const size_t i = (size_t(y) * width + x) * 3;
    return u32(u8(rgb[i])) << 16 | u32(u8(rgb[i + 1])) << 8 | u8(rgb[i + 2]);
  }
  // The pixel that shows guest pixel (x, y) of a 640x480 picture presented
  // at this picture's size.
  u32 at_guest(u32 x, u32 y) const { return at((2 * x + 1) * width / 1280, (2 * y + 1) * height / 960); }
  bool read(const fs::path& path) {
    const std::string ppm = testkit::slurp(path);
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 255) return false;
    const size_t body = size_t(used) + 1;
    if (ppm.size() != body + size_t(w) * h * 3) return false;
    width = w, height = h, rgb = ppm.substr(body);
    return true;
  }
};

struct Point {
  u32 x, y, want;
  std::string what;
};

std::string hex(u32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "%06x", v);
  return b;
}

// Every point of the list that does not show its colour, in one message.
// Points are guest pixels; a presented picture maps them to its own size.
std::string mismatches(const Picture& p, const std::vector<Point>& points, bool presented = false) {
  std::string out;
  for (const Point& pt : points) {
    const u32 got = presented ? p.at_guest(pt.x, pt.y) : p.at(pt.x, pt.y);
    if (got != pt.want)
      out += pt.what + " at (" + std::to_string(pt.x) + ", " + std::to_string(pt.y) + "): " +
             hex(got) + ", want " + hex(pt.want) + "\n";
  }
  return out;
}

class TitlePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      GTEST_SKIP() << "no display (run under xvfb-run)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A random suffix keeps apart runs of the same test by other builds on the machine.
    root_ = fs::temp_directory_path() / (std::string("vexil_pictures_") + info->name() + "_" +
                                         std::to_string(std::random_device{}()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    // Under wine the program's output files can still be held for a moment
    // after it exits; a folder left in the temporary folder is no failure.
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  testkit::ProcessResult run(const std::vector<std::string>& args, const std::string& env = "") {
    const std::string leaks = VEXIL_SANITIZED ? "ASAN_OPTIONS=detect_leaks=0" : "";
    std::vector<std::string> all = {"--config", std::string(VEXIL_TESTTITLE_DIR) + "/testtitle.toml",
                                    "--window", "--unthrottled", "--no-audio", "--vmu",
                                    (root_ / "card.bin").string()};
    all.insert(all.end(), args.begin(), args.end());
    return testkit::run_program(VEXIL_BOOT_EXE, all, root_, root_ / "home", leaks + " " + env);
  }

  static bool no_vulkan(const testkit::ProcessResult& r) {
    return r.code == 2 && r.err.find("window: ") != std::string::npos &&
           (r.err.find("Vulkan") != std::string::npos || r.err.find("vk") != std::string::npos);
  }

  // The title's picture at step `step` of scene `scene` (its first pass):
  // presented frame N shows title frame N, give or take one. The title's
  // serial line for the scene and the screenshot's guest frame confirm that
  // the picture lies inside the scene, away from its first and last frames.
  // With --screenshot-presented among extra the picture is the one in the
  // window, at the window's size.
  bool shoot(int scene, u32 step, Picture& picture, const std::vector<std::string>& extra = {},
             u32 height = 480) {
    const bool in_window =
        std::find(extra.begin(), extra.end(), "--screenshot-presented") != extra.end();
    const u32 frame = SCENE_FIRST_FRAME + SCENE_FRAMES * u32(scene) + step;
    std::vector<std::string> args = {"--max-frames", std::to_string(frame + 4), "--screenshot-at",
                                     std::to_string(frame)};
    args.insert(args.end(), extra.begin(), extra.end());
    last_ = run(args);
    if (no_vulkan(last_)) {
      skipped_ = true;
      return false;
    }
    EXPECT_EQ(last_.code, 0) << last_.out << last_.err;
    unsigned vblank = 0, scene_frame = 0;
    const std::string mark = "scene " + std::to_string(scene) + " (";
    const size_t at = last_.out.find(mark);
    EXPECT_NE(at, std::string::npos) << last_.out;
    if (at == std::string::npos) return false;
    const size_t tail = last_.out.find(") at frame ", at);
    EXPECT_EQ(std::sscanf(last_.out.c_str() + tail, ") at frame %u, vblank %u", &scene_frame, &vblank), 2);
    EXPECT_EQ(scene_frame, frame - step);
    unsigned presented = 0;
    unsigned long long guest = 0;
    const size_t shot = last_.out.find("wrote screenshot-000.ppm: ");
    EXPECT_NE(shot, std::string::npos) << last_.out << last_.err;
    if (shot == std::string::npos) return false;
    EXPECT_EQ(std::sscanf(last_.out.c_str() + shot, "wrote screenshot-000.ppm: presented frame %u, guest frame %llu",
                          &presented, &guest),
              2);
    EXPECT_GE(guest, vblank + 2ull) << "the picture is from the scene before";
    EXPECT_LE(guest, vblank + SCENE_FRAMES - 3ull) << "the picture is from the scene after";
    EXPECT_TRUE(picture.read(root_ / "screenshot-000.ppm"));
    if (in_window) {
      EXPECT_EQ(picture.width * 3, picture.height * 4) << picture.width << "x" << picture.height;
      return picture.width >= 640 && picture.width * 3 == picture.height * 4;
    }
    EXPECT_EQ(picture.width, 640u);
    EXPECT_EQ(picture.height, height);
    return picture.width == 640 && picture.height == height;
  }

  fs::path root_;
  testkit::ProcessResult last_;
  bool skipped_ = false;
};

#define SHOOT(scene, step, picture, ...)                                  \
  do {                                                                    \
    const bool shot_ok = shoot(scene, step, picture, ##__VA_ARGS__);      \
    if (skipped_) GTEST_SKIP() << last_.err;                              \
    ASSERT_TRUE(shot_ok);                                                 \
  } while (0)

// The centre of texel (tx, ty) of a texture drawn from (x, y), px a texel.
Point texel_point(int t, u32 x, u32 y, u32 px, u32 tx, u32 ty, u32 want, const std::string& what) {
  return {x + tx * px + px / 2, y + ty * px + px / 2, want,
          what + " texel " + std::to_string(tx) + "," + std::to_string(ty) + " of texture " + std::to_string(t)};
}

// Every texture format and layout, and the three upload paths: a few texels
// of each, the corners and some off the diagonal (where a wrong twiddle or
// line pitch shows), point sampled and drawn by decal.
TEST_F(TitlePictures, TextureFormats) {
  Picture p;
  SHOOT(SCENE_TEXTURES, 7, p);
  std::vector<Point> points;
  for (int t = 0; t <= TX_STRIDE; ++t) {
    std::vector<std::pair<u32, u32>> texels = {{0, 0}, {1, 0}, {0, 1}, {3, 5}, {6, 2}, {7, 7}};
    if (t == TX_STRIDE) texels = {{0, 0}, {31, 1}, {32, 2}, {50, 4}, {64, 6}, {95, 7}};
    for (const auto& [tx, ty] : texels)
      points.push_back(texel_point(t, tile_x(t), tile_y(t), tile_pixels(t), tx, ty, texel_rgb(t, tx, ty), "decal"));
  }
  EXPECT_EQ(mismatches(p, points), "");
  // Between the tiles: the background plane.
  EXPECT_EQ(p.at(100, 300), rgb(SCENE_BACKGROUND));
}

// The four shading instructions (translucent quads show where the pixel's
// alpha is 0 by the background), the offset colour, the colour clamp, and a
// flat quad whose two triangles each take their last vertex's colour.
TEST_F(TitlePictures, Shading) {
  Picture p;
  SHOOT(SCENE_SHADING, 7, p);
  std::vector<Point> points;
  const u32 bg = rgb(SCENE_BACKGROUND);
  for (const shade_quad& q : shade_quads) {
    for (const auto& [tx, ty] : std::vector<std::pair<u32, u32>>{{0, 0}, {1, 1}, {5, 0}, {6, 3}}) {
      const u32 t = tex_texel(TX_SHADE, tx, ty);
      const u32 T = texel16_rgb(TF_ARGB1555, t);
      const bool texture_alpha = texel16_alpha(TF_ARGB1555, t) == 255;
      const bool base_alpha = (q.base >> 24) == 255;
      u32 colour = 0;
      bool opaque = true;
      for (int shift = 0; shift <= 16; shift += 8) {
        const u32 tc = T >> shift & 255, bc = q.base >> shift & 255, oc = q.offset >> shift & 255;
        u32 c = 0;
        switch (q.instruction) {
          case 0: c = tc; break;                                // decal
          case 1: case 3: c = tc * bc / 255; break;             // modulate (alpha): T is 0 or 255
          default: c = texture_alpha ? tc : bc; break;          // decal alpha, texture alpha 0 or 1
        }
        colour |= std::min(c + oc, 255u) << shift;
      }
      switch (q.instruction) {
        case 0: case 1: opaque = texture_alpha; break;
        case 2: opaque = base_alpha; break;
        default: opaque = texture_alpha && base_alpha; break;
      }
      if (!q.translucent) opaque = true;
      points.push_back(texel_point(TX_SHADE, q.x, q.y, 8, tx, ty, opaque ? colour : bg,
                                   "instruction " + std::to_string(q.instruction)));
    }
  }
  points.push_back({CLAMP_X + 32, CLAMP_Y + 32, rgb(CLAMP_MAX), "white clamped"});
  // The strip runs bottom left, top left, bottom right, top right: the lower
  // left triangle ends at the bottom right corner, the upper right one at
  // the top right.
  points.push_back({FLAT_X + 24, SHADE_QUAD_Y + 72, rgb(shade_corners[2]), "flat, first triangle"});
  points.push_back({FLAT_X + 104, SHADE_QUAD_Y + 24, rgb(shade_corners[3]), "flat, second triangle"});
  EXPECT_EQ(mismatches(p, points), "");

  // Gouraud: near each corner its colour, give or take the gradient; the
  // middle is none of them.
  auto near = [&](u32 x, u32 y, u32 want) {
    const u32 got = p.at(x, y);
    for (int s = 0; s <= 16; s += 8)
      if (std::abs(int(got >> s & 255) - int(want >> s & 255)) > 24) return false;
    return true;
  };
  const u32 gx = GOURAUD_X, gy = SHADE_QUAD_Y;
  EXPECT_TRUE(near(gx + 2, gy + SHADE_QUAD_H - 2, rgb(shade_corners[0]))) << hex(p.at(gx + 2, gy + SHADE_QUAD_H - 2));
  EXPECT_TRUE(near(gx + 2, gy + 2, rgb(shade_corners[1]))) << hex(p.at(gx + 2, gy + 2));
  EXPECT_TRUE(near(gx + SHADE_QUAD_W - 2, gy + SHADE_QUAD_H - 2, rgb(shade_corners[2])));
  EXPECT_TRUE(near(gx + SHADE_QUAD_W - 2, gy + 2, rgb(shade_corners[3])));
  for (const u32 c : shade_corners) EXPECT_NE(p.at(gx + 64, gy + 48), rgb(c));
}

// Table fog (full throughout), vertex fog by the offset alpha, punch-through
// against the alpha reference, and translucent quads sent nearest first but
// drawn back to front.
TEST_F(TitlePictures, FogPunchThroughAndSorting) {
  Picture p;
  SHOOT(SCENE_FOG, 7, p);
  const u32 bg = rgb(SCENE_BACKGROUND);
  std::vector<Point> points = {
      {FOG_TABLE_X + 32, FOG_Y + 32, rgb(FOG_RAM_COLOUR), "table fog"},
      {FOG_VERTEX_X + 32, FOG_Y + 32, rgb(FOG_VERT_COLOUR), "vertex fog, offset alpha 255"},
      {FOG_NONE_X + 32, FOG_Y + 32, rgb(FOG_BASE), "vertex fog, offset alpha 0"},
      {130, 230, rgb(sort_quads[0].colour), "red over green"},
      {200, 270, rgb(sort_quads[1].colour), "green over blue"},
      {164, 250, rgb(sort_quads[0].colour), "red over both"},
      {250, 320, rgb(sort_quads[2].colour), "blue alone"},
      {60, 180, rgb(sort_quads[0].colour), "red alone"},
  };
  for (u32 ty = 0; ty < 2; ++ty)
    for (u32 tx = 0; tx < 4; ++tx) {
      const u32 t = tex_texel(TX_PUNCH, tx, ty);
      const bool kept = texel16_alpha(TF_ARGB4444, t) >= PUNCH_REF;
      points.push_back(texel_point(TX_PUNCH, PUNCH_X, PUNCH_Y, 8, tx, ty,
                                   kept ? texel16_rgb(TF_ARGB4444, t) : bg,
                                   "punch-through alpha " + std::to_string(t >> 12)));
    }
  EXPECT_EQ(mismatches(p, points), "");
}

// Depth compare modes against a grey quad at depth 2 (the upper half of each
// quad) and the background (the lower half); culling of each winding in each
// direction; a user clip rectangle kept inside and cut out.
TEST_F(TitlePictures, DepthCullingAndClipping) {
  Picture p;
  SHOOT(SCENE_DEPTH, 7, p);
  const u32 bg = rgb(SCENE_BACKGROUND), grey = rgb(DEPTH_REF_COLOUR);
  std::vector<Point> points;
  for (const depth_quad& d : depth_quads) {
    // Stored depths: 2 over the grey quad, the background's (far smaller) below.
    auto passes = [&](float stored) {
      switch (d.mode) {
        case 0: return false;
        case 1: return d.z < stored;
        case 4: return d.z > stored;
        default: return true;
      }
    };
    const std::string what = "depth mode " + std::to_string(d.mode) + " at z " + std::to_string(int(d.z));
    points.push_back({d.x0 + 24, 112, passes(2.0f) ? rgb(d.colour) : grey, what + " over grey"});
    points.push_back({d.x0 + 24, 160, passes(0.0001f) ? rgb(d.colour) : bg, what + " over the background"});
  }
  for (const cull_triangle& c : cull_triangles) {
    // Mode 2 culls what runs counter-clockwise on the screen, mode 3 what runs clockwise.
    const bool culled = c.mode == 2 ? !c.clockwise : c.clockwise != 0;
    points.push_back({c.x0 + 24, CULL_Y + 72, culled ? bg : rgb(c.colour),
                      "cull mode " + std::to_string(c.mode) + (c.clockwise ? ", clockwise" : ", counter-clockwise")});
  }
  for (const clip_quad& c : clip_quads) {
    const u32 inside_x = c.tiles[0] * 32 + 48, inside_y = c.tiles[1] * 32 + 32;
    const bool keep_inside = c.mode == 2;
    points.push_back({inside_x, inside_y, keep_inside ? rgb(c.colour) : bg, "clip mode " + std::to_string(c.mode) + " inside"});
    points.push_back({c.x0 + 8, CLIP_Y0 + 8, keep_inside ? bg : rgb(c.colour), "clip mode " + std::to_string(c.mode) + " outside"});
  }
  EXPECT_EQ(mismatches(p, points), "");
}

// A frame rendered into a texture (RGB565, scan order) and drawn by the next
// frame as a sprite twice its size, as the window presents it.
TEST_F(TitlePictures, RenderToTextureIsDrawnNextFrame) {
  Picture p;
  SHOOT(SCENE_RTT, 7, p, {"--screenshot-presented"});
  std::vector<Point> points;
  for (u32 q = 0; q < 4; ++q)
    points.push_back({RTT_SPRITE_X + 64 * (q & 1) + 32, RTT_SPRITE_Y + 64 * (q >> 1) + 32, rgb(rtt_quadrants[q]),
                      "quadrant " + std::to_string(q)});
  EXPECT_EQ(mismatches(p, points, true), "");
  EXPECT_NE(last_.out.find(" rendered to texture;"), std::string::npos);
  EXPECT_EQ(last_.out.find(", 0 rendered to texture;"), std::string::npos) << last_.out;
}

// With --framebuffer-writeback the title finds its bands in video memory, as
// drawn, through the CPU's 32-bit view: the CRC it prints is that of the bands
// in RGB565, and it says so. The window presents the frame.
TEST_F(TitlePictures, WriteBackIsReadBackByTheTitle) {
  Picture p;
  SHOOT(SCENE_WRITEBACK, 8, p, {"--framebuffer-writeback", "--screenshot-presented"});
  std::vector<unsigned char> lines;
  for (u32 y = 0; y < WRITEBACK_LINES; ++y)
    for (u32 x = 0; x < 640; ++x) {
      const u32 c = writeback_bands[x / 160];
      const u32 w = ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31);
      lines.push_back(static_cast<unsigned char>(w));
      lines.push_back(static_cast<unsigned char>(w >> 8));
    }
  char want[96];
  std::snprintf(want, sizeof want, " written back: crc32 0x%08x over %u lines, as drawn\n", crc32_of(lines),
                WRITEBACK_LINES);
  EXPECT_NE(last_.out.find(want), std::string::npos) << want << "\n" << last_.out;
  std::vector<Point> points;
  for (u32 i = 0; i < 4; ++i) points.push_back({160 * i + 80, 8, rgb(writeback_bands[i]), "band " + std::to_string(i)});
  EXPECT_EQ(mismatches(p, points, true), "");
}

// A picture the CPU drew through 0xA5000000, shown from video memory (one
// field of 240 lines: the display runs interlaced): every pixel of the first
// line and of some others.
TEST_F(TitlePictures, CpuFramebufferIsShownAsDrawn) {
  Picture p;
  SHOOT(SCENE_CPU_FB, 7, p, {}, 240);
  std::vector<Point> points;
  for (u32 y : {0u, 1u, 120u, 239u})
    for (u32 x = 0; x < 640; x += y == 0 ? 1 : 7)
      points.push_back({x, y, fb565_rgb(cpu_pixel(x, y)), "cpu pixel"});
  const std::string wrong = mismatches(p, points);
  EXPECT_EQ(wrong.substr(0, 2000), "");
  EXPECT_EQ(last_.out.find(" (0 decoded from video memory)"), std::string::npos) << last_.out;
}

// The moving quad: 64 pixels wide, where one of the scene's frames puts it.
TEST_F(TitlePictures, MovingQuad) {
  Picture p;
  SHOOT(SCENE_MOVING, 7, p);
  const u32 y = MOVING_Y + MOVING_SIDE / 2, colour = rgb(MOVING_COLOUR);
  u32 left = 0;
  while (left < 640 && p.at(left, y) != colour) ++left;
  ASSERT_LT(left, 640u);
  u32 right = left;
  while (right < 640 && p.at(right, y) == colour) ++right;
  EXPECT_EQ(right - left, MOVING_SIDE);
  const u32 step = (left - moving_x(0)) / 16;
  EXPECT_EQ(left, moving_x(step));
  EXPECT_GE(step, 5u);
  EXPECT_LE(step, 9u);
}

// With two presents a guest frame and interpolation on, the present between
// two frames of the moving quad shows it between where the two frames put
// it: a picture unlike both. The program's interpolation dump writes the
// three (the frame before, the one in between, the frame after) into work/.
// A present between frames is due only while the host keeps up with the
// guest's own speed; on a host too busy for that there is nothing to check.
TEST_F(TitlePictures, InterpolatedPresentLiesBetweenItsFrames) {
  fs::create_directories(root_ / "work");
  const u32 first = SCENE_FIRST_FRAME + SCENE_FRAMES * SCENE_MOVING;
  // Three passes of the scenes give a host that starts behind time to catch up.
  const u32 frames = first + 2 * SCENE_FRAMES * SCENE_COUNT + SCENE_FRAMES;
  last_ = run({"--max-frames", std::to_string(frames), "--present-rate", "120", "--frame-interpolation"},
              "VEXIL_INTERP_DUMP=" + std::to_string(first + 2));
  if (no_vulkan(last_)) GTEST_SKIP() << last_.err;
  ASSERT_EQ(last_.code, 0) << last_.out << last_.err;
  unsigned drawn = 0, repeated = 0;
  const size_t at = last_.out.find("\ninterpolation: ");
  ASSERT_NE(at, std::string::npos) << last_.out;
  ASSERT_EQ(std::sscanf(last_.out.c_str() + at, "\ninterpolation: %u frames drawn between guest frames, %u repeated",
                        &drawn, &repeated),
            2);
  if (drawn + repeated == 0)
    GTEST_SKIP() << "the host never kept up with the guest: no present between frames was due";
  EXPECT_GT(drawn, 0u);
  ASSERT_NE(last_.out.find("interp dump work/interp_00 at guest "), std::string::npos) << last_.out;

  Picture before, between, after;
  ASSERT_TRUE(before.read(root_ / "work" / "interp_00_prev.ppm"));
  ASSERT_TRUE(between.read(root_ / "work" / "interp_00_mid.ppm"));
  ASSERT_TRUE(after.read(root_ / "work" / "interp_00_cur.ppm"));
  const u32 y = MOVING_Y + MOVING_SIDE / 2, colour = rgb(MOVING_COLOUR);
  auto left_edge = [&](const Picture& p) {
    u32 x = 0;
    while (x < p.width && p.at(x, y) != colour) ++x;
    return x;
  };
  const u32 l0 = left_edge(before), lm = left_edge(between), l1 = left_edge(after);
  ASSERT_LT(l1, 640u);
  // The frames put the quad where the title's data says, 16 pixels apart.
  EXPECT_EQ((l0 - moving_x(0)) % 16, 0u) << l0;
  EXPECT_EQ(l1, l0 + 16);
  // In between: neither frame's place.
  EXPECT_GT(lm, l0);
  EXPECT_LT(lm, l1);
  EXPECT_EQ(between.at(lm + MOVING_SIDE / 2, y), colour);
  EXPECT_NE(between.rgb, before.rgb);
  EXPECT_NE(between.rgb, after.rgb);
}

}  // namespace
