// vexil::pvr::Core: the PowerVR graphics chip as the guest sees it. It keeps
// every tile-accelerator parameter word the title sends, follows the stream
// in 32-byte blocks just far enough to raise the list-end interrupts and to
// count what was sent, hands the words to the render hook at every render
// start and raises the render-done interrupts some time later. It does not
// draw. It also owns the YUV converter and the direct texture path.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/mmio.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vexil::pvr {

// List types: 0 opaque, 1 opaque modifier volume, 2 translucent,
// 3 translucent modifier volume, 4 punch-through.
inline constexpr u32 kListTypes = 5;
inline constexpr u32 kNoList = 7;

struct ListCounts {
  u32 polygons = 0;
  u32 sprites = 0;
  u32 modvols = 0;
  u32 vertices = 0;
  u32 parameters = 0;
  u32 ends = 0;
};

// The tile accelerator's input stream. Continuation states: 0 no header since
// the last end of list; 1 polygons with 32-byte vertices; 2 polygons with
// 64-byte vertices, and sprites; 3 modifier volumes; 4 and 5 the second half
// of a 64-byte polygon header (then 1 or 2); 6 and 7 the second half of a
// 64-byte vertex or modifier-volume triangle (then 2 or 3).
class TaFifo {
 public:
  // A real frame's parameters live in 8 MiB of video RAM; words beyond this
  // bound since the last reset are counted and dropped so that a title that
  // never resets the TA cannot exhaust host memory.
  static constexpr size_t kMaxWords = size_t{16} << 20;
  static constexpr size_t kReservedWords = size_t{256} << 10;

  TaFifo();

  void push(const u32 w[8]);
  void reset();

  std::function<void(u32 list_type)> list_end_callback;
  ListCounts lists[kListTypes];
  u64 blocks = 0;
  u64 unexpected = 0;
  u64 dropped_words = 0;  // words over max_words, never reset
  size_t max_words = kMaxWords;
  u32 list = kNoList;
  u32 state = 0;
  std::vector<u32> words;

 private:
  ListCounts* open_counts() { return list < kListTypes ? &lists[list] : nullptr; }

  bool drop_reported_ = false;
};

class Core final : public mem::MmioHandler {
 public:
  static constexpr u32 kRegBase = 0x005F8000u;
  static constexpr u32 kRegEnd = 0x005FA000u;
  static constexpr u32 kRegCount = (kRegEnd - kRegBase) / 4;  // 2048
  static constexpr u32 kTaBase = 0x10000000u;
  static constexpr u32 kYuvBase = 0x10800000u;
  static constexpr u32 kTexBase = 0x11000000u;
  static constexpr u32 kTaEnd = 0x12000000u;

  // Register addresses.
  static constexpr u32 ID = 0x005F8000u;
  static constexpr u32 REVISION = 0x005F8004u;
  static constexpr u32 SOFTRESET = 0x005F8008u;
  static constexpr u32 STARTRENDER = 0x005F8014u;
  static constexpr u32 PARAM_BASE = 0x005F8020u;
  static constexpr u32 FB_R_CTRL = 0x005F8044u;
  static constexpr u32 FB_W_CTRL = 0x005F8048u;
  static constexpr u32 FB_W_LINESTRIDE = 0x005F804Cu;
  static constexpr u32 FB_R_SOF1 = 0x005F8050u;
  static constexpr u32 FB_R_SOF2 = 0x005F8054u;
  static constexpr u32 FB_R_SIZE = 0x005F805Cu;
  static constexpr u32 FB_W_SOF1 = 0x005F8060u;
  static constexpr u32 FB_W_SOF2 = 0x005F8064u;
  static constexpr u32 FB_X_CLIP = 0x005F8068u;
  static constexpr u32 FB_Y_CLIP = 0x005F806Cu;
  static constexpr u32 ISP_BACKGND_T = 0x005F808Cu;
  static constexpr u32 FOG_COL_RAM = 0x005F80B0u;
  static constexpr u32 FOG_COL_VERT = 0x005F80B4u;
  static constexpr u32 FOG_DENSITY = 0x005F80B8u;
  static constexpr u32 FOG_CLAMP_MAX = 0x005F80BCu;
  static constexpr u32 FOG_CLAMP_MIN = 0x005F80C0u;
  static constexpr u32 TEXT_CONTROL = 0x005F80E4u;
  static constexpr u32 PAL_RAM_CTRL = 0x005F8108u;
  static constexpr u32 PT_ALPHA_REF = 0x005F811Cu;
  static constexpr u32 TA_ISP_BASE = 0x005F8128u;
  static constexpr u32 TA_NEXT_OPB = 0x005F8134u;
  static constexpr u32 TA_ITP_CURRENT = 0x005F8138u;
  static constexpr u32 TA_LIST_INIT = 0x005F8144u;
  static constexpr u32 TA_YUV_TEX_BASE = 0x005F8148u;
  static constexpr u32 TA_YUV_TEX_CTRL = 0x005F814Cu;
  static constexpr u32 TA_YUV_TEX_CNT = 0x005F8150u;
  static constexpr u32 TA_LIST_CONT = 0x005F8160u;
  static constexpr u32 TA_NEXT_OPB_INIT = 0x005F8164u;
  static constexpr u32 FOG_TABLE = 0x005F8200u;
  static constexpr u32 PALETTE_RAM = 0x005F9000u;

  static constexpr u32 kYuvBufferSize = 384;  // one macroblock: U, V, 4 x Y
  static constexpr u32 kFbPixelClockBit = 1u << 23;

  struct Counters {
    u64 ta_chunks = 0;
    u64 list_inits = 0;
    u64 renders = 0;
    u64 renders_done = 0;
    u64 frame_swaps = 0;
    u64 texture_words = 0;
    u64 yuv_words = 0;
  };

  Core(sched::Scheduler& scheduler, holly::Intc& intc, Spg& spg, mem::DcMemory& memory);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;
  void write_block(u32 address, const u32 words[8]) override;

  // The register at a block address (0x005F8000-0x005F9FFF).
  u32& reg(u32 address) { return registers[((address - kRegBase) >> 2) & (kRegCount - 1)]; }
  u32 reg(u32 address) const { return registers[((address - kRegBase) >> 2) & (kRegCount - 1)]; }

  std::function<void()> first_ta_data_hook;
  std::function<void(const std::vector<u32>& params)> start_render_hook;
  std::function<void()> ta_block_hook;

  Counters counters;
  TaFifo fifo;
  u32 registers[kRegCount] = {};
  u32 staging[8] = {};
  u8 yuv_buffer[kYuvBufferSize] = {};
  u32 yuv_position = 0;
  u32 yuv_macroblock = 0;
  u64 render_base_cycles = 200000;
  u64 render_cycles_per_word = 4;
  u32 render_event = 0;
  bool first_ta_seen = false;

 private:
  void ta_block(const u32 w[8]);
  void write_register(u32 address, u32 value);
  void start_render();
  void on_render_done();
  void yuv_write(u32 value);
  void yuv_restart();
  void yuv_macroblock_done();
  void list_end(u32 list_type);

  sched::Scheduler& scheduler_;
  holly::Intc& intc_;
  Spg& spg_;
  mem::DcMemory& memory_;
};

}  // namespace vexil::pvr
