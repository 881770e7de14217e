// CDI images: descriptor-table parsing for the three versions, the GD-ROM
// layout, sector reads, and hostile images (a truncation sweep and random
// corruptions, which must give an error or a usable disc, never a crash).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "disc_fixtures.h"
#include "gdrom/disc.h"

namespace {

using namespace vexil;
using namespace vexil::gdrom;
using namespace vexil::test;

// Size code 2 means 2352-byte sectors, matching what audio_track produces, so the data length
// agrees with the length field.
CdiTrack audio(u32 start, u32 length) {
  CdiTrack t;
  t.mode = 0;
  t.size_code = 2;
  t.start_lba = start;
  t.length = length;
  t.data = audio_track(length);
  return t;
}

// The contents depend on each sector's LBA, so a test can compare a read with user_data(lba) and
// notice an image offset that is wrong by even one sector.
CdiTrack data_track(u32 start, u32 length, u32 size_code, u32 mode, u32 pregap = 0) {
  CdiTrack t;
  t.mode = mode;
  t.size_code = size_code;
  t.start_lba = start;
  t.length = length;
  t.pregap = pregap;
  t.data = patterned_track(start, length, cdi_sector_size(size_code), mode == 2);
  return t;
}

// Each image goes to a fresh file: rewriting one file in place makes some
// file systems flush it on every close, which is slow in the long loops.
std::unique_ptr<Disc> load(const fs::path& p, const std::vector<u8>& bytes, std::string& error) {
  // Never reset, so names stay distinct across all calls in the process: "d.cdi" becomes d0.cdi,
  // d1.cdi and so on.
  static int serial = 0;
  const fs::path file = p.parent_path() / (p.stem().string() + std::to_string(serial++) + ".cdi");
  write_file(file, bytes);
  auto disc = Disc::open(file, error);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing; the result is ignored because it
  // does not affect the test.
  fs::remove(file, ec);  // an open image stays readable
  return disc;
}

Track track(u32 number, u32 start, u32 count, u32 size, bool data, bool mode2 = false) {
  return Track{number, start, count, size, data, mode2};
}

// sessions and version go into make_cdi; tracks and boot are what the opened disc must report.
struct LayoutCase {
  const char* name;
  std::vector<std::vector<CdiTrack>> sessions;
  u32 version;
  std::vector<Track> tracks;
  u32 boot;
};

// The expected result is three tracks in every case: two low ones and the data track to boot from.
// Missing low tracks become empty entries, so four audio sectors are followed by a data track 2 at
// LBA 4 with no sectors. Extra ones are dropped, as with the third audio track of the first
// session.
TEST(CdiDisc, LaysSessionsOutAsAGdRom) {
  TempDir dir;
  CdiTrack optional_blocks = data_track(11702, 6, 0, 1);
  // The same track without these blocks would give the same expected layout, so the parser has to
  // step over them without losing its place in the fields that follow.
  optional_blocks.extra_first = optional_blocks.extra_80000000 = optional_blocks.extra_ffffffff = true;
  const LayoutCase cases[] = {
      {"audio, then data at 11702",
       {{audio(0, 4)}, {data_track(11702, 6, 2, 2, 2)}},
       0x80000005,
       {track(1, 0, 4, 2352, false), track(2, 4, 0, 2352, true),
        track(3, 11702, 6, 2352, true, true)},
       3},
      {"single session", {{data_track(0, 5, 0, 1)}}, 0x80000004,
       {track(1, 0, 0, 2352, false), track(2, 0, 0, 2352, true), track(3, 0, 5, 2048, true)}, 3},
      {"three tracks in the first session keep two",
       {{audio(0, 2), audio(2, 2), audio(4, 2)}, {data_track(11702, 3, 1, 1)}},
       0x80000006,
       {track(1, 0, 2, 2352, false), track(2, 2, 2, 2352, false), track(3, 11702, 3, 2336, true)},
       3},
      {"optional blocks in a descriptor", {{audio(0, 3)}, {optional_blocks}}, 0x80000006,
       {track(1, 0, 3, 2352, false), track(2, 3, 0, 2352, true), track(3, 11702, 6, 2048, true)},
       3},
      {"optional blocks, version 4", {{audio(0, 3)}, {optional_blocks}}, 0x80000004,
       {track(1, 0, 3, 2352, false), track(2, 3, 0, 2352, true), track(3, 11702, 6, 2048, true)},
       3},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto disc = load(dir / "d.cdi", make_cdi(c.sessions, c.version).file(), error);
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->type, kDiscTypeGdrom);
    EXPECT_EQ(disc->tracks, c.tracks);
    ASSERT_TRUE(disc->boot_track());
    EXPECT_EQ(disc->boot_track()->number, c.boot);
    // Every sector of every data track reads back its own user data.
    for (const Track& t : disc->tracks) {
      // Audio sectors carry no user-data pattern to compare. Empty data tracks pass this test but
      // their loop below runs zero times.
      if (!t.is_data) continue;
      for (u32 l = t.start_lba; l < t.start_lba + t.sector_count; ++l) {
        u8 out[2048];
        ASSERT_TRUE(disc->read_sector(l, out)) << l;
        auto want = user_data(l);
        ASSERT_EQ(0, std::memcmp(out, want.data(), 2048)) << l;
      }
    }
  }
}

