/*
 * Turns jump-pack effects and a block level into output for attached pads, through a library
 * loaded at run time. configure must come first: it clamps the settings and loads the library, and
 * until that succeeds attach, play_effect and tick return at once. attach picks a backend per pad;
 * play_effect then hands both halves of each driven pad a target, and tick ends expired effects,
 * fetches Xbox and Pro Controller output and sends trigger changes. DualSense rumble takes another
 * path: SDL's audio thread pulls samples from the pad's DSP, which the main thread steers under
 * dsp_mutex. Release silences a pad before destroying its handles.
 */
#include "host/haptics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/library.h"
#include "platform/platform.h"

namespace vexil::host {

namespace {

constexpr u16 kSonyVendor = 0x054C;
constexpr u16 kDualSense = 0x0CE6;
constexpr u16 kDualSenseEdge = 0x0DF2;
constexpr u16 kNintendoVendor = 0x057E;
constexpr u16 kProController = 0x2009;
// attach tests this vendor without a product id, so any pad carrying it is treated as an Xbox pad.
constexpr u16 kMicrosoftVendor = 0x045E;

// The library's report calls receive a bare pointer and no size, so the buffers declared with
// these two lengths must be as large as what those calls write.
constexpr int kReportBytes = 47;
constexpr int kProReportBytes = 10;
// Both HD rumble halves centred with zero amplitude.
constexpr u8 kProNeutralReport[kProReportBytes] = {0x10, 0x00, 0x00, 0x01, 0x40,
                                                   0x40, 0x00, 0x00, 0x01, 0x40};

// The pad's haptics endpoint: four float channels at 48 kHz.
constexpr int kEndpointChannels = 4;
constexpr int kEndpointRate = 48000;
// 4 channels of 4-byte floats make 16 bytes per frame; the callback converts between SDL's byte
// counts and DSP frames with this.
constexpr int kFrameBytes = kEndpointChannels * int(sizeof(float));
// 256 frames last about 5.3 ms at 48 kHz. This also sets the size of the callback's stack buffer,
// 256 * 16 = 4096 bytes.
constexpr int kBlockFrames = 256;
// A failed search for the endpoint is repeated at most this often.
constexpr double kEndpointRetrySeconds = 2.0;

// Stamps for trace lines come from SDL's clock, whose zero differs from that of haptics_now, so
// they cannot be compared directly with effect_end or endpoint_retry.
double trace_time() { return double(sdl3::SDL_GetTicksNS()) * 1e-9; }

// The cast is unchecked: Fn has to match the export's real signature, because a mismatch would
// only show up when the pointer is called.
template <class Fn>
Fn lookup(void* handle, const char* name) {
  return reinterpret_cast<Fn>(platform::library_symbol(handle, name));
}

}  // namespace

double haptics_now() {
  // The static is initialised before the second clock reading, so the first call returns a value
  // at or just above 0 and no call returns a negative one.
  static const std::chrono::steady_clock::time_point zero = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - zero).count();
}

u64 steady_micros() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // Integer division drops the fraction: 1999 ns gives 1 microsecond.
  return u64(ns) / 1000u;
}

bool haptics_trace_enabled() {
  // Only the variable's presence counts, so setting it to 0 also turns tracing on.
  static const bool on = platform::getenv_utf8("VEXIL_BRISQUEL_TRACE").has_value();
  return on;
}

std::string haptics_library_file_name() {
  return std::string("brisquel") + platform::kLibraryExtension;
}

