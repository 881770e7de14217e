#include "render/interpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vexil::render {
namespace {

constexpr u32 kNone = 0xFFFFFFFFu;

// A 10 x 10 quad strip at (x, y); tcw tells strips apart (the StripKey),
// u0 the texture coordinates, colour the base colour of its vertices.
size_t add_quad(Scene& s, u32 list, float x, float y, u32 tcw, float z = 0.5f, float u0 = 0,
                u32 colour = 0xFF808080u) {
  Strip st;
  st.first = u32(s.vertices.size());
  st.count = 4;
  st.tcw = tcw;
  const float dx[4] = {0, 10, 0, 10}, dy[4] = {0, 0, 10, 10};
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.x = x + dx[i];
    v.y = y + dy[i];
    v.z = z;
    v.u = u0 + dx[i] / 10;
    v.v = dy[i] / 10;
    v.base = colour;
    s.vertices.push_back(v);
  }
  s.lists[list].push_back(st);
  return s.lists[list].size() - 1;
}

// The same scene with every vertex moved by (dx, dy).
Scene moved(const Scene& s, float dx, float dy) {
  Scene out = copy_scene(s);
  for (Vertex& v : out.vertices) {
    v.x += dx;
    v.y += dy;
  }
  return out;
}

ModVolTriangle triangle(float x, float y, float z, u32 instr) {
  ModVolTriangle t;
  for (int k = 0; k < 3; ++k) {
    t.x[k] = x + 10 * (k == 1);
    t.y[k] = y + 10 * (k == 2);
    t.z[k] = z;
  }
  t.instr = instr;
  return t;
}

TEST(Interpolate, SameShapeMovedHalfway) {
  Scene prev;
  for (int i = 0; i < 6; ++i) add_quad(prev, i % 2 ? 2 : 0, 50.0f * i, 40.0f * i, 0x100 + i);
  add_quad(prev, 4, 300, 300, 0x200);
  Scene cur = moved(prev, 10, 0);
  for (Vertex& v : cur.vertices) v.base = 0xFF112233u;  // colours always come from cur
  Scene out;
  InterpStats stats;
  ASSERT_TRUE(interpolate_scene(prev, cur, 0.5f, out, &stats));
  EXPECT_EQ(stats.total, 7u);
  EXPECT_EQ(stats.matched, 7u);
  EXPECT_EQ(stats.median, 10.0f);
  EXPECT_FLOAT_EQ(stats.motion, 10.0f);
  EXPECT_EQ(stats.histogram[10], 7u);
  ASSERT_EQ(out.vertices.size(), cur.vertices.size());
  for (size_t i = 0; i < cur.vertices.size(); ++i) {
    EXPECT_FLOAT_EQ(out.vertices[i].x, cur.vertices[i].x - 5) << i;
    EXPECT_FLOAT_EQ(out.vertices[i].y, cur.vertices[i].y) << i;
    EXPECT_EQ(out.vertices[i].base, 0xFF112233u);
  }
  EXPECT_FLOAT_EQ(out.z_min, 0.5f);
  EXPECT_FLOAT_EQ(out.z_max, 0.5f);
}

TEST(Interpolate, PhaseIsClamped) {
  Scene prev;
  add_quad(prev, 0, 100, 100, 1, 0.5f, 0.0f);
  add_quad(prev, 2, 200, 100, 2, 0.5f, 0.0f);
  Scene cur = moved(prev, 4, 2);
  for (Vertex& v : cur.vertices) {
    v.u += 0.5f;
    v.base = 0xFFABCDEFu;
  }
  struct Case {
    float t;
    bool previous;
  };
  for (const Case c : {Case{7.0f, false}, Case{1.0f, false}, Case{-3.0f, true}, Case{0.0f, true}}) {
    SCOPED_TRACE(c.t);
    Scene out;
    ASSERT_TRUE(interpolate_scene(prev, cur, c.t, out, nullptr));
    const Scene& want = c.previous ? prev : cur;
    for (size_t i = 0; i < cur.vertices.size(); ++i) {
      EXPECT_FLOAT_EQ(out.vertices[i].x, want.vertices[i].x);
      EXPECT_FLOAT_EQ(out.vertices[i].y, want.vertices[i].y);
      EXPECT_FLOAT_EQ(out.vertices[i].u, want.vertices[i].u);
      EXPECT_EQ(out.vertices[i].base, 0xFFABCDEFu);
    }
  }
  InterpStats stats;
  stats.matched = 99;
  Scene out;
  EXPECT_FALSE(interpolate_scene(prev, cur, std::numeric_limits<float>::quiet_NaN(), out, &stats));
  EXPECT_FALSE(interpolate_scene(prev, cur, INFINITY, out, &stats));
  EXPECT_EQ(stats.matched, 99u) << "a refused phase leaves the statistics alone";
}