TEST(CdiDisc, AudioSectorsReadRaw) {
  TempDir dir;
  auto a = audio(0, 3);
  std::string error;
  auto disc = load(dir / "d.cdi", make_cdi({{a}, {data_track(11702, 1, 0, 1)}}, 0x80000005).file(),
                   error);
  ASSERT_TRUE(disc) << error;
  u8 raw[2352];
  // LBA 2 is the last of three audio sectors. LBA 3 must be refused: the track that starts there
  // has no sectors.
  ASSERT_TRUE(disc->read_raw_sector(2, raw));
  EXPECT_EQ(0, std::memcmp(raw, a.data.data() + 2 * 2352, 2352));
  EXPECT_FALSE(disc->read_raw_sector(3, raw));
}

TEST(CdiDisc, RefusesBadImages) {
  TempDir dir;
  const auto good = make_cdi({{audio(0, 2)}, {data_track(11702, 2, 0, 1)}}, 0x80000005);
  // Builds the file by hand so that the trailer can lie: sector data, table, then version and
  // position as little-endian 32-bit words. The version 0x80000007 case passes a plausible
  // position, leaving the version as the thing to refuse.
  auto with_trailer = [&](u32 version, u32 position) {
    std::vector<u8> f = good.data;
    f.insert(f.end(), good.table.begin(), good.table.end());
    for (u32 w : {version, position})
      for (int i = 0; i < 4; ++i) f.push_back(static_cast<u8>(w >> (8 * i)));
    return f;
  };
  // Works on a copy of the good image, so the cases stay independent. The bytes overwrite the
  // table in place and its length does not change.
  auto patched = [&](size_t table_offset, std::vector<u8> bytes) {
    CdiImage img = good;
    std::copy(bytes.begin(), bytes.end(), img.table.begin() + static_cast<long>(table_offset));
    return img.file();
  };
  // Offsets in the first descriptor (version 5): session count 2, track count
  // 2, then the first word at 4 and the start mark at 8.
  const size_t d0 = 4;
  // The sum gives table offset 81. It follows the field sizes of the first descriptor, so a change
  // in what make_cdi writes there moves this offset and size_code, which is 121.
  const size_t mode = d0 + 4 + 20 + 4 + 1 + 9 + 19 + 4 + 2 + 4 + 4 + 6;
  const size_t size_code = mode + 4 + 12 + 4 + 4 + 16;

  // The text is both the expected error and the trace label. In the last case mode + 20 is offset
  // 101, the track's total length, and the bytes A0 86 01 00 read as 0x000186A0, or 100000.
  const std::pair<const char*, std::vector<u8>> cases[] = {
      {"file too small for a CDI", std::vector<u8>(7, 0)},
      {"file too small for a CDI", std::vector<u8>()},
      {"unknown CDI version", with_trailer(0x80000007, static_cast<u32>(good.data.size()))},
      {"CDI descriptor table is truncated", with_trailer(0x80000005, 0xFFFFFFF0)},
      {"CDI descriptor table is truncated", with_trailer(0x80000006, 0xFFFFFFF0)},
      {"CDI descriptor table is truncated", with_trailer(0x80000006, 1)},
      {"CDI track descriptor without its start mark", patched(d0 + 4 + 3, {7})},
      {"CDI track with an unsupported sector layout", patched(size_code, {3})},
      {"CDI track with an unsupported sector layout", patched(mode, {3})},
      {"CDI lists no tracks", make_cdi({{}}, 0x80000004).file()},
      {"CDI lists no tracks", make_cdi({}, 0x80000006).file()},
      // The first track's total length raised to 100000 sectors.
      {"CDI tracks run past the end of the file", patched(mode + 20, {0xA0, 0x86, 0x01, 0x00})},
  };
  for (const auto& [message, bytes] : cases) {
    SCOPED_TRACE(message);
    std::string error;
    EXPECT_FALSE(load(dir / "d.cdi", bytes, error));
    EXPECT_EQ(error, message);
  }
  std::string error;
  // Opened directly because load() would create the file first.
  EXPECT_FALSE(Disc::open(dir / "missing.cdi", error));
  EXPECT_EQ(error, "cannot open " + (dir / "missing.cdi").string());
}

