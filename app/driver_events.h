// The driver's scheduler events ("rtc", "watchdog", "sampler") and the hooks
// it installs into the devices: run limits, the console clock, the write hash
// and write log, the stops on the first display-list data and the first
// unmapped access, the write watch, CPU samples, the display-list traces and
// the sound sink. All run on the main thread inside guest time; a stop is a
// thrown StopRun.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/output_file.h"
#include "sh4/types.h"

namespace vexil {
class System;
struct DumpState;
}
namespace vexil::pvr {
class Core;
}
namespace vexil::aica {
class Aica;
class Rtc;
}  // namespace vexil::aica
namespace vexil::host {
class AudioOut;
}

namespace vexil::app {

inline constexpr u64 kRtcPeriod = 200000000;       // cycles per clock second, whatever the clock
inline constexpr u64 kCyclesPerLimitSecond = 200000000;
inline constexpr size_t kMaxWavValues = 52920000;  // 600 s of 44.1 kHz stereo
inline constexpr size_t kMaxCpuSamples = size_t{1} << 24;
inline constexpr u32 kRtcEpochOffset = 631152000;  // seconds from 1950 to 1970

struct CpuSample {
  u64 cycles;
  u32 pc, r15, r10, sr, pr;
};

// The ARM7 program-counter histogram: fixed open addressing allocated once,
// because the sound sink runs 44,100 times per guest second; pcs past its
// capacity are counted as dropped.
class PcHistogram {
 public:
  static constexpr u32 kSlots = 1u << 16;
  PcHistogram() : keys_(kSlots), counts_(kSlots) {}
  void add(u32 pc) {
    u32 i = (pc * 0x9E3779B1u) >> 16;
    for (u32 probe = 0; probe < kSlots; ++probe, i = (i + 1) & (kSlots - 1)) {
      if (counts_[i] == 0) {
        if (held_ * 4 >= kSlots * 3) break;  // keep probes short
        keys_[i] = pc;
        counts_[i] = 1;
        ++held_;
        return;
      }
      if (keys_[i] == pc) {
        ++counts_[i];
        return;
      }
    }
    ++dropped;
  }
  // (pc, count) pairs, by count then pc, both descending.
  std::vector<std::pair<u32, u64>> sorted() const;
  // " %08x:%llu" for at most the first shown pairs, then how many samples
  // were dropped, when any were.
  std::string text(size_t shown) const;
  u64 dropped = 0;

 private:
  std::vector<u32> keys_;
  std::vector<u64> counts_;
  u32 held_ = 0;
};

// Environment switches of the driver, read once at start-up.
struct DriverSwitches {
  bool stop_on_unmapped = false;  // VEXIL_STOP_ON_UNMAPPED
  bool watch = false;             // VEXIL_WATCH_WRITE ADDR[:LEN]
  u32 watch_begin = 0, watch_end = 0;
  bool trace_texture = false;  // VEXIL_TRACE_TEXTURE
  u32 trace_texture_word = 0;
  bool trace_ta_pc = false;  // VEXIL_TRACE_TA_PC FIRST[:LAST]
  u64 ta_pc_first = 0, ta_pc_last = ~u64{0};
  bool ta_stack = false;  // VEXIL_TRACE_TA_STACK PC:FRAME:FILE
  u32 ta_stack_pc = 0;
  u64 ta_stack_frame = 0;
  std::string ta_stack_file;
  bool trace_render = false;  // VEXIL_TRACE_RENDER FIRST
  u64 render_first = 0;

  static DriverSwitches from_environment();
};

class DriverEvents {
 public:
  DriverEvents(System& system, const DriverSwitches& switches) : system_(system), sw_(switches) {}
  DriverEvents(const DriverEvents&) = delete;
  DriverEvents& operator=(const DriverEvents&) = delete;

  // ---- Set-up, in start-up order. ----
  // The core's hooks: --stop-on-ta, the display-list dump (when dump is not
  // null; it must outlive the hook), then the TA block and render traces.
  void install_core_hooks(pvr::Core& core, bool stop_on_ta, DumpState* dump = nullptr);
  // The sound sink on the chip: histogram, audio output, WAV buffer.
  void install_sound_sink(aica::Aica& aica, host::AudioOut& audio, bool wav);
  // The clock's seconds from the seed (0: host time) and the "rtc" event.
  void install_rtc(aica::Rtc& rtc, u64 seed);
  // Step 27 of the assembly; false with the "cannot write" line printed.
  bool install_watchdog(const std::string& write_hash_path, const std::string& write_log_path,
                        bool mask_segment, u64 write_log_first, u64 write_log_count,
                        u64 max_frames, u64 max_seconds, u64 sample_period);
  void install_watch();

  // ---- The events and hooks themselves (public for tests). ----
  void on_rtc();
  void on_watchdog(u64 now);
  void on_sampler(u64 now);
  void on_unmapped_access(u32 address, u32 size, bool is_write);
  void on_watched_write(u32 address, u32 value, u32 size);
  void on_logged_write(u64 index, u32 address, u64 value, u32 size);
  void on_audio_sample(s16 left, s16 right);
  void trace_ta_block();

  // ---- State read by the end-of-run output. ----
  OutputFile write_hash;
  OutputFile write_log;
  u64 last_hash_frame = ~u64{0};
  bool first_unmapped = false;
  bool ta_seen = false;
  u64 max_frames = 0;
  u64 time_limit_cycles = 0;  // 0: none
  u32 watchdog_event = 0;
  u64 watchdog_period = 1;
  u32 rtc_event = 0;
  u32 sampler_event = 0;
  u64 sample_period = 0;
  std::vector<CpuSample> samples;
  size_t max_samples = kMaxCpuSamples;
  bool samples_capped = false;
  u64 ta_block_index = 0;
  PcHistogram arm7_histogram;
  std::vector<s16> wav;
  bool wav_enabled = false;

 private:
  void print_registers() const;
  u64 frame() const;
  // VEXIL_TRACE_TEXTURE: how many strips of this render use the traced texture.
  void trace_textures(const std::vector<u32>& words) const;

  System& system_;
  DriverSwitches sw_;
  aica::Rtc* rtc_ = nullptr;
  aica::Aica* aica_ = nullptr;
  host::AudioOut* audio_ = nullptr;
};

// --max-seconds in cycles, saturating instead of wrapping.
inline u64 time_limit_cycles(u64 seconds) {
  return seconds > ~u64{0} / kCyclesPerLimitSecond ? ~u64{0} : seconds * kCyclesPerLimitSecond;
}

}  // namespace vexil::app
