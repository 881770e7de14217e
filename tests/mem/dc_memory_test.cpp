#include "mem/dc_memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "probe.h"

namespace vexil::mem {
namespace {

using test::Access;
using test::Probe;

enum class Where { kMain, kVram, kSound, kBios, kFlash, kOcRam, kSq, kSpg, kPvr, kP4, kUnmapped };

// A map with a few fake devices in the machine's order: an SPG-like block
// registered before the PowerVR block it overlaps, and one P4 device.
struct Machine {
  std::unique_ptr<DcMemory> m = std::make_unique<DcMemory>();
  Probe spg{0x5B6};
  Probe pvr{0xB0B};
  Probe p4{0x44};
  int syncs = 0;
  Machine() {
    m->map_p4_region(0xFFD00000, 0xFFD00010, &p4);
    m->map_region(0x005F80C8, 0x005F80E4, &spg);
    m->map_region(0x005F8000, 0x005FA000, &pvr);
    m->map_region(0x005F7000, 0x005F7100, nullptr);  // a range without a device
    m->sync_hook = [this] { ++syncs; };
  }
  u8* array(Where w) {
    switch (w) {
      case Where::kMain: return m->main_ram();
      case Where::kVram: return m->vram();
      case Where::kSound: return m->sound_ram();
      case Where::kBios: return m->bios();
      case Where::kFlash: return m->flash();
      case Where::kOcRam: return m->oc_ram();
      case Where::kSq: return reinterpret_cast<u8*>(m->sq);
      default: return nullptr;
    }
  }
  Probe* probe(Where w) {
    return w == Where::kSpg ? &spg : w == Where::kPvr ? &pvr : w == Where::kP4 ? &p4 : nullptr;
  }
};

struct DecodeCase {
  u32 address;
  Where where;
  u32 offset;  // array byte offset, or the address the device is given
};

const DecodeCase kDecode[] = {
    {0x0C000000, Where::kMain, 0},        {0x8C000010, Where::kMain, 0x10},
    {0xAC000020, Where::kMain, 0x20},     {0x0D000030, Where::kMain, 0x30},
    {0x6FFFFFF0, Where::kMain, 0xFFFFF0}, {0xEC000040, Where::kMain, 0x40},
    {0xEFFFFF00, Where::kMain, 0xFFFF00}, {0x04000100, Where::kVram, 0x100},
    {0xA47FFFF0, Where::kVram, 0x7FFFF0}, {0xA5000004, Where::kVram, 8},
    {0xA5400000, Where::kVram, 4},        {0x07000008, Where::kVram, 16},
    {0x05800008, Where::kVram, 16},       {0x00000010, Where::kBios, 0x10},
    {0xA01FFFF0, Where::kBios, 0x1FFFF0}, {0x80200000, Where::kFlash, 0},
    {0x00220004, Where::kFlash, 4},       {0x003FFFF0, Where::kFlash, 0x1FFF0},
    {0x00800000, Where::kSound, 0},       {0x00A00010, Where::kSound, 0x10},
    {0x00FFFFF0, Where::kSound, 0x1FFFF0}, {0x7C000000, Where::kOcRam, 0},
    {0x7C002004, Where::kOcRam, 0x1004},  {0x7C001008, Where::kOcRam, 0x008},
    {0x7FFFEFF0, Where::kOcRam, 0x1FF0},  {0xE0000004, Where::kSq, 4},
    {0xE00000C4, Where::kSq, 4},          {0xE3FFFFFC, Where::kSq, 60},
    {0x005F80C8, Where::kSpg, 0x005F80C8}, {0xA05F80E0, Where::kSpg, 0x005F80E0},
    {0xA05F8000, Where::kPvr, 0x005F8000}, {0x005F80E4, Where::kPvr, 0x005F80E4},
    {0xFFD00004, Where::kP4, 0xFFD00004}, {0x00400000, Where::kUnmapped, 0},
    {0x005F7000, Where::kUnmapped, 0},    {0x005F6000, Where::kUnmapped, 0},
    {0x10000000, Where::kUnmapped, 0},    {0x3C000000, Where::kUnmapped, 0},
    {0x1C000000, Where::kUnmapped, 0},    {0xE4000000, Where::kUnmapped, 0},
    {0xFFD00010, Where::kUnmapped, 0},    {0x7BFFFFF0, Where::kUnmapped, 0},
};

TEST(DcMemoryDecode, EveryRuleAndMirror) {
  Machine mc;
  DcMemory& m = *mc.m;
  for (const DecodeCase& c : kDecode) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
    mc.syncs = 0;
    mc.spg.log.clear();
    mc.pvr.log.clear();
    mc.p4.log.clear();
    m.fault_table = FaultTable();
    const u32 value = 0xA1B2C3D4;
    m.write32(c.address, value);
    if (u8* base = mc.array(c.where)) {
      u32 got;
      std::memcpy(&got, base + c.offset, 4);
      EXPECT_EQ(got, value);
      EXPECT_EQ(m.read32(c.address), value);
      // The store-queue buffer has no byte lanes: every access starts at its word.
      EXPECT_EQ(m.read8(c.address + 1), c.where == Where::kSq ? 0xD4 : 0xC3);
      EXPECT_EQ(m.fault_table.total, 0u);
      EXPECT_EQ(mc.syncs, 0);
      std::memset(base + c.offset, 0, 4);  // so no later case sees this value
    } else if (Probe* p = mc.probe(c.where)) {
      EXPECT_EQ(m.read16(c.address), static_cast<u16>(p->read_value));
      ASSERT_EQ(p->log.size(), 2u);
      EXPECT_EQ(p->log[0], (Access{c.offset, value, 4, true}));
      EXPECT_EQ(p->log[1], (Access{c.offset, 0, 2, false}));
      EXPECT_EQ(mc.syncs, 2);
    } else {
      EXPECT_EQ(m.read32(c.address), 0u);
      EXPECT_EQ(m.fault_table.total, 2u);
      auto faults = m.fault_table.sorted();
      ASSERT_EQ(faults.size(), 2u);
      EXPECT_EQ(faults[0].address, c.address);
      EXPECT_EQ(faults[0].is_write, 0u);
      EXPECT_EQ(faults[1].is_write, 1u);
      EXPECT_EQ(mc.syncs, 0);
    }
  }
}

TEST(DcMemoryDecode, MainRamMirrorsShareOneByte) {
  DcMemory m;
  m.main_ram()[0] = 0x5A;
  for (u32 a : {0x8C000000u, 0xAC000000u, 0x0C000000u, 0x0D000000u, 0xEC000000u})
    EXPECT_EQ(m.read8(a), 0x5A) << std::hex << a;
  m.flash()[0] = 0x77;
  EXPECT_EQ(m.read8(0x00200000), 0x77);
  EXPECT_EQ(m.read8(0x00220000), 0x77);
}

TEST(DcMemoryDecode, HandlerGetsPhysicalOrP4AddressAndSplit64) {
  Machine mc;
  DcMemory& m = *mc.m;
  mc.pvr.read_value = 0x01020304;
  EXPECT_EQ(m.read64(0xA05F8100), 0x0102030401020304ull);
  m.write64(0x805F8200, 0x1111111122222222ull);
  m.write8(0x005F8300, 0xAB);
  const std::vector<Access> want = {
      {0x005F8100, 0, 4, false},          {0x005F8104, 0, 4, false},
      {0x005F8200, 0x22222222, 4, true},  {0x005F8204, 0x11111111, 4, true},
      {0x005F8300, 0xAB, 1, true},
  };
  EXPECT_EQ(mc.pvr.log, want);
  EXPECT_EQ(mc.syncs, 3);  // once per access
  // The UTLB counts as a device too.
  m.read32(0xF6000000);
  EXPECT_EQ(mc.syncs, 4);
}

TEST(DcMemoryDecode, UnmappedHookRunsBeforeTheRecord) {
  DcMemory m;
  std::vector<std::pair<u32, u64>> seen;
  m.unmapped_hook = [&](u32 a, u32 size, bool w) {
    seen.emplace_back(a, m.fault_table.total);
    EXPECT_EQ(size, 8u);
    EXPECT_TRUE(w);
  };
  m.write64(0x00400000, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<u32, u64>{0x00400000, 0}));
  EXPECT_EQ(m.fault_table.total, 1u);
}

