// Execution traces: the interpreter's instruction trace with its rolling
// state hash, and the one-line traces of SR, SSR and SPC writes. Every switch
// is an environment variable read once; a switch that is off costs one flag
// test.
#pragma once
#include <cstdio>
#include <string>

#include "sh4/context.h"

namespace vexil::sh4 {

// The runtime's trace switches.
struct TraceSwitches {
  bool sr = false;        // VEXIL_TRACE_SR
  bool ssr = false;       // VEXIL_TRACE_SSR
  bool spc = false;       // VEXIL_TRACE_SPC
  bool nonlocal = false;  // VEXIL_TRACE_NONLOCAL
  bool hook = false;      // VEXIL_TRACE_HOOK
};
namespace trace_detail {
extern bool insn_trace_on;
extern TraceSwitches switches;
}  // namespace trace_detail

// Reads VEXIL_TRACE_INSNS, VEXIL_TRACE_FROM/TO, VEXIL_TRACE_IDX_FROM/TO and
// VEXIL_TRACE_HASH. Run by a static initialiser before main; calling it again
// closes the files of the previous settings and starts over (index and hash
// state reset), which is what the tests use.
void init_insn_trace();

// The settings a set of switch values selects; null means "unset".
struct InsnTraceSwitches {
  const char* insns = nullptr;     // VEXIL_TRACE_INSNS "from:to:file"
  const char* from = nullptr;      // VEXIL_TRACE_FROM (cycles)
  const char* to = nullptr;        // VEXIL_TRACE_TO
  const char* idx_from = nullptr;  // VEXIL_TRACE_IDX_FROM
  const char* idx_to = nullptr;    // VEXIL_TRACE_IDX_TO
  const char* hash = nullptr;      // VEXIL_TRACE_HASH "file[:every]"
};
// init_insn_trace with the values given instead of the environment.
void init_insn_trace_from(const InsnTraceSwitches& switches);
// Closes the trace and hash files and switches the trace off.
void close_insn_trace();

// The instruction trace file is open: the interpreter tests this before it
// calls trace_instruction.
inline bool insn_trace_enabled() { return trace_detail::insn_trace_on; }

// One interpreted instruction at pc (hash, then the trace line when inside
// the windows). Only call when insn_trace_enabled().
void trace_instruction(const Context* c, u32 pc);
// Current rolling hash state and instruction index (for tests and reports).
u64 insn_trace_hash();
u64 insn_trace_index();

// "sr-write ..." when VEXIL_TRACE_SR is set; call before sr changes.
void trace_sr_write(const Context* c, u32 value);
// "ssr-write %-10s ..." when VEXIL_TRACE_SSR is set.
void trace_ssr_write(const char* word, u32 pc, u32 value);
// "spc-write %-10s ..." when VEXIL_TRACE_SPC is set.
void trace_spc_write(const char* word, u32 pc, u32 value);

// The runtime's switches, read once per process; one load on hot paths.
inline const TraceSwitches& trace_switches() { return trace_detail::switches; }
// Re-reads the switches (tests), and closes the RTE and return trace files
// so that their next use opens them again.
void reload_trace_switches();
// The files named by VEXIL_TRACE_RTE and VEXIL_TRACE_RETURNS, opened
// (truncating) on first use; null when unset or not openable.
std::FILE* rte_trace_file();
std::FILE* return_trace_file();

// " %llx" offsets from the image base of up to max return addresses of the
// calling thread, after prefix, then "\n"; to standard error.
void write_host_stack(const char* prefix, int max);

}  // namespace vexil::sh4
