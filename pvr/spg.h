// vexil::pvr::Spg: the PowerVR's sync pulse generator. It counts scan lines
// on guest time, one "spg-line" event per line, raises the vertical- and
// horizontal-blank interrupts where the guest's registers put them, keeps the
// frame count and calls the per-frame hook at the vertical-blank-out line.
#pragma once
#include <functional>

#include "holly/intc.h"
#include "mem/mmio.h"
#include "sched/scheduler.h"
#include "sh4/types.h"

namespace vexil::pvr {

class Spg final : public mem::MmioHandler {
 public:
  static constexpr u32 kBase = 0x005F80C8u;
  static constexpr u32 kEnd = 0x005F80E4u;
  static constexpr u32 kStatusBase = 0x005F810Cu;
  static constexpr u32 kStatusEnd = 0x005F8110u;

  static constexpr u32 kHblankIntAddr = 0x005F80C8u;
  static constexpr u32 kVblankIntAddr = 0x005F80CCu;
  static constexpr u32 kControlAddr = 0x005F80D0u;
  static constexpr u32 kHblankAddr = 0x005F80D4u;
  static constexpr u32 kLoadAddr = 0x005F80D8u;
  static constexpr u32 kVblankAddr = 0x005F80DCu;
  static constexpr u32 kWidthAddr = 0x005F80E0u;
  static constexpr u32 kStatusAddr = 0x005F810Cu;

  Spg(sched::Scheduler& scheduler, holly::Intc& intc);
  Spg(const Spg&) = delete;
  Spg& operator=(const Spg&) = delete;

  void reset();
  // FB_R_CTRL bit 23: a 27 MHz pixel clock instead of 13.5 MHz.
  void set_pixel_clock(bool fast);
  void update_line_period();

  u32 read(u32 address, u32 size) override;
  void write(u32 address, u32 value, u32 size) override;

  u32 lines_per_frame() const { return ((SPG_LOAD >> 16) & 0x3FFu) + 1; }
  u32 status() const;

  std::function<void()> vblank_hook;

  u32 SPG_HBLANK_INT = 0;
  u32 SPG_VBLANK_INT = 0;
  u32 SPG_CONTROL = 0;
  u32 SPG_HBLANK = 0;
  u32 SPG_LOAD = 0;
  u32 SPG_VBLANK = 0;
  u32 SPG_WIDTH = 0;

  u32 event = 0;
  bool fast_pixel_clock = false;
  u64 line_period = 1;
  u32 line = 0;
  bool vsync = false;
  bool field = false;
  u64 frame_count = 0;

 private:
  void on_line();

  sched::Scheduler& scheduler_;
  holly::Intc& intc_;
};

}  // namespace vexil::pvr