TEST(Interpolate, RefusesCutsAndUnrelatedScenes) {
  Scene prev;
  for (int i = 0; i < 4; ++i) add_quad(prev, 0, 60.0f * i, 100, 0x10 + i);
  {
    SCOPED_TRACE("everything moved 60 pixels: paired by the cells, then taken for a cut");
    Scene cur = moved(prev, 60, 0);
    add_quad(cur, 0, 500, 400, 0x99);  // a new strip keeps the lists off the fast path
    Scene out;
    InterpStats stats;
    EXPECT_FALSE(interpolate_scene(prev, cur, 0.5f, out, &stats));
    EXPECT_EQ(stats.matched, 4u);
    EXPECT_EQ(stats.total, 5u);
    EXPECT_FLOAT_EQ(stats.motion, 60.0f);
    EXPECT_EQ(stats.median, 0.0f);
  }
  {
    SCOPED_TRACE("nothing in common");
    Scene cur;
    for (int i = 0; i < 4; ++i) add_quad(cur, 0, 60.0f * i, 100, 0x90 + i);
    Scene out;
    InterpStats stats;
    EXPECT_FALSE(interpolate_scene(prev, cur, 0.5f, out, &stats));
    EXPECT_EQ(stats.matched, 0u);
    EXPECT_EQ(stats.total, 4u);
  }
}

TEST(MatchStrips, CursorWindowAndCells) {
  {
    SCOPED_TRACE("a used previous strip is passed over by the next of its key");
    Scene prev, cur;
    add_quad(prev, 0, 100, 100, 7);
    add_quad(prev, 0, 120, 100, 7);
    add_quad(cur, 0, 100, 100, 7);
    add_quad(cur, 0, 102, 100, 7);  // nearer the first, but the cursor has passed it
    add_quad(cur, 0, 300, 300, 8);  // no counterpart; also keeps off the fast path
    std::vector<u32> m;
    match_strips(prev, prev.lists[0], cur, cur.lists[0], m);
    EXPECT_EQ(m, (std::vector<u32>{0, 1, kNone}));
  }
  {
    SCOPED_TRACE("moved 40 pixels: missed by the window, found in a neighbouring cell");
    Scene prev, cur;
    add_quad(prev, 0, 80, 100, 7);
    add_quad(prev, 0, 400, 300, 9);
    add_quad(cur, 0, 120, 100, 7);
    add_quad(cur, 0, 440, 300, 9, 0.5f, 0.25f);  // same key and move, other texture coordinates
    add_quad(cur, 0, 10, 10, 8);
    std::vector<u32> m;
    match_strips(prev, prev.lists[0], cur, cur.lists[0], m);
    EXPECT_EQ(m[0], 0u);
    EXPECT_EQ(m[1], 0u + kNone) << "the cell search wants equal texture coordinates";
    EXPECT_EQ(m[2], kNone);
  }
  {
    SCOPED_TRACE("a depth ratio outside 0.7 .. 1.4 fails the window only");
    Scene prev, cur;
    add_quad(prev, 0, 100, 100, 7, 0.5f);
    add_quad(cur, 0, 100, 100, 7, 0.2f);
    add_quad(cur, 0, 10, 10, 8);
    std::vector<u32> m;
    match_strips(prev, prev.lists[0], cur, cur.lists[0], m);
    // The cell search has no depth test: the same strip is found there.
    EXPECT_EQ(m[0], 0u);
  }
  {
    SCOPED_TRACE("fast path: same shape pairs by index");
    Scene prev, cur;
    add_quad(prev, 0, 100, 100, 7);
    add_quad(prev, 0, 300, 100, 7);
    add_quad(cur, 0, 300, 100, 7);
    add_quad(cur, 0, 100, 100, 7);  // swapped places: mean distance 100 > 48, no fast path
    std::vector<u32> m;
    match_strips(prev, prev.lists[0], cur, cur.lists[0], m);
    // The cursor has passed strip 0, so the window misses it; the cells find it.
    EXPECT_EQ(m, (std::vector<u32>{1, 0}));
    Scene near = moved(prev, 3, 0);
    match_strips(prev, prev.lists[0], near, near.lists[0], m);
    EXPECT_EQ(m, (std::vector<u32>{0, 1}));
    std::vector<Strip> empty;
    match_strips(prev, empty, near, near.lists[0], m);
    EXPECT_EQ(m, (std::vector<u32>{kNone, kNone}));
  }
}

