/*
 * Limits, traces and samples a guest run from inside guest time. The install methods place lambdas
 * that capture this in the devices and the scheduler, so the DriverEvents object must stay alive
 * while those can still call it. The recurring handlers re-arm their own event as their last step,
 * and a handler or hook ends the run by throwing StopRun. The unmapped-access hook and the
 * watchdog share first_unmapped, so only whichever notices first prints a report. Most handlers
 * read the CPU context at the moment they run to say where the guest was.
 */
#include "app/driver_events.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "aica/aica.h"
#include "aica/rtc.h"
#include "app/command_line.h"
#include "app/dl_dump.h"
#include "host/audio_output.h"
#include "platform/platform.h"
#include "pvr/core.h"
#include "render/ta_decoder.h"
#include "sh4/stop_run.h"
#include "sh4/system.h"

namespace vexil::app {
namespace {

using ull = unsigned long long;

}  // namespace

// A zero count marks an empty slot, not a zero key, so pc 0 can be held like any other. Each pc
// has one slot, which makes the order fully determined: counts 0x10:5, 0x20:5, 0x30:9 come out as
// 0x30, 0x20, 0x10.
std::vector<std::pair<u32, u64>> PcHistogram::sorted() const {
  std::vector<std::pair<u32, u64>> out;
  for (u32 i = 0; i < kSlots; ++i)
    if (counts_[i]) out.emplace_back(keys_[i], counts_[i]);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first > b.first;
  });
  return out;
}

std::string PcHistogram::text(size_t shown) const {
  std::string out;
  char buf[96];
  const auto pairs = sorted();
  for (size_t i = 0; i < pairs.size() && i < shown; ++i) {
    std::snprintf(buf, sizeof buf, " %08x:%llu", pairs[i].first, ull(pairs[i].second));
    out += buf;
  }
  if (dropped != 0) {
    std::snprintf(buf, sizeof buf, " (%llu samples dropped: more pcs than the histogram holds)",
                  ull(dropped));
    out += buf;
  }
  return out;
}

DriverSwitches DriverSwitches::from_environment() {
  DriverSwitches s;
  // Only the presence of the variable counts; its value is not looked at.
  s.stop_on_unmapped = platform::getenv_utf8("VEXIL_STOP_ON_UNMAPPED").has_value();
  if (auto v = platform::getenv_utf8("VEXIL_WATCH_WRITE")) {
    const char* end = nullptr;
    const u32 addr = u32(c_integer(v->c_str(), nullptr, &end));
    const u32 len = (end && *end == ':') ? u32(c_integer(end + 1)) : 4;
    s.watch = true;
    // The top three address bits only select an SH-4 segment, so they are dropped: address
    // 0x8C010000 with length 16 gives begin 0x0C010000 and end 0x0C010010. Without a length, 4
    // bytes are watched.
    s.watch_begin = addr & 0x1FFFFFFF;
    s.watch_end = s.watch_begin + len;
  }
  if (auto v = platform::getenv_utf8("VEXIL_TRACE_TEXTURE")) {
    s.trace_texture = true;
    // Read as hexadecimal with or without a 0x prefix, unlike the switches that go through
    // c_integer.
    s.trace_texture_word = u32(std::strtoull(v->c_str(), nullptr, 16));
  }
  if (auto v = platform::getenv_utf8("VEXIL_TRACE_TA_PC")) {
    s.trace_ta_pc = true;
    const char* end = nullptr;
    s.ta_pc_first = c_integer(v->c_str(), nullptr, &end);
    // Without a second number ta_pc_last keeps its all-ones default, so the trace runs to the end.
    if (end && *end == ':') s.ta_pc_last = c_integer(end + 1);
    // Consulted only when VEXIL_TRACE_TA_PC is set too, because the stack record is written from
    // the same block hook.
    if (auto st = platform::getenv_utf8("VEXIL_TRACE_TA_STACK")) {
      const size_t a = st->find(':');
      // Only the first two colons separate fields, so the file name may contain more of them. With
      // fewer than two, b is npos and the switch is ignored.
      const size_t b = a == std::string::npos ? a : st->find(':', a + 1);
      if (b != std::string::npos) {
        s.ta_stack = true;
        s.ta_stack_pc = u32(c_integer(st->substr(0, a).c_str()));
        s.ta_stack_frame = c_integer(st->substr(a + 1, b - a - 1).c_str());
        s.ta_stack_file = st->substr(b + 1);
      }
    }
  }
  if (auto v = platform::getenv_utf8("VEXIL_TRACE_RENDER")) {
    s.trace_render = true;
    s.render_first = c_integer(v->c_str());
  }
  return s;
}

