// The exception model of vexil::System: exception entry with the handler run
// as a nested host call, TRAPA, RTE, and guest task switches, which leave the
// interrupted task's host frames by a non-local return.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/platform.h"
#include "sh4/interpreter.h"
#include "sh4/routines.h"
#include "sh4/runtime.h"
#include "sh4/system.h"
#include "sh4/trace.h"

namespace vexil {

namespace {

System::Switches read_switches() {
  System::Switches s;
  s.repair_switch = platform::getenv_utf8("VEXIL_REPAIR_SWITCH").has_value();
  s.handler_interp = platform::getenv_utf8("VEXIL_HANDLER_INTERP").has_value();
  s.handler_no_native = platform::getenv_utf8("VEXIL_HANDLER_NO_NATIVE").has_value();
  s.trace_handler = platform::getenv_utf8("VEXIL_TRACE_HANDLER").has_value();
  return s;
}

System::Switches& switch_storage() {
  static System::Switches s = read_switches();
  return s;
}

// Looked up at every exception entry and task switch, so that a debugger
// can switch it on in the middle of a run.
bool trace_switch() { return std::getenv("VEXIL_TRACE_SWITCH") != nullptr; }

// One handler's exception frame and nesting level, from its entry to every
// way out of its nested call: a return, a task switch's non-local return, a
// stop request or a fault all pass through the destructor.
class HandlerFrame {
 public:
  HandlerFrame(System& s, sh4::Context& c) : s_(s), c_(c) {
    // Reserved for kMaxNesting entries, so these do not allocate.
    s_.exception_frames.spc.push_back(c.spc);
    s_.exception_frames.sp.push_back(c.sgr);
    s_.exception_frames.pr.push_back(c.pr);
    ++s_.nesting;
    s_.max_nesting = std::max(s_.max_nesting, s_.nesting);
  }
  ~HandlerFrame() {
    if (traced_) {
      std::fprintf(stderr, "irq done: pr 0x%08x -> 0x%08x, r15 0x%08x -> 0x%08x\n", pr_, c_.pr,
                   r15_, c_.r[15]);
    }
    s_.exception_frames.spc.pop_back();
    s_.exception_frames.sp.pop_back();
    s_.exception_frames.pr.pop_back();
    --s_.nesting;
  }
  HandlerFrame(const HandlerFrame&) = delete;
  HandlerFrame& operator=(const HandlerFrame&) = delete;

  // The "irq done" line at the end pairs with this entry's PR and R15.
  void trace_done_later() {
    traced_ = true;
    pr_ = c_.pr;
    r15_ = c_.r[15];
  }

 private:
  System& s_;
  sh4::Context& c_;
  bool traced_ = false;
  u32 pr_ = 0;
  u32 r15_ = 0;
};

// in_native_handler for the length of the dispatcher call. It is cleared on
// an unwind too: left set, it would make the next untranslated call
// anywhere run to an RTE instead of returning to its caller.
class NativeHandlerFlag {
 public:
  explicit NativeHandlerFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~NativeHandlerFlag() { flag_ = false; }
  NativeHandlerFlag(const NativeHandlerFlag&) = delete;
  NativeHandlerFlag& operator=(const NativeHandlerFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

const System::Switches& System::switches() { return switch_storage(); }

void System::reload_switches() { switch_storage() = read_switches(); }

void System::take_exception(sh4::Context& c, Memory& m, u32 offset) {
  if (nesting >= kMaxNesting) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "exception nesting exceeds %u handlers at pc 0x%08x (vector 0x%03x)", kMaxNesting,
                  c.pc, offset);
    throw std::runtime_error(text);
  }
  const u32 sr = sh4::sh4_read_sr(&c);
  sh4::trace_ssr_write("exception", c.pc, sr);
  c.ssr = sr;
  sh4::trace_spc_write("exception", c.pc, c.pc);
  c.spc = c.pc;
  c.sgr = c.r[15];
  sh4::sh4_write_sr(&c, c.ssr | sh4::kSrMd | sh4::kSrRb | sh4::kSrBl);
  // VBR + offset as the guest formed it; lookups take the 29-bit form.
  c.pc = c.vbr + offset;

