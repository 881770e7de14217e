#include "sh4/interpreter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "mem/dc_memory.h"
#include "sh4/disasm.h"
#include "sh4/interp_exec.inl"

namespace vexil::sh4 {
namespace {

struct Switches {
  u64 devinterp_limit = 0;  // VEXIL_DEVINTERP_TRACE
  u32 call_at = 0;          // VEXIL_TRACE_CALL_AT
  bool balance = false;     // VEXIL_TRACE_BALANCE
  bool debug_pc_on = false; // VEXIL_DEBUG_PC
  u32 debug_pc = 0;
  u64 debug_count = 0;
  u64 debug_from = 0;       // VEXIL_DEBUG_FROM
};

Switches read_switches() {
  Switches s;
  if (const char* v = std::getenv("VEXIL_DEVINTERP_TRACE")) s.devinterp_limit = std::strtoull(v, nullptr, 0);
  if (const char* v = std::getenv("VEXIL_TRACE_CALL_AT")) s.call_at = static_cast<u32>(std::strtoul(v, nullptr, 0));
  s.balance = std::getenv("VEXIL_TRACE_BALANCE") != nullptr;
  if (const char* v = std::getenv("VEXIL_DEBUG_PC")) {
    char* end = nullptr;
    s.debug_pc_on = true;
    s.debug_pc = static_cast<u32>(std::strtoul(v, &end, 0)) & kAddr29;
    s.debug_count = (end && *end == ':') ? std::strtoull(end + 1, nullptr, 0) : 1;
    if (const char* f = std::getenv("VEXIL_DEBUG_FROM")) s.debug_from = std::strtoull(f, nullptr, 0);
  }
  return s;
}

Switches& switches() {
  static Switches s = read_switches();
  return s;
}

void* g_replay_context = nullptr;

constexpr u32 kHookLo = 0x8C001000u;
constexpr u32 kHookHi = 0x8C00100Cu;
constexpr size_t kBalanceDepth = 4096;

struct BalanceEntry {
  u32 call_pc;
  u32 target;
  u32 r15;
  u32 return_address;
};

void trace_line(const Context& c, const DecodedInstruction& d, u32 pc) {
  const std::string text = sh4_disassemble(d, pc);
  std::fprintf(stderr, "  interp %08x  %04x  %-28s r0=%08x r15=%08x pr=%08x sr=%08x spc=%08x ssr=%08x\n",
               pc, d.opcode, text.c_str(), c.r[0], c.r[15], c.pr, sh4_read_sr(&c), c.spc, c.ssr);
}

// The dump must not change the emulation: stack words are peeked from main
// RAM directly, never read through the memory interface (which would catch
// the scheduler up and could touch device registers).
void debug_dump(const Context& c, Memory& m) {
  std::fprintf(stderr, "debug pc %08x cycles %llu", c.pc, static_cast<unsigned long long>(c.cycles));
  for (int i = 0; i < 16; ++i) std::fprintf(stderr, " r%d=%08x", i, c.r[i]);
  std::fprintf(stderr, "\n       pr=%08x sr=%08x fr:", c.pr, c.sr);
  for (u32 v : c.fr) std::fprintf(stderr, " %g", static_cast<double>(sh4_bits_to_float(v)));
  std::fprintf(stderr, "\n       xf:");
  for (u32 v : c.xf) std::fprintf(stderr, " %g", static_cast<double>(sh4_bits_to_float(v)));
  std::fprintf(stderr, "\n       stack:");
  auto* dc = dynamic_cast<mem::DcMemory*>(&m);
  for (u32 i = 0; i < 12; ++i) {
    const u32 a = (c.r[15] + 4 * i) & ~3u;
    if (dc && (a & 0x1C000000u) == 0x0C000000u) {
      u32 v;
      std::memcpy(&v, dc->main_ram() + (a & 0xFFFFFCu), 4);
      std::fprintf(stderr, " %08x", v);
    } else {
      std::fprintf(stderr, " --------");
    }
  }
  std::fprintf(stderr, "\n");
}

bool hook_trace_on() { return std::getenv("VEXIL_TRACE_HOOK") != nullptr; }

// The run loop's decoded form of every opcode: 8 bytes, so that an entry is
// one scaled index away and the 64 K-entry table is half the size of
// DecodedInstruction's. Every SH-4 immediate fits 16 bits.
struct CompactInsn {
  u8 kind;
  u8 rn;
  u8 rm;
  u8 bank;
  s16 imm;
  u16 opcode;
};
static_assert(sizeof(CompactInsn) == 8);

const CompactInsn* compact_table() {
  static const std::vector<CompactInsn> table = [] {
    std::vector<CompactInsn> t(65536);
    for (u32 op = 0; op < 65536; ++op) {
      const DecodedInstruction d = sh4_decode(static_cast<u16>(op));
      t[op] = {d.kind, d.rn, d.rm, d.bank, static_cast<s16>(d.imm), d.opcode};
    }
    return t;
  }();
  return table.data();
}

// The run loop's straight-line grant, carried by both memory wrappers: `run`
// more sequential instructions may start without the loop's checks (step
// limit, native range, and for RamFastPath the fetch's own RAM test). The
// step count is kept as end - run, so that a granted instruction counts its
// step by the decrement of run alone. The loop grants at a checked
// instruction; every branch, and for RamFastPath every loss of its RAM
// knowledge, ends the grant.
struct StepGrant {
  u64 run = 0;
  u64 end = 0;
  u64 steps() const { return end - run; }
  void end_grant() {
    end -= run;
    run = 0;
  }
};

// The console's memory as the run loop sees it. DcMemory takes its main-RAM
// fast path when the address is in main RAM and observing() is false. The
// answer of observing() is kept here between accesses: it can only change
// while code outside the loop runs (a hook, a device, the poll, guest code
// entered from here), so it is dropped at every access that leaves the fast
// path, whenever the memory is handed to another function, and after every
// branch that polled or called out; the next fetch asks DcMemory again.
// Only a host pointer is kept, never instruction words, so stores into the
// code are seen by the next fetch.
class RamFastPath : public StepGrant {
 public:
  // ram: what an earlier wrapper knew (ram_state()), or null.
  explicit RamFastPath(Memory& m, u8* ram = nullptr)
      : dc_(static_cast<mem::DcMemory&>(m)), ram_(ram) {}