u64 DriverEvents::frame() const { return system_.spg.frame_count; }

void DriverEvents::print_registers() const {
  const u32* r = system_.context.r;
  for (u32 i = 0; i < 16; i += 4)
    std::fprintf(stderr, "  r%-2u %08x  r%-2u %08x  r%-2u %08x  r%-2u %08x\n", i, r[i], i + 1,
                 r[i + 1], i + 2, r[i + 2], i + 3, r[i + 3]);
}

// ---- Set-up. ----

void DriverEvents::install_core_hooks(pvr::Core& core, bool stop_on_ta, DumpState* dump) {
  if (stop_on_ta)
    core.first_ta_data_hook = [this] {
      // Set before the throw, as nothing after it in the hook runs.
      ta_seen = true;
      throw StopRun{"first TA FIFO data"};
    };
  // The dump replaces the texture trace when both are asked for.
  if (sw_.trace_texture)
    core.start_render_hook = [this](const std::vector<u32>& words) { trace_textures(words); };
  if (dump)
    core.start_render_hook = [dump](const std::vector<u32>& words) { dump_display_list(*dump, words); };
  if (sw_.trace_ta_pc) core.ta_block_hook = [this] { trace_ta_block(); };
  if (sw_.trace_render) {
    // The old hook is moved into the new lambda and called after the trace line. It may be empty,
    // when neither the dump nor the texture trace is on, hence the test before the call.
    auto previous = std::move(core.start_render_hook);
    core.start_render_hook = [this, previous = std::move(previous)](const std::vector<u32>& words) {
      if (frame() >= sw_.render_first) {
        const sh4::Context& c = system_.context;
        const size_t chunks = words.size() / 8;
        std::printf("render-pc frame %llu pc %08x pr %08x r15 %08x chunks %zu base %llu\n",
                    ull(frame()), c.pc, c.pr, c.r[15], chunks, ull(ta_block_index - chunks));
      }
      if (previous) previous(words);
    };
  }
}

void DriverEvents::trace_textures(const std::vector<u32>& words) const {
  // A decoder of its own per render: the trace must not disturb the window's.
  render::TaDecoder decoder;
  // Strips count when their whole tcw equals the traced word. A line is printed for every render,
  // even with zero uses.
  decoder.decode(words.data(), words.size());
  size_t uses = 0;
  for (const auto& list : decoder.scene.lists)
    for (const render::Strip& strip : list) uses += strip.tcw == sw_.trace_texture_word;
  std::printf("tex frame %llu: %zu\n", ull(frame()), uses);
}

void DriverEvents::install_sound_sink(aica::Aica& aica, host::AudioOut& audio, bool wav_on) {
  aica_ = &aica;
  audio_ = &audio;
  wav_enabled = wav_on;
  // Room for one minute of stereo, 5,292,000 values or about 10 MB, so the sample callback does
  // not reallocate during that time. Longer runs grow the vector up to kMaxWavValues.
  if (wav_enabled) wav.reserve(size_t{44100} * 2 * 60);
  aica.sample_sink = [this](s16 l, s16 r) { on_audio_sample(l, r); };
}

// Seed 0 selects host time and therefore cannot stand for a clock value itself. The seed counts
// from 1970 and the clock from 1950, so seed 1 stores 631152001. The first tick comes one full
// period later.
void DriverEvents::install_rtc(aica::Rtc& rtc, u64 seed) {
  rtc_ = &rtc;
  if (seed == 0) seed = u64(std::time(nullptr));
  rtc.seconds = u32(seed + kRtcEpochOffset);
  rtc.write_enable = 0;
  rtc_event = system_.scheduler.add_event("rtc", [this](u64, u64) { on_rtc(); });
  system_.scheduler.schedule(rtc_event, kRtcPeriod);
}

