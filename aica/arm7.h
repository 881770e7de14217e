// vexil::aica::Arm7: the AICA's ARM7 sound CPU, interpreted one ARM-state
// instruction at a time. A plain record held by value inside the device; every
// fetch, load and store reaches sound RAM or the AICA registers through ArmBus.
//
// Instruction set: 32-bit ARM state, ARMv4 without Thumb/BX and without the
// unsigned halfword transfers (LDRH/STRH are undefined). No coprocessors, no
// IRQ input, no aborts. Cycle units: 6 per instruction plus the per-family
// extras; Arm7::run pays an allowance into `budget` and steps until the
// balance is no longer negative.
#pragma once
#include <memory>

#include "aica/arm_bus.h"
#include "sh4/types.h"

namespace vexil::aica {

// One instruction word as the run loop decoded it: the body that executes it
// and the fields that body would otherwise extract. It depends on the word
// alone (never on its address or the mode), so an entry is valid wherever
// and whenever the same word is fetched again.
struct Arm7Decoded {
  const void* body = nullptr;  // a label in the run loop
  const void* next = nullptr;  // the body proper when `body` tests the condition or sets r15
  u32 word = 0;                // the instruction word this was decoded from
  u32 imm = 0;  // rotated immediate, transfer offset, register list or branch offset
  u8 field0 = 0, field8 = 0, field12 = 0, field16 = 0;  // register fields by lowest bit
  u8 amount = 0;  // immediate shift amount (bits 11-7)
  u8 rot = 0;     // rotation of the immediate (0 keeps C in the logical operations)
  u8 count = 0;   // registers in a block transfer's list
  u8 unused = 0;
};

struct Arm7 {
  // Counters (read by the end-of-run report).
  u64 instructions = 0;  // stepped, whether or not the condition passed
  u64 fiqs = 0;
  u64 swis = 0;
  u64 undefined_count = 0;
  u64 fiqs_by_level[8] = {};

  ArmBus* bus = nullptr;  // not owned

  u32 r[16] = {};  // r0-r15 of the current mode
  u32 cpsr = 0;    // current only right after pack_cpsr
  u32 spsr = 0;    // saved status word of the current mode

  u32 irq_r13 = 0, irq_r14 = 0, irq_spsr = 0;
  u32 usr_r13 = 0, usr_r14 = 0;  // modes 0x10 and 0x1F
  u32 svc_r13 = 0, svc_r14 = 0, svc_spsr = 0;
  u32 abt_r13 = 0, abt_r14 = 0, abt_spsr = 0;
  u32 und_r13 = 0, und_r14 = 0, und_spsr = 0;
  // Mode 0x11's r8-r12 while in another mode; the others' while in 0x11.
  u32 fiq_r8_r12[5] = {};
  u32 fiq_r13 = 0, fiq_r14 = 0, fiq_spsr = 0;

  u32 pc = 0;           // fetch address of the next instruction
  u32 fiq_request = 0;  // 0 or 1: enter FIQ before the next instruction
  u8 n = 0, z = 0, c = 0, v = 0;  // live condition flags, 0 or 1
  bool irq_enabled = true;        // live inverse of the I bit
  bool fiq_enabled = false;       // live inverse of the F bit
  bool running = false;
  u32 mode = 0x13;
  s32 budget = 0;  // cycle balance; stepping stops once it is >= 0

  bool fiq_line = false;     // the AICA interrupt line as last set
  bool fiq_latched = false;  // a level is latched and not yet acknowledged
  u32 pending_level = 0;     // level given with the last assertion
  u32 latched_level = 0;     // read by the ARM side at AICA register 0x2D00
  u32 reg_2d04 = 0;          // read by the ARM side at AICA register 0x2D04

  // Lifecycle.
  void init(ArmBus* b);
  void reset();
  void set_enabled(bool enable);

  // Runs for an allowance of `cycles` cycle units (the device passes 512).
  void run(s32 cycles);
  // One instruction; used by run.
  void step();

  // Modes, banks and the status word.
  void switch_mode(u32 new_mode, bool save_cpsr);
  void pack_cpsr();
  void unpack_cpsr();

  // Exception entries.
  void swi();
  void undefined();

  // Interrupt input, driven by the device.
  void set_interrupt(bool asserted, u32 level);
  void acknowledge_interrupt();

  // Bus operations. Data addresses wrap at 24 bits; bit 23 selects the AICA
  // registers (offset & 0x7FFF), otherwise sound RAM (& 0x1FFFFF).
  u32 arm_read8(u32 address);
  u32 arm_read16(u32 address);
  u32 arm_read32(u32 address);
  u32 arm_fetch32(u32 address);
  void arm_write8(u32 address, u32 value);
  void arm_write32(u32 address, u32 value);

  // Cached ArmBus::sound_ram() (the RAM outlives the core), so the hot path
  // makes no virtual call for RAM accesses.
  u8* ram = nullptr;

  // The run loop's direct-mapped cache of decoded words, indexed by fetch
  // address and tagged with the word itself: a fetch that finds another word
  // there (code rewritten by the guest, a DMA or the SH-4) decodes afresh, so
  // nothing ever has to invalidate it. Allocated by init; init and reset
  // clear `decoded_ready`, which makes the next run start from an empty cache.
  static constexpr u32 decoded_entries = 2048;
  std::unique_ptr<Arm7Decoded[]> decoded;
  bool decoded_ready = false;
};

}  // namespace vexil::aica