TEST(Vram32To64, BijectionIgnoringBit23) {
  std::vector<bool> hit(kVramSize, false);
  for (u32 o = 0; o < kVramSize; ++o) {
    const u32 t = vram32_to_64(o);
    ASSERT_LT(t, kVramSize);
    ASSERT_FALSE(hit[t]) << std::hex << o;
    hit[t] = true;
    ASSERT_EQ(vram32_to_64(o | 0x800000), t);
  }
  EXPECT_EQ(vram32_to_64(4), 8u);
  EXPECT_EQ(vram32_to_64(0x400000), 4u);
}

TEST(DcMemoryVram, HookRangesInBothViews) {
  DcMemory m;
  std::vector<std::pair<u32, u32>> ranges;
  m.vram_write_hook = [&](u32 b, u32 e) { ranges.emplace_back(b, e); };
  using R = std::vector<std::pair<u32, u32>>;

  m.write32(0xA5000004, 1);
  m.write32(0xA5400000, 2);
  EXPECT_EQ(ranges, (R{{8, 12}, {4, 8}}));

  // Wider than a word in the 32-bit view: split into translated pieces, and
  // the value reads back the same through that view.
  ranges.clear();
  m.write64(0xA5000010, 0x8877665544332211ull);
  EXPECT_EQ(ranges, (R{{0x20, 0x24}, {0x28, 0x2C}}));
  EXPECT_EQ(m.read64(0xA5000010), 0x8877665544332211ull);
  EXPECT_EQ(m.read32(0xA5000014), 0x88776655u);
  ranges.clear();
  m.write32(0xA5000022, 0xDDCCBBAA);
  EXPECT_EQ(ranges, (R{{0x42, 0x44}, {0x48, 0x4A}}));
  EXPECT_EQ(m.read32(0xA5000022), 0xDDCCBBAAu);
  EXPECT_EQ(m.read16(0xA5000024), 0xDDCCu);

  // The last word of bank 0 continues in bank 1; the end of bank 1 wraps.
  ranges.clear();
  m.write64(0x053FFFFC, 0x0000000200000001ull);
  EXPECT_EQ(ranges, (R{{0x7FFFF8, 0x7FFFFC}, {4, 8}}));
  ranges.clear();
  m.write64(0x057FFFFC, 0x0000000400000003ull);
  EXPECT_EQ(ranges, (R{{0x7FFFFC, 0x800000}, {0, 4}}));
  EXPECT_EQ(m.read32(0x05000000), 4u);

  // The 64-bit view: one range, clamped at the end of video RAM.
  ranges.clear();
  m.write16(0x04000100, 7);
  m.write64(0x047FFFFC, ~u64{0});
  EXPECT_EQ(ranges, (R{{0x100, 0x102}, {0x7FFFFC, 0x800000}}));
}

