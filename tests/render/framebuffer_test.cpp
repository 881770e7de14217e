/*
 * Checks the path from display and render registers to a FramebufferInfo, and from there between
 * guest video memory and a host picture of 32-bit pixels with red in the low byte. The first tests
 * fill a register image and compare the parsed size, gap, format and address. The middle ones fill
 * a FramebufferInfo by hand and run decode and write_back on small buffers at plain offsets,
 * covering formats, scaling and refusals. The last joins both halves over real memory views, where
 * register addresses and buffer offsets differ.
 */
#include "render/framebuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "mem/dc_memory.h"

namespace vexil::render {
namespace {

struct Regs {
  std::vector<u32> r = std::vector<u32>(2048, 0);
  u32& at(u32 offset) { return r[offset / 4]; }
};

// Packs the size register: 32-bit words per line less one, lines less one from bit 10, and from
// bit 20 the gap between lines in words plus one.
constexpr u32 fb_size(u32 x, u32 y, u32 modulus) { return x | y << 10 | modulus << 20; }

TEST(Framebuffer, DisplayedFromRegisters) {
  // Widths come from words: 0x13F means 320 words, or 640 pixels at two bytes each. A modulus of
  // 0x141 skips 320 words, hence 640 pixels; with 888, modulus 7 skips 6 words = 24 bytes = 8
  // pixels. Modulus 0 and 1 both mean no gap. With bit 23 of the control word clear, 480 lines
  // come out as 240.
  const struct {
    u32 ctrl, size, sof;
    bool ok;
    u32 width, height, skip, format, concat;
    bool on;
  } cases[] = {
      {0x0D, fb_size(639, 479, 0), 0x200000, true, 640, 240, 0, 3, 0, true},
      {0x05, 0x177D3F, 0, true, 640, 240, 0, 1, 0, true},  // the test title's registers
      {0x80000D, fb_size(639, 479, 0), 0x200000, true, 640, 480, 0, 3, 0, true},
      {0x800004, fb_size(0x13F, 479, 1), 0x1000, true, 640, 480, 0, 1, 0, false},
      {0x800004, fb_size(0x13F, 479, 0), 0x1000, true, 640, 480, 0, 1, 0, false},
      {0x800074, fb_size(0x13F, 239, 0x141), 0x01ABCDEF, true, 640, 240, 640, 1, 7, false},
      {0x800008, fb_size(479, 479, 0), 0, true, 640, 480, 0, 2, 0, false},   // 888: 960 units
      {0x800008, fb_size(479, 479, 7), 0, true, 640, 480, 8, 2, 0, false},
      {0x80000C, fb_size(0x3FF, 0x3FF, 0), 0, true, 1024, 1024, 0, 3, 0, false},
      {0x800004, fb_size(0x3FF, 0, 0), 0, false, 0, 0, 0, 0, 0, false},     // 2048 wide
      {0x80000C, fb_size(0x3FF, 0x3FF, 0), 0, true, 1024, 1024, 0, 3, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ctrl << " " << c.size);
    Regs regs;
    regs.at(0x44) = c.ctrl;
    regs.at(0x5C) = c.size;
    regs.at(0x50) = c.sof;
    FramebufferInfo fb;
    // A stale address shows whether a refused read resets the description too, which the
    // comparison with a default object below relies on.
    fb.address = 0x1234;  // overwritten in every case
    ASSERT_EQ(display_framebuffer(regs.r.data(), fb), c.ok);
    if (!c.ok) {
      EXPECT_EQ(fb.describe(), FramebufferInfo{}.describe());
      continue;
    }
    EXPECT_EQ(fb.width, c.width);
    EXPECT_EQ(fb.height, c.height);
    EXPECT_EQ(fb.line_skip, c.skip);
    EXPECT_EQ(fb.format, c.format);
    EXPECT_EQ(fb.concat, c.concat);
    EXPECT_EQ(fb.display_on, c.on);
    // The address keeps 24 bits, so 0x01ABCDEF becomes 0xABCDEF.
    EXPECT_EQ(fb.address, c.sof & 0xFFFFFFu);
  }
}

TEST(Framebuffer, RenderTargetFromRegisters) {
  // The stride counts 8-byte units: 0xA0 is 1280 bytes, or 640 pixels of 16 bits, which leaves a
  // skip of 40 for a width of 600. Stride 0 gives no skip. A clip whose upper halves hold 639 and
  // 479 replaces the passed size with 640 x 480, but the row with only the x clip set keeps 320 x
  // 240. Pack mode 7 and a zero width are refused.
  const struct {
    u32 wctrl, stride, sof, xclip, yclip, w, h;
    bool ok;
    u32 width, height, skip, format, threshold;
    bool rtt;
  } cases[] = {
      {1, 0xA0, 0x100000, 0, 0, 600, 400, true, 600, 400, 40, kFbRgb565, 0, false},
      {1, 0xA0, 0, 0x27F0000, 0x1DF0000, 320, 240, true, 640, 480, 0, kFbRgb565, 0, false},  // test title
      {6, 0x140, 0x1200000, 0, 0, 640, 480, true, 640, 480, 0, kFbArgb8888, 0, true},
      {5, 0, 0, 0, 0, 640, 480, true, 640, 480, 0, kFbArgb8888, 0, false},
      {4, 0xF0, 0, 0, 0, 640, 480, true, 640, 480, 0, kFbRgb888, 0, false},
      {0x8003, 0xA0, 0, 0, 0, 320, 240, true, 320, 240, 320, kFbArgb1555, 0x80, false},
      {2, 0xA0, 0, 639u << 16, 479u << 16, 1, 1, true, 640, 480, 0, kFbArgb4444, 0, false},
      {0, 0xA0, 0, 639u << 16, 0, 320, 240, true, 320, 240, 320, kFbRgb555, 0, false},
      {7, 0xA0, 0, 0, 0, 640, 480, false, 0, 0, 0, 0, 0, false},
      {1, 0xA0, 0, 0, 0, 0, 480, false, 0, 0, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pack " << (c.wctrl & 7) << " " << c.w << "x" << c.h);
    Regs regs;
    regs.at(0x48) = c.wctrl;
    regs.at(0x4C) = c.stride;
    regs.at(0x60) = c.sof;
    regs.at(0x68) = c.xclip;
    regs.at(0x6C) = c.yclip;
    FramebufferInfo fb;
    ASSERT_EQ(render_target_framebuffer(regs.r.data(), c.w, c.h, fb), c.ok);
    if (!c.ok) {
      // A refused target is left with the default width and the display off, whereas an accepted
      // one is marked as on.
      EXPECT_EQ(fb.width, 640u);
      EXPECT_FALSE(fb.display_on);
      continue;
    }
    EXPECT_EQ(fb.width, c.width);
    EXPECT_EQ(fb.height, c.height);
    EXPECT_EQ(fb.line_skip, c.skip);
    EXPECT_EQ(fb.format, c.format);
    // The threshold is the second byte of the control word: 0x8003 gives 0x80 with pack mode 3.
    EXPECT_EQ(fb.alpha_threshold, c.threshold);
    EXPECT_EQ(fb.render_to_texture, c.rtt);
    EXPECT_EQ(fb.address, c.sof & 0xFFFFFFu);
    EXPECT_TRUE(fb.display_on);
  }
}

TEST(Framebuffer, Describe) {
  FramebufferInfo fb;
  EXPECT_EQ(fb.describe(), "640x480 RGB565 at 0x000000, stride +0 (display off)");
  fb.width = 320, fb.height = 240, fb.format = kFbArgb1555, fb.address = 0xABCDEF, fb.line_skip = 8;
  fb.display_on = true;
  EXPECT_EQ(fb.describe(), "320x240 ARGB1555 at 0xabcdef, stride +8");
  // A format number outside the known ones is still printed, under the RGB555 name.
  fb.format = 9;
  EXPECT_EQ(fb.describe(), "320x240 RGB555 at 0xabcdef, stride +8");
}

// One pixel of each format, decoded.
TEST(Framebuffer, DecodeEachFormat) {
  // Expected pixels read alpha, blue, green, red from the top byte down, with alpha forced to
  // 0xFF. The concat value fills the low bits that a 5-bit channel lacks; 6-bit green has room for
  // two, so it takes concat >> 1, and concat 3 on black gives 3, 1, 3. Four-bit channels repeat
  // their nibble instead: 0x035A becomes red 0x33, green 0x55, blue 0xAA.
  const struct {
    u32 format, concat;
    std::vector<u8> bytes;
    u32 pixel;
  } cases[] = {
      {kFbRgb565, 7, {0xFF, 0xFF}, 0xFFFFFFFFu},
      {kFbRgb565, 0, {0xFF, 0xFF}, 0xFFF8FCF8u},
      {kFbRgb565, 0, {0x1F, 0xF8}, 0xFFF800F8u},  // red 11-15, blue 0-4
      {kFbRgb565, 3, {0x00, 0x00}, 0xFF030103u},
      {kFbRgb555, 0, {0x00, 0xFC}, 0xFF0000F8u},  // bit 15 ignored
      {kFbRgb555, 5, {0xE0, 0x03}, 0xFF05FD05u},
      {kFbArgb1555, 0, {0x1F, 0x00}, 0xFFF80000u},
      {kFbArgb4444, 0, {0x5A, 0x03}, 0xFFAA5533u},  // alpha nibble ignored
      {kFbRgb888, 0, {0x11, 0x22, 0x33}, 0xFF112233u},
      {kFbArgb8888, 0, {0x11, 0x22, 0x33, 0x44}, 0xFF112233u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << fb_format_name(c.format) << " concat " << c.concat);
    // The filler around the pixel would show up in the result if decode read from the wrong
    // offset.
    std::vector<u8> vram(16, 0xEE);
    std::copy(c.bytes.begin(), c.bytes.end(), vram.begin() + 4);
    FramebufferInfo fb;
    fb.address = 4, fb.width = 1, fb.height = 1, fb.format = c.format, fb.concat = c.concat;
    std::vector<u32> out;
    ASSERT_TRUE(fb.decode(vram.data(), vram.size(), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.pixel) << std::hex << out[0];
  }
}

// Guest bytes decoded and written back come out as they were, except the
// bits the host picture cannot carry.
TEST(Framebuffer, GuestBytesRoundTrip) {
  std::mt19937 rng(7);
  // The masks apply to 16-bit formats only, so the 24-bit and 32-bit rows leave them at zero.
  // Decoding makes the picture opaque, which is why write-back sets the alpha bits of 4444 and
  // 1555.
  const struct {
    u32 format;
    u16 keep;  // bits of a 16-bit pixel that survive
    u16 set;   // bits always set on write-back
  } cases[] = {{kFbRgb555, 0x7FFF, 0}, {kFbRgb565, 0xFFFF, 0}, {kFbArgb4444, 0x0FFF, 0xF000},
               {kFbArgb1555, 0x7FFF, 0x8000}, {kFbRgb888, 0, 0}, {kFbArgb8888, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fb_format_name(c.format));
    FramebufferInfo fb;
    // A 13-pixel line plus a skip of 3 makes a pitch of 16 pixels, the figure used in the size and
    // position sums below.
    fb.format = c.format, fb.width = 13, fb.height = 5, fb.line_skip = 3, fb.address = 6;
    const u32 bpp = fb_bytes_per_pixel(c.format);
    // Six bytes before the picture and seven after it serve as guards against stray writes.
    std::vector<u8> vram(6 + 5 * 16 * bpp + 7);
    for (u8& b : vram) b = static_cast<u8>(rng());
    const std::vector<u8> before = vram;
    std::vector<u32> pixels;
    ASSERT_TRUE(fb.decode(vram.data(), vram.size(), pixels));
    ASSERT_TRUE(fb.write_back(pixels.data(), 13, 5, vram.data(), vram.size(), 0));
    for (size_t i = 0; i < vram.size(); ++i) {
      const size_t rel = i - 6;
      // For the first six bytes rel wraps around, so the test on i must come first. Pixels 13 to
      // 15 of a line are the gap and count as outside.
      const bool in_fb = i >= 6 && rel < 5 * 16 * bpp && (rel / bpp) % 16 < 13;
      if (!in_fb) {
        ASSERT_EQ(vram[i], before[i]) << "outside the picture at " << i;
      } else if (bpp == 2 && rel % 2 == 0) {
        // Both bytes of a pixel are compared here at its even byte; the odd byte matches no branch
        // on its own.
        const u16 was = before[i] | before[i + 1] << 8, now = vram[i] | vram[i + 1] << 8;
        ASSERT_EQ(now, (was & c.keep) | c.set) << i;
      } else if (bpp == 4 && rel % 4 == 3) {
        // The fourth byte of a 32-bit pixel is alpha, which comes back as 0xFF whatever the guest
        // had stored.
        ASSERT_EQ(vram[i], 0xFF);
      } else if (bpp != 2) {
        ASSERT_EQ(vram[i], before[i]) << i;
      }
    }
  }
}

TEST(Framebuffer, WriteBackScalesNearest) {
  // 1280 x 960 onto 640 x 480 takes every second pixel of every second line.
  std::vector<u32> big(1280 * 960);
  for (u32 y = 0; y < 960; ++y)
    for (u32 x = 0; x < 1280; ++x) big[y * 1280 + x] = 0xFF000000u | y << 12 | x;
  FramebufferInfo fb;
  fb.format = kFbArgb8888;
  std::vector<u8> vram(640 * 480 * 4);
  ASSERT_TRUE(fb.write_back(big.data(), 1280, 960, vram.data(), vram.size(), 0));
  fb.format = kFbArgb8888;
  std::vector<u32> back;
  ASSERT_TRUE(fb.decode(vram.data(), vram.size(), back));
  for (u32 y : {0u, 1u, 239u, 479u})
    for (u32 x : {0u, 1u, 333u, 639u}) {
      const u32 src = big[(2 * y) * 1280 + 2 * x];
      EXPECT_EQ(back[y * 640 + x], src | 0xFF000000u) << x << "," << y;
    }

  // Upscaling 3 x 2 onto 4 x 3 and a source stride wider than the width.
  const u32 src[2 * 5] = {1, 2, 3, 0xEE, 0xEE, 4, 5, 6, 0xEE, 0xEE};
  FramebufferInfo small;
  small.width = 4, small.height = 3, small.format = kFbArgb8888;
  std::vector<u8> v2(4 * 3 * 4);
  ASSERT_TRUE(small.write_back(src, 3, 2, v2.data(), v2.size(), 5));
  std::vector<u32> got;
  ASSERT_TRUE(small.decode(v2.data(), v2.size(), got));
  // Columns are x * 3 / 4 = 0, 0, 1, 2 and lines y * 2 / 3 = 0, 0, 1, both rounded down.
  const u32 want[12] = {1, 1, 2, 3, 1, 1, 2, 3, 4, 4, 5, 6};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i] | 0xFF000000u) << i;

  // Column picks for ratios up and down, one line each.
  for (const auto& [sw, w] : {std::pair<u32, u32>{5, 3}, {3, 5}, {640, 639}, {639, 640}, {7, 7}, {1, 9}}) {
    std::vector<u32> row(sw);
    // Each source pixel holds its column number, so the decoded line lists the columns picked: 5
    // onto 3 gives 0, 1, 3.
    for (u32 i = 0; i < sw; ++i) row[i] = i;
    FramebufferInfo fb1;
    fb1.width = w, fb1.height = 1, fb1.format = kFbArgb8888;
    std::vector<u8> bytes(w * 4);
    ASSERT_TRUE(fb1.write_back(row.data(), sw, 1, bytes.data(), bytes.size(), 0));
    std::vector<u32> picked;
    ASSERT_TRUE(fb1.decode(bytes.data(), bytes.size(), picked));
    for (u32 x = 0; x < w; ++x)
      ASSERT_EQ(picked[x] & 0xFFFFFF, x * sw / w) << sw << " onto " << w << " at " << x;
  }

  // A source so tall that line x source height passes 32 bits still picks
  // the nearest line.
  const u32 tall_h = 0x00500000u;
  std::vector<u32> column(tall_h, 0xFF000000u);
  const u64 want_line = u64{1023} * tall_h / 1024;
  column[want_line] = 0xFFFFFFFFu;
  FramebufferInfo line;
  line.width = 1, line.height = 1024, line.format = kFbArgb8888;
  std::vector<u8> v3(1024 * 4);
  ASSERT_TRUE(line.write_back(column.data(), 1, tall_h, v3.data(), v3.size(), 0));
  EXPECT_EQ(v3[1023 * 4], 0xFF);
  EXPECT_EQ(v3[1022 * 4], 0x00);
}

TEST(Framebuffer, Argb1555AlphaThreshold) {
  FramebufferInfo fb;
  fb.width = 2, fb.height = 1, fb.format = kFbArgb1555, fb.alpha_threshold = 0x80;
  // Alpha equal to the threshold sets bit 15 and one below it clears the bit. The colour bits are
  // all ones in both pixels, so only the top bit may differ.
  const u32 px[2] = {0x80FFFFFFu, 0x7FFFFFFFu};
  u8 vram[4] = {};
  ASSERT_TRUE(fb.write_back(px, 2, 1, vram, 4, 0));
  EXPECT_EQ(vram[1] & 0x80, 0x80);
  EXPECT_EQ(vram[3] & 0x80, 0);
  EXPECT_EQ(vram[0], 0xFF);
  EXPECT_EQ(vram[1], 0xFF);
  EXPECT_EQ(vram[3], 0x7F);
}

TEST(Framebuffer, RefusesWhatDoesNotFit) {
  std::vector<u8> vram(0x1000, 0xAB);
  const u32 px[4] = {};
  // The second row would fill the 4096 bytes exactly without its skip: 32 x 64 x 2 = 4096, against
  // 33 x 64 x 2 = 4224. In the fifth, width plus skip is 2^32, which wraps to zero in 32 bits and
  // would make the picture look tiny. The fourth overflows even a 64-bit product.
  const struct {
    u32 address, width, height, skip, format;
  } bad[] = {
      {0x1000 - 2 * 640 + 2, 640, 1, 0, kFbRgb565},  // one pixel short
      {0, 32, 64, 1, kFbRgb565},                     // line skip counts
      {0x2000, 0, 0, 0, kFbRgb565},                  // starts past the end
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, kFbArgb8888},  // products overflow
      {0, 0x80000000u, 0x40000000u, 0x80000000u, kFbRgb565},
      {0, 1, 1, 0, 6},  // no such format
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b.address << " " << b.width << "x" << b.height);
    FramebufferInfo fb;
    fb.address = b.address, fb.width = b.width, fb.height = b.height, fb.line_skip = b.skip;
    fb.format = b.format;
    std::vector<u32> out = {1, 2, 3};
    EXPECT_FALSE(fb.decode(vram.data(), vram.size(), out));
    // A refused decode must leave the caller's vector as it was, not cleared or resized.
    EXPECT_EQ(out.size(), 3u);
    EXPECT_FALSE(fb.write_back(px, 2, 2, vram.data(), vram.size(), 0));
  }
  FramebufferInfo edge;  // exactly to the end
  edge.address = 0x1000 - 2 * 640, edge.width = 640, edge.height = 1;
  std::vector<u32> out;
  EXPECT_TRUE(edge.decode(vram.data(), vram.size(), out));
  // An empty source is refused even though the target fits; there would be no pixel to pick from.
  EXPECT_FALSE(edge.write_back(px, 0, 2, vram.data(), vram.size(), 0));
  EXPECT_FALSE(edge.write_back(px, 2, 0, vram.data(), vram.size(), 0));
  // Every write above was refused, so a changed byte means something was stored before the checks
  // had finished.
  for (u8 b : vram) ASSERT_EQ(b, 0xAB);
}


