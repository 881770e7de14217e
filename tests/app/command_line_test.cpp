// The command line: every ranged option at its bounds and one past them,
// the 64-bit overflow cases, the special grammars, the order of the checks
// after the scan, and the usage text.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vexil;
using namespace vexil::app;

// Feeds parse_command_line() small argument vectors and compares the Settings it fills and the
// ParseResult it returns. The parsing tests go through parse(), which adds the program name, a
// --config pair by default and a stub device list, so a test spells out just the words it is
// about. An exit code in the result means the run ends there, with the text for the two output
// streams beside it; without one the settings are meant to be used. Where many values share one
// check, a table runs in a loop under SCOPED_TRACE. The usage text is checked on its own, as a
// plain string.
struct Parsed {
  Settings s;
  ParseResult r;
};

// with_config is true by default because a line without --config ends with "--config is required"
// even when the option under test was accepted. parse({"--fov", "75.5"}) hands over five words:
// prog, --config, g.toml and the two given.
Parsed parse(std::vector<std::string> args, bool with_config = true,
             std::vector<std::string> devices = {"one", "two"}) {
  std::vector<std::string> all{"prog"};
  if (with_config) {
    all.push_back("--config");
    all.push_back("g.toml");
  }
  // The config pair goes in front of args, so a --help or a bad value among them is met when
  // --config has already been read.
  all.insert(all.end(), args.begin(), args.end());
  // Filled after the last insertion into all, because the pointers refer to the strings inside it.
  // A later push_back could move the strings and leave these dangling.
  std::vector<const char*> argv;
  for (const std::string& a : all) argv.push_back(a.c_str());
  Parsed p;
  // argv has no null entry after the last word, unlike the array main() gets, so the parser has to
  // go by the count alone. The callback owns its own copy of the device names and returns them by
  // value.
  p.r = parse_command_line(int(argv.size()), argv.data(), p.s, [devices] { return devices; });
  return p;
}

