/*
 * Checks the instruction trace and the SR, SSR and SPC write traces by comparing the text they
 * produce. An instruction test configures the trace, feeds it made-up program counters, closes it
 * so that the output is complete, and then reads the files back. The address range decides what is
 * counted and hashed, the cycle and index windows only limit which lines are written, and check
 * lines with the running hash go to a second file. The write traces go to stderr and follow
 * environment switches that take effect on reload.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sh4/routines.h"
#include "sh4/trace.h"
#include "support/test_kit.h"
#include "support/env.h"

namespace vexil::sh4 {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Tracing is global, so one trace is open at a time. TearDown closes it before deleting the files,
// because an open file cannot be removed on some platforms.
class InsnTraceTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string base = testing::TempDir() + "/vexil_trace_" + std::to_string(getpid());
    trace_path = base + "_insns.txt";
    hash_path = base + "_hash.txt";
  }
  void TearDown() override {
    close_insn_trace();
    std::remove(trace_path.c_str());
    std::remove(hash_path.c_str());
  }
  std::string insns(const char* range) { return std::string(range) + ":" + trace_path; }
  // Interprets n instructions at pc, pc + 2, ... with cycles = index.
  void run(u32 pc, int n) {
    for (int i = 0; i < n; ++i) {
      c.cycles = static_cast<u64>(i);
      trace_instruction(&c, pc + 2 * i);
    }
    close_insn_trace();
  }
  Context c = testkit::power_on_context();
  std::string trace_path, hash_path;
};

TEST_F(InsnTraceTest, RangeIsMaskedAndEveryAliasIsTraced) {
  const std::string v = insns("0x8c010000:0x8c020000");
  init_insn_trace_from({v.c_str()});
  ASSERT_TRUE(insn_trace_enabled());
  // Reduced to 29 bits the range is 0x0C010000 up to but not including 0x0C020000. The first three
  // addresses fall inside through different aliases; the last two are the excluded end and the
  // instruction just below the start.
  for (u32 pc : {0x0C010000u, 0x8C01FFFEu, 0xAC010002u, 0x0C020000u, 0x0C00FFFEu}) {
    trace_instruction(&c, pc);
  }
  EXPECT_EQ(insn_trace_index(), 3u);
  close_insn_trace();
  EXPECT_FALSE(insn_trace_enabled());
  const auto l = lines(read_file(trace_path));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].substr(0, 8), "8c01fffe");  // the pc as given
  EXPECT_EQ(l[2].substr(0, 8), "ac010002");
}

TEST_F(InsnTraceTest, LineFormatAndHash) {
  const std::string v = insns("0x0c000000:0x0c001000");
  const std::string h = hash_path + ":1";
  init_insn_trace_from({v.c_str(), nullptr, nullptr, nullptr, nullptr, h.c_str()});
  for (u32 i = 0; i < 16; ++i) c.r[i] = 0x01010101u * i;
  // Bit 0 is set here while c.t is 0, which shows that the line and the hash take the stored sr
  // word as it is, without merging T into it.
  c.sr = 0x400000F1u;
  c.t = 0;
  c.spc = 0x0C000100u;
  c.ssr = 0x40000000u;
  c.pr = 0x0C000200u;
  c.gbr = 0x8C000000u;
  c.cycles = 42;
  trace_instruction(&c, 0x0C000010u);
  // The state hash, FNV-style with the system's own start value.
  u64 want = 0x14650FB0739D0383ull;
  // Each value is XORed in before the multiplication, and the product wraps at 64 bits. Changing
  // the order of the values or of the two steps changes the hash.
  for (u64 x : {u64{0x0C000010u}, u64{c.r[15]}, u64{0x400000F1u}, u64{0}}) {
    want = (want ^ x) * 0x100000001B3ull;
  }
  EXPECT_EQ(insn_trace_hash(), want);
  close_insn_trace();
  EXPECT_EQ(read_file(trace_path),
            "0c000010 42 00000000 01010101 02020202 03030303 04040404 05050505 06060606 "
            "07070707 08080808 09090909 0a0a0a0a 0b0b0b0b 0c0c0c0c 0d0d0d0d 0e0e0e0e 0f0f0f0f "
            "0 400000f1 0c000100 40000000 00040001 0c000200 8c000000\n");
  char ck[80];
  // The interval of 1 gives a check line for each instruction: index, hash and cycle count. The
  // hash already includes the instruction it is written for.
  std::snprintf(ck, sizeof ck, "ck 0 %016llx 42\n", static_cast<unsigned long long>(want));
  EXPECT_EQ(read_file(hash_path), ck);
}

TEST_F(InsnTraceTest, WindowsSelectLinesButTheHashCoversEverything) {
  const std::string v = insns("0x0c000000:0x0c001000");
  const std::string h = hash_path + ":3";
  // After the range come the first and last cycle, the first and last index, and the hash file; a
  // null pointer leaves a switch unset.
  init_insn_trace_from({v.c_str(), nullptr, nullptr, "5", "5", h.c_str()});
  run(0x0C000000u, 8);
  const auto l = lines(read_file(trace_path));
  ASSERT_EQ(l.size(), 1u);
  // Index 5 is at 0x0C000000 + 2 * 5 = 0x0C00000A.
  EXPECT_EQ(l[0].substr(0, 11), "0c00000a 5 ");  // the sixth instruction
  const auto ck = lines(read_file(hash_path));
  ASSERT_EQ(ck.size(), 3u);  // indices 0, 3 and 6
  EXPECT_EQ(ck[0].substr(0, 5), "ck 0 ");
  EXPECT_EQ(ck[1].substr(0, 5), "ck 3 ");
  EXPECT_EQ(ck[2].substr(0, 5), "ck 6 ");

  // Cycle window, both ends included.
  init_insn_trace_from({v.c_str(), "2", "0x3"});
  run(0x0C000000u, 8);
  EXPECT_EQ(lines(read_file(trace_path)).size(), 2u);
}

TEST_F(InsnTraceTest, HashIntervalZeroWritesNoCheckLinesAndDefaultIs10000) {
  const std::string v = insns("0x0c000000:0x0c100000");
  const std::string h = hash_path + ":0";
  init_insn_trace_from({v.c_str(), nullptr, nullptr, nullptr, nullptr, h.c_str()});
  const u64 start = insn_trace_hash();
  run(0x0C000000u, 4);
  EXPECT_EQ(read_file(hash_path), "");
  // An index window from 1 to 0 is empty, so no instruction lines are written while hashing goes
  // on.
  init_insn_trace_from({v.c_str(), nullptr, nullptr, "1", "0", hash_path.c_str()});
  EXPECT_EQ(insn_trace_hash(), start);  // restarted
  // The indices run from 0 to 10000; one instruction fewer would leave only the check line for
  // index 0.
  for (int i = 0; i < 10001; ++i) trace_instruction(&c, 0x0C000000u);
  EXPECT_NE(insn_trace_hash(), start);
  close_insn_trace();
  const auto ck = lines(read_file(hash_path));
  ASSERT_EQ(ck.size(), 2u);
  EXPECT_EQ(ck[0].substr(0, 5), "ck 0 ");
  EXPECT_EQ(ck[1].substr(0, 9), "ck 10000 ");
}

// A colon inside the hash file's path (a Windows drive, or a folder named
// so) belongs to the name; only a number after the last colon is the interval.
TEST_F(InsnTraceTest, HashPathKeepsItsOwnColons) {
#ifdef _WIN32
  const std::string file = hash_path;  // begins with the drive, "C:\"
  ASSERT_EQ(file[1], ':');
#else
  // The name ends in a colon, so the last colon of the whole path is followed by "/hash.txt". That
  // is not a number and must not be cut off as an interval.
  const std::string folder = testing::TempDir() + "/vexil_trace_" + std::to_string(getpid()) + "_c:";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/hash.txt";
#endif
  const std::string v = insns("0x0c000000:0x0c100000");
  struct Row {
    std::string value;
    int instructions;
    size_t check_lines;
  };
  const Row rows[] = {
      {file, 10001, 2},        // the default interval of 10000
      {file + ":2", 4, 2},     // ck 0 and ck 2
      {file + ":0x2", 4, 2},
  };
  for (const Row& r : rows) {
    // Removes the previous row's output, so that old check lines cannot satisfy the count.
    std::remove(file.c_str());
    init_insn_trace_from({v.c_str(), nullptr, nullptr, nullptr, nullptr, r.value.c_str()});
    for (int i = 0; i < r.instructions; ++i) trace_instruction(&c, 0x0C000000u);
    close_insn_trace();
    EXPECT_EQ(lines(read_file(file)).size(), r.check_lines) << r.value;
  }
  std::remove(file.c_str());
#ifndef _WIN32
  // A directory has to be empty to be removed this way, so the hash file is deleted first.
  std::filesystem::remove(folder);
#endif
}

TEST_F(InsnTraceTest, EmptyRangeAndMalformedSwitchesTraceNothing) {
  // Both ends reduce to 0x0C000000, leaving an empty range. The switch is still well formed, so
  // tracing counts as enabled, but no instruction matches and the hash does not move.
  const std::string same = insns("0x0c000000:0x8c000000");
  init_insn_trace_from({same.c_str()});
  EXPECT_TRUE(insn_trace_enabled());
  const u64 start = insn_trace_hash();
  run(0x0C000000u, 3);
  EXPECT_EQ(insn_trace_hash(), start);
  EXPECT_EQ(read_file(trace_path), "");
  const std::string one_colon = "0x0c000000:" + trace_path;
  // In turn: nothing at all, a start alone, a range without its end, and a file in a folder that
  // does not exist. Each leaves tracing off without an error.
  for (const char* bad : {"", "0x0c000000", one_colon.c_str(), "1:2:/nonexistent/dir/file"}) {
    init_insn_trace_from({bad});
    EXPECT_FALSE(insn_trace_enabled()) << bad;
  }
  init_insn_trace_from({});
  EXPECT_FALSE(insn_trace_enabled());
}

TEST_F(InsnTraceTest, EnvironmentIsReadByInit) {
  const std::string v = insns("0x0c000000:0x0c000004");
  ::testkit::set_env("VEXIL_TRACE_INSNS", v.c_str());
  init_insn_trace();
  ::testkit::unset_env("VEXIL_TRACE_INSNS");
  // The variable is already unset here, so the setting was taken over by the init call. Of the
  // three instructions at offsets 0, 2 and 4, the last is the excluded end.
  EXPECT_TRUE(insn_trace_enabled());
  run(0x0C000000u, 3);
  EXPECT_EQ(lines(read_file(trace_path)).size(), 2u);
}

TEST(WriteTraces, SwitchesSelectTheirLines) {
  Context c = testkit::power_on_context();
  c.pc = 0x0C000ABCu;
  c.t = 1;
  ::testkit::set_env("VEXIL_TRACE_SR", "1");
#ifdef _WIN32
  ::testkit::set_env("VEXIL_TRACE_SSR", "0");  // Windows has no set-but-empty variable
#else
  ::testkit::set_env("VEXIL_TRACE_SSR", "");  // set, even when empty
#endif
  ::testkit::set_env("VEXIL_TRACE_SPC", "1");
  reload_trace_switches();
  testing::internal::CaptureStderr();
  sh4_write_sr(&c, 0x500000F0u);  // old word: bit 0 as last written, not T
  trace_ssr_write("exception", 0x0C000100u, 0x700000F1u);
  trace_spc_write("ldc.l", 0x0C000102u, 0x8C001000u);
  const std::string on = testing::internal::GetCapturedStderr();
  ::testkit::unset_env("VEXIL_TRACE_SR");
  ::testkit::unset_env("VEXIL_TRACE_SSR");
  ::testkit::unset_env("VEXIL_TRACE_SPC");
  reload_trace_switches();
  // The SR line takes its pc from the context, the other two from their argument. The source name
  // is padded to ten characters to keep the columns aligned.
  EXPECT_EQ(on,
            "sr-write pc 0x0c000abc value 0x500000f0 old 0x700000f0\n"
            "ssr-write exception  pc 0x0c000100 value 0x700000f1\n"
            "spc-write ldc.l      pc 0x0c000102 value 0x8c001000\n");
  testing::internal::CaptureStderr();
  sh4_write_sr(&c, 0x700000F0u);
  trace_ssr_write("ldc", 0, 0);
  trace_spc_write("ldc", 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vexil::sh4
