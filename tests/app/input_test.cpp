// Scripted presses, recording and replay of the controller condition: the
// press windows, the recording format, and a record -> replay round trip.
#include "app/input.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexil;
using namespace vexil::app;

// The name combines the run's seed, the running test's name and a suffix, so tests sharing the
// temp folder get separate paths. current_test_info() is null outside a running test, so call this
// only from a test body. It creates nothing, and the caller removes whatever it writes there.
fs::path temp_file(const std::string& name) {
  return fs::temp_directory_path() /
         ("vexil_input_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Presses, Parsing) {
  struct Case {
    const char* text;
    std::vector<std::pair<u64, u16>> expected;
  };
  // Each entry pairs the text with the expected first frame and button bit. Frames may be decimal
  // or hex (0x20 is 32), a missing number after '@' reads as 0, and unknown names, items without
  // '@' and empty items are dropped without spoiling their neighbours.
  const Case cases[] = {
      {"b@100", {{100, 0x002}}},
      {"a@10,a@12", {{10, 0x004}, {12, 0x004}}},
      {"start@0x20", {{32, 0x008}}},
      {"up@1,down@2,left@3,right@4,c@5,x@6,y@7,z@8",
       {{1, 0x010}, {2, 0x020}, {3, 0x040}, {4, 0x080}, {5, 0x001}, {6, 0x400}, {7, 0x200},
        {8, 0x100}}},
      {"jump@5", {}},
      {"A@5", {}},  // names are exact
      {"b", {}},
      {",,b@3,", {{3, 0x002}}},
      {"", {}},
      {"b@", {{0, 0x002}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_presses(c.text);
    // ASSERT rather than EXPECT: a size mismatch must end the test before the loop indexes past
    // the shorter list.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first_frame, c.expected[i].first);
      EXPECT_EQ(got[i].bits, c.expected[i].second);
    }
  }
}

TEST(Presses, HoldForEightFramesAndReleaseEverythingElse) {
  InputState in;
  in.presses = parse_presses("b@100,a@10,a@12,x@10");
  std::vector<u16> words;
  for (u64 f = 0; f < 120; ++f) {
    InputCondition c;
    c.buttons = 0x0000;  // the host's input is overridden on every frame
    c.joy_x = 3;
    in.apply(f, c);
    EXPECT_EQ(c.joy_x, 3);  // sticks and triggers are left alone
    words.push_back(c.buttons);
  }
  for (u64 f = 0; f < 120; ++f) {
    u16 expected = 0xFFFF;
    // Buttons are active low, so a press clears its bit. a@10 holds frames 10 to 17 and a@12 holds
    // 12 to 19; they merge into 10 to 19. At frame 10, with x held too, the word is 0xFBFB.
    if (f >= 10 && f < 20) expected &= ~0x004;
    if (f >= 10 && f < 18) expected &= ~0x400;
    if (f >= 100 && f < 108) expected &= ~0x002;
    EXPECT_EQ(words[f], expected) << "frame " << f;
  }
  InputCondition held;
  // Frame 11 lies inside the a and x holds, so the host is shut out; by frame 50 everything is
  // released and it is let back in.
  in.apply(11, held);
  EXPECT_FALSE(in.host_input_allowed(held));
  InputCondition free;
  in.apply(50, free);
  EXPECT_TRUE(in.host_input_allowed(free));
  InputState none;
  none.presses = parse_presses("jump@5");
  EXPECT_TRUE(none.presses.empty());
  InputCondition c;
  c.buttons = 0x1234;
  none.apply(5, c);
  EXPECT_EQ(c.buttons, 0x1234);  // no press list: the host input stays
}

TEST(Replay, LinesAndOrder) {
  InputRecord r;
  // The frame, triggers and sticks are decimal, while the button word is hex without a prefix.
  ASSERT_TRUE(parse_input_line("12 fffe 0 0 128 128 128 128\n", r));
  EXPECT_EQ(r.frame, 12u);
  EXPECT_EQ(r.condition.buttons, 0xFFFE);
  EXPECT_FALSE(parse_input_line("12 fffe 0 0 128 128 128\n", r));  // seven fields
  EXPECT_FALSE(parse_input_line("# 1 2 3 4 5 6 7 8\n", r));
  EXPECT_FALSE(parse_input_line("\n", r));
  // Oversized values are cut to their field, not refused: 300 is 256 + 44, so 44 remains. Text
  // after the eighth field is ignored.
  ASSERT_TRUE(parse_input_line("3 1fffe 300 2 3 4 5 6 trailing", r));
  EXPECT_EQ(r.condition.buttons, 0xFFFE);  // low 16 bits
  EXPECT_EQ(r.condition.rtrigger, 44);     // low 8 bits
  EXPECT_EQ(r.condition.joy2_y, 6);

  const fs::path p = temp_file("rec.txt");
  {
    // The inner block closes the stream, so the lines are on disk before they are read back.
    std::ofstream out(p);
    out << "# frame buttons rtrigger ltrigger joy_x joy_y joy2_x joy2_y\n"
        << "5 fffb 0 0 128 128 128 128\n"
        << "3 fffd 1 0 128 128 128 128\n"
        << "garbage\n"
        << std::string(10000, ' ') << "x\n"
        << "9 ffff 0 0 0 255 128 128\n";
  }
  InputState in;
  ASSERT_TRUE(read_input_recording(p.string(), in.records));
  ASSERT_EQ(in.records.size(), 3u);
  InputCondition c;
  // Nothing is due at frame 4: the frame-3 record waits behind the frame-5 one that precedes it in
  // the file.
  in.apply(4, c);
  EXPECT_EQ(c.buttons, 0xFFFF);
  in.apply(5, c);  // both due: file order, the frame-3 record last
  EXPECT_EQ(c.buttons, 0xFFFD);
  EXPECT_EQ(c.rtrigger, 1);
  EXPECT_FALSE(in.host_input_allowed(c));  // a replay owns the controls
  in.apply(9, c);
  EXPECT_EQ(c.joy_x, 0);
  EXPECT_EQ(c.joy_y, 255);
  fs::remove(p);
  EXPECT_FALSE(read_input_recording(p.string(), in.records));
}

TEST(Recording, RoundTripsThroughReplay) {
  const fs::path p = temp_file("round.txt");
  // A scripted sequence of conditions: neutral at first, then changes.
  auto condition_at = [](u64 f) {
    InputCondition c;
    // Button, stick and trigger changes overlap on purpose: frame 4 repeats frame 3, while frame 9
    // moves the stick and the trigger together.
    if (f >= 3 && f < 6) c.buttons = 0xFFFB;
    if (f >= 5) c.joy_x = u8(0x80 + f);
    if (f == 9) c.rtrigger = 255;
    return c;
  };
  InputState rec;
  ASSERT_TRUE(rec.open_recording(p.string()));
  for (u64 f = 0; f < 12; ++f) {
    InputCondition c = condition_at(f);
    rec.apply(f, c);
  }
  ASSERT_TRUE(rec.recording.close());
  const std::string text = testkit::read_text(p);
  // rfind with position 0 matches only at the start, making this a prefix check. Frames 1, 2 and 4
  // have no line because the condition did not change.
  EXPECT_EQ(text.rfind("# frame buttons rtrigger ltrigger joy_x joy_y joy2_x joy2_y\n"
                       "0 ffff 0 0 128 128 128 128\n"
                       "3 fffb 0 0 128 128 128 128\n"
                       "5 fffb 0 0 133 128 128 128\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(rec.lines_written, 9u);  // frames 0, 3, 5, 6, 7, 8, 9, 10 and 11

  InputState play;
  ASSERT_TRUE(read_input_recording(p.string(), play.records));
  EXPECT_EQ(play.records.size(), rec.lines_written);
  // Declared outside the loop because the recording holds only changes: on frames 1, 2 and 4 the
  // previous values must carry over.
  InputCondition c;
  c.buttons = 0;  // whatever the host had
  for (u64 f = 0; f < 12; ++f) {
    play.apply(f, c);
    EXPECT_EQ(c, condition_at(f)) << "frame " << f;
  }
  fs::remove(p);
}

TEST(Recording, UnwritablePathIsRefused) {
  InputState in;
  // The parent folders do not exist, and opening a recording does not create them.
  EXPECT_FALSE(in.open_recording((temp_file("no") / "dir" / "rec.txt").string()));
}

}  // namespace
