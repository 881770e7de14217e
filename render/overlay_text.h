// Software text for the front end's overlays (frame-rate counter, bindings
// screen): one built-in 5 x 7 dot font laid out as coloured rectangles, which
// are either filled into a CPU picture or turned into overlay triangles.
//
// Colours are pixel words (red bits 0-7, green 8-15, blue 16-23, alpha
// 24-31); a colour's alpha says how strongly it covers what lies below.
#pragma once

#include <string_view>
#include <vector>

#include "sh4/types.h"

namespace vexil::render {

struct TextStyle {
  u32 colour = 0xFFFFFFFFu;  // of the dots
  u32 backdrop = 0;          // box behind the text; 0 for none
  u32 scale = 1;             // side of one dot in pixels

  // Width of n character cells: n x scale x 6 (0 for n = 0).
  int text_width(int n) const;
  // Width of a text in cells of the given scale (0 when scale is 0).
  static int text_width(std::string_view text, int scale);
};

struct TextRect {
  s32 x = 0;
  s32 y = 0;
  s32 w = 0;
  s32 h = 0;
  u32 colour = 0;
};

// Cell geometry: 5 x 7 dots in a cell of 6 x 8 (9 rows with the backdrop).
constexpr int kGlyphCellWidth = 6;
constexpr int kGlyphCellHeight = 8;

// Line spacing: 8 x scale.
int text_line_height(int scale);

// Appends the backdrop box (when the style has one), then one scale x scale
// rectangle per lit dot. Lower case draws with the upper-case glyphs; a
// character without a glyph draws nothing but still takes its cell.
void layout_text(int x, int y, std::string_view text, const TextStyle& style,
                 std::vector<TextRect>& out);

// Fills the rectangle, clipped to width x height, blending colour over the
// background: source's pixel at the same place when source is given (a picture
// of the same geometry), else the pixel itself. stride is in pixels.
void fill_rect(u32* pixels, u32 stride, int width, int height, int x, int y, int w, int h,
               u32 colour, const u32* source = nullptr);

// layout_text, then fill_rect for every rectangle, backdrop first. Keeps its
// rectangle list from call to call (one per thread).
void draw_text(u32* pixels, u32 stride, int width, int height, int x, int y,
               std::string_view text, const TextStyle& style, const u32* source = nullptr);

}  // namespace vexil::render
