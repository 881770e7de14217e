/*
 * Drives a Core the way guest code would, through its FIFO, registers, YUV converter and texture
 * range, and checks the parser state, counters, interrupts and video memory that result. Each test
 * builds its own Rig, which wires the core to a scheduler, an interrupt controller, a timing
 * generator and a memory map, so nothing carries over from test to test. Whole blocks mostly go
 * straight to write_block, while registers and single stores go through the memory map. Interrupts
 * are read with take_raised, which also clears them, so where it is called decides which blocks an
 * interrupt is charged to. Render completion is reached by moving the scheduler forward with
 * run_until.
 */
#include "pvr/core.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/onchip/intc.h"

namespace vexil::pvr {
namespace {

namespace hi = holly::HollyInterrupt;

using Block = std::array<u32, 8>;

// Word 0 is the control word under test. The other seven are fixed and differ from each other, so
// a lost or swapped word shows up when the stored list is compared.
Block pcw_block(u32 pcw) { return Block{pcw, 0x11111111u, 0x22222222u, 3, 4, 5, 6, 7}; }

// The guest's view: the core mapped where the driver maps it.
struct Rig {
  Rig() : spg(scheduler, holly), core(scheduler, holly, spg, memory) {
    memory.map_region(Core::kRegBase, Core::kRegEnd, &core);
    memory.map_region(Core::kTaBase, Core::kTaEnd, &core);
  }
  // Goes to the core directly, bypassing the memory map that reg() and set() use.
  void block(const Block& b) { core.write_block(Core::kTaBase, b.data()); }
  // The core's interrupts raised since the last call, lowest first (the
  // video timing generator's blanking interrupts are left out).
  std::vector<u32> take_raised() {
    constexpr u32 kCoreBits = 0x002007C7u;  // 0-2, 6-10, 21
    std::vector<u32> out;
    for (u32 i = 0; i < 32; ++i)
      if ((holly.istnrm & kCoreBits) >> i & 1) out.push_back(i);
    // Clears the masked-out blanking bits as well, so the next call sees just what was raised
    // after this point.
    holly.istnrm = 0;
    return out;
  }
  // The OR moves the address into the SH-4's uncached P2 segment, so the access also exercises the
  // mapping made in the constructor. Tests that call core.reg() read the core without that step.
  u32 reg(u32 a) { return memory.read32(a | 0xA0000000u); }
  void set(u32 a, u32 v) { memory.write32(a | 0xA0000000u, v); }