// The output files are opened before any event is added, so a false return leaves neither the
// watchdog nor the sampler scheduled, though hooks and memory settings made up to that point stay
// in place.
bool DriverEvents::install_watchdog(const std::string& write_hash_path,
                                    const std::string& write_log_path, bool mask_segment,
                                    u64 write_log_first, u64 write_log_count, u64 frames,
                                    u64 seconds, u64 sample_every) {
  mem::DcMemory& m = system_.memory;
  // At least one cycle, because a zero delay would make the event due again without guest time
  // passing. The line period is read once here; later changes to it do not alter the watchdog.
  watchdog_period = std::max<u64>(system_.spg.line_period, 1);
  if (sw_.stop_on_unmapped)
    m.unmapped_hook = [this](u32 a, u32 size, bool w) { on_unmapped_access(a, size, w); };
  if (!write_hash_path.empty()) {
    if (!write_hash.open(write_hash_path, "w")) {
      std::fprintf(stderr, "cannot write %s\n", write_hash_path.c_str());
      return false;
    }
    write_hash.print("# frame cycles hash writes\n");
    m.write_hash_enabled = true;
    m.mask_segment = mask_segment;
  }
  if (!write_log_path.empty()) {
    if (!write_log.open(write_log_path, "w")) {
      std::fprintf(stderr, "cannot write %s\n", write_log_path.c_str());
      return false;
    }
    m.write_hash_enabled = true;
    m.mask_segment = mask_segment;
    // A count of 0 means one million writes. The end saturates: starting 10 below the largest u64
    // with a count of 20 would wrap to a small number and select nothing, so it becomes the
    // largest u64.
    const u64 n = write_log_count ? write_log_count : 1000000;
    m.write_log_from = write_log_first;
    m.write_log_to = write_log_first > ~u64{0} - n ? ~u64{0} : write_log_first + n;
    m.write_log_hook = [this](u64 i, u32 a, u64 v, u32 size) { on_logged_write(i, a, v, size); };
  }
  max_frames = frames;
  // The app:: prefix is needed because the member of the same name hides the free function. Ten
  // seconds give 2,000,000,000 cycles; 0 means no limit.
  time_limit_cycles = seconds ? app::time_limit_cycles(seconds) : 0;
  watchdog_event =
      system_.scheduler.add_event("watchdog", [this](u64 now, u64) { on_watchdog(now); });
  system_.scheduler.schedule(watchdog_event, watchdog_period);
  sample_period = sample_every;
  // A period of 0 leaves the sampler unregistered, so on_sampler must not be reached through the
  // scheduler in that case.
  if (sample_period) {
    sampler_event =
        system_.scheduler.add_event("sampler", [this](u64 now, u64) { on_sampler(now); });
    system_.scheduler.schedule(sampler_event, sample_period);
  }
  return true;
}

void DriverEvents::install_watch() {
  if (!sw_.watch) return;
  mem::DcMemory& m = system_.memory;
  m.watch_begin = sw_.watch_begin;
  m.watch_end = sw_.watch_end;
  m.watch_hook = [this](u32 a, u32 v, u32 size) { on_watched_write(a, v, size); };
}

// ---- Events. ----

void DriverEvents::on_rtc() {
  // rtc_ is null until install_rtc has run.
  if (rtc_) ++rtc_->seconds;
  system_.scheduler.schedule(rtc_event, kRtcPeriod);
}

void DriverEvents::on_watchdog(u64 now) {
  const u64 f = frame();
  mem::DcMemory& m = system_.memory;
  // One line per frame, written at the first tick that sees a new frame number. last_hash_frame
  // starts as all ones so that frame 0 gets its line too. This comes before the limit checks, so
  // the frame that ends the run is still logged.
  if (write_hash.is_open() && f != last_hash_frame) {
    last_hash_frame = f;
    write_hash.print("%llu %llu %016llx %llu\n", ull(f), ull(now), ull(m.write_hash),
                     ull(m.write_count));
  }
  // Found by polling the fault table, so the registers printed are those at this tick, not at the
  // access itself; the message therefore says "by frame". on_unmapped_access reports at the access
  // instead.
  if (!first_unmapped && m.fault_table.total > 0) {
    first_unmapped = true;
    const sh4::Context& c = system_.context;
    std::fprintf(stderr,
                 "first unmapped access by frame %llu (%.3f guest s): pc 0x%08x pr 0x%08x r15 "
                 "0x%08x\n",
                 ull(f), double(now) / double(sh4_clock_hz), c.pc, c.pr, c.r[15]);
    print_registers();
    const std::vector<mem::FaultEntry> faults = m.fault_table.sorted();
    for (size_t i = 0; i < faults.size() && i < 8; ++i)
      std::fprintf(stderr, "  %s%u 0x%08x x%llu\n", faults[i].is_write ? "write" : "read",
                   faults[i].size, faults[i].address, ull(faults[i].count));
    if (sw_.stop_on_unmapped) throw StopRun{"first unmapped memory access"};
  }
  // A limit of 0 is off. With 100, the run stops at the first tick where the frame counter has
  // reached 100.
  if (max_frames && f >= max_frames) throw StopRun{"frame limit"};
  if (time_limit_cycles && now >= time_limit_cycles) throw StopRun{"time limit"};
  // Reached only when no stop was thrown, so a stopped run leaves the watchdog unarmed.
  system_.scheduler.schedule(watchdog_event, watchdog_period);
}

