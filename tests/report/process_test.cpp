// The bundled test title run to each stop it can reach, as a process: exit
// codes, the end-of-run output in order, the files it writes (dumps, WAV,
// report, suggested configuration) and files that cannot be written.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/toml_include.h"
#include "support/process.h"

#ifndef VEXIL_BOOT_EXE
#error "VEXIL_BOOT_EXE names the executable under test"
#endif
#ifndef VEXIL_TESTTITLE_DIR
#error "VEXIL_TESTTITLE_DIR names the test title's build folder"
#endif

namespace {

namespace fs = std::filesystem;

using testkit::slurp;
using Result = testkit::ProcessResult;

// The first line starting with each prefix, each after the previous one.
void expect_in_order(const std::string& text, const std::vector<std::string>& prefixes) {
  size_t at = 0;
  for (const std::string& prefix : prefixes) {
    size_t pos = std::string::npos;
    for (size_t p = text.find(prefix, at); p != std::string::npos; p = text.find(prefix, p + 1))
      if (p == 0 || text[p - 1] == '\n') {
        pos = p;
        break;
      }
    ASSERT_NE(pos, std::string::npos) << "missing or out of order: " << prefix << "\n" << text;
    at = pos + 1;
  }
}

class TitleRun : public ::testing::Test {
 protected:
  TitleRun() {
    root_ = fs::temp_directory_path() /
            (std::string("vexil_report_process_") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  // Not an error when a file is still held: under wine a helper process the
  // program started (its desktop) can keep the output files open a while.
  ~TitleRun() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string file(const char* name) const { return (root_ / name).string(); }

  Result run(const std::vector<std::string>& args, const std::string& env = "") {
    std::vector<std::string> all = {"--config", std::string(VEXIL_TESTTITLE_DIR) + "/testtitle.toml"};
    all.insert(all.end(), args.begin(), args.end());
    return testkit::run_program(VEXIL_BOOT_EXE, all, root_, root_ / "home", env);
  }

  fs::path root_;
};

// Every file and section of a run that stops at its frame limit.
TEST_F(TitleRun, FrameLimitWithEveryOutput) {
  const Result r = run({"--max-frames", "3", "--write-hash", file("hash.txt"), "--wav",
                        file("out.wav"), "--dump-vram", file("vram.bin"), "--dump-aram",
                        file("aram.bin"), "--dump-flash", file("flash.bin"), "--dump",
                        "0x8c010000:20", "--report", file("report.txt"), "--suggest-config",
                        file("suggest.toml"), "--sample", "500000"});
  ASSERT_EQ(r.code, 0) << r.err;
  expect_in_order(r.out, {"wrote " + file("hash.txt") + ": ", "wrote " + file("vram.bin") +
                                                                  ": 8388608 bytes of video memory",
                          "ARM7 pc histogram (per sample tick):", "wrote " + file("out.wav") + ": ",
                          "stop: frame limit", "guest: ", "host: ", "interrupts delivered: ",
                          "syscalls:", "PVR: ", "maple: ", "ch2 DMA: ", "image bytes changed",
                          "G2 DMA: ", "AICA: ", "holly: ", "untranslated call targets: ",
                          "unmapped memory accesses: ",
                          "wrote " + file("suggest.toml") +
                              ": config to paste into the game's TOML, then rebuild",
                          "8c010000: ", "8c010010: ", "serial output (", "samples (first 40):",
                          "samples (last "});
  EXPECT_EQ(r.out.find("call targets discovery never reached"), std::string::npos);

  EXPECT_EQ(fs::file_size(root_ / "vram.bin"), 8388608u);
  EXPECT_EQ(fs::file_size(root_ / "vram.bin.regs"), 8192u);
  EXPECT_EQ(fs::file_size(root_ / "aram.bin"), 2097152u);
  EXPECT_EQ(fs::file_size(root_ / "flash.bin"), 131072u);

  // --report holds exactly the report as printed.
  const std::string report = testkit::read_text(root_ / "report.txt");
  ASSERT_EQ(report.rfind("stop: frame limit\n", 0), 0u);
  const size_t at = r.out.find(report);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r.out.compare(at + report.size(), 6, "wrote "), 0);

  // The write hash ends with the closing line of the stop.
  const std::string hash = testkit::read_text(root_ / "hash.txt");
  EXPECT_EQ(hash.rfind("# frame cycles hash writes\n", 0), 0u);
  EXPECT_EQ(hash.substr(hash.rfind('\n', hash.size() - 2) + 1, 2), "3 ");

#ifndef _WIN32
  // The WAV file as Python's reader sees it, with the printed frame count
  // (Python is a tool of the Linux build machine, not of the Windows one).
  const size_t wrote = r.out.find("wrote " + file("out.wav") + ": ");
  const unsigned long frames =
      std::stoul(r.out.substr(wrote + file("out.wav").size() + 8));
  EXPECT_GT(frames, 0u);
  const std::string check = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                            "sys.exit(0 if (w.getnchannels(),w.getsampwidth(),w.getframerate(),"
                            "w.getnframes())==(2,2,44100,int(sys.argv[2])) else 1)\" " +
                            testkit::shell_quote(file("out.wav")) + " " + std::to_string(frames);
  EXPECT_EQ(std::system(check.c_str()), 0);

#endif

  // The suggested configuration reads back as TOML with the targets.
  const std::string suggest = testkit::read_text(root_ / "suggest.toml");
  EXPECT_EQ(suggest.rfind("# Suggested by ", 0), 0u);
  EXPECT_NE(suggest.find(" from a run that stopped: frame limit.\n"), std::string::npos);
  const toml::table t = toml::parse(suggest);
  const toml::array* extra = t["functions"]["extra"].as_array();
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->empty());
  for (const toml::node& n : *extra) {
    const long long v = n.value_or<long long>(0);
    EXPECT_EQ(v & 0xFF000000, 0x0C000000);  // link space
  }
}

TEST_F(TitleRun, FaultPrintsItsLineThenTheWholeReport) {
  const Result r = run({"--interpret", "--patch", "0x8c010000=0xfffdfffd"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("fault: unimplemented instruction 0xfffd at 0x8c010000 (hooks at fault: ", 0),
            0u)
      << r.err;
  expect_in_order(r.out, {"ARM7 pc histogram", "stop: fault", "guest: ", "holly: ",
                          "unmapped memory accesses: "});
}

// Under --interpret a return to address 0 ends the run normally.
TEST_F(TitleRun, ReturnFromTheEntry) {
  // mov #0,r1; lds r1,pr; rts; nop
  const Result r = run({"--interpret", "--patch", "0x8c010000=0x412ae100", "--patch",
                        "0x8c010004=0x0009000b"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nstop: returned from the entry function\n"), std::string::npos) << r.out;
}

TEST_F(TitleRun, StopOnTaWithoutDisplayListData) {
  const Result r = run({"--max-frames", "1", "--stop-on-ta"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\nstop: frame limit\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nPVR: 0 TA chunks,"), std::string::npos);
}

TEST_F(TitleRun, TimeLimit) {
  const Result r = run({"--max-seconds", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nstop: time limit\nguest: 1.000 s"), std::string::npos) << r.out;
}

// Output that cannot be written is reported and leaves the exit code alone.
TEST_F(TitleRun, UnwritableFiles) {
  const std::string missing = file("missing/report.txt");
#ifdef _WIN32
  const std::string full = root_.string();  // a folder: nothing can be written there
#else
  const std::string full = "/dev/full";     // every write fails
#endif
  const Result r = run({"--max-frames", "1", "--wav", full, "--sample", "500000",
                        "--sample-file", full, "--report", missing, "--suggest-config",
                        file("missing/suggest.toml"), "--dump-aram", file("missing/aram.bin")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("wrote "), std::string::npos) << r.out;
  for (const std::string& p : {full, missing, file("missing/suggest.toml"),
                               file("missing/aram.bin")})
    EXPECT_NE(r.err.find("cannot write " + p + "\n"), std::string::npos) << p << "\n" << r.err;
  EXPECT_NE(r.out.find("\nstop: frame limit\n"), std::string::npos);
}

TEST_F(TitleRun, MalformedDumpIsRefusedAtOnce) {
  const Result r = run({"--dump", "0x8c010000"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "--dump takes ADDR:LEN\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