TEST(Interpolate, SharedVertexOfUnpairedStripFollows) {
  Scene prev, cur;
  add_quad(prev, 0, 100, 100, 7);
  add_quad(cur, 0, 110, 100, 7);
  // An unpaired strip (its key is new) touching the paired one at (120, 100).
  const size_t lone = add_quad(cur, 2, 120, 100, 42, 0.5f, 0.75f);
  Scene out;
  InterpStats stats;
  ASSERT_TRUE(interpolate_scene(prev, cur, 0.5f, out, &stats));
  EXPECT_EQ(stats.matched, 1u);
  EXPECT_EQ(stats.total, 2u);
  const Strip& s = cur.lists[2][lone];
  const Vertex& shared = out.vertices[s.first];
  EXPECT_FLOAT_EQ(shared.x, 115);  // halfway from the paired vertex's previous 110
  EXPECT_FLOAT_EQ(shared.u, 0.75f) << "no texture-coordinate blend without a partner";
  EXPECT_FLOAT_EQ(out.vertices[s.first + 1].x, 130);
  EXPECT_FLOAT_EQ(out.vertices[s.first + 3].x, 130);
}

TEST(Interpolate, ModifierTriangles) {
  Scene prev, cur;
  add_quad(prev, 0, 100, 100, 7);
  add_quad(cur, 0, 100, 100, 7);
  prev.triangles = {triangle(0, 0, 0.5f, 1), triangle(112, 100, 0.5f, 2), triangle(100, 100, 0.5f, 2),
                    triangle(300, 300, 0.5f, 3)};
  cur.triangles = {triangle(4, 0, 0.4f, 1),       // paired with 0
                   triangle(104, 100, 0.5f, 2),   // 1 and 2 qualify; 2 is nearer
                   triangle(300, 300, 0.5f, 9),   // no partner with its instruction
                   triangle(302, 300, 0.5f, 3)};  // paired with 3
  Scene out;
  InterpStats stats;
  ASSERT_TRUE(interpolate_scene(prev, cur, 0.5f, out, &stats));
  EXPECT_EQ(stats.total, 5u);
  EXPECT_EQ(stats.matched, 4u);
  EXPECT_FLOAT_EQ(out.triangles[0].x[0], 2);
  EXPECT_FLOAT_EQ(out.triangles[0].z[0], 1.0f / 2.25f);  // w 2 and 2.5 averaged
  EXPECT_FLOAT_EQ(out.triangles[1].x[0], 102);
  EXPECT_FLOAT_EQ(out.triangles[2].x[0], 300);
  EXPECT_FLOAT_EQ(out.triangles[3].x[0], 301);
  EXPECT_FLOAT_EQ(out.z_min, 1.0f / 2.25f);
  EXPECT_FLOAT_EQ(out.z_max, 0.5f);

  // A depth jump beyond the ratio refuses the pair.
  cur.triangles = {triangle(0, 0, 0.1f, 1)};
  ASSERT_TRUE(interpolate_scene(prev, cur, 0.5f, out, &stats));
  EXPECT_EQ(stats.matched, 1u);
  EXPECT_FLOAT_EQ(out.triangles[0].z[0], 0.1f);
}

