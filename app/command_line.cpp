/*
 * Turns argv into a Settings record and a ParseResult that holds the text to print and the exit
 * code. Arguments are taken left to right: flags first, then options that consume the next
 * argument, found in tables or in a chain of special cases, then help, then the unknown-option
 * error. Values are applied as they are met, so a failure leaves the earlier settings written.
 * Numbers pass through strict helpers that refuse bad text or lenient ones that read a prefix,
 * clamp or saturate. Checks that concern the whole line run after the loop.
 */
#include "app/command_line.h"
#include "app/run_loop.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vexil::app {
namespace {

// The text as a printf format: "%s" is the program's name, "%%" one percent
// sign; the two per-user paths name this host's folder.
constexpr const char kUsage[] = R"USAGE(
usage: %s --config GAME.toml [options]

Runs a recompiled title. Without --window it runs headless and prints a report, which is
usually the faster way to find out what happened.

Required:
  --config FILE          the game's TOML (games/<id>/<id>.toml)

Playing:
  --disc FILE            mount this image instead of [disc] image in the TOML
  --window               open a window and play; implies sound
  --display MODE         windowed (default), borderless (desktop fullscreen at the
                         display's own size) or exclusive (a fullscreen display mode,
                         which can change the panel's refresh). Implies --window;
                         --fullscreen is the old name for borderless.
  --scale N              draw at N times the guest's 640x480 (1 to 8, default 1). 4x is
                         1440p at 16:9; 5x and 6x are above it and 6x is 4K (3840x2160),
                         which needs a display that big to show the extra pixels
  --aspect W:H           present the 4:3 frame in a window of this aspect and widen the
                         title's projection to match (hor+). 0 is 4:3; the title's TOML
                         names the projection hook.
  --fov DEG              replace the title's vertical field of view (30 to 150). The
                         title's TOML names the FOV hook; without one --fov is refused.
                         This composes with --aspect: the aspect and the FOV are separate
                         inputs to the projection.
  --gamma VALUE          display gamma for the finished picture, 0.5 to 2.0 (1.0 is the
                         title's own). Above 1 lifts the dark and mid tones. Presentation
                         only: an F11 capture keeps the guest's unmodified framebuffer.
  --present-rate N       present N frames a second while the guest keeps its 60 Hz
                         logic; the extra presents repeat a picture unless
                         --frame-interpolation is on
  --frame-interpolation  with more than one present per guest frame, draw the geometry
                         between the two frames instead of repeating one. The guest is
                         untouched; 2D screens and frames whose strips changed repeat.
  --fps                  start with the on-screen frame-rate counter showing
  --sh4-clock MHz        run the emulated CPU faster than the console's 200 MHz, which
                         gives the title more cycles inside each vertical blank. A scene
                         whose work does not fit the real budget skips frames, so this
                         is what makes it draw every one. Video, audio and the disc keep
                         their own timing; the game still runs at its own speed. Off by
                         default: 200 is the console.
  --present-mode M       vsync (default), mailbox or immediate. The default paces the
                         whole run to the panel, so --unthrottled with a window measures
                         the refresh rate rather than the emulator.
  --controls MODE        classic (default) or modern. Modern is the twin-stick layer:
                         the left stick strafes and still moves forward/back, the right
                         stick turns, LT blocks and RT attacks. A and X keep their own
                         bindings too; menus use the right stick or the d-pad.
  --bindings FILE        controller bindings; the default is one file per user, shared
                         by every title. F1 (or a pad's select button) opens the screen
                         that edits them, and writes them back here.
  --haptics              drive the pads through brisquel.dll (shipped beside the game):
                         a DualSense's voice-coil actuators over USB audio, a Pro
                         Controller's HD Rumble, an Xbox pad's four motors. Without the
                         file, or without this flag, SDL's own rumble is used.
  --trigger-feedback     every rumble becomes a short buzz in a trigger: the left one
                         only while the block is held, both otherwise. Wired DualSense,
                         HID only, and it works without --haptics.
  --trigger-resistance   a constant weight under both triggers from launch, the left one
                         a little heavier than the right. The buzzes play through it.
  --haptics-speaker      audible taps from the DualSense speaker, synthesised from the
                         same rumble. Off by default: the pack's own signal is coarse.
  --haptics-strength N   how hard the actuators are driven, 10-100 (default 100).
  --trigger-strength N   how hard a rumble buzzes a trigger, 1-8 (default 3).
  --resistance-left N    the constant weight under the left trigger, 1-8 (default 3).
  --resistance-right N   the same for the right trigger, 1-8 (default 1).
  --resistance-zone N    where that weight starts biting, 0-9 (default 1).
  --speaker-level N      the pad's speaker level, 0-100 percent (default 60).
  --bios FILE            a 2 MB boot ROM image. Titles draw system text with its font;
                         without it that text is blank. The BIOS calls stay native
  --vmu FILE             a 128 KB memory-card image; writes are saved back to it.
                         Created, blank and formatted, if the path does not exist. A file
                         that is not a card is refused, never overwritten.
                         With --window and no --vmu, the per-user card for this title
                         is used and created, blank and formatted, when missing:
                         @CARD_PATH@
  --flash FILE           a 128 KB console flash image; without it one is synthesised
  --no-create-vmu        fail instead of creating a missing card
  --unthrottled          run as fast as the host can rather than at the guest's clock
  --no-audio / --audio   force sound off, or on for a headless run
  --audio-device NAME    play through this SDL playback device
  --audio-volume N       playback volume, 0-100 (default 100; --wav is unaffected)
  --audio-buffer MS      playback queue target in milliseconds (default 186; lower is
                         lower latency, higher rides out longer stalls)
  --list-audio-devices   print the playback devices, one per line, and exit

In the window: arrow keys are the d-pad, Z X A S are A B X Y, return is start, Q and W
are the triggers, F10 toggles the frame-rate counter, F11 captures the frame, F12 writes
a screenshot, escape quits.

How long to run:
  --max-frames N         stop after N guest frames. Without it, and without
                         --max-seconds or --stop-on-ta, the run continues until you quit
                         or it faults.
  --max-seconds S        stop after S seconds of guest time
  --stop-on-ta           stop at the first display-list write

Reproducing a run:
  --rtc-seed N           fix the console clock so two runs do the same thing
  --press B@F[,B@F...]   hold a button for 8 frames from frame F (a b c x y z start
                         up down left right), to get past screens that wait for input
  --record-input FILE    write the controller state of every frame where it changes
  --replay-input FILE    play a recording back instead of reading the controls. With the
                         same --rtc-seed, boot ROM and memory-card image the run repeats

Reporting what happened:
  --report FILE          write the end-of-run report to a file as well as stdout
  --crash-log            keep this run's console output in a file and write a crash
                         report if it dies: @LOG_PATH@. Off by
                         default; the launcher's Crash log setting passes this.
  --suggest-config FILE  write the TOML this run earned: the call targets discovery
                         never reached, and the regions the program copied and ran
                         elsewhere. Paste into the game's config and rebuild.
  --dump-ta FILE         capture a render's display list; without --dump-ta-frame or
                         --dump-ta-at-frame it writes the first 64 as FILE.000, .001, ...
  --dump-ta-frame N      capture the Nth render only
  --dump-ta-at-frame N   capture the first render at or after guest frame N
  --dump-vram FILE       video memory and the PVR registers from the same instant
  --dump-aram FILE       the 2 MB of sound RAM at the stop
  --dump-flash FILE      the 128 KB console flash at the stop
  --dump ADDR:LEN        a memory range at the stop
  --screenshot-at N      write a screenshot at the Nth presented frame (F12 by hand)
  --screenshot-presented  screenshots show the presented picture, not the guest's frame
  --capture-at N         write a full frame capture at the Nth (F11 by hand)
  --wav FILE             record the audio as 16-bit stereo 44.1 kHz
  --sample N             sample the CPU every N cycles (--sample-file FILE)

Finding where two runs diverged (docs/differential-harness.md):
  --write-hash FILE      a rolling hash of every guest write, one line per frame
  --write-log FILE       every store in a window of the write sequence, with call sites
  --write-log-range F:N  which window: N stores from the Fth
  --mask-segment         ignore pointer segment bits when hashing and logging

Development build only:
  --interpret            run everything through the interpreter
  --replay               check each translated call against the interpreter
  --replay-self-check    check the replay harness against itself
  --replay-only ADDR     restrict the replay check to one function
  --validation           turn on Vulkan validation layers
  --framebuffer-writeback  write rendered frames back into video memory
)USAGE";

#ifdef _WIN32
// Both Windows paths double their percent signs because usage_text inserts them before it reduces
// such pairs; the reader sees %APPDATA% once.
constexpr const char kCardPath[] = "%%APPDATA%%/vexil-recomp/saves/<id>/vmu_a1.bin on Windows.";
constexpr const char kLogPath[] = "%%APPDATA%%\\vexil-recomp\\logs";
#else
constexpr const char kCardPath[] = "~/.local/share/vexil-recomp/saves/<id>/vmu_a1.bin on Linux.";
constexpr const char kLogPath[] = "~/.local/share/vexil-recomp/logs";
#endif

// The search resumes behind the inserted text, so a replacement that contains the marker is not
// expanded again. The marker must not be empty, since an empty one matches at every position.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Strict decimal: base 10, the whole value, 0 <= v <= hi.
bool strict_decimal(const char* text, u32 hi, u32& out) {
  // strtoll reports overflow through errno but never clears it, so a stale ERANGE from an earlier
  // call would refuse a good value.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // Without digits, end stays at the start of the text; with trailing text, as in 10k, it stops
  // short of the terminator. Base 10 makes 0x10 stop at the x and fail, while 010 means ten. A
  // value that passes fits u32 because hi does, and out keeps its old value on failure.
  if (end == text || *end != '\0' || errno == ERANGE || v < 0 || u64(v) > hi) return false;
  out = u32(v);
  return true;
}

// Strict real: the whole value, lo <= v <= hi (NaN fails).
bool strict_real(const char* text, double lo, double hi, double& out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Written as a negated in-range test because comparisons with NaN are false: v < lo || v > hi
  // would let it through. Infinity fails as long as the bounds are finite.
  if (end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

// atoi, then clamped; computed in 64 bits so that a huge value clamps
// instead of wrapping.
int clamped(const char* text, int lo, int hi) {
  errno = 0;
  // Text without a leading number reads as 0 and is then clamped like any other value, so abc
  // gives 10 for a range of 10 to 100. strtoll saturates at the 64-bit limits, so a number too
  // long for them still ends at lo or hi. Trailing text is ignored.
  const long long v = std::strtoll(text, nullptr, 10);
  return v < lo ? lo : (v > hi ? hi : int(v));
}

// Lenient counterpart of strict_real: it reads the longest leading number, ignores what follows
// and gives 0 when there is none, so the caller has to judge the result.
double real_prefix(const char* text) { return std::strtod(text, nullptr); }

// Narrows to single precision first, then copies the bit pattern with memcpy, since reading a
// float through a u32 pointer would break the aliasing rules. 1.0 gives 0x3F800000.
u32 float_bits(double v) {
  const float f = float(v);
  u32 bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// --patch ADDR=VAL; a value without "=" adds nothing.
void parse_patch(const std::string& text, std::vector<Patch>& patches) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return;
  const std::string addr = text.substr(0, eq);
  const std::string val = text.substr(eq + 1);
  Patch p;
  // Takes decimal, 0x and octal addresses; the cast keeps the low 32 bits.
  p.address = u32(c_integer(addr.c_str()));
  // A decimal point is what selects a float: ADDR=1.0 stores 0x3F800000 and ADDR=1 stores 1. An
  // exponent without a point goes the integer way, so 1e3 stores 1.
  if (val.find('.') != std::string::npos)
    p.value = float_bits(real_prefix(val.c_str()));
  else
    p.value = u32(c_integer(val.c_str()));
  patches.push_back(p);
}

// --aspect W:H or a number; a ratio that is not two positive reals, and a
// value that is not finite, leave the aspect as it was.
void parse_aspect(const std::string& text, double& aspect) {
  const size_t colon = text.find(':');
  double v;
  if (colon != std::string::npos) {
    const double w = real_prefix(text.substr(0, colon).c_str());
    const double h = real_prefix(text.substr(colon + 1).c_str());
    // Negated so that a NaN in either half is refused too; it also keeps a zero height out of the
    // division.
    if (!(w > 0 && h > 0)) return;
    v = w / h;
  } else {
    v = real_prefix(text.c_str());
  }
  // Two infinite halves pass the test above and divide to NaN, and a bare number can itself be inf
  // or nan, so the result is tested once more. 16:9 gives about 1.778; a bare value with no number
  // in it gives 0, which the help describes as 4:3.
  if (std::isfinite(v)) aspect = v;
}

// The count is read from just past the colon at which the first number stopped, so 1000:50 gives
// first 1000 and count 50. Without a colon directly after the first number the count becomes 0; it
// does not keep its previous value.
void parse_write_log_range(const char* text, Settings& s) {
  const char* end = nullptr;
  s.write_log_first = c_integer(text, nullptr, &end);
  s.write_log_count = (end && *end == ':') ? c_integer(end + 1) : 0;
}

}  // namespace

// Shared integer reader with C's base prefixes: 200, 0xC8 and 0310 are the same number. It stops
// at the first character that does not fit, and gives 0 with *end at the start of the text when
// nothing does. A value past 64 bits comes back as the largest u64 with *overflow set. A minus
// sign is no error to strtoull: -1 wraps to that same largest value with *overflow false. Both
// pointers are optional.
u64 c_integer(const char* text, bool* overflow, const char** end) {
  errno = 0;
  char* e = nullptr;
  const unsigned long long v = std::strtoull(text, &e, 0);
  if (overflow) *overflow = errno == ERANGE;
  if (end) *end = e;
  return v;
}

// Works in two stages whose order matters: the path markers are filled in first, so that percent
// pairs inside the paths are reduced together with those of the template. The program name is
// appended straight to the output and never scanned, so a percent sign in it stays as it is.
std::string usage_text(const std::string& program) {
  std::string text(kUsage + 1);  // the raw literal starts with a newline
  replace_all(text, "@CARD_PATH@", kCardPath);
  replace_all(text, "@LOG_PATH@", kLogPath);
  // printf semantics: "%s" is the name, "%%" one percent sign.
  std::string out;
  // Enough for the template's single %s, as the percent pairs only shrink the text.
  out.reserve(text.size() + program.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A percent sign that comes last, or before any other character, is copied unchanged. The
    // extra ++i in each branch steps over the second character of the pair.
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == 's') {
        out += program;
        ++i;
        continue;
      }
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Writes only the options it meets, so s must already hold the defaults. Each early return sets
// exit_code: 0 after help or a device listing, 2 after an error. A parse that reaches the end
// leaves exit_code, out and err as ParseResult initialised them, which is how the caller can tell
// that the run should go on.
ParseResult parse_command_line(int argc, const char* const* argv, Settings& s,
                               const DeviceLister& lister) {
  ParseResult r;
  // argc may be 0 and argv[0] null, depending on how the process was started; the usage text then
  // shows an empty name.
  const std::string program = argc > 0 && argv[0] ? argv[0] : "";
  // Returns a copy of r, so that each failed check below can be a single return statement.
  auto fail = [&r](std::string message) {
    r.err += message;
    r.exit_code = 2;
    return r;
  };

  // Pairs a name with a pointer to member, so a further option of this kind needs one table line
  // and no new branch. The text is stored as given; no file is opened or looked for here.
  struct TextOption {
    const char* name;
    std::string Settings::*field;
  };
  static const TextOption kText[] = {
      {"--config", &Settings::config},
      {"--disc", &Settings::disc},
      {"--bios", &Settings::bios},
      {"--flash", &Settings::flash},
      {"--vmu", &Settings::vmu},
      {"--audio-device", &Settings::audio_device},
      {"--record-input", &Settings::record_input},
      {"--replay-input", &Settings::replay_input},
      {"--write-hash", &Settings::write_hash},
      {"--write-log", &Settings::write_log},
      {"--report", &Settings::report},
      {"--suggest-config", &Settings::suggest_config},
      {"--sample-file", &Settings::sample_file},
      {"--wav", &Settings::wav},
      {"--dump-vram", &Settings::dump_vram},
      {"--dump-aram", &Settings::dump_aram},
      {"--dump-flash", &Settings::dump_flash},
      {"--dump-ta", &Settings::dump_ta},
      {"--press", &Settings::press},
      {"--replay-only", &Settings::replay_only},
      {"--dump", &Settings::dump},
  };
  // These are read by c_integer with no check of syntax or range: text without a number gives 0,
  // trailing text is ignored and 0x values work.
  struct U64Option {
    const char* name;
    u64 Settings::*field;
  };
  static const U64Option kU64[] = {
      {"--max-frames", &Settings::max_frames},
      {"--max-seconds", &Settings::max_seconds},
      {"--sample", &Settings::sample},
      {"--dump-ta-frame", &Settings::dump_ta_frame},
      {"--dump-ta-at-frame", &Settings::dump_ta_at_frame},
      {"--screenshot-at", &Settings::screenshot_at},
      {"--capture-at", &Settings::capture_at},
      {"--rtc-seed", &Settings::rtc_seed},
  };
  // Both limits are inclusive, and a value outside them is moved to the nearer one without an
  // error: --resistance-zone 12 becomes 9.
  struct ClampOption {
    const char* name;
    int Settings::*field;
    int lo, hi;
  };
  static const ClampOption kClamp[] = {
      {"--haptics-strength", &Settings::haptics_strength, 10, 100},
      {"--trigger-strength", &Settings::trigger_strength, 1, 8},
      {"--resistance-left", &Settings::resistance_left, 1, 8},
      {"--resistance-right", &Settings::resistance_right, 1, 8},
      {"--resistance-zone", &Settings::resistance_zone, 0, 9},
      {"--speaker-level", &Settings::speaker_level, 0, 100},
  };
  // A flag can only set its field to true. That is why --audio and --no-audio have a field each;
  // both can be set at once, and no precedence between them is decided here.
  struct FlagOption {
    const char* name;
    bool Settings::*field;
  };
  static const FlagOption kFlags[] = {
      {"--window", &Settings::window},
      {"--validation", &Settings::validation},
      {"--unthrottled", &Settings::unthrottled},
      {"--framebuffer-writeback", &Settings::framebuffer_writeback},
      {"--fps", &Settings::fps},
      {"--frame-interpolation", &Settings::frame_interpolation},
      {"--screenshot-presented", &Settings::screenshot_presented},
      {"--haptics", &Settings::haptics},
      {"--trigger-feedback", &Settings::trigger_feedback},
      {"--trigger-resistance", &Settings::trigger_resistance},
      {"--haptics-speaker", &Settings::haptics_speaker},
      {"--audio", &Settings::audio},
      {"--no-audio", &Settings::no_audio},
      {"--no-create-vmu", &Settings::no_create_vmu},
      {"--crash-log", &Settings::crash_log},
      {"--interpret", &Settings::interpret},
      {"--stop-on-ta", &Settings::stop_on_ta},
      {"--mask-segment", &Settings::mask_segment},
      {"--replay", &Settings::replay},
      {"--replay-self-check", &Settings::replay_self_check},
      {"--list-audio-devices", &Settings::list_audio_devices},
  };

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A value option that stands last on the line has nothing to take, so it skips the value block
    // and ends in the unknown-option error.
    const bool has_value = i + 1 < argc;
    const char* value = has_value ? argv[i + 1] : nullptr;
    auto is = [arg](const char* name) { return std::strcmp(arg, name) == 0; };
    bool matched = false;

    // Flags are tried before any value is taken, so the argument after a flag is always read as an
    // option of its own.
    for (const FlagOption& f : kFlags)
      if (is(f.name)) {
        s.*f.field = true;
        matched = true;
        break;
      }
    if (matched) continue;
    // Kept out of the flag table because it writes a string, and out of the value chain because,
    // unlike --display, it takes no value.
    if (is("--fullscreen")) {
      s.display = "borderless";
      continue;
    }

    if (has_value) {
      // Assumes a match, which the last branch of the chain takes back. The next argument is
      // consumed whatever it looks like: --config --window makes --window the file name.
      matched = true;
      // Each of the three lookups leaves its pointer null when the name is not in its table. No
      // name stands in two tables, so at most one pointer is set; a new entry has to keep it that
      // way.
      const TextOption* text = nullptr;
      for (const TextOption& t : kText)
        if (is(t.name)) text = &t;
      const U64Option* wide = nullptr;
      for (const U64Option& u : kU64)
        if (is(u.name)) wide = &u;
      const ClampOption* clamp = nullptr;
      for (const ClampOption& c : kClamp)
        if (is(c.name)) clamp = &c;

      if (text) {
        s.*text->field = value;
        // Only the verdict of parse_dump_range is used here: the parsed pair is dropped, and
        // s.dump keeps the text, which is already stored when the check runs.
        u32 dump_address, dump_length;
        if (is("--dump") && !parse_dump_range(value, dump_address, dump_length))
          return fail("--dump takes ADDR:LEN\n");
      } else if (is("--bindings")) {
        s.bindings = value;
        // Records that the option was present, which the string alone would not show if its value
        // was empty.
        s.bindings_given = true;
      } else if (wide) {
        s.*wide->field = c_integer(value);  // saturates, as a 64-bit strtoull does
      } else if (clamp) {
        s.*clamp->field = clamped(value, clamp->lo, clamp->hi);
      } else if (is("--sh4-clock")) {
        bool overflow = false;
        const u64 mhz = c_integer(value, &overflow);
        // Text without a number reads as 0 and fails the lower bound; -1 wraps to a huge value and
        // fails the upper one. The bounds also make the cast to u32 lossless.
        if (overflow || mhz < 100 || mhz > 800)
          return fail("--sh4-clock takes a clock in MHz, 100 to 800 (200 is the console's)\n");
        s.sh4_clock_mhz = u32(mhz);
      } else if (is("--scale")) {
        bool overflow = false;
        const u64 n = c_integer(value, &overflow);
        // Stored unchecked, since the range is enforced after the loop; a device listing therefore
        // works whatever the scale says. Text without a number gives 0 and an overflow gives the
        // maximum, and both are refused there.
        s.scale = overflow ? std::numeric_limits<u64>::max() : n;
      } else if (is("--present-rate")) {
        // 0 is a legal rate, so strict_decimal's own lower bound is enough. The field is written
        // only on success.
        if (!strict_decimal(value, 1000, s.present_rate))
          return fail("--present-rate takes a rate in Hz, 0 to 1000 (0 presents once per guest frame)\n");
      } else if (is("--fov")) {
        double v;
        // Refused when out of range, where the haptics options would clamp; s.fov changes only
        // once the angle has passed.
        if (!strict_real(value, 30.0, 150.0, v))
          return fail("--fov takes an angle in degrees, 30 to 150\n");
        s.fov = v;
      } else if (is("--gamma")) {
        if (!strict_real(value, 0.5, 2.0, s.gamma))
          return fail("--gamma takes a value from 0.5 to 2.0 (1.0 is the title's own)\n");
        // Set only after a good value, so that an explicit 1.0 can be told from no option at all.
        s.gamma_given = true;
      } else if (is("--audio-volume")) {
        if (!strict_decimal(value, 100, s.audio_volume)) return fail("--audio-volume must be 0 to 100\n");
      } else if (is("--audio-buffer")) {
        u32 ms;
        // strict_decimal has no floor but 0, so the 20 ms minimum is tested here. The order
        // matters: ms is uninitialised until the parse succeeds, and || reads it only then.
        if (!strict_decimal(value, 1000, ms) || ms < 20)
          return fail("--audio-buffer must be 20 to 1000 ms\n");
        s.audio_buffer_ms = ms;
      } else if (is("--present-mode")) {
        const std::string v = value;
        // fifo is a second name for vsync that the error message leaves out. The mode is kept as a
        // number, so these values must agree with whatever reads present_mode.
        if (v == "vsync" || v == "fifo")
          s.present_mode = 0;
        else if (v == "mailbox")
          s.present_mode = 1;
        else if (v == "immediate")
          s.present_mode = 2;
        else
          return fail("unknown present mode " + v + ": vsync, mailbox or immediate\n");
      } else if (is("--display")) {
        const std::string v = value;
        // Checked before it is stored, so s.display receives only one of these three words here,
        // and --fullscreen adds no fourth.
        if (v != "windowed" && v != "borderless" && v != "exclusive")
          return fail("unknown display mode " + v + ": windowed, borderless or exclusive\n");
        s.display = v;
      } else if (is("--controls")) {
        const std::string v = value;
        if (v == "classic")
          s.modern_controls = false;
        else if (v == "modern")
          s.modern_controls = true;
        else
          return fail("--controls: expected classic or modern, got \"" + v + "\"\n");
      } else if (is("--patch")) {
        // Can be repeated: each well-formed value appends a patch, in command-line order. Neither
        // this option nor the two after it can end the parse; text they cannot use is skipped or
        // read as 0.
        parse_patch(value, s.patches);
      } else if (is("--aspect")) {
        parse_aspect(value, s.aspect);
      } else if (is("--write-log-range")) {
        parse_write_log_range(value, s);
      } else {
        // Not a value option after all: i stays where it is, so that the argument can still turn
        // out to be help or an unknown name.
        matched = false;
      }
      if (matched) {
        // Steps over the consumed value; the loop's own increment then moves on to the next
        // option.
        ++i;
        continue;
      }
    }

    // Help ends the parse at once: later arguments are not looked at, while an error in an earlier
    // one has already returned. The usage text goes to out here, and to err with exit code 2 when
    // it follows an unknown option.
    if (is("--help") || is("-h")) {
      r.out = usage_text(program);
      r.exit_code = 0;
      return r;
    }
    // Bare words end here as well, because there are no positional arguments.
    r.err = std::string("unknown option: ") + arg + "\n\n" + usage_text(program);
    r.exit_code = 2;
    return r;
  }

  // Comes before the two checks below so that the devices can be listed without --config. With no
  // lister the output stays empty and the exit code is still 0.
  if (s.list_audio_devices) {
    if (lister)
      for (const std::string& name : lister()) r.out += name + "\n";
    r.exit_code = 0;
    return r;
  }
  if (s.config.empty()) return fail("--config is required\n");
  // Also catches the 0 that a scale without a number was read as.
  if (s.scale < 1 || s.scale > 8) return fail("--scale must be 1 to 8\n");
  return r;
}

}  // namespace vexil::app