TEST(DcMemoryOnchip, RegistersAndMasks) {
  DcMemory m;
  struct Case { u32 address, written, read_back; };
  const Case cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF},  // PTEH: as written
      {0xFF000020, 0xFFFFFFFF, 0x3FC},       // TRA
      {0xFF000024, 0xFFFFFFFF, 0xFFF},       // EXPEVT
      {0xFF000028, 0x12345678, 0x678},       // INTEVT
      {0xFF000038, 0xFFFFFFFF, 0x1C},        // QACR0
      {0xFF00003C, 0x00000013, 0x10},        // QACR1
      {0xFF000010, 0x00000105, 0x101},       // MMUCR: TI is not stored
  };
  for (const Case& c : cases) {
    m.write32(c.address, c.written);
    EXPECT_EQ(m.read32(c.address), c.read_back) << std::hex << c.address;
  }
  EXPECT_EQ(m.TRA, 0x3FCu);
  EXPECT_EQ(m.QACR0, 0x1Cu);
  EXPECT_EQ(m.mmucr(), 0x101u);
  // Narrow accesses are not served: nothing in P4 covers them.
  EXPECT_EQ(m.read16(0xFF000020), 0);
  m.write8(0xFF000024, 1);
  EXPECT_EQ(m.EXPEVT, 0xFFFu);
  EXPECT_EQ(m.fault_table.total, 2u);
  EXPECT_EQ(m.fault_table.sorted()[0].size, 2u);
  EXPECT_EQ(m.fault_table.sorted()[1].size, 1u);
}