TEST(Interpolate, BlendVertexDepth) {
  struct Case {
    float from_z, to_z, a, z;
  };
  const Case cases[] = {
      {0.5f, 0.25f, 0.5f, 1.0f / 3.0f},
      {0.5f, 0.25f, 0.0f, 0.5f},
      {0.0f, 0.5f, 0.5f, 0.25f},  // a zero depth blends linearly
      {0.5f, 0.0f, 0.5f, 0.25f},
  };
  for (const Case& c : cases) {
    Vertex from, to;
    from.x = 10;
    from.z = c.from_z;
    to.x = 20;
    to.z = c.to_z;
    blend_vertex(from, to, c.a);
    EXPECT_FLOAT_EQ(to.z, c.z) << c.from_z << " -> " << c.to_z;
    EXPECT_FLOAT_EQ(to.x, 10 + 10 * c.a);
  }
}

TEST(Interpolate, VertexKeys) {
  struct Case {
    float x, y, z;
    u64 key;
  };
  const float inf = INFINITY, nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0, 0, 0, 0x40000ull | (0x40000ull << 19)},
      {1, 0, 0, 0x40010ull | (0x40000ull << 19)},
      {0, -1, 0.5f, 0x40000ull | (0x3FFF0ull << 19) | (32768ull << 38)},
      {1e9f, -1e9f, 2.0f, 0x7FFFFull | (0ull << 19) | (0xFFFFull << 38)},
      {nan, inf, nan, 0x40000ull | (0x40000ull << 19)},
      {0, 0, -0.5f, 0x40000ull | (0x40000ull << 19)},
      {0.03125f, 0, 1.0f / 65536, 0x40001ull | (0x40000ull << 19) | (1ull << 38)},  // halves away from zero
  };
  for (const Case& c : cases) {
    Vertex v;
    v.x = c.x;
    v.y = c.y;
    v.z = c.z;
    EXPECT_EQ(vertex_key(v), c.key) << c.x << " " << c.y << " " << c.z;
  }
}

TEST(DisplacementTable, CapacityAndGenerations) {
  DisplacementTable t;
  struct Case {
    size_t n, capacity;
  };
  for (const Case c : {Case{0, 64}, Case{31, 64}, Case{32, 128}, Case{63, 128}, Case{64, 256}}) {
    t.reset(c.n);
    EXPECT_EQ(t.capacity(), c.capacity) << c.n;
  }
  t.reset(10);  // new capacity: the generation restarts at 1
  EXPECT_EQ(t.generation(), 1u);
  t.store(5, 3.0f, 1, 2, 3);
  t.store(5, 4.0f, 9, 9, 9);  // larger displacement: kept out
  t.store(5, 1.0f, 7, 8, 9);  // smaller: replaces
  ASSERT_NE(t.find(5), nullptr);
  EXPECT_EQ(t.find(5)->x, 7.0f);
  EXPECT_EQ(t.find(6), nullptr);
  t.reset(20);  // same capacity: nothing cleared, but the old entry is gone
  EXPECT_EQ(t.generation(), 2u);
  EXPECT_EQ(t.find(5), nullptr);
  // A full table drops further keys and still answers lookups.
  for (u64 k = 0; k < 64; ++k) t.store(k * 7919, 0, float(k), 0, 0);
  t.store(123456789, 0, 1, 1, 1);
  EXPECT_EQ(t.find(123456789), nullptr);
  ASSERT_NE(t.find(63 * 7919), nullptr);
  EXPECT_EQ(t.find(63 * 7919)->x, 63.0f);
}

TEST(Interpolate, StripsPastTheVertexVectorAreSafe) {
  // Hand-built scenes whose strips reach past their vertices: nothing is read
  // out of range, and the well-formed strips are still interpolated.
  Scene prev;
  add_quad(prev, 0, 100, 100, 7);
  add_quad(prev, 0, 200, 100, 8);
  prev.lists[0][1].count = 40;
  Scene cur = moved(prev, 2, 0);
  Scene out;
  InterpStats stats;
  ASSERT_TRUE(interpolate_scene(prev, cur, 0.5f, out, &stats));
  EXPECT_FLOAT_EQ(out.vertices[0].x, 101);
  Strip& broken = cur.lists[0][1];
  broken.first = 1000;
  ASSERT_TRUE(interpolate_scene(prev, cur, 0.5f, out, &stats));
  EXPECT_EQ(uv_key(cur, broken), uv_key(cur, broken));
  EXPECT_FALSE(strip_centroid(cur, broken).valid);
  EXPECT_EQ(strip_distance(cur, broken, prev, prev.lists[0][1]), 1000000000.0f);
}

}  // namespace
}  // namespace vexil::render
