/*
 * Feeds collected stereo samples to an SDL audio stream and limits how far its queue can grow.
 * Until open succeeds, push does nothing; after that, full batches pass through hand_over_batch,
 * which may drop them, while flush sends a partial one regardless. Closing discards both the
 * partial batch and whatever the stream still holds.
 */
#include "host/audio_output.h"

#include <cmath>

#include "host/sdl.h"
#include "sh4/fpmode.h"

namespace vexil::host {

AudioOut::~AudioOut() { close(); }

// Leaves error alone, because open calls this after recording a failure there.
void AudioOut::close() {
  if (stream_) {
    sdl3::SDL_DestroyAudioStream(stream_);
    stream_ = nullptr;
  }
  batch_.clear();
  device_name.clear();
}

bool AudioOut::open(s32 rate_hz, const std::string& device) {
  // SDL's audio thread starts here and keeps the mode it inherits.
  sh4::ScopedDefaultFpEnv fp;
  close();
  rate = rate_hz;
  error.clear();
  if (!sdl3::SDL_InitSubSystem(sdl3::kInitAudio)) {
    error = std::string("SDL_InitSubSystem(audio): ") + sdl3::SDL_GetError();
    return false;
  }
  const sdl3::SDL_AudioSpec spec{sdl3::kAudioS16LE, 2, rate};
  sdl3::SDL_AudioDeviceID chosen = sdl3::kDefaultPlayback;
  if (!device.empty()) {
    int count = 0;
    if (sdl3::SDL_AudioDeviceID* ids = sdl3::SDL_GetAudioPlaybackDevices(&count)) {
      // The first exact match wins, and its id is copied out before the list is freed.
      for (int i = 0; i < count; ++i) {
        const char* name = sdl3::SDL_GetAudioDeviceName(ids[i]);
        if (name && device == name) {
          chosen = ids[i];
          break;
        }
      }
      sdl3::SDL_free(ids);
    }
  }
  stream_ = sdl3::SDL_OpenAudioDeviceStream(chosen, &spec, nullptr, nullptr);
  if (!stream_ && chosen != sdl3::kDefaultPlayback) {
    chosen = sdl3::kDefaultPlayback;
    stream_ = sdl3::SDL_OpenAudioDeviceStream(chosen, &spec, nullptr, nullptr);
  }
  if (!stream_) {
    error = std::string("SDL_OpenAudioDeviceStream: ") + sdl3::SDL_GetError();
    return false;
  }
  // SDL opens such a stream with its device paused, so nothing plays without this call.
  if (!sdl3::SDL_ResumeAudioStreamDevice(stream_)) {
    error = std::string("SDL_ResumeAudioStreamDevice: ") + sdl3::SDL_GetError();
    close();
    return false;
  }
  sdl3::SDL_AudioDeviceID id = sdl3::SDL_GetAudioStreamDevice(stream_);
  if (id == 0) id = chosen;
  const char* name = sdl3::SDL_GetAudioDeviceName(id);
  device_name = (name && *name) ? name : "system default";
  batch_.reserve(2 * kBatchFrames);
  return true;
}

s16 AudioOut::scale(s16 sample) const {
  // Exact in double (a float times a 16-bit value), and lround rounds halves
  // away from zero whatever the host rounding mode is.
  const long v = std::lround(double(volume) * double(sample));
  // At volume 0.5 a sample of 3 gives 1.5 and becomes 2, and -3 becomes -2.
  return s16(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

void AudioOut::hand_over_batch() {
  // Measured before this batch is added: with a target of 8192, a queue of 32768 bytes is exactly
  // 8192 frames, so the batch still goes in and the queue reaches 8704.
  const int queued = sdl3::SDL_GetAudioStreamQueued(stream_);
  if (queued <= 0 && blocks != 0) ++ran_dry;
  if (should_drop(queued, target_frames)) {
    // Relies on the batch being full, as it is when push calls this.
    dropped += kBatchFrames;
  } else {
    sdl3::SDL_PutAudioStreamData(stream_, batch_.data(), int(batch_.size() * sizeof(s16)));
    ++blocks;
  }
  batch_.clear();
}

void AudioOut::flush() {
  if (!stream_ || batch_.empty()) return;
  sdl3::SDL_PutAudioStreamData(stream_, batch_.data(), int(batch_.size() * sizeof(s16)));
  ++blocks;
  batch_.clear();
}

u32 AudioOut::queued_frames() const {
  if (!stream_) return 0;
  const int q = sdl3::SDL_GetAudioStreamQueued(stream_);
  // A frame is two 16-bit samples, 4 bytes; frames still waiting in batch_ are not counted.
  return q > 0 ? u32(q) / 4 : 0;
}

std::vector<std::string> list_audio_devices() {
  std::vector<std::string> names;
  if (!sdl3::SDL_InitSubSystem(sdl3::kInitAudio)) return names;
  int count = 0;
  sdl3::SDL_AudioDeviceID* ids = sdl3::SDL_GetAudioPlaybackDevices(&count);
  if (ids) {
    for (int i = 0; i < count; ++i) {
      const char* name = sdl3::SDL_GetAudioDeviceName(ids[i]);
      if (!name || !*name) continue;
      bool seen = false;
      // AudioOut::open takes the first device with a given name, so a repeated name would offer no
      // extra choice.
      for (const std::string& n : names) seen = seen || n == name;
      if (!seen) names.emplace_back(name);
    }
    sdl3::SDL_free(ids);
  }
  // SDL counts subsystem initialisations, so this undoes only the one above and an open AudioOut
  // keeps playing.
  sdl3::SDL_QuitSubSystem(sdl3::kInitAudio);
  return names;
}

}  // namespace vexil::host
