/*
 * Keeps the chip's register image, both interrupt lines and the per-sample clock. Accesses from
 * either CPU end in read_register and write_register on the shared regs array, except that the
 * ARM7's words 0x2D00 and 0x2D04 go to its interrupt latch instead. A scheduler event that re-arms
 * itself drives on_sample, which runs the ARM7, then the timers, then the sound generator. Code
 * that changes a pending or enable register follows up with update_arm_interrupt or
 * update_main_interrupt, which bring the lines into step.
 */
#include "aica/aica.h"

#include <bit>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "sched/scheduler.h"

namespace vexil::aica {

namespace {
// Interrupt bits shared by SCIPD/SCIEB and MCIPD/MCIEB.
constexpr u32 kIrqOtherCpu = 1u << 5;
constexpr u32 kIrqTimerA = 1u << 6;
constexpr u32 kIrqSample = 1u << 10;
constexpr u32 kIrqMask = 0x7FF;

constexpr u32 kScieb = 0x289C, kScipd = 0x28A0, kScire = 0x28A4;
constexpr u32 kScilv0 = 0x28A8, kScilv1 = 0x28AC, kScilv2 = 0x28B0;
constexpr u32 kMcieb = 0x28B4, kMcipd = 0x28B8, kMcire = 0x28BC;
constexpr u32 kArmrst = 0x2C00;

u64 sample_period() { return sh4_clock_hz / 44100; }
}  // namespace

Aica::Aica(sched::Scheduler& sched, holly::Intc& holly_intc, u8* sound_ram_bytes)
    : core(regs, sound_ram_bytes),
      scheduler(&sched),
      intc(&holly_intc),
      memory(nullptr),
      ram_(sound_ram_bytes) {
  // init calls back through sound_ram(), so ram_ has to be set before this runs.
  arm7.init(&arm_bus());
  for (auto& b : regs) b = 0;
  regs[kArmrst] = 1;  // the ARM7 starts held in reset
  // A countdown of 0 would wrap on its first decrement and stall the timer for 2^32 samples.
  for (u32 i = 0; i < 3; ++i) timer_prescale[i] = timer_countdown[i] = 1;
  arm7.reset();
  arm7.set_enabled(false);
  core.reset();
  sample_event = s32(scheduler->add_event("aica.sample", [this](u64, u64) { on_sample(); }));
  scheduler->schedule(u32(sample_event), sample_period());
}

Aica::Aica(sched::Scheduler& sched, holly::Intc& holly_intc, mem::DcMemory& dc_memory)
    : Aica(sched, holly_intc, dc_memory.sound_ram()) {
  memory = &dc_memory;
}

Aica::~Aica() = default;

u32 Aica::sh4_read(u32 address, u32 size) { return read_register(address & 0x7FFF, size); }

void Aica::sh4_write(u32 address, u32 value, u32 size) {
  ++sh4_reg_writes;
  write_register(address & 0x7FFF, value, size);
}

u32 Aica::arm_read(u32 offset, u32 size) {
  offset &= 0x7FFF;
  u32 word = offset & ~3u;
  if (word == 0x2D00) return arm7.latched_level;
  if (word == 0x2D04) return arm7.reg_2d04;
  return read_register(offset, size);
}

void Aica::arm_write(u32 offset, u32 value, u32 size) {
  offset &= 0x7FFF;
  u32 word = offset & ~3u;
  if (word == 0x2D00) return;
  if (word == 0x2D04) {
    // The level is latched again at once if the line is still asserted, so a handler clears the
    // source through SCIRE first.
    if (value & 1) arm7.acknowledge_interrupt();
    return;
  }
  ++arm_reg_writes;
  write_register(offset, value, size);
}

u32 Aica::read_register(u32 offset, u32 size) {
  offset &= 0x7FFF;
  if (offset >= 0x2808 && offset <= 0x2817) core.read_common_register(offset, size == 1);
  if (size == 1) return regs[offset];
  // A 4-byte read also yields just 16 bits, with the upper half zero.
  return reg16(offset & ~1u);
}

void Aica::store(u32 offset, u32 value, u32 size) {
  if (size == 1)
    regs[offset] = u8(value);
  else
    put16(offset & ~1u, value);
}

void Aica::write_register(u32 offset, u32 value, u32 size) {
  offset &= 0x7FFF;
  const u32 word = offset & ~3u;
  if (offset < 0x2000) {
    ++channel_writes;
    store(offset, value, size);
    // Each channel spans 0x80 bytes: offset 0x0104 is register 0x04 of channel 2.
    core.write_channel_register(offset >> 7, offset & 0x7F, size);
    return;
  }
  if (offset >= 0x3000) {
    ++dsp_writes;
    store(offset, value, size);
    if (offset >= 0x3400 && offset <= 0x3BFF) core.mark_dsp_program();
    return;
  }
  if (word == 0x2804) {
    store(offset, value, size);
    core.set_ring_buffer();
    return;
  }
  if (word > kArmrst) {
    store(offset, value, size);
    return;
  }
  switch (word) {
    case kArmrst:
      if (size == 1) {
        regs[offset] = u8(value);
      } else {
        regs[kArmrst] = u8(value);
        regs[kArmrst + 1] = u8(value >> 8);
      }
      regs[kArmrst] &= 1;
      // The core resets only when going from stopped to running, so writing 0 again does not
      // restart its program.
      arm7.set_enabled(regs[kArmrst] == 0);
      return;
    case 0x288C:
      store(offset, value, size);
      // The AICA's own DMA engine is not modelled; starts are only counted.
      if (value & 1) ++dma_starts;
      return;
    case 0x2890:
    case 0x2894:
    case 0x2898: {
      store(offset, value, size);
      u32 i = (word - 0x2890) / 4;
      u32 p = 1u << (regs[0x2891 + 4 * i] & 7);
      // Rewriting the count with the same prescaler keeps the current phase. Control value 3 gives
      // one count per 8 samples.
      if (p != timer_prescale[i]) timer_prescale[i] = timer_countdown[i] = p;
      return;
    }
    case kScieb:
      // Whatever the size or byte lane, the value lands in the low bits.
      put16(kScieb, value & kIrqMask);
      update_arm_interrupt();
      return;
    case kScipd:
      if (value & kIrqOtherCpu) {
        ++sh4_to_arm_irqs;
        put16(kScipd, reg16(kScipd) | kIrqOtherCpu);
        update_arm_interrupt();
      }
      return;
    case kScire:
      // Ones clear pending bits: 0x440 pending and 0x400 written leaves 0x040.
      put16(kScipd, reg16(kScipd) & ~(value & kIrqMask));
      update_arm_interrupt();
      return;
    case kMcieb:
      put16(kMcieb, value & kIrqMask);
      update_main_interrupt();
      return;
    case kMcipd:
      if (value & kIrqOtherCpu) {
        ++arm_to_sh4_irqs;
        put16(kMcipd, reg16(kMcipd) | kIrqOtherCpu);
        update_main_interrupt();
      }
      return;
    case kMcire:
      put16(kMcipd, reg16(kMcipd) & ~(value & kIrqMask));
      update_main_interrupt();
      return;
    default:
      store(offset, value, size);
      return;
  }
}

void Aica::on_sample() {
  ++samples;
  // Runs before the interrupts below are posted, so the ARM7 responds to them in the next sample's
  // allowance.
  arm7.run(512);
  tick_timers();
  put16(kScipd, reg16(kScipd) | kIrqSample);
  put16(kMcipd, reg16(kMcipd) | kIrqSample);
  core.render_sample(&last_left, &last_right);
  if (sample_sink) sample_sink(last_left, last_right);
  update_arm_interrupt();
  update_main_interrupt();
  scheduler->schedule(u32(sample_event), sample_period());
}

void Aica::tick_timers() {
  for (u32 i = 0; i < 3; ++i) {
    if (--timer_countdown[i] != 0) continue;
    timer_countdown[i] = timer_prescale[i];
    u8& count = regs[0x2890 + 4 * i];
    count = u8(count + 1);
    // The interrupt comes on the wrap from 0xFF to 0: from 0xFE with a fresh prescaler of 4, after
    // 8 samples. Counting goes on from 0, so a shorter period needs the count reloaded.
    if (count == 0) {
      ++timer_irqs;
      put16(kScipd, reg16(kScipd) | (kIrqTimerA << i));
      put16(kMcipd, reg16(kMcipd) | (kIrqTimerA << i));
    }
  }
}

void Aica::update_arm_interrupt() {
  u32 pending = reg16(kScipd) & reg16(kScieb);
  u32 level = 0;
  if (pending != 0) {
    // The lowest pending bit picks the level, and bits 7 and up share level bit 7. Timer A alone
    // gives m = 0x40; if that bit is set in SCILV0 and SCILV1 only, the level is 3.
    u32 b = u32(std::countr_zero(pending));
    u32 m = 1u << (b <= 7 ? b : 7);
    level = ((regs[kScilv0] & m) ? 1 : 0) | ((regs[kScilv1] & m) ? 2 : 0) | ((regs[kScilv2] & m) ? 4 : 0);
  }
  arm7.set_interrupt(pending != 0, level);
}

void Aica::update_main_interrupt() {
  bool want = (reg16(kMcipd) & reg16(kMcieb)) != 0;
  bool raised = intc->is_raised(holly::HollyInterrupt::external_aica);
  // Acts on changes only, so sh4_irq_raises counts assertions, not calls.
  if (want && !raised) {
    intc->raise(holly::HollyInterrupt::external_aica);
    ++sh4_irq_raises;
  } else if (!want && raised) {
    intc->clear(holly::HollyInterrupt::external_aica);
  }
}

}  // namespace vexil::aica
