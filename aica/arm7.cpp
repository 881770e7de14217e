// ARM7 core: lifecycle, processor modes and register banks, the status word,
// the exception entries, the interrupt input and the bus operations. The
// instruction families are in their own headers (arm7_data_processing.h,
// arm7_multiply.h, arm7_transfer.h, arm7_block_transfer.h), shared by the
// dispatch table (arm7_table.cpp) and the run loop (arm7_run.cpp), which
// inlines their common paths.
#include "aica/arm7.h"

#include <cstring>
#include <memory>

#include "aica/arm7_ops.h"

namespace vexil::aica {

namespace {

// The register file, banks, flags and interrupt inputs as the core powers up
// and as a release from reset leaves them before the reset-time values.
void clear_state(Arm7& a) {
  std::memset(a.r, 0, sizeof a.r);
  a.cpsr = a.spsr = 0;
  a.irq_r13 = a.irq_r14 = a.irq_spsr = 0;
  a.usr_r13 = a.usr_r14 = 0;
  a.svc_r13 = a.svc_r14 = a.svc_spsr = 0;
  a.abt_r13 = a.abt_r14 = a.abt_spsr = 0;
  a.und_r13 = a.und_r14 = a.und_spsr = 0;
  std::memset(a.fiq_r8_r12, 0, sizeof a.fiq_r8_r12);
  a.fiq_r13 = a.fiq_r14 = a.fiq_spsr = 0;
  a.pc = 0;
  a.fiq_request = 0;
  a.n = a.z = a.c = a.v = 0;
  a.irq_enabled = true;
  a.fiq_enabled = false;
  a.running = false;
  a.mode = 0x13;
  a.budget = 0;
  a.fiq_line = a.fiq_latched = false;
  a.pending_level = a.latched_level = a.reg_2d04 = 0;
  a.decoded_ready = false;
}

}  // namespace

void Arm7::init(ArmBus* b) {
  instructions = fiqs = swis = undefined_count = 0;
  for (u64& f : fiqs_by_level) f = 0;
  clear_state(*this);
  bus = b;
  ram = b ? b->sound_ram() : nullptr;
  if (!decoded) decoded = std::make_unique<Arm7Decoded[]>(decoded_entries);
}

void Arm7::reset() {
  clear_state(*this);
  r[13] = 0x03007F00;
  irq_r13 = 0x03007FA0;
  svc_r13 = 0x03007FE0;
  cpsr = 0x53;
  r[15] = 4;
  // Refreshed on every release so a device that maps its RAM late is seen.
  if (bus) ram = bus->sound_ram();
}

void Arm7::set_enabled(bool enable) {
  if (!running && enable) reset();
  running = enable;
}

// ---------------------------------------------------------------------------
// Status word, modes and banks.

void Arm7::pack_cpsr() {
  u32 f = fiq_enabled ? (cpsr & 0x40u) : 0x40u;
  cpsr = (u32(n) << 31) | (u32(z) << 30) | (u32(c) << 29) | (u32(v) << 28) |
         (irq_enabled ? 0u : 0x80u) | f | (mode & 0x1Fu);
}

void Arm7::unpack_cpsr() {
  n = (cpsr >> 31) & 1;
  z = (cpsr >> 30) & 1;
  c = (cpsr >> 29) & 1;
  v = (cpsr >> 28) & 1;
  irq_enabled = (cpsr & 0x80u) == 0;
  fiq_enabled = (cpsr & 0x40u) == 0;
  fiq_request = (fiq_latched && fiq_enabled) ? 1 : 0;
}

namespace {
inline void exchange_fiq(Arm7& s) {
  for (int i = 0; i < 5; ++i) {
    u32 t = s.r[8 + i];
    s.r[8 + i] = s.fiq_r8_r12[i];
    s.fiq_r8_r12[i] = t;
  }
}
}  // namespace

void Arm7::switch_mode(u32 new_mode, bool save_cpsr) {
  pack_cpsr();
  switch (mode) {
    case 0x10:
    case 0x1F:
      usr_r13 = r[13];
      usr_r14 = r[14];
      spsr = cpsr;
      break;
    case 0x11:
      exchange_fiq(*this);
      fiq_r13 = r[13];
      fiq_r14 = r[14];
      fiq_spsr = spsr;
      break;
    case 0x12:
      irq_r13 = r[13], irq_r14 = r[14], irq_spsr = spsr;
      break;
    case 0x13:
      svc_r13 = r[13], svc_r14 = r[14], svc_spsr = spsr;
      break;
    case 0x17:
      abt_r13 = r[13], abt_r14 = r[14], abt_spsr = spsr;
      break;
    case 0x1B:
      und_r13 = r[13], und_r14 = r[14], und_spsr = spsr;
      break;
    default:
      break;
  }
  const u32 w = cpsr;
  const u32 saved = spsr;
  auto load = [&](u32 r13, u32 r14, u32 banked_spsr) {
    r[13] = r13;
    r[14] = r14;
    cpsr = saved;
    spsr = save_cpsr ? w : banked_spsr;
  };
  switch (new_mode) {
    case 0x10:
    case 0x1F:
      r[13] = usr_r13;
      r[14] = usr_r14;
      cpsr = saved;
      break;
    case 0x11:
      exchange_fiq(*this);
      r[13] = fiq_r13;
      r[14] = fiq_r14;
      spsr = save_cpsr ? w : fiq_spsr;
      break;
    case 0x12: load(irq_r13, irq_r14, irq_spsr); break;
    case 0x13: load(svc_r13, svc_r14, svc_spsr); break;
    case 0x17: load(abt_r13, abt_r14, abt_spsr); break;
    case 0x1B: load(und_r13, und_r14, und_spsr); break;
    default:
      running = false;
      break;
  }
  mode = new_mode;
  unpack_cpsr();
  pack_cpsr();
}

// ---------------------------------------------------------------------------
// Exceptions and the interrupt input.

void Arm7::swi() {
  ++swis;
  const u32 ret = pc;
  switch_mode(0x13, true);
  r[14] = ret;
  irq_enabled = false;
  pc = 8;
}

void Arm7::undefined() {
  ++undefined_count;
  const u32 ret = pc;
  switch_mode(0x1B, true);
  r[14] = ret;
  irq_enabled = false;
  pc = 4;
}

void Arm7::set_interrupt(bool asserted, u32 level) {
  fiq_line = asserted;
  if (asserted) pending_level = level;
  if (!fiq_latched && asserted) {
    latched_level = pending_level;
    fiq_latched = true;
    fiq_request = fiq_enabled ? 1 : 0;
  }
}

void Arm7::acknowledge_interrupt() {
  fiq_latched = false;
  if (fiq_line) {
    latched_level = pending_level;
    fiq_latched = true;
    fiq_request = fiq_enabled ? 1 : 0;
  } else {
    fiq_request = 0;
  }
}

// ---------------------------------------------------------------------------
// Bus. Out-of-line copies of the inline forms the handlers use.

u32 Arm7::arm_read8(u32 address) { return arm7_ops::read8(*this, address); }
u32 Arm7::arm_read16(u32 address) { return arm7_ops::read16(*this, address); }
u32 Arm7::arm_read32(u32 address) { return arm7_ops::read32(*this, address); }
u32 Arm7::arm_fetch32(u32 address) { return arm7_ops::fetch32(*this, address); }
void Arm7::arm_write8(u32 address, u32 value) { arm7_ops::write8(*this, address, value); }
void Arm7::arm_write32(u32 address, u32 value) { arm7_ops::write32(*this, address, value); }

}  // namespace vexil::aica