TEST(CdiDisc, RefusesMoreThan99Tracks) {
  TempDir dir;
  std::vector<CdiTrack> many;
  // Zero-length tracks add no sector data, so the image stays small and cannot fail for running
  // past its end. All 100 must be counted even though the final layout keeps just two low tracks.
  for (u32 i = 0; i < 100; ++i) many.push_back(audio(i, 0));
  std::string error;
  EXPECT_FALSE(load(dir / "d.cdi", make_cdi({many}, 0x80000005).file(), error));
  EXPECT_EQ(error, "CDI lists more than 99 tracks");
}

// Errors a damaged image may produce. A new parser message has to be added here, or the truncation
// and corruption tests fail when they meet it.
const std::set<std::string> kLoadMessages = {
    "file too small for a CDI",
    "unknown CDI version",
    "CDI descriptor table is truncated",
    "CDI track descriptor without its start mark",
    "CDI track with an unsupported sector layout",
    "CDI lists no tracks",
    "CDI tracks run past the end of the file",
    "CDI lists more than 99 tracks",
};

// Reads everything a loaded disc offers, so that a sanitizer sees any
// out-of-bounds access a damaged table could cause.
void exercise(Disc& disc) {
  // 2352 bytes is the largest stored sector size these tests use; 2048 is the user data of one
  // sector.
  u8 raw[2352];
  u8 out[2048];
  for (const Track& t : disc.tracks) {
    // The sum is done in 64 bits because a damaged table can hold values whose end passes 2^32:
    // start 0xFFFFFFF0 with 32 sectors ends at 0x100000010 instead of wrapping to 0x10. The cap of
    // 64 sectors per track keeps huge counts from stalling the test.
    const u64 end = std::min<u64>(u64{t.start_lba} + t.sector_count, u64{t.start_lba} + 64);
    for (u64 l = t.start_lba; l < end; ++l) {
      // Results are ignored, as a damaged disc may refuse any sector; what matters is that the
      // call returns without touching memory out of bounds.
      disc.read_raw_sector(static_cast<u32>(l), raw);
      disc.read_sector(static_cast<u32>(l), out);
    }
  }
  Toc toc;
  disc.build_toc(0, toc);
  disc.build_toc(1, toc);
  (void)disc.boot_track();
}

