// Haptics: the jump pack's vibration and the player's block state carried to
// the host pads through the optional haptics library brisquel, loaded at run
// time from the executable's folder after a version test. A DualSense on USB
// gets voice-coil haptics rendered into its own four-channel audio endpoint
// (and optionally its speaker) plus adaptive triggers; an Xbox pad four-motor
// rumble; a Pro Controller HD rumble reports. Every other pad, and any pad
// the library could not take over, keeps the window's plain SDL rumble.
//
// Main thread only, except dualsense_audio_callback, which SDL runs on its
// audio thread; each pad's dsp_mutex guards its DSP handle between the two.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/sdl.h"
#include "host/trigger_effects.h"
#include "maple/jump_pack.h"
#include "sh4/types.h"

namespace vexil::host {

struct HapticsSettings {
  bool rumble = false;
  bool trigger_feedback = false;
  bool trigger_resistance = false;
  bool speaker = false;
  int strength = 100;        // 10..100
  int trigger_strength = 3;  // 1..8
  int resistance_left = 3;   // 1..8
  int resistance_right = 1;  // 1..8
  int resistance_zone = 1;   // 0..9
  int speaker_level = 60;    // 0..100

  bool any_on() const { return rumble || trigger_feedback || trigger_resistance || speaker; }
  bool triggers_on() const { return trigger_feedback || trigger_resistance; }
};

// The library's exports, as C functions. Time stamps are steady-clock
// microseconds, halves 0 and 1, handles opaque.
namespace brisquel {
using VersionFn = u32 (*)();
using EngineCreateFn = void* (*)(u8 wireless, u8 one);
using EngineDestroyFn = void (*)(void* engine);
using SettingsDefaultFn = int (*)(u8* settings32);
using EngineApplySettingsFn = void (*)(void* engine, const u8* settings32);
using EnginePushHalfSampleFn = void (*)(void* engine, u64 micros, u8 half, float low_amplitude,
                                        float low_hz, float high_amplitude, float high_hz);
using EngineTickFn = int (*)(void* engine, u64 micros, u8* report10);
using DspCreateFn = void* (*)(int strength, u8 one);
using DspDestroyFn = void (*)(void* dsp);
using DspSetHalfTargetFn = void (*)(void* dsp, u8 half, float low_amplitude, float low_hz,
                                    float high_amplitude, float high_hz);
using DspSetSpeakerFn = void (*)(void* dsp, int level);
using DspFillFn = int (*)(void* dsp, float* frames, int frame_count);
using SpeakerBlockFn = int (*)(u8 on, u8* report47);
using TriggerBlockFn = int (*)(u8 side, const u8* effect11, u8* report47);
using XboxCreateFn = void* (*)(u8 wireless);
using XboxDestroyFn = void (*)(void* xbox);
using XboxPushHalfSampleFn = void (*)(void* xbox, u64 micros, u8 half, float low_amplitude,
                                      float low_hz, float high_amplitude, float high_hz);
using XboxTickFn = int (*)(void* xbox, u64 micros, u16* levels4);
}  // namespace brisquel

// The loaded library. Any entry point may be null; every use checks it.
struct HapticsLibrary {
  bool tried = false;
  bool loaded = false;
  std::string error;
  brisquel::VersionFn version = nullptr;
  brisquel::EngineCreateFn engine_create = nullptr;
  brisquel::EngineDestroyFn engine_destroy = nullptr;
  brisquel::SettingsDefaultFn settings_default = nullptr;
  brisquel::EngineApplySettingsFn engine_apply_settings = nullptr;
  brisquel::EnginePushHalfSampleFn engine_push_half_sample = nullptr;
  brisquel::EngineTickFn engine_tick = nullptr;
  brisquel::DspCreateFn dsp_create = nullptr;
  brisquel::DspDestroyFn dsp_destroy = nullptr;
  brisquel::DspSetHalfTargetFn dsp_set_half_target = nullptr;
  brisquel::DspSetSpeakerFn dsp_set_speaker = nullptr;
  brisquel::DspFillFn dsp_fill_f32 = nullptr;
  brisquel::SpeakerBlockFn speaker_block = nullptr;
  brisquel::TriggerBlockFn trigger_block = nullptr;
  brisquel::XboxCreateFn xbox_create = nullptr;
  brisquel::XboxDestroyFn xbox_destroy = nullptr;
  brisquel::XboxPushHalfSampleFn xbox_push_half_sample = nullptr;
  brisquel::XboxTickFn xbox_tick = nullptr;

  // At most once: later calls return the first outcome.
  bool load();