// Gives the bit pattern of a float by copying its bytes, since reading it through a u32 pointer
// would break the aliasing rules. bits(0.25f) is 0x3E800000.
u32 bits(float f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

// These are whole messages, newline included, because the test compares err for equality and not
// for a part of it. A changed bound has to be changed both here and in the rows that probe it.
const char kClock[] = "--sh4-clock takes a clock in MHz, 100 to 800 (200 is the console's)\n";
const char kRate[] =
    "--present-rate takes a rate in Hz, 0 to 1000 (0 presents once per guest frame)\n";
const char kFov[] = "--fov takes an angle in degrees, 30 to 150\n";
const char kGamma[] = "--gamma takes a value from 0.5 to 2.0 (1.0 is the title's own)\n";
const char kVolume[] = "--audio-volume must be 0 to 100\n";
const char kBuffer[] = "--audio-buffer must be 20 to 1000 ms\n";
const char kScale[] = "--scale must be 1 to 8\n";

// A row with a null error expects no exit code and an empty err. Any other row expects exit code
// 2, exactly this text in err and nothing in out.
struct RangeCase {
  const char* option;
  const char* value;
  const char* error;  // null: accepted
};

TEST(CommandLine, RangedOptionsAtTheirBoundsAndOnePast) {
  // The number grammars differ. --sh4-clock takes the leading number and drops the rest, so
  // "250abc" passes, while "abc" reads as 0 and falls below 100. --present-rate and --fov refuse
  // text after the number, so "60Hz" and "90deg" fail. Ranges have to be tested before narrowing:
  // 4294967496 cut to 32 bits is 200 and would pass. "nan" needs its own care, because it compares
  // false with both bounds and a plain "below 30 or above 150" test would let it through.
  const RangeCase cases[] = {
      {"--sh4-clock", "100", nullptr},
      {"--sh4-clock", "800", nullptr},
      {"--sh4-clock", "99", kClock},
      {"--sh4-clock", "801", kClock},
      {"--sh4-clock", "90", kClock},
      {"--sh4-clock", "0x190", nullptr},   // automatic base: 400
      {"--sh4-clock", "250abc", nullptr},  // trailing text ignored
      {"--sh4-clock", "abc", kClock},      // no number reads as 0
      {"--sh4-clock", "-200", kClock},
      {"--sh4-clock", "4294967496", kClock},             // 2^32 + 200: not 200
      {"--sh4-clock", "18446744073709551816", kClock},   // past 64 bits
      {"--present-rate", "0", nullptr},
      {"--present-rate", "1000", nullptr},
      {"--present-rate", "1001", kRate},
      {"--present-rate", "-5", kRate},
      {"--present-rate", "60Hz", kRate},
      {"--present-rate", "", kRate},
      {"--present-rate", "4294967356", kRate},  // 2^32 + 60: not 60
      {"--present-rate", "99999999999999999999", kRate},
      {"--fov", "30", nullptr},
      {"--fov", "150", nullptr},
      {"--fov", "29.9", kFov},
      {"--fov", "150.0001", kFov},
      {"--fov", "nan", kFov},
      {"--fov", "90deg", kFov},
      {"--gamma", "0.5", nullptr},
      {"--gamma", "2", nullptr},
      {"--gamma", "2.01", kGamma},
      {"--gamma", "0.49", kGamma},
      {"--audio-volume", "0", nullptr},
      {"--audio-volume", "100", nullptr},
      {"--audio-volume", "101", kVolume},
      {"--audio-volume", "-1", kVolume},
      {"--audio-volume", "4294967346", kVolume},  // 2^32 + 50
      {"--audio-buffer", "20", nullptr},
      {"--audio-buffer", "1000", nullptr},
      {"--audio-buffer", "19", kBuffer},
      {"--audio-buffer", "1001", kBuffer},
      {"--scale", "1", nullptr},
      {"--scale", "8", nullptr},
      {"--scale", "0", kScale},
      {"--scale", "9", kScale},
      {"--scale", "4294967297", kScale},  // 2^32 + 1: not 1
      {"--scale", "18446744073709551617", kScale},
      {"--present-mode", "vsync", nullptr},
      {"--present-mode", "fifo", nullptr},
      {"--present-mode", "mailbox", nullptr},
      {"--present-mode", "immediate", nullptr},
      {"--present-mode", "Vsync", "unknown present mode Vsync: vsync, mailbox or immediate\n"},
      {"--display", "borderless", nullptr},
      {"--display", "exclusive", nullptr},
      {"--display", "full", "unknown display mode full: windowed, borderless or exclusive\n"},
      {"--controls", "classic", nullptr},
      {"--controls", "modern", nullptr},
      {"--controls", "Modern", "--controls: expected classic or modern, got \"Modern\"\n"},
  };
  for (const RangeCase& c : cases) {
    // The rows share the same assertion lines, so the option and value are what identifies a
    // failing one.
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const Parsed p = parse({c.option, c.value});
    if (c.error) {
      // ASSERT, because the next line dereferences the optional. It leaves the whole test, so the
      // rows after a failing one do not run.
      ASSERT_TRUE(p.r.exit_code.has_value());
      EXPECT_EQ(*p.r.exit_code, 2);
      EXPECT_EQ(p.r.err, c.error);
      EXPECT_EQ(p.r.out, "");
    } else {
      // An unexpected refusal prints its own message, which tells which check turned the value
      // down.
      EXPECT_FALSE(p.r.exit_code.has_value()) << p.r.err;
      EXPECT_EQ(p.r.err, "");
    }
  }
}

TEST(CommandLine, ValuesAreStoredAsRead) {
  // 0x190 is 256 + 144 = 400. The range table shows just that the value is accepted; this shows
  // which number came out of it.
  EXPECT_EQ(parse({"--sh4-clock", "0x190"}).s.sh4_clock_mhz, 400u);
  EXPECT_EQ(parse({"--sh4-clock", "250abc"}).s.sh4_clock_mhz, 250u);
  // 0620 is 6 * 64 + 2 * 8 = 400. Read as decimal it would be 620, which is in range too, so the
  // stored value is the one thing that tells the two readings apart.
  EXPECT_EQ(parse({"--sh4-clock", "0620"}).s.sh4_clock_mhz, 400u);  // octal
  EXPECT_EQ(parse({"--present-rate", "144"}).s.present_rate, 144u);
  EXPECT_EQ(parse({"--audio-buffer", "186"}).s.audio_buffer_ms, 186u);
  // The mode word is kept as a number, and immediate is 2. Code that uses present_mode depends on
  // this numbering.
  EXPECT_EQ(parse({"--present-mode", "immediate"}).s.present_mode, 2);
  EXPECT_TRUE(parse({"--controls", "modern"}).s.modern_controls);
  EXPECT_DOUBLE_EQ(*parse({"--fov", "75.5"}).s.fov, 75.5);
  // Without the option fov stays empty, which keeps "not given" distinct from every angle. The
  // line above may dereference it because the option was given there.
  EXPECT_FALSE(parse({}).s.fov.has_value());
  EXPECT_EQ(parse({"--max-frames", "0x10"}).s.max_frames, 16u);
  // 12345678901 is larger than 2^32 = 4294967296, so both the conversion and the field must be 64
  // bits wide to keep it.
  EXPECT_EQ(parse({"--rtc-seed", "12345678901"}).s.rtc_seed, 12345678901u);
  // Unranged 64-bit values saturate as the 64-bit conversion does.
  EXPECT_EQ(parse({"--max-seconds", "99999999999999999999999"}).s.max_seconds, ~u64{0});
  // A repeated option keeps the last value.
  EXPECT_EQ(parse({"--max-frames", "5", "--max-frames", "7"}).s.max_frames, 7u);
  // For text options too the later value replaces the earlier one; the two disc paths are not
  // collected in a list.
  EXPECT_EQ(parse({"--disc", "a.gdi", "--disc", "b.gdi"}).s.disc, "b.gdi");
  Parsed b = parse({"--bindings", "k.txt"});
  // --bindings writes two fields, the path and the mark that it was given.
  EXPECT_TRUE(b.s.bindings_given);
  EXPECT_EQ(b.s.bindings, "k.txt");
}

// These options refuse nothing: a value out of range moves to the nearer bound, with no message
// and no exit code. Text that holds no number counts as 0 and is then clamped, so "x" gives a
// haptics strength of 10. Clamping has to come before the value is narrowed to int, or 4294967296
// would become 0 where 100 is expected.
TEST(CommandLine, ClampedIntegersClampSilently) {
  struct Case {
    const char* option;
    const char* value;
    // A pointer to member lets one table cover several fields. It can name int members alone, so a
    // field of another type would need a table of its own.
    int Settings::*field;
    int expected;
  };
  const Case cases[] = {
      {"--haptics-strength", "5", &Settings::haptics_strength, 10},
      {"--haptics-strength", "101", &Settings::haptics_strength, 100},
      {"--haptics-strength", "50", &Settings::haptics_strength, 50},
      {"--haptics-strength", "x", &Settings::haptics_strength, 10},
      {"--trigger-strength", "0", &Settings::trigger_strength, 1},
      {"--trigger-strength", "9", &Settings::trigger_strength, 8},
      {"--resistance-left", "-4", &Settings::resistance_left, 1},
      {"--resistance-right", "8", &Settings::resistance_right, 8},
      {"--resistance-zone", "0", &Settings::resistance_zone, 0},
      {"--resistance-zone", "10", &Settings::resistance_zone, 9},
      {"--speaker-level", "400", &Settings::speaker_level, 100},
      {"--speaker-level", "4294967296", &Settings::speaker_level, 100},  // no wrap to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const Parsed p = parse({c.option, c.value});
    EXPECT_FALSE(p.r.exit_code.has_value());
    EXPECT_EQ(p.r.err, "");
    // The dots bind tighter than ".*", so this reads as (p.s).*(c.field).
    EXPECT_EQ(p.s.*c.field, c.expected);
  }
  // A Settings that no parser has touched, so these are the defaults of the struct itself. They
  // differ within a group: resistance_left is 3 and resistance_right is 1.
  const Settings d;
  EXPECT_EQ(d.haptics_strength, 100);
  EXPECT_EQ(d.trigger_strength, 3);
  EXPECT_EQ(d.resistance_left, 3);
  EXPECT_EQ(d.resistance_right, 1);
  EXPECT_EQ(d.resistance_zone, 1);
  EXPECT_EQ(d.speaker_level, 60);
}

// A patch is ADDRESS=VALUE. The values written with a point are stored as the bits of a float, and
// the others as 32-bit integers, so "=10" stores 10 and not 0x41200000, which is 10.0f.
TEST(CommandLine, PatchGrammar) {
  Parsed p = parse({"--patch", "0x8c000000=1.5", "--patch", "0x8c000004=10", "--patch", "nothing",
                    "--patch", "0x8c000008=0x20", "--patch", "0x18c00000c=-1"});
  // Five words go in and four patches come out: "nothing" has no "=" and adds no entry. ASSERT,
  // because the lines below index the vector.
  ASSERT_EQ(p.s.patches.size(), 4u);
  EXPECT_EQ(p.s.patches[0].address, 0x8c000000u);
  // 1.5f has the exponent field 127 and the top fraction bit set, which is 0x3FC00000.
  EXPECT_EQ(p.s.patches[0].value, 0x3FC00000u);
  EXPECT_EQ(p.s.patches[1].address, 0x8c000004u);
  EXPECT_EQ(p.s.patches[1].value, 10u);
  EXPECT_EQ(p.s.patches[2].value, 0x20u);
  EXPECT_EQ(p.s.patches[3].address, 0x8c00000cu);  // addresses keep their low 32 bits
  // A negative integer is stored in two's complement, so -1 fills all 32 bits.
  EXPECT_EQ(p.s.patches[3].value, 0xFFFFFFFFu);
  // The float needs no digit before its point, and 0 is accepted as an address. at() throws on an
  // empty vector, where [] would read past its end.
  EXPECT_EQ(parse({"--patch", "0=.25"}).s.patches.at(0).value, bits(0.25f));
}

// A value is one number or W:H, which stores the quotient. A zero on either side of the colon
// makes the option count as not given, while a plain "0" is stored. The tests for an ignored value
// put a good one first, so that keeping it can be told from storing something else. 1e308:1e-308
// has two finite halves, but the quotient overflows to infinity, so aspect stays at its default of
// 0.
TEST(CommandLine, AspectGrammar) {
  struct Case {
    std::vector<std::string> args;
    double expected;
  };
  const Case cases[] = {
      {{"--aspect", "16:9"}, 16.0 / 9.0},
      {{"--aspect", "1.5"}, 1.5},
      {{"--aspect", "16:9", "--aspect", "0:9"}, 16.0 / 9.0},  // ignored: keeps the earlier
      {{"--aspect", "16:9", "--aspect", "16:0"}, 16.0 / 9.0},
      {{"--aspect", "-1"}, -1.0},  // stored, acts as 4:3
      {{"--aspect", "0"}, 0.0},
      {{"--aspect", "2", "--aspect", "inf"}, 2.0},  // not finite: as not given
      {{"--aspect", "2", "--aspect", "nan"}, 2.0},
      {{"--aspect", "1e308:1e-308"}, 0.0},
  };
  for (const Case& c : cases) {
    // The last word is the value under test; an earlier --aspect in the row just sets the stage.
    SCOPED_TRACE(c.args.back());
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.r.exit_code.has_value());
    EXPECT_DOUBLE_EQ(p.s.aspect, c.expected);
  }
}