  HandlerFrame frame(*this, c);
  if (trace_switch()) {
    std::fprintf(stderr,
                 "exc: vec 0x%03x pc 0x%08x spc 0x%08x pr 0x%08x r15 0x%08x nesting %u depth %zu\n",
                 offset, c.spc, c.spc, c.pr, c.r[15], nesting, exception_frames.spc.size());
  }
  if (sh4::trace_switches().nonlocal) {
    std::fprintf(stderr, "irq: vector 0x%03x at pc 0x%08x pr 0x%08x r15 0x%08x nesting %u\n",
                 offset, c.spc, c.pr, c.r[15], nesting);
    frame.trace_done_later();
  }

  try {
    if (interpret_handlers || switches().handler_interp) {
      sh4::InterpreterLimits limits;
      limits.enter_translated = false;
      limits.native_lo = kBiosVectorsLo;
      limits.native_hi = kBiosVectorsHi;
      limits.catch_nonlocal = false;
      limits.max_steps = 0;
      // Ends with Rte at the handler's RTE (nesting is above 0 there).
      sh4::interpret(c, m, 0, limits, nullptr);
      return;
    }
    NativeHandlerFlag native(in_native_handler);
    sh4::call_indirect(&c, &m, c.pc);
  } catch (const HandlerEnd&) {
    // This handler's RTE ran inside a subroutine; rte has restored SR and pc.
  }
}

void System::trapa(sh4::Context* c, Memory* m, u32 imm) {
  ++traps;
  memory.TRA = (imm & 0xFFu) << 2;
  memory.EXPEVT = 0x160;
  // The caller stored the TRAPA's own address in pc. SPC takes the address
  // after it, as the CPU saves it: a handler that switches tasks keeps SPC
  // as the task's resume point, and resuming at the TRAPA would take the
  // trap a second time.
  c->pc += 2;
  take_exception(*c, *m, kTrapVector);
  update_poll_deadline(*c);
}

void System::rte(sh4::Context* c, Memory* m) {
  const bool framed = !exception_frames.spc.empty();
  const u32 frame_pc = framed ? exception_frames.spc.back() : 0;
  const u32 frame_sp = framed ? exception_frames.sp.back() : 0;
  if (sh4::trace_switches().hook) {
    std::fprintf(
        stderr, "rte: spc 0x%08x frame_pc 0x%08x r15 0x%08x frame_sp 0x%08x sr 0x%08x ssr 0x%08x\n",
        c->spc, frame_pc, c->r[15], frame_sp, sh4::sh4_read_sr(c), c->ssr);
  }
  // Decided before SR is restored: a handler that changed SPC or R15 returns
  // into another guest task, whose host frames do not exist.
  const bool task_switch = framed && (c->spc != frame_pc || c->r[15] != frame_sp);
  sh4::sh4_write_sr(c, c->ssr);
  c->pc = c->spc;
  if (!task_switch) {
    // Returning from the host function of a subroutine would go on with the
    // handler after its call; the exception ends here instead. A handler
    // that did not keep PR ends here too, which changes nothing.
    if (framed && c->pr != exception_frames.pr.back()) throw HandlerEnd{};
    return;
  }

  if (switches().repair_switch) {
    const u32 a = c->spc & sh4::kAddr29;
    if (a < kPlausibleSpcLo || a > kPlausibleSpcHi) {
      // Printed whatever else is set: the run goes on differently from the
      // guest's intent.
      std::fprintf(stderr,
                   "repair: implausible spc 0x%08x at sp 0x%08x, resuming frame pc 0x%08x sp "
                   "0x%08x\n",
                   c->spc, c->r[15], frame_pc, frame_sp);
      c->pc = frame_pc;
      c->r[15] = frame_sp;
      return;
    }
  }

  ++task_switches;
  if (trace_switch()) {
    std::fprintf(stderr,
                 "switch: spc 0x%08x sp 0x%08x frame_pc 0x%08x frame_sp 0x%08x nesting %u\n",
                 c->spc, c->r[15], frame_pc, frame_sp, nesting);
  }
  if (switch_records.size() < kMaxSwitchRecords) {
    switch_records.push_back({frame_pc, frame_sp, c->spc, c->r[15]});
  }
  // Unwinds every handler's take_exception (each popping its frame), the
  // poll or TRAPA, and the interrupted task, up to run_guest.
  sh4::nonlocal_return(c, m, c->spc);
}

}  // namespace vexil