void DriverEvents::on_sampler(u64 now) {
  if (samples.size() >= max_samples) {
    // Stop sampling rather than grow without bound; the event is not re-armed.
    if (!samples_capped)
      std::fprintf(stderr, "sampler: %zu samples collected; the rest of the run is not sampled\n",
                   samples.size());
    samples_capped = true;
    return;
  }
  const sh4::Context& c = system_.context;
  // The context keeps the T flag in c.t, apart from sr, so bit 0 is merged in here: sr 0x400000F0
  // with t 1 is stored as 0x400000F1. The values follow the field order of CpuSample.
  samples.push_back({now, c.pc, c.r[15], c.r[10], (c.sr & ~1u) | (c.t & 1u), c.pr});
  system_.scheduler.schedule(sampler_event, sample_period);
}

// ---- Hooks. ----

void DriverEvents::on_unmapped_access(u32 address, u32 size, bool is_write) {
  if (first_unmapped) return;
  first_unmapped = true;
  const sh4::Context& c = system_.context;
  std::fprintf(stderr, "unmapped %s%u of 0x%08x at frame %llu: pc 0x%08x pr 0x%08x r15 0x%08x\n",
               is_write ? "write" : "read", size * 8, address, ull(frame()), c.pc, c.pr, c.r[15]);
  print_registers();
  std::fprintf(stderr, "  guest call chain: not available on this platform\n");
  throw StopRun{"first unmapped memory access"};
}

// Reports only; the guest carries on, so one run can show every write that reaches the hook.
void DriverEvents::on_watched_write(u32 address, u32 value, u32 size) {
  const sh4::Context& c = system_.context;
  std::fprintf(stderr, "watch: write%u 0x%08x = 0x%08x at pc 0x%08x pr 0x%08x r15 0x%08x frame %llu\n",
               size * 8, address, value, c.pc, c.pr, c.r[15], ull(frame()));
}

void DriverEvents::on_logged_write(u64 index, u32 address, u64 value, u32 size) {
  const sh4::Context& c = system_.context;
  write_log.print("%llu %08x %u %016llx pc %08x pr %08x\n", ull(index), address, size, ull(value),
                  c.pc, c.pr);
}

void DriverEvents::on_audio_sample(s16 left, s16 right) {
  // One ARM7 pc is taken per output sample, so the counts show where that processor spends its
  // time.
  if (aica_) arm7_histogram.add(aica_->arm7.pc);
  if (audio_) audio_->push(left, right);
  // Both channels are pushed together and the cap is even, so the buffer never ends on half a
  // pair. Past the cap, histogram and playback continue.
  if (wav_enabled && wav.size() < kMaxWavValues) {
    wav.push_back(left);
    wav.push_back(right);
  }
}

void DriverEvents::trace_ta_block() {
  const u64 f = frame();
  const sh4::Context& c = system_.context;
  // Both ends of the frame range are included.
  if (f >= sw_.ta_pc_first && f <= sw_.ta_pc_last)
    std::fprintf(stderr, "tachunk %llu %llu %08x %08x %08x\n", ull(f), ull(ta_block_index), c.pc,
                 c.pr, c.r[15]);
  if (sw_.ta_stack && c.pc == sw_.ta_stack_pc && f == sw_.ta_stack_frame) {
    OutputFile out;
    // Opened for appending, since several blocks in the chosen frame can come from the same pc;
    // each adds one record.
    if (out.open(sw_.ta_stack_file, "ab")) {
      // A record is the block index followed by 512 words from the stack pointer upwards, 2052
      // bytes in host byte order.
      u8 record[4 + 512 * 4];
      const u32 index = u32(ta_block_index);
      std::memcpy(record, &index, 4);
      const u32 sp = c.r[15];
      for (u32 i = 0; i < 512; ++i) {
        const u32 w = system_.memory.read32(sp + 4 * i);
        std::memcpy(record + 4 + 4 * i, &w, 4);
      }
      out.write(record, sizeof record);
      out.close();
    }
  }
  // Advanced after use and also for blocks outside the traced range, so the first block is 0 and
  // the indices are positions in the whole run.
  ++ta_block_index;
}

}  // namespace vexil::app
