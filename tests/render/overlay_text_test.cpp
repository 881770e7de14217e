#include "render/overlay_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace vexil::render {
namespace {

u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }

constexpr u32 kBlack = 0xFF000000u;
constexpr u32 kWhite = 0xFFFFFFFFu;

// A picture as rows of '#' (white) and '.' (black).
std::vector<std::string> as_art(const std::vector<u32>& px, int w, int h) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      const u32 p = px[size_t(y) * w + x];
      row += p == kWhite ? '#' : p == kBlack ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(OverlayText, DrawnStringMatchesBitmap) {
  const int w = 19, h = 8;
  std::vector<u32> px(size_t(w) * h, kBlack);
  TextStyle style{kWhite, 0, 1};
  // Lower case uses the upper-case glyph; the cell is 6 dots wide.
  draw_text(px.data(), w, w, h, 0, 0, "Hi%", style);
  const std::vector<std::string> expected = {
      "#...#..###..##..#..",
      "#...#...#...##..#..",
      "#...#...#......#...",
      "#####...#.....#....",
      "#...#...#....#.....",
      "#...#...#...#..##..",
      "#...#..###..#..##..",
      "...................",
  };
  EXPECT_EQ(as_art(px, w, h), expected);
}

TEST(OverlayText, ScaledDotsAndClipping) {
  // Scale 2 at (-3, 1): column 1's dots are cut in half at the left edge, and
  // the rows below line 5 fall off the bottom.
  const int w = 8, h = 6;
  std::vector<u32> px(size_t(w) * h, kBlack);
  draw_text(px.data(), w, w, h, -3, 1, "1", TextStyle{kWhite, 0, 2});
  // Glyph 1 rows: 04 0C 04 ...: row 0 lit at column 2, row 1 at columns 1 and 2.
  const std::vector<std::string> expected = {
      "........",
      ".##.....",
      ".##.....",
      "###.....",
      "###.....",
      ".##.....",
  };
  EXPECT_EQ(as_art(px, w, h), expected);
}

TEST(OverlayText, LayoutRectangles) {
  std::vector<TextRect> rects;
  layout_text(10, 20, "ab", TextStyle{kWhite, 0, 2}, rects);
  ASSERT_EQ(rects.size(), 18u + 20u);  // lit dots of A and B
  EXPECT_EQ(rects[0].x, 10 + 1 * 2);    // A's top row 0E: first lit column 1
  EXPECT_EQ(rects[0].y, 20);
  EXPECT_EQ(rects[0].w, 2);
  EXPECT_EQ(rects[0].h, 2);
  EXPECT_EQ(rects[0].colour, kWhite);
  EXPECT_EQ(rects[18].x, 22);  // B's top row 1E starts at its first column
  EXPECT_EQ(rects[18].y, 20);
  EXPECT_EQ(rects.back().y, 20 + 6 * 2);

  // Appends; a backdrop box comes first with a dot of margin all round.
  const u32 shade = 0xC0000000u;
  layout_text(100, 50, "A1:", TextStyle{kWhite, shade, 2}, rects);
  const TextRect& box = rects[38];
  EXPECT_EQ(box.x, 98);
  EXPECT_EQ(box.y, 48);
  EXPECT_EQ(box.w, 38);
  EXPECT_EQ(box.h, 18);
  EXPECT_EQ(box.colour, shade);

  // A character without a glyph draws nothing but takes its cell.
  rects.clear();
  layout_text(0, 0, "?-", TextStyle{kWhite, 0, 3}, rects);
  ASSERT_EQ(rects.size(), 5u);
  EXPECT_EQ(rects[0].x, 18);
  EXPECT_EQ(rects[0].y, 9);

  rects.clear();
  layout_text(0, 0, "", TextStyle{kWhite, kWhite, 2}, rects);
  layout_text(0, 0, "AB", TextStyle{kWhite, kWhite, 0}, rects);
  EXPECT_TRUE(rects.empty());
}

TEST(OverlayText, Widths) {
  TextStyle s3{kWhite, 0, 3};
  EXPECT_EQ(s3.text_width(0), 0);
  EXPECT_EQ(s3.text_width(10), 180);
  EXPECT_EQ(TextStyle::text_width("abc", 2), 36);
  EXPECT_EQ(TextStyle::text_width("abc", 0), 0);
  EXPECT_EQ(text_line_height(3), 24);
}