TEST(CommandLine, WriteLogRangeAndTextGrammars) {
  // The two halves are the first write and the number of writes. A missing second half leaves the
  // count at 0, which install_watchdog() takes as 1,000,000.
  Parsed a = parse({"--write-log-range", "1000:50"});
  EXPECT_EQ(a.s.write_log_first, 1000u);
  EXPECT_EQ(a.s.write_log_count, 50u);
  Parsed b = parse({"--write-log-range", "0x10"});
  EXPECT_EQ(b.s.write_log_first, 16u);
  EXPECT_EQ(b.s.write_log_count, 0u);
  // Reading stops at the "x", and what follows the number is then not ":", so the 9 is not used.
  // The word is still accepted with first 7.
  Parsed c = parse({"--write-log-range", "7x:9"});  // the ":" must follow the number
  EXPECT_EQ(c.s.write_log_first, 7u);
  EXPECT_EQ(c.s.write_log_count, 0u);
  // Stored as text and read later.
  Parsed d = parse({"--press", "b@100,a@3", "--replay-only", "0x8c010000,5", "--dump", "0:20"});
  // Kept exactly as typed: the list is not sorted, so b@100 stays in front of a@3.
  EXPECT_EQ(d.s.press, "b@100,a@3");
  EXPECT_EQ(d.s.replay_only, "0x8c010000,5");
  EXPECT_EQ(d.s.dump, "0:20");
}

