// Display-list dumps on synthetic renders: which render is written, the
// file layout, and the video-memory companions.
#include <gtest/gtest.h>

#include "app/dl_dump.h"
#include "diag_test_util.h"
#include "pvr/core.h"
#include "sh4/fpmode.h"
#include "sh4/system.h"

namespace {

using namespace diag_test;

// Feeds synthetic renders to vexil::dump_display_list and checks what reaches the disk and
// standard output. The fixture builds a guest system and a core on parts of it; a test then makes
// a DumpState over these and passes word lists through render(), which returns the printed lines.
// The words encode their render and index, so a file holding the wrong render or a shifted copy
// fails the byte comparison. Slot numbers come from a process-wide counter, which the constructor
// resets before each test.
class DlDump : public testing::Test {
 protected:
  DlDump()
      : dir("dldump"),
        system_owner(make_system()),
        system(*system_owner),
        core(system.scheduler, system.holly_intc, system.spg, system.memory) {
    // Without this reset the names a test expects, such as .000, would depend on the tests run
    // before it in the same process.
    vexil::reset_numbered_dump_counter();
    dump_path = (dir.path / "ta").string();
  }

  // A render of n words, each word naming its render and index.
  std::vector<vexil::u32> words(size_t n, vexil::u32 tag) {
    // Tag in the top byte, index in the low 24 bits: render 2, word 5 is 0x02000005. Indexes must
    // stay below 2^24 or they would run into the tag.
    std::vector<vexil::u32> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = (tag << 24) | static_cast<vexil::u32>(i);
    return w;
  }

  // Runs one render through the hook and returns what it printed.
  std::string render(vexil::DumpState& state, const std::vector<vexil::u32>& w) {
    testing::internal::CaptureStdout();
    vexil::dump_display_list(state, w);
    return testing::internal::GetCapturedStdout();
  }

  // Builds the expected file contents by shifts, so the low byte comes first whatever the host's
  // byte order: 0x02000005 gives 05 00 00 02.
  static std::string le_bytes(const std::vector<vexil::u32>& w) {
    std::string s;
    for (vexil::u32 v : w)
      for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>(v >> (8 * b)));
    return s;
  }

  // The guard is a local, so it is still in force while the System is constructed and ends as the
  // function returns.
  static std::unique_ptr<vexil::System> make_system() {
    vexil::sh4::ScopedDefaultFpEnv fp;  // the reset sets the guest's mode
    return std::make_unique<vexil::System>();
  }

  // Members are initialised in this order and destroyed in reverse: system binds to what
  // system_owner holds and core takes parts of system, so both must come after the owner.
  TempDir dir;
  std::unique_ptr<vexil::System> system_owner;
  vexil::System& system;
  vexil::pvr::Core core;
  vexil::u64 render_number = 0;
  vexil::u64 first_frame = 0;
  std::string dump_path;
  std::string vram_path;
};

TEST_F(DlDump, NumberedModeWritesTheFirstSixtyFourLargeRenders) {
  vexil::DumpState state(render_number, first_frame, system, dump_path, vram_path, core);
  system.spg.frame_count = 41;
  EXPECT_EQ(render(state, words(512, 1)), "");  // small: skipped
  // One word over the 512 that are still skipped. The chunk count is a whole division by eight, so
  // 513 words print as 64.
  auto large = words(513, 2);
  EXPECT_EQ(render(state, large),
            "wrote " + dump_path + ".000: render 2 at frame 41, 513 parameter words (64 chunks)\n");
  EXPECT_EQ(read_file(dump_path + ".000"), le_bytes(large));
  EXPECT_FALSE(fs::exists(dump_path + ".000.vram"));
  for (int i = 1; i < 64; ++i) render(state, words(600, 3));
  EXPECT_TRUE(fs::exists(dump_path + ".063"));
  EXPECT_EQ(render(state, words(600, 4)), "");  // the 65th large render
  EXPECT_FALSE(fs::exists(dump_path + ".064"));
  // Renders that write nothing count too: 1 small, 64 written and 1 past the last slot make 66.
  EXPECT_EQ(state.render_count, 66u);
  EXPECT_FALSE(state.done);
}

TEST_F(DlDump, ASlotIsUsedUpWhenItsFileCannotBeCreated) {
  std::string missing = (dir.path / "no-such-folder" / "ta").string();
  vexil::DumpState failing(render_number, first_frame, system, missing, vram_path, core);
  EXPECT_EQ(render(failing, words(1000, 1)), "");
  // The counter is process-wide, so the next hook goes on after the lost slot.
  vexil::DumpState state(render_number, first_frame, system, dump_path, vram_path, core);
  render(state, words(1000, 2));
  EXPECT_FALSE(fs::exists(dump_path + ".000"));
  EXPECT_TRUE(fs::exists(dump_path + ".001"));
}