TEST(FillRect, Blending) {
  struct Case {
    const char* what;
    u32 colour, background, result;
  };
  const Case cases[] = {
      {"half white over black", rgba(255, 255, 255, 0x80), kBlack, rgba(128, 128, 128, 255)},
      {"opaque is written as is", rgba(1, 2, 3, 255), kWhite, rgba(1, 2, 3, 255)},
      {"alpha 0 keeps the background", rgba(9, 9, 9, 0), rgba(10, 20, 30, 7), rgba(10, 20, 30, 7)},
      {"quarter over colour", rgba(200, 100, 50, 0x40), rgba(10, 20, 30, 0), rgba(58, 40, 35, 255)},
      {"rounds half up", rgba(1, 0, 0, 0x80), rgba(0, 0, 0, 0), rgba(1, 0, 0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    u32 p = c.background;
    fill_rect(&p, 1, 1, 1, 0, 0, 1, 1, c.colour, nullptr);
    EXPECT_EQ(p, c.result);
    // With a separate source the picture's own content is ignored.
    u32 q = 0x12345678u;
    fill_rect(&q, 1, 1, 1, 0, 0, 1, 1, c.colour, &c.background);
    EXPECT_EQ(q, c.result);
  }
}

TEST(FillRect, Clipping) {
  struct Case {
    const char* what;
    int x, y, w, h;
    const char* rows[3];
  };
  const Case cases[] = {
      {"inside", 1, 1, 2, 1, {"....", ".##.", "...."}},
      {"partly left and above", -2, -1, 3, 2, {"#...", "....", "...."}},
      {"partly right and below", 3, 2, 5, 5, {"....", "....", "...#"}},
      {"whole picture and more", -5, -5, 100, 100, {"####", "####", "####"}},
      {"wholly left", -3, 0, 3, 3, {"....", "....", "...."}},
      {"wholly below", 0, 3, 4, 4, {"....", "....", "...."}},
      {"empty width", 1, 1, 0, 1, {"....", "....", "...."}},
      {"negative height", 1, 1, 1, -1, {"....", "....", "...."}},
      {"far edge past INT_MAX", 2, 0, INT_MAX, 1, {"..##", "....", "...."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Picture of 4 x 3 inside rows of stride 6: the padding must stay untouched.
    std::vector<u32> px(6 * 3, kBlack);
    fill_rect(px.data(), 6, 4, 3, c.x, c.y, c.w, c.h, kWhite, nullptr);
    std::vector<std::string> rows;
    for (int y = 0; y < 3; ++y) {
      std::string row;
      for (int x = 0; x < 4; ++x) row += px[size_t(y) * 6 + x] == kWhite ? '#' : '.';
      rows.push_back(row);
      EXPECT_EQ(px[size_t(y) * 6 + 4], kBlack);
      EXPECT_EQ(px[size_t(y) * 6 + 5], kBlack);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{c.rows[0], c.rows[1], c.rows[2]}));
  }
  fill_rect(nullptr, 4, 4, 3, 0, 0, 4, 3, kWhite, nullptr);  // nothing to draw into
  draw_text(nullptr, 4, 4, 3, 0, 0, "A", TextStyle{}, nullptr);
}

TEST(OverlayText, BackdropUnderDots) {
  // Backdrop first, then the dots over it; with no source they blend over the box.
  const int w = 8, h = 9;
  std::vector<u32> px(size_t(w) * h, rgba(100, 100, 100, 255));
  draw_text(px.data(), w, w, h, 1, 1, "-", TextStyle{rgba(255, 255, 255, 0x80), rgba(0, 0, 0, 0xFF), 1});
  EXPECT_EQ(px[0], rgba(0, 0, 0, 255));                      // box margin
  EXPECT_EQ(px[size_t(4) * w + 1], rgba(128, 128, 128, 255));  // dash dot over the box
  EXPECT_EQ(px[size_t(1) * w + 1], rgba(0, 0, 0, 255));        // unlit dot: box only
  EXPECT_EQ(px[size_t(8) * w + 6], rgba(0, 0, 0, 255));        // last pixel of the 7 x 9 box
  EXPECT_EQ(px[size_t(8) * w + 7], rgba(100, 100, 100, 255));  // outside it
}

}  // namespace
}  // namespace vexil::render