TEST(DcMemoryOnchip, MmucrTiInvalidatesEveryUtlbEntry) {
  DcMemory m;
  for (u32 i = 0; i < Utlb::kEntries; ++i) {
    m.write32(0xF6000000 | (i << 8), 0xE0000100 | i);
    m.write32(0xF7000000 | (i << 8), 0x0C000110);
  }
  m.write32(0xFF000010, 4);
  EXPECT_EQ(m.mmucr(), 0u);
  for (u32 i = 0; i < Utlb::kEntries; ++i) {
    EXPECT_EQ(m.utlb.address_array[i], 0xE0000000 | i);
    EXPECT_EQ(m.utlb.data_array_1[i], 0x0C000010u);
  }
}

// ---- Observation: write hash, write log, watch. ----

u64 fold(u64 h, u32 a, u64 v, u32 size) {
  constexpr u64 p = 0x100000001B3ull;
  return ((((h ^ (a & 0x1FFFFFFF)) * p) ^ v) * p ^ size) * p;
}

TEST(DcMemoryObserve, HashMaskSegmentAndWatchSeeTheRightValues) {
  DcMemory m;
  m.write_hash_enabled = true;
  m.mask_segment = true;
  std::vector<Access> watched;
  m.watch_begin = 0x0C000000;
  m.watch_end = 0x0C000004;
  m.watch_hook = [&](u32 a, u32 v, u32 size) { watched.push_back({a, v, size, true}); };
  m.write32(0x8C000000, 0x8C001234);
  EXPECT_EQ(m.write_hash, fold(0, 0x0C000000, 0x0C001234, 4));
  EXPECT_EQ(m.write_count, 1u);
  EXPECT_EQ(watched, (std::vector<Access>{{0x8C000000, 0x8C001234, 4, true}}));
  EXPECT_EQ(m.read32(0x0C000000), 0x8C001234u);  // memory holds the unmasked value
  // Only 4-byte values are masked; a write64 folds two 4-byte writes.
  m.write16(0x8C000010, 0xFFFF);
  m.write64(0xA5000000, 0xF0000001E0000002ull);
  u64 h = fold(0, 0x0C000000, 0x0C001234, 4);
  h = fold(h, 0x8C000010, 0xFFFF, 2);
  h = fold(h, 0xA5000000, 0x00000002, 4);
  h = fold(h, 0xA5000004, 0x10000001, 4);
  EXPECT_EQ(m.write_hash, h);
  EXPECT_EQ(m.write_count, 4u);
  EXPECT_EQ(watched.size(), 1u);  // the watch is [begin, end)
}

TEST(DcMemoryObserve, WhatIsAndIsNotObserved) {
  Machine mc;
  DcMemory& m = *mc.m;
  m.write_hash_enabled = true;
  m.write32(0x005F8000, 5);    // device
  m.write32(0xFF000038, 4);    // on-chip register
  m.write32(0x00400000, 5);    // unmapped
  m.sq_write(0xE0000000, 9);   // the direct store-queue form
  m.write32(0xF6000000, 5);    // UTLB (a device)
  EXPECT_EQ(m.write_count, 0u);
  EXPECT_EQ(m.write_hash, 0u);
  // Every memory is hashed, the store-queue buffer included.
  const u32 memories[] = {0xE0000008, 0x00100000, 0x00200000, 0x00800000,
                          0x7C000000, 0x04000000, 0x05000000, 0x0C000000};
  u64 n = 0;
  for (u32 a : memories) {
    m.write32(a, 1);
    EXPECT_EQ(m.write_count, ++n) << std::hex << a;
  }
}

TEST(DcMemoryObserve, WriteLogWindowIsHalfOpen) {
  DcMemory m;
  m.write_hash_enabled = true;
  m.write_log_from = 1;
  m.write_log_to = 3;
  std::vector<u64> indices;
  m.write_log_hook = [&](u64 i, u32 a, u64 v, u32 size) {
    indices.push_back(i);
    EXPECT_EQ(a, 0x0C000000 + 4 * i);
    EXPECT_EQ(v, i);
    EXPECT_EQ(size, 4u);
  };
  for (u32 i = 0; i < 5; ++i) m.write32(0x0C000000 + 4 * i, i);
  EXPECT_EQ(indices, (std::vector<u64>{1, 2}));
  // Without the hash the log sees nothing.
  m.write_hash_enabled = false;
  m.write_log_from = 0;
  m.write32(0x04000000, 1);
  EXPECT_EQ(indices.size(), 2u);
}

