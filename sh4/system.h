// vexil::System: the emulated console's machine core. It owns the memory map,
// the scheduler, the CPU-side devices and the one SH-4 register context, and
// is the runtime's vexil::sh4::Hooks: interrupt delivery at poll points, the
// exception entry and RTE, TRAPA, and untranslated code reach it.
#pragma once
#include <vector>

#include "holly/intc.h"
#include "mem/dc_memory.h"
#include "mem/fault_table.h"
#include "pvr/spg.h"
#include "sched/scheduler.h"
#include "sh4/context.h"
#include "sh4/dispatch.h"
#include "sh4/memory.h"
#include "sh4/onchip/intc.h"
#include "sh4/onchip/tmu.h"
#include "sh4/types.h"

namespace vexil {

// An untranslated target and the pc from which it was reached.
struct UntranslatedCall {
  u32 target;
  u32 from_pc;
};

// One guest task switch: the innermost exception frame it left and the task
// it resumed.
struct SwitchRecord {
  u32 frame_pc;
  u32 frame_sp;
  u32 spc;
  u32 sp;
};

class System final : public sh4::Hooks {
 public:
  static constexpr u32 kInterruptVector = 0x600;
  static constexpr u32 kTrapVector = 0x100;
  static constexpr u32 kMaxAcceptancesPerPoll = 65;
  static constexpr size_t kMaxSwitchRecords = 8;
  static constexpr size_t kMaxUntranslatedCalls = 32;
  // Handlers nest on the host stack. No guest nests this deep on purpose (a
  // handler that unmasks a source it has not acknowledged re-enters without
  // end), so the entry past it is a fault rather than a host stack overflow.
  static constexpr u32 kMaxNesting = 256;
  // The six BIOS vectors, whose functions are always native.
  static constexpr u32 kBiosVectorsLo = 0x8C001000;
  static constexpr u32 kBiosVectorsHi = 0x8C00100C;
  // SPC window a task switch must land in while VEXIL_REPAIR_SWITCH is set
  // (29-bit form, both ends included).
  static constexpr u32 kPlausibleSpcLo = 0x0C000000;
  static constexpr u32 kPlausibleSpcHi = 0x0C2FFFFF;

  // The exception model's switches that are read once per process.
  struct Switches {
    bool repair_switch = false;      // VEXIL_REPAIR_SWITCH
    bool handler_interp = false;     // VEXIL_HANDLER_INTERP
    bool handler_no_native = false;  // VEXIL_HANDLER_NO_NATIVE
    bool trace_handler = false;      // VEXIL_TRACE_HANDLER
  };
  static const Switches& switches();
  // Reads them again from the environment (tests).
  static void reload_switches();

  System();
  ~System() override;
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  System(System&&) = delete;
  System& operator=(System&&) = delete;

  // Makes this the current hooks and puts the catch-up into the memory map.
  void install();
  // The power-on state of the context and the devices that reset with it.
  void reset_cpu();
  // Runs the scheduler up to the context's cycle count unless a catch-up is
  // already running or the scheduler is not behind.
  void catch_up();
  // next_poll = cycles while an interrupt is acceptable, else the
  // scheduler's next deadline.
  void update_poll_deadline(sh4::Context& c);
  // Exception entry at VBR + offset; returns when the handler has finished.
  // However it ends (returned, a task switch, a stop request, a fault), the
  // handler's exception frame is popped, nesting restored and
  // in_native_handler cleared before the exception goes on outward.
  void take_exception(sh4::Context& c, Memory& m, u32 offset);

  void poll(sh4::Context* c, Memory* m) override;
  void trapa(sh4::Context* c, Memory* m, u32 imm) override;
  void rte(sh4::Context* c, Memory* m) override;
  void call_untranslated(sh4::Context* c, Memory* m, u32 target) override;
  void resume_untranslated(sh4::Context* c, Memory* m, u32 pc) override;
  bool in_exception() override { return nesting > 0; }

  // Thrown by rte for an RTE that ends a handler from inside a subroutine the
  // handler called, and caught by the take_exception that entered it: the
  // exception ends there, as on the CPU, and the rest of the handler after
  // its call does not run. A plain record, like sh4::NonLocalReturn.
  struct HandlerEnd {};

  // Declaration order is construction order: later members use earlier ones.
  mem::DcMemory memory;
  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  sh4::Tmu tmu;
  holly::Intc holly_intc;
  pvr::Spg spg;
  sh4::Context context;
  u64 interrupts = 0;
  u64 traps = 0;
  u32 nesting = 0;
  u32 max_nesting = 0;
  u64 task_switches = 0;
  bool interpret_handlers = false;
  bool syncing = false;
  // SPC and R15 of every exception entry whose handler still runs, innermost
  // last; pushed and popped together.
  struct ExceptionFrames {
    std::vector<u32> spc;
    std::vector<u32> sp;
    // PR at entry: a handler that keeps the interrupted code's PR holds it
    // again at its own RTE; any other PR there means the RTE runs inside a
    // subroutine the handler called.
    std::vector<u32> pr;
  } exception_frames;
  std::vector<SwitchRecord> switch_records;
  std::vector<UntranslatedCall> untranslated_calls;
  mem::FaultTable untranslated_targets;
  // Set while exception entry runs a handler through the dispatcher, so that
  // an untranslated handler is interpreted up to its RTE.
  bool in_native_handler = false;

  // Runs the scheduler up to cycles unless a catch-up is already running or
  // the scheduler is not behind; the BIOS services use it for the cycles
  // their calls cost.
  void run_scheduler_to(u64 cycles);

 private:
  void record_untranslated(u32 target, u32 from_pc);
};

}  // namespace vexil
