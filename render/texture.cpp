/*
 * Decodes guest textures from video memory into 32-bit pixels with red in the low byte.
 * make_texture_info derives a descriptor from the TCW and TSP words; its decode then finds the
 * full-size level, checks its extent against video memory and converts it by format. Palettised
 * formats copy entries of the given palette unchanged, so it must already hold pixels in this
 * layout, as convert_palette writes them. Twiddled data is addressed through two per-axis tables
 * that are built anew for each decode.
 */
#include "render/texture.h"

#include <algorithm>
#include <bit>

namespace vexil::render {

namespace {

// Repeating the top bits in the freed low bits maps full scale exactly: 31 gives 248 | 7 = 255,
// and 16 gives 128 | 4 = 132.
u32 widen5(u32 c) { return (c << 3) | (c >> 2); }
u32 widen6(u32 c) { return (c << 2) | (c >> 4); }

u32 pixel(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }

u16 load16(const u8* p) { return u16(p[0] | (p[1] << 8)); }

u64 load64(const u8* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Bits needed for indices 0 .. n - 1 (n >= 1).
u32 index_bits(u32 n) { return n <= 1 ? 0 : u32(std::bit_width(n - 1)); }

// Twiddling is separable: the index is the OR of a part from x and a part
// from y, so one table per axis gives every index with a single OR.
struct TwiddleTables {
  u32 x[kMaxTextureSide];
  u32 y[kMaxTextureSide];
};

// Places one coordinate's bits in the twiddled index. Bits that both axes have are interleaved, y
// at even positions and x at odd ones; the longer axis's extra bits follow above in plain order.
// In 8 x 8, x = 3 and y = 1 give 10 | 1 = 11; in 16 x 8, x = 8 gives 64, the start of the second
// square.
u32 spread(u32 v, u32 bits, u32 shared, u32 first_pos, bool longer) {
  u32 out = 0;
  for (u32 i = 0; i < bits; ++i) {
    if (!((v >> i) & 1)) continue;
    if (i < shared) out |= 1u << (2 * i + first_pos);
    else if (longer) out |= 1u << (2 * shared + (i - shared));
  }
  return out;
}

// Fills the first w and h entries only; the rest stay uninitialised and must not be read.
void build_twiddle(TwiddleTables& t, u32 w, u32 h) {
  const u32 bw = index_bits(w), bh = index_bits(h);
  const u32 shared = std::min(bw, bh);
  for (u32 x = 0; x < w; ++x) t.x[x] = spread(x, bw, shared, 1, bw > shared);
  for (u32 y = 0; y < h; ++y) t.y[y] = spread(y, bh, shared, 0, bh > shared);
}

template <u32 Format>
u32 convert_fixed(u16 t) {
  if constexpr (Format == kTexArgb1555) {
    return pixel(widen5((t >> 10) & 31), widen5((t >> 5) & 31), widen5(t & 31),
                 (t & 0x8000) ? 255 : 0);
  } else if constexpr (Format == kTexRgb565) {
    return pixel(widen5(t >> 11), widen6((t >> 5) & 63), widen5(t & 31), 255);
  } else if constexpr (Format == kTexArgb4444) {
    return pixel(((t >> 8) & 15) * 0x11, ((t >> 4) & 15) * 0x11, (t & 15) * 0x11,
                 ((t >> 12) & 15) * 0x11);
  } else if constexpr (Format == kTexBumpMap) {
    return 0xFFFF8080u;
  } else {
    return 0;
  }
}

// Formats 0, 1, 2 and 4. The caller has checked that n texels fit.
template <u32 Format>
void decode_16bit(const u8* src, const TextureInfo& ti, const TwiddleTables* tw, u32* out) {
  const u32 w = ti.width, h = ti.height, n = w * h;
  for (u32 y = 0; y < h; ++y) {
    u32* row = out + size_t(y) * w;
    if (tw) {
      const u32 ty = tw->y[y];
      for (u32 x = 0; x < w; ++x) {
        const u32 m = tw->x[x] | ty;
        // With a side that is no power of two an index can pass the end: in 12 x 16, x = 8 and y =
        // 8 give 128 | 64 = 192 = n. Such pixels keep decode's 0.
        if (m < n) row[x] = convert_fixed<Format>(load16(src + 2 * size_t(m)));
      }
    } else {
      const u8* line = src + 2 * size_t(y) * w;
      for (u32 x = 0; x < w; ++x) row[x] = convert_fixed<Format>(load16(line + 2 * size_t(x)));
    }
  }
}

}  // namespace

u32 twiddle_index(u32 x, u32 y, u32 w, u32 h) {
  const u32 bw = index_bits(w), bh = index_bits(h);
  const u32 shared = std::min(bw, bh);
  return spread(x, bw, shared, 1, bw > shared) | spread(y, bh, shared, 0, bh > shared);
}

u32 convert_pixel(u32 format, u16 texel) {
  switch (format) {
    case kTexArgb1555: return convert_fixed<kTexArgb1555>(texel);
    case kTexRgb565: return convert_fixed<kTexRgb565>(texel);
    case kTexArgb4444: return convert_fixed<kTexArgb4444>(texel);
    case kTexBumpMap: return convert_fixed<kTexBumpMap>(texel);
    default: return 0;
  }
}

void convert_palette(const u32 registers[kPaletteEntries], u32 palette_format,
                     u32 out[kPaletteEntries]) {
  palette_format &= 3;
  for (u32 i = 0; i < kPaletteEntries; ++i) {
    const u32 v = registers[i];
    if (palette_format == 3) {
      // 0xAARRGGBB: exchange red and blue to put red in the low byte.
      out[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    } else {
      out[i] = convert_pixel(palette_format, u16(v));
    }
  }
}

// Integer fractions stand in for the colour matrix, and the clamp catches overshoot: y = 128, u =
// 128, v = 228 gives red 128 + 137 = 265, held at 255, green 128 - 68 = 60 and blue 128.
u32 yuv_to_argb(int y, int u, int v) {
  const int du = u - 128, dv = v - 128;
  const int r = y + (11 * dv) / 8;
  const int g = y - (11 * (du + 2 * dv)) / 32;
  const int b = y + (110 * du) / 64;
  return pixel(u32(std::clamp(r, 0, 255)), u32(std::clamp(g, 0, 255)),
               u32(std::clamp(b, 0, 255)), 255);
}

bool make_texture_info(u32 tcw, u32 tsp, u32 stride_width, TextureInfo& out) {
  out.address = (tcw & 0x1FFFFFu) << 3;
  out.width = 8u << ((tsp >> 3) & 7);
  out.height = 8u << (tsp & 7);
  out.format = (tcw >> 27) & 7;
  out.vq = (tcw >> 30) & 1;
  out.mipmapped = (tcw >> 31) & 1;
  out.stride = selects_stride(tcw);
  const bool scan_order = (tcw >> 26) & 1;
  const bool palettised = out.format == kTexPal4 || out.format == kTexPal8;
  // Palettised formats use TCW bit 26 as part of the palette selector, so there it cannot mean
  // scan order and they count as twiddled regardless.
  out.twiddled = out.vq || palettised || (!scan_order && !out.stride);
  if (out.format == kTexPal4) out.palette_base = ((tcw >> 21) & 0x3F) * 16;
  else if (out.format == kTexPal8) out.palette_base = ((tcw >> 25) & 3) * 256;
  else out.palette_base = 0;
  if (out.stride && stride_width != 0) out.width = stride_width;

  if (out.format == kTexReserved) return false;
  if (out.width == 0 || out.width > kMaxTextureSide) return false;
  if (out.mipmapped && out.width != out.height) return false;
  return true;
}

// Bytes taken by the smaller levels, which are stored before the full-size one. Width 8 in a
// 16-bit format has levels of 1, 4 and 16 texels: 21 x 2 + 6 = 48. For VQ the result counts index
// bytes only, without the codebook.
u32 TextureInfo::mip_offset() const {
  if (!mipmapped) return 0;
  u32 sum = 0;
  for (u32 c = 1; c < width; c <<= 1) {
    const u32 cc = c * c;
    if (vq) sum += cc >> 2;
    else if (format == kTexPal4) sum += cc >> 1;
    else if (format == kTexPal8) sum += cc;
    else sum += cc * 2;
    if (c >= 0x80000000u) break;  // a hand-made width beyond any texture
  }
  if (vq) return sum + 1;
  if (format == kTexPal4) return sum + 2;
  if (format == kTexPal8) return sum + 3;
  return sum + 6;
}

u32 TextureInfo::byte_size() const {
  u32 n = width * height;
  // Agrees with mip_offset: 8 x 8 gives 64 + 21 + 3 = 88 texels, in 16 bits 176 bytes, which is
  // the offset 48 plus 128 for the full level.
  if (mipmapped) n = n + n / 3 + 3;
  if (vq) return n / 4 + kVqCodebookBytes;
  if (format <= kTexBumpMap) return 2 * n;
  if (format == kTexPal4) return n / 2;
  if (format == kTexPal8) return n;
  return 0;
}

u64 TextureInfo::sample_hash(const u8* vram, u64 vram_size) const {
  const u32 s = byte_size();
  if (!vram || s < 8 || u64(address) + s > vram_size) return 0;
  const u64 e = s - 8;
  u64 h = 0xCBF29CE484222325ull;
  for (u64 k = 0; k < 256; ++k) {
    // Samples 8 bytes at 256 evenly spread places, the last at k = 255 ending exactly at the
    // texture's end. Up to 2048 bytes the samples leave no gaps. Result 0 is reserved for failure,
    // hence the 1 below.
    h = (h ^ load64(vram + address + k * e / 255)) * 0x100000001B3ull;
  }
  return h == 0 ? 1 : h;
}

bool TextureInfo::decode(const u8* vram, u64 vram_size, const u32* palette,
                         std::vector<u32>& out) const {
  // Sizes beyond the hardware's come only from a hand-built descriptor; they
  // are refused before anything is sized from them.
  if (width == 0 || width > kMaxTextureSide || height == 0 || height > kMaxTextureSide) {
    out.clear();
    return false;
  }
  const u32 w = width, h = height, n = w * h;
  // From here on a failure leaves w x h pixels in out, 0 where nothing was decoded.
  out.assign(n, 0);
  if (format == kTexReserved || !vram) return false;
  // 64-bit sums: a descriptor's address plus its extent can never wrap.
  const u64 base = u64(address) + mip_offset();

  TwiddleTables tw;
  if (vq) {
    if (u64(address) + kVqCodebookBytes > vram_size) return false;
    // The codebook converted once: 256 entries of 4 pixels.
    u32 book[256 * 4];
    const u8* cb = vram + address;
    for (u32 i = 0; i < 256 * 4; ++i) book[i] = convert_pixel(format, load16(cb + 2 * i));
    const u32 bw = w / 2, bh = h / 2;
    build_twiddle(tw, bw, bh);
    // The codebook sits at address itself, ahead of the smaller levels; mip_offset moves only the
    // indices, one byte per 2 x 2 block.
    const u64 index_base = base + kVqCodebookBytes;
    for (u32 k = 0; k < bh; ++k) {
      for (u32 i = 0; i < bw; ++i) {
        const u64 off = index_base + (tw.x[i] | tw.y[k]);
        if (off + 1 > vram_size) return false;
        const u32* e = book + 4 * vram[off];
        u32* p = out.data() + size_t(2 * k) * w + 2 * i;
        // An entry's pixels run down before across: the second lies below the first, the third to
        // its right.
        p[0] = e[0];
        p[w] = e[1];
        p[1] = e[2];
        p[w + 1] = e[3];
      }
    }
    return true;
  }

  switch (format) {
    case kTexYuv422: {
      if (base + u64(n) * 2 > vram_size) return false;
      const u8* src = vram + base;
      const u32 pairs = n / 2;
      if (twiddled) build_twiddle(tw, w / 2, h);
      for (u32 y = 0; y < h; ++y) {
        u32* row = out.data() + size_t(y) * w;
        for (u32 x = 0; x + 1 < w; x += 2) {
          const u32 p = twiddled ? (tw.x[x / 2] | tw.y[y]) : (y * w + x) / 2;
          if (p >= pairs) continue;
          const u8* q = src + 4 * size_t(p);
          // Four bytes make two neighbouring pixels with their own y and a shared u and v.
          row[x] = yuv_to_argb(q[1], q[0], q[2]);
          row[x + 1] = yuv_to_argb(q[3], q[0], q[2]);
        }
      }
      return true;
    }
    case kTexPal4:
    case kTexPal8: {
      if (!palette) return false;
      const bool four = format == kTexPal4;
      if (base + (four ? u64(n) / 2 : u64(n)) > vram_size) return false;
      const u8* src = vram + base;
      if (twiddled) build_twiddle(tw, w, h);
      // palette_base + index stays below 1024 for every TCW, but a hand-made
      // base is kept inside the palette too.
      const u32 pb = palette_base & (kPaletteEntries - 1);
      for (u32 y = 0; y < h; ++y) {
        u32* row = out.data() + size_t(y) * w;
        for (u32 x = 0; x < w; ++x) {
          const u32 m = twiddled ? (tw.x[x] | tw.y[y]) : y * w + x;
          if (m >= n) continue;
          u32 index;
          if (four) {
            const u8 b = src[m / 2];
            // The low half comes first: byte 0x21 gives index 1, then 2.
            index = (m & 1) ? (b >> 4) : (b & 15);
          } else {
            index = src[m];
          }
          row[x] = palette[(index + pb) & (kPaletteEntries - 1)];
        }
      }
      return true;
    }
    default: {
      if (base + u64(n) * 2 > vram_size) return false;
      const u8* src = vram + base;
      const TwiddleTables* t = nullptr;
      if (twiddled) {
        build_twiddle(tw, w, h);
        t = &tw;
      }
      switch (format) {
        case kTexArgb1555: decode_16bit<kTexArgb1555>(src, *this, t, out.data()); break;
        case kTexRgb565: decode_16bit<kTexRgb565>(src, *this, t, out.data()); break;
        case kTexArgb4444: decode_16bit<kTexArgb4444>(src, *this, t, out.data()); break;
        default: decode_16bit<kTexBumpMap>(src, *this, t, out.data()); break;
      }
      return true;
    }
  }
}

}  // namespace vexil::render
