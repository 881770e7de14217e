#include "app/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "aica/aica.h"
#include "app/command_line.h"
#include "app/driver_events.h"
#include "app/input.h"
#include "app/output_file.h"
#include "app/profiler.h"
#include "app/replay_check.h"
#include "app/report.h"
#include "app/session_log.h"
#include "app/suggest.h"
#include "config/game_config.h"
#include "host/audio_output.h"
#include "maple/jump_pack.h"
#include "maple/memory_card.h"
#include "mem/register_blocks.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "pvr/core.h"
#include "sh4/dispatch.h"
#include "sh4/fpmode.h"
#include "sh4/interpreter.h"
#include "sh4/runtime.h"
#include "sh4/stop_run.h"
#include "sh4/system.h"

namespace vexil::app {
namespace {

using ull = unsigned long long;

constexpr size_t kHistogramShown = 12;
constexpr size_t kFirstSamples = 40;
constexpr size_t kLastSamples = 24;

void put(const std::string& text, std::FILE* to = stdout) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), to);
}

// A file written at the end through C streams: every write and the close are
// checked, and a file that cannot even be created is reported the same way.
bool open_output(OutputFile& f, const std::string& path, const char* mode) {
  if (f.open(path, mode)) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

bool write_whole(const std::string& path, const void* data, size_t size) {
  OutputFile f;
  if (!open_output(f, path, "wb")) return false;
  f.write(data, size);
  return f.close();
}

// The report is a text file but must not be lost, so it goes through the
// atomic writer, whose stream is binary: line ends are made the host's own
// here, as a text-mode stream would.
std::string host_text(const std::string& text) {
#if defined(_WIN32)
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return text;
#endif
}

void print_sample(const CpuSample& s) {
  std::printf("  %12llu pc %08x r15 %08x r10 %08x sr %08x pr %08x\n", ull(s.cycles), s.pc, s.r15,
              s.r10, s.sr, s.pr);
}

void dump_memory_range(System& system, const std::string& text) {
  u32 address = 0, length = 0;
  if (!parse_dump_range(text, address, length)) {
    std::fprintf(stderr, "--dump takes ADDR:LEN\n");
    return;
  }
  // 64-bit offsets: a length near 4 GiB must end, not wrap.
  for (u64 line = 0; line < length; line += 16) {
    std::printf("%08x:", u32(address + line));
    for (u64 word = line; word < length && word < line + 16; word += 4)
      std::printf(" %08x", system.memory.read32(u32(address + word)));
    std::printf("\n");
  }
}

}  // namespace

RunResult run_title(System& system, u32 entry, bool interpret, Profiler* profiler) {
  RunResult out;
  if (profiler) profiler->start_from_environment();
  running_system = &system;
  SessionLog::refresh_module_snapshot();
  const auto start = std::chrono::steady_clock::now();
  try {
    if (!interpret) {
      sh4::run_guest_at(&system.context, &system.memory, entry);
    } else {
      system.interpret_handlers = true;
      sh4::InterpreterLimits limits;
      limits.enter_translated = false;
      limits.native_lo = System::kBiosVectorsLo;
      limits.native_hi = System::kBiosVectorsHi;
      limits.catch_nonlocal = false;
      limits.max_steps = 0;
      system.context.pc = entry;
      for (;;) {
        try {
          sh4::interpret(system.context, system.memory, 0, limits, nullptr);
          break;
        } catch (const sh4::NonLocalReturn& r) {
          if (r.target == 0) break;
          system.context.pc = r.target;
        }
      }
    }
  } catch (const StopRun& stop) {
    out.stop_reason = stop.reason;
  } catch (const std::exception& e) {
    out.stop_reason = kStopFault;
    out.exit_code = 1;
    std::fprintf(stderr, "fault: %s (hooks at fault: %p, system: %p)\n", e.what(),
                 static_cast<void*>(sh4::current_hooks()), static_cast<void*>(&system));
  } catch (...) {
    // Not a record of ours and not a library error: still a fault, so that
    // the run ends with its report instead of std::terminate.
    out.stop_reason = kStopFault;
    out.exit_code = 1;
    std::fprintf(stderr, "fault: unknown exception (hooks at fault: %p, system: %p)\n",
                 static_cast<void*>(sh4::current_hooks()), static_cast<void*>(&system));
  }
  out.host_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

void freeze_machine(System& system, pvr::Core* core, maple::JumpPack* jump_pack,
                    aica::Aica* aica) {
  mem::DcMemory& m = system.memory;
  // A stop usually leaves the scheduler behind the CPU; the catch-up of the
  // reads below must not run those events now.
  m.sync_hook = nullptr;
  system.syncing = true;
  m.unmapped_hook = nullptr;  // may throw StopRun
  m.watch_hook = nullptr;
  m.write_log_hook = nullptr;
  m.vram_write_hook = nullptr;  // the window's collector
  system.spg.vblank_hook = nullptr;
  if (core) {
    core->start_render_hook = nullptr;
    core->first_ta_data_hook = nullptr;
    core->ta_block_hook = nullptr;
  }
  if (jump_pack) jump_pack->effect_hook = nullptr;
  if (aica) aica->sample_sink = nullptr;
}

void wav_header(u8 out[44], u64 values) {
  const u32 data = u32(std::min<u64>(values * 2, 0xFFFFFFFFull - 36));
  auto le32 = [&](size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) out[at + i] = u8(v >> (8 * i));
  };
  auto le16 = [&](size_t at, u32 v) {
    out[at] = u8(v);
    out[at + 1] = u8(v >> 8);
  };
  std::memcpy(out, "RIFF", 4);
  le32(4, 36 + data);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  le32(16, 16);
  le16(20, 1);
  le16(22, 2);
  le32(24, 44100);
  le32(28, 176400);
  le16(32, 4);
  le16(34, 16);
  std::memcpy(out + 36, "data", 4);
  le32(40, data);
}