TEST(CdiDisc, EveryTruncationOfTheTableFailsCleanly) {
  TempDir dir;
  for (u32 version : {0x80000004u, 0x80000005u, 0x80000006u}) {
    CdiTrack second = data_track(11702, 2, 0, 1);
    // Turning the optional blocks on makes some of the cuts fall inside them as well.
    second.extra_first = second.extra_80000000 = second.extra_ffffffff = true;
    const auto img = make_cdi({{audio(0, 1), audio(1, 1)}, {second}}, version);
    // Tries every proper prefix, from an empty table up to one byte short. The full length is left
    // out because that image is intact.
    for (size_t keep = 0; keep < img.table.size(); ++keep) {
      SCOPED_TRACE(std::to_string(version) + " keeping " + std::to_string(keep));
      CdiImage cut = img;
      cut.table.resize(keep);
      std::string error;
      auto disc = load(dir / "d.cdi", cut.file(), error);
      ASSERT_FALSE(disc);
      EXPECT_TRUE(kLoadMessages.count(error)) << error;
    }
  }
}

TEST(CdiDisc, RandomCorruptionsGiveAnErrorOrAUsableDisc) {
  TempDir dir;
  const auto img = make_cdi({{audio(0, 2)}, {data_track(11702, 3, 2, 2)}}, 0x80000005);
  const std::vector<u8> file = img.file();
  const size_t table_start = img.data.size();
  // A fixed seed with mt19937 yields the same sequence on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(20240601);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<u8> bad = file;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      // Mostly the table and trailer, where the parser looks.
      const size_t at = table_start + rng() % (bad.size() - table_start);
      // Three kinds of damage: one flipped bit, a random byte, or an extreme value that pushes
      // counts and lengths to their limits.
      switch (rng() % 3) {
        case 0: bad[at] ^= static_cast<u8>(1u << (rng() % 8)); break;
        case 1: bad[at] = static_cast<u8>(rng()); break;
        default: bad[at] = (rng() & 1) ? 0xFF : 0x00; break;
      }
    }
    std::string error;
    auto disc = load(dir / "d.cdi", bad, error);
    if (!disc) {
      EXPECT_TRUE(kLoadMessages.count(error)) << error;
      continue;
    }
    ++loaded;
    exercise(*disc);
  }
  // Without this the test would also pass if every image were refused and exercise() never ran.
  EXPECT_GT(loaded, 0);  // some corruptions hit skipped bytes
}

TEST(GdiDisc, RandomCorruptionsGiveAnErrorOrAUsableDisc) {
  TempDir dir;
  write_file(dir / "a.bin", patterned_track(0, 3, 2352));
  write_file(dir / "b.bin", patterned_track(45000, 3, 2048));
  // The second entry covers a quoted file name and a non-zero file offset: skipping 2048 bytes of
  // b.bin leaves two of its three sectors.
  const std::string text = "2\n1 0 4 2352 a.bin 0\n2 45000 4 2048 \"b.bin\" 2048\n";
  std::mt19937 rng(7);
  // Drawn mostly from characters the format itself uses, so many damaged lines still look like GDI
  // text and get past the first parsing steps.
  const std::string alphabet = "0123456789 \"\n\t-x.ab";
  for (int round = 0; round < 1500; ++round) {
    std::string bad = text;
    // Replaces characters in place, so the length stays the same; the three picks may hit the same
    // position.
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = alphabet[rng() % alphabet.size()];
    const fs::path gdi = dir / ("d" + std::to_string(round) + ".gdi");
    write_text(gdi, bad);
    std::string error;
    auto disc = Disc::open(gdi, error);
    fs::remove(gdi);
    if (!disc) {
      // Only a non-empty message is required, since kLoadMessages lists the CDI errors.
      EXPECT_FALSE(error.empty());
      continue;
    }
    exercise(*disc);
  }
}

}  // namespace