  u16 fetch(u32 pc) {
    if (u8* p = ram(pc)) return load<u16>(p);
    const u16 v = dc_.read16(pc);
    ram_ = dc_.observing() ? nullptr : dc_.main_ram();
    return v;
  }
  // Only while run was granted: pc lies in the main-RAM area that span()
  // measured, and the RAM knowledge has not been dropped since.
  u16 fetch_granted(u32 pc) const { return load<u16>(ram_ + (pc & 0xFFFFFFu)); }
  // Sequential instructions after pc whose fetch stays on the fast path: the
  // rest of pc's 64 MB main-RAM area.
  u64 span(u32 pc) const { return ram_ != nullptr ? ((pc | 0x03FFFFFFu) - pc) / 2 : 0; }
  void drop() {
    ram_ = nullptr;
    end_grant();
  }
  bool knows_ram() const { return ram_ != nullptr; }
  u8* ram_state() const { return ram_; }

  byte read8(u32 a) {
    if (u8* p = ram(a)) return *p;
    drop();
    return dc_.read8(a);
  }
  u16 read16(u32 a) { return read<u16>(a); }
  u32 read32(u32 a) { return read<u32>(a); }
  void write8(u32 a, byte v) {
    if (u8* p = ram(a)) {
      *p = v;
      return;
    }
    drop();
    dc_.write8(a, v);
  }
  void write16(u32 a, u16 v) { write<u16>(a, v); }
  void write32(u32 a, u32 v) { write<u32>(a, v); }
  void sq_flush(u32 a) {
    drop();
    dc_.sq_flush(a);
  }
  friend Memory* memory_of(RamFastPath& m) {
    m.drop();
    return &m.dc_;
  }

