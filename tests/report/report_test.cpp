// The end-of-run report as a pure function of its counters, the changed-bytes
// ranges, the image search, and the snapshot taken from a real machine.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "aica/aica.h"
#include "app/report.h"
#include "sched/scheduler.h"
#include "sh4/fpmode.h"
#include "sh4/system.h"

namespace vexil::app {
namespace {

// Every line present, each value distinct so that a swapped argument shows.
ReportInputs full_inputs() {
  // Many of these records are filled by position, so the order of their members matters as much as
  // the values. A counter added to the report needs a value here and its text in the expected
  // string of GoldenText.
  ReportInputs in;
  in.stop_reason = "frame limit";
  // With the clock and cycles below, guest time is 300000000 / 200000000 = 1.5 s, and 1.5 s over
  // 0.5 s of host time gives the expected 3.0x real time.
  in.host_seconds = 0.5;
  in.clock_hz = 200000000;
  in.cycles = 300000000;
  in.frames = 90;
  in.pc = 0x0C0123A4;
  in.interrupts = 1234;
  in.max_nesting = 2;
  in.traps = 7;
  in.task_switches = 3;
  in.switches = {{0x0C001000, 0x0CFFFF00, 0x0C002000, 0x0CFFFE00},
                 {0x0C001004, 0x0CFFFF04, 0x0C002004, 0x0CFFFE04}};
  // The expected line has gdrom_cmd=12 before sysinfo=1, the reverse of the order written here.
  // Both name order and descending count would give that, so this pair does not tell the two
  // apart.
  in.syscalls = {{"sysinfo", 1}, {"gdrom_cmd", 12}};
  in.gdrom_sectors_read = 640;
  in.pvr = {11, 12, 13, 14, 15, 16, 17};
  // Six different values, of which the line prints five: the fifth (5) does not appear, and the
  // expected text goes from 4 vertices to 6 ends.
  in.lists[0] = {1, 2, 3, 4, 5, 6};
  in.lists[4] = {0, 0, 0, 0, 0, 1};  // only a list end: a line of zeros
  in.lists[2] = {0, 0, 0, 0, 0, 0};  // nothing: no line
  // These two records are optional. Assigning them is what makes the jump pack and memory card
  // lines appear; the empty record below has neither line.
  in.jump_pack = JumpPackReport{21, 22, 23, 0x00112233};
  in.memory_card = MemoryCardReport{31, 32, 33, 34};
  // The index is the recipient or command byte and the value its frame count. Entries are filled
  // out of order to show that the line goes by index and leaves out zero counts: "01:6 20:5".
  in.maple_by_recipient[0x20] = 5;
  in.maple_by_recipient[0x01] = 6;
  in.maple_by_command[0x09] = 11;
  in.maple_transfers = 41;
  in.maple_frames = 42;
  in.maple_to_empty_ports = 43;
  in.pad_polls = 44;
  in.ch2.ch2_transfers = 51;
  in.ch2.ch2_ta_bytes = 52;
  in.ch2.ch2_texture_bytes = 53;
  in.ch2.ch2_refused = 2;
  in.ch2.sort_dma_starts = 55;
  // A refused transfer is kept as DMAOR, SAR2, C2DSTAT, C2DLEN, in that order. The two lines are
  // printed after the store queue lines, not directly under the ch2 line.
  in.ch2.first_refused = {0x8201, 0x0C100000, 0x10000000, 0x20};
  in.ch2.last_refused = {0x8202, 0x0C200000, 0x11000000, 0x1000};
  in.manual_dmac_transfers = 56;
  in.sq_vram_bursts = 61;
  // Deliberately not 61 * 32 = 1952: the expected 1984 bytes can only come from the byte counter,
  // not from a multiplication of the burst count.
  in.sq_vram_bytes = 62 * 32;
  // Bursts and misses stay zero while the ignored writes are 63, so one non-zero counter is enough
  // to bring out the UTLB line, zeros included.
  in.sq_utlb_bursts = 0;
  in.utlb_misses = 0;
  in.utlb_associative_ignored = 63;
  in.link_address = 0x8C010000;
  // Ranges are image offsets with the last byte included, but the report prints an exclusive end.
  // 0x10 to 0x1F becomes 0x8c010010..0x8c010020 (16 bytes), and 0x100 to 0x100 is a range of 1
  // byte.
  in.changed = {{0x10, 0x1F}, {0x100, 0x100}};
  in.g2 = {71, 72, 73, 74};
  AicaReport& a = in.aica;
  a.arm7_running = true;
  a.arm7_pc = 0x00000100;
  a.samples = 81;
  a.arm7_instructions = 82;
  a.arm7_fiqs = 83;
  a.arm7_swis = 84;
  a.arm7_undefined = 85;
  a.timer_irqs = 86;
  a.sh4_irq_raises = 87;
  a.channel_writes = 88;
  a.dsp_writes = 89;
  a.key_ons = 90;
  a.active_channels = 4;
  a.mixed_nonzero = 91;
  a.mixed_samples = 92;
  a.dsp_idle = false;
  a.sh4_to_arm = 93;
  a.arm_to_sh4 = 94;
  a.sh4_reg_writes = 95;
  a.arm_reg_writes = 96;
  in.holly = {1, 2, 3, 4, 5, 6, 7, 8};
  in.gdrom_dma_raised = true;
  in.untranslated_total = 5;
  // The table arrives as finished text with its own newline and goes in as it stands below the
  // total. A table without the newline would run into the next line.
  in.untranslated_table = "0x8c020000 r4 x5\n";
  in.untranslated_calls = {{0x8C020000, 0x8C010040}};
  // Each match is target, image address, length. Equal addresses mean the target lies in the image
  // and give the advice to add it to extra; different ones mean the code was copied there and give
  // a relocation source and dest.
  in.image_matches = {{0x8C020000, 0x8C020000, 64}, {0x8C008000, 0x8C010100, 48}};
  in.unmapped_total = 2;
  in.unmapped_table = "0x01000000 r4 x2\n";
  return in;
}

// The whole text is compared at once, so a change of wording, spacing, number width or line order
// in the formatter fails here and has to be repeated in the expected string.
TEST(RunReport, GoldenText) {
  const std::string expected =
      "stop: frame limit\n"
      "guest: 1.500 s (300000000 cycles), 90 frames, pc 0x0c0123a4\n"
      "host: 0.50 s (3.0x real time)\n"
      "interrupts delivered: 1234 (max nesting 2), traps: 7\n"
      "task-switching RTEs: 3\n"
      "  rte from pc 0x0c001000 sp 0x0cffff00 -> pc 0x0c002000 sp 0x0cfffe00\n"
      "  rte from pc 0x0c001004 sp 0x0cffff04 -> pc 0x0c002004 sp 0x0cfffe04\n"
      "syscalls: gdrom_cmd=12 sysinfo=1\n"
      "GD-ROM sectors read: 640\n"
      "PVR: 11 TA chunks, 12 list inits, 13 renders (14 done), 15 frame swaps, 16 texture words, "
      "17 yuv words\n"
      "  opaque: 1 polygons, 2 sprites, 3 modvols, 4 vertices, 6 ends\n"
      "  punch-through: 0 polygons, 0 sprites, 0 modvols, 0 vertices, 1 ends\n"
      "jump pack: 21 effects, 22 block reads, 23 block writes, last 0x00112233\n"
      "memory card: 31 block reads, 32 block writes, 33 media-info reads, 34 screen writes\n"
      "maple frames by recipient: 01:6 20:5\n"
      "maple frames by command: 09:11\n"
      "maple: 41 transfers, 42 frames, 43 to empty ports, 44 pad polls\n"
      "ch2 DMA: 51 transfers (52 TA bytes, 53 texture bytes, 2 refused), 55 sort-DMA starts, 56 "
      "manual DMAC transfers\n"
      "store queues into video memory: 61 bursts (1984 bytes)\n"
      "store queues through the UTLB: 0 bursts, 0 misses (QACR used), 63 associative UTLB writes "
      "ignored\n"
      "  first refused: DMAOR 0x00008201 SAR2 0x0c100000 C2DSTAT 0x10000000 C2DLEN 0x20\n"
      "  last refused: DMAOR 0x00008202 SAR2 0x0c200000 C2DSTAT 0x11000000 C2DLEN 0x1000\n"
      "image bytes changed in RAM: 2 range(s)\n"
      "  0x8c010010..0x8c010020 (16 bytes)\n"
      "  0x8c010100..0x8c010101 (1 bytes)\n"
      "G2 DMA: 71 transfers (72 bytes, 73 to sound RAM), 74 refused\n"
      "AICA: arm7 running at pc 0x00000100, 81 samples, 82 ARM instructions, 83 FIQs, 84 SWIs, 85 "
      "undefined, 86 timer irqs, 87 SH-4 irq raises, 88 channel writes, 89 dsp writes; mixer: 90 "
      "key-ons, 4 channels active, 91 of 92 samples non-zero, dsp running; SCPU sh4->arm 93, "
      "arm->sh4 94; reg writes sh4 95 arm 96\n"
      "holly: ISTNRM 00000001 ISTEXT 00000002 IML2NRM 00000003 IML4NRM 00000004 IML6NRM 00000005 "
      "IML2EXT 00000006 IML4EXT 00000007 IML6EXT 00000008; GD-ROM DMA irq raised\n"
      "untranslated call targets: 5\n"
      "0x8c020000 r4 x5\n"
      "  0x8c020000 called from 0x8c010040\n"
      "  0x8c020000: in the image, 64 bytes of it, but discovery never reached it (add to "
      "[functions] extra)\n"
      "  0x8c008000: bytes match the image at 0x8c010100 for 48 bytes (relocation source = "
      "0x8c010100, dest = 0x8c008000)\n"
      "unmapped memory accesses: 2\n"
      "0x01000000 r4 x2\n";
  EXPECT_EQ(format_run_report(full_inputs()), expected);
}

// The empty record: every line that is always there, nothing conditional.
TEST(RunReport, EmptyInputsGiveOnlyTheFixedLines) {
  ReportInputs in;
  in.stop_reason = "returned from the entry function";
  const std::string text = format_run_report(in);
  // No host time is set, and the ratio must then print as 0.0 instead of the result of a division
  // by zero.
  EXPECT_NE(text.find("host: 0.00 s (0.0x real time)\n"), std::string::npos);
  // The text searched for spans two lines, which also proves that nothing follows "syscalls:" and
  // that no line comes between them.
  EXPECT_NE(text.find("\nsyscalls:\nGD-ROM sectors read: 0\n"), std::string::npos);
  EXPECT_NE(text.find("maple frames by recipient:\nmaple frames by command:\n"), std::string::npos);
  // The colon in "refused:" matters: the ch2 and G2 lines contain the word "refused" even in an
  // empty report, but without a colon.
  for (const char* absent : {"refused:", "jump pack:", "memory card:", "store queues", "  opaque",
                             "  rte from", "called from", "(QACR used)"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_NE(text.find("dsp stopped;"), std::string::npos);
  EXPECT_NE(text.find("arm7 held at pc"), std::string::npos);
  EXPECT_NE(text.find("GD-ROM DMA irq clear\n"), std::string::npos);
}

// The sections follow one another in a fixed order, whichever are present.
TEST(RunReport, SectionOrder) {
  const char* order[] = {"stop: ", "guest: ", "host: ", "interrupts delivered: ",
                         "task-switching RTEs: ", "  rte from", "syscalls:", "GD-ROM sectors read: ",
                         "PVR: ", "  opaque:", "  punch-through:", "jump pack: ", "memory card: ",
                         "maple frames by recipient:", "maple frames by command:", "maple: ",
                         "ch2 DMA: ", "store queues into video memory: ",
                         "store queues through the UTLB: ", "  first refused:", "  last refused:",
                         "image bytes changed in RAM: ", "  0x8c010010..", "G2 DMA: ", "AICA: ",
                         "holly: ", "untranslated call targets: ", "0x8c020000 r4",
                         "  0x8c020000 called from", "  0x8c020000: in the image",
                         "  0x8c008000: bytes match", "unmapped memory accesses: ",
                         "0x01000000 r4"};
  const std::string text = format_run_report(full_inputs());
  size_t at = 0;
  for (const char* prefix : order) {
    size_t pos = std::string::npos;
    // Only a match at the start of a line counts, so the same characters in the middle of another
    // line cannot stand in for a missing section.
    for (size_t p = text.find(prefix, at); p != std::string::npos; p = text.find(prefix, p + 1))
      if (p == 0 || text[p - 1] == '\n') {
        pos = p;
        break;
      }
    // This has to stop the test: npos + 1 wraps to 0, and the next prefix would then be searched
    // from the top of the text, hiding an order error.
    ASSERT_NE(pos, std::string::npos) << prefix;
    at = pos + 1;
  }
}

// The 12 switches and 40 calls must stay above the two System limits, and the 30 ranges above
// kReportedChangedRanges. A limit raised past these numbers fails the test until more records are
// pushed.
TEST(RunReport, RecordedListsAreCappedAndRangesCounted) {
  ReportInputs in;
  for (u32 i = 0; i < 12; ++i) in.switches.push_back({i, i, i, i});
  for (u32 i = 0; i < 40; ++i) in.untranslated_calls.push_back({i, i});
  for (u32 i = 0; i < 30; ++i) in.changed.push_back({i * 100, i * 100 + 1});
  const std::string text = format_run_report(in);
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("  rte from"), System::kMaxSwitchRecords);
  EXPECT_EQ(count(" called from "), System::kMaxUntranslatedCalls);
  // The header gives the full number of ranges, although fewer are listed below it.
  EXPECT_NE(text.find("image bytes changed in RAM: 30 range(s)\n"), std::string::npos);
  // Each range here is 2 bytes long and ends its line in "(2 bytes)". The other lines of this
  // report with byte counts do not end that way, so only range lines are counted.
  EXPECT_EQ(count(" bytes)\n"), kReportedChangedRanges);
}

// One piece of the report never exceeds 511 characters.
TEST(RunReport, LongPiecesAreCut) {
  ReportInputs in;
  // One entry is a space, the name and "=1", here 603 characters. Cut to 511, it keeps the space
  // and 510 letters and loses the count, while the newline after the list is still written.
  in.syscalls = {{std::string(600, 'x'), 1}};
  const std::string text = format_run_report(in);
  // The 9 is the length of "syscalls:", so the measured piece begins with the space before the
  // name.
  const size_t begin = text.find("syscalls:") + 9;
  const size_t end = text.find("\nGD-ROM");
  EXPECT_EQ(end - begin, 511u);
}

// ---- Changed bytes. ----

struct RangeCase {
  // Image offsets whose RAM byte is made to differ. They must stay below the 64 bytes of the test
  // image.
  std::vector<u32> diffs;
  // The expected ranges in ascending order, as first and last changed offset, both included.
  std::vector<std::pair<u32, u32>> ranges;
};

TEST(ChangedRanges, MergeWhenAtMostSevenEqualBytesLieBetween) {
  // In the longest case 12 and 30 have 17 equal bytes between them and split, 30 and 38 have seven
  // (31 to 37) and merge, 38 and 47 have eight and split again.
  const RangeCase cases[] = {
      {{10, 18}, {{10, 18}}},            // seven equal bytes between: one range of 9
      {{10, 19}, {{10, 10}, {19, 19}}},  // eight: two
      {{0}, {{0, 0}}},
      {{10, 11, 12, 30, 38, 47}, {{10, 12}, {30, 38}, {47, 47}}},
      {{}, {}},
  };
  for (const RangeCase& c : cases) {
    std::vector<u8> image(64, 0xAA);
    std::vector<u8> ram(0x1000, 0);
    // Corresponds to RAM offset 0x100, where the image is copied next. The two have to agree, or
    // every byte would count as changed.
    const u32 link = 0x8C000100;
    std::memcpy(ram.data() + 0x100, image.data(), image.size());
    // Inverting all bits guarantees a difference whatever the byte was.
    for (u32 d : c.diffs) ram[0x100 + d] ^= 0xFF;
    const auto got = changed_image_ranges(image, ram, link);
    ASSERT_EQ(got.size(), c.ranges.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.ranges[i].first);
      EXPECT_EQ(got[i].last, c.ranges[i].second);
    }
  }
}

// An image that would run past the end of RAM is compared only up to it.
TEST(ChangedRanges, StopsAtTheEndOfRam) {
  std::vector<u8> ram(0x100, 0);  // exactly sized: ASan sees any overrun
  std::vector<u8> image(0x80, 1);
  // The image starts 0xC0 into 0x100 bytes of RAM, so only 0x40 of its 0x80 bytes have a
  // counterpart. All of those differ (1 against 0), which gives one range from 0 to 0x3F.
  const auto got = changed_image_ranges(image, ram, 0x0C0000C0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 0u);
  EXPECT_EQ(got[0].last, 0x3Fu);
  // A link address exactly at the end of RAM leaves nothing to compare, and the result is empty.
  EXPECT_TRUE(changed_image_ranges(image, ram, 0x0C000100).empty());
}

// ---- Image search. ----

std::vector<u8> pattern(size_t n, u32 seed) {
  // Pseudo-random bytes from a linear congruential generator. The same seed gives the same bytes
  // on every run, and the unsigned arithmetic may wrap. The searches rely on such data not
  // repeating by chance, so that a match has one source.
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = u8(seed >> 16);
  }
  return v;
}

TEST(ImageSearch, ThreeOutcomes) {
  const u32 link = 0x8C010000;
  const std::vector<u8> image = pattern(0x400, 1);
  std::vector<u8> ram(0x20000, 0);
  std::memcpy(ram.data() + 0x10000, image.data(), image.size());  // the image in place
  std::memcpy(ram.data() + 0x8000, image.data() + 0x100, 40);     // a copy below it

  // In place: the whole rest of the image matches.
  auto in_place = search_image(0x8C010200, image, ram, link);
  ASSERT_TRUE(in_place);
  EXPECT_EQ(in_place->image_address, 0x8C010200u);
  EXPECT_EQ(in_place->length, 0x200u);
  EXPECT_NE(format_run_report([&] {
              ReportInputs in;
              in.image_matches = {*in_place};
              return in;
            }()).find("  0x8c010200: in the image, 512 bytes of it"),
            std::string::npos);

  // Elsewhere: the copy's 40 bytes.
  auto copy = search_image(0xAC008000, image, ram, link);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->target, 0xAC008000u);
  EXPECT_EQ(copy->image_address, 0x8C010100u);
  EXPECT_EQ(copy->length, 40u);

