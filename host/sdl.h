// The SDL calls and constants the front end uses, in their SDL3 form, under
// namespace vexil::sdl3. Where SDL3 is installed they are SDL3's own; where
// only SDL2 is (2.26 on the build machine), each is built on the closest SDL2
// call, and the comment on it says what differs. Host code calls them
// qualified (sdl3::SDL_OpenAudioDeviceStream) so that the same text compiles
// against either library.
//
// Audio part: device enumeration, one playback stream per device, queueing.
// Window part (further below): video, display modes, Vulkan surfaces, events,
// keyboard, gamepads, joysticks, virtual joysticks, preference folder.
#pragma once

// The build says which library it links (VEXIL_SDL3=1 for SDL3, as on
// Windows), so every file that includes this one agrees.
#ifndef VEXIL_SDL3
#define VEXIL_SDL3 0
#endif

#if VEXIL_SDL3
#include <vulkan/vulkan.h>
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>
#else
#include <vulkan/vulkan.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#endif

#include <new>
#include <vector>

namespace vexil::sdl3 {

#if VEXIL_SDL3

using ::SDL_AudioDeviceID;
using ::SDL_AudioFormat;
using ::SDL_AudioSpec;
using ::SDL_AudioStream;
using ::SDL_AudioStreamCallback;
using ::SDL_CreateAudioStream;
using ::SDL_GetAudioDeviceFormat;
using ::SDL_GetAudioStreamData;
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
inline constexpr SDL_AudioFormat kAudioF32 = SDL_AUDIO_F32;
inline constexpr Uint32 kInitAudio = SDL_INIT_AUDIO;

#else

// SDL3 names devices by id; SDL2 by index into its last enumeration. An id
// here is the SDL2 playback index + 1, so that 0 stays "no device", and the
// default playback device has SDL3's id.
using SDL_AudioDeviceID = Uint32;
using SDL_AudioFormat = Uint16;
inline constexpr SDL_AudioDeviceID kDefaultPlayback = 0xFFFFFFFFu;
inline constexpr SDL_AudioFormat kAudioS16LE = AUDIO_S16LSB;
inline constexpr SDL_AudioFormat kAudioF32 = AUDIO_F32SYS;
inline constexpr Uint32 kInitAudio = SDL_INIT_AUDIO;

struct SDL_AudioSpec {
  SDL_AudioFormat format;
  int channels;
  int freq;
};

struct SDL_AudioStream;
using SDL_AudioStreamCallback = void (*)(void* userdata, SDL_AudioStream* stream,
                                         int additional_amount, int total_amount);

// A stream bound to one opened SDL2 device in queue mode (no callback): SDL2
// converts from the requested format to the device's, as an SDL3 stream does.
// It has no separate input side, so the bytes "queued" are those the device
// has not yet consumed.
// With a callback, the SDL2 device callback asks it for what the device
// needs, and the data it puts is held in an SDL2 stream (`held`) until the
// device takes it; such a stream is used only from inside its callback.
// An unbound stream (SDL_CreateAudioStream) has no device and holds what is
// put until SDL_GetAudioStreamData takes it.
struct SDL_AudioStream {
  ::SDL_AudioDeviceID device = 0;  // SDL2's opened-device id
  SDL_AudioDeviceID logical = 0;   // the id it was opened with
  SDL_AudioStreamCallback callback = nullptr;
  void* userdata = nullptr;
  ::SDL_AudioStream* held = nullptr;
  Uint8 silence = 0;
};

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

inline void SDLCALL stream_callback_trampoline(void* userdata, Uint8* out, int len) {
  auto* s = static_cast<SDL_AudioStream*>(userdata);
  const int have = ::SDL_AudioStreamAvailable(s->held);
  if (have < len) s->callback(s->userdata, s, len - have, len);
  int got = ::SDL_AudioStreamGet(s->held, out, len);
  if (got < 0) got = 0;
  if (got < len) SDL_memset(out + got, s->silence, size_t(len - got));
}

inline SDL_AudioStream* SDL_OpenAudioDeviceStream(SDL_AudioDeviceID id, const SDL_AudioSpec* spec,
                                                  SDL_AudioStreamCallback callback,
                                                  void* userdata) {
  if (!spec) {
    ::SDL_SetError("no stream format given");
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
  auto* s = new SDL_AudioStream;
  s->logical = id;
  if (callback) {
    s->callback = callback;
    s->userdata = userdata;
    s->held = ::SDL_NewAudioStream(spec->format, Uint8(spec->channels), spec->freq, spec->format,
                                   Uint8(spec->channels), spec->freq);
    if (!s->held) {
      delete s;
      return nullptr;
    }
    want.callback = &stream_callback_trampoline;
    want.userdata = s;
  }
  ::SDL_AudioSpec have{};
  // SDL3 opens a stream's device paused; so does SDL2.
  const ::SDL_AudioDeviceID dev = ::SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (dev == 0) {
    if (s->held) ::SDL_FreeAudioStream(s->held);
    delete s;
    return nullptr;
  }
  s->device = dev;
  s->silence = have.silence;
  return s;
}

// A stream bound to no device: what is put in src's format comes out of
// SDL_GetAudioStreamData in dst's.
inline SDL_AudioStream* SDL_CreateAudioStream(const SDL_AudioSpec* src, const SDL_AudioSpec* dst) {
  if (!src || !dst) {
    ::SDL_SetError("no stream format given");
    return nullptr;
  }
  ::SDL_AudioStream* held = ::SDL_NewAudioStream(src->format, Uint8(src->channels), src->freq,
                                                 dst->format, Uint8(dst->channels), dst->freq);
  if (!held) return nullptr;
  auto* s = new SDL_AudioStream;
  s->held = held;
  return s;
}

inline int SDL_GetAudioStreamData(SDL_AudioStream* s, void* buf, int len) {
  if (!s || !s->held || !buf || len < 0) return -1;
  return ::SDL_AudioStreamGet(s->held, buf, len);
}

// SDL2 reports the format a device prefers; some drivers leave parts zero.
inline bool SDL_GetAudioDeviceFormat(SDL_AudioDeviceID id, SDL_AudioSpec* spec, int* sample_frames) {
  ::SDL_AudioSpec got{};
  int r = -1;
  if (id == kDefaultPlayback) {
    char* name = nullptr;
    r = ::SDL_GetDefaultAudioInfo(&name, &got, 0);
    ::SDL_free(name);
  } else if (id != 0) {
    r = ::SDL_GetAudioDeviceSpec(int(id - 1), 0, &got);
  }
  if (r != 0) return false;
  if (spec) *spec = SDL_AudioSpec{got.format, int(got.channels), got.freq};
  if (sample_frames) *sample_frames = int(got.samples);
  return true;
}

inline bool SDL_ResumeAudioStreamDevice(SDL_AudioStream* s) {
  if (!s || s->device == 0) return false;
  ::SDL_PauseAudioDevice(s->device, 0);
  return true;
}

inline SDL_AudioDeviceID SDL_GetAudioStreamDevice(SDL_AudioStream* s) {
  return s ? s->logical : 0;
}

inline bool SDL_PutAudioStreamData(SDL_AudioStream* s, const void* data, int len) {
  if (!s) return false;
  if (s->held) return ::SDL_AudioStreamPut(s->held, data, len) == 0;
  return ::SDL_QueueAudio(s->device, data, Uint32(len)) == 0;
}

inline int SDL_GetAudioStreamQueued(SDL_AudioStream* s) {
  if (!s) return -1;
  if (s->held) return ::SDL_AudioStreamAvailable(s->held);
  const Uint32 q = ::SDL_GetQueuedAudioSize(s->device);
  return q > 0x7FFFFFFFu ? 0x7FFFFFFF : int(q);
}

inline void SDL_DestroyAudioStream(SDL_AudioStream* s) {
  if (!s) return;
  // Closing waits for a running device callback to return.
  if (s->device) ::SDL_CloseAudioDevice(s->device);
  if (s->held) ::SDL_FreeAudioStream(s->held);
  delete s;
}

#endif

}  // namespace vexil::sdl3

// ---------------------------------------------------------------------------
// Window part.

namespace vexil::sdl3 {

#if VEXIL_SDL3

using ::SDL_AddGamepadMapping;
using ::SDL_AttachVirtualJoystick;
using ::SDL_ClearError;
using ::SDL_CloseGamepad;
using ::SDL_CreateWindow;
using ::SDL_DetachVirtualJoystick;
using ::SDL_GetJoystickAxis;
using ::SDL_GetJoystickButton;
using ::SDL_GetJoystickHat;
using ::SDL_DestroyWindow;
using ::SDL_DisplayID;
using ::SDL_DisplayMode;
using ::SDL_Event;
using ::SDL_Gamepad;
using ::SDL_GetCurrentDisplayMode;
using ::SDL_GetDesktopDisplayMode;
using ::SDL_GetDisplayForWindow;
using ::SDL_GetDisplayUsableBounds;
using ::SDL_GetFullscreenDisplayModes;
using ::SDL_GetGamepadAxisFromString;
using ::SDL_GetGamepadButtonFromString;
using ::SDL_GetGamepadName;
using ::SDL_GetGamepads;
using ::SDL_GetJoystickFromID;
using ::SDL_GetJoystickGUIDForID;
using ::SDL_GetJoystickNameForID;
using ::SDL_GetJoystickProductForID;
using ::SDL_GetJoysticks;
using ::SDL_GetJoystickVendorForID;
using ::SDL_GetKeyboardState;
using ::SDL_GetPrefPath;
using ::SDL_GetPrimaryDisplay;
using ::SDL_GetScancodeFromName;
using ::SDL_GetScancodeName;
using ::SDL_GetTicksNS;
using ::SDL_GetWindowSize;
using ::SDL_GetWindowSizeInPixels;
using ::SDL_GUIDToString;
using ::SDL_Init;
using ::SDL_IsGamepad;
using ::SDL_Joystick;
using ::SDL_JoystickID;
using ::SDL_OpenGamepad;
using ::SDL_PollEvent;
using ::SDL_PumpEvents;
using ::SDL_PushEvent;
using ::SDL_Rect;
using ::SDL_RumbleGamepad;
using ::SDL_SetJoystickVirtualAxis;
using ::SDL_SetJoystickVirtualButton;
using ::SDL_SetJoystickVirtualHat;
using ::SDL_SetWindowFullscreen;
using ::SDL_SetWindowFullscreenMode;
using ::SDL_SyncWindow;
using ::SDL_VirtualJoystickDesc;
using ::SDL_Vulkan_CreateSurface;
using ::SDL_Vulkan_GetInstanceExtensions;
using ::SDL_Window;
inline void init_virtual_joystick_desc(SDL_VirtualJoystickDesc& d) { SDL_INIT_INTERFACE(&d); }
inline const char* const* SDL_Vulkan_GetInstanceExtensions(SDL_Window*, Uint32* count) {
  return ::SDL_Vulkan_GetInstanceExtensions(count);
}
inline SDL_JoystickID gamepad_id(SDL_Gamepad* g) { return ::SDL_GetGamepadID(g); }
// Buttons and axes pass as plain ints here, as in the SDL2 form below.
inline bool SDL_GetGamepadButton(SDL_Gamepad* g, int button) {
  return ::SDL_GetGamepadButton(g, SDL_GamepadButton(button));
}
inline Sint16 SDL_GetGamepadAxis(SDL_Gamepad* g, int axis) {
  return ::SDL_GetGamepadAxis(g, SDL_GamepadAxis(axis));
}
inline const char* SDL_GetGamepadStringForAxis(int axis) {
  return ::SDL_GetGamepadStringForAxis(SDL_GamepadAxis(axis));
}
inline const char* SDL_GetGamepadStringForButton(int button) {
  return ::SDL_GetGamepadStringForButton(SDL_GamepadButton(button));
}
inline constexpr Uint32 kInitVideo = SDL_INIT_VIDEO;
inline constexpr Uint32 kInitGamepad = SDL_INIT_GAMEPAD;
inline constexpr Uint64 kWindowVulkan = SDL_WINDOW_VULKAN;
inline constexpr Uint64 kWindowResizable = SDL_WINDOW_RESIZABLE;
inline constexpr Uint64 kWindowFullscreen = SDL_WINDOW_FULLSCREEN;
inline constexpr Uint32 kEventQuit = SDL_EVENT_QUIT;
inline constexpr Uint32 kEventWindowCloseRequested = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
inline constexpr Uint32 kEventKeyDown = SDL_EVENT_KEY_DOWN;
inline constexpr Uint32 kEventJoystickAdded = SDL_EVENT_JOYSTICK_ADDED;
inline constexpr Uint32 kEventJoystickRemoved = SDL_EVENT_JOYSTICK_REMOVED;
inline constexpr Uint32 kEventGamepadAdded = SDL_EVENT_GAMEPAD_ADDED;
inline constexpr Uint32 kEventGamepadRemoved = SDL_EVENT_GAMEPAD_REMOVED;
inline constexpr Uint32 kEventGamepadAxisMotion = SDL_EVENT_GAMEPAD_AXIS_MOTION;
inline constexpr Uint32 kEventGamepadButtonDown = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
inline constexpr int kAxisLeftTrigger = SDL_GAMEPAD_AXIS_LEFT_TRIGGER;
inline constexpr int kAxisRightTrigger = SDL_GAMEPAD_AXIS_RIGHT_TRIGGER;
inline constexpr Uint16 kJoystickTypeGamepad = SDL_JOYSTICK_TYPE_GAMEPAD;

#else

using ::SDL_Rect;
using ::SDL_Window;
using SDL_Gamepad = ::SDL_GameController;
// SDL3's instance ids start at 1 (0 = none); SDL2's start at 0. Here an id
// is SDL2's + 1 wherever one passes through the shim.
using SDL_JoystickID = Uint32;
inline SDL_JoystickID id_from_sdl2(::SDL_JoystickID id) { return id < 0 ? 0 : SDL_JoystickID(id) + 1; }
inline ::SDL_JoystickID id_to_sdl2(SDL_JoystickID id) { return ::SDL_JoystickID(id) - 1; }
using ::SDL_Joystick;
// SDL3 names displays by id; here an id is the SDL2 display index + 1, so
// that 0 stays "no display".
using SDL_DisplayID = Uint32;

inline constexpr Uint32 kInitVideo = SDL_INIT_VIDEO;
inline constexpr Uint32 kInitGamepad = SDL_INIT_GAMECONTROLLER;
inline constexpr Uint64 kWindowVulkan = SDL_WINDOW_VULKAN;
inline constexpr Uint64 kWindowResizable = SDL_WINDOW_RESIZABLE;
// SDL3's full-screen flag without a chosen mode is desktop full screen.
inline constexpr Uint64 kWindowFullscreen = SDL_WINDOW_FULLSCREEN_DESKTOP;
inline constexpr int kAxisLeftTrigger = SDL_CONTROLLER_AXIS_TRIGGERLEFT;
inline constexpr int kAxisRightTrigger = SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
inline constexpr Uint16 kJoystickTypeGamepad = SDL_JOYSTICK_TYPE_GAMECONTROLLER;

// SDL3's event numbers; SDL2's events are translated into them (the window
// close request is SDL2's window event of kind CLOSE).
inline constexpr Uint32 kEventQuit = 0x100;
inline constexpr Uint32 kEventWindowCloseRequested = 0x210;
inline constexpr Uint32 kEventKeyDown = 0x300;
inline constexpr Uint32 kEventJoystickAdded = 0x605;
inline constexpr Uint32 kEventJoystickRemoved = 0x606;
inline constexpr Uint32 kEventGamepadAxisMotion = 0x650;
inline constexpr Uint32 kEventGamepadButtonDown = 0x651;
inline constexpr Uint32 kEventGamepadAdded = 0x653;
inline constexpr Uint32 kEventGamepadRemoved = 0x654;

// The fields of SDL3's event union that the front end reads.
struct SDL_Event {
  Uint32 type = 0;
  struct {
    SDL_Scancode scancode;
    SDL_Keycode key;
  } key{};
  struct {
    SDL_JoystickID which;
    Uint8 axis;
    Sint16 value;
  } gaxis{};
  struct {
    SDL_JoystickID which;
    Uint8 button;
  } gbutton{};
  ::SDL_Event raw{};  // the SDL2 event it came from
};

inline bool SDL_PollEvent(SDL_Event* out) {
  ::SDL_Event e;
  if (!::SDL_PollEvent(&e)) return false;
  if (!out) return true;
  *out = SDL_Event{};
  out->raw = e;
  switch (e.type) {
    case SDL_QUIT: out->type = kEventQuit; break;
    case SDL_WINDOWEVENT:
      out->type = e.window.event == SDL_WINDOWEVENT_CLOSE ? kEventWindowCloseRequested : 0x200;
      break;
    case SDL_KEYDOWN:
      out->type = kEventKeyDown;
      out->key.scancode = e.key.keysym.scancode;
      out->key.key = e.key.keysym.sym;
      break;
    case SDL_JOYDEVICEADDED: out->type = kEventJoystickAdded; break;
    case SDL_JOYDEVICEREMOVED: out->type = kEventJoystickRemoved; break;
    case SDL_CONTROLLERDEVICEADDED: out->type = kEventGamepadAdded; break;
    case SDL_CONTROLLERDEVICEREMOVED: out->type = kEventGamepadRemoved; break;
    case SDL_CONTROLLERAXISMOTION:
      out->type = kEventGamepadAxisMotion;
      out->gaxis = {id_from_sdl2(e.caxis.which), e.caxis.axis, e.caxis.value};
      break;
    case SDL_CONTROLLERBUTTONDOWN:
      out->type = kEventGamepadButtonDown;
      out->gbutton = {id_from_sdl2(e.cbutton.which), e.cbutton.button};
      break;
    default: out->type = 0x8000 + e.type; break;  // no SDL3 counterpart the front end reads
  }
  return true;
}

// Pushes the SDL2 form of an event built in SDL3 terms (tests use it to feed
// the poll). Only the events SDL_PollEvent above translates are supported.
inline bool SDL_PushEvent(SDL_Event* in) {
  ::SDL_Event e{};
  switch (in->type) {
    case kEventQuit: e.type = SDL_QUIT; break;
    case kEventWindowCloseRequested:
      e.type = SDL_WINDOWEVENT;
      e.window.event = SDL_WINDOWEVENT_CLOSE;
      break;
    case kEventKeyDown:
      e.type = SDL_KEYDOWN;
      e.key.state = SDL_PRESSED;
      e.key.keysym.scancode = in->key.scancode;
      e.key.keysym.sym = in->key.key;
      break;
    case kEventJoystickAdded: e.type = SDL_JOYDEVICEADDED; break;
    case kEventJoystickRemoved: e.type = SDL_JOYDEVICEREMOVED; break;
    case kEventGamepadAdded: e.type = SDL_CONTROLLERDEVICEADDED; break;
    case kEventGamepadRemoved: e.type = SDL_CONTROLLERDEVICEREMOVED; break;
    case kEventGamepadAxisMotion:
      e.type = SDL_CONTROLLERAXISMOTION;
      e.caxis.which = id_to_sdl2(in->gaxis.which);
      e.caxis.axis = in->gaxis.axis;
      e.caxis.value = in->gaxis.value;
      break;
    case kEventGamepadButtonDown:
      e.type = SDL_CONTROLLERBUTTONDOWN;
      e.cbutton.which = id_to_sdl2(in->gbutton.which);
      e.cbutton.button = in->gbutton.button;
      e.cbutton.state = SDL_PRESSED;
      break;
    default:
      ::SDL_SetError("event type not translated to SDL2");
      return false;
  }
  return ::SDL_PushEvent(&e) == 1;
}

inline bool SDL_Init(Uint32 flags) { return ::SDL_Init(flags) == 0; }
inline void SDL_ClearError() { ::SDL_ClearError(); }
inline void SDL_PumpEvents() { ::SDL_PumpEvents(); }
inline char* SDL_GetPrefPath(const char* org, const char* app) { return ::SDL_GetPrefPath(org, app); }
// SDL2's tick counter is in ms; the performance counter gives finer steps.
// Never 0, which the input poll reserves for "no earlier poll".
inline Uint64 SDL_GetTicksNS() {
  static const Uint64 freq = ::SDL_GetPerformanceFrequency();
  static const Uint64 base = ::SDL_GetPerformanceCounter();
  const Uint64 t = ::SDL_GetPerformanceCounter() - base;
  return (t / freq) * 1000000000ull + (t % freq) * 1000000000ull / freq + 1;
}

// SDL2 gives the array as bytes, SDL3 as bools; both read as "nonzero = down".
inline const Uint8* SDL_GetKeyboardState(int* numkeys) { return ::SDL_GetKeyboardState(numkeys); }
inline SDL_Scancode SDL_GetScancodeFromName(const char* name) { return ::SDL_GetScancodeFromName(name); }
inline const char* SDL_GetScancodeName(SDL_Scancode sc) { return ::SDL_GetScancodeName(sc); }

// --- Windows and displays.
inline SDL_Window* SDL_CreateWindow(const char* title, int w, int h, Uint64 flags) {
  return ::SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                            Uint32(flags));
}
inline void SDL_DestroyWindow(SDL_Window* w) { ::SDL_DestroyWindow(w); }
inline bool SDL_GetWindowSize(SDL_Window* w, int* width, int* height) {
  ::SDL_GetWindowSize(w, width, height);
  return true;
}
inline bool SDL_GetWindowSizeInPixels(SDL_Window* w, int* width, int* height) {
  ::SDL_Vulkan_GetDrawableSize(w, width, height);
  return true;
}
// SDL2 has no way to wait for the window system to apply pending changes;
// this only pumps events so that the resulting ones are seen.
inline bool SDL_SyncWindow(SDL_Window*) {
  ::SDL_PumpEvents();
  return true;
}

inline SDL_DisplayID SDL_GetPrimaryDisplay() { return ::SDL_GetNumVideoDisplays() > 0 ? 1 : 0; }
inline SDL_DisplayID SDL_GetDisplayForWindow(SDL_Window* w) {
  const int i = w ? ::SDL_GetWindowDisplayIndex(w) : -1;
  return i < 0 ? 0 : SDL_DisplayID(i + 1);
}
inline bool SDL_GetDisplayUsableBounds(SDL_DisplayID id, SDL_Rect* r) {
  return id != 0 && ::SDL_GetDisplayUsableBounds(int(id - 1), r) == 0;
}

// SDL3's mode record: refresh as a float (SDL2 rounds it to whole Hz).
struct SDL_DisplayMode {
  SDL_DisplayID displayID = 0;
  Uint32 format = 0;
  int w = 0;
  int h = 0;
  float pixel_density = 1.0f;
  float refresh_rate = 0.0f;
  ::SDL_DisplayMode raw{};
};

inline SDL_DisplayMode make_display_mode(SDL_DisplayID id, const ::SDL_DisplayMode& m) {
  SDL_DisplayMode out;
  out.displayID = id;
  out.format = m.format;
  out.w = m.w;
  out.h = m.h;
  out.refresh_rate = float(m.refresh_rate);
  out.raw = m;
  return out;
}

// SDL3 hands out pointers it owns until the display changes; here they live
// in per-display storage, replaced at the next query of the same display.
inline const SDL_DisplayMode* SDL_GetCurrentDisplayMode(SDL_DisplayID id) {
  static SDL_DisplayMode current[16];
  ::SDL_DisplayMode m;
  if (id == 0 || id > 16 || ::SDL_GetCurrentDisplayMode(int(id - 1), &m) != 0) return nullptr;
  current[id - 1] = make_display_mode(id, m);
  return &current[id - 1];
}
inline const SDL_DisplayMode* SDL_GetDesktopDisplayMode(SDL_DisplayID id) {
  static SDL_DisplayMode desktop[16];
  ::SDL_DisplayMode m;
  if (id == 0 || id > 16 || ::SDL_GetDesktopDisplayMode(int(id - 1), &m) != 0) return nullptr;
  desktop[id - 1] = make_display_mode(id, m);
  return &desktop[id - 1];
}
// A null-terminated array of modes in one SDL_malloc block, freed with SDL_free.
inline SDL_DisplayMode** SDL_GetFullscreenDisplayModes(SDL_DisplayID id, int* count) {
  if (count) *count = 0;
  if (id == 0) return nullptr;
  const int n = ::SDL_GetNumDisplayModes(int(id - 1));
  if (n < 0) return nullptr;
  const size_t bytes = sizeof(SDL_DisplayMode*) * size_t(n + 1) + sizeof(SDL_DisplayMode) * size_t(n);
  void* block = ::SDL_malloc(bytes);
  if (!block) return nullptr;
  auto** list = static_cast<SDL_DisplayMode**>(block);
  auto* modes = reinterpret_cast<SDL_DisplayMode*>(list + n + 1);
  int k = 0;
  for (int i = 0; i < n; ++i) {
    ::SDL_DisplayMode m;
    if (::SDL_GetDisplayMode(int(id - 1), i, &m) != 0) continue;
    new (&modes[k]) SDL_DisplayMode(make_display_mode(id, m));
    list[k] = &modes[k];
    ++k;
  }
  list[k] = nullptr;
  if (count) *count = k;
  return list;
}

// SDL3 keeps the chosen exclusive mode with the window; a null mode means
// desktop full screen. SDL2 keeps the mode too but always has one, so the
// choice is remembered in the window's data.
inline bool SDL_SetWindowFullscreenMode(SDL_Window* w, const SDL_DisplayMode* mode) {
  if (!w) return false;
  ::SDL_SetWindowData(w, "vexil.exclusive", mode ? w : nullptr);
  if (!mode) return true;
  return ::SDL_SetWindowDisplayMode(w, &mode->raw) == 0;
}
inline bool SDL_SetWindowFullscreen(SDL_Window* w, bool on) {
  if (!w) return false;
  Uint32 flags = 0;
  if (on)
    flags = ::SDL_GetWindowData(w, "vexil.exclusive") ? SDL_WINDOW_FULLSCREEN
                                                      : SDL_WINDOW_FULLSCREEN_DESKTOP;
  return ::SDL_SetWindowFullscreen(w, flags) == 0;
}

// --- Vulkan.
// SDL3 needs no window to list the extensions; SDL2 does, so the call takes
// one here (SDL3's form ignores it). The list lives until the next call.
inline const char* const* SDL_Vulkan_GetInstanceExtensions(SDL_Window* w, Uint32* count) {
  static std::vector<const char*> names;
  unsigned n = 0;
  if (count) *count = 0;
  if (!::SDL_Vulkan_GetInstanceExtensions(w, &n, nullptr)) return nullptr;
  names.assign(n, nullptr);
  if (!::SDL_Vulkan_GetInstanceExtensions(w, &n, names.data())) return nullptr;
  names.resize(n);
  if (count) *count = n;
  return names.data();
}
// SDL2 takes no allocator; one must not be given.
inline bool SDL_Vulkan_CreateSurface(SDL_Window* w, VkInstance instance,
                                     const VkAllocationCallbacks* allocator, VkSurfaceKHR* out) {
  if (allocator) {
    ::SDL_SetError("SDL2 cannot create a surface with an allocator");
    return false;
  }
  return ::SDL_Vulkan_CreateSurface(w, instance, out) == SDL_TRUE;
}

// --- Joysticks and gamepads. SDL3 works with instance ids throughout; SDL2
// opens and queries by device index, found here from the id.
inline int joystick_index_for_id(SDL_JoystickID id) {
  const int n = ::SDL_NumJoysticks();
  for (int i = 0; i < n; ++i)
    if (id != 0 && ::SDL_JoystickGetDeviceInstanceID(i) == id_to_sdl2(id)) return i;
  return -1;
}
inline SDL_JoystickID* list_joysticks(int* count, bool gamepads_only) {
  if (count) *count = 0;
  const int n = ::SDL_NumJoysticks();
  if (n < 0) return nullptr;
  auto* ids = static_cast<SDL_JoystickID*>(::SDL_malloc(sizeof(SDL_JoystickID) * size_t(n + 1)));
  if (!ids) return nullptr;
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (gamepads_only && !::SDL_IsGameController(i)) continue;
    const SDL_JoystickID id = id_from_sdl2(::SDL_JoystickGetDeviceInstanceID(i));
    if (id != 0) ids[k++] = id;
  }
  ids[k] = 0;
  if (count) *count = k;
  return ids;
}
inline SDL_JoystickID* SDL_GetJoysticks(int* count) { return list_joysticks(count, false); }
inline SDL_JoystickID* SDL_GetGamepads(int* count) { return list_joysticks(count, true); }
inline bool SDL_IsGamepad(SDL_JoystickID id) {
  const int i = joystick_index_for_id(id);
  return i >= 0 && ::SDL_IsGameController(i);
}
inline const char* SDL_GetJoystickNameForID(SDL_JoystickID id) {
  const int i = joystick_index_for_id(id);
  return i < 0 ? nullptr : ::SDL_JoystickNameForIndex(i);
}
inline Uint16 SDL_GetJoystickVendorForID(SDL_JoystickID id) {
  const int i = joystick_index_for_id(id);
  return i < 0 ? 0 : ::SDL_JoystickGetDeviceVendor(i);
}
inline Uint16 SDL_GetJoystickProductForID(SDL_JoystickID id) {
  const int i = joystick_index_for_id(id);
  return i < 0 ? 0 : ::SDL_JoystickGetDeviceProduct(i);
}
inline SDL_JoystickGUID SDL_GetJoystickGUIDForID(SDL_JoystickID id) {
  const int i = joystick_index_for_id(id);
  if (i < 0) return SDL_JoystickGUID{};
  return ::SDL_JoystickGetDeviceGUID(i);
}
inline void SDL_GUIDToString(SDL_JoystickGUID guid, char* text, int size) {
  ::SDL_JoystickGetGUIDString(guid, text, size);
}
inline SDL_Joystick* SDL_GetJoystickFromID(SDL_JoystickID id) {
  return id == 0 ? nullptr : ::SDL_JoystickFromInstanceID(id_to_sdl2(id));
}
inline int SDL_AddGamepadMapping(const char* mapping) { return ::SDL_GameControllerAddMapping(mapping); }