// Errors met during the scan come first, in the order of the words. After it come the device list,
// then the --config check, then the scale. Changing that order changes which message a line with
// several faults prints.
TEST(CommandLine, UnknownWordsHelpAndTheOrderOfTheFinalChecks) {
  // Built with the same program name that parse() passes as argv[0], so the whole text can be
  // compared for equality.
  const std::string usage = usage_text("prog");
  // A value option as the last argument is not recognised.
  Parsed last = parse({"--max-frames"});
  // With no word left to be its value, --max-frames falls through to the unknown option path. The
  // error goes in front of the usage, and both go to err.
  EXPECT_EQ(*last.r.exit_code, 2);
  EXPECT_EQ(last.r.err, "unknown option: --max-frames\n\n" + usage);
  EXPECT_EQ(last.r.out, "");
  Parsed bogus = parse({"--Window"});
  EXPECT_EQ(*bogus.r.exit_code, 2);
  EXPECT_EQ(bogus.r.err, "unknown option: --Window\n\n" + usage);
  // --help after --config: the usage on standard output, 0.
  for (const char* h : {"--help", "-h"}) {
    Parsed help = parse({h});
    EXPECT_EQ(*help.r.exit_code, 0);
    EXPECT_EQ(help.r.out, usage);
    EXPECT_EQ(help.r.err, "");
  }
  // A bad value stops the scan before a later --help.
  EXPECT_EQ(*parse({"--scale", "1", "--fov", "10", "--help"}).r.exit_code, 2);
  // No arguments at all.
  Parsed none = parse({}, false);
  EXPECT_EQ(*none.r.exit_code, 2);
  EXPECT_EQ(none.r.err, "--config is required\n");
  // An empty file name counts as no --config at all.
  EXPECT_EQ(*parse({"--config", ""}, false).r.exit_code, 2);
  // The device list comes first, with or without --config, even with a bad scale.
  Parsed list = parse({"--list-audio-devices", "--scale", "9"}, false);
  // Two later checks would fail here, a missing --config and a scale of 9, and neither is reached
  // once the list has been asked for.
  EXPECT_EQ(*list.r.exit_code, 0);
  EXPECT_EQ(list.r.out, "one\ntwo\n");
  EXPECT_EQ(list.r.err, "");
  // An empty device list is still a successful listing.
  EXPECT_EQ(*parse({"--list-audio-devices"}, false, {}).r.exit_code, 0);
  // An unknown word before it still ends the run with 2.
  Parsed before = parse({"--nope", "--list-audio-devices"}, false);
  EXPECT_EQ(*before.r.exit_code, 2);
  // The scan stopped at --nope, so the list was not printed.
  EXPECT_EQ(before.r.out, "");
  // The scale is checked after --config.
  EXPECT_EQ(parse({"--scale", "9"}, false).r.err, "--config is required\n");
  EXPECT_EQ(parse({"--scale", "9"}).r.err, kScale);
}

