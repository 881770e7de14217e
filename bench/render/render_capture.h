// Frame captures as the front end writes them (an F11 capture or a
// display-list dump): the parameter words of one render (NAME.ta), video
// memory (a .vram file of 8 MB) and the PowerVR register block (the .vram
// file's name plus ".regs", 2048 words), all little-endian. Also the
// benchmark's synthetic frame, written in the same format.
#pragma once

#include <string>
#include <vector>

#include "render/frame_params.h"
#include "render/ta_decoder.h"
#include "sh4/types.h"

namespace vexil::bench {

struct Capture {
  std::string name;
  std::vector<u32> words;  // tile-accelerator parameters
  std::vector<u8> vram;    // 8 MB, the 64-bit layout
  std::vector<u32> regs;   // the register block from 0x005F8000
};

// Reads TA_PATH, then the video memory from TA_PATH without ".ta" plus
// ".vram" (an F11 capture) or else TA_PATH plus ".vram" (a dump). False with
// the reason in `error` when a file is missing, is not a regular file or has
// the wrong size.
bool load_capture(const std::string& ta_path, Capture& out, std::string& error);
// Writes TA_PATH, TA_PATH.vram and TA_PATH.vram.regs; false (with "cannot
// write PATH" printed) when any of them fails.
bool write_capture(const std::string& ta_path, const Capture& capture);

// About 2,000 textured, translucent, table-fogged triangles over an opaque
// backdrop, with four textures and a fog table in the registers.
Capture make_synthetic_capture();

// The scene and frame parameters the front end's render hook would make of it.
void decode_capture(const Capture& capture, render::TaDecoder& decoder,
                    render::FrameParams& params);
// The palette RAM words and PAL_RAM_CTRL's format, for the texture cache.
const u32* capture_palette(const Capture& capture);
u32 capture_palette_format(const Capture& capture);

}  // namespace vexil::bench
