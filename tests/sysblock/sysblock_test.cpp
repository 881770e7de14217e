/*
 * Runs channel 2 DMA from the system block's start register to each destination that C2DSTAT can
 * select here: the TA FIFO, the YUV converter and texture memory. The Rig joins the SH-4 DMA
 * controller, the interrupt controller, memory and the graphics core, and start() programs both
 * register sets before it writes C2DST. No test advances the scheduler, because the data, the
 * final register values and the end interrupt are all in place when that write returns. Refused
 * requests and the registers' stored bits are checked as well.
 */
#include "holly/sysblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "pvr/core.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/onchip/dmac.h"
#include "sh4/onchip/intc.h"

namespace vexil::holly {
namespace {

constexpr u32 kSb = 0xA05F6800u;
constexpr u32 kSar2 = 0xFFA00020u;
constexpr u32 kDmatcr2 = 0xFFA00028u;
constexpr u32 kChcr2 = 0xFFA0002Cu;
constexpr u32 kDmaor = 0xFFA00040u;

// The whole chain, mapped as the driver maps it.
struct Rig {
  Rig()
      : spg(scheduler, holly),
        core(scheduler, holly, spg, memory),
        dmac(memory),
        sb(dmac, holly, memory, core) {
    memory.map_region(pvr::Core::kRegBase, pvr::Core::kRegEnd, &core);
    memory.map_region(pvr::Core::kTaBase, pvr::Core::kTaEnd, &core);
    memory.map_region(SysBlock::kBase, SysBlock::kEnd, &sb);
    memory.map_p4_region(sh4::Dmac::kBase, sh4::Dmac::kEnd, &dmac);
    u8* ram = memory.main_ram();
    for (u32 i = 0; i < 0x2000; ++i) ram[0x10000 + i] = static_cast<u8>(i * 13 + 5);
  }
  u32 rd(u32 a) { return memory.read32(a); }
  void wr(u32 a, u32 v) { memory.write32(a, v); }
  // Sets up channel 2 as a title does, then starts it.
  void start(u32 dmaor, u32 sar2, u32 c2dstat, u32 c2dlen) {
    wr(kDmaor, dmaor);
    wr(kSar2, sar2);
    // DMATCR2 counts units of 32 bytes and C2DLEN counts bytes; 0x1000 bytes make 128 units.
    wr(kDmatcr2, c2dlen / 32);
    wr(kChcr2, 0x12C1);
    wr(kSb + SysBlock::C2DSTAT, c2dstat);
    wr(kSb + SysBlock::C2DLEN, c2dlen);
    // This has to be the last write, since it runs the whole transfer with the registers as they
    // stand.
    wr(kSb + SysBlock::C2DST, 1);
  }
  std::vector<u32> raised() {
    std::vector<u32> out;
    // Bits are gathered from low to high, so an expected list must be in order of interrupt number
    // and not of time.
    for (u32 i = 0; i < 32; ++i)
      if ((holly.istnrm & ~0x38u) >> i & 1) out.push_back(i);  // spg's blanking left out
    return out;
  }

