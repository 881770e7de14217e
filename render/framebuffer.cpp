/*
 * Works out from the PowerVR registers where a framebuffer lies in guest video memory, and
 * converts pixels between it and the renderer's 32-bit words. display_framebuffer and
 * render_target_framebuffer fill a FramebufferInfo; decode reads the area it describes, write_back
 * scales a picture into it, and extent64 gives the byte ranges it covers. When view32 is set,
 * offsets go through mem::vram32_to_64 before memory is touched. decode and write_back check the
 * whole area with fits beforehand, so their pixel loops carry no bounds checks.
 */
#include "render/framebuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mem/dc_memory.h"

namespace vexil::render {
namespace {

constexpr u32 kRegFbRCtrl = 0x44 / 4;
constexpr u32 kRegFbWCtrl = 0x48 / 4;
constexpr u32 kRegFbWLinestride = 0x4C / 4;
constexpr u32 kRegFbRSof1 = 0x50 / 4;
constexpr u32 kRegFbRSize = 0x5C / 4;
constexpr u32 kRegFbWSof1 = 0x60 / 4;
constexpr u32 kRegFbXClip = 0x68 / 4;
constexpr u32 kRegFbYClip = 0x6C / 4;

// Whether address + height x (width + line_skip) x bpp bytes lie within
// size, computed without overflow for any field values.
bool fits(const FramebufferInfo& fb, u32 bpp, size_t size) {
  // An address beyond size must be refused here, or the subtraction below would wrap.
  if (bpp == 0 || fb.address > size) return false;
  // The interleave maps the 32-bit view onto the whole of video memory.
  if (fb.view32 && size < mem::DcMemory::vram_size()) return false;
  const u64 row_bytes = (u64{fb.width} + fb.line_skip) * bpp;
  // line_skip counts on the last row too, so a buffer whose final gap runs past the end is
  // refused.
  return row_bytes == 0 || fb.height <= (u64{size} - fb.address) / row_bytes;
}

// The bytes of the pixel at 32-bit-view offset at: in place when the pixel
// lies in one word of the view, else gathered into tmp.
const u8* view32_pixel(const u8* vram, size_t at, u32 bpp, u8 tmp[4]) {
  if (at % bpp == 0 && bpp != 3) return vram + mem::vram32_to_64(u32(at));
  // A three-byte or misaligned pixel can cross into the next word of the view, which need not
  // follow in memory, so each byte is mapped by itself.
  for (u32 k = 0; k < bpp; ++k) tmp[k] = vram[mem::vram32_to_64(u32(at + k))];
  return tmp;
}

void put16(u8* px, u32 w) {
  px[0] = static_cast<u8>(w);
  px[1] = static_cast<u8>(w >> 8);
}

}  // namespace

u32 fb_bytes_per_pixel(u32 format) {
  static constexpr u32 kBpp[6] = {2, 2, 3, 4, 2, 2};
  // The 0 for an unknown format makes fits refuse the buffer.
  return format < 6 ? kBpp[format] : 0;
}

const char* fb_format_name(u32 format) {
  static constexpr const char* kNames[6] = {"RGB555", "RGB565", "RGB888", "ARGB8888", "ARGB4444", "ARGB1555"};
  return kNames[format < 6 ? format : 0];
}

std::string FramebufferInfo::describe() const {
  char text[160];
  std::snprintf(text, sizeof text, "%ux%u %s at 0x%06x, stride +%u%s", width, height,
                fb_format_name(format), address, line_skip, display_on ? "" : " (display off)");
  return text;
}

bool FramebufferInfo::decode(const u8* vram, size_t vram_size, std::vector<u32>& out) const {
  const u32 bpp = fb_bytes_per_pixel(format);
  // On failure out keeps its old contents.
  if (!vram || !fits(*this, bpp, vram_size)) return false;
  out.assign(size_t{width} * height, 0);
  const u32 c = concat & 7;
  const size_t stride = (size_t{width} + line_skip) * bpp;
  u8 gathered[4];
  for (u32 y = 0; y < height; ++y) {
    const size_t row = address + y * stride;
    u32* dst = out.data() + size_t{y} * width;
    for (u32 x = 0; x < width; ++x) {
      const size_t at = row + size_t{x} * bpp;
      const u8* px = vram + at;
      if (view32) px = view32_pixel(vram, at, bpp, gathered);
      u32 r, g, b;
      if (bpp == 2) {
        const u32 w = u32{px[0]} | u32{px[1]} << 8;
        switch (format) {
          case kFbRgb565:
            // concat fills the low bits that the format lacks: red 31 gives 248 | 7 = 255 with
            // concat 7, but 248 with concat 0. Six-bit green has room for only its upper two bits.
            r = ((w >> 11) & 0x1F) << 3 | c;
            g = ((w >> 5) & 0x3F) << 2 | (c >> 1);
            b = (w & 0x1F) << 3 | c;
            break;
          case kFbArgb4444:
            // Multiplying by 0x11 repeats the nibble, so 0xF becomes 0xFF and 0x8 becomes 0x88;
            // concat plays no part.
            r = ((w >> 8) & 0xF) * 0x11;
            g = ((w >> 4) & 0xF) * 0x11;
            b = (w & 0xF) * 0x11;
            break;
          default:  // RGB555, ARGB1555: bit 15 is not shown
            r = ((w >> 10) & 0x1F) << 3 | c;
            g = ((w >> 5) & 0x1F) << 3 | c;
            b = (w & 0x1F) << 3 | c;
            break;
        }
      } else {
        b = px[0];
        g = px[1];
        r = px[2];
      }
      dst[x] = 0xFF000000u | b << 16 | g << 8 | r;
    }
  }
  return true;
}

// Takes the nearest source pixel at or before each position, without blending. A src_stride of 0
// means the source rows are packed, and the gap of line_skip pixels after each target row is left
// untouched.
bool FramebufferInfo::write_back(const u32* pixels, u32 src_width, u32 src_height, u8* vram,
                                 size_t vram_size, u32 src_stride) const {
  const u32 bpp = fb_bytes_per_pixel(format);
  if (!pixels || !vram || src_width == 0 || src_height == 0 || !fits(*this, bpp, vram_size))
    return false;
  const size_t src_pitch = src_stride ? src_stride : src_width;
  const size_t stride = (size_t{width} + line_skip) * bpp;
  const u32 threshold = alpha_threshold;
  for (u32 y = 0; y < height; ++y) {
    // A 64-bit product: y x src_height in 32 bits wraps for tall sources.
    const u64 sy = u64{y} * src_height / height;
    const u32* src = pixels + sy * src_pitch;
    const size_t row = address + y * stride;
    // sx = x * src_width / width, stepped without a division per pixel.
    const u32 step = src_width / width, step_rem = src_width % width;
    u32 sx = 0, rem = 0;
    for (u32 x = 0; x < width; ++x, sx += step, rem += step_rem) {
      // One correction is enough because rem and step_rem are both below width before they are
      // added. From 5 pixels to 3, x = 2 has rem 4, which becomes 1 and moves sx from 2 to 3,
      // equal to 2 * 5 / 3.
      if (rem >= width) rem -= width, ++sx;
      const u32 p = src[sx];
      const u32 R = p & 0xFF, G = (p >> 8) & 0xFF, B = (p >> 16) & 0xFF, A = p >> 24;
      u8 px[4];
      switch (format) {
        case kFbRgb555: put16(px, (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3)); break;
        case kFbRgb565: put16(px, (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3)); break;
        case kFbArgb4444: put16(px, 0xF000u | (R >> 4) << 8 | (G >> 4) << 4 | (B >> 4)); break;
        case kFbArgb1555:
          // The single alpha bit is set when the source alpha reaches the threshold, so a
          // threshold of 0 sets it for every pixel.
          put16(px, (A >= threshold ? 0x8000u : 0) | (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3));
          break;
        default:  // RGB888, ARGB8888
          // The fourth byte reaches memory only for ARGB8888, since the copy below is bpp bytes
          // long.
          px[0] = static_cast<u8>(B), px[1] = static_cast<u8>(G), px[2] = static_cast<u8>(R), px[3] = 0xFF;
          break;
      }
      const size_t at = row + size_t{x} * bpp;
      if (view32 && (at % bpp != 0 || bpp == 3)) {
        for (u32 k = 0; k < bpp; ++k) vram[mem::vram32_to_64(u32(at + k))] = px[k];
      } else {
        // A whole 16- or 32-bit pixel lies in one word of the 32-bit view.
        std::memcpy(vram + (view32 ? mem::vram32_to_64(u32(at)) : at), px, bpp);
      }
    }
  }
  return true;
}

u32 FramebufferInfo::extent64(size_t vram_size, u32 begin[2], u32 end[2]) const {
  // Counts the gap after the last row and stops at the end of video memory. An unknown format has
  // 0 bytes per pixel, which leaves last at address or below, so no range is returned.
  const u64 last = std::min<u64>(
      address + u64{fb_bytes_per_pixel(format)} * (u64{width} + line_skip) * height, vram_size);
  if (address >= last) return 0;
  if (!view32) {
    begin[0] = address;
    end[0] = u32(last);
    return 1;
  }
  // Within a bank the interleave keeps order: each bank's part of [address,
  // last) is one range, from its first byte's word to its last byte's.
  constexpr u32 kBank = 0x400000;
  u32 n = 0;
  // Each pass ends at a bank boundary: 0x3FFFF0 to 0x400010 gives one range up to 0x400000 and
  // another from there. The arrays hold two entries, hence the limit on n.
  for (u64 lo = address; lo < last && n < 2; lo = (lo / kBank + 1) * kBank) {
    const u64 hi = std::min<u64>(last, (lo / kBank + 1) * kBank);
    begin[n] = mem::vram32_to_64(u32(lo) & ~3u);
    end[n] = std::min<u32>(mem::vram32_to_64(u32(hi - 1) | 3u) + 1, u32(vram_size));
    ++n;
  }
  return n;
}

// out is filled only on success; after a false return it holds the defaults.
bool display_framebuffer(const u32* regs, FramebufferInfo& out) {
  out = FramebufferInfo{};
  if (!regs) return false;
  const u32 ctrl = regs[kRegFbRCtrl];
  const u32 size = regs[kRegFbRSize];
  FramebufferInfo fb;
  fb.format = (ctrl >> 2) & 3;
  fb.concat = (ctrl >> 4) & 7;
  fb.display_on = ctrl & 1;
  fb.view32 = true;
  fb.address = regs[kRegFbRSof1] & 0xFFFFFFu;
  // Line length and modulus count 32-bit units, stored minus one.
  const u32 w16 = (size & 0x3FF) * 2 + 2;
  const u32 modulus = (size >> 20) & 0x3FF;
  // A modulus of 1 means no gap. 0 is treated the same way, as 0 * 2 - 2 would wrap.
  const u32 p16 = modulus ? modulus * 2 - 2 : 0;
  switch (fb.format) {
    case kFbRgb555:
    case kFbRgb565: fb.width = w16, fb.line_skip = p16; break;
    case kFbRgb888: fb.width = 2 * w16 / 3, fb.line_skip = 2 * p16 / 3; break;
    default: fb.width = w16 / 2, fb.line_skip = p16 / 2; break;
  }
  fb.height = ((size >> 10) & 0x3FF) + 1;
  // Without the doubled pixel clock the output is interlaced: one field.
  if (!(ctrl & (1u << 23))) fb.height = std::min<u32>(fb.height, 240);
  if (fb.width == 0 || fb.width > 1024 || fb.height > 1024) return false;
  out = fb;
  return true;
}

bool render_target_framebuffer(const u32* regs, u32 width, u32 height, FramebufferInfo& out) {
  out = FramebufferInfo{};
  if (!regs) return false;
  const u32 xclip = (regs[kRegFbXClip] >> 16) & 0x7FF;
  const u32 yclip = (regs[kRegFbYClip] >> 16) & 0x3FF;
  // The clip fields hold the last pixel, so 639 means a width of 640. If either is 0, the caller's
  // width and height both stand.
  if (xclip && yclip) {
    width = xclip + 1;
    height = yclip + 1;
  }
  const u32 ctrl = regs[kRegFbWCtrl];
  const u32 pack = ctrl & 7;
  // pack 7 has no entry in the table below.
  if (width == 0 || height == 0 || pack == 7) return false;
  static constexpr u32 kPackFormat[7] = {kFbRgb555, kFbRgb565, kFbArgb4444, kFbArgb1555,
                                         kFbRgb888, kFbArgb8888, kFbArgb8888};
  FramebufferInfo fb;
  fb.width = width;
  fb.height = height;
  fb.format = kPackFormat[pack];
  fb.alpha_threshold = (ctrl >> 8) & 0xFF;
  const u32 sof = regs[kRegFbWSof1];
  fb.render_to_texture = (sof >> 24) & 1;
  // A texture target is addressed linearly, a screen target through the 32-bit view.
  fb.view32 = !fb.render_to_texture;
  fb.address = sof & 0xFFFFFFu;
  fb.display_on = true;
  // The stride counts units of 8 bytes: 160 with a 16-bit format is 160 * 8 / 2 = 640 pixels. Each
  // format in kPackFormat has a nonzero size, so the division holds.
  const u32 per_line = (regs[kRegFbWLinestride] & 0x1FF) * 8 / fb_bytes_per_pixel(fb.format);
  // A stride shorter than the width, 0 included, is taken as rows without a gap.
  fb.line_skip = per_line > width ? per_line - width : 0;
  out = fb;
  return true;
}

}  // namespace vexil::render
