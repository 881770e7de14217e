// The built executable, run as a process: --help and no arguments, the
// device list without --config, and the start-up failures, each with its
// message on standard error, exit code 2 and nothing left behind that it
// should not leave.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/platform.h"
#include "support/process.h"

#ifndef VEXIL_BOOT_EXE
#error "VEXIL_BOOT_EXE names the executable under test"
#endif

namespace {

namespace fs = std::filesystem;

using testkit::slurp;
using Result = testkit::ProcessResult;

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() {
    root_ = fs::temp_directory_path() /
            ("vexil_process_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(cwd());
    fs::create_directories(xdg());
    fs::create_directories(files());
  }
  // Not an error when a file is still held: under wine a helper process the
  // program started (its desktop) can keep the output files open a while.
  ~ProcessTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path cwd() const { return root_ / "cwd"; }
  fs::path xdg() const { return root_ / "xdg"; }
  fs::path files() const { return root_ / "files"; }

  Result run(const std::vector<std::string>& args, const std::string& env = "") {
    return testkit::run_program(VEXIL_BOOT_EXE, args, cwd(), root_ / "home",
                                "XDG_DATA_HOME=" + xdg().string() + " APPDATA=" + xdg().string() +
                                    " " + env,
                                root_);
  }

  // A title whose boot program is a small file beside its configuration.
  std::string write_title(const std::string& extra = "", const std::string& binary = "1ST_READ.BIN") {
    std::ofstream(files() / binary, std::ios::binary) << std::string("\x09\x00\x0b\x00", 4);
    const fs::path toml = files() / "title.toml";
    std::ofstream(toml) << "[game]\nid = \"probe\"\ntitle = \"Probe\"\n\n[binary]\npath = \"" +
                               binary +
                               "\"\nload_address = 0x8C010000\nentry = 0x8C010000\n" + extra;
    return toml.string();
  }

  std::string write_file(const std::string& name, size_t size) {
    const fs::path p = files() / name;
    std::ofstream(p, std::ios::binary) << std::string(size, '\x5a');
    return p.string();
  }

  bool empty_dir(const fs::path& p) const { return fs::is_empty(p); }

  fs::path root_;
};

TEST_F(ProcessTest, HelpAndNoArguments) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, vexil::app::usage_text(VEXIL_BOOT_EXE));
  EXPECT_EQ(help.err, "");
  const Result h = run({"--config", "whatever.toml", "-h"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out, help.out);

  const Result none = run({});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "--config is required\n");

  const Result unknown = run({"--bogus"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "unknown option: --bogus\n\n" + help.out);

  const Result bad = run({"--config", "x.toml", "--sh4-clock", "4294967496"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "--sh4-clock takes a clock in MHz, 100 to 800 (200 is the console's)\n");

  EXPECT_TRUE(empty_dir(cwd()));
  EXPECT_TRUE(empty_dir(xdg()));
}

TEST_F(ProcessTest, ListAudioDevicesWithoutConfig) {
  const Result r = run({"--list-audio-devices", "--scale", "9"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The dummy driver lists at most its one device, one name per line.
  if (!r.out.empty()) {
    EXPECT_EQ(r.out.back(), '\n');
  }
  const Result before = run({"--nope", "--list-audio-devices"});
  EXPECT_EQ(before.code, 2);
  EXPECT_EQ(before.out, "");
}

TEST_F(ProcessTest, StartUpFailures) {
  const std::string title = write_title();
  const std::string no_hook = title;
  const std::string small = write_file("small.bin", 117);
  const std::string bad_toml = (files() / "bad.toml").string();
  std::ofstream(bad_toml) << "[game\nid = 1\n";
  const std::string missing = (files() / "missing.toml").string();
  const std::string missing_utf8 = vexil::path_to_utf8(files()) + "/caf\xc3\xa9-\xe2\x82\xac.toml";  // café-€
  const std::string no_dir = (files() / "no" / "such" / "file").string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err_contains;  // a line of standard error
    std::string env = {};      // variables for this run
  };
  std::vector<Case> cases = {
      {"missing configuration", {"--config", missing}, missing},
      // The command line reaches run as UTF-8 (on Windows through wmain's
      // UTF-16) and the name comes back as it was given.
      {"missing configuration named outside ASCII", {"--config", missing_utf8}, missing_utf8},
      {"bad configuration", {"--config", bad_toml}, ""},
      {"missing disc", {"--config", title, "--disc", (files() / "none.gdi").string()}, "disc: "},
      {"bad BIOS size",
       {"--config", title, "--bios", small},
       "--bios " + small + ": expected 2097152 bytes, got 117\n"},
      {"missing BIOS",
       {"--config", title, "--bios", no_dir},
       "--bios " + no_dir + ": expected 2097152 bytes, got 0\n"},
      {"bad flash size",
       {"--config", title, "--flash", small},
       "--flash " + small + ": expected 131072 bytes, got 117\n"},
      {"fov without a hook",
       {"--config", no_hook, "--fov", "60"},
       "--fov: this title has no field-of-view hook configured\n"},
      {"unreadable replay",
       {"--config", title, "--replay-input", no_dir},
       "--replay-input " + no_dir + ": cannot read it\n"},
      {"unwritable recording",
       {"--config", title, "--record-input", no_dir},
       "--record-input " + no_dir + ": cannot write it\n"},
      // No display to open a window on: the window's own reason. (Windows
      // always has its display: there SDL is given a video driver it lacks.)
      {"window",
       {"--config", title, "--window"},
       "window: ",
#ifdef _WIN32
       "SDL_VIDEO_DRIVER=none-such SDL_VIDEODRIVER=none-such"},
#else
       "DISPLAY= WAYLAND_DISPLAY= SDL_VIDEO_DRIVER=x11 SDL_VIDEODRIVER=x11"},
#endif
      {"unwritable write hash", {"--config", title, "--write-hash", no_dir}, "cannot write " + no_dir + "\n"},
      {"unwritable write log", {"--config", title, "--write-log", no_dir}, "cannot write " + no_dir + "\n"},
      {"entry without a translated function",
       {"--config", title},
       "no translated function at entry 0x8c010000\n"},
      {"entry without a translated function, interpreted",
       {"--config", title, "--interpret"},
       "no translated function at entry 0x8c010000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args, c.env);
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
    // One failure line ends the start-up.
    EXPECT_EQ(r.err.find("fault:"), std::string::npos);
  }
}

TEST_F(ProcessTest, MemoryCards) {
  const std::string title = write_title();
  // A file that is not a card is refused and left byte for byte as it was.
  const std::string odd = write_file("odd.bin", 131071);
  const std::string before = slurp(odd);
  Result r = run({"--config", title, "--vmu", odd});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(odd + " is not a memory card image: a card is exactly 131072 bytes.\n"
                             "Refusing to touch it. Point --vmu at a card, or at a path that does "
                             "not exist yet and one will be made.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(odd), before);

  // A missing card with --no-create-vmu: nothing is created.
  const fs::path absent = files() / "absent.bin";
  r = run({"--config", title, "--vmu", absent.string(), "--no-create-vmu"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no memory card at " + absent.string() +
                       " (drop --no-create-vmu to make one)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(absent));

  // Without it the card is made, formatted; the next run loads it.
  r = run({"--config", title, "--vmu", absent.string()});
  EXPECT_NE(r.out.find("memory card " + absent.string() + ": created, formatted and empty\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(fs::file_size(absent), 131072u);
  r = run({"--config", title, "--vmu", absent.string()});
  EXPECT_NE(r.out.find("memory card " + absent.string() + ": formatted\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("jump pack: attached (Options > JUMPPACK > PACK ON enables it in the "
                       "game)\n"),
            std::string::npos);
  EXPECT_EQ(r.code, 2);  // the run itself still needs a translated entry
  EXPECT_TRUE(empty_dir(xdg()));
}

TEST_F(ProcessTest, BadBootProgramChecksum) {
  write_title();
  // The configuration names a checksum the program does not have.
  std::ofstream(files() / "sum.toml")
      << "[game]\nid = \"probe\"\ntitle = \"Probe\"\n\n[disc]\nsha1_1st_read = "
         "\"0000000000000000000000000000000000000000\"\n\n[binary]\npath = \"1ST_READ.BIN\"\n"
         "load_address = 0x8C010000\nentry = 0x8C010000\n";
  const Result r = run({"--config", (files() / "sum.toml").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("sha1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no translated function"), std::string::npos);
}

TEST_F(ProcessTest, StartUpLinesBeforeTheEntryCheck) {
  const std::string title = write_title();
  const std::string hash = (files() / "hash.txt").string();
  const Result r = run({"--config", title, "--sh4-clock", "400", "--gamma", "1.5", "--aspect",
                        "16:9", "--patch", "0x8c000000=1.5", "--write-hash", hash, "--audio",
                        "--audio-volume", "50"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("sh4: running at 400 MHz instead of the console's 200; each vertical blank "
                       "now gives the title 2.00x the cycles it had."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("gamma: 1.500 (presentation only; the guest framebuffer is unchanged)\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("widescreen: this title has no projection hook configured\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("audio: playing through '"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("' at 50% volume\n"), std::string::npos);
  EXPECT_NE(r.out.find("patched 0x8c000000 = 0x3fc00000\n"), std::string::npos);
  // A file opened at start-up keeps its header when a later step fails.
  EXPECT_EQ(testkit::read_text(hash), "# frame cycles hash writes\n");
  EXPECT_TRUE(empty_dir(xdg()));
}

TEST_F(ProcessTest, WidescreenAndFieldOfViewPatches) {
  const std::string title = write_title(
      "\n[widescreen]\nx_scale_address = 0x8C001000\nx_scale_base = 1.0\n\n[camera]\n"
      "fov_address = 0x8C001004\nfov_base_degrees = 60.0\n");
  const Result r = run({"--config", title, "--aspect", "16:9", "--fov", "90"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("widescreen: aspect 1.7778, x scale 1.0000 -> 0.7500 at 0x8c001000\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("fov: 60.0 -> 90.0 degrees (1.570796 rad) at 0x8c001004; hud model scale "
                       "0.5774\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("patched 0x8c001000 = 0x3f400000\n"), std::string::npos);
  const Result same = run({"--config", title, "--fov", "60"});
  EXPECT_NE(same.out.find("fov: 60.0 degrees (the title's own value; no patch)\n"),
            std::string::npos)
      << same.out << same.err;
}

#ifndef _WIN32  // named pipes in the file system are POSIX's
// Files that are not what they seem: a FIFO must never hold the program in
// open, a folder reads as nothing, and text formats are capped. Each run is
// killed after 20 s, so a run that waits for a writer fails instead of
// hanging the suite.
TEST_F(ProcessTest, FilesThatAreNotRegularFilesAreRefused) {
  const std::string title = write_title();
  const auto fifo = [this](const std::string& name) {
    const fs::path p = files() / name;
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p.string();
  };
  const auto folder = [this](const std::string& name) {
    const fs::path p = files() / name;
    fs::create_directories(p);
    return p.string();
  };
  const std::string big_toml = (files() / "big.toml").string();
  std::ofstream(big_toml) << std::string(size_t{1} << 20, '#') << "\n";
  const std::string big_gdi = write_file("big.gdi", (size_t{1} << 20) + 1);
  const std::string config_fifo = fifo("config.toml"), config_dir = folder("config_dir.toml");
  const std::string gdi = fifo("disc.gdi"), cdi = fifo("disc.cdi"), chd = fifo("disc.chd");
  const std::string gdi_dir = folder("dir.gdi");
  const std::string flash = fifo("flash.bin"), flash_dir = folder("flash_dir");
  const std::string bios = fifo("bios.bin"), bios_dir = folder("bios_dir");
  const std::string replay = fifo("replay.txt"), replay_dir = folder("replay_dir");

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
  } cases[] = {
      {"configuration FIFO", {"--config", config_fifo}, "cannot open " + config_fifo + "\n"},
      {"configuration folder", {"--config", config_dir}, "cannot open " + config_dir + "\n"},
      {"configuration device", {"--config", "/dev/zero"}, "cannot open /dev/zero\n"},
      {"configuration over 1 MiB",
       {"--config", big_toml},
       big_toml + ": larger than 1 MiB, not a title configuration\n"},
      {"GDI FIFO", {"--config", title, "--disc", gdi}, "disc: cannot open " + gdi + "\n"},
      {"CDI FIFO", {"--config", title, "--disc", cdi}, "disc: cannot open " + cdi + "\n"},
      {"CHD FIFO", {"--config", title, "--disc", chd}, "disc: cannot open " + chd + "\n"},
      {"GDI folder", {"--config", title, "--disc", gdi_dir}, "disc: cannot open " + gdi_dir + "\n"},
      {"GDI over 1 MiB",
       {"--config", title, "--disc", big_gdi},
       "disc: " + big_gdi + ": larger than 1 MiB, not a GDI\n"},
      {"flash FIFO",
       {"--config", title, "--flash", flash},
       "--flash " + flash + ": expected 131072 bytes, got 0\n"},
      {"flash folder",
       {"--config", title, "--flash", flash_dir},
       "--flash " + flash_dir + ": expected 131072 bytes, got 0\n"},
      {"BIOS FIFO",
       {"--config", title, "--bios", bios},
       "--bios " + bios + ": expected 2097152 bytes, got 0\n"},
      {"BIOS folder",
       {"--config", title, "--bios", bios_dir},
       "--bios " + bios_dir + ": expected 2097152 bytes, got 0\n"},
      {"replay FIFO",
       {"--config", title, "--replay-input", replay},
       "--replay-input " + replay + ": cannot read it\n"},
      {"replay folder",
       {"--config", title, "--replay-input", replay_dir},
       "--replay-input " + replay_dir + ": cannot read it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args, "timeout -s KILL 20");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
  }
}
#endif  // _WIN32

}  // namespace
