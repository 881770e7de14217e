// The run itself and everything after the stop: the one entry into guest
// code (or the interpreter loop under --interpret), the stop and fault
// handling, freezing the stopped machine, and the end-of-run output in its
// fixed order (summaries, dumps, the report, the suggested configuration,
// serial text, CPU samples).
#pragma once
#include <functional>
#include <span>
#include <string>

#include "app/command_line.h"
#include "sh4/types.h"

namespace vexil {
class System;
class Profiler;
struct GameConfig;
}  // namespace vexil
namespace vexil::hle {
class Bios;
}
namespace vexil::pvr {
class Core;
}
namespace vexil::sh4 {
class Dmac;
}
namespace vexil::holly {
class SysBlock;
class G2Dma;
}  // namespace vexil::holly
namespace vexil::maple {
class Bus;
class Controller;
class JumpPack;
class MemoryCard;
}  // namespace vexil::maple
namespace vexil::aica {
class Aica;
}
namespace vexil::mem {
class SerialCapture;
}
namespace vexil::host {
class AudioOut;
}

namespace vexil::app {

class DriverEvents;
class InputState;

inline constexpr const char* kStopReturned = "returned from the entry function";
inline constexpr const char* kStopFault = "fault";

struct RunResult {
  const char* stop_reason = kStopReturned;  // static text
  int exit_code = 0;
  double host_seconds = 0;
};

// Starts the profiler (VEXIL_PROFILE), publishes running_system, enters the
// guest at entry (or interprets from it) and waits for the stop. A StopRun
// gives its reason; any other exception is a fault ("fault: ..." on standard
// error, exit code 1). No exception leaves.
RunResult run_title(System& system, u32 entry, bool interpret, Profiler* profiler);

// Makes the stopped machine inert before anything reads it: memory-map
// accesses no longer run due scheduler events, and no device calls back into
// the driver or the window, whose objects the end-of-run output destroys.
void freeze_machine(System& system, pvr::Core* core, maple::JumpPack* jump_pack,
                    aica::Aica* aica);

// --dump ADDR:LEN: false for a value without ":" or without a number on
// either side. Inline, so that reading the command line can refuse a bad
// value without the rest of the run.
inline bool parse_dump_range(const std::string& text, u32& address, u32& length) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string a = text.substr(0, colon);
  const std::string l = text.substr(colon + 1);
  const char* end = nullptr;
  address = u32(c_integer(a.c_str(), nullptr, &end));
  if (end == a.c_str()) return false;
  length = u32(c_integer(l.c_str(), nullptr, &end));
  return end != l.c_str();
}

// Everything the end-of-run output reads or closes. Devices this build does
// not assemble may be null: their report lines print zeros.
struct EndOfRun {
  const Settings* settings = nullptr;
  std::string program;  // the first argument, for the suggested configuration
  System* system = nullptr;
  const GameConfig* config = nullptr;
  std::span<const u8> boot_program;
  std::span<const u8> low_ram_copy;  // RAM 0x8000-0xFFFF after the BIOS boot
  Profiler* profiler = nullptr;
  const hle::Bios* bios = nullptr;
  pvr::Core* core = nullptr;
  const sh4::Dmac* dmac = nullptr;
  const holly::SysBlock* sysblock = nullptr;
  const holly::G2Dma* g2dma = nullptr;
  const maple::Bus* bus = nullptr;
  const maple::Controller* controller = nullptr;
  const maple::JumpPack* jump_pack = nullptr;
  const maple::MemoryCard* memory_card = nullptr;
  aica::Aica* aica = nullptr;
  const mem::SerialCapture* serial = nullptr;
  host::AudioOut* audio = nullptr;
  DriverEvents* events = nullptr;
  InputState* input = nullptr;
  // The window's lines (frames, textures, interpolation, pacing, frame
  // statistics), then the window's destruction; empty when headless.
  std::function<void()> window_output;
};

// The whole end-of-run output after freeze_machine; returns the exit code
// (result's, or 1 for --stop-on-ta without display-list data) and clears
// running_system.
int end_of_run(EndOfRun& parts, const RunResult& result);

// The 44-byte RIFF/WAVE header of 16-bit stereo 44.1 kHz data of `values`
// int16 values.
void wav_header(u8 out[44], u64 values);

}  // namespace vexil::app