const char* pad_kind_name(PadKind kind) {
  switch (kind) {
    case PadKind::DualSense: return "DualSense";
    case PadKind::Xbox: return "Xbox";
    case PadKind::ProController: return "Pro Controller";
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new kind is added but not named here.
  return "?";
}

// --- The library.

bool HapticsLibrary::load() {
  // A failure is remembered like a success, so placing the library beside the game or changing the
  // variable later has no effect on this object; error keeps the first reason.
  if (tried) return loaded;
  tried = true;
  const std::optional<std::string> sw = platform::getenv_utf8("VEXIL_BRISQUEL");
  if (sw && *sw == "0") {
    error = "switched off by VEXIL_BRISQUEL=0";
    return false;
  }
  void* h = nullptr;
  switch (platform::open_library_beside_executable(haptics_library_file_name(), h)) {
    case platform::LibraryOpen::opened: break;
    case platform::LibraryOpen::no_executable:
      error = "cannot find the game executable";
      return false;
    case platform::LibraryOpen::folder_too_long:
      error = "the game's folder path is too long";
      return false;
    case platform::LibraryOpen::not_found:
      error = "brisquel.dll not found beside the game";
      return false;
  }
  // The version is tested before any other export is looked up. Masking off the low byte accepts
  // 0x500 to 0x5FF: 0x503 passes and is traced as 0.5.3, while 0x600 is refused.
  version = lookup<brisquel::VersionFn>(h, "brisquel_version");
  if (!version || (version() & 0xFFFFFF00u) != 0x500u) {
    platform::free_library(h);
    // The pointer refers to code in the library just released, so it must not stay callable.
    version = nullptr;
    error = "brisquel.dll is a different version";
    return false;
  }
  // None of these lookups is checked here. Each use tests the pointers it needs, so a missing
  // export disables the features built on it and load still succeeds.
  engine_create = lookup<brisquel::EngineCreateFn>(h, "brisquel_engine_create");
  engine_destroy = lookup<brisquel::EngineDestroyFn>(h, "brisquel_engine_destroy");
  settings_default = lookup<brisquel::SettingsDefaultFn>(h, "brisquel_settings_default");
  engine_apply_settings =
      lookup<brisquel::EngineApplySettingsFn>(h, "brisquel_engine_apply_settings");
  engine_push_half_sample =
      lookup<brisquel::EnginePushHalfSampleFn>(h, "brisquel_engine_push_half_sample");
  engine_tick = lookup<brisquel::EngineTickFn>(h, "brisquel_engine_tick");
  dsp_create = lookup<brisquel::DspCreateFn>(h, "brisquel_dualsense_dsp_create");
  dsp_destroy = lookup<brisquel::DspDestroyFn>(h, "brisquel_dualsense_dsp_destroy");
  dsp_set_half_target =
      lookup<brisquel::DspSetHalfTargetFn>(h, "brisquel_dualsense_dsp_set_half_target");
  dsp_set_speaker = lookup<brisquel::DspSetSpeakerFn>(h, "brisquel_dualsense_dsp_set_speaker");
  dsp_fill_f32 = lookup<brisquel::DspFillFn>(h, "brisquel_dualsense_dsp_fill_f32");
  speaker_block = lookup<brisquel::SpeakerBlockFn>(h, "brisquel_hd_haptics_speaker_block");
  trigger_block = lookup<brisquel::TriggerBlockFn>(h, "brisquel_hd_haptics_trigger_block");
  xbox_create = lookup<brisquel::XboxCreateFn>(h, "brisquel_xbox_rumble_create");
  xbox_destroy = lookup<brisquel::XboxDestroyFn>(h, "brisquel_xbox_rumble_destroy");
  xbox_push_half_sample =
      lookup<brisquel::XboxPushHalfSampleFn>(h, "brisquel_xbox_rumble_push_half_sample");
  xbox_tick = lookup<brisquel::XboxTickFn>(h, "brisquel_xbox_rumble_tick");
  // Kept until the process ends: pads and the audio thread hold its entry points.
  handle_ = h;
  // Set last, once the pointers are filled in, because active() relies on it to let the other
  // methods use them.
  loaded = true;
  return true;
}

// --- Settings and pads.

Haptics::~Haptics() { release_all(); }

void Haptics::configure(const HapticsSettings& s) {
  settings_ = s;
  if (haptics_trace_enabled())
    std::printf("[%8.3f] brisquel: configure rumble=%d feedback=%d resistance=%d speaker=%d\n",
                trace_time(), int(s.rumble), int(s.trigger_feedback), int(s.trigger_resistance),
                int(s.speaker));
  // Out-of-range values are pulled to the nearest limit rather than rejected: a strength of 5
  // becomes 10, and 250 becomes 100. The trace line above shows the switches as they were passed
  // in.
  settings_.strength = std::clamp(s.strength, 10, 100);
  settings_.trigger_strength = std::clamp(s.trigger_strength, 1, 8);
  settings_.resistance_left = std::clamp(s.resistance_left, 1, 8);
  settings_.resistance_right = std::clamp(s.resistance_right, 1, 8);
  settings_.resistance_zone = std::clamp(s.resistance_zone, 0, 9);
  settings_.speaker_level = std::clamp(s.speaker_level, 0, 100);
  // The speaker plays through the haptics stream, which only rumble opens.
  if (!settings_.rumble) settings_.speaker = false;
  // Tested after the speaker rule, so asking for the speaker alone, with rumble off, counts as
  // everything off and does not load the library.
  if (!settings_.any_on()) {
    status_ = "haptics: off";
    return;
  }
  if (!library_.load()) {
    status_ = "haptics: " + library_.error;
    return;
  }
  // With no pad yet this reads "haptics: on, no supported pad yet"; pads
  // attached before a second configure stay listed.
  update_status();
  if (haptics_trace_enabled()) {
    const u32 v = library_.version();
    std::printf("brisquel: loaded version %u.%u.%u\n", unsigned((v >> 16) & 0xFF),
                unsigned((v >> 8) & 0xFF), unsigned(v & 0xFF));
  }
}

HapticPad* Haptics::pad_for(sdl3::SDL_Gamepad* gamepad) const {
  if (!gamepad) return nullptr;
  for (const auto& p : pads_)
    if (p->gamepad == gamepad) return p.get();
  return nullptr;
}

// False for a pad that is unknown, has triggers only, or is a DualSense whose audio stream has not
// opened yet. The caller can use this to decide whether plain rumble is still needed.
bool Haptics::drives(sdl3::SDL_Gamepad* gamepad) const {
  const HapticPad* p = pad_for(gamepad);
  return p && p->driven;
}

void Haptics::attach(sdl3::SDL_Gamepad* gamepad) {
  // A second attach of the same gamepad is ignored, which keeps one entry and one set of library
  // handles per pad. The early returns below leave the pad out of pads_, so pad_for does not find
  // it.
  if (!gamepad || !active() || pad_for(gamepad)) return;
  const HapticsLibrary& lib = library_;
  const u16 vendor = sdl3::SDL_GetGamepadVendor(gamepad);
  const u16 product = sdl3::SDL_GetGamepadProduct(gamepad);
  auto pad = std::make_unique<HapticPad>();
  pad->gamepad = gamepad;
  pad->joystick = sdl3::SDL_GetGamepadJoystick(gamepad);
  pad->library = &library_;
  pad->wireless = connection_state(gamepad) == sdl3::kConnectionWireless;
  // The reference outlives the moves into pads_ below, since moving a unique_ptr leaves the
  // HapticPad where it is. The audio callback depends on the same fixed address, which is why
  // pads_ holds pointers and not the pads themselves.
  HapticPad& p = *pad;

  if (vendor == kSonyVendor && (product == kDualSense || product == kDualSenseEdge)) {
    // Over Bluetooth the pad has no haptics audio endpoint.
    if (p.wireless) {
      if (haptics_trace_enabled()) std::printf("brisquel: DualSense over Bluetooth: plain rumble\n");
      return;
    }
    p.kind = PadKind::DualSense;
    // With rumble off the pad gets no DSP and can still be used for its triggers.
    if (settings_.rumble && lib.dsp_create && lib.dsp_fill_f32) {
      p.dsp = lib.dsp_create(settings_.strength, 1);
      if (!p.dsp) return;
    }
    p.triggers = settings_.triggers_on() && lib.trigger_block;
    // Makes the next tick send both trigger effects even if neither has changed, because this pad
    // has not received the current state.
    p.triggers_pending = true;
    // The pad joins the list before the endpoint is opened, because a successful open rebuilds the
    // status text from pads_. driven stays false until then, and tick repeats the search if this
    // one fails.
    pads_.push_back(std::move(pad));
    open_audio_endpoint(p, haptics_now());
  } else if (vendor == kNintendoVendor && product == kProController) {
    if (!settings_.rumble || !lib.engine_create || !lib.engine_push_half_sample ||
        !lib.engine_tick)
      return;
    p.kind = PadKind::ProController;
    p.engine = lib.engine_create(u8(p.wireless), 1);
    if (!p.engine) return;
    if (lib.settings_default && lib.engine_apply_settings) {
      u8 block[32] = {};
      // Default settings are optional: they are applied only when the library reports 0 for
      // filling the block, and the pad is driven either way.
      if (lib.settings_default(block) == 0) lib.engine_apply_settings(p.engine, block);
    }
    p.driven = true;
    pads_.push_back(std::move(pad));
  } else {
    // Either test is enough: SDL's gamepad type or the vendor id. Pads that pass neither are left
    // alone.
    const bool xbox_like = sdl3::SDL_GetGamepadType(gamepad) == sdl3::kGamepadTypeXboxOne ||
                           vendor == kMicrosoftVendor;
    if (!xbox_like || !settings_.rumble || !lib.xbox_create || !lib.xbox_push_half_sample ||
        !lib.xbox_tick)
      return;
    p.kind = PadKind::Xbox;
    p.xbox = lib.xbox_create(u8(p.wireless));
    if (!p.xbox) return;
    p.driven = true;
    // Trigger motors are used only where SDL reports the capability; with no joystick handle or no
    // such property the flag stays false.
    if (p.joystick)
      p.trigger_rumble = sdl3::SDL_GetBooleanProperty(
          sdl3::SDL_GetJoystickProperties(p.joystick), "SDL.joystick.cap.trigger_rumble", false);
    pads_.push_back(std::move(pad));
  }

  if (haptics_trace_enabled()) {
    const char* name = sdl3::SDL_GetGamepadName(gamepad);
    std::printf("brisquel: attached \"%s\" (%s)\n", name && *name ? name : "?",
                pad_kind_name(p.kind));
  }
  update_status();
}

void Haptics::detach(sdl3::SDL_Gamepad* gamepad) {
  HapticPad* p = pad_for(gamepad);
  if (!p) return;
  if (haptics_trace_enabled()) std::printf("[%8.3f] brisquel: releasing the pad\n", trace_time());
  release_pad(*p);
  // p came from pads_, so the search always finds it. Erasing destroys the HapticPad, hence
  // release_pad has to be finished with it first.
  pads_.erase(std::find_if(pads_.begin(), pads_.end(),
                           [p](const std::unique_ptr<HapticPad>& q) { return q.get() == p; }));
  update_status();
}

// Can be called repeatedly, and the destructor does so. Settings and the loaded library are kept,
// so pads can be attached again afterwards.
void Haptics::release_all() {
  for (auto& p : pads_) release_pad(*p);
  pads_.clear();
  // SDL counts subsystem starts, so this one quit balances the single successful start recorded by
  // audio_started_. It follows the pads' release because their streams need the subsystem.
  if (audio_started_) {
    audio_started_ = false;
    sdl3::SDL_QuitSubSystem(sdl3::kInitAudio);
  }
  trigger_state_.reset();
  status_ = "haptics: off";
}

void Haptics::release_pad(HapticPad& pad) {
  const HapticsLibrary& lib = library_;
  // Zero targets and trigger-off effects go out while the handles and flags are still set;
  // push_targets and send_trigger_effects do nothing without them. The caller removes the pad from
  // pads_.
  if (pad.driven) {
    push_targets(pad, 0, HalfTarget{});
    push_targets(pad, 1, HalfTarget{});
  }
  if (pad.triggers) {
    send_trigger_effects(pad, 0, TriggerEffect::off());
    send_trigger_effects(pad, 1, TriggerEffect::off());
  }
  switch (pad.kind) {
    case PadKind::DualSense: {
      // Has to precede taking the DSP away, since set_speaker returns early when pad.dsp is null
      // and the speaker-off report would not be sent.
      if (pad.speaker_on) set_speaker(pad, false);
      void* dsp = nullptr;
      {
        // The lock covers only the hand-over; a callback that runs after it finds no DSP and plays
        // silence. Holding it while the stream is destroyed could deadlock, because destruction
        // waits for a callback that may itself be waiting for this mutex.
        std::lock_guard<std::mutex> lock(pad.dsp_mutex);
        dsp = pad.dsp;
        pad.dsp = nullptr;
      }
      // Destroying the stream waits for a running callback, so the DSP is
      // no longer in use once it is gone.
      if (sdl3::SDL_AudioStream* s = pad.stream) {
        pad.stream = nullptr;
        sdl3::SDL_DestroyAudioStream(s);
      }
      if (dsp && lib.dsp_destroy) lib.dsp_destroy(dsp);
      break;
    }
    case PadKind::Xbox:
      if (pad.joystick) {
        // The zero targets pushed above reach the motors only through xbox_tick, and no tick
        // follows for this pad, so the motors are stopped directly. The Pro Controller's neutral
        // report below serves the same purpose.
        sdl3::SDL_RumbleJoystick(pad.joystick, 0, 0, 0);
        if (pad.trigger_rumble) sdl3::SDL_RumbleJoystickTriggers(pad.joystick, 0, 0, 0);
      }
      if (pad.xbox && lib.xbox_destroy) lib.xbox_destroy(pad.xbox);
      pad.xbox = nullptr;
      break;
    case PadKind::ProController:
      if (pad.joystick)
        sdl3::SDL_SendJoystickEffect(pad.joystick, kProNeutralReport, kProReportBytes);
      if (pad.engine && lib.engine_destroy) lib.engine_destroy(pad.engine);
      pad.engine = nullptr;
      break;
  }
  pad.driven = false;
  pad.triggers = false;
  pad.effect_active = false;
}

// Builds text such as "haptics: on (DualSense USB, triggers, speaker)"; a second pad would
// continue it with ", Xbox BT" before the closing bracket.
void Haptics::update_status() {
  if (!settings_.any_on()) {
    status_ = "haptics: off";
    return;
  }
  if (!library_.loaded) {
    status_ = "haptics: " + library_.error;
    return;
  }
  std::string s = "haptics: on";
  bool listed = false;
  for (const auto& p : pads_) {
    // A DualSense still waiting for its endpoint, with no triggers in use, is left out of the
    // list.
    if (!p->driven && !p->triggers) continue;
    s += listed ? ", " : " (";
    listed = true;
    s += pad_kind_name(p->kind);
    s += p->wireless ? " BT" : " USB";
    if (p->triggers && settings_.triggers_on()) s += ", triggers";
    if (p->speaker_on) s += ", speaker";
  }
  status_ = listed ? s + ")" : "haptics: on, no supported pad yet";
}

// --- The DualSense audio endpoint.

sdl3::SDL_AudioDeviceID Haptics::find_dualsense_endpoint() {
  int count = 0;
  sdl3::SDL_AudioDeviceID* ids = sdl3::SDL_GetAudioPlaybackDevices(&count);
  sdl3::SDL_AudioDeviceID found = 0;
  for (int i = 0; ids && i < count && found == 0; ++i) {
    const char* name = sdl3::SDL_GetAudioDeviceName(ids[i]);
    if (!name || (!std::strstr(name, "DualSense") && !std::strstr(name, "Wireless Controller")))
      continue;
    sdl3::SDL_AudioSpec spec{};
    int frames = 0;
    // The channel test passes over a device that has a matching name but only a stereo format,
    // since the haptics need all four channels.
    if (sdl3::SDL_GetAudioDeviceFormat(ids[i], &spec, &frames) &&
        spec.channels >= kEndpointChannels)
      found = ids[i];
  }
  // SDL hands ownership of the ID array to the caller. The null of a failed query may be passed
  // here too.
  sdl3::SDL_free(ids);
  return found;
}

// Called from attach and again on every tick, so the tests below must be cheap. An open stream
// ends the call at once, and endpoint_retry starts at 0, which lets the first attempt through
// immediately.
void Haptics::open_audio_endpoint(HapticPad& pad, double now) {
  const HapticsLibrary& lib = library_;
  if (pad.kind != PadKind::DualSense) return;
  if ((!settings_.rumble && !settings_.speaker) || pad.stream || !lib.dsp_create ||
      !lib.dsp_fill_f32 || now < pad.endpoint_retry)
    return;
  // Set before anything can fail, so a failed audio start or stream open is spaced out just like a
  // search that finds nothing.
  pad.endpoint_retry = now + kEndpointRetrySeconds;
  if (!audio_started_) {
    if (!sdl3::SDL_InitSubSystem(sdl3::kInitAudio)) return;
    audio_started_ = true;
  }
  sdl3::SDL_PumpEvents();
  const sdl3::SDL_AudioDeviceID device = find_endpoint ? find_endpoint() : 0;
  sdl3::SDL_AudioStream* stream = nullptr;
  if (device != 0) {
    const sdl3::SDL_AudioSpec spec{sdl3::kAudioF32, kEndpointChannels, kEndpointRate};
    stream = sdl3::SDL_OpenAudioDeviceStream(device, &spec, &dualsense_audio_callback, &pad);
    // SDL opens such a stream paused, and the callback supplies nothing until it is resumed. A
    // stream that cannot be resumed is destroyed so that a later attempt starts afresh.
    if (stream && !sdl3::SDL_ResumeAudioStreamDevice(stream)) {
      sdl3::SDL_DestroyAudioStream(stream);
      stream = nullptr;
    }
  }
  if (!stream) return;
  pad.stream = stream;
  pad.audio_device = device;
  // From here drives() reports the pad as taken over, and the zero rumble below stops any plain
  // rumble still running on it.
  pad.driven = settings_.rumble && pad.dsp;
  if (pad.driven && pad.joystick) sdl3::SDL_RumbleJoystick(pad.joystick, 0, 0, 0);
  if (settings_.speaker && settings_.rumble) set_speaker(pad, true);
  if (haptics_trace_enabled())
    std::printf("brisquel: DualSense audio endpoint opened (device %u)\n", unsigned(device));
  update_status();
}

void dualsense_audio_callback(void* userdata, sdl3::SDL_AudioStream* stream, int additional_amount,
                              int total_amount) {
  (void)total_amount;
  auto* pad = static_cast<HapticPad*>(userdata);
  if (!pad || !stream || additional_amount <= 0) return;
  // Rounds down to whole frames: 4800 bytes are 300 frames, filled as blocks of 256 and 44, while
  // 4100 bytes give 256 frames and the last 4 bytes are not supplied.
  int frames = additional_amount / kFrameBytes;
  float block[kBlockFrames * kEndpointChannels];
  static_assert(sizeof(block) == 4096);
  const brisquel::DspFillFn fill = pad->library ? pad->library->dsp_fill_f32 : nullptr;
  while (frames > 0) {
    const int n = std::min(frames, kBlockFrames);
    bool filled = false;
    {
      // Locked per block, not for the whole request, so the main thread waits for at most the fill
      // in progress. pad->dsp is read again each time because release_pad may clear it between
      // blocks.
      std::lock_guard<std::mutex> lock(pad->dsp_mutex);
      if (pad->dsp && fill) filled = fill(pad->dsp, block, n) >= 0;
    }
    // A failed fill may have written part of the block: never play that.
    if (!filled) std::memset(block, 0, size_t(n) * kFrameBytes);
    sdl3::SDL_PutAudioStreamData(stream, block, n * kFrameBytes);
    frames -= n;
  }
}

// Switching takes two steps: a report to the pad, then the level in the DSP that renders the
// sound. Off is level 0. Nothing changes if the library cannot build the report.
void Haptics::set_speaker(HapticPad& pad, bool on) {
  const HapticsLibrary& lib = library_;
  if (!lib.speaker_block || !lib.dsp_set_speaker || !pad.dsp) return;
  u8 report[kReportBytes] = {};
  if (lib.speaker_block(u8(on), report) != 0) return;
  if (pad.joystick && !sdl3::SDL_SendJoystickEffect(pad.joystick, report, kReportBytes))
    refuse_report(pad);
  {
    std::lock_guard<std::mutex> lock(pad.dsp_mutex);
    if (pad.dsp) lib.dsp_set_speaker(pad.dsp, on ? settings_.speaker_level : 0);
  }
  pad.speaker_on = on;
}

void Haptics::refuse_report(HapticPad& pad) {
  // The flag only limits the message to one per pad; later reports are still attempted.
  if (pad.report_refused) return;
  pad.report_refused = true;
  std::printf("brisquel: this pad refused an output report; its triggers and speaker will do "
              "nothing\n");
}

// --- Effects and ticks.

void Haptics::push_targets(HapticPad& pad, u8 half, const HalfTarget& t) {
  const HapticsLibrary& lib = library_;
  switch (pad.kind) {
    case PadKind::DualSense:
      // The outer test can read pad.dsp without the lock because only the main thread writes it.
      // The lock keeps the target from changing while the audio thread is inside a fill.
      if (lib.dsp_set_half_target && pad.dsp) {
        std::lock_guard<std::mutex> lock(pad.dsp_mutex);
        if (pad.dsp)
          lib.dsp_set_half_target(pad.dsp, half, t.low_amplitude, t.low_hz, t.high_amplitude,
                                  t.high_hz);
      }
      break;
    case PadKind::Xbox:
      // This only stores a sample in the library; the motors change when a later tick collects the
      // levels. The Pro Controller's engine works the same way.
      if (lib.xbox_push_half_sample && pad.xbox)
        lib.xbox_push_half_sample(pad.xbox, steady_micros(), half, t.low_amplitude, t.low_hz,
                                  t.high_amplitude, t.high_hz);
      break;
    case PadKind::ProController:
      if (lib.engine_push_half_sample && pad.engine)
        lib.engine_push_half_sample(pad.engine, steady_micros(), half, t.low_amplitude, t.low_hz,
                                    t.high_amplitude, t.high_hz);
      break;
  }
}

void Haptics::play_effect(const maple::JumpPack::Effect& effect) {
  if (!active()) return;
  const double now = haptics_now();
  // An intensity this close to zero is a stop: driven pads get zero targets now instead of at
  // effect_end.
  if (effect.intensity <= 0.001f) {
    for (auto& p : pads_) {
      if (p->driven) {
        push_targets(*p, 0, HalfTarget{});
        push_targets(*p, 1, HalfTarget{});
      }
      p->effect_active = false;
    }
    return;
  }
  // The pulse is only armed here and is built and sent by the next tick, so it also reaches pads
  // that have triggers but are not driven.
  if (settings_.triggers_on()) trigger_state_.arm_pulse(effect.intensity, now);
  const float p = std::clamp(effect.intensity, 0.0f, 1.0f);
  const s32 d = effect.duration_ms;
  // Maps 4 to 30 Hz onto 0 to 1, which puts the low band between 60 and 120 Hz. Example: intensity
  // 0.8, 120 ms and 17 Hz give f = 0.5, low 0.8 * 0.8 = 0.64 at 90 Hz and, being short and strong,
  // high 0.8 * 0.3 = 0.24 at 200 Hz.
  const float f = std::clamp((float(effect.frequency) - 4.0f) / 26.0f, 0.0f, 1.0f);
  // A short knock gets a bright, strong upper band; a long one a low rumble.
  const bool is_short = d != 0 && d <= 160;
  const bool strong = p >= 0.5f && d >= 80;
  HalfTarget t;
  t.low_amplitude = p * std::clamp(float(d) / 150.0f, 0.08f, 1.0f);
  t.low_hz = 60.0f + 60.0f * f;
  t.high_amplitude = strong ? p * (is_short ? 0.3f : 0.12f) : 0.0f;
  t.high_hz = is_short ? 200.0f : 170.0f;
  if (haptics_trace_enabled())
    std::printf("[%8.3f] brisquel: effect power %.2f, %u ms, %u Hz -> low %.2f@%.0f Hz, high "
                "%.2f@%.0f Hz\n",
                trace_time(), double(effect.intensity), unsigned(d), unsigned(effect.frequency),
                double(t.low_amplitude), double(t.low_hz), double(t.high_amplitude),
                double(t.high_hz));
  // Effects last at least a quarter of a second, so the 120 ms example is held for 250 ms. A new
  // effect replaces both the targets and the end time of the one before it.
  const double end = now + std::max(double(d) / 1000.0, 0.25);
  for (auto& pad : pads_) {
    if (!pad->driven) continue;
    push_targets(*pad, 0, t);
    push_targets(*pad, 1, t);
    pad->effect_active = true;
    pad->effect_end = end;
  }
}

void Haptics::set_block(float value) { block_ = std::clamp(value, 0.0f, 1.0f); }

void Haptics::tick() {
  if (!active()) return;
  const HapticsLibrary& lib = library_;
  const double now = haptics_now();
  const u64 t = steady_micros();
  for (auto& pp : pads_) {
    HapticPad& pad = *pp;
    if (pad.kind == PadKind::DualSense) open_audio_endpoint(pad, now);
    // Expiry comes before the library ticks below, so the zero targets are already in place when
    // this pass asks for output.
    if (pad.driven && pad.effect_active && now >= pad.effect_end) {
      push_targets(pad, 0, HalfTarget{});
      push_targets(pad, 1, HalfTarget{});
      pad.effect_active = false;
    }
    if (pad.kind == PadKind::Xbox && pad.xbox && lib.xbox_tick && pad.joystick) {
      u16 levels[4] = {};
      // Levels are sent only when the library returns 1. The durations are in milliseconds, so SDL
      // itself stops the motors after 2 s, and the trigger motors after 0.2 s, if no further
      // update arrives.
      if (lib.xbox_tick(pad.xbox, t, levels) == 1) {
        sdl3::SDL_RumbleJoystick(pad.joystick, levels[0], levels[1], 2000);
        if (pad.trigger_rumble)
          sdl3::SDL_RumbleJoystickTriggers(pad.joystick, levels[2], levels[3], 200);
      }
    }
    if (pad.kind == PadKind::ProController && pad.engine && lib.engine_tick && pad.joystick) {
      u8 report[kProReportBytes] = {};
      if (lib.engine_tick(pad.engine, t, report) == 1)
        sdl3::SDL_SendJoystickEffect(pad.joystick, report, kProReportBytes);
    }
  }

  if (!settings_.triggers_on()) return;
  trigger_state_.resistance = settings_.trigger_resistance;
  trigger_state_.resistance_left = settings_.resistance_left;
  trigger_state_.resistance_right = settings_.resistance_right;
  trigger_state_.zone = settings_.resistance_zone;
  trigger_state_.trigger_strength = settings_.trigger_strength;
  // Blocking starts strictly above a quarter: a block value of 0.25 leaves it off and 0.26 turns
  // it on.
  trigger_state_.set_blocking(block_ > 0.25f);
  // Built once per tick and shared by all pads, so each pad sees the same change flags. The
  // settings are copied in first so that this result already reflects them.
  const TriggerUpdate update = trigger_state_.build(now);
  if ((update.left_changed || update.right_changed) && haptics_trace_enabled())
    std::printf("[%8.3f] brisquel: state resistance=%d block=%.2f feedback=%d\n", trace_time(),
                int(settings_.trigger_resistance), double(block_),
                int(settings_.trigger_feedback));
  for (auto& pp : pads_) {
    HapticPad& pad = *pp;
    if (!pad.triggers) continue;
    // An unchanged side is not sent again, except to a newly attached pad, which gets both sides
    // once.
    if (pad.triggers_pending || update.left_changed) send_trigger_effects(pad, 0, update.left);
    if (pad.triggers_pending || update.right_changed) send_trigger_effects(pad, 1, update.right);
    pad.triggers_pending = false;
  }
}

void Haptics::send_trigger_effects(HapticPad& pad, int side, const TriggerEffect& record) {
  const HapticsLibrary& lib = library_;
  if (!lib.trigger_block || !pad.triggers) return;
  u8 report[kReportBytes] = {};
  // A non-zero result means no usable report, so nothing is sent and the pad keeps its current
  // effect.
  if (lib.trigger_block(u8(side), record.bytes.data(), report) != 0) return;
  if (haptics_trace_enabled())
    std::printf("[%8.3f] brisquel: %s trigger effect mode 0x%02X, strength %d, %d Hz, zone %d\n",
                trace_time(), side == 0 ? "left" : "right", unsigned(record.bytes[0]),
                record.strength(), record.frequency(), record.first_zone());
  if (pad.joystick && !sdl3::SDL_SendJoystickEffect(pad.joystick, report, kReportBytes))
    refuse_report(pad);
}

}  // namespace vexil::host