inline SDL_Gamepad* SDL_OpenGamepad(SDL_JoystickID id) {
  const int i = joystick_index_for_id(id);
  if (i < 0) {
    ::SDL_SetError("no joystick with id %d", int(id));
    return nullptr;
  }
  return ::SDL_GameControllerOpen(i);
}
inline void SDL_CloseGamepad(SDL_Gamepad* g) { ::SDL_GameControllerClose(g); }
inline const char* SDL_GetGamepadName(SDL_Gamepad* g) { return ::SDL_GameControllerName(g); }
inline bool SDL_GetGamepadButton(SDL_Gamepad* g, int button) {
  return ::SDL_GameControllerGetButton(g, SDL_GameControllerButton(button)) != 0;
}
inline Sint16 SDL_GetGamepadAxis(SDL_Gamepad* g, int axis) {
  return ::SDL_GameControllerGetAxis(g, SDL_GameControllerAxis(axis));
}
inline int SDL_GetGamepadButtonFromString(const char* s) { return ::SDL_GameControllerGetButtonFromString(s); }
inline int SDL_GetGamepadAxisFromString(const char* s) { return ::SDL_GameControllerGetAxisFromString(s); }
inline const char* SDL_GetGamepadStringForAxis(int axis) {
  return ::SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis));
}
inline const char* SDL_GetGamepadStringForButton(int button) {
  return ::SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
}
inline bool SDL_RumbleGamepad(SDL_Gamepad* g, Uint16 low, Uint16 high, Uint32 ms) {
  return ::SDL_GameControllerRumble(g, low, high, ms) == 0;
}
inline SDL_JoystickID gamepad_id(SDL_Gamepad* g) {
  return id_from_sdl2(::SDL_JoystickInstanceID(::SDL_GameControllerGetJoystick(g)));
}

