#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vexil::render {
namespace {

// A small video memory with helpers to place texels.
struct Vram {
  std::vector<u8> bytes;
  explicit Vram(size_t n = 0x10000) : bytes(n, 0) {}
  void put16(u64 at, u16 v) {
    bytes.at(at) = u8(v);
    bytes.at(at + 1) = u8(v >> 8);
  }
  void put8(u64 at, u8 v) { bytes.at(at) = v; }
  const u8* data() const { return bytes.data(); }
  u64 size() const { return bytes.size(); }
};

u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }

// TCW for a texture at byte address addr (a multiple of 8).
u32 tcw_at(u32 addr, u32 format, u32 extra = 0) { return (addr >> 3) | (format << 27) | extra; }
// TSP size bits: U size (width 8 << u) in bits 3-5, V size in bits 0-2.
u32 tsp_size(u32 u, u32 v) { return (u << 3) | v; }

constexpr u32 kScanOrder = 1u << 26;
constexpr u32 kStride = 1u << 25;
constexpr u32 kVq = 1u << 30;
constexpr u32 kMip = 1u << 31;

TEST(TextureInfo, DescriptorFields) {
  struct Case {
    const char* what;
    u32 tcw, tsp, stride_width;
    bool ok;
    u32 address, width, height, format;
    bool twiddled, vq, mip, stride;
    u32 palette_base;
  };
  const Case cases[] = {
      {"8x8 1555 at 8", 0x00000001, 0, 0, true, 8, 8, 8, 0, true, false, false, false, 0},
      {"scan order", kScanOrder | tcw_at(0, 1), tsp_size(2, 1), 0, true, 0, 32, 16, 1, false, false, false, false, 0},
      {"stride 640", kStride | kScanOrder | tcw_at(0x100, 1), tsp_size(7, 6), 640, true, 0x100, 640, 512, 1, false, false, false, true, 0},
      {"stride bit alone", kStride | tcw_at(0, 2), tsp_size(1, 1), 0, true, 0, 16, 16, 2, false, false, false, true, 0},
      {"vq twiddled", kVq | kScanOrder | tcw_at(0, 1), tsp_size(3, 3), 0, true, 0, 64, 64, 1, true, true, false, false, 0},
      {"pal4 base", tcw_at(0, 5, 3u << 21), 0, 0, true, 0, 8, 8, 5, true, false, false, false, 48},
      // In the palette formats bit 25 picks the bank: no stride, whatever TEXT_CONTROL holds.
      {"pal4 top base", tcw_at(0, 5, 0x3Fu << 21), 0, 640, true, 0, 8, 8, 5, true, false, false, false, 1008},
      {"pal8 base", tcw_at(0, 6, 2u << 25), 0, 16, true, 0, 8, 8, 6, true, false, false, false, 512},
      {"pal8 with bit 25", tcw_at(0, 6, 3u << 25), 0, 640, true, 0, 8, 8, 6, true, false, false, false, 768},
      {"mip square", kMip | tcw_at(0, 1), tsp_size(3, 3), 0, true, 0, 64, 64, 1, true, false, true, false, 0},
      {"mip 64x32", kMip | tcw_at(0, 1), tsp_size(3, 2), 0, false, 0, 64, 32, 1, true, false, true, false, 0},
      {"format 7", tcw_at(0x800, 7), 0, 0, false, 0x800, 8, 8, 7, true, false, false, false, 0},
      {"stride too wide", kStride | tcw_at(0, 1), 0, 1056, false, 0, 1056, 8, 1, false, false, false, true, 0},
      {"largest address", 0x1FFFFF, tsp_size(7, 7), 0, true, 0xFFFFF8, 1024, 1024, 0, true, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureInfo ti;
    EXPECT_EQ(make_texture_info(c.tcw, c.tsp, c.stride_width, ti), c.ok);
    EXPECT_EQ(ti.address, c.address);
    EXPECT_EQ(ti.width, c.width);
    EXPECT_EQ(ti.height, c.height);
    EXPECT_EQ(ti.format, c.format);
    EXPECT_EQ(ti.twiddled, c.twiddled);
    EXPECT_EQ(ti.vq, c.vq);
    EXPECT_EQ(ti.mipmapped, c.mip);
    EXPECT_EQ(ti.stride, c.stride);
    EXPECT_EQ(ti.palette_base, c.palette_base);
  }
}

TEST(TextureInfo, TwiddleIndex) {
  struct Case {
    u32 x, y, w, h, index;
  };
  const Case cases[] = {
      {1, 0, 8, 8, 2},  {0, 1, 8, 8, 1},   {1, 1, 8, 8, 3},   {2, 0, 8, 8, 8},  {7, 7, 8, 8, 63},
      {8, 0, 16, 8, 64}, {0, 7, 16, 8, 21}, {15, 0, 16, 8, 106}, {0, 8, 8, 16, 64}, {7, 0, 8, 16, 42},
      {3, 5, 1024, 8, 0b011011},  // x 011, y 101 interleaved y first
      {601, 0, 1024, 8, ((601u >> 3) << 6) | 0b10},  // x's bits above y's come last
  };
  for (const Case& c : cases) {
    EXPECT_EQ(twiddle_index(c.x, c.y, c.w, c.h), c.index) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
  }
}

TEST(TextureInfo, ConvertPixel) {
  struct Case {
    u32 format;
    u16 texel;
    u32 pixel;
  };
  const Case cases[] = {
      {0, 0x8000, 0xFF000000}, {0, 0x7FFF, 0x00FFFFFF}, {0, 0x0421, rgba(8, 8, 8, 0)},
      {0, 0xFC00, rgba(255, 0, 0, 255)},
      {1, 0xF800, 0xFF0000FF}, {1, 0x07E0, rgba(0, 255, 0, 255)}, {1, 0x0821, rgba(8, 4, 8, 255)},
      {1, 0x001F, rgba(0, 0, 255, 255)},
      {2, 0x1234, rgba(0x22, 0x33, 0x44, 0x11)}, {2, 0xF00F, rgba(0, 0, 0xFF, 0xFF)},
      {4, 0x0000, 0xFFFF8080}, {4, 0x1234, 0xFFFF8080},
      {3, 0xFFFF, 0}, {5, 0xFFFF, 0}, {6, 0xFFFF, 0}, {7, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert_pixel(c.format, c.texel), c.pixel) << "format " << c.format << " texel " << c.texel;
  }
}

TEST(TextureInfo, YuvToArgb) {
  struct Case {
    int y, u, v;
    u32 pixel;
  };
  const Case cases[] = {
      {128, 128, 128, rgba(128, 128, 128, 255)},
      {0, 0, 0, rgba(0, 132, 0, 255)},
      {255, 255, 255, rgba(255, 125, 255, 255)},
      // -11 / 8 truncates to -1 (a floor would give 98).
      {100, 128, 127, rgba(99, 100, 100, 255)},
      {100, 127, 128, rgba(100, 100, 99, 255)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(yuv_to_argb(c.y, c.u, c.v), c.pixel) << c.y << " " << c.u << " " << c.v;
  }
}

TEST(TextureInfo, ConvertPalette) {
  std::vector<u32> regs(1024, 0);
  regs[0] = 0x80112233;
  regs[1] = 0xFFFF8000;  // upper half ignored by the 16-bit formats
  regs[1023] = 0x0000F800;
  std::vector<u32> out(1024, 0xDEADBEEF);
  convert_palette(regs.data(), 3, out.data());
  EXPECT_EQ(out[0], rgba(0x11, 0x22, 0x33, 0x80));
  EXPECT_EQ(out[1], rgba(0xFF, 0x80, 0x00, 0xFF));
  EXPECT_EQ(out[2], 0u);
  convert_palette(regs.data(), 0, out.data());
  EXPECT_EQ(out[1], 0xFF000000u);
  EXPECT_EQ(out[1023], rgba(247, 0, 0, 0xFF));  // 0xF800 in ARGB1555: red 30, alpha set
  convert_palette(regs.data(), 1, out.data());
  EXPECT_EQ(out[1023], 0xFF0000FFu);
  convert_palette(regs.data(), 2, out.data());
  EXPECT_EQ(out[0], rgba(0x22, 0x33, 0x33, 0x22));
}

// Decodes and checks selected pixels.
struct Expect {
  u32 x, y, pixel;
};

void decode_and_check(const Vram& vram, u32 tcw, u32 tsp, u32 stride, const u32* palette,
                      std::initializer_list<Expect> expects) {
  TextureInfo ti;
  ASSERT_TRUE(make_texture_info(tcw, tsp, stride, ti));
  std::vector<u32> out;
  ASSERT_TRUE(ti.decode(vram.data(), vram.size(), palette, out));
  ASSERT_EQ(out.size(), size_t(ti.width) * ti.height);
  for (const Expect& e : expects) {
    EXPECT_EQ(out[size_t(e.y) * ti.width + e.x], e.pixel) << "pixel " << e.x << "," << e.y;
  }
}

TEST(TextureDecode, SixteenBitLayouts) {
  // Texel at storage index m holds m; where each pixel comes from shows the layout.
  Vram vram;
  const u32 base = 0x1000;
  for (u32 m = 0; m < 1024; ++m) vram.put16(base + 2 * m, u16(0x8000 | m));
  auto px = [](u32 m) { return convert_pixel(0, u16(0x8000 | m)); };
  {
    SCOPED_TRACE("twiddled 8x8");
    decode_and_check(vram, tcw_at(base, 0), tsp_size(0, 0), 0, nullptr,
                     {{0, 0, px(0)}, {1, 0, px(2)}, {0, 1, px(1)}, {3, 2, px(14)}, {7, 7, px(63)}});
  }
  {
    SCOPED_TRACE("twiddled 16x8");
    decode_and_check(vram, tcw_at(base, 0), tsp_size(1, 0), 0, nullptr,
                     {{8, 0, px(64)}, {0, 7, px(21)}, {15, 7, px(127)}});
  }
  {
    SCOPED_TRACE("rows 16x8");
    decode_and_check(vram, tcw_at(base, 0, kScanOrder), tsp_size(1, 0), 0, nullptr,
                     {{1, 0, px(1)}, {0, 1, px(16)}, {15, 7, px(127)}});
  }
  {
    SCOPED_TRACE("stride 24 wide");
    decode_and_check(vram, tcw_at(base, 0, kScanOrder | kStride), tsp_size(0, 0), 24, nullptr,
                     {{23, 0, px(23)}, {0, 1, px(24)}, {5, 7, px(7 * 24 + 5)}});
  }
  {
    SCOPED_TRACE("RGB565, ARGB4444 and bump map");
    Vram v2;
    v2.put16(0, 0xF800);
    v2.put16(2, 0x07E0);
    decode_and_check(v2, tcw_at(0, 1), 0, 0, nullptr,
                     {{0, 0, 0xFF0000FF}, {0, 1, rgba(0, 255, 0, 255)}, {1, 0, rgba(0, 0, 0, 255)}});
    v2.put16(0, 0x1234);
    decode_and_check(v2, tcw_at(0, 2), 0, 0, nullptr, {{0, 0, rgba(0x22, 0x33, 0x44, 0x11)}});
    decode_and_check(v2, tcw_at(0, 4), 0, 0, nullptr, {{0, 0, 0xFFFF8080}, {5, 5, 0xFFFF8080}});
  }
}

TEST(TextureDecode, Yuv422) {
  Vram vram;
  const u32 base = 0x200;
  // Pair p: U = 128, Y0 = 2p, V = 128, Y1 = 2p + 1, so each pixel shows its texel.
  for (u32 p = 0; p < 64; ++p) {
    vram.put8(base + 4 * p + 0, 128);
    vram.put8(base + 4 * p + 1, u8(2 * p));
    vram.put8(base + 4 * p + 2, 128);
    vram.put8(base + 4 * p + 3, u8(2 * p + 1));
  }
  auto grey = [](u32 y) { return rgba(y, y, y, 255); };
  {
    SCOPED_TRACE("rows");
    decode_and_check(vram, tcw_at(base, 3, kScanOrder), 0, 0, nullptr,
                     {{0, 0, grey(0)}, {1, 0, grey(1)}, {6, 1, grey(14)}, {7, 1, grey(15)}});
  }
  {
    SCOPED_TRACE("twiddled over a 4x8 grid of pairs");
    // Pixel (2, 0): pair (1, 0) -> index 2 -> Y0 4; pixel (0, 1): pair (0, 1) -> 1 -> Y0 2.
    decode_and_check(vram, tcw_at(base, 3), 0, 0, nullptr,
                     {{2, 0, grey(4)}, {3, 0, grey(5)}, {0, 1, grey(2)}, {6, 7, grey(2 * 31)}});
  }
  Vram colour;
  colour.put8(0, 0);  // U
  colour.put8(1, 0);  // Y0
  colour.put8(2, 0);  // V
  colour.put8(3, 128);
  decode_and_check(colour, tcw_at(0, 3, kScanOrder), 0, 0, nullptr,
                   {{0, 0, rgba(0, 132, 0, 255)}, {1, 0, yuv_to_argb(128, 0, 0)}});
}

TEST(TextureDecode, Palettes) {
  std::vector<u32> palette(1024);
  for (u32 i = 0; i < 1024; ++i) palette[i] = 0xFF000000u | i;
  Vram vram;
  const u32 base = 0x400;
  {
    SCOPED_TRACE("4-bit, base 48");
    // Pixel (0,0): m 0 (low nibble of byte 0); (0,1): m 1 (high nibble); (1,0): m 2.
    vram.put8(base + 0, 0x95);
    vram.put8(base + 1, 0x0C);
    decode_and_check(vram, tcw_at(base, 5, 3u << 21), 0, 0, palette.data(),
                     {{0, 0, palette[53]}, {0, 1, palette[57]}, {1, 0, palette[60]}, {1, 1, palette[48]}});
  }
  {
    SCOPED_TRACE("8-bit, base 512, twiddled");
    for (u32 m = 0; m < 64; ++m) vram.put8(base + m, u8(m + 100));
    decode_and_check(vram, tcw_at(base, 6, 2u << 25), 0, 0, palette.data(),
                     {{0, 0, palette[612]}, {1, 0, palette[614]}, {0, 1, palette[613]}, {7, 7, palette[675]}});
  }
  {
    SCOPED_TRACE("8-bit, last palette entry");
    vram.put8(base, 0xFF);
    decode_and_check(vram, tcw_at(base, 6, 3u << 25), 0, 0, palette.data(), {{0, 0, palette[1023]}});
  }
  TextureInfo ti;
  ASSERT_TRUE(make_texture_info(tcw_at(base, 6), 0, 0, ti));
  std::vector<u32> out;
  EXPECT_FALSE(ti.decode(vram.data(), vram.size(), nullptr, out)) << "palette texture without a palette";
  EXPECT_EQ(out.size(), 64u);
}

TEST(TextureDecode, VectorQuantised) {
  Vram vram;
  const u32 base = 0x800;
  // Entry e has texels 4e .. 4e + 3 (RGB565 blue channel shows them).
  for (u32 e = 0; e < 256; ++e) {
    for (u32 j = 0; j < 4; ++j) vram.put16(base + 8 * e + 2 * j, u16((4 * e + j) & 31));
  }
  auto px = [](u32 t) { return convert_pixel(1, u16(t & 31)); };
  // 16x16 texture: 8x8 blocks, twiddled indices; block (i, k) uses entry twiddle(i, k) + 1.
  for (u32 m = 0; m < 64; ++m) vram.put8(base + 2048 + m, u8(m + 1));
  // Block (0,0) -> entry 1: texels 4,5,6,7 at TL, BL, TR, BR.
  // Block (1,0) -> twiddle 2 -> entry 3: texels 12..15 at x 2..3.
  // Block (0,1) -> twiddle 1 -> entry 2: texels 8..11 at y 2..3.
  decode_and_check(vram, tcw_at(base, 1, kVq), tsp_size(1, 1), 0, nullptr,
                   {{0, 0, px(4)}, {0, 1, px(5)}, {1, 0, px(6)}, {1, 1, px(7)},
                    {2, 0, px(12)}, {3, 1, px(15)}, {0, 2, px(8)}, {1, 3, px(11)},
                    {15, 15, px(4 * 64 + 3)}});
  // 32x8: a 16x4 grid of blocks, x's upper bits above the interleaved ones.
  // Block (4, 0) -> index 16 -> entry 17; (0, 3) -> 5 -> entry 6; (15, 3) -> 63 -> entry 64.
  decode_and_check(vram, tcw_at(base, 1, kVq), tsp_size(2, 0), 0, nullptr,
                   {{8, 0, px(68)}, {0, 6, px(24)}, {1, 7, px(27)}, {31, 7, px(4 * 64 + 3)}});
}

TEST(TextureDecode, MipmapOffsets) {
  struct Case {
    const char* what;
    u32 tcw, tsp, mip_offset, byte_size;
  };
  const Case cases[] = {
      {"256 RGB565", kMip | tcw_at(0, 1), tsp_size(5, 5), 43696, (65536 + 21845 + 3) * 2},
      {"256 VQ", kMip | kVq | tcw_at(0, 1), tsp_size(5, 5), 5462, (65536 + 21845 + 3) / 4 + 2048},
      {"256 pal4", kMip | tcw_at(0, 5), tsp_size(5, 5), 10924, (65536 + 21845 + 3) / 2},
      {"256 pal8", kMip | tcw_at(0, 6), tsp_size(5, 5), 21848, 65536 + 21845 + 3},
      {"8 ARGB1555", kMip | tcw_at(0, 0), 0, 48, (64 + 21 + 3) * 2},
      {"plain 32x16 YUV", tcw_at(0, 3), tsp_size(2, 1), 0, 1024},
      {"plain 8x8 VQ", kVq | tcw_at(0, 2), 0, 0, 16 + 2048},
      {"plain 8x8 pal4", tcw_at(0, 5), 0, 0, 32},
      {"format 7", tcw_at(0, 7), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureInfo ti;
    make_texture_info(c.tcw, c.tsp, 0, ti);
    EXPECT_EQ(ti.mip_offset(), c.mip_offset);
    EXPECT_EQ(ti.byte_size(), c.byte_size);
  }
  // The full level of a mipmapped 8x8 RGB565 texture starts 48 bytes in.
  Vram vram;
  vram.put16(0x100 + 48, 0xF800);
  vram.put16(0x100 + 46, 0x001F);  // last texel of the 4x4 level
  decode_and_check(vram, kMip | tcw_at(0x100, 1), 0, 0, nullptr, {{0, 0, 0xFF0000FF}, {1, 0, 0xFF000000}});
  // A mipmapped VQ texture reads its codebook at address and indices past the small levels.
  Vram vq;
  vq.put16(8 * 7, 0xF800);
  vq.put8(2048 + 6, 7);  // 8x8 VQ: levels 1x1 (0 bytes), 2x2 (1), 4x4 (4), + 1 = 6
  decode_and_check(vq, kMip | kVq | tcw_at(0, 1), 0, 0, nullptr, {{0, 0, 0xFF0000FF}, {2, 0, 0xFF000000}});
}

TEST(TextureDecode, RefusesWhatDoesNotFit) {
  // Texture ending exactly at the end of memory fits; one byte less does not.
  struct Case {
    const char* what;
    u32 tcw, tsp;
    u64 needed;  // bytes of vram needed from address 0
  };
  const Case cases[] = {
      {"ARGB1555 8x8", tcw_at(0, 0), 0, 128},
      {"YUV 8x8", tcw_at(0, 3), 0, 128},
      {"pal4 8x8", tcw_at(0, 5), 0, 32},
      {"pal8 8x8", tcw_at(0, 6), 0, 64},
      {"VQ 8x8", tcw_at(0, 1, kVq), 0, 2048 + 16},
      {"mip RGB565 8x8", tcw_at(0, 1, kMip), 0, 48 + 128},
      {"stride rows", tcw_at(0, 1, kStride | kScanOrder), 0, 40 * 8 * 2},
  };
  std::vector<u32> palette(1024, 0xFFFFFFFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureInfo ti;
    ASSERT_TRUE(make_texture_info(c.tcw, c.tsp, 40, ti));
    // A texture filled with non-zero texels, so that decoded pixels are non-zero.
    std::vector<u8> fits(c.needed, 0x5A), short_by_one(c.needed - 1, 0x5A);
    std::vector<u32> out;
    EXPECT_TRUE(ti.decode(fits.data(), fits.size(), palette.data(), out));
    EXPECT_FALSE(ti.decode(short_by_one.data(), short_by_one.size(), palette.data(), out));
    ASSERT_EQ(out.size(), size_t(ti.width) * ti.height);
    if (!ti.vq) {
      for (u32 p : out) ASSERT_EQ(p, 0u);
    }
  }
}

TEST(TextureDecode, PartialVqKeepsDecodedBlocks) {
  // Index bytes 0..10 exist. Block row 0 uses 0, 2, 8, 10; row 1 uses 1, 3, 9
  // and then 11, where decoding stops.
  TextureInfo ti;
  ASSERT_TRUE(make_texture_info(tcw_at(0, 1, kVq), 0, 0, ti));  // 8x8: 4x4 blocks
  std::vector<u8> vram(2048 + 11, 0);
  for (u32 j = 0; j < 4; ++j) vram[2 * j] = 0x1F, vram[2 * j + 1] = 0;  // entry 0: blue
  std::vector<u32> out;
  EXPECT_FALSE(ti.decode(vram.data(), vram.size(), nullptr, out));
  ASSERT_EQ(out.size(), 64u);
  for (u32 x = 0; x < 8; ++x) EXPECT_EQ(out[8 + x], 0xFFFF0000u) << x;
  for (u32 x = 0; x < 6; ++x) EXPECT_EQ(out[3 * 8 + x], 0xFFFF0000u) << x;
  EXPECT_EQ(out[2 * 8 + 6], 0u);
  EXPECT_EQ(out[3 * 8 + 7], 0u);
  for (u32 i = 4 * 8; i < 64; ++i) EXPECT_EQ(out[i], 0u) << i;
}

TEST(TextureDecode, RefusesUndecodableDescriptors) {
  std::vector<u8> vram(0x800000, 0);
  std::vector<u32> out;
  TextureInfo ti;
  // Format 7 reports false even with room.
  make_texture_info(tcw_at(0, 7), 0, 0, ti);
  EXPECT_FALSE(ti.decode(vram.data(), vram.size(), nullptr, out));
  EXPECT_EQ(out.size(), 64u);
  // The top of the TCW's address range lies past the 8 MB of video memory.
  ASSERT_TRUE(make_texture_info(0x1FFFFF, tsp_size(7, 7), 0, ti));
  EXPECT_FALSE(ti.decode(vram.data(), vram.size(), nullptr, out));
  ASSERT_TRUE(make_texture_info(0x1FFFFF | kVq, tsp_size(7, 7), 0, ti));
  EXPECT_FALSE(ti.decode(vram.data(), vram.size(), nullptr, out));
  EXPECT_EQ(ti.sample_hash(vram.data(), vram.size()), 0u);
  // Hand-made sizes beyond the hardware's are refused before anything is read.
  TextureInfo huge = ti;
  huge.vq = false;
  huge.address = 0xFFFFFFF0u;
  huge.width = 0x10000;
  EXPECT_FALSE(huge.decode(vram.data(), vram.size(), nullptr, out));
  huge.width = 8;
  huge.height = 8;
  EXPECT_FALSE(huge.decode(vram.data(), vram.size(), nullptr, out));
  EXPECT_EQ(huge.sample_hash(vram.data(), vram.size()), 0u);
  // No video memory at all.
  ASSERT_TRUE(make_texture_info(tcw_at(0, 1), 0, 0, ti));
  EXPECT_FALSE(ti.decode(nullptr, 0, nullptr, out));
}

TEST(TextureHash, SamplesDetectChanges) {
  std::vector<u8> vram(0x300000, 0);
  TextureInfo big;  // 1024x1024 ARGB1555: 2 MB
  ASSERT_TRUE(make_texture_info(tcw_at(0x10000, 0), tsp_size(7, 7), 0, big));
  ASSERT_EQ(big.byte_size(), 0x200000u);
  const u64 h0 = big.sample_hash(vram.data(), vram.size());
  EXPECT_NE(h0, 0u);
  EXPECT_EQ(big.sample_hash(vram.data(), vram.size()), h0);

  auto changed = [&](u64 offset) {
    const u8 old = vram[offset];
    vram[offset] ^= 0x40;
    const u64 h = big.sample_hash(vram.data(), vram.size());
    vram[offset] = old;
    return h != h0;
  };
  EXPECT_TRUE(changed(0x10000)) << "first byte";
  EXPECT_TRUE(changed(0x10000 + 0x200000 - 1)) << "last byte";
  EXPECT_TRUE(changed(0x10000 + (0x200000 - 8) / 255)) << "second sample";
  EXPECT_FALSE(changed(0x10000 + 100)) << "a byte between samples is not read";
  EXPECT_FALSE(changed(0x10000 - 1)) << "the byte before the texture";

  // A texture that ends exactly at the end of memory is hashed; one past it is not.
  TextureInfo tail;
  ASSERT_TRUE(make_texture_info(tcw_at(0x300000 - 128, 0), 0, 0, tail));
  EXPECT_NE(tail.sample_hash(vram.data(), vram.size()), 0u);
  ASSERT_TRUE(make_texture_info(tcw_at(0x300000 - 120, 0), 0, 0, tail));
  EXPECT_EQ(tail.sample_hash(vram.data(), vram.size()), 0u);
  EXPECT_EQ(tail.sample_hash(nullptr, vram.size()), 0u);
  TextureInfo none;
  make_texture_info(tcw_at(0, 7), 0, 0, none);
  EXPECT_EQ(none.sample_hash(vram.data(), vram.size()), 0u);
}

TEST(TextureHash, SmallestTextureSamplesEveryByte) {
  // An 8x8 pal4 texture is 32 bytes: the samples cover all of it.
  std::vector<u8> vram(64, 0);
  TextureInfo ti;
  ASSERT_TRUE(make_texture_info(tcw_at(8, 5), 0, 0, ti));
  const u64 h0 = ti.sample_hash(vram.data(), vram.size());
  for (u32 b = 8; b < 40; ++b) {
    vram[b] = 1;
    EXPECT_NE(ti.sample_hash(vram.data(), vram.size()), h0) << b;
    vram[b] = 0;
  }
}

}  // namespace
}  // namespace vexil::render