 private:
  u8* ram(u32 a) const {
    return ram_ != nullptr && (a & 0x1C000000u) == 0x0C000000u ? ram_ + (a & 0xFFFFFFu) : nullptr;
  }
  template <class T> static T load(const u8* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T> T read(u32 a) {
    if (u8* p = ram(a)) return load<T>(p);
    drop();
    if constexpr (sizeof(T) == 2) return dc_.read16(a);
    else return dc_.read32(a);
  }
  template <class T> void write(u32 a, T v) {
    if (u8* p = ram(a)) {
      std::memcpy(p, &v, sizeof v);
      return;
    }
    drop();
    if constexpr (sizeof(T) == 2) dc_.write16(a, v);
    else dc_.write32(a, v);
  }

  mem::DcMemory& dc_;
  u8* ram_ = nullptr;  // main RAM while DcMemory is known to take its fast path
};

// Any other memory: every access is its virtual call. Handing it to another
// function changes nothing the loop's grant depends on (the step count and
// the pc), so only branches drop the grant.
class AnyMemory : public StepGrant {
 public:
  explicit AnyMemory(Memory& m, u8* = nullptr) : m_(m) {}

  u16 fetch(u32 pc) { return m_.read16(pc); }
  u16 fetch_granted(u32 pc) { return m_.read16(pc); }
  // Up to the end of the address space, where the pc wraps.
  static u64 span(u32 pc) { return (0xFFFFFFFFu - pc) / 2; }
  void drop() { end_grant(); }
  static bool knows_ram() { return false; }
  static u8* ram_state() { return nullptr; }

  byte read8(u32 a) { return m_.read8(a); }
  u16 read16(u32 a) { return m_.read16(a); }
  u32 read32(u32 a) { return m_.read32(a); }
  void write8(u32 a, byte v) { m_.write8(a, v); }
  void write16(u32 a, u16 v) { m_.write16(a, v); }
  void write32(u32 a, u32 v) { m_.write32(a, v); }
  void sq_flush(u32 a) { m_.sq_flush(a); }
  friend Memory* memory_of(AnyMemory& m) { return &m.m_; }