// --- Virtual joysticks. SDL2's description differs in layout; the fields
// the front end sets are the same. SDL2 returns a device index, turned into
// the instance id that SDL3 returns (0 on failure, as in SDL3).
using SDL_VirtualJoystickDesc = ::SDL_VirtualJoystickDesc;
inline void init_virtual_joystick_desc(SDL_VirtualJoystickDesc& d) {
  d = SDL_VirtualJoystickDesc{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
}
inline SDL_JoystickID SDL_AttachVirtualJoystick(const SDL_VirtualJoystickDesc* desc) {
  const int index = ::SDL_JoystickAttachVirtualEx(desc);
  if (index < 0) return 0;
  return id_from_sdl2(::SDL_JoystickGetDeviceInstanceID(index));
}
inline bool SDL_GetJoystickButton(SDL_Joystick* j, int button) { return ::SDL_JoystickGetButton(j, button) != 0; }
inline Sint16 SDL_GetJoystickAxis(SDL_Joystick* j, int axis) { return ::SDL_JoystickGetAxis(j, axis); }
inline Uint8 SDL_GetJoystickHat(SDL_Joystick* j, int hat) { return ::SDL_JoystickGetHat(j, hat); }
inline bool SDL_DetachVirtualJoystick(SDL_JoystickID id) {
  const int i = joystick_index_for_id(id);
  return i >= 0 && ::SDL_JoystickDetachVirtual(i) == 0;
}
inline bool SDL_SetJoystickVirtualButton(SDL_Joystick* j, int button, bool down) {
  return ::SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0) == 0;
}
inline bool SDL_SetJoystickVirtualAxis(SDL_Joystick* j, int axis, Sint16 value) {
  return ::SDL_JoystickSetVirtualAxis(j, axis, value) == 0;
}
inline bool SDL_SetJoystickVirtualHat(SDL_Joystick* j, int hat, Uint8 value) {
  return ::SDL_JoystickSetVirtualHat(j, hat, value) == 0;
}