  // Nowhere (zeros appear nowhere in the image).
  EXPECT_FALSE(search_image(0x8C004000, image, ram, link));
  // Not main RAM.
  EXPECT_FALSE(search_image(0x00200000, image, ram, link));
}

TEST(ImageSearch, LongestWinsAndTiesKeepTheLowerOffset) {
  const u32 link = 0x8C010000;
  std::vector<u8> image = pattern(0x200, 2);
  // The same 32 bytes at offsets 0x40 and 0x100; at 0x100 they go on 4
  // bytes further, at 0x40 not.
  std::memcpy(image.data() + 0x100, image.data() + 0x40, 36);
  // Must come after the copy above, or both places would get the changed byte. It ends the match
  // at offset 0x40 after 32 bytes, so the later offset wins with 36.
  image[0x40 + 32] ^= 0xFF;
  std::vector<u8> ram(0x10000, 0);
  std::memcpy(ram.data() + 0x1000, image.data() + 0x100, 36);
  auto m = search_image(0x8C001000, image, ram, link);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->image_address, link + 0x100);
  EXPECT_EQ(m->length, 36u);

  // Equal lengths: the lower offset stays.
  std::vector<u8> twice = pattern(0x100, 3);
  // The same 32 bytes now stand at offsets 0x10 and 0x80, and RAM receives only those 32. Neither
  // place matches further, and the tie goes to 0x10.
  std::memcpy(twice.data() + 0x80, twice.data() + 0x10, 32);
  twice[0x10 + 32] ^= 0x55;
  twice[0x80 + 32] ^= 0xAA;
  std::memcpy(ram.data() + 0x2000, twice.data() + 0x10, 32);
  m = search_image(0x8C002000, twice, ram, link);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->image_address, link + 0x10);
}

