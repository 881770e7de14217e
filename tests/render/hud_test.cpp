#include "render/hud.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexil::render {
namespace {

constexpr float kW = 640;

// Appends a flat quad (x0..x1, y0..y1) at depth z to list l; returns its index.
size_t add_quad(Scene& s, u32 l, float x0, float y0, float x1, float y1, float z, u32 clip_mode = 0) {
  Strip st;
  st.first = u32(s.vertices.size());
  st.count = 4;
  st.clip_mode = clip_mode;
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
    Vertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    s.vertices.push_back(v);
  }
  s.lists[l].push_back(st);
  return s.lists[l].size() - 1;
}

// A 3D strip far from everything else whose nearest depth is z_max.
void add_world(Scene& s, float z_max) {
  Strip st;
  st.first = u32(s.vertices.size());
  st.count = 3;
  const float zs[3] = {z_max * 0.2f, z_max * 0.5f, z_max};
  const float xs[3] = {400, 600, 500};
  for (int i = 0; i < 3; ++i) {
    Vertex v;
    v.x = xs[i];
    v.y = 400 + 50 * (i & 1);
    v.z = zs[i];
    s.vertices.push_back(v);
  }
  s.lists[0].push_back(st);
}

// x range of a strip's vertices.
std::pair<float, float> x_range(const Scene& s, u32 l, size_t i) {
  const Strip& st = s.lists[l][i];
  float lo = s.vertices[st.first].x, hi = lo;
  for (u32 k = 1; k < st.count; ++k) {
    lo = std::min(lo, s.vertices[st.first + k].x);
    hi = std::max(hi, s.vertices[st.first + k].x);
  }
  return {lo, hi};
}

bool same_vertices(const Scene& a, const Scene& b) {
  if (a.vertices.size() != b.vertices.size()) return false;
  for (size_t i = 0; i < a.vertices.size(); ++i) {
    const Vertex &p = a.vertices[i], &q = b.vertices[i];
    if (p.x != q.x || p.y != q.y || p.z != q.z) return false;
  }
  return true;
}

TEST(Hud, InactiveFactorsAndFlatScenesChangeNothing) {
  Scene scene;
  add_world(scene, 1.0f);
  add_quad(scene, 2, 20, 20, 220, 170, 5.0f);
  const Scene before = scene;
  struct Case {
    float xs, width, hs;
  };
  const Case inactive[] = {{1, kW, 1}, {1.0000005f, kW, 0.9999995f}, {0, kW, -1}, {-2, kW, 0}, {0.75f, 0, 1}, {0.75f, -640, 0.8f}};
  for (const Case& c : inactive) {
    EXPECT_EQ(adjust_hud(scene, c.xs, c.width, c.hs), 0u) << c.xs << " " << c.width << " " << c.hs;
    EXPECT_TRUE(same_vertices(scene, before));
  }
  // No 3D strip: a flat 2D screen is never touched.
  Scene flat;
  add_quad(flat, 0, 20, 20, 220, 170, 5.0f);
  add_quad(flat, 2, 300, 20, 500, 300, 2.0f);
  const Scene flat_before = flat;
  EXPECT_EQ(adjust_hud(flat, 0.75f, kW, 0.8f), 0u);
  EXPECT_TRUE(same_vertices(flat, flat_before));
}

TEST(Hud, FreeElementsAnchorByThird) {
  struct Case {
    const char* what;
    float x0, x1;
    float new_x0, new_x1;
  };
  const Case cases[] = {
      {"left third keeps its left edge", 20, 220, 20, 170},
      {"centre scales about the screen centre", 220, 420, 245, 395},
      {"right third keeps its right edge", 450, 650, 500, 650},
      {"wider than 0.9 W never moves", -30, 670, -30, 670},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    add_world(scene, 1.0f);
    // In front of all 3D geometry and above 4 x M, so not a panel.
    const size_t q = add_quad(scene, 2, c.x0, 100, c.x1, 250, 5.0f);
    const u64 n = adjust_hud(scene, 0.75f, kW, 1.0f);
    EXPECT_EQ(n, c.new_x0 == c.x0 && c.new_x1 == c.x1 ? 0u : 1u);
    const auto [lo, hi] = x_range(scene, 2, q);
    EXPECT_FLOAT_EQ(lo, c.new_x0);
    EXPECT_FLOAT_EQ(hi, c.new_x1);
  }
}