 private:
  void* handle_ = nullptr;
};

// The library's file name beside the executable on this platform.
std::string haptics_library_file_name();

enum class PadKind { DualSense = 0, Xbox = 1, ProController = 2 };
const char* pad_kind_name(PadKind kind);

struct HalfTarget {
  float low_amplitude = 0;
  float low_hz = 0;
  float high_amplitude = 0;
  float high_hz = 0;
};

struct HapticPad {
  sdl3::SDL_Gamepad* gamepad = nullptr;
  sdl3::SDL_Joystick* joystick = nullptr;
  const HapticsLibrary* library = nullptr;
  PadKind kind = PadKind::DualSense;
  bool wireless = false;
  bool driven = false;
  bool triggers = false;
  bool triggers_pending = false;
  bool effect_active = false;
  double effect_end = 0;
  std::mutex dsp_mutex;
  void* dsp = nullptr;
  sdl3::SDL_AudioStream* stream = nullptr;
  sdl3::SDL_AudioDeviceID audio_device = 0;
  double endpoint_retry = 0;
  bool speaker_on = false;
  bool report_refused = false;
  void* xbox = nullptr;
  bool trigger_rumble = false;
  void* engine = nullptr;
};

class Haptics {
 public:
  Haptics() = default;
  ~Haptics();
  Haptics(const Haptics&) = delete;
  Haptics& operator=(const Haptics&) = delete;

  void configure(const HapticsSettings& s);
  void attach(sdl3::SDL_Gamepad* gamepad);
  void detach(sdl3::SDL_Gamepad* gamepad);
  bool drives(sdl3::SDL_Gamepad* gamepad) const;
  void play_effect(const maple::JumpPack::Effect& effect);
  void set_block(float value);
  void tick();
  const HapticsSettings& settings() const { return settings_; }
  const std::string& status() const { return status_; }
  void release_all();

  // Inspection, for tests and diagnostics.
  const HapticsLibrary& library() const { return library_; }
  HapticsLibrary& library() { return library_; }
  const std::vector<std::unique_ptr<HapticPad>>& pads() const { return pads_; }
  const TriggerEffects& trigger_state() const { return trigger_state_; }
  float block() const { return block_; }

  // How a pad is connected (SDL's connection state, 2 = wireless). Tests
  // stand in for SDL here: SDL2's virtual pads are never wireless.
  sdl3::SDL_JoystickConnectionState (*connection_state)(sdl3::SDL_Gamepad*) =
      &sdl3::SDL_GetGamepadConnectionState;
  // The playback device a DualSense's haptics go to, 0 when there is none:
  // the first whose name contains "DualSense" or "Wireless Controller" and
  // whose format reads with at least 4 channels. Called with SDL's audio
  // subsystem running. Tests stand in for it: test drivers name no pad.
  sdl3::SDL_AudioDeviceID (*find_endpoint)() = &find_dualsense_endpoint;
  static sdl3::SDL_AudioDeviceID find_dualsense_endpoint();

 private:
  void open_audio_endpoint(HapticPad& pad, double now);
  void set_speaker(HapticPad& pad, bool on);
  void push_targets(HapticPad& pad, u8 half, const HalfTarget& target);
  void send_trigger_effects(HapticPad& pad, int side, const TriggerEffect& record);
  void release_pad(HapticPad& pad);
  void update_status();
  void refuse_report(HapticPad& pad);
  HapticPad* pad_for(sdl3::SDL_Gamepad* gamepad) const;
  bool active() const { return settings_.any_on() && library_.loaded; }

  HapticsSettings settings_;
  HapticsLibrary library_;
  std::vector<std::unique_ptr<HapticPad>> pads_;
  TriggerEffects trigger_state_;
  float block_ = 0;
  std::string status_ = "haptics: off";
  // SDL's audio subsystem was started for an endpoint search; stopped again
  // once every pad is released.
  bool audio_started_ = false;
};

// SDL's audio-thread callback for a DualSense pad's haptics stream
// (userdata = the HapticPad): fills whole 4-channel float frames in blocks
// of 256 from the pad's DSP, or silence when there is none or the fill fails.
void dualsense_audio_callback(void* userdata, sdl3::SDL_AudioStream* stream, int additional_amount,
                              int total_amount);

// Seconds on the steady clock since its first reading in the process.
double haptics_now();
// The steady clock in microseconds.
u64 steady_micros();
// VEXIL_BRISQUEL_TRACE is set (read once per process).
bool haptics_trace_enabled();

}  // namespace vexil::host