  // Declaration order is construction order, whatever the initializer list says: spg and memory
  // have to come before core, and dmac and core before sb.
  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{&sh4_intc};
  pvr::Spg spg;
  mem::DcMemory memory;
  pvr::Core core;
  sh4::Dmac dmac;
  SysBlock sb;
};

TEST(SysBlock, Ch2ToTheTaFifo) {
  Rig r;
  r.start(0x8201, 0x0C010000u, 0x10000000u, 0x1000);
  EXPECT_EQ(r.core.counters.ta_chunks, 128u);
  // The size is asserted because the comparison below reads 0x1000 bytes straight from the vector.
  ASSERT_EQ(r.core.fifo.words.size(), 0x400u);
  EXPECT_EQ(std::memcmp(r.core.fifo.words.data(), r.memory.main_ram() + 0x10000, 0x1000), 0);
  EXPECT_EQ(r.rd(kChcr2) & sh4::Dmac::kChcrTe, sh4::Dmac::kChcrTe);
  EXPECT_EQ(r.rd(kDmatcr2), 0u);
  EXPECT_EQ(r.rd(kSar2), 0x0C010000u);  // never advances
  EXPECT_EQ(r.rd(kSb + SysBlock::C2DLEN), 0u);
  EXPECT_EQ(r.rd(kSb + SysBlock::C2DSTAT), 0x10000000u);  // nor does C2DSTAT here
  // (The pattern data also ends lists on the way.)
  EXPECT_TRUE(r.holly.is_raised(HollyInterrupt::ch2_dma_end));
  EXPECT_FALSE(r.holly.is_raised(HollyInterrupt::yuv_end));
  EXPECT_EQ(r.sb.counters.ch2_ta_bytes, 0x1000u);
  EXPECT_EQ(r.sb.counters.ch2_transfers, 1u);
  EXPECT_EQ(r.sb.counters.ch2_refused, 0u);
}

struct RefusalCase {
  std::string name;
  u32 dmaor, sar2;
  u32 dmaor_after;
  std::vector<u32> raised;
};

TEST(SysBlock, Ch2Refusals) {
  // An unsuitable DMAOR is left as it is and raises nothing. A source in video RAM or area 0 sets
  // DMAOR bit 2, turning 0x8201 into 0x8205, and still raises the end interrupt.
  const std::vector<RefusalCase> cases = {
      {"DMAOR without DDT and bit 9", 0x0001, 0x0C010000u, 0x0001, {}},
      {"DMAOR with a high bit", 0x00018201u, 0x0C010000u, 0x00018201u, {}},
      {"source in video RAM", 0x8201, 0x04000000u, 0x8205, {HollyInterrupt::ch2_dma_end}},
      {"source in area 0", 0x8201, 0x00000000u, 0x8205, {HollyInterrupt::ch2_dma_end}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.start(c.dmaor, c.sar2, 0x10000000u, 0x1000);
    EXPECT_EQ(r.core.counters.ta_chunks, 0u);
    EXPECT_EQ(r.rd(kDmaor), c.dmaor_after);
    EXPECT_EQ(r.raised(), c.raised);
    EXPECT_EQ(r.rd(kSb + SysBlock::C2DLEN), 0x1000u);
    EXPECT_EQ(r.rd(kChcr2) & sh4::Dmac::kChcrTe, 0u);
    EXPECT_EQ(r.sb.counters.ch2_refused, 1u);
    EXPECT_EQ(r.sb.counters.ch2_transfers, 0u);
    const SysBlock::Request& first = r.sb.counters.first_refused;
    // The record holds the request as it was at the start, so it shows 0x8201 even where the
    // register now reads 0x8205.
    EXPECT_EQ(first.DMAOR, c.dmaor);
    EXPECT_EQ(first.SAR2, c.sar2);
    EXPECT_EQ(first.C2DSTAT, 0x10000000u);
    EXPECT_EQ(first.C2DLEN, 0x1000u);
    // A second refusal moves only the last record.
    r.wr(kSb + SysBlock::C2DLEN, 0x20);
    r.wr(kSb + SysBlock::C2DST, 1);
    EXPECT_EQ(r.sb.counters.ch2_refused, 2u);
    EXPECT_EQ(r.sb.counters.first_refused.C2DLEN, 0x1000u);
    EXPECT_EQ(r.sb.counters.last_refused.C2DLEN, 0x20u);
  }
}

struct TextureCase {
  std::string name;
  u32 c2dstat, lmmode0, lmmode1;
  u32 dest;  // guest address the words must read back from
  u32 c2dstat_after;
};

TEST(SysBlock, Ch2ToTextureMemory) {
  // C2DSTAT bit 25 selects the LMMODE register, and its value selects the view: 1 for 0x05000000,
  // 0 for 0x04000000. The first three rows give the two registers opposite values, so using the
  // wrong one lands in the wrong view. In the last row 0x11FFFFE0 + 0x40 gives 0x12000020.
  const std::vector<TextureCase> cases = {
      {"LMMODE0 set: 32-bit view", 0x11000100u, 1, 0, 0x05000100u, 0x11000140u},
      {"LMMODE0 clear: 64-bit view", 0x11000100u, 0, 1, 0x04000100u, 0x11000140u},
      {"bit 25 selects LMMODE1 and stays set", 0x13000100u, 0, 1, 0x05000100u, 0x13000140u},
      {"advance carries into bit 24", 0x11FFFFE0u, 0, 0, 0x04FFFFE0u, 0x12000020u},
  };
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.wr(kSb + SysBlock::LMMODE0, c.lmmode0);
    r.wr(kSb + SysBlock::LMMODE1, c.lmmode1);
    r.start(0x8201, 0x0C010000u, c.c2dstat, 0x40);
    // The last row skips the read-back: eight words after 0x04FFFFE0 the guest address would cross
    // into the 32-bit view at 0x05000000.
    for (u32 k = 0; k < 16 && c.dest < 0x04FFFFE0u; ++k)
      EXPECT_EQ(r.rd(c.dest + 4 * k), r.rd(0x0C010000u + 4 * k)) << k;
    EXPECT_EQ(r.rd(kSb + SysBlock::C2DSTAT), c.c2dstat_after);
    EXPECT_EQ(r.sb.counters.ch2_texture_bytes, 0x40u);
    EXPECT_EQ(r.core.counters.ta_chunks, 0u);
    EXPECT_EQ(r.raised(), std::vector<u32>{HollyInterrupt::ch2_dma_end});
  }
  // The two views really differ: the 32-bit view interleaves the banks.
  Rig r;
  r.wr(kSb + SysBlock::LMMODE0, 1);
  r.start(0x8201, 0x0C010000u, 0x11000100u, 0x40);
  u32 w;
  // Offset 0x104 is the second word of the transfer. Reading the host array at the converted
  // offset checks the layout itself, which reading back through the same view could not.
  std::memcpy(&w, r.memory.vram() + mem::vram32_to_64(0x104), 4);
  EXPECT_EQ(w, r.rd(0x0C010004u));
}

TEST(SysBlock, Ch2ToTheYuvConverterRaisesItsInterrupt) {
  Rig r;
  r.wr(0xA05F8148u, 0);  // TA_YUV_TEX_BASE
  // 384 bytes are one 16x16 macroblock in 4:2:0 form: 256 of Y, 64 of U and 64 of V, or 96 words.
  // As 16-bit pixels it takes 512 bytes, or 128 words.
  r.start(0x8201, 0x0C010000u, 0x10800000u, 384);
  EXPECT_EQ(r.core.counters.yuv_words, 96u);
  EXPECT_EQ(r.core.counters.texture_words, 128u);
  EXPECT_EQ(r.core.counters.ta_chunks, 0u);
  EXPECT_EQ(r.raised(), (std::vector<u32>{HollyInterrupt::yuv_end, HollyInterrupt::ch2_dma_end}));
}

// A length that runs past the end of main RAM's last mirror reads on through
// the memory map (here into the FIFO's read side, which reads 0), never past
// the host array.
TEST(SysBlock, Ch2SourcePastMainRamStaysInTheMemoryMap) {
  Rig r;
  const u32 tail[8] = {0x80000000u, 1, 2, 3, 4, 5, 6, 7};
  std::memcpy(r.memory.main_ram() + mem::kMainRamSize - 32, tail, 32);
  // 0x0FFFFFE0 is 32 bytes below 0x10000000, so the first of the 128 chunks comes from RAM, and
  // words 8 to 1023 come from beyond it.
  r.start(0x8201, 0x0FFFFFE0u, 0x10000000u, 0x1000);
  ASSERT_EQ(r.core.counters.ta_chunks, 128u);
  EXPECT_EQ(std::memcmp(r.core.fifo.words.data(), tail, 32), 0);
  for (size_t i = 8; i < r.core.fifo.words.size(); ++i) ASSERT_EQ(r.core.fifo.words[i], 0u) << i;
}

struct SbRegCase {
  u32 offset, value, read_back;
};

TEST(SysBlock, Registers) {
  Rig r;
  const std::vector<SbRegCase> defaults = {
      {SysBlock::C2DSTAT, 0, 0x10000000u}, {SysBlock::SDSTAW, 0, 0x08000000u},
      {SysBlock::SDBAAW, 0, 0x08000000u},  {SysBlock::TFREM, 0, 8},
      {SysBlock::SBREV, 0, 0xB},           {SysBlock::C2DLEN, 0, 0},
  };
  for (const SbRegCase& c : defaults) EXPECT_EQ(r.rd(kSb + c.offset), c.read_back) << c.offset;
  // Writing all ones shows which bits are stored and which are fixed. For SDBAAW, 0x12345678 keeps
  // 0x02345660 under the mask 0x07FFFFE0, and the fixed 0x08000000 makes it 0x0A345660.
  const std::vector<SbRegCase> cases = {
      {SysBlock::C2DSTAT, 0xFFFFFFFFu, 0x13FFFFE0u}, {SysBlock::C2DLEN, 0xFFFFFFFFu, 0x00FFFFE0u},
      {SysBlock::SDSTAW, 0xFFFFFFFFu, 0x0FFFFFE0u},  {SysBlock::SDBAAW, 0x12345678u, 0x0A345660u},
      {SysBlock::SDWLT, 0xFFFFFFFFu, 1},             {SysBlock::SDLAS, 0xFFFFFFFEu, 0},
      {SysBlock::DBREQM, 0xFFFFFFFFu, 1},            {SysBlock::BAVLWC, 0xFFFFFFFFu, 0x1F},
      {SysBlock::C2DPRYC, 0xFFFFFFFFu, 0xF},         {SysBlock::C2DMAXL, 0xFFFFFFFFu, 3},
      {0x60, 0xFFFFFFFFu, 0},                        {SysBlock::TFREM, 0xFFFFFFFFu, 8},
      {SysBlock::FFST, 0xFFFFFFFFu, 0},              {SysBlock::SBREV, 0xFFFFFFFFu, 0xB},
      {SysBlock::LMMODE0, 0xFFFFFFFFu, 1},           {SysBlock::LMMODE1, 0xFFFFFFFEu, 0},
      {SysBlock::SFRES, 0xFFFFFFFFu, 0},             {SysBlock::RBSPLT, 0xFFFFFFFFu, 0x80000000u},
      {0x24, 0xDEADBEEFu, 0xDEADBEEFu},              {0xFC, 0x01234567u, 0x01234567u},
      {SysBlock::SDST, 0xFFFFFFFFu, 0},
  };
  for (const SbRegCase& c : cases) {
    r.wr(kSb + c.offset, c.value);
    EXPECT_EQ(r.rd(kSb + c.offset), c.read_back) << std::hex << c.offset;
  }
  // The last row wrote SDST with bit 0 set, which counts as one start although the register reads
  // 0. The 2 below has bit 0 clear and does not count.
  EXPECT_EQ(r.sb.counters.sort_dma_starts, 1u);
  r.wr(kSb + SysBlock::SDST, 2);
  EXPECT_EQ(r.sb.counters.sort_dma_starts, 1u);
  // C2DST without bit 0 starts nothing, and reads 0 either way.
  r.wr(kSb + SysBlock::C2DST, 0xFFFFFFFEu);
  EXPECT_EQ(r.rd(kSb + SysBlock::C2DST), 0u);
  EXPECT_EQ(r.sb.counters.ch2_refused + r.sb.counters.ch2_transfers, 0u);
}

}  // namespace
}  // namespace vexil::holly
