// The sampling profiler.
#include "app/profiler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/modules.h"
#include "platform/platform.h"
#include "platform/signals.h"

namespace vexil {

Profiler::~Profiler() {
  // Destroying a std::thread that is still joinable ends the process, so the sampler has to be
  // joined first.
  if (running_.load()) stop();
}

void Profiler::start(int interval_ms) {
  if (running_.load()) return;
  // The counterpart of duplicating the main thread's handle: without a way
  // to sample this thread the profiler stays off.
  if (!platform::sampler_attach()) return;
  attached_ = true;
  interval_ = std::max(interval_ms, 1);
  // count drops every sample while the table does not have kSlotCount slots, so the table is built
  // before the thread starts.
  reset_table();
  executable_base_ = platform::image_base();
  load_modules();
  // Set before the thread exists: sample_loop returns at once if it reads false.
  running_.store(true);
  sampler_ = std::thread([this] { sample_loop(); });
}

bool Profiler::start_from_environment() {
  std::optional<std::string> value = platform::getenv_utf8("VEXIL_PROFILE");
  if (!value) return false;
  // atoi gives 0 for text that is not a number, and start raises that to 1, so "abc" samples every
  // millisecond.
  start(std::atoi(value->c_str()));
  return running();
}

void Profiler::stop() {
  // The order matters: clear the flag, join, then detach, so that no sample is in progress when
  // the attachment goes away. The join can last one sleep interval plus one sample.
  running_.store(false);
  if (sampler_.joinable()) sampler_.join();
  if (attached_) {
    platform::sampler_detach();
    attached_ = false;
  }
}

void Profiler::load_modules() {
  modules_.clear();
  for (const platform::LoadedModule& m : platform::loaded_modules()) {
    const uintptr_t span = m.end - m.start;
    Module out;
    out.base = m.base;
    out.start = m.start;
    // A span above 32 bits is clamped, since a plain cast would wrap it to a small size and lose
    // most of the module.
    out.size = span > std::numeric_limits<u32>::max() ? std::numeric_limits<u32>::max()
                                                       : static_cast<u32>(span);
    out.name = m.name;
    modules_.push_back(std::move(out));
  }
}

void Profiler::sample_loop() {
  // The crash report can run on this thread too; a fault here needs a stack
  // of its own like the main thread's.
  platform::ThreadAltStack alt_stack;
  using Clock = std::chrono::steady_clock;
  while (running_.load()) {
    const s64 now = Clock::now().time_since_epoch().count();
    const s64 step = interval_ > 0 ? interval_ * 1000000 : 0;  // steady_clock ticks are ns
    // The deadline saturates because now + step could overflow a signed 64-bit value, which is
    // undefined. An interval of 5 gives a step of 5,000,000 ticks.
    const s64 deadline =
        step > 0 && now > std::numeric_limits<s64>::max() - step ? std::numeric_limits<s64>::max()
                                                                  : now + step;
    std::this_thread::sleep_until(Clock::time_point(Clock::duration(deadline)));
    // stop may have been called during the sleep, so the flag is read again before the main thread
    // is interrupted.
    if (!running_.load()) break;
    const uintptr_t address = platform::sampler_sample(kSampleTimeoutMs);
    if (address == 0) continue;
    count(address);
  }
}

void Profiler::count(u64 address) {
  if (address == 0 || slots_.size() != kSlotCount) return;
  // The hash drops the two low bits, but slots compare the full address: 0x1000 and 0x1002 both
  // start at slot 0x400 and end up in separate slots.
  u32 index = static_cast<u32>(address >> 2) & kSlotMask;
  for (int probe = 0; probe < kMaxProbes; ++probe) {
    Slot& s = slots_[index];
    if (s.address == address) {
      ++s.count;
      return;
    }
    // Slots are not freed between resets, so the first free one proves that the address is not
    // stored further along the probe path.
    if (s.address == 0) {
      s.address = address;
      s.count = 1;
      return;
    }
    index = (index + 1) & kSlotMask;
  }
  // The neighbourhood is full: the sample is dropped.
}

// Reads the table without a lock, so call it once the sampler has stopped.
std::string Profiler::report_text(u64 frames) const {
  if (slots_.empty()) return {};
  std::vector<Slot> used;
  u64 total = 0;
  for (const Slot& s : slots_) {
    if (s.address == 0) continue;
    used.push_back(s);
    total += s.count;
  }
  if (total == 0) return {};
  std::sort(used.begin(), used.end(),
            [](const Slot& a, const Slot& b) { return a.count > b.count; });

  std::string out;
  char line[512];
  const double per_frame = frames ? static_cast<double>(total) / static_cast<double>(frames) : 0.0;
  std::snprintf(line, sizeof line,
                "profile: %llu samples over %llu frames (%.0f per frame), top addresses:\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(frames),
                per_frame);
  out += line;
  const size_t shown = std::min(used.size(), kReportedAddresses);
  for (size_t i = 0; i < shown; ++i) {
    const Slot& s = used[i];
    // The share is of all counted samples, not just of the addresses shown; samples dropped by
    // count are in neither figure.
    const double share = s.count * 100.0 / static_cast<double>(total);
    const Module* holder = nullptr;
    for (const Module& m : modules_) {
      // Comparing the difference with size avoids computing start + size, which could overflow at
      // the top of the address space.
      if (s.address >= m.start && s.address - m.start < m.size) {
        holder = &m;
        break;
      }
    }
    // The executable is recognised by where it is loaded, not by its name, so
    // a renamed program still reports offsets the link map resolves.
    if (holder && holder->base != executable_base_) {
      std::snprintf(line, sizeof line, "profile:   %-24s +%08llx %5.1f%%  %llu\n",
                    holder->name.c_str(), static_cast<unsigned long long>(s.address - holder->base),
                    share, static_cast<unsigned long long>(s.count));
    } else {
      // An address that no listed module holds is printed here too, measured from the executable's
      // base.
      std::snprintf(line, sizeof line, "profile:   rva %08llx  %5.1f%%  %llu\n",
                    static_cast<unsigned long long>(s.address - executable_base_), share,
                    static_cast<unsigned long long>(s.count));
    }
    out += line;
  }
  return out;
}

void Profiler::report(u64 frames) const {
  const std::string text = report_text(frames);
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vexil
