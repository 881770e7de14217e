// The SDL calls and constants the front end uses, in their SDL3 form, under
// namespace vexil::sdl3. Where SDL3 is installed they are SDL3's own; where
// only SDL2 is (2.26 on the build machine), each is built on the closest SDL2
// call, and the comment on it says what differs. Host code calls them
// qualified (sdl3::SDL_OpenAudioDeviceStream) so that the same text compiles
// against either library.
//
// Audio part: device enumeration, one playback stream per device, queueing.
#pragma once

#if __has_include(<SDL3/SDL.h>)
#include <SDL3/SDL.h>
#define VEXIL_SDL3 1
#else
#include <SDL2/SDL.h>
#define VEXIL_SDL3 0
#endif

namespace vexil::sdl3 {

#if VEXIL_SDL3

using ::SDL_AudioDeviceID;
using ::SDL_AudioFormat;
using ::SDL_AudioSpec;
using ::SDL_AudioStream;
using ::SDL_AudioStreamCallback;
using ::SDL_DestroyAudioStream;
using ::SDL_free;
using ::SDL_GetAudioDeviceName;
using ::SDL_GetAudioPlaybackDevices;
using ::SDL_GetAudioStreamDevice;
using ::SDL_GetAudioStreamQueued;
using ::SDL_GetError;
using ::SDL_InitSubSystem;
using ::SDL_OpenAudioDeviceStream;
using ::SDL_PutAudioStreamData;
using ::SDL_QuitSubSystem;
using ::SDL_ResumeAudioStreamDevice;
inline constexpr SDL_AudioDeviceID kDefaultPlayback = SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK;
inline constexpr SDL_AudioFormat kAudioS16LE = SDL_AUDIO_S16LE;
inline constexpr Uint32 kInitAudio = SDL_INIT_AUDIO;

#else

// SDL3 names devices by id; SDL2 by index into its last enumeration. An id
// here is the SDL2 playback index + 1, so that 0 stays "no device", and the
// default playback device has SDL3's id.
using SDL_AudioDeviceID = Uint32;
using SDL_AudioFormat = Uint16;
inline constexpr SDL_AudioDeviceID kDefaultPlayback = 0xFFFFFFFFu;
inline constexpr SDL_AudioFormat kAudioS16LE = AUDIO_S16LSB;
inline constexpr Uint32 kInitAudio = SDL_INIT_AUDIO;

struct SDL_AudioSpec {
  SDL_AudioFormat format;
  int channels;
  int freq;
};

// A stream bound to one opened SDL2 device in queue mode (no callback): SDL2
// converts from the requested format to the device's, as an SDL3 stream does.
// It has no separate input side, so the bytes "queued" are those the device
// has not yet consumed.
struct SDL_AudioStream {
  ::SDL_AudioDeviceID device = 0;  // SDL2's opened-device id
  SDL_AudioDeviceID logical = 0;   // the id it was opened with
};

using SDL_AudioStreamCallback = void (*)(void* userdata, SDL_AudioStream* stream,
                                         int additional_amount, int total_amount);

inline bool SDL_InitSubSystem(Uint32 flags) { return ::SDL_InitSubSystem(flags) == 0; }
inline void SDL_QuitSubSystem(Uint32 flags) { ::SDL_QuitSubSystem(flags); }
inline const char* SDL_GetError() { return ::SDL_GetError(); }
inline void SDL_free(void* p) { ::SDL_free(p); }

// The playback devices, as an SDL_malloc'ed array the caller frees with
// SDL_free; null (with count 0) when SDL2 cannot enumerate them.
inline SDL_AudioDeviceID* SDL_GetAudioPlaybackDevices(int* count) {
  if (count) *count = 0;
  const int n = ::SDL_GetNumAudioDevices(0);
  if (n < 0) return nullptr;
  auto* ids = static_cast<SDL_AudioDeviceID*>(::SDL_malloc(sizeof(SDL_AudioDeviceID) * (n + 1)));
  if (!ids) return nullptr;
  for (int i = 0; i < n; ++i) ids[i] = SDL_AudioDeviceID(i) + 1;
  ids[n] = 0;
  if (count) *count = n;
  return ids;
}

// The default device's name comes from SDL2's default-device query, which
// many SDL2 drivers cannot answer: then null, as SDL3 gives for an unknown id.
inline const char* SDL_GetAudioDeviceName(SDL_AudioDeviceID id) {
  if (id == kDefaultPlayback) {
    static char* cached = nullptr;
    char* name = nullptr;
    ::SDL_AudioSpec spec;
    if (::SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0 || !name) return nullptr;
    ::SDL_free(cached);
    cached = name;
    return cached;
  }
  if (id == 0) return nullptr;
  return ::SDL_GetAudioDeviceName(int(id - 1), 0);
}

inline SDL_AudioStream* SDL_OpenAudioDeviceStream(SDL_AudioDeviceID id, const SDL_AudioSpec* spec,
                                                  SDL_AudioStreamCallback callback,
                                                  void* userdata) {
  (void)userdata;
  if (!spec || callback) {
    ::SDL_SetError("only queue-mode streams are offered on SDL2");
    return nullptr;
  }
  const char* name = nullptr;
  if (id != kDefaultPlayback) {
    name = SDL_GetAudioDeviceName(id);
    if (!name) {
      ::SDL_SetError("no audio device with id %u", unsigned(id));
      return nullptr;
    }
  }
  ::SDL_AudioSpec want{};
  want.freq = spec->freq;
  want.format = spec->format;
  want.channels = Uint8(spec->channels);
  want.samples = 1024;
  want.callback = nullptr;
  ::SDL_AudioSpec have{};
  // SDL3 opens a stream's device paused; so does SDL2.
  const ::SDL_AudioDeviceID dev = ::SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (dev == 0) return nullptr;
  auto* s = new SDL_AudioStream;
  s->device = dev;
  s->logical = id;
  return s;
}

inline bool SDL_ResumeAudioStreamDevice(SDL_AudioStream* s) {
  if (!s) return false;
  ::SDL_PauseAudioDevice(s->device, 0);
  return true;
}

inline SDL_AudioDeviceID SDL_GetAudioStreamDevice(SDL_AudioStream* s) {
  return s ? s->logical : 0;
}

inline bool SDL_PutAudioStreamData(SDL_AudioStream* s, const void* data, int len) {
  if (!s) return false;
  return ::SDL_QueueAudio(s->device, data, Uint32(len)) == 0;
}

inline int SDL_GetAudioStreamQueued(SDL_AudioStream* s) {
  if (!s) return -1;
  const Uint32 q = ::SDL_GetQueuedAudioSize(s->device);
  return q > 0x7FFFFFFFu ? 0x7FFFFFFF : int(q);
}

inline void SDL_DestroyAudioStream(SDL_AudioStream* s) {
  if (!s) return;
  ::SDL_CloseAudioDevice(s->device);
  delete s;
}

#endif

}  // namespace vexil::sdl3