// The framebuffer registers address video memory as the CPU sees it through
// the 32-bit view (0x05000000): a picture the CPU stores there decodes as it
// was drawn, a render written back reads back there, and the written range
// handed to the texture cache covers every byte that changed. A texture
// render (FB_W_SOF1 bit 24) writes plain 64-bit offsets instead.
TEST(Framebuffer, RegisterFramebuffersAreInThe32BitView) {
  auto memory = std::make_unique<mem::DcMemory>();
  u8* vram = memory->vram();
  const size_t size = mem::DcMemory::vram_size();
  constexpr u32 kAddr = 0x3FF000;  // 10240 bytes from here cross into the second bank
  constexpr u32 kW = 640, kH = 8;
  // Neighbouring pixels, lines and 32-pixel groups get different values, so swapped or misplaced
  // words do not pass unnoticed.
  auto colour = [](u32 x, u32 y) { return u16(x * 37 + y * 0x0841 + (x >> 5) * 0x1000); };

  Regs regs;
  regs.at(0x44) = 0x800005;  // display on, RGB565, 480 lines
  // 1280 bytes are 320 words, stored as 319; modulus 1 puts the lines end to end, as the loop
  // below stores them.
  regs.at(0x5C) = fb_size(kW * 2 / 4 - 1, kH - 1, 1);
  regs.at(0x50) = kAddr;
  for (u32 y = 0; y < kH; ++y)
    for (u32 x = 0; x < kW; ++x) memory->write16(0x05000000u + kAddr + 2 * (y * kW + x), colour(x, y));
  FramebufferInfo shown;
  ASSERT_TRUE(display_framebuffer(regs.r.data(), shown));
  std::vector<u32> out;
  ASSERT_TRUE(shown.decode(vram, size, out));
  ASSERT_EQ(out.size(), size_t{kW * kH});
  for (u32 y = 0; y < kH; ++y)
    for (u32 x = 0; x < kW; ++x) {
      const u32 w = colour(x, y);
      // The guest pixel has red in its top five bits while the host picture has it in the lowest
      // byte, so red and blue trade ends.
      const u32 want = 0xFF000000u | ((w & 0x1F) << 3) << 16 | (((w >> 5) & 0x3F) << 2) << 8 |
                       ((w >> 11) << 3);
      ASSERT_EQ(out[y * kW + x], want) << x << "," << y;
    }

  // The same lines written back by a render and read by the CPU.
  regs.at(0x48) = 1;  // RGB565
  // This register counts 8-byte units, unlike the word count used for display: 1280 / 8 = 160.
  regs.at(0x4C) = kW * 2 / 8;
  regs.at(0x60) = kAddr;
  std::vector<u32> picture(kW * kH);
  // The mask keeps only bits that RGB565 can hold, so the comparison below needs no allowance for
  // rounding.
  for (u32 i = 0; i < kW * kH; ++i) picture[i] = 0xFF000000u | (i * 0x9E3779B1u & 0xF8FCF8u);
  for (const bool texture : {false, true}) {
    SCOPED_TRACE(texture ? "texture render" : "framebuffer");
    // Only bit 24 is added. The address stays the same, so any difference in where the bytes land
    // comes from the texture flag.
    if (texture) regs.at(0x60) = kAddr | 0x01000000u;
    FramebufferInfo target;
    ASSERT_TRUE(render_target_framebuffer(regs.r.data(), kW, kH, target));
    ASSERT_EQ(target.render_to_texture, texture);
    // Taken anew in each pass, so that only this write's changes are held against its extent.
    const std::vector<u8> before(vram, vram + size);
    ASSERT_TRUE(target.write_back(picture.data(), kW, kH, vram, size, 0));
    const u32 view = texture ? 0x04000000u : 0x05000000u;
    // An odd step samples both halves of the 32-bit words.
    for (u32 i = 0; i < kW * kH; i += 7) {
      const u32 p = picture[i];
      const u16 want = u16(((p & 0xFF) >> 3) << 11 | (((p >> 8) & 0xFF) >> 2) << 5 | ((p >> 16) & 0xFF) >> 3);
      ASSERT_EQ(memory->read16(view + kAddr + 2 * i), want) << i;
    }
    u32 begin[2], end[2];
    const u32 n = target.extent64(size, begin, end);
    // Seen through the 64-bit layout, the end of the first bank lies near the top of video memory
    // and the start of the second near the bottom, so the framebuffer needs two ranges. The
    // texture render is one continuous run.
    ASSERT_EQ(n, texture ? 1u : 2u);
    for (size_t at = 0; at < size; ++at) {
      if (vram[at] == before[at]) continue;
      bool inside = false;
      // Ranges are half-open: begin belongs to the range and end does not.
      for (u32 k = 0; k < n; ++k) inside |= at >= begin[k] && at < end[k];
      ASSERT_TRUE(inside) << "byte 0x" << std::hex << at << " changed outside the extent";
    }
  }

  // 24-bit pixels straddle the words of the view: each byte is found on its own.
  regs.at(0x44) = 0x800009;  // display on, RGB888
  // 64 pixels of 3 bytes are 192 bytes, or 48 words, stored as 47; the line count of 1 means two
  // lines.
  regs.at(0x5C) = fb_size(64 * 3 / 4 - 1, 1, 1);
  for (u32 i = 0; i < 64 * 2 * 3; ++i) memory->write8(0x05000000u + kAddr + i, u8(i * 7 + 1));
  ASSERT_TRUE(display_framebuffer(regs.r.data(), shown));
  ASSERT_EQ(shown.width, 64u);
  ASSERT_TRUE(shown.decode(vram, size, out));
  for (u32 p = 0; p < 64 * 2; ++p) {
    // Pixel p starts at byte 3p, whose value is 3p x 7 + 1 = 21p + 1; the next two bytes add 7
    // each. Blue comes first in memory. The casts wrap as the stored bytes did.
    const u32 b = u8(p * 21 + 1), g = u8(p * 21 + 8), r = u8(p * 21 + 15);
    ASSERT_EQ(out[p], 0xFF000000u | b << 16 | g << 8 | r) << p;
  }
}

}  // namespace
}  // namespace vexil::render