 private:
  Memory& m_;
};

class Run {
 public:
  Run(Context& c, Memory& m, u32 return_to, const InterpreterLimits& lim, InterpreterStats& st)
      : c_(c), m_(m), return_to_(return_to), lim_(lim), st_(st), sw_(switches()) {
    if (sw_.balance) balance_.reserve(kBalanceDepth);
    slow_ = sw_.debug_pc_on || insn_trace_enabled();
  }
  // Written at every stop and when an exception leaves the interpreter.
  ~Run() {
    if (sw_.balance) print_balance(paired_, unbalanced_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  InterpreterResult run();

 private:
  bool native(u32 a) const { return a >= lim_.native_lo && a < lim_.native_hi; }
  // Returns true when it polled (code outside the loop ran). Inlined: the
  // loop's backward branches make this test on every pass.
  [[gnu::always_inline]] bool poll_check() {
    if (skip_poll_) {
      skip_poll_ = false;
    } else if (c_.cycles >= c_.next_poll) {
      poll_interrupts(&c_, &m_);
      return true;
    }
    return false;
  }
  void hook_trace(u32 target, u32 pc) {
    if (target >= kHookLo && target < kHookHi && hook_trace_on())
      std::fprintf(stderr, "hook: interp 0x%08x from pc 0x%08x pr 0x%08x r15 0x%08x\n", target, pc,
                   c_.pr, c_.r[15]);
  }
  void before_insn(u32 pc) {
    if (sw_.debug_pc_on && (pc & kAddr29) == sw_.debug_pc && c_.cycles >= sw_.debug_from &&
        sw_.debug_count != 0) {
      --sw_.debug_count;
      debug_dump(c_, m_);
    }
    if (insn_trace_enabled()) trace_instruction(&c_, pc);
  }
  void balance_push(u32 pc, u32 target) {
    if (sw_.balance && balance_.size() < kBalanceDepth)
      balance_.push_back({pc, target, c_.r[15], pc + 4});
  }
  void balance_pop(u32 target) {
    if (!sw_.balance || balance_.empty() || balance_.back().return_address != target) return;
    const BalanceEntry e = balance_.back();
    balance_.pop_back();
    ++paired_;
    if (e.r15 != c_.r[15]) {
      ++unbalanced_;
      std::fprintf(stderr, "unbalanced: call 0x%08x -> 0x%08x r15 in 0x%08x out 0x%08x (%+d)\n",
                   e.call_pc, e.target, e.r15, c_.r[15], static_cast<s32>(c_.r[15] - e.r15));
    }
  }
  template <class M, bool kSlow>
  InterpreterResult loop();
  template <class M, bool kSlow>
  InterpreterResult steps_loop(M& m);
  // The delay slot's word and the step count before it: the caller fetches
  // the slot and counts its step. ram is the loop wrapper's RAM knowledge;
  // the answer says whether it survived.
  struct BranchEnd {
    int stop;  // the InterpreterResult when the interpreter stops, else -1
    bool knows_ram;
  };
  template <class M>
  BranchEnd delayed_branch(u8* ram, const CompactInsn& d, u32 pc, u16 slot_op,
                            u64 steps_before_slot);

  Context& c_;
  Memory& m_;
  const u32 return_to_;
  const InterpreterLimits& lim_;
  InterpreterStats& st_;
  Switches& sw_;
  const CompactInsn* const table_ = compact_table();
  bool slow_ = false;  // the debug dump or the instruction trace is on
  bool skip_poll_ = false;
  std::vector<BalanceEntry> balance_;
  u64 paired_ = 0;
  u64 unbalanced_ = 0;
};

InterpreterResult Run::run() {
  st_.runs += 1;
  if (c_.cycles >= c_.next_poll) poll_interrupts(&c_, &m_);
  // The debug dump and the traces are fixed for the call (steps only grow,
  // so the DEVINTERP line is off for good once steps reach its limit): the
  // fast loops are the same loop with those checks compiled out. On the
  // console's memory the main-RAM fast path is inlined into the loop.
  if (slow_ || st_.steps < sw_.devinterp_limit) return loop<AnyMemory, true>();
  if (typeid(m_) == typeid(mem::DcMemory)) return loop<RamFastPath, false>();
  return loop<AnyMemory, false>();
}

template <class M, bool kSlow>
InterpreterResult Run::loop() {
  // The step count lives in the memory wrapper (not the caller's record,
  // which every call out of the loop could change); it is stored back on
  // every way out, exceptions included. The wrapper is a local, so that its
  // fields live in registers.
  M m(m_);
  m.end = st_.steps;
  try {
    const InterpreterResult r = steps_loop<M, kSlow>(m);
    st_.steps = m.steps();
    return r;
  } catch (...) {
    st_.steps = m.steps();
    throw;
  }
}

template <class M, bool kSlow>
[[gnu::always_inline]] inline InterpreterResult Run::steps_loop(M& m) {
  const CompactInsn* const table = table_;
  Context& c = c_;
  const u64 max_steps = lim_.max_steps != 0 ? lim_.max_steps : ~u64{0};
  const u64 devinterp_limit = sw_.devinterp_limit;
  const u32 native_lo = lim_.native_lo;
  // Empty when native_hi <= native_lo: no pc is below lo + 0.
  const u32 native_span = lim_.native_hi > lim_.native_lo ? lim_.native_hi - lim_.native_lo : 0;
  const u32 return_to = return_to_;
  u32 pc = c.pc;
  for (;;) {
    u16 op;
    if (m.run != 0) [[likely]] {
      // Straight-line code after a checked instruction: the grant below
      // already proved the step limit unreached, the pc outside the native
      // range and, on the console's memory, the fetch on the RAM fast path.
      op = m.fetch_granted(pc);
      m.run -= 1;
    } else {
      if (m.end >= max_steps) [[unlikely]] return InterpreterResult::StepLimit;
      if constexpr (kSlow) before_insn(pc);
      if (pc - native_lo < native_span) [[unlikely]] {
        if (EntryFn fn = lookup_translated(pc, memory_of(m))) {
          st_.translated_calls += 1;
          c.pc = pc;
          if (!call_translated(c, *memory_of(m), fn, lim_.catch_nonlocal)) c.pc = c.pr;
          poll_check();
          pc = c.pc;
          continue;
        }
      }
      op = m.fetch(pc);
      if constexpr (kSlow) {
        if (m.end < devinterp_limit) trace_line(c, sh4_decode(op), pc);
        m.end += 1;
      } else {
        // How many of the following sequential instructions may skip these
        // checks: none once the step limit would be reached or the pc would
        // enter the native range, and none the fetch cannot serve directly.
        u64 grant = std::min(max_steps - m.end - 1, m.span(pc));
        if (native_span != 0) {
          if (pc < native_lo) grant = std::min<u64>(grant, (native_lo - pc - 1) / 2);
          else if (pc - native_lo < native_span) grant = 0;
        }
        // This instruction's step and those granted.
        m.end += 1 + grant;
        m.run = grant;
      }
    }
    const CompactInsn& d = table[op];
    c.cycles += 1;
    if (interp_detail::exec(c, m, d, pc, skip_poll_) == 0) [[likely]] {
      pc += 2;
      c.pc = pc;
      continue;
    }
    if (d.kind == kBt || d.kind == kBf) {
      const bool taken = (c.t & 1u) == (d.kind == kBt ? 1u : 0u);
      if (!taken) {
        // Still straight-line code: the grant holds.
        pc += 2;
        c.pc = pc;
        continue;
      }
      c.cycles += 1;
      const u32 target = pc + 4 + static_cast<u32>(d.imm) * 2;
      c.pc = target;
      if (target == return_to) return InterpreterResult::Returned;
      // Nothing outside the loop ran unless it polled: RamFastPath keeps its
      // RAM knowledge, only the grant ends.
      if (target <= pc && poll_check()) m.drop();
      m.end_grant();
      pc = target;
      continue;
    } else {
      const u16 slot_op = m.fetch(pc + 2);
      const u64 before = m.steps();
      m.end += 1;
      // Out of line, and given no reference to the loop's locals, which can
      // then stay in registers.
      const BranchEnd e = delayed_branch<M>(m.ram_state(), d, pc, slot_op, before);
      if (e.stop >= 0) return static_cast<InterpreterResult>(e.stop);
      if (e.knows_ram) m.end_grant();
      else m.drop();
    }
    pc = c.pc;
  }
}

template <class M>
typename Run::BranchEnd Run::delayed_branch(u8* ram, const CompactInsn& d, u32 pc, u16 slot_op,
                                            u64 steps_before_slot) {
  M m(m_, ram);
  // Everything below that hands the memory on goes through memory_of(m) or
  // drops m itself, so that m.knows_ram() stays true only while no code
  // outside the loop ran.
  const u32 slot_pc = pc + 2;
  const CompactInsn& slot = table_[slot_op];
  if (steps_before_slot < sw_.devinterp_limit) [[unlikely]]
    trace_line(c_, sh4_decode(slot_op), slot_pc);
  if (insn_trace_enabled()) {
    trace_instruction(&c_, slot_pc);
    m.drop();
  }
  c_.cycles += 1;

  // The target, the condition and RTS's return address come from the
  // registers before the slot; PR is written before the slot runs.
  enum Mode { kJump, kCall, kReturn, kRteMode } mode = kJump;
  u32 target = 0;
  bool taken = true;
  const u32 disp_target = pc + 4 + static_cast<u32>(d.imm) * 2;
  switch (d.kind) {
    case kBtS: target = disp_target; taken = (c_.t & 1u) != 0; break;
    case kBfS: target = disp_target; taken = (c_.t & 1u) == 0; break;
    case kBra: target = disp_target; break;
    case kBraf: target = c_.r[d.rm] + pc + 4; break;
    case kJmp: target = c_.r[d.rm]; break;
    case kBsr: target = disp_target; c_.pr = pc + 4; mode = kCall; break;
    case kBsrf: target = c_.r[d.rm] + pc + 4; c_.pr = pc + 4; mode = kCall; break;
    case kJsr: target = c_.r[d.rm]; c_.pr = pc + 4; mode = kCall; break;
    case kRts: target = c_.pr; mode = kReturn; break;
    default: mode = kRteMode; break;
  }
  if (sh4_has_delay_slot(slot.kind) || slot.kind == kBt || slot.kind == kBf)
    unimplemented_instruction(&c_, slot.opcode, slot_pc);
  interp_detail::exec(c_, m, slot, slot_pc, skip_poll_);

  bool register_jump = d.kind == kBraf || d.kind == kJmp;
  switch (mode) {
    case kRteMode:
      c_.pc = pc;
      if (sh4_rte(&c_, memory_of(m))) return {static_cast<int>(InterpreterResult::Rte), false};
      target = c_.pc;
      register_jump = true;
      break;
    case kReturn:
      trace_return(&c_, memory_of(m), target);
      balance_pop(target);
      c_.pc = target;
      if (target == return_to_) return {static_cast<int>(InterpreterResult::Returned), false};
      if (poll_check()) m.drop();
      return {-1, m.knows_ram()};
    case kCall: {
      balance_push(pc, target);
      if (sw_.call_at != 0 && pc == sw_.call_at) [[unlikely]]
        std::fprintf(stderr, "call-at 0x%08x -> 0x%08x r15 0x%08x pr 0x%08x\n", pc, target,
                     c_.r[15], c_.pr);
      if (!lim_.enter_translated && !native(target)) {
        c_.pc = target;
        return {-1, m.knows_ram()};
      }
      hook_trace(target, pc);
      if (EntryFn fn = lookup_translated(target, memory_of(m))) {
        st_.translated_calls += 1;
        c_.pc = pc;
        if (!call_translated(c_, *memory_of(m), fn, lim_.catch_nonlocal)) c_.pc = pc + 4;
        if (poll_check()) m.drop();
      } else {
        c_.pc = target;
      }
      return {-1, m.knows_ram()};
    }
    case kJump:
      break;
  }

  // Jumps, and the continuation of an RTE outside a handler.
  if (sw_.call_at != 0 && pc == sw_.call_at) [[unlikely]]
    std::fprintf(stderr, "jump-at 0x%08x -> 0x%08x r15 0x%08x\n", pc, target, c_.r[15]);
  if (!taken) {
    c_.pc = pc + 4;
    return {-1, m.knows_ram()};
  }
  if (target == return_to_ && d.kind != kRte) {
    c_.pc = target;
    return {static_cast<int>(InterpreterResult::Returned), false};
  }
  if (register_jump && (lim_.enter_translated || native(target))) {
    hook_trace(target, pc);
    if (EntryFn fn = lookup_translated(target, memory_of(m))) {
      st_.translated_calls += 1;
      c_.pc = target;
      if (call_translated(c_, *memory_of(m), fn, lim_.catch_nonlocal)) {
        if (poll_check()) m.drop();
        return {-1, m.knows_ram()};
      }
      // A tail call: the callee returned to our caller's PR.
      c_.pc = c_.pr;
      if (c_.pr == return_to_) return {static_cast<int>(InterpreterResult::Returned), false};
      if (poll_check()) m.drop();
      return {-1, m.knows_ram()};
    }
  }
  c_.pc = target;
  if (target <= pc && poll_check()) m.drop();
  return {-1, m.knows_ram()};
}

}  // namespace

InterpreterResult interpret(Context& c, Memory& m, u32 return_to, const InterpreterLimits& limits,
                            InterpreterStats* stats) {
  InterpreterStats local;
  Run run(c, m, return_to, limits, stats ? *stats : local);
  return run.run();
}

bool call_translated(Context& c, Memory& m, EntryFn fn, bool catch_nonlocal) {
  if (!catch_nonlocal) {
    fn(&c, &m);
    return false;
  }
  try {
    fn(&c, &m);
  } catch (const NonLocalReturn& e) {
    c.pc = e.target;
    return true;
  }
  return false;
}

void print_balance(u64 paired, u64 unbalanced) {
  if (!switches().balance) return;
  std::fprintf(stderr, "balance: paired %llu, unbalanced %llu\n",
               static_cast<unsigned long long>(paired), static_cast<unsigned long long>(unbalanced));
}

void* replay_context() { return g_replay_context; }
void set_replay_context(void* pointer) { g_replay_context = pointer; }

void reload_interpreter_switches() { switches() = read_switches(); }

}  // namespace vexil::sh4