TEST(CommandLine, WindowedRuns) {
  // windowed() is false by default and for "--display windowed" alone. --window makes it true, and
  // so does a borderless or exclusive display without --window.
  EXPECT_FALSE(parse({}).s.windowed());
  EXPECT_FALSE(parse({"--display", "windowed"}).s.windowed());
  EXPECT_TRUE(parse({"--window"}).s.windowed());
  Parsed full = parse({"--fullscreen"});
  EXPECT_TRUE(full.s.windowed());
  // --fullscreen takes no value and sets the display mode to borderless, not exclusive.
  EXPECT_EQ(full.s.display, "borderless");
  EXPECT_TRUE(parse({"--display", "exclusive"}).s.windowed());
}

TEST(CommandLine, FlagsSetTheirSwitches) {
  // All the switches go in one run, so a flag that took the next word as its value would leave
  // that word's switch off. --audio and --no-audio are separate fields and neither clears the
  // other.
  const char* flags[] = {"--window", "--validation", "--unthrottled", "--framebuffer-writeback",
                         "--fps", "--frame-interpolation", "--screenshot-presented", "--haptics",
                         "--trigger-feedback", "--trigger-resistance", "--haptics-speaker",
                         "--audio", "--no-audio", "--no-create-vmu", "--crash-log", "--interpret",
                         "--stop-on-ta", "--mask-segment", "--replay", "--replay-self-check"};
  std::vector<std::string> args(std::begin(flags), std::end(flags));
  const Parsed p = parse(args);
  ASSERT_FALSE(p.r.exit_code.has_value()) << p.r.err;
  const Settings& s = p.s;
  // One entry for each flag above, in the same order; a new flag belongs in both lists.
  for (bool b : {s.window, s.validation, s.unthrottled, s.framebuffer_writeback, s.fps,
                 s.frame_interpolation, s.screenshot_presented, s.haptics, s.trigger_feedback,
                 s.trigger_resistance, s.haptics_speaker, s.audio, s.no_audio, s.no_create_vmu,
                 s.crash_log, s.interpret, s.stop_on_ta, s.mask_segment, s.replay,
                 s.replay_self_check})
    EXPECT_TRUE(b);
}