int end_of_run(EndOfRun& p, const RunResult& result) {
  // The guest's rounding mode must not reach the figures printed here.
  sh4::ScopedDefaultFpEnv fp;
  const Settings& s = *p.settings;
  System& sys = *p.system;
  DriverEvents* ev = p.events;
  const u64 frames = sys.spg.frame_count;

  // 1. Profiler.
  if (p.profiler) {
    p.profiler->stop();
    p.profiler->report(frames);
  }
  // 2. Replay check.
  print_replay_summary();
  // 3. Audio output.
  if (p.audio && p.audio->is_open()) {
    p.audio->flush();
    std::printf("audio: %llu samples played in %llu blocks, %llu dropped, %u still queued\n",
                ull(p.audio->played), ull(p.audio->blocks), ull(p.audio->dropped),
                p.audio->queued_frames());
    std::printf("audio: the device found the queue empty %llu times\n", ull(p.audio->ran_dry));
  }
  // 4. Write hash: the closing line even when the frame did not change.
  if (ev && ev->write_hash.is_open()) {
    ev->write_hash.print("%llu %llu %016llx %llu\n", ull(frames), ull(sys.context.cycles),
                         ull(sys.memory.write_hash), ull(sys.memory.write_count));
    if (ev->write_hash.close())
      std::printf("wrote %s: %llu writes hashed\n", ev->write_hash.path().c_str(),
                  ull(sys.memory.write_count));
  }
  // 5. Input recording.
  if (p.input && p.input->recording.is_open()) {
    const std::string path = p.input->recording.path();
    if (p.input->recording.close())
      std::printf("input: recorded %llu controller changes over %llu frames to %s\n",
                  ull(p.input->lines_written), ull(frames), path.c_str());
  }
  // 6. Write log.
  if (ev && ev->write_log.is_open()) {
    const std::string path = ev->write_log.path();
    if (ev->write_log.close()) std::printf("wrote %s\n", path.c_str());
  }
  // 7. Window.
  if (p.window_output) {
    p.window_output();
    p.window_output = nullptr;
  }
  // 8. Video memory and the PowerVR registers of the same instant.
  if (!s.dump_vram.empty()) {
    if (write_whole(s.dump_vram, sys.memory.vram(), mem::DcMemory::vram_size()))
      std::printf("wrote %s: %u bytes of video memory\n", s.dump_vram.c_str(),
                  mem::DcMemory::vram_size());
    OutputFile regs;
    if (p.core && open_output(regs, s.dump_vram + ".regs", "wb")) {
      for (u32 i = 0; i < pvr::Core::kRegCount; ++i) {
        const u32 w = p.core->registers[i];
        const u8 le[4] = {u8(w), u8(w >> 8), u8(w >> 16), u8(w >> 24)};
        regs.write(le, 4);
      }
      regs.close();
    }
  }
  // 9. Sound RAM.
  if (!s.dump_aram.empty())
    write_whole(s.dump_aram, sys.memory.sound_ram(), mem::DcMemory::sound_ram_size());
  // 10. ARM7 pc histogram, printed even when it is empty.
  std::printf("ARM7 pc histogram (per sample tick):%s\n",
              ev ? ev->arm7_histogram.text(kHistogramShown).c_str() : "");
  // 11. WAV.
  if (!s.wav.empty() && ev) {
    OutputFile wav;
    if (open_output(wav, s.wav, "wb")) {
      u8 header[44];
      wav_header(header, ev->wav.size());
      wav.write(header, sizeof header);
      wav.write(ev->wav.data(), ev->wav.size() * sizeof(s16));
      if (wav.close()) {
        const size_t frames_written = ev->wav.size() / 2;
        std::printf("wrote %s: %zu frames (%.1f s)\n", s.wav.c_str(), frames_written,
                    double(frames_written) / 44100.0);
      }
    }
  }
  // 12. The report.
  ReportSources src;
  src.system = &sys;
  src.bios = p.bios;
  src.core = p.core;
  src.bus = p.bus;
  src.controller = p.controller;
  src.jump_pack = p.jump_pack;
  src.memory_card = p.memory_card;
  src.aica = p.aica;
  src.g2dma = p.g2dma;
  src.sysblock = p.sysblock;
  src.dmac = p.dmac;
  src.boot_image = p.boot_program;
  src.link_address = p.config ? p.config->link_address : 0;
  const std::string report = build_run_report(src, result.stop_reason, result.host_seconds);
  put(report);
  // 13-15. Suggestions.
  const u32 link = src.link_address;
  const std::string relocations =
      p.config ? suggest_relocations(sys, p.boot_program, link, p.config->load_address,
                                     p.low_ram_copy, p.config->relocations)
               : std::string();
  if (!relocations.empty())
    std::printf("run-time copies of image code below the load address (candidate relocations):\n%s",
                relocations.c_str());
  const std::string calls =
      p.config ? suggest_call_targets(sys, link, p.boot_program.size(), p.config->extra_functions)
               : std::string();
  if (!s.suggest_config.empty()) {
    const std::string text = suggested_config_text(p.program, result.stop_reason, calls, relocations);
    if (write_file_atomic(path_from_utf8(s.suggest_config), text.data(), text.size()))
      std::printf("wrote %s: %s\n", s.suggest_config.c_str(),
                  calls.empty() && relocations.empty()
                      ? "nothing to add"
                      : "config to paste into the game's TOML, then rebuild");
  } else if (!calls.empty()) {
    std::printf("call targets discovery never reached (--suggest-config FILE writes this as TOML):\n%s",
                calls.c_str());
  }
  // 16. Flash, as it stands at the stop.
  if (!s.dump_flash.empty())
    write_file_atomic(path_from_utf8(s.dump_flash), sys.memory.flash(), mem::DcMemory::flash_size());
  // 17. A memory range.
  if (!s.dump.empty()) dump_memory_range(sys, s.dump);
  // 18. Serial text (it may hold zero bytes, so it is written by size).
  if (p.serial && !p.serial->text.empty()) {
    std::printf("serial output (%zu bytes):\n", p.serial->text.size());
    put(p.serial->text);
    std::printf("\n");
  }
  // 19. CPU samples.
  if (ev) {
    const std::vector<CpuSample>& samples = ev->samples;
    if (!s.sample_file.empty()) {
      OutputFile f;
      if (open_output(f, s.sample_file, "w")) {
        for (const CpuSample& c : samples)
          f.print("%llu %08x %08x %08x %08x %08x\n", ull(c.cycles), c.pc, c.r15, c.r10, c.sr, c.pr);
        f.close();
      }
    } else if (!samples.empty()) {
      const size_t n = samples.size();
      std::printf("samples (first 40):\n");
      for (size_t i = 0; i < std::min(kFirstSamples, n); ++i) print_sample(samples[i]);
      const size_t last = std::min(kLastSamples, n);
      std::printf("samples (last %zu):\n", last);
      for (size_t i = n - last; i < n; ++i) print_sample(samples[i]);
    }
  }
  // 20. The report file.
  if (!s.report.empty()) {
    const std::string text = host_text(report);
    write_file_atomic(path_from_utf8(s.report), text.data(), text.size());
  }
  // A card whose last save failed holds the title's latest changes only in
  // memory, which ends with the run: say so rather than leave the block
  // write count to suggest that the file has them.
  if (p.memory_card && !p.memory_card->path.empty() && p.memory_card->block_writes &&
      !p.memory_card->last_error.empty())
    std::fprintf(stderr,
                 "memory card: the last save to %s failed; the card's latest changes were not "
                 "written\n",
                 path_to_utf8(p.memory_card->path).c_str());
  // 21. --stop-on-ta that never saw display-list data.
  int code = result.exit_code;
  if (s.stop_on_ta && !(ev && ev->ta_seen) && code == 0) code = 1;
  // 22. What run destroys next no longer runs.
  running_system = nullptr;
  std::fflush(stdout);
  return code;
}

}  // namespace vexil::app
