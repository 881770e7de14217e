// A real System with the exception tests' guest code (exc_programs.s) in its
// RAM, VBR at that code, interrupts unmasked, and hand-written translated
// functions that the tests register as they need them.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "exc_code.h"
#include "holly/intc.h"
#include "sh4/fpmode.h"
#include "sh4/interpreter.h"
#include "sh4/stop_run.h"
#include "sh4/system.h"
#include "sh4/translated_abi.h"
#include "support/test_kit.h"

namespace vexil::exctest {

namespace g = ::vexil::sh4asm::exc_code_sym;
using sh4::Context;

constexpr u32 kVbr = 0x8C010000;
static_assert(::vexil::sh4asm::exc_code_address == kVbr);
constexpr u32 kIntevt = 0xFF000028;
constexpr u32 kIstnrm = 0xA05F6900;
constexpr u32 kUserSr = 0x40000000;  // MD, bank 0, BL clear, IMASK 0
constexpr u32 kTaskPc = 0x0C020010;  // where task A is interrupted (29-bit)
constexpr u32 kTaskSp = 0x8C00F000;
constexpr u32 kTaskBSp = 0x8C00E000;
constexpr u32 kTaskB = 0x8C030000;
constexpr u32 kHostPr = 0x0C0F0000;  // PR held by the host's first call
constexpr u32 kTranslatedIrq = kVbr + 0x600;
constexpr u32 kTranslatedIrqRte = kVbr + 0x61E;
constexpr u32 kMarkFn = 0x8C010A00;  // t_mark, also registered translated
constexpr u32 kStopFn = 0x8C010A20;
constexpr u32 kProbeFn = 0x8C001000;                        // the first BIOS vector
constexpr u32 kLevel4 = holly::HollyInterrupt::vblank_in;   // INTEVT 0x360
constexpr u32 kLevel6 = holly::HollyInterrupt::vblank_out;  // INTEVT 0x320

inline const char kTestStop[] = "test stop";

// What the translated interrupt handler saw at its entry.
struct Seen {
  u32 intevt;
  u32 nesting;
  size_t frames;
  u32 spc;
  u32 sp;
  bool native_flag;
  const void* host_sp;  // a local's address: the host stack depth
};

inline System* g_sys = nullptr;
inline std::vector<Seen> g_seen;
inline std::function<void(Context*, Memory*)> g_body;
inline std::vector<const void*> g_probe_sp;
inline u32 g_a_after_poll = 0;
struct TaskBSaw {
  bool ran = false;
  u32 sp = 0;
  u32 nesting = 0;
};
inline TaskBSaw g_b;

// VBR + 0x600, translated: log, the test's body, RTE.
inline void translated_irq(Context* c, Memory* m) {
  int local = 0;
  g_seen.push_back({m->read32(kIntevt), g_sys->nesting, g_sys->exception_frames.spc.size(), c->spc,
                    c->r[15], g_sys->in_native_handler, &local});
  c->cycles += 4;
  if (g_body) g_body(c, m);
  c->pc = kTranslatedIrqRte;
  sh4::rte_point(c, m);
}

// Task A: an idle loop whose back-edge is a poll point at kTaskPc.
inline void task_a(Context* c, Memory* m) {
  for (int i = 0; i < 100; ++i) {
    c->cycles += 2;
    sh4::poll_point(c, m, kTaskPc);
    ++g_a_after_poll;
  }
}

// Task B, one block: notes how it was entered and returns.
inline void task_b_resume(Context* c, Memory* m, u32 rp) {
  const u32 held = c->pr;
  if (rp != 0 && rp != (kTaskB & sh4::kAddr29)) {
    sh4::resume_in_other_function(c, m, rp);
    return;
  }
  g_b = {true, c->r[15], g_sys->nesting};
  c->cycles += 1;
  VX_RTS(c, m, rp, held);
}
inline void task_b(Context* c, Memory* m) { task_b_resume(c, m, 0); }

inline void t_mark(Context* c, Memory* m) {
  const u32 held = c->pr;
  c->r[9] = 0x77;
  c->cycles += 2;
  VX_RTS(c, m, 0, held);
}

inline void t_stop(Context*, Memory*) { throw StopRun{kTestStop}; }

inline void probe(Context* c, Memory* m) {
  int local = 0;
  g_probe_sp.push_back(&local);
  const u32 held = c->pr;
  VX_RTS(c, m, 0, held);
}

inline constexpr sh4::FunctionEntry kTranslatedIrqEntry{
    kTranslatedIrq, translated_irq, nullptr, 0, 0, nullptr};
inline constexpr sh4::FunctionEntry kTaskAEntry{0x8C020000, task_a, nullptr, 0, 0, nullptr};
inline constexpr sh4::FunctionEntry kTaskBEntry{kTaskB, task_b,        nullptr,
                                                0,      kTaskB + 0x20, task_b_resume};
inline constexpr sh4::FunctionEntry kMarkEntry{kMarkFn, t_mark, nullptr, 0, 0, nullptr};
inline constexpr sh4::FunctionEntry kStopEntry{kStopFn, t_stop, nullptr, 0, 0, nullptr};
inline constexpr sh4::FunctionEntry kProbeEntry{kProbeFn, probe, nullptr, 0, 0, nullptr};

class ExcTest : public testing::Test {
 protected:
  ExcTest() : saved_clock_(sh4_clock_hz) {
    sh4_clock_hz = 200000000;  // before any device is built
    sh4::reset_dispatch_state();
    g_seen.clear();
    g_body = nullptr;
    g_probe_sp.clear();
    g_a_after_poll = 0;
    g_b = {};
    sys_ = std::make_unique<System>();
    g_sys = sys_.get();
    sys().install();
    for (size_t i = 0; i < sh4asm::exc_code_size; ++i) {
      mem().write8(kVbr + static_cast<u32>(i), sh4asm::exc_code[i]);
    }
    // No scan-line events: interrupts come only when a test raises them.
    sys().scheduler.schedule(sys().spg.event, sched::kDisarmed);
    sys().holly_intc.iml4nrm = 1u << kLevel4;
    sys().holly_intc.iml6nrm = 1u << kLevel6;
    ctx().vbr = kVbr;
    sh4::sh4_write_sr(&ctx(), kUserSr);
    for (u32 i = 0; i < 8; ++i) ctx().r[i] = 0x100 + i;
    ctx().pc = kTaskPc;
    ctx().r[15] = kTaskSp;
    ctx().pr = kHostPr;
    ctx().cycles = 10;
  }
  ~ExcTest() override {
    sys_.reset();
    g_sys = nullptr;
    g_body = nullptr;
    sh4::reset_dispatch_state();
    sh4_clock_hz = saved_clock_;
    sh4::set_host_fp_mode(0);  // reset_cpu selected the guest's mode
  }

  System& sys() { return *sys_; }
  Context& ctx() { return sys_->context; }
  Memory& mem() { return sys_->memory; }
  static void use(std::initializer_list<sh4::FunctionEntry> entries) {
    sh4::register_translated_functions(entries.begin(), entries.size());
  }
  // The state every handler exit must leave, however it ended.
  void expect_no_handler_running() {
    EXPECT_EQ(sys().nesting, 0u);
    EXPECT_TRUE(sys().exception_frames.spc.empty());
    EXPECT_TRUE(sys().exception_frames.sp.empty());
    EXPECT_FALSE(sys().in_native_handler);
    EXPECT_FALSE(sys().syncing);
  }
  // Raises a level-6 interrupt and takes it at a poll; a non-local return
  // (a task switch) is caught and its target returned, else 0.
  u32 interrupt_at_poll() {
    sys().holly_intc.raise(kLevel6);
    try {
      sys().poll(&ctx(), &mem());
    } catch (const sh4::NonLocalReturn& e) {
      return e.target;
    }
    return 0;
  }

  u64 saved_clock_;
  std::unique_ptr<System> sys_;
};

}  // namespace vexil::exctest