TEST(CommandLine, UsageText) {
  const std::string u = usage_text("/x/moltrane_boot");
  // rfind() from position 0 can match nowhere but at the start, so a result of 0 means "begins
  // with". The program name is printed with its directory, as it was given.
  EXPECT_EQ(u.rfind("usage: /x/moltrane_boot --config GAME.toml [options]\n\n", 0), 0u);
  EXPECT_EQ(u.back(), '\n');
  // Every format sequence was replaced; Windows' text names %APPDATA%.
  std::string formats = u;
  // Each round removes one %APPDATA%, nine characters, until none is left. A "%" that remains
  // would be a format sequence printed as it stands.
  for (size_t at; (at = formats.find("%APPDATA%")) != std::string::npos;) formats.erase(at, 9);
  EXPECT_EQ(formats.find("%"), std::string::npos);
  // The --vmu help stays together, before --flash.
  const size_t vmu = u.find("  --vmu FILE ");
  const size_t created = u.find("Created, blank and formatted, if the path does not exist.");
  const size_t flash = u.find("  --flash FILE ");
  // npos is the largest size_t, so if created were missing the second comparison below would fail.
  // A missing --flash would slip through those comparisons; the adjacent text checked after them
  // catches it.
  ASSERT_NE(vmu, std::string::npos);
  EXPECT_LT(vmu, created);
  EXPECT_LT(created, flash);
  EXPECT_NE(u.find("  --flash FILE           a 128 KB console flash image; without it one is "
                   "synthesised\n  --no-create-vmu"),
            std::string::npos);
  // The leading newline ties the option to the start of its line, so a mention inside another
  // option's help does not count.
  EXPECT_NE(u.find("\n  --dump ADDR:LEN        a memory range at the stop\n"), std::string::npos);
  EXPECT_NE(u.find("\n  --dump-flash FILE "), std::string::npos);
  EXPECT_NE(u.find("\n  --screenshot-presented "), std::string::npos);
  EXPECT_NE(u.find("\n  --framebuffer-writeback  write rendered frames back into video memory\n"),
            std::string::npos);
  // Every option the parser knows appears in the text.
  for (const char* o : {"--config", "--disc", "--window", "--display", "--scale", "--aspect",
                        "--fov", "--gamma", "--present-rate", "--frame-interpolation", "--fps",
                        "--sh4-clock", "--present-mode", "--controls", "--bindings", "--haptics",
                        "--trigger-feedback", "--trigger-resistance", "--haptics-speaker",
                        "--haptics-strength", "--trigger-strength", "--resistance-left",
                        "--resistance-right", "--resistance-zone", "--speaker-level", "--bios",
                        "--vmu", "--flash", "--no-create-vmu", "--unthrottled", "--no-audio",
                        "--audio-device", "--audio-volume", "--audio-buffer",
                        "--list-audio-devices", "--max-frames", "--max-seconds", "--stop-on-ta",
                        "--rtc-seed", "--press", "--record-input", "--replay-input", "--report",
                        "--crash-log", "--suggest-config", "--dump-ta", "--dump-ta-frame",
                        "--dump-ta-at-frame", "--dump-vram", "--dump-aram", "--wav", "--sample",
                        "--write-hash", "--write-log", "--write-log-range", "--mask-segment",
                        "--interpret", "--replay", "--replay-self-check", "--replay-only",
                        "--validation", "--screenshot-at", "--capture-at", "--fullscreen",
                        "--sample-file"})
    EXPECT_NE(u.find(std::string(o) + " "), std::string::npos) << o;
}

}  // namespace