TEST(ImageSearch, BoundedByRamAndImage) {
  std::vector<u8> ram(0x1000, 0);
  const std::vector<u8> image = pattern(64, 4);
  // The first 40 image bytes end exactly at the end of RAM. The last 31 of them do equal image
  // bytes 9 to 39, so the first search below is refused for its length, not for want of a match.
  std::memcpy(ram.data() + 0x1000 - 40, image.data(), 40);
  // Within 32 bytes of the end of RAM: not searched.
  EXPECT_FALSE(search_image(0x8C000000 + 0x1000 - 31, image, ram, 0x8C010000));
  // 40 bytes before the end: the match stops at the end of RAM.
  auto m = search_image(0x8C000000 + 0x1000 - 40, image, ram, 0x8C010000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->length, 40u);
  // An image shorter than 32 bytes is not searched.
  EXPECT_FALSE(search_image(0x8C000000, std::span(image).first(31), ram, 0x8C010000));
}

// ---- The stderr list of the most called targets. ----

TEST(UntranslatedTop, HeaderOnlyWhenEmptyAndByCount) {
  EXPECT_EQ(untranslated_top_text({}), "untranslated top targets (0 distinct):\n");
  std::vector<mem::FaultEntry> e;
  // Counts rise with the address, from 1 to 40, so the expected order is the reverse of the order
  // of insertion. The last entry is 0x8C020000 + 39 * 4 = 0x8c02009c with 40 calls.
  for (u32 i = 0; i < 40; ++i) e.push_back({0x8C020000 + i * 4, 4, 0, i + 1});
  // Added last and at the lowest address, yet expected first: only its count of 1000 can put it
  // there. It also brings out the note for targets below the image.
  e.push_back({0x8C008000, 4, 0, 1000});
  const std::string text = untranslated_top_text(e);
  EXPECT_EQ(text.rfind("untranslated top targets (41 distinct):\n"
                       "  0x8c008000  1000 calls  (below the image)\n"
                       "  0x8c02009c  40 calls\n",
                       0),
            0u);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // One header line plus the capped list. The header still counts all 41 distinct targets.
  EXPECT_EQ(lines, 1 + kTopUntranslated);
}

