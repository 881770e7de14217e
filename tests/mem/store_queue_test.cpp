#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mem/dc_memory.h"
#include "probe.h"

namespace vexil::mem {
namespace {

using test::Probe;
using R = std::vector<std::pair<u32, u32>>;

void fill_queues(DcMemory& m) {
  for (u32 i = 0; i < 16; ++i) m.write32(0xE0000000 + 4 * i, 0x100 + i);
}

TEST(StoreQueue, SqWriteSelectsWordByBits2To5) {
  DcMemory m;
  m.sq_write(0xE0000004, 7);
  EXPECT_EQ(m.sq[1], 7u);
  m.sq_write(0xE00000C4, 8);
  EXPECT_EQ(m.sq[1], 8u);
  m.sq_write(0xE000003F, 9);
  EXPECT_EQ(m.sq[15], 9u);
  // The ordinary store reaches the same buffer.
  m.write32(0xE0000044, 10);
  EXPECT_EQ(m.sq[1], 10u);
}

TEST(StoreQueue, BurstToTaFifoDevice) {
  DcMemory m;
  Probe ta;
  int syncs = 0;
  m.sync_hook = [&] { ++syncs; };
  m.map_region(0x10000000, 0x12000000, &ta);
  fill_queues(m);
  m.write32(0xFF000038, 0x10);  // QACR0
  m.write_hash_enabled = true;
  m.sq_flush(0xE0001040);
  EXPECT_EQ(ta.blocks, 1);
  EXPECT_EQ(ta.block_address, 0x10001040u);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(ta.block[i], 0x100 + i);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(m.write_count, 0u);  // device bursts are not observed
  // The queue keeps its contents.
  EXPECT_EQ(m.sq[0], 0x100u);
}

TEST(StoreQueue, Queue1UsesQacr1AndAnUnmappedTargetIsRecordedOnce) {
  DcMemory m;
  fill_queues(m);
  m.write32(0xFF00003C, 0xFFFFFFFF);
  EXPECT_EQ(m.read32(0xFF00003C), 0x1Cu);
  m.sq_flush(0xE0000020);
  const auto faults = m.fault_table.sorted();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].address, 0x1C000020u);
  EXPECT_EQ(faults[0].size, 4u);
  EXPECT_EQ(faults[0].is_write, 1u);
  EXPECT_EQ(faults[0].count, 1u);
}

TEST(StoreQueue, BurstToMainRamIsObservedWordByWord) {
  DcMemory m;
  fill_queues(m);
  m.write32(0xFF00003C, 0x0C);  // QACR1 -> area 3
  m.write_hash_enabled = true;
  std::vector<u32> watched;
  m.watch_begin = 0x0C000000;
  m.watch_end = 0x0D000000;
  m.watch_hook = [&](u32 a, u32 v, u32 size) {
    EXPECT_EQ(size, 4u);
    watched.push_back(a);
    EXPECT_EQ(v, 0x108 + (a - 0x0C0001A0) / 4);
  };
  const u64 before = m.write_count;
  m.sq_flush(0xE00001A0);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(m.read32(0x8C0001A0 + 4 * i), 0x108 + i);
  EXPECT_EQ(m.write_count, before + 8);
  ASSERT_EQ(watched.size(), 8u);
  EXPECT_EQ(watched[0], 0x0C0001A0u);
  EXPECT_EQ(watched[7], 0x0C0001BCu);
}

// A burst into main RAM is one copy only while nothing translates or
// observes it: AT set sends it through the UTLB, the hash sees its words.
TEST(StoreQueue, BurstToMainRamLeavesItsCopyForTranslationAndObservation) {
  DcMemory m;
  fill_queues(m);
  m.write32(0xFF000038, 0x0C);  // QACR0 -> area 3
  m.sq_flush(0xE0000040);
  EXPECT_EQ(m.read32(0x8C000040), 0x100u);
  EXPECT_EQ(m.read32(0x8C00005C), 0x107u);
  // Entry 0: a 4 KiB page at 0xE0000000 -> sound RAM.
  m.write32(0xF6000000, 0xE0000000);
  m.write32(0xF7000000, 0x00800000 | Utlb::kValid | 0x10);
  m.write32(0xFF000010, 1);  // MMUCR.AT
  m.sq_flush(0xE0000080);
  EXPECT_EQ(m.counters[kCounterSqTranslated], 1u);
  EXPECT_EQ(m.read32(0x00800080), 0x100u);
  EXPECT_EQ(m.read32(0x8C000080), 0u);
  m.write32(0xFF000010, 0);
  m.write_hash_enabled = true;
  m.sq_flush(0xE00000C0);
  EXPECT_EQ(m.read32(0x8C0000C0), 0x100u);
  EXPECT_EQ(m.write_count, 8u);
}