  // Members are built in declaration order, whatever the initializer list says. Keep sh4 before
  // holly, scheduler and holly before spg, and core last, since each constructor is handed objects
  // declared above it.
  sched::Scheduler scheduler;
  sh4::Intc sh4;
  holly::Intc holly{&sh4};
  Spg spg;
  mem::DcMemory memory;
  Core core;
};

// pcws, states and raised run in parallel: entry i of each describes block i, so the three must
// have the same length.
struct PcwCase {
  std::string name;
  std::vector<u32> pcws;        // one block each
  // State 0 has no list open. 1 expects one-block vertices; 2 and 3 expect two-block ones, with 6
  // and 7 as their second halves. 4 and 5 wait for the second half of a two-block header and then
  // lead to 1 and 2. For example 0x80000068 gives 5, its second half 2, a vertex 6, the vertex's
  // second half 2, and an end 0.
  std::vector<u32> states;      // state after each block
  std::vector<std::vector<u32>> raised;  // interrupts raised by each block
  u32 list_type;                // list whose counters are checked
  // Initialized as polygons, sprites, modvols, vertices, parameters, ends. Parameters include
  // headers, vertices, user clips and object list sets, but not ends, and a two-block parameter
  // counts once.
  ListCounts counts;
  // How many blocks of the case arrive where the parser has no use for them; a difference, not a
  // running total.
  u64 unexpected;
};

TEST(TaFifo, ParameterControlWordTable) {
  const std::vector<u32> none;
  // Bits 31-29 of a control word give the parameter type and bits 26-24 the list type: 0xA4000000
  // is type 5, a sprite, for list 4. In the low bits of a polygon header, 0x68 is two volumes
  // (0x40), colour type 2 (0x20) and textured (0x08). A word of 0 is an end of list, except where
  // it falls in a second half.
  const std::vector<PcwCase> cases = {
      {"opaque header, vertex, end", {0x80000000u, 0xE0000000u, 0}, {1, 1, 0},
       {none, none, {hi::opaque_list_end}}, 0, {1, 0, 0, 1, 2, 1}, 0},
      {"end with no open list takes the list bits", {0x02000000u}, {0},
       {{hi::translucent_list_end}}, 2, {0, 0, 0, 0, 0, 1}, 0},
      {"the open list wins over the end's list bits", {0x80000000u, 0x02000000u}, {1, 0},
       {none, {hi::opaque_list_end}}, 0, {1, 0, 0, 0, 1, 1}, 0},
      // Textured, floating colour: 64-byte vertices, whose second halves
      // (here words that would read as ends of list) are not parsed.
      {"textured colour type 1", {0x82000018u, 0xE0000000u, 0, 0xE0000000u, 0, 0},
       {2, 6, 2, 6, 2, 0}, {none, none, none, none, none, {hi::translucent_list_end}}, 2,
       {1, 0, 0, 2, 3, 1}, 0},
      {"two volumes, colour type 2", {0x80000060u, 0, 0xE0000000u, 0}, {4, 1, 1, 0},
       {none, none, none, {hi::opaque_list_end}}, 0, {1, 0, 0, 1, 2, 1}, 0},
      {"two volumes, colour type 2, textured", {0x80000068u, 0, 0xE0000000u, 0, 0},
       {5, 2, 6, 2, 0}, {none, none, none, none, {hi::opaque_list_end}}, 0,
       {1, 0, 0, 1, 2, 1}, 0},
      {"one volume, colour type 2, textured with offset", {0x8400002Cu, 0, 0},
       {4, 1, 0}, {none, none, {hi::punch_through_list_end}}, 4, {1, 0, 0, 0, 1, 1}, 0},
      {"sprite", {0xA4000000u, 0xE0000000u, 0, 0}, {2, 6, 2, 0},
       {none, none, none, {hi::punch_through_list_end}}, 4, {0, 1, 0, 1, 2, 1}, 0},
      {"modifier volume", {0x81000000u, 0xE0000000u, 0, 0}, {3, 7, 3, 0},
       {none, none, none, {hi::opaque_modifier_list_end}}, 1, {0, 0, 1, 1, 2, 1}, 0},
      {"translucent modifier volume", {0x83000000u, 0}, {3, 0},
       {none, {hi::translucent_modifier_list_end}}, 3, {0, 0, 1, 0, 1, 1}, 0},
      {"user clip and object list set", {0x80000000u, 0x20000000u, 0x40000000u, 0},
       {1, 1, 1, 0}, {none, none, none, {hi::opaque_list_end}}, 0, {1, 0, 0, 0, 3, 1}, 0},
      {"reserved types and a vertex with no header", {0x60000000u, 0xC0000000u, 0xE0000000u},
       {0, 0, 0}, {none, none, none}, 0, {}, 3},
  };
  Rig r;
  for (const PcwCase& c : cases) {
    SCOPED_TRACE(c.name);
    r.set(Core::TA_LIST_INIT, 0x80000000u);  // each case starts from a TA reset
    r.take_raised();
    // The rig is shared by the cases and a TA reset keeps the running totals, so these are
    // compared as differences. The word list and the per-list counters are emptied by the reset
    // and can be compared directly.
    const u64 unexpected = r.core.fifo.unexpected;
    const u64 chunks = r.core.counters.ta_chunks;
    const u32 itp = r.core.reg(Core::TA_ITP_CURRENT);
    // These must stop the test on a mismatch, because the loop below indexes states and raised
    // with the index of pcws.
    ASSERT_EQ(c.pcws.size(), c.states.size());
    ASSERT_EQ(c.pcws.size(), c.raised.size());
    for (size_t i = 0; i < c.pcws.size(); ++i) {
      r.block(pcw_block(c.pcws[i]));
      EXPECT_EQ(r.core.fifo.state, c.states[i]) << "after block " << i;
      EXPECT_EQ(r.take_raised(), c.raised[i]) << "after block " << i;
    }
    const ListCounts& got = r.core.fifo.lists[c.list_type];
    EXPECT_EQ(got.polygons, c.counts.polygons);
    EXPECT_EQ(got.sprites, c.counts.sprites);
    EXPECT_EQ(got.modvols, c.counts.modvols);
    EXPECT_EQ(got.vertices, c.counts.vertices);
    EXPECT_EQ(got.parameters, c.counts.parameters);
    EXPECT_EQ(got.ends, c.counts.ends);
    EXPECT_EQ(r.core.fifo.unexpected - unexpected, c.unexpected);
    // Second halves and unexpected blocks are stored too: 8 words each, and 32 bytes each on the
    // ITP pointer below.
    EXPECT_EQ(r.core.fifo.words.size(), 8 * c.pcws.size());
    EXPECT_EQ(r.core.counters.ta_chunks - chunks, c.pcws.size());
    EXPECT_EQ(r.core.reg(Core::TA_ITP_CURRENT) - itp, 32 * c.pcws.size());
  }
}

// List types 5-7 come from guest data; they must follow the state machine
// without touching any per-list counter or raising anything.
TEST(TaFifo, ListTypesAboveFourTouchNoCounter) {
  Rig r;
  // The 0 after the first vertex is that vertex's second half, since modifier-volume vertices take
  // two blocks. That is why list 5 needs the separate 0x05000000 to close it.
  const std::vector<u32> pcws = {
      0x85000000u, 0xE0000000u, 0,  // odd: a modifier-volume list
      0x05000000u,                  // its end
      0x86000000u, 0xE0000000u, 0x06000000u,
      0x87000000u, 0xE0000000u, 0,  // 7 opens nothing
      0xA6000000u, 0xE0000000u, 0, 0x07000000u,
      0x20000000u, 0x40000000u,
  };
  for (u32 p : pcws) {
    r.block(pcw_block(p));
    EXPECT_LT(r.core.fifo.state, 8u);
  }
  for (const ListCounts& c : r.core.fifo.lists) {
    EXPECT_EQ(c.polygons + c.sprites + c.modvols + c.vertices + c.parameters + c.ends, 0u);
  }
  EXPECT_TRUE(r.take_raised().empty());
  EXPECT_EQ(r.core.fifo.words.size(), 8 * pcws.size());
}

TEST(Core, SingleStoresCompleteABlockOnTheEighthIndex) {
  Rig r;
  const Block b = pcw_block(0x80000000u);
  // Any order and size: the word at index 7 completes the block.
  for (u32 i : {3u, 0u, 1u, 2u, 4u, 6u, 5u}) r.memory.write32(0xB0000000u + 4 * i, b[i]);
  EXPECT_EQ(r.core.counters.ta_chunks, 0u);
  // Offset 0x1C is word 7, and a store of half that word is already enough to push the block.
  r.memory.write16(0xB000001Cu, static_cast<u16>(b[7]));
  ASSERT_EQ(r.core.counters.ta_chunks, 1u);
  EXPECT_EQ(r.core.fifo.words[0], b[0]);
  EXPECT_EQ(r.core.fifo.words[6], b[6]);
  EXPECT_EQ(r.core.fifo.words[7], b[7] & 0xFFFFu);
  EXPECT_EQ(r.core.fifo.state, 1u);
  // A mirror inside the FIFO range lands in the same staging words.
  r.memory.write32(0x107FFFFCu, 0);
  EXPECT_EQ(r.core.counters.ta_chunks, 2u);
}

TEST(Core, StoreQueueBurstIsOneBlock) {
  Rig r;
  // Bits 4-2 of QACR0 supply address bits 28-26, so 0x10 sends a flush of 0xE0000000 to
  // 0x10000000, the start of the FIFO.
  r.memory.write32(0xFF000038u, 0x10);  // QACR0: area 4
  const Block b = pcw_block(0xA0000000u);
  for (u32 i = 0; i < 8; ++i) r.memory.sq_write(0xE0000000u + 4 * i, b[i]);
  r.memory.sq_flush(0xE0000000u);
  ASSERT_EQ(r.core.fifo.words.size(), 8u);
  EXPECT_EQ(std::vector<u32>(b.begin(), b.end()), r.core.fifo.words);
  EXPECT_EQ(r.core.fifo.state, 2u);
}

TEST(Core, HooksRunInOrderAndFirstDataOnce) {
  Rig r;
  std::vector<std::string> log;
  r.core.first_ta_data_hook = [&] {
    log.push_back("first " + std::to_string(r.core.fifo.blocks));
  };
  r.core.ta_block_hook = [&] {
    log.push_back("block " + std::to_string(r.core.fifo.blocks) + " itp " +
                  std::to_string(r.core.reg(Core::TA_ITP_CURRENT)));
  };
  r.block(pcw_block(0x80000000u));
  r.block(pcw_block(0));
  // The counts pin the order: the first-data hook runs before the block is pushed (0 blocks), and
  // the block hook after the push but before the ITP pointer moves, hence 0 and then 32.
  EXPECT_EQ(log, (std::vector<std::string>{"first 0", "block 1 itp 0", "block 2 itp 32"}));
  // A TA reset does not make data "first" again.
  r.set(Core::TA_LIST_INIT, 0x80000000u);
  r.block(pcw_block(0));
  // Three entries from before plus one "block" entry; a repeated "first" would make five.
  EXPECT_EQ(log.size(), 4u);
}

// A first-data hook that ends the run leaves the block unpushed, and the next
// block does not call it again.
TEST(Core, FirstDataHookMayThrow) {
  struct Stop {};
  Rig r;
  r.core.first_ta_data_hook = [] { throw Stop{}; };
  EXPECT_THROW(r.block(pcw_block(0x80000000u)), Stop);
  EXPECT_EQ(r.core.fifo.blocks, 0u);
  // The hook is still installed and would throw again, so this block getting through shows that it
  // was not called.
  r.block(pcw_block(0x80000000u));
  EXPECT_EQ(r.core.fifo.blocks, 1u);
}

TEST(Core, RenderHandsAllWordsAndRaisesDoneAfterItsCost) {
  Rig r;
  // Starting away from time 0 shows that the completion time is counted from the start of the
  // render.
  r.scheduler.run_until(1000);
  std::vector<u32> sent;
  for (u32 i = 0; i < 125; ++i) {  // 1000 words
    // No block here ends the list, so the stream stays open; the index in word 1 makes each block
    // distinct, so reordering or loss would be noticed.
    Block b = pcw_block(i % 3 == 0 ? 0x80000000u : 0xE0000000u);
    b[1] = i;
    sent.insert(sent.end(), b.begin(), b.end());
    r.block(b);
  }
  r.take_raised();
  std::vector<u32> got;
  u64 renders_seen = 0;
  r.core.start_render_hook = [&](const std::vector<u32>& w) {
    got = w;
    // Reads 1 inside the hook, so the counter is raised before the hook is called.
    renders_seen = r.core.counters.renders;
  };
  r.set(Core::STARTRENDER, 1);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(renders_seen, 1u);
  EXPECT_EQ(r.core.reg(Core::STARTRENDER), 0u);
  EXPECT_EQ(r.core.fifo.words.size(), 1000u);  // the words stay
  EXPECT_EQ(r.scheduler.events[r.core.render_event].name, "pvr-render");
  // The cost is 200000 plus 4 per stored word: 1000 words give 204000. One step earlier nothing
  // may have been raised.
  r.scheduler.run_until(1000 + 204000 - 1);
  EXPECT_TRUE(r.take_raised().empty());
  EXPECT_EQ(r.core.counters.renders_done, 0u);
  r.scheduler.run_until(1000 + 204000);
  EXPECT_EQ(r.take_raised(), (std::vector<u32>{hi::render_video, hi::render_isp, hi::render_tsp}));
  EXPECT_EQ(r.core.counters.renders_done, 1u);
}

TEST(Core, SecondStartBeforeDoneReArmsTheSameEvent) {
  Rig r;
  r.set(Core::STARTRENDER, 1);
  r.scheduler.run_until(100000);
  r.block(pcw_block(0));
  r.set(Core::STARTRENDER, 1);  // 8 words now
  // The first start, with an empty list, would have finished at 200000. The second one moves the
  // event to 100000 + 200000 + 4 * 8 = 300032, so by 300031 nothing is done, and two starts yield
  // one completion.
  r.scheduler.run_until(100000 + 200032 - 1);
  EXPECT_EQ(r.core.counters.renders_done, 0u);
  r.scheduler.run_until(1000000);
  EXPECT_EQ(r.core.counters.renders, 2u);
  EXPECT_EQ(r.core.counters.renders_done, 1u);
}

struct RegCase {
  u32 address;
  u32 value;
  u32 read_back;
};

TEST(Core, RegisterWrites) {
  // Writing all ones shows which bits a register keeps: FB_R_SOF1 holds bits 23-2 and FB_W_SOF1
  // bits 24-2. ID and REVISION ignore writes, and the trigger registers read back as 0.
  const std::vector<RegCase> cases = {
      {Core::ID, 0, 0x17FD11DBu},
      {Core::REVISION, 0, 0x11u},
      {Core::SOFTRESET, 0xFFFFFFF6u, 0xFFFFFFF6u},
      {Core::STARTRENDER, 0xFFFFFFFFu, 0},
      {Core::FB_R_SOF1, 0xFFFFFFFFu, 0x00FFFFFCu},
      {Core::FB_R_SOF2, 0xFFFFFFFFu, 0x00FFFFFCu},
      {Core::FB_W_SOF1, 0xFFFFFFFFu, 0x01FFFFFCu},
      {Core::FB_W_SOF2, 0xFFFFFFFFu, 0x01FFFFFCu},
      {Core::TA_LIST_INIT, 0xFFFFFFFFu, 0},
      {Core::TA_LIST_CONT, 0xFFFFFFFFu, 0},
      {Core::TA_YUV_TEX_CNT, 0xFFFFFFFFu, 0},
      {Core::TA_YUV_TEX_CTRL, 0x01013F3Fu, 0x01013F3Fu},
      {Core::PARAM_BASE, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {Core::FOG_TABLE + 0x1FC, 0x12345678u, 0x12345678u},
      {Core::PALETTE_RAM + 0xFFC, 0x89ABCDEFu, 0x89ABCDEFu},
  };
  Rig r;
  EXPECT_EQ(r.reg(Core::SOFTRESET), 7u);
  for (const RegCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    r.set(c.address, c.value);
    EXPECT_EQ(r.reg(c.address), c.read_back);
    // The stored word matches too, so masking happens on the write and not on the read.
    EXPECT_EQ(r.core.registers[(c.address - Core::kRegBase) / 4], c.read_back);
  }
  // The table above wrote these registers as well, so counting restarts here. Pointing both at the
  // same address must count as one swap.
  r.core.counters.frame_swaps = 0;
  r.set(Core::FB_R_SOF1, 0x200);
  r.set(Core::FB_R_SOF2, 0x200);
  EXPECT_EQ(r.core.counters.frame_swaps, 1u);
  // Reads outside the register block see nothing.
  EXPECT_EQ(r.reg(0x10000000u), 0u);
  EXPECT_EQ(r.reg(0x11000000u), 0u);
}

TEST(Core, TaResets) {
  Rig r;
  r.set(Core::TA_NEXT_OPB_INIT, 0x00123400u);
  r.set(Core::TA_ISP_BASE, 0x00200000u);
  r.block(pcw_block(0x80000000u));
  r.block(pcw_block(0xE0000000u));
  r.block(pcw_block(0x60000000u));  // unexpected
  // Every bit but 31 is set, and nothing happens: bit 31 alone triggers the reset, so the three
  // blocks (24 words) stay.
  r.set(Core::TA_LIST_INIT, 0x7FFFFFFFu);
  EXPECT_EQ(r.core.fifo.words.size(), 24u);
  EXPECT_EQ(r.core.counters.list_inits, 0u);

  r.set(Core::TA_LIST_INIT, 0x80000000u);
  EXPECT_TRUE(r.core.fifo.words.empty());
  EXPECT_EQ(r.core.fifo.list, kNoList);
  EXPECT_EQ(r.core.fifo.state, 0u);
  EXPECT_EQ(r.core.fifo.lists[0].polygons, 0u);
  EXPECT_EQ(r.core.fifo.blocks, 3u);  // these keep counting
  EXPECT_EQ(r.core.fifo.unexpected, 1u);
  EXPECT_EQ(r.core.counters.list_inits, 1u);
  // The reset loads the two running pointers from the start values written at the top of the test.
  EXPECT_EQ(r.reg(Core::TA_NEXT_OPB), 0x00123400u);
  EXPECT_EQ(r.reg(Core::TA_ITP_CURRENT), 0x00200000u);

  // Writing 0 to TA_LIST_CONT is enough, unlike TA_LIST_INIT. Both entries clear the stream
  // without adding to list_inits, which is still 1 at the end.
  for (const auto& [address, value] : std::vector<std::pair<u32, u32>>{
           {Core::TA_LIST_CONT, 0}, {Core::SOFTRESET, 1}}) {
    r.block(pcw_block(0x80000000u));
    r.set(address, value);
    EXPECT_TRUE(r.core.fifo.words.empty());
    EXPECT_EQ(r.core.fifo.state, 0u);
  }
  r.block(pcw_block(0x80000000u));
  r.set(Core::SOFTRESET, 6);  // bit 0 clear: stored only
  EXPECT_EQ(r.core.fifo.words.size(), 8u);
  EXPECT_EQ(r.core.counters.list_inits, 1u);
}

TEST(Core, PixelClockFollowsFbRCtrlBit23) {
  Rig r;
  EXPECT_EQ(r.spg.line_period, 12711u);
  r.set(Core::FB_R_CTRL, 0x00800001u);
  // Half of 12711, rounded down. The next write sets bit 23 without bit 0, showing that bit 23
  // alone selects the fast clock.
  EXPECT_EQ(r.spg.line_period, 6355u);
  EXPECT_EQ(r.reg(Core::FB_R_CTRL), 0x00800001u);
  r.set(Core::FB_R_CTRL, 0x00800000u);
  EXPECT_TRUE(r.spg.fast_pixel_clock);
  r.set(Core::FB_R_CTRL, 0);
  EXPECT_EQ(r.spg.line_period, 12711u);
}

// Byte k of the input is k; every pixel of the 16x16 block is checked
// against the YUV422 layout: U, Y0, V, Y1 per pixel pair.
u32 yuv_expected(const u8* in, u32 x, u32 y) {
  auto luma = [&](u32 px, u32 py) {
    const u32 quadrant = (px >= 8 ? 1 : 0) + (py >= 8 ? 2 : 0);
    return u32{in[128 + 64 * quadrant + 8 * (py % 8) + px % 8]};
  };
  const u32 u = in[(y / 2) * 8 + x / 2];
  const u32 v = in[64 + (y / 2) * 8 + x / 2];
  return u | luma(x, y) << 8 | v << 16 | luma(x + 1, y) << 24;
}

TEST(Core, YuvConverterWritesOneMacroblock) {
  Rig r;
  r.set(Core::TA_YUV_TEX_BASE, 0x00000100u);
  r.set(Core::TA_YUV_TEX_CTRL, 0);
  u8 in[384];
  // Values wrap at 256, so the two lower luma blocks hold 0 to 127 again.
  for (u32 k = 0; k < 384; ++k) in[k] = static_cast<u8>(k);
  for (u32 i = 0; i < 96; ++i) {
    u32 w;
    std::memcpy(&w, in + 4 * i, 4);
    // The address just cycles through eight words; the converter places data by order of arrival.
    r.memory.write32(0x10800000u + 4 * (i % 8), w);
    // With 95 of the 96 words in, no pixel may have been written yet: conversion waits for the
    // full macroblock.
    if (i == 94) {
      EXPECT_EQ(r.core.counters.texture_words, 0u);
    }
  }
  EXPECT_EQ(r.core.counters.yuv_words, 96u);
  // 16 x 16 pixels of two bytes are 512 bytes, or 128 words.
  EXPECT_EQ(r.core.counters.texture_words, 128u);
  EXPECT_EQ(r.reg(Core::TA_YUV_TEX_CNT), 0u);
  const u8* vram = r.memory.vram();
  for (u32 y = 0; y < 16; ++y) {
    for (u32 x = 0; x < 16; x += 2) {
      u32 got;
      std::memcpy(&got, vram + 0x100 + y * 32 + x * 2, 4);
      EXPECT_EQ(got, yuv_expected(in, x, y)) << "x " << x << " y " << y;
    }
  }
  u32 first;
  std::memcpy(&first, vram + 0x100, 4);
  EXPECT_EQ(first, 0x81408000u);  // U 0, Y 128, V 64, Y 129
  // The bytes just before and just after the 512-byte output must be untouched.
  EXPECT_EQ(vram[0xFF], 0);
  EXPECT_EQ(vram[0x100 + 16 * 32], 0);
}

TEST(Core, YuvMacroblocksTileAndWrap) {
  Rig r;
  r.set(Core::TA_YUV_TEX_BASE, 0x00001007u);  // low three bits ignored
  // The fields hold the width and height minus one.
  r.set(Core::TA_YUV_TEX_CTRL, 0x0101);        // 2 x 2 macroblocks
  const u32 stride = 2 * 32;
  // Macroblocks go left to right, then down 16 lines: with a 64-byte stride the third starts at
  // 0x1000 + 1024 = 0x1400.
  const u32 origin[4] = {0x1000, 0x1000 + 32, 0x1000 + 16 * stride, 0x1000 + 16 * stride + 32};
  // The fifth macroblock wraps to the first position, so the count reads 1, 2, 3, 0, 1.
  for (u32 m = 0; m < 5; ++m) {
    for (u32 i = 0; i < 96; ++i) {
      const u32 k = 4 * i;
      // The top byte carries the macroblock number instead of k + 3. The pixel checked below is
      // built from input bytes 0, 64, 128 and 129, which are never top bytes, so its value is the
      // same for each macroblock.
      r.memory.write32(0x10800000u, (k & 0xFF) | ((k + 1) & 0xFF) << 8 | ((k + 2) & 0xFF) << 16 |
                                        u32((m + 1) & 0xFF) << 24);
    }
    EXPECT_EQ(r.reg(Core::TA_YUV_TEX_CNT), (m + 1) % 4);
    if (m < 4) {
      // The word of pixels (0, 1) of line 0: U = byte 0, Y = 128, V = 64, Y = 129.
      u32 got;
      std::memcpy(&got, r.memory.vram() + origin[m], 4);
      EXPECT_EQ(got, 0x81408000u);
    }
  }
  // A write to the control register starts over.
  for (u32 i = 0; i < 10; ++i) r.memory.write32(0x10800000u, 0);
  r.set(Core::TA_YUV_TEX_CTRL, 0x0101);
  EXPECT_EQ(r.core.yuv_position, 0u);
  EXPECT_EQ(r.reg(Core::TA_YUV_TEX_CNT), 0u);
}

TEST(Core, TexturePathWritesTheSixtyFourBitView) {
  Rig r;
  r.memory.write32(0x11000010u, 0xCAFEF00Du);
  u32 got;
  std::memcpy(&got, r.memory.vram() + 0x10, 4);
  EXPECT_EQ(got, 0xCAFEF00Du);
  // A block write outside the FIFO is eight single writes.
  const Block b = {1, 2, 3, 4, 5, 6, 7, 8};
  // The last of the eight words lands at offset 0xFFFFFC, which wraps to 0x7FFFFC, the final word
  // of video memory.
  r.core.write_block(0x11FFFFE0u, b.data());
  std::memcpy(&got, r.memory.vram() + 0xFFFFFC - 0x800000, 4);  // 24-bit offset wraps the 8 MiB array
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(r.core.counters.texture_words, 9u);
  EXPECT_EQ(r.core.counters.ta_chunks, 0u);
}

TEST(TaFifo, WordListIsCappedAndParsingGoesOn) {
  Rig r;
  r.core.fifo.max_words = 24;
  for (u32 i = 0; i < 3; ++i) r.block(pcw_block(0x80000000u));
  testing::internal::CaptureStderr();
  r.block(pcw_block(0x80000000u));
  r.block(pcw_block(0));
  r.block(pcw_block(0x80000000u));
  r.block(pcw_block(0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.core.fifo.words.size(), 24u);
  // Three blocks fill the cap of 24 words; the four after it are dropped whole, 4 * 8 = 32.
  EXPECT_EQ(r.core.fifo.dropped_words, 32u);
  EXPECT_EQ(r.core.fifo.lists[0].ends, 2u);
  EXPECT_EQ(r.core.fifo.blocks, 7u);
  // Two lists ended, but both set the same status bit, so one entry is seen.
  EXPECT_EQ(r.take_raised(), std::vector<u32>{hi::opaque_list_end});
  // Reported once.
  EXPECT_EQ(err.find("pvr: "), 0u);
  EXPECT_EQ(err.find("pvr: ", 1), std::string::npos);
  // A TA reset empties the list, which makes room for storing again.
  r.set(Core::TA_LIST_INIT, 0x80000000u);
  r.block(pcw_block(0));
  EXPECT_EQ(r.core.fifo.words.size(), 8u);
}

}  // namespace
}  // namespace vexil::pvr
