// Tile-accelerator parameter words of one render -> Scene. The decoder never
// fails: words of any content decode into some scene, and the reasons for
// dropping words are counted in the scene.
#pragma once

#include <array>
#include <cstddef>

#include "render/scene.h"
#include "sh4/types.h"

namespace vexil::render {

class TaDecoder {
 public:
  Scene scene;

  // Decoding state; public for diagnostics and tests.
  u32 list = kNoList;  // open list type, kNoList when none
  Strip strip;         // strip being built
  bool polygon_open = false;  // a polygon or modifier-volume header is in force
  u32 pending = 0;  // first half held of a 64-byte parameter: one of the Pending values
  std::array<u32, 8> pending_words{};
  u32 face_colour = 0xFFFFFFFFu;
  u32 face_offset_colour = 0;
  u32 sprite_base_colour = 0xFFFFFFFFu;
  u32 sprite_offset_colour = 0;
  bool sprite_open = false;  // a sprite header is in force
  std::array<u16, 4> tile_clip{};  // x0, y0, x1, y1; kept across reset

  enum Pending : u32 { kNone = 0, kFaceColours = 1, kVertex = 2, kSprite = 3, kModVolTriangle = 4 };

  // Empties the scene (keeping capacity) and the state, except tile_clip.
  void reset();
  // Decodes word_count / 8 parameters of 8 words; trailing words are ignored.
  // May be called again to continue: the state carries over.
  void decode(const u32* words, size_t word_count);
  // Adds the background plane named by ISP_BACKGND_T/D. regs: the PowerVR
  // register block indexed by offset / 4 (pvr::Core::registers, 2048 words);
  // vram: video memory in the 64-bit layout. True when a strip was added.
  bool add_background(const u32* regs, const u8* vram, size_t vram_size);

 private:
  void parameter(const u32* p);
  void end_strip();
  void add_flat(const Strip& s);
  void begin_polygon(const u32* p);
  void add_vertex(const u32* p, const u32* second);
  void add_sprite(const u32* p, const u32* s);
  void add_modvol_triangle(const u32* p, const u32* s);
  void extend_z(float z);
};

}  // namespace vexil::render
