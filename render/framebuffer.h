// Guest framebuffers in video memory: the displayed picture and a render's
// write-out, described from the PowerVR registers, decoded into host pixel
// words and written back from them. The registers address framebuffers in
// the 32-bit view of video memory, the CPU's at 0xA5000000.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil::render {

enum FbFormat : u32 {
  kFbRgb555 = 0,
  kFbRgb565 = 1,
  kFbRgb888 = 2,
  kFbArgb8888 = 3,
  kFbArgb4444 = 4,
  kFbArgb1555 = 5,
};

// Bytes per pixel of a format; 0 for a value that names none.
u32 fb_bytes_per_pixel(u32 format);
// "RGB555", ...; the name of format 0 for a value above 5.
const char* fb_format_name(u32 format);

struct FramebufferInfo {
  u32 address = 0;    // byte offset of the first pixel in video memory
  u32 width = 640;    // pixels per line
  u32 height = 480;   // lines
  u32 line_skip = 0;  // pixels skipped after each line
  u32 format = kFbRgb565;
  u32 concat = 0;           // low bits appended to 5- and 6-bit channels on decode
  u32 alpha_threshold = 0;  // ARGB1555 write-back: alpha >= it sets bit 15
  bool render_to_texture = false;
  bool display_on = false;
  // The address is an offset in the 32-bit view of video memory (the
  // framebuffer registers' own), read and written through its interleave;
  // otherwise a plain offset into the 64-bit layout (a texture render).
  bool view32 = false;

  // "640x480 RGB565 at 0x000000, stride +0 (display off)"
  std::string describe() const;
  // out = width x height pixel words (red bits 0-7 ... alpha 24-31); false,
  // touching nothing, when the framebuffer does not fit in vram_size.
  bool decode(const u8* vram, size_t vram_size, std::vector<u32>& out) const;
  // Nearest-neighbour scales pixels (src_stride in pixels, 0 = src_width)
  // onto the framebuffer and packs them into its format; false, touching
  // nothing, when it does not fit or a source size is 0.
  bool write_back(const u32* pixels, u32 src_width, u32 src_height, u8* vram, size_t vram_size,
                  u32 src_stride) const;
  // The bytes of the 64-bit layout the framebuffer covers, as at most two
  // half-open ranges (one per bank of the 32-bit view), clamped to
  // vram_size; returns how many.
  u32 extent64(size_t vram_size, u32 begin[2], u32 end[2]) const;
};

// regs: the PowerVR register block indexed by offset / 4 (pvr::Core::registers).
// Both reset out to the defaults first and leave them on false.
bool display_framebuffer(const u32* regs, FramebufferInfo& out);
bool render_target_framebuffer(const u32* regs, u32 width, u32 height, FramebufferInfo& out);

}  // namespace vexil::render
