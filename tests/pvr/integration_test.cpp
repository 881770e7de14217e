// One frame as a title sends it: a two-list display list by store-queue
// bursts through the memory map, a render start, and the render-done
// interrupts at the cost the word count gives, all on the machine core's
// scheduler and catch-up.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "holly/intc.h"
#include "pvr/core.h"
#include "sh4/fpmode.h"
#include "sh4/system.h"

namespace vexil::pvr {
namespace {

namespace hi = holly::HollyInterrupt;
using Block = std::array<u32, 8>;

constexpr u32 kCoreBits = 0x002007C7u;  // the core's interrupts: 0-2, 6-10, 21

struct Machine {
  Machine() : core(sys.scheduler, sys.holly_intc, sys.spg, sys.memory) {
    sh4::set_host_fp_mode(0);  // reset_cpu selected the guest's mode
    sys.install();
    sys.memory.map_region(Core::kRegBase, Core::kRegEnd, &core);
    sys.memory.map_region(Core::kTaBase, Core::kTaEnd, &core);
    // QACR0/1 select area 4 for both queues.
    sys.memory.write32(0xFF000038u, 0x10);
    sys.memory.write32(0xFF00003Cu, 0x10);
  }
  // The guest runs for some cycles, then fills a queue and flushes it.
  void burst(const Block& b, u32 queue) {
    sys.context.cycles += 50;
    const u32 base = 0xE0000000u | (queue << 5);
    for (u32 i = 0; i < 8; ++i) sys.memory.write32(base + 4 * i, b[i]);
    sys.memory.sq_flush(base);
    sent.insert(sent.end(), b.begin(), b.end());
  }
  // ISTNRM as the guest reads it at the current cycle count, core bits only.
  u32 istnrm() { return sys.memory.read32(0xA05F6900u) & kCoreBits; }
  void ack(u32 bits) { sys.memory.write32(0xA05F6900u, bits); }

  System sys;
  Core core;
  std::vector<u32> sent;
};

TEST(PvrIntegration, TwoListFrameByStoreQueueBursts) {
  Machine m;
  m.sys.memory.write32(0xA05F8000u + 0x164, 0x00400000u);  // TA_NEXT_OPB_INIT
  m.sys.memory.write32(0xA05F8144u, 0x80000000u);           // TA_LIST_INIT
  EXPECT_EQ(m.core.counters.list_inits, 1u);

  // Opaque list: a polygon header with 32-byte vertices, three vertices
  // (the last one ends the strip), end of list.
  m.burst({0x80840000u, 0xE0000000u, 0, 0, 0, 0, 0, 0}, 0);
  m.burst({0xE0000000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0, 0, 0xFF00FF00u, 0}, 1);
  m.burst({0xE0000000u, 0x40000000u, 0x3F800000u, 0x3F800000u, 0, 0, 0xFF00FF00u, 0}, 0);
  m.burst({0xF0000000u, 0x40000000u, 0x40000000u, 0x3F800000u, 0, 0, 0xFF00FF00u, 0}, 1);
  EXPECT_EQ(m.istnrm(), 0u);
  m.burst({0, 0, 0, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(m.istnrm(), 1u << hi::opaque_list_end);
  m.ack(1u << hi::opaque_list_end);

  // Translucent list: a sprite, whose one vertex is 64 bytes, the second
  // half beginning with a word that would otherwise read as an end of list.
  m.burst({0xA2000000u, 0xE0000000u, 0, 0, 0xFFFFFFFFu, 0, 0, 0}, 1);
  m.burst({0xF0000000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x40000000u, 0x3F800000u,
           0x3F800000u, 0x40000000u},
          0);
  m.burst({0, 0x40000000u, 0x3F800000u, 0, 0, 0, 0, 0}, 1);
  EXPECT_EQ(m.istnrm(), 0u);
  m.burst({0x02000000u, 0, 0, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(m.istnrm(), 1u << hi::translucent_list_end);
  m.ack(1u << hi::translucent_list_end);

  const ListCounts& op = m.core.fifo.lists[0];
  const ListCounts& tr = m.core.fifo.lists[2];
  EXPECT_EQ(op.polygons, 1u);
  EXPECT_EQ(op.vertices, 3u);
  EXPECT_EQ(op.ends, 1u);
  EXPECT_EQ(tr.sprites, 1u);
  EXPECT_EQ(tr.vertices, 1u);
  EXPECT_EQ(tr.ends, 1u);
  EXPECT_EQ(m.core.fifo.unexpected, 0u);

  std::vector<u32> hooked;
  u64 start_time = 0;
  m.core.start_render_hook = [&](const std::vector<u32>& w) {
    hooked = w;
    start_time = m.sys.scheduler.now;
  };
  m.sys.context.cycles += 1000;
  m.sys.memory.write32(0xA05F8014u, 0xFFFFFFFFu);  // STARTRENDER
  EXPECT_EQ(hooked, m.sent);
  EXPECT_EQ(start_time, m.sys.context.cycles);
  EXPECT_EQ(m.core.counters.renders, 1u);

  const u64 done = start_time + 200000 + 4 * m.sent.size();
  m.sys.context.cycles = done - 1;
  EXPECT_EQ(m.istnrm(), 0u);
  EXPECT_EQ(m.core.counters.renders_done, 0u);
  m.sys.context.cycles = done;
  EXPECT_EQ(m.istnrm(), (1u << hi::render_video) | (1u << hi::render_isp) | (1u << hi::render_tsp));
  EXPECT_EQ(m.core.counters.renders_done, 1u);
  EXPECT_EQ(m.core.counters.ta_chunks, 9u);
  EXPECT_EQ(m.sys.memory.read32(0xA05F8138u), 9u * 32);  // TA_ITP_CURRENT
}

}  // namespace
}  // namespace vexil::pvr
