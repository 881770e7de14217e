#include "sh4/interpreter.h"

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

// The console's memory as the run loop sees it. DcMemory takes its main-RAM
// fast path when the address is in main RAM and observing() is false. The
// answer of observing() is kept here between accesses: it can only change
// while code outside the loop runs (a hook, a device, the poll, guest code
// entered from here), so it is dropped at every access that leaves the fast
// path, whenever the memory is handed to another function, and after every
// branch; the next fetch asks DcMemory again. Only a host pointer is kept,
// never instruction words, so stores into the code are seen by the next
// fetch.
class RamFastPath {
 public:
  explicit RamFastPath(mem::DcMemory& dc) : dc_(dc) {}

  u16 fetch(u32 pc) {
    if (u8* p = ram(pc)) return load<u16>(p);
    const u16 v = dc_.read16(pc);
    ram_ = dc_.observing() ? nullptr : dc_.main_ram();
    return v;
  }
  void drop() { ram_ = nullptr; }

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

// Instruction fetch and the end of the fast-path knowledge, for both kinds of
// memory the loop runs on.
inline u16 fetch(Memory& m, u32 pc) { return m.read16(pc); }
inline u16 fetch(RamFastPath& m, u32 pc) { return m.fetch(pc); }
inline void drop_fast_path(Memory&) {}
inline void drop_fast_path(RamFastPath& m) { m.drop(); }
using interp_detail::memory_of;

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
  void poll_check() {
    if (skip_poll_) {
      skip_poll_ = false;
    } else if (c_.cycles >= c_.next_poll) {
      poll_interrupts(&c_, &m_);
    }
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
  InterpreterResult loop(M& m);
  template <class M, bool kSlow>
  InterpreterResult steps_loop(M& m, u64& steps);
  // Returns true when the interpreter stops.
  template <class M>
  bool delayed_branch(M& m, const DecodedInstruction& d, u32 pc, u64& steps,
                      InterpreterResult& result);

  Context& c_;
  Memory& m_;
  const u32 return_to_;
  const InterpreterLimits& lim_;
  InterpreterStats& st_;
  Switches& sw_;
  const DecodedInstruction* const decoded_ = sh4_decoded_table();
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
  if (slow_ || st_.steps < sw_.devinterp_limit) return loop<Memory, true>(m_);
  if (typeid(m_) == typeid(mem::DcMemory)) {
    RamFastPath fast(static_cast<mem::DcMemory&>(m_));
    return loop<RamFastPath, false>(fast);
  }
  return loop<Memory, false>(m_);
}

template <class M, bool kSlow>
InterpreterResult Run::loop(M& m) {
  // The step count is a local (not the caller's record, which every call
  // out of the loop could change); it is stored back on every way out,
  // exceptions included.
  u64 steps = st_.steps;
  try {
    const InterpreterResult r = steps_loop<M, kSlow>(m, steps);
    st_.steps = steps;
    return r;
  } catch (...) {
    st_.steps = steps;
    throw;
  }
}

template <class M, bool kSlow>
[[gnu::always_inline]] inline InterpreterResult Run::steps_loop(M& m, u64& steps_out) {
  const DecodedInstruction* const table = decoded_;
  Context& c = c_;
  const u64 max_steps = lim_.max_steps != 0 ? lim_.max_steps : ~u64{0};
  const u64 devinterp_limit = sw_.devinterp_limit;
  const u32 native_lo = lim_.native_lo;
  // Empty when native_hi <= native_lo: no pc is below lo + 0.
  const u32 native_span = lim_.native_hi > lim_.native_lo ? lim_.native_hi - lim_.native_lo : 0;
  const u32 return_to = return_to_;
  u64& steps = steps_out;
  InterpreterResult result{};
  u32 pc = c.pc;
  for (;;) {
    if (steps >= max_steps) [[unlikely]] return InterpreterResult::StepLimit;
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
    const DecodedInstruction& d = table[fetch(m, pc)];
    if constexpr (kSlow) {
      if (steps < devinterp_limit) trace_line(c, d, pc);
    }
    steps += 1;
    c.cycles += 1;
    const int stop = interp_detail::exec(c, m, d, pc, skip_poll_, [&]() -> int {
      if (d.kind == kBt || d.kind == kBf) {
        const bool taken = (c.t & 1u) == (d.kind == kBt ? 1u : 0u);
        if (!taken) {
          c.pc = pc + 2;
          return 1;
        }
        c.cycles += 1;
        const u32 target = pc + 4 + static_cast<u32>(d.imm) * 2;
        c.pc = target;
        if (target == return_to) {
          result = InterpreterResult::Returned;
          return 2;
        }
        if (target <= pc) poll_check();
        return 1;
      }
      return delayed_branch(m, d, pc, steps, result) ? 2 : 1;
    });
    if (stop == 0) [[likely]] {
      pc += 2;
      c.pc = pc;
    } else if (stop == 2) {
      return result;
    } else {
      drop_fast_path(m);
      pc = c.pc;
    }
  }
}

template <class M>
bool Run::delayed_branch(M& m, const DecodedInstruction& d, u32 pc, u64& steps,
                         InterpreterResult& result) {
  const u32 slot_pc = pc + 2;
  const DecodedInstruction& slot = decoded_[fetch(m, slot_pc)];
  if (steps < sw_.devinterp_limit) [[unlikely]] trace_line(c_, slot, slot_pc);
  if (insn_trace_enabled()) {
    trace_instruction(&c_, slot_pc);
    drop_fast_path(m);
  }
  steps += 1;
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
  interp_detail::exec(c_, m, slot, slot_pc, skip_poll_,
                      [&]() -> int { unimplemented_instruction(&c_, slot.opcode, slot_pc); });

  bool register_jump = d.kind == kBraf || d.kind == kJmp;
  switch (mode) {
    case kRteMode:
      c_.pc = pc;
      if (sh4_rte(&c_, &m_)) {
        result = InterpreterResult::Rte;
        return true;
      }
      target = c_.pc;
      register_jump = true;
      break;
    case kReturn:
      trace_return(&c_, &m_, target);
      balance_pop(target);
      c_.pc = target;
      if (target == return_to_) {
        result = InterpreterResult::Returned;
        return true;
      }
      poll_check();
      return false;
    case kCall: {
      balance_push(pc, target);
      if (sw_.call_at != 0 && pc == sw_.call_at) [[unlikely]]
        std::fprintf(stderr, "call-at 0x%08x -> 0x%08x r15 0x%08x pr 0x%08x\n", pc, target,
                     c_.r[15], c_.pr);
      if (!lim_.enter_translated && !native(target)) {
        c_.pc = target;
        return false;
      }
      hook_trace(target, pc);
      if (EntryFn fn = lookup_translated(target, &m_)) {
        st_.translated_calls += 1;
        c_.pc = pc;
        if (!call_translated(c_, m_, fn, lim_.catch_nonlocal)) c_.pc = pc + 4;
        poll_check();
      } else {
        c_.pc = target;
      }
      return false;
    }
    case kJump:
      break;
  }

  // Jumps, and the continuation of an RTE outside a handler.
  if (sw_.call_at != 0 && pc == sw_.call_at) [[unlikely]]
    std::fprintf(stderr, "jump-at 0x%08x -> 0x%08x r15 0x%08x\n", pc, target, c_.r[15]);
  if (!taken) {
    c_.pc = pc + 4;
    return false;
  }
  if (target == return_to_ && d.kind != kRte) {
    c_.pc = target;
    result = InterpreterResult::Returned;
    return true;
  }
  if (register_jump && (lim_.enter_translated || native(target))) {
    hook_trace(target, pc);
    if (EntryFn fn = lookup_translated(target, &m_)) {
      st_.translated_calls += 1;
      c_.pc = target;
      if (call_translated(c_, m_, fn, lim_.catch_nonlocal)) {
        poll_check();
        return false;
      }
      // A tail call: the callee returned to our caller's PR.
      c_.pc = c_.pr;
      if (c_.pr == return_to_) {
        result = InterpreterResult::Returned;
        return true;
      }
      poll_check();
      return false;
    }
  }
  c_.pc = target;
  if (target <= pc) poll_check();
  return false;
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
