// The run's settings and the first phase of run: reading the command line
// and the checks that need nothing else.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil {

// One guest word written after the machine is assembled.
struct Patch {
  u32 address;
  u32 value;
};

}  // namespace vexil

namespace vexil::app {

struct Settings {
  // Files and texts; empty = not given.
  std::string config, disc, bios, flash, vmu, bindings, audio_device;
  std::string record_input, replay_input, write_hash, write_log, report;
  std::string suggest_config, sample_file, wav, dump_vram, dump_aram, dump_flash;
  std::string dump_ta, press, replay_only, dump;
  bool bindings_given = false;

  // Ranged values.
  u32 sh4_clock_mhz = 200;
  u64 scale = 1;  // checked after the whole command line
  u32 present_rate = 0;
  std::optional<double> fov;
  double gamma = 1.0;
  bool gamma_given = false;
  u32 audio_volume = 100;
  u32 audio_buffer_ms = 0;  // 0 = not given
  int present_mode = 0;
  std::string display = "windowed";
  bool modern_controls = false;
  int haptics_strength = 100;
  int trigger_strength = 3;
  int resistance_left = 3;
  int resistance_right = 1;
  int resistance_zone = 1;
  int speaker_level = 60;

  // Own grammars.
  std::vector<Patch> patches;
  double aspect = 0.0;  // not greater than 0 means 4:3
  u64 write_log_first = 0;
  u64 write_log_count = 0;  // 0 stands for 1,000,000

  // Unranged 64-bit integers; 0 = off.
  u64 max_frames = 0, max_seconds = 0, sample = 0, dump_ta_frame = 0, dump_ta_at_frame = 0;
  u64 screenshot_at = 0, capture_at = 0, rtc_seed = 0;

  // Flags.
  bool window = false, validation = false, unthrottled = false, framebuffer_writeback = false;
  bool fps = false, frame_interpolation = false, screenshot_presented = false;
  bool haptics = false, trigger_feedback = false, trigger_resistance = false;
  bool haptics_speaker = false, audio = false, no_audio = false, no_create_vmu = false;
  bool crash_log = false, interpret = false, stop_on_ta = false, mask_segment = false;
  bool replay = false, replay_self_check = false, list_audio_devices = false;

  // A window opens with --window or any display mode but "windowed".
  bool windowed() const { return window || display != "windowed"; }
};

// What the first phase produced: an exit code means run returns it at once,
// after out has been printed on standard output and err on standard error.
struct ParseResult {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

using DeviceLister = std::function<std::vector<std::string>()>;

// Reads argv[1..argc) into settings. The lister answers --list-audio-devices.
ParseResult parse_command_line(int argc, const char* const* argv, Settings& settings,
                               const DeviceLister& lister);

// The usage text with the program's name filled in.
std::string usage_text(const std::string& program);

// The C library's automatic-base unsigned conversion up to the first
// character that is not part of the number (no number reads as 0), in 64
// bits; sets overflow when the value did not fit.
u64 c_integer(const char* text, bool* overflow = nullptr, const char** end = nullptr);

}  // namespace vexil::app