// Every switch and hook that decides the fast path takes effect at the next
// access, whatever order they are set and cleared in.
TEST(DcMemoryObserve, EverySwitchTakesEffectAtTheNextAccess) {
  DcMemory m;
  u32 watched = 0;
  auto watch = [&](u32, u32, u32) { ++watched; };
  struct Step {
    const char* what;
    std::function<void()> set;
    bool fast;
    u32 watched;  // watch calls so far
    u64 hashed;   // writes hashed so far
  };
  const Step steps[] = {
      {"range without hook", [&] { m.watch_begin = 0x0C000000; m.watch_end = 0x0C000010; }, true, 0, 0},
      {"hook", [&] { m.watch_hook = watch; }, false, 1, 0},
      {"range emptied", [&] { m.watch_end = 0x0C000000; }, true, 1, 0},
      {"range again", [&] { m.watch_end = 0x0C000010; }, false, 2, 0},
      {"hook cleared", [&] { m.watch_hook = nullptr; }, true, 2, 0},
      {"hash", [&] { m.write_hash_enabled = true; }, false, 2, 1},
      {"hook while hashing", [&] { m.watch_hook = watch; }, false, 3, 2},
      {"hook cleared while hashing", [&] { m.watch_hook = nullptr; }, false, 3, 3},
      {"hash off", [&] { m.write_hash_enabled = false; }, true, 3, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.set();
    EXPECT_EQ(m.fast_path(0x8C000000), s.fast);
    EXPECT_EQ(m.observing(), !s.fast);
    m.write32(0x8C000000, 0x8C001234);
    EXPECT_EQ(watched, s.watched);
    EXPECT_EQ(m.write_count, s.hashed);
  }
  // mask_segment applies from the next hashed write on, both ways.
  m.write_hash = 0;
  m.write_hash_enabled = true;
  m.mask_segment = true;
  m.write32(0x8C000000, 0x8C001234);
  m.mask_segment = false;
  m.write32(0x8C000000, 0x8C001234);
  EXPECT_EQ(m.write_hash, fold(fold(0, 0x0C000000, 0x0C001234, 4), 0x0C000000, 0x8C001234, 4));
}

// One random sequence over main RAM and the store queues, run plainly, with
// a watch over nothing the sequence touches, and with the write hash: the
// guest must see no difference.
TEST(DcMemoryObserve, FastAndSlowPathsAgree) {
  constexpr int kModes = 3;
  std::vector<u32> reads[kModes];
  std::unique_ptr<DcMemory> mems[kModes];
  for (int mode = 0; mode < kModes; ++mode) {
    mems[mode] = std::make_unique<DcMemory>();
    DcMemory& m = *mems[mode];
    if (mode == 1) {
      m.watch_begin = 0x1FFFFF00;
      m.watch_end = 0x1FFFFFFF;
      m.watch_hook = [](u32, u32, u32) {};
      EXPECT_FALSE(m.fast_path(0x0C000000));
    }
    if (mode == 2) m.write_hash_enabled = true;
    std::mt19937 rng(1234);
    const u32 segments[] = {0x00000000, 0x20000000, 0x40000000, 0x60000000,
                            0x80000000, 0xA0000000, 0xC0000000, 0xE0000000};
    for (int i = 0; i < 20000; ++i) {
      // Main RAM through every segment (0xEC.. included), near its end too.
      u32 off = (rng() & 1) ? (rng() & 0x3FFF) : 0xFFFFF0 + (rng() & 15);
      u32 a = segments[rng() & 7] | 0x0C000000 | ((rng() & 3) << 24) | off;
      if (rng() % 4 == 0) a = 0xE0000000 | (rng() & 0x03FFFFFF);  // store queues
      u32 v = rng();
      switch (rng() % 8) {
        case 0: m.write8(a, static_cast<u8>(v)); break;
        case 1: m.write16(a, static_cast<u16>(v)); break;
        case 2: m.write32(a, v); break;
        case 3: m.write64(a, (u64{v} << 32) | rng()); break;
        case 4: reads[mode].push_back(m.read8(a)); break;
        case 5: reads[mode].push_back(m.read16(a)); break;
        case 6: reads[mode].push_back(m.read32(a)); break;
        case 7: {
          u64 r = m.read64(a);
          reads[mode].push_back(static_cast<u32>(r));
          reads[mode].push_back(static_cast<u32>(r >> 32));
          break;
        }
      }
    }
  }
  for (int mode = 1; mode < kModes; ++mode) {
    EXPECT_EQ(reads[mode], reads[0]) << "mode " << mode;
    EXPECT_EQ(std::memcmp(mems[mode]->main_ram(), mems[0]->main_ram(),
                          kMainRamSize + kArrayPadding), 0) << "mode " << mode;
    EXPECT_EQ(std::memcmp(mems[mode]->sq, mems[0]->sq, sizeof mems[0]->sq), 0);
  }
  EXPECT_GT(mems[2]->write_count, 0u);
  EXPECT_EQ(mems[0]->fault_table.total, 0u);
}

// Every access size at every offset near the end of every array: the
// sanitizer build proves no host byte outside an allocation is touched, and
// in-bounds bytes get exactly the bytes of the access.
TEST(DcMemoryBounds, AccessesStraddlingEveryArrayEnd) {
  struct End { u32 last_byte; Where where; u32 last_offset; };
  const End ends[] = {
      {0x0CFFFFFF, Where::kMain, 0xFFFFFF},   {0x0FFFFFFF, Where::kMain, 0xFFFFFF},
      {0xEFFFFFFF, Where::kMain, 0xFFFFFF},   {0x001FFFFF, Where::kBios, 0x1FFFFF},
      {0x0021FFFF, Where::kFlash, 0x1FFFF},   {0x003FFFFF, Where::kFlash, 0x1FFFF},
      {0x009FFFFF, Where::kSound, 0x1FFFFF},  {0x00FFFFFF, Where::kSound, 0x1FFFFF},
      {0x047FFFFF, Where::kVram, 0x7FFFFF},   {0x7C000FFF, Where::kOcRam, 0xFFF},
      {0x7C002FFF, Where::kOcRam, 0x1FFF},    {0x7FFFFFFF, Where::kOcRam, 0x1FFF},
  };
  Machine mc;
  DcMemory& m = *mc.m;
  for (const End& e : ends) {
    for (u32 back = 0; back < 8; ++back) {
      const u32 a = e.last_byte - back;
      const u32 off = e.last_offset - back;
      for (int with_hash = 0; with_hash < 2; ++with_hash) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << a << " hash " << with_hash);
        m.write_hash_enabled = with_hash != 0;
        u8* base = mc.array(e.where);
        const u32 in_bounds = back + 1;
        auto expect_bytes = [&](u64 v, u32 size) {
          for (u32 k = 0; k < size && k < in_bounds; ++k)
            EXPECT_EQ(base[off + k], static_cast<u8>(v >> (8 * k))) << "byte " << k;
        };
        const u64 v = 0x8877665544332211ull;
        m.write8(a, static_cast<u8>(v));
        expect_bytes(v, 1);
        EXPECT_EQ(m.read8(a), static_cast<u8>(v));
        m.write16(a, static_cast<u16>(~v));
        expect_bytes(~v, 2);
        EXPECT_EQ(m.read16(a), static_cast<u16>(~v));
        m.write32(a, static_cast<u32>(v));
        expect_bytes(v, 4);
        EXPECT_EQ(m.read32(a), static_cast<u32>(v));
        m.write64(a, ~v);
        expect_bytes(~v, 8);
        EXPECT_EQ(m.read64(a), ~v);
        EXPECT_EQ(m.fault_table.total, 0u);
      }
    }
  }
  // The 32-bit view of video RAM and the store-queue buffer wrap instead.
  for (u32 back = 0; back < 8; ++back) {
    m.write64(0x057FFFFF - back, 0x0102030405060708ull);
    EXPECT_EQ(m.read64(0x057FFFFF - back), 0x0102030405060708ull);
    m.write64(0xE000003F - back, 0x1112131415161718ull);
    EXPECT_EQ(m.read64(0xE000003F - back), 0x1112131415161718ull);
  }
  EXPECT_EQ(m.sq[14], 0x15161718u);
  EXPECT_EQ(m.sq[15], 0x11121314u);
  EXPECT_EQ(m.sq[0], 0x11121314u);  // from the word-15 accesses, wrapped
}

}  // namespace
}  // namespace vexil::mem
