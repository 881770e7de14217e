/*
 * A scheduler event that rearms itself drives a scan-line counter: on_line steps the line,
 * compares it with the register fields and raises the interrupts that match. The line period
 * depends on SPG_LOAD, SPG_CONTROL and the pixel clock, so a change to these goes through
 * update_line_period, while the other registers are just stored. Status is worked out from the
 * line and flags at the moment it is read.
 */
#include "pvr/spg.h"

namespace vexil::pvr {

Spg::Spg(sched::Scheduler& scheduler, holly::Intc& intc) : scheduler_(scheduler), intc_(intc) {
  // Registered before reset(), which already schedules it.
  event = scheduler_.add_event("spg-line", [this](u64, u64) { on_line(); });
  reset();
}

// fast_pixel_clock keeps its value, since it follows FB_R_CTRL and not these registers.
void Spg::reset() {
  SPG_HBLANK_INT = 0x031D0000u;
  SPG_VBLANK_INT = 0x00150104u;
  SPG_CONTROL = 0;
  SPG_HBLANK = 0x007E0345u;
  SPG_LOAD = 0x01060359u;
  SPG_VBLANK = 0x00150104u;
  SPG_WIDTH = 0x07F1933Fu;
  line = 0;
  vsync = false;
  field = false;
  frame_count = 0;
  update_line_period();
}

void Spg::set_pixel_clock(bool fast) {
  fast_pixel_clock = fast;
  update_line_period();
}

// The current line restarts with the new period.
void Spg::update_line_period() {
  const u64 pixels = (SPG_LOAD & 0x3FFu) + 1;
  // The reset SPG_LOAD gives 0x359 + 1 = 858 pixels, about 63.6 microseconds at 13.5 MHz.
  u64 period = pixels * sh4_clock_hz / (fast_pixel_clock ? 27000000u : 13500000u);
  if (SPG_CONTROL & 0x10u) period >>= 1;
  line_period = period != 0 ? period : 1;
  scheduler_.schedule(event, line_period);
}

u32 Spg::status() const {
  const bool blank = vsync || line >= (SPG_VBLANK & 0x3FFu);
  return line | (field ? 1u << 10 : 0) | (blank ? 1u << 11 : 0) | (vsync ? 1u << 13 : 0);
}

u32 Spg::read(u32 address, u32 /*size*/) {
  switch (address) {
    case kHblankIntAddr: return SPG_HBLANK_INT;
    case kVblankIntAddr: return SPG_VBLANK_INT;
    case kControlAddr: return SPG_CONTROL;
    case kHblankAddr: return SPG_HBLANK;
    case kLoadAddr: return SPG_LOAD;
    case kVblankAddr: return SPG_VBLANK;
    case kWidthAddr: return SPG_WIDTH;
    case kStatusAddr: return status();
    default: return 0;
  }
}

void Spg::write(u32 address, u32 value, u32 /*size*/) {
  switch (address) {
    case kHblankIntAddr: SPG_HBLANK_INT = value; break;
    case kVblankIntAddr: SPG_VBLANK_INT = value; break;
    case kControlAddr:
      SPG_CONTROL = value;
      update_line_period();
      break;
    case kHblankAddr: SPG_HBLANK = value; break;
    case kLoadAddr:
      SPG_LOAD = value;
      update_line_period();
      break;
    case kVblankAddr: SPG_VBLANK = value; break;
    case kWidthAddr: SPG_WIDTH = value; break;
    default: break;
  }
}

void Spg::on_line() {
  // Armed first, so that a hook that throws leaves the line count running.
  scheduler_.schedule(event, line_period);
  // The modulo also brings line back into range after a write to SPG_LOAD has shortened the frame.
  line = (line + 1) % lines_per_frame();
  if (line == (SPG_VBLANK_INT & 0x3FFu)) intc_.raise(holly::HollyInterrupt::vblank_in);
  if (line == ((SPG_VBLANK_INT >> 16) & 0x3FFu)) {
    intc_.raise(holly::HollyInterrupt::vblank_out);
    if (vblank_hook) vblank_hook();
  }
  if (line == (SPG_VBLANK & 0x3FFu)) vsync = true;
  if (line == ((SPG_VBLANK >> 16) & 0x3FFu)) vsync = false;
  // Mode 0 interrupts on one chosen line per frame, mode 2 on every line, the others not at all.
  switch ((SPG_HBLANK_INT >> 12) & 3u) {
    case 0:
      if (line == ((SPG_HBLANK_INT >> 16) & 0x3FFu)) intc_.raise(holly::HollyInterrupt::hblank);
      break;
    case 2: intc_.raise(holly::HollyInterrupt::hblank); break;
    default: break;
  }
  if (line == 0) {
    ++frame_count;
    field = (SPG_CONTROL & 0x10u) ? !field : false;
  }
}

}  // namespace vexil::pvr