TEST(Hud, PanelMembersFollowThePanel) {
  struct Case {
    const char* what;
    float member_z;
    bool member;
  };
  const Case cases[] = {{"not beyond 1.05: a free layer instead", 1.04f, false}, {"beyond 1.05", 1.06f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    add_world(scene, 1.0f);
    // Panel 300 x 200 at z 1.0, centre 170 in the left third: anchor 20.
    const size_t panel = add_quad(scene, 2, 20, 100, 320, 300, 1.0f);
    const size_t inner = add_quad(scene, 2, 100, 150, 140, 190, c.member_z);
    EXPECT_EQ(adjust_hud(scene, 0.75f, kW, 1.0f), 2u);
    const auto [p0, p1] = x_range(scene, 2, panel);
    EXPECT_FLOAT_EQ(p0, 20);
    EXPECT_FLOAT_EQ(p1, 245);
    const auto [m0, m1] = x_range(scene, 2, inner);
    if (c.member) {
      // Moved by (cx - anchor) x (xs - 1) = 150 x -0.25, not narrowed.
      EXPECT_FLOAT_EQ(m0, 62.5f);
      EXPECT_FLOAT_EQ(m1, 102.5f);
    } else {
      // Its own layer in the left third: scaled about its left edge.
      EXPECT_FLOAT_EQ(m0, 100);
      EXPECT_FLOAT_EQ(m1, 130);
    }
  }
}

TEST(Hud, FieldOfViewScalesPanelContents) {
  Scene scene;
  add_world(scene, 1.0f);
  const size_t panel = add_quad(scene, 2, 20, 100, 320, 300, 1.0f);
  const size_t inner = add_quad(scene, 2, 100, 150, 140, 190, 1.0f, 2);
  scene.lists[2][inner].clip_x0 = 100;
  scene.lists[2][inner].clip_y0 = 150;
  scene.lists[2][inner].clip_x1 = 141;
  scene.lists[2][inner].clip_y1 = 190;
  // Drawn before the panel: never its member.
  const size_t earlier = add_quad(scene, 0, 200, 200, 220, 220, 1.0f);
  const Scene before = scene;
  EXPECT_EQ(adjust_hud(scene, 1.0f, kW, 0.8f), 1u);
  // 1.25 about the panel centre (170, 200), and pushed 0.1 in front of it.
  const Strip& s = scene.lists[2][inner];
  const float want[4][3] = {{82.5f, 137.5f, 1.1f}, {132.5f, 137.5f, 1.1f}, {82.5f, 187.5f, 1.1f}, {132.5f, 187.5f, 1.1f}};
  for (int k = 0; k < 4; ++k) {
    const Vertex& v = scene.vertices[s.first + k];
    EXPECT_FLOAT_EQ(v.x, want[k][0]);
    EXPECT_FLOAT_EQ(v.y, want[k][1]);
    EXPECT_FLOAT_EQ(v.z, want[k][2]);
  }
  // Clip rectangle mapped the same way: 141 -> 133.75 -> 134.
  EXPECT_EQ(s.clip_x0, 83);  // 82.5 rounds away from zero
  EXPECT_EQ(s.clip_y0, 138);
  EXPECT_EQ(s.clip_x1, 134);
  EXPECT_EQ(s.clip_y1, 188);
  // Without aspect, the panel itself and the earlier strip stay.
  EXPECT_EQ(x_range(scene, 2, panel), x_range(before, 2, panel));
  EXPECT_EQ(x_range(scene, 0, earlier), x_range(before, 0, earlier));
}

TEST(Hud, GroupsAndSmallElements) {
  {
    SCOPED_TRACE("two small icons stay apart, each about its centre");
    Scene scene;
    add_world(scene, 1.0f);
    const size_t a = add_quad(scene, 2, 100, 100, 120, 120, 5.0f);
    const size_t b = add_quad(scene, 2, 130, 100, 150, 120, 6.0f);
    EXPECT_EQ(adjust_hud(scene, 0.75f, kW, 1.0f), 2u);
    EXPECT_EQ(x_range(scene, 2, a), (std::pair{102.5f, 117.5f}));
    EXPECT_EQ(x_range(scene, 2, b), (std::pair{132.5f, 147.5f}));
  }
  {
    SCOPED_TRACE("neighbouring layers share the group's anchor");
    Scene scene;
    add_world(scene, 1.0f);
    // Alone, A (centre 200) would keep its left edge; the group 150..400 is central.
    const size_t a = add_quad(scene, 2, 150, 100, 250, 200, 5.0f);
    const size_t b = add_quad(scene, 2, 240, 210, 400, 260, 6.0f);
    // A wide banner at another depth overlaps both but joins no group.
    const size_t wide = add_quad(scene, 2, 0, 150, 640, 220, 7.0f);
    EXPECT_EQ(adjust_hud(scene, 0.75f, kW, 1.0f), 2u);
    EXPECT_EQ(x_range(scene, 2, a), (std::pair{192.5f, 267.5f}));
    EXPECT_EQ(x_range(scene, 2, b), (std::pair{260.0f, 380.0f}));
    EXPECT_EQ(x_range(scene, 2, wide), (std::pair{0.0f, 640.0f}));
  }
  {
    SCOPED_TRACE("a small root layer moves alone");
    Scene scene;
    add_world(scene, 1.0f);
    const size_t icon = add_quad(scene, 2, 100, 100, 120, 120, 5.0f);
    const size_t bar = add_quad(scene, 2, 125, 100, 225, 150, 6.0f);
    EXPECT_EQ(adjust_hud(scene, 0.75f, kW, 1.0f), 1u);
    EXPECT_EQ(x_range(scene, 2, icon), (std::pair{102.5f, 117.5f}));
    EXPECT_EQ(x_range(scene, 2, bar), (std::pair{125.0f, 225.0f}));
  }
  {
    SCOPED_TRACE("quads at one depth form one layer");
    Scene scene;
    add_world(scene, 1.0f);
    const size_t a = add_quad(scene, 0, 100, 100, 120, 120, 5.0f);
    const size_t b = add_quad(scene, 4, 160, 100, 180, 120, 5.0000001f);
    EXPECT_EQ(adjust_hud(scene, 0.75f, kW, 1.0f), 2u);
    // Layer 100..180, centre 140: left third, anchor 100.
    EXPECT_EQ(x_range(scene, 0, a), (std::pair{100.0f, 115.0f}));
    EXPECT_EQ(x_range(scene, 4, b), (std::pair{145.0f, 160.0f}));
  }
}

TEST(Hud, ScaleStripClip) {
  struct Case {
    u32 mode;
    u16 x0, x1;
    float anchor, xs;
    u16 want_x0, want_x1;
  };
  const Case cases[] = {
      {2, 10, 300, 100, 2.0f, 0, 500},        // below 0 becomes 0
      {3, 101, 40000, 100, 0.5f, 101, 20050},  // 100.5 rounds away from zero
      {2, 0, 40000, 0, 2.0f, 0, 65535},        // clamped to 16 bits
      {0, 10, 300, 100, 2.0f, 10, 300},        // modes 0 and 1 keep their rectangle
      {1, 10, 300, 100, 2.0f, 10, 300},
  };
  for (const Case& c : cases) {
    Scene scene;
    const size_t q = add_quad(scene, 0, 100, 0, 200, 10, 1.0f, c.mode);
    Strip& s = scene.lists[0][q];
    s.clip_x0 = c.x0;
    s.clip_x1 = c.x1;
    s.clip_y0 = 7;
    u64 count = 5;
    scale_strip_x(scene, s, c.anchor, c.xs, count);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(s.clip_x0, c.want_x0) << c.mode << " " << c.x0;
    EXPECT_EQ(s.clip_x1, c.want_x1) << c.mode << " " << c.x1;
    EXPECT_EQ(s.clip_y0, 7);
    EXPECT_FLOAT_EQ(scene.vertices[1].x, (200 - c.anchor) * c.xs + c.anchor);
  }
  // A strip reaching past the vertex vector scales only the vertices that exist.
  Scene scene;
  add_quad(scene, 0, 100, 0, 200, 10, 1.0f);
  Strip past = scene.lists[0][0];
  past.first = 2;
  u64 count = 0;
  scale_strip_x(scene, past, 0, 2.0f, count);
  EXPECT_FLOAT_EQ(scene.vertices[1].x, 200);
  EXPECT_FLOAT_EQ(scene.vertices[2].x, 200);
  EXPECT_FLOAT_EQ(scene.vertices[3].x, 400);
}

}  // namespace
}  // namespace vexil::render
