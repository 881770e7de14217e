// PowerVR textures as they lie in video memory: their description from the
// texture control word (TCW) and the TSP word, CPU decoding of the full-size
// level into pixel words, the extent in VRAM and a cheap change-detection hash.
//
// Pixel word: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 (bytes
// R, G, B, A in memory, the R8G8B8A8 layout of the texture images).
#pragma once

#include <vector>

#include "sh4/types.h"

namespace vexil::render {

// TCW bits 27-29.
enum TextureFormat : u32 {
  kTexArgb1555 = 0,
  kTexRgb565 = 1,
  kTexArgb4444 = 2,
  kTexYuv422 = 3,
  kTexBumpMap = 4,
  kTexPal4 = 5,
  kTexPal8 = 6,
  kTexReserved = 7,
};

constexpr u32 kPaletteEntries = 1024;
constexpr u32 kVqCodebookBytes = 2048;  // 256 entries of four 16-bit texels
constexpr u32 kMaxTextureSide = 1024;

struct TextureInfo {
  u32 address = 0;  // byte offset in VRAM, 64-bit layout: (TCW & 0x1FFFFF) << 3
  u32 width = 0;    // 8 << U size, or the stride width for stride textures
  u32 height = 0;   // 8 << V size
  u32 format = 0;   // TextureFormat
  bool twiddled = false;
  bool vq = false;
  bool mipmapped = false;
  bool stride = false;   // TCW bit 25 (stride select)
  u32 palette_base = 0;  // first palette entry for formats 5 and 6, else 0

  // Decodes the full-size level into width x height pixel words, row by row
  // from the top. False when the descriptor is undecodable or the texture does
  // not fit in vram_size bytes; out then stays at full size with the pixels
  // not decoded set to 0. palette (1024 pixel words) is needed for formats 5
  // and 6 only and may be null otherwise.
  bool decode(const u8* vram, u64 vram_size, const u32* palette, std::vector<u32>& out) const;

  // Byte offset of the full-size level from address (the smaller mipmap
  // levels come first); 0 unless mipmapped.
  u32 mip_offset() const;
  // Bytes the texture covers from address, all mipmap levels included (the
  // extent compared with written ranges on invalidation).
  u32 byte_size() const;
  // FNV-1a over 256 evenly spaced 8-byte samples of the texture's bytes;
  // 0 when no hash can be taken (no vram, byte size below 8, past the end),
  // never 0 otherwise.
  u64 sample_hash(const u8* vram, u64 vram_size) const;
};

// Whether a texture control word selects a stride texture: bit 25, except in
// the palette formats, where bits 25-26 (8-bit) or 21-26 (4-bit) pick the
// palette bank instead.
constexpr bool selects_stride(u32 tcw) {
  const u32 format = (tcw >> 27) & 7;
  return ((tcw >> 25) & 1) && format != kTexPal4 && format != kTexPal8;
}

// Fills every field of out from (tcw, tsp); stride_width is the stride in
// texels (0 for none). False for format 7, a width of 0 or above 1024, or a
// mipmapped texture that is not square.
bool make_texture_info(u32 tcw, u32 tsp, u32 stride_width, TextureInfo& out);

// A 16-bit texel of format 0, 1, 2 or 4 as a pixel word; 0 for other formats.
u32 convert_pixel(u32 format, u16 texel);

// The 1024 palette RAM registers as pixel words; palette_format is
// PAL_RAM_CTRL bits 0-1 (0 ARGB1555, 1 RGB565, 2 ARGB4444, 3 ARGB8888).
void convert_palette(const u32 registers[kPaletteEntries], u32 palette_format,
                     u32 out[kPaletteEntries]);

// One YUV sample as a pixel word (alpha 255), integer arithmetic.
u32 yuv_to_argb(int y, int u, int v);

// Index of cell (x, y) in a twiddled w x h grid: the bits of y and x
// interleaved from bit 0 up, y first, the longer side's extra bits on top.
u32 twiddle_index(u32 x, u32 y, u32 w, u32 h);

}  // namespace vexil::render
