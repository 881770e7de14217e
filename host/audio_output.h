// AudioOut: plays the sound chip's stereo output through one SDL audio
// stream. Frames are collected into batches of 512 and a whole batch is
// dropped when the device already holds more than the queue target, so the
// delay between the title and the speakers stays bounded when the guest runs
// ahead of real time. Main thread only; SDL plays the queue on its own thread.
#pragma once
#include <string>
#include <vector>

#include "sh4/types.h"

#if VEXIL_SDL3
struct SDL_AudioStream;
namespace vexil::sdl3 {
using ::SDL_AudioStream;
#else
namespace vexil::sdl3 {
struct SDL_AudioStream;
#endif
}

namespace vexil::host {

class AudioOut {
 public:
  static constexpr u32 kBatchFrames = 512;
  static constexpr u32 kDefaultTargetFrames = 8192;

  AudioOut() = default;
  ~AudioOut();
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;

  // Opens a 16-bit stereo stream at rate on the device named exactly device
  // (the default device when empty or when no device has that name; a named
  // device that fails to open falls back to the default once). false leaves
  // the reason in error and no stream open.
  bool open(s32 rate, const std::string& device);
  void close();
  bool is_open() const { return stream_ != nullptr; }

  // One frame: scaled by the volume, collected, handed over in batches.
  void push(s16 left, s16 right) {
    if (!stream_) return;
    if (volume >= 0.9995f) {
      batch_.push_back(left);
      batch_.push_back(right);
    } else {
      batch_.push_back(scale(left));
      batch_.push_back(scale(right));
    }
    ++played;
    if (batch_.size() >= 2 * kBatchFrames) hand_over_batch();
  }
  // Hands a partial batch over, with no drop rule.
  void flush();
  // Frames SDL still holds; 0 when closed.
  u32 queued_frames() const;
  void set_volume(float v) { volume = v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v); }

  // The drop rule: a full batch is discarded when the stream already holds
  // more than target frames (queued_bytes as SDL reports it; not positive
  // counts as empty).
  static bool should_drop(int queued_bytes, u32 target) {
    const u64 frames = queued_bytes > 0 ? u64(queued_bytes) / 4 : 0;
    return frames > target;
  }

  u32 target_frames = kDefaultTargetFrames;
  u64 played = 0;   // frames accepted while open, dropped ones included
  u64 dropped = 0;  // frames discarded by the drop rule
  u64 blocks = 0;   // batches handed to SDL
  u64 ran_dry = 0;  // batches after the first that found SDL's queue empty: the device starved
  s32 rate = 44100;
  float volume = 1.0f;
  std::string device_name;  // the device opened, or "system default"
  std::string error;        // the last failure of open

 private:
  s16 scale(s16 sample) const;
  void hand_over_batch();

  sdl3::SDL_AudioStream* stream_ = nullptr;
  std::vector<s16> batch_;
};

// The distinct names of the playback devices, in SDL's order.
std::vector<std::string> list_audio_devices();

}  // namespace vexil::host
