// The test title's ARM7 sound program in a real AICA: released from reset it
// keys on its three channels, starts the DSP, raises the SH-4 interrupt and
// keeps a heartbeat; its tone repeats every 100 output samples (441 Hz).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "aica/aica.h"
#include "holly/intc.h"
#include "sched/scheduler.h"

namespace vexil {
namespace {

const std::string kDir = VEXIL_TESTTITLE_DIR;

std::vector<u8> read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The core runs ARMv4 without halfword transfers and without BX; the
// disassembler is the judge of what the program holds.
TEST(TestTitleSound, ProgramUsesOnlyWhatTheCoreRuns) {
  const std::string objdump = VEXIL_ARM_OBJDUMP;
  if (objdump.empty()) GTEST_SKIP() << "arm-none-eabi-objdump is not installed";
  const std::string cmd = objdump + " -d '" + kDir + "/sound_arm.elf'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) listing.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  ASSERT_NE(listing.find("<_start>:"), std::string::npos);
  for (const char* bad : {"\tbx", "\tblx", "ldrh", "strh", "ldrsh", "ldrsb"})
    EXPECT_EQ(listing.find(bad), std::string::npos) << bad;
}

class TestTitleSoundRun : public ::testing::Test {
 protected:
  TestTitleSoundRun() : saved_clock_(sh4_clock_hz) {
    sh4_clock_hz = 200000000;
    ram.assign(aica::kSoundRamSize, 0);
    aica = std::make_unique<aica::Aica>(sched, intc, ram.data());
    aica->sample_sink = [this](s16 l, s16 r) {
      left.push_back(l);
      right.push_back(r);
    };
  }
  ~TestTitleSoundRun() override {
    aica.reset();
    sh4_clock_hz = saved_clock_;
  }
  void sh4_write(u32 offset, u32 value) {
    static_cast<mem::MmioHandler&>(*aica).write(aica::kAicaRegBase + offset, value, 4);
  }
  void run_samples(u64 n) {
    for (u64 i = 0; i < n; ++i) sched.run_until(sched.next_deadline());
  }
  u32 heartbeat() const {
    u32 v;
    std::memcpy(&v, &ram[0x1F000], 4);
    return v;
  }

  sched::Scheduler sched;
  holly::Intc intc{nullptr};
  std::vector<u8> ram;
  std::unique_ptr<aica::Aica> aica;
  std::vector<s16> left, right;

 private:
  u64 saved_clock_;
};

// Rising zero crossings of a channel over the samples from `from` on.
int rising_crossings(const std::vector<s16>& s, size_t from) {
  int n = 0;
  for (size_t i = from + 1; i < s.size(); ++i) n += s[i - 1] < 0 && s[i] >= 0;
  return n;
}

TEST_F(TestTitleSoundRun, ReleasedItPlaysItsToneAndSignalsTheSh4) {
  const auto program = read_file(kDir + "/sound_arm.bin");
  ASSERT_FALSE(program.empty());
  ASSERT_LE(program.size(), 0x10000u) << "the program would overlap its own wave";
  std::memcpy(ram.data(), program.data(), program.size());

  sh4_write(0x28B4, 0x20);  // MCIEB: the ARM7's request
  sh4_write(0x2C00, 0);     // ARMRST: release
  run_samples(200);
  EXPECT_TRUE(aica->arm7.running);
  EXPECT_EQ(aica->arm7.undefined_count, 0u);
  EXPECT_EQ(aica->arm_to_sh4_irqs, 1u);
  EXPECT_TRUE(intc.is_raised(33));
  EXPECT_EQ(aica->core.key_ons, 3u);
  EXPECT_EQ(aica->core.active_channels(), 3u);
  EXPECT_FALSE(aica->core.program_empty) << "the DSP has a program";
  const u32 beat = heartbeat();
  EXPECT_GT(beat, 0u);

  // A tenth of a second: 441 Hz is 44 periods, on both sides.
  const size_t from = left.size();
  run_samples(4410);
  EXPECT_GT(heartbeat(), beat);
  EXPECT_NEAR(rising_crossings(left, from), 44, 1);
  EXPECT_NEAR(rising_crossings(right, from), 44, 1);
}

}  // namespace
}  // namespace vexil