TEST(StoreQueue, BurstsToBothVideoRamViews) {
  DcMemory m;
  R ranges;
  m.vram_write_hook = [&](u32 b, u32 e) { ranges.emplace_back(b, e); };
  fill_queues(m);
  m.write32(0xFF000038, 0x04);  // QACR0 -> area 1
  m.sq_flush(0xE0100000);
  EXPECT_EQ(ranges, (R{{0x100000, 0x100020}}));
  EXPECT_EQ(m.counters[kCounterSqVramBursts], 1u);
  EXPECT_EQ(m.counters[kCounterSqVramBytes], 32u);
  EXPECT_EQ(m.read32(0x04100004), 0x101u);

  // The 32-bit view: eight translated words that read back the same through
  // that view, and the real ranges reported.
  ranges.clear();
  m.sq_flush(0xE1000000);
  R want;
  for (u32 i = 0; i < 8; ++i) want.emplace_back(8 * i, 8 * i + 4);
  EXPECT_EQ(ranges, want);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(m.read32(0x05000000 + 4 * i), 0x100 + i);
  EXPECT_EQ(m.read32(0x04000008), 0x101u);
  EXPECT_EQ(m.read32(0x04000004), 0u);  // the other bank is untouched
  EXPECT_EQ(m.counters[kCounterSqVramBursts], 2u);
  EXPECT_EQ(m.counters[kCounterSqVramBytes], 64u);
}

TEST(StoreQueue, UtlbTranslationHitAndMiss) {
  DcMemory m;
  fill_queues(m);
  m.write32(0xFF000010, 1);  // MMUCR.AT
  // No valid entry: the QACR address (0 -> BIOS area) and one miss.
  m.sq_flush(0xE0000A60);
  EXPECT_EQ(m.counters[kCounterUtlbMisses], 1u);
  EXPECT_EQ(m.counters[kCounterSqTranslated], 0u);
  EXPECT_EQ(m.bios()[0xA60], 0x08);  // word 0 of SQ1 (bit 5 set)
  // Entry 5: a 4 KiB page at 0xE0000000 -> 0x0C000000.
  m.write32(0xF6000500, 0xE0000000);
  m.write32(0xF7000500, 0x0C000000 | Utlb::kValid | 0x10);
  m.sq_flush(0xE0000A60);
  EXPECT_EQ(m.counters[kCounterSqTranslated], 1u);
  EXPECT_EQ(m.read32(0x8C000A60), 0x108u);
  // ASID and the address array's V never take part; a page elsewhere misses.
  m.write32(0xF6000500, 0xE00001FF);
  m.utlb.address_array[5] &= ~Utlb::kValid;
  m.sq_flush(0xE0000A60);
  EXPECT_EQ(m.counters[kCounterSqTranslated], 2u);
  m.sq_flush(0xE0001A60);
  EXPECT_EQ(m.counters[kCounterUtlbMisses], 2u);
  // With AT clear nothing is searched.
  m.write32(0xFF000010, 0);
  m.sq_flush(0xE0000A60);
  EXPECT_EQ(m.counters[kCounterSqTranslated] + m.counters[kCounterUtlbMisses], 4u);
}

TEST(Utlb, PageSizesAndFirstMatch) {
  struct Case { u32 data1, burst, target; };
  const Case cases[] = {
      {0x0C000000 | 0x100, 0xE00003E0, 0x0C0003E0},           // 1 KiB
      {0x0C000000 | 0x100, 0xE0000400, 0},                    // 1 KiB: next page misses
      {0x0C100000 | 0x110, 0xE0000FE0, 0x0C100FE0},           // 4 KiB
      {0x0C200000 | 0x180, 0xE000FFE0, 0x0C20FFE0},           // 64 KiB
      {0x0C300000 | 0x190, 0xE00FFFE0, 0x0C3FFFE0},           // 1 MiB
      {0x0C300000 | 0x190, 0xE00FFFFF, 0x0C3FFFE0},           // low bits dropped
  };
  for (const Case& c : cases) {
    Utlb u;
    u.write(0xF6000000, 0xE0000000, 4);
    u.write(0xF7000000, c.data1, 4);
    u.write(0xF6000100, 0xE0000000, 4);  // a later duplicate never wins
    u.write(0xF7000100, 0x0DF00000 | (c.data1 & 0x1F0), 4);
    u32 t = 0;
    const bool hit = u.translate(c.burst, &t);
    EXPECT_EQ(hit, c.target != 0) << std::hex << c.burst;
    if (c.target != 0) {
      EXPECT_EQ(t, c.target) << std::hex << c.data1;
    }
  }
}

TEST(Utlb, ArraysAndSharedValidBit) {
  Utlb u;
  u.write(0xF7000300, 0x00000100, 4);  // data array 1, entry 3
  EXPECT_EQ(u.read(0xF6000300, 4) & Utlb::kValid, Utlb::kValid);
  EXPECT_EQ(u.read(0xF7000300, 4), 0x100u);
  u.write(0xF6000300, 0, 4);
  EXPECT_EQ(u.data_array_1[3], 0u);
  EXPECT_EQ(u.address_array[3], 0u);

  u.write(0xF6000080, 0xFFFFFFFF, 4);  // associative: ignored but counted
  u.write(0xF7000000, 0xFFFFFFFF, 2);  // narrow: ignored
  for (u32 i = 0; i < Utlb::kEntries; ++i) {
    EXPECT_EQ(u.address_array[i], 0u);
    EXPECT_EQ(u.data_array_1[i], 0u);
  }
  EXPECT_EQ(u.associative_writes_ignored, 1u);

  u.write(0xF7800700, 0xFFFFFFFF, 4);  // data array 2
  EXPECT_EQ(u.read(0xF7800700, 1), 0xFu);
  u.write(0xF7003F00, 0xFFFFFFFF, 4);  // data array 1 keeps bits 0-28 but 9
  EXPECT_EQ(u.data_array_1[63], 0x1FFFFDFFu);
  EXPECT_EQ(u.address_array[63], Utlb::kValid);
}

}  // namespace
}  // namespace vexil::mem
