// The audio output on SDL's disk driver, which writes exactly the samples
// the device consumed: volume scaling, batches of 512 frames, the flush of a
// partial batch, the drop rule, and the closed states.
#include "host/audio_output.h"
#include "host/sdl.h"
#include "support/env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

// The output keeps the audio subsystem initialised once opened; a test that
// picks another driver starts from a shut-down subsystem.
void shut_down_audio() {
  for (int i = 0; i < 16 && ::SDL_WasInit(SDL_INIT_AUDIO); ++i) ::SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

namespace fs = std::filesystem;
using namespace vexil;
using vexil::host::AudioOut;

class DiskAudio : public ::testing::Test {
 protected:
  DiskAudio() {
    file_ = fs::temp_directory_path() /
            ("vexil_disk_audio_" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw");
    ::testkit::set_env("SDL_AUDIODRIVER", "disk");
    // SDL2's names, then SDL3's for the same.
    ::testkit::set_env("SDL_DISKAUDIOFILE", file_.string().c_str());
    ::testkit::set_env("SDL_DISKAUDIODELAY", "1");
    ::testkit::set_env("SDL_AUDIO_DISK_OUTPUT_FILE", file_.string().c_str());
    shut_down_audio();
  }
  ~DiskAudio() override { fs::remove(file_); }

  // Waits until SDL has consumed the queue, closes, and returns the stereo
  // frames the device wrote, with the silence it played while the queue was
  // empty taken out (the test's samples are never zero).
  std::vector<s16> drain(AudioOut& out) {
    for (int i = 0; i < 2000 && out.queued_frames() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    out.close();
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<s16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    std::vector<s16> frames;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      if (samples[i] == 0 && samples[i + 1] == 0) continue;
      frames.push_back(samples[i]);
      frames.push_back(samples[i + 1]);
    }
    return frames;
  }

  fs::path file_;
};

s16 left_of(u32 i) { return s16(1000 + (i % 20000)); }
s16 right_of(u32 i) { return s16(-1001 - (i % 20000)); }

TEST_F(DiskAudio, WritesTheVolumeScaledSamplesInBatches) {
  AudioOut out;
  ASSERT_TRUE(out.open(44100, "")) << out.error;
  EXPECT_FALSE(out.device_name.empty());
  out.set_volume(0.5f);
  out.target_frames = 1u << 30;  // nothing is dropped here
  const u32 n = 3 * 512 + 511;
  for (u32 i = 0; i < n; ++i) out.push(left_of(i), right_of(i));
  EXPECT_EQ(out.played, n);
  EXPECT_EQ(out.blocks, 3u);  // three full batches; 511 frames wait
  out.flush();
  EXPECT_EQ(out.blocks, 4u);
  out.flush();  // an empty batch counts no block
  EXPECT_EQ(out.blocks, 4u);
  EXPECT_EQ(out.dropped, 0u);
  const std::vector<s16> got = drain(out);
  ASSERT_EQ(got.size(), 2u * n);
  for (u32 i = 0; i < n; ++i) {
    // Half of an odd sample rounds away from zero: 1001 -> 501, -1001 -> -501.
    const int l = (left_of(i) + 1) / 2, r = -((-right_of(i) + 1) / 2);
    ASSERT_EQ(got[2 * i], l) << i;
    ASSERT_EQ(got[2 * i + 1], r) << i;
  }
}

TEST_F(DiskAudio, FullVolumePassesSamplesUnchanged) {
  AudioOut out;
  ASSERT_TRUE(out.open(44100, ""));
  out.set_volume(0.9995f);
  out.target_frames = 1u << 30;
  for (u32 i = 0; i < 1024; ++i) out.push(s16(-32768 + i), s16(32767 - i));
  const std::vector<s16> got = drain(out);
  ASSERT_EQ(got.size(), 2048u);
  EXPECT_EQ(got[0], -32768);
  EXPECT_EQ(got[1], 32767);
  EXPECT_EQ(got[2046], -32768 + 1023);
}

TEST_F(DiskAudio, DropsWholeBatchesWhenTheQueueIsOverTheTarget) {
  AudioOut out;
  ASSERT_TRUE(out.open(44100, ""));
  out.target_frames = 1024;
  // Far faster than real time: the queue passes the target and batches drop.
  const u32 batches = 64;
  for (u32 i = 0; i < batches * 512; ++i) out.push(left_of(i), right_of(i));
  EXPECT_EQ(out.played, batches * 512u);
  EXPECT_GT(out.dropped, 0u);
  EXPECT_EQ(out.dropped % 512, 0u);
  EXPECT_EQ(out.blocks * 512 + out.dropped, out.played);
  const u64 kept = out.blocks;
  const std::vector<s16> got = drain(out);
  // What was played is whole batches in order, each from its own position.
  ASSERT_EQ(got.size(), kept * 1024);
  u32 batch = 0;
  for (size_t b = 0; b < kept; ++b) {
    const s16 first = got[b * 1024];
    while (batch < batches && left_of(batch * 512) != first) ++batch;
    ASSERT_LT(batch, batches);
    for (u32 f = 0; f < 512; ++f) {
      ASSERT_EQ(got[b * 1024 + 2 * f], left_of(batch * 512 + f));
      ASSERT_EQ(got[b * 1024 + 2 * f + 1], right_of(batch * 512 + f));
    }
    ++batch;
  }
}

TEST(AudioOut, DropRuleBoundary) {
  EXPECT_FALSE(AudioOut::should_drop(8192 * 4, 8192));
  EXPECT_TRUE(AudioOut::should_drop(8193 * 4, 8192));
  EXPECT_FALSE(AudioOut::should_drop(8193 * 4 - 1, 8192));  // partial frames do not count
  EXPECT_FALSE(AudioOut::should_drop(-1, 0));
  EXPECT_FALSE(AudioOut::should_drop(0, 0));
  EXPECT_TRUE(AudioOut::should_drop(4, 0));
}

TEST(AudioOut, ClosedOutputIgnoresEverything) {
  AudioOut out;
  EXPECT_EQ(out.target_frames, 8192u);
  EXPECT_EQ(out.rate, 44100);
  for (int i = 0; i < 2000; ++i) out.push(1, 1);
  out.flush();
  EXPECT_EQ(out.played, 0u);
  EXPECT_EQ(out.blocks, 0u);
  EXPECT_EQ(out.queued_frames(), 0u);
  out.set_volume(1.5f);
  EXPECT_EQ(out.volume, 1.0f);
  out.set_volume(-0.2f);
  EXPECT_EQ(out.volume, 0.0f);
}

TEST(AudioOut, CountsBatchesThatFindTheDeviceStarved) {
  ::testkit::set_env("SDL_AUDIODRIVER", "dummy");
  shut_down_audio();
  AudioOut out;
  ASSERT_TRUE(out.open(44100, "")) << out.error;
  auto push_batch = [&] {
    for (u32 i = 0; i < AudioOut::kBatchFrames; ++i) out.push(1, 1);
  };
  push_batch();  // the first batch finds the queue empty too: not counted
  push_batch();  // the first is still queued
  EXPECT_EQ(out.ran_dry, 0u);
  // The device plays the 23 ms of sound; a batch after that found nothing left.
  for (int i = 0; i < 200 && out.queued_frames() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(out.queued_frames(), 0u);
  push_batch();
  EXPECT_EQ(out.ran_dry, 1u);
}

TEST(AudioOut, DummyDriverOpenFallbackAndReopenKeepCounters) {
  ::testkit::set_env("SDL_AUDIODRIVER", "dummy");
  shut_down_audio();
  AudioOut out;
  // A name no device has opens the default device.
  ASSERT_TRUE(out.open(44100, "no such device, surely")) << out.error;
  EXPECT_FALSE(out.device_name.empty());
  for (int i = 0; i < 600; ++i) out.push(5, 5);
  EXPECT_EQ(out.blocks, 1u);
  ASSERT_TRUE(out.open(44100, ""));
  EXPECT_EQ(out.played, 600u);
  EXPECT_EQ(out.blocks, 1u);
  out.close();
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.device_name.empty());
  const auto names = host::list_audio_devices();
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
}

TEST(AudioOut, FailedOpenNamesTheCall) {
  ::testkit::set_env("SDL_AUDIODRIVER", "no-such-driver");
  shut_down_audio();
  AudioOut out;
  EXPECT_FALSE(out.open(44100, ""));
  EXPECT_EQ(out.error.rfind("SDL_InitSubSystem(audio): ", 0), 0u) << out.error;
  out.push(1, 1);
  EXPECT_EQ(out.played, 0u);
}

}  // namespace