// ---- From a real machine. ----

class SnapshotTest : public ::testing::Test {
 protected:
  // The clock rate is a global shared by the whole process. It is saved before being fixed at 200
  // MHz, and the destructor puts it back so that later tests are not affected.
  SnapshotTest() : saved_clock_(sh4_clock_hz) { sh4_clock_hz = 200000000; }
  ~SnapshotTest() override { sh4_clock_hz = saved_clock_; }
  u64 saved_clock_;
  sh4::ScopedDefaultFpEnv fp_;  // the machine's power-on state sets the guest's mode
};

TEST_F(SnapshotTest, ReadsTheMachineAndComparesTheImage) {
  System sys;
  sys.install();
  const u32 link = 0x8C010000;
  std::vector<u8> image = pattern(0x100, 5);
  u8* ram = sys.memory.main_ram();
  std::memcpy(ram + 0x10000, image.data(), image.size());
  // One flipped bit at offset 0x20 is the only change to the image in RAM. It lies outside the 64
  // bytes from offset 0x40 that are copied to 0x8000 below, so it does not shorten that match.
  ram[0x10000 + 0x20] ^= 1;
  std::memcpy(ram + 0x8000, image.data() + 0x40, 64);
  // The same target is recorded twice: the total must be 2, but the image is expected to yield one
  // match, not one per call.
  sys.untranslated_targets.record(0x8C008000, 4, false);
  sys.untranslated_targets.record(0x8C008000, 4, false);
  sys.untranslated_calls.push_back({0x8C008000, 0x8C010010});
  sys.context.cycles = 400000000;
  sys.context.pc = 0x0C010010;
  sys.holly_intc.raise(holly::HollyInterrupt::gdrom_dma_end);
  // Only the access matters and the value read is dropped: it has to raise the unmapped count to
  // 1.
  sys.memory.read32(0x01000000);  // unmapped

  // The device pointers are left unset, and the snapshot has to cope with that by reporting zeros
  // for them.
  ReportSources src;
  src.system = &sys;
  src.boot_image = image;
  src.link_address = link;
  const ReportInputs in = snapshot_report(src, "time limit", 1.0);
  EXPECT_EQ(in.cycles, 400000000u);
  ASSERT_EQ(in.changed.size(), 1u);
  EXPECT_EQ(in.changed[0].first, 0x20u);
  EXPECT_EQ(in.untranslated_total, 2u);
  ASSERT_EQ(in.image_matches.size(), 1u);
  EXPECT_EQ(in.image_matches[0].image_address, link + 0x40);
  EXPECT_EQ(in.image_matches[0].length, 64u);
  EXPECT_TRUE(in.gdrom_dma_raised);
  // The raised GD-ROM DMA interrupt shows up twice, as the flag above and as bit 14 of the first
  // holly word, printed as ISTNRM.
  EXPECT_NE(in.holly[0] & (1u << 14), 0u);
  EXPECT_EQ(in.unmapped_total, 1u);

  const std::string text = format_run_report(in);
  // 400000000 cycles at the fixture's 200 MHz are 2.000 s, and with 1.0 s of host time the next
  // check expects 2.0x.
  EXPECT_EQ(text.rfind("stop: time limit\nguest: 2.000 s (400000000 cycles), ", 0), 0u);
  EXPECT_NE(text.find("host: 1.00 s (2.0x real time)\n"), std::string::npos);
  EXPECT_NE(text.find("  0x8c008000: bytes match the image at 0x8c010040 for 64 bytes"),
            std::string::npos);
  // Absent devices print their lines with zeros.
  EXPECT_NE(text.find("\nmaple: 0 transfers, 0 frames, 0 to empty ports, 0 pad polls\n"),
            std::string::npos);
}

// The report reads real devices' counters.
TEST_F(SnapshotTest, ReadsTheSoundChip) {
  System sys;
  sys.install();
  // Built on references to parts of the machine, so it is declared after it and destroyed before
  // it.
  aica::Aica chip(sys.scheduler, sys.holly_intc, sys.memory);
  // The counters are set by hand and nothing is run, so the snapshot must show exactly these
  // values.
  chip.samples = 12;
  chip.arm7.instructions = 34;
  ReportSources src;
  src.system = &sys;
  src.aica = &chip;
  const ReportInputs in = snapshot_report(src, "fault", 0);
  EXPECT_EQ(in.aica.samples, 12u);
  EXPECT_EQ(in.aica.arm7_instructions, 34u);
  // A newly built chip has its ARM7 held and its DSP idle, and the snapshot must show that state
  // instead of assuming that a present chip is running.
  EXPECT_FALSE(in.aica.arm7_running);
  EXPECT_TRUE(in.aica.dsp_idle);
}

}  // namespace
}  // namespace vexil::app