TEST_F(DlDump, SelectedRendersGoToTheFileItself) {
  struct Case {
    vexil::u64 number, first;
    std::vector<std::pair<vexil::u64, size_t>> renders;  // (frame, words)
    int written;  // index of the render written, -1 none
  } cases[] = {
      {3, 0, {{1, 2000}, {2, 2000}, {3, 16}, {4, 2000}}, 2},  // the third, even small
      {0, 100, {{98, 2000}, {102, 8}, {103, 2000}}, 1},       // the first at frame >= 100
      {1, 100, {{50, 2000}, {100, 24}}, 1},                   // the first frame decides
      {9, 0, {{1, 2000}, {2, 2000}}, -1},
  };
  for (const Case& c : cases) {
    TempDir d("sel");
    const std::string path = (d.path / "frame.ta").string();
    render_number = c.number;
    first_frame = c.first;
    vexil::DumpState state(render_number, first_frame, system, path, vram_path, core);
    std::vector<vexil::u32> expected;
    for (size_t i = 0; i < c.renders.size(); ++i) {
      system.spg.frame_count = c.renders[i].first;
      auto w = words(c.renders[i].second, static_cast<vexil::u32>(i + 1));
      const std::string out = render(state, w);
      if (static_cast<int>(i) == c.written) {
        expected = w;
        char line[256];
        std::snprintf(line, sizeof line, "wrote %s: render %zu at frame %llu, %zu parameter words (%zu chunks)\n",
                      path.c_str(), i + 1, static_cast<unsigned long long>(c.renders[i].first), w.size(),
                      w.size() / 8);
        EXPECT_EQ(out, line);
      } else {
        EXPECT_EQ(out, "");
      }
    }
    // With render 9 asked for and only two made, done stays false.
    EXPECT_EQ(state.done, c.written >= 0);
    if (c.written >= 0)
      EXPECT_EQ(read_file(path), le_bytes(expected));
    else
      EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(logs_in(d.path).size(), 0u);
    EXPECT_FALSE(fs::exists(path + ".000"));
  }
}

TEST_F(DlDump, FirstWrittenDumpGetsVideoMemoryAndRegisters) {
  // The companions are named after the dump, as .000.vram, not after this path.
  vram_path = "end.vram";
  vexil::u8* vram = system.memory.vram();
  const size_t vram_size = system.memory.vram_size();
  ASSERT_EQ(vram_size, 8u << 20);
  // The stride is no power of two, so the marks land at shifting offsets within each 4 KiB: 0,
  // 4093, 4090 and so on.
  for (size_t i = 0; i < vram_size; i += 4093) vram[i] = static_cast<vexil::u8>(i * 7 + 1);
  vram[vram_size - 1] = 0x5A;
  for (vexil::u32 i = 0; i < vexil::pvr::Core::kRegCount; ++i) core.registers[i] = i * 0x01010101u + 3;
  vexil::DumpState state(render_number, first_frame, system, dump_path, vram_path, core);
  EXPECT_EQ(render(state, words(8, 1)), "");  // small: no dump, no companions
  const std::string out = render(state, words(1024, 2));
  EXPECT_EQ(out, "wrote " + dump_path + ".000: render 2 at frame 0, 1024 parameter words (128 chunks)\n"
                 "wrote " + dump_path + ".000.vram: video memory as it was for that render\n");
  const std::string v = read_file(dump_path + ".000.vram");
  ASSERT_EQ(v.size(), vram_size);
  EXPECT_EQ(0, std::memcmp(v.data(), vram, vram_size));
  std::vector<vexil::u32> regs(core.registers, core.registers + vexil::pvr::Core::kRegCount);
  EXPECT_EQ(read_file(dump_path + ".000.vram.regs"), le_bytes(regs));
  // 2048 registers of four bytes each.
  EXPECT_EQ(read_file(dump_path + ".000.vram.regs").size(), 8192u);
  // Only the first written dump has them.
  render(state, words(1024, 3));
  EXPECT_TRUE(fs::exists(dump_path + ".001"));
  EXPECT_FALSE(fs::exists(dump_path + ".001.vram"));
  EXPECT_FALSE(fs::exists(dump_path + ".001.vram.regs"));
}

}  // namespace