#endif

}  // namespace vexil::sdl3

// ---------------------------------------------------------------------------
// Haptics part: what the haptics read of a gamepad (vendor, product, type,
// connection, its joystick and that joystick's capabilities) and the raw
// joystick calls they drive it with.

namespace vexil::sdl3 {

#if VEXIL_SDL3

using ::SDL_GetBooleanProperty;
using ::SDL_GetGamepadConnectionState;
using ::SDL_GetGamepadJoystick;
using ::SDL_GetGamepadProduct;
using ::SDL_GetGamepadVendor;
using ::SDL_GetJoystickProperties;
using ::SDL_JoystickConnectionState;
using ::SDL_PropertiesID;
using ::SDL_RumbleJoystick;
using ::SDL_RumbleJoystickTriggers;
using ::SDL_SendJoystickEffect;
inline int SDL_GetGamepadType(SDL_Gamepad* g) { return int(::SDL_GetGamepadType(g)); }
inline constexpr int kGamepadTypeXboxOne = SDL_GAMEPAD_TYPE_XBOXONE;
inline constexpr SDL_JoystickConnectionState kConnectionWireless = SDL_JOYSTICK_CONNECTION_WIRELESS;

#else

inline Uint16 SDL_GetGamepadVendor(SDL_Gamepad* g) { return ::SDL_GameControllerGetVendor(g); }
inline Uint16 SDL_GetGamepadProduct(SDL_Gamepad* g) { return ::SDL_GameControllerGetProduct(g); }
inline SDL_Joystick* SDL_GetGamepadJoystick(SDL_Gamepad* g) {
  return g ? ::SDL_GameControllerGetJoystick(g) : nullptr;
}

// SDL3's gamepad types, numbered as SDL3 numbers them. SDL2's types without
// an SDL3 counterpart read as the standard type (1).
inline constexpr int kGamepadTypeXboxOne = 3;
inline int SDL_GetGamepadType(SDL_Gamepad* g) {
  if (!g) return 0;
  switch (::SDL_GameControllerGetType(g)) {
    case SDL_CONTROLLER_TYPE_UNKNOWN: return 0;
    case SDL_CONTROLLER_TYPE_XBOX360: return 2;
    case SDL_CONTROLLER_TYPE_XBOXONE: return kGamepadTypeXboxOne;
    case SDL_CONTROLLER_TYPE_PS3: return 4;
    case SDL_CONTROLLER_TYPE_PS4: return 5;
    case SDL_CONTROLLER_TYPE_PS5: return 6;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return 7;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return 8;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return 9;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return 10;
    default: return 1;
  }
}

// SDL3's connection states: -1 invalid, 0 unknown, 1 wired, 2 wireless.
// SDL2 cannot tell the connection; it tells the power source, so a pad on
// its battery reads as wireless and a pad that reports being wired as wired.
using SDL_JoystickConnectionState = int;
inline constexpr SDL_JoystickConnectionState kConnectionWireless = 2;
inline SDL_JoystickConnectionState SDL_GetGamepadConnectionState(SDL_Gamepad* g) {
  ::SDL_Joystick* j = SDL_GetGamepadJoystick(g);
  if (!j) return -1;
  switch (::SDL_JoystickCurrentPowerLevel(j)) {
    case SDL_JOYSTICK_POWER_WIRED: return 1;
    case SDL_JOYSTICK_POWER_EMPTY:
    case SDL_JOYSTICK_POWER_LOW:
    case SDL_JOYSTICK_POWER_MEDIUM:
    case SDL_JOYSTICK_POWER_FULL: return kConnectionWireless;
    default: return 0;
  }
}

// SDL3 keeps a joystick's capabilities as properties. Here a properties id
// is the joystick's instance id (as passed through the shim), and only the
// rumble capabilities are answered; any other name gives the default.
using SDL_PropertiesID = Uint32;
inline SDL_PropertiesID SDL_GetJoystickProperties(SDL_Joystick* j) {
  return j ? id_from_sdl2(::SDL_JoystickInstanceID(j)) : 0;
}
inline bool SDL_GetBooleanProperty(SDL_PropertiesID props, const char* name, bool default_value) {
  ::SDL_Joystick* j = SDL_GetJoystickFromID(props);
  if (!j || !name) return default_value;
  if (SDL_strcmp(name, "SDL.joystick.cap.rumble") == 0) return ::SDL_JoystickHasRumble(j);
  if (SDL_strcmp(name, "SDL.joystick.cap.trigger_rumble") == 0)
    return ::SDL_JoystickHasRumbleTriggers(j);
  return default_value;
}

inline bool SDL_RumbleJoystick(SDL_Joystick* j, Uint16 low, Uint16 high, Uint32 ms) {
  return j && ::SDL_JoystickRumble(j, low, high, ms) == 0;
}
inline bool SDL_RumbleJoystickTriggers(SDL_Joystick* j, Uint16 left, Uint16 right, Uint32 ms) {
  return j && ::SDL_JoystickRumbleTriggers(j, left, right, ms) == 0;
}
inline bool SDL_SendJoystickEffect(SDL_Joystick* j, const void* data, int size) {
  return j && ::SDL_JoystickSendEffect(j, data, size) == 0;
}

#endif

}  // namespace vexil::sdl3
