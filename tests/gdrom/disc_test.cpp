// The disc model: reader choice, GDI parsing, sector reads, boot track and
// table of contents.
#include "gdrom/disc.h"

#include <gtest/gtest.h>

#include "disc_fixtures.h"

namespace {

using namespace vexil;
using namespace vexil::gdrom;
using namespace vexil::test;

// A disc whose tracks a test sets directly; sectors are their LBA stamped
// into the user data of the track's layout.
class FakeDisc : public Disc {
 public:
  // Fails only where track_of finds no track. The buffer needs room for 2352 bytes even when the
  // track's size is none of the known ones, because stored_sector falls back to a full raw sector
  // for them.
  bool read_raw_sector(u32 lba, u8* buffer) override {
    const Track* t = track_of(lba);
    if (!t) return false;
    auto d = user_data(lba);
    auto s = stored_sector(lba, t->sector_size, t->is_mode2, d.data());
    std::copy(s.begin(), s.end(), buffer);
    return true;
  }
};

// The last field, is_mode2, is fixed to false, so a mode-2 track has to be spelled out as a Track.
Track track(u32 number, u32 start, u32 count, bool data, u32 size = 2352) {
  return Track{number, start, count, size, data, false};
}

TEST(DiscOpen, ChoosesTheReaderByExtension) {
  TempDir dir;
  write_file(dir / "t1.bin", patterned_track(0, 4, 2048));
  // The upper-case extension has to match just as a lower-case one would.
  write_text(dir / "IMAGE.GDI", "1\n1 0 4 2048 t1.bin 0\n");
  // The refused files exist on disk, so their refusal must come from the extension and not from a
  // failed open.
  write_text(dir / "image.iso", "x");
  write_text(dir / "image", "x");
  // This holds a valid track list, yet a name that is only a leading dot and letters counts as
  // having no extension.
  write_text(dir / ".gdi", "1\n1 0 4 2048 t1.bin 0\n");
  // The dot belongs to the folder here, so it must not be taken for the extension of the file c.
  fs::create_directories(dir / "a.b");
  write_text(dir / "a.b" / "c", "x");

  std::string error;
  auto disc = Disc::open(dir / "IMAGE.GDI", error);
  ASSERT_TRUE(disc) << error;
  EXPECT_EQ(disc->tracks.size(), 1u);
  EXPECT_EQ(disc->path, (dir / "IMAGE.GDI").string());

  const std::pair<const char*, const char*> refused[] = {
      {"image.iso", "unsupported disc image type: .iso"},
      {"image", "unsupported disc image type: "},
      {".gdi", "unsupported disc image type: "},
      {"a.b/c", "unsupported disc image type: "},
  };
  for (auto [name, message] : refused) {
    error.clear();
    EXPECT_FALSE(Disc::open(dir / name, error)) << name;
    EXPECT_EQ(error, message) << name;
  }
  EXPECT_EQ(disc_extension("x/y.CdI"), ".cdi");
  EXPECT_EQ(disc_extension(".."), "");

  // A reader's own failure keeps its message; CHD is answered with a message
  // whether or not the build has its reader.
  EXPECT_FALSE(Disc::open(dir / "missing.gdi", error));
  EXPECT_EQ(error, "cannot open " + (dir / "missing.gdi").string());
  error.clear();
  EXPECT_FALSE(Disc::open(dir / "missing.chd", error));
  EXPECT_FALSE(error.empty());
}

// tracks is compared only when error is null. The missing-file row also has a null error, but the
// test handles it by name.
struct GdiCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: loads
  std::vector<Track> tracks;
};

TEST(GdiDisc, ParsesTrackLists) {
  TempDir dir;
  // 10 sectors of 2352 bytes make 23520 bytes. The offset rows below depend on that length: 23520
  // is just accepted and 23521 is refused.
  write_file(dir / "a.bin", patterned_track(0, 10, 2352));     // 10 raw sectors
  write_file(dir / "b c.bin", patterned_track(0, 6, 2048));    // a blank in its name
  write_file(dir / "c.raw", audio_track(3));
  const std::string missing = (dir / "nope.bin").string();

  // Expected sector counts follow from the file length, the offset and the sector size. For
  // example, "b c.bin" has 6 x 2048 = 12288 bytes, and an offset of 4096 leaves 8192, which is 4
  // sectors. In the third column, 4 gives a data track and 0 an audio track. A line with a
  // negative number or one too large for 32 bits is dropped without failing the list.
  const GdiCase cases[] = {
      {"count line overruled by the lines", "3\n1 0 4 2352 a.bin 0\n2 100 0 2352 c.raw 0\n"
                                            "3 200 4 2352 a.bin 0\n4 300 4 2048 \"b c.bin\"\n"
                                            "5 400 0 2352 c.raw\n",
       nullptr,
       {track(1, 0, 10, true), track(2, 100, 3, false), track(3, 200, 10, true),
        track(4, 300, 6, true, 2048), track(5, 400, 3, false)}},
      {"blank and malformed lines skipped", "2\n\n  \nhello\n1 0 4\n-1 0 4 2352 a.bin 0\n"
                                            "1 0 4 2352 a.bin 0\r\n99999999999 0 4 2352 a.bin\n",
       nullptr,
       {track(1, 0, 10, true)}},
      {"quoted name and offset", "1\n3 45000 4 2048 \"b c.bin\" 4096\n", nullptr,
       {track(3, 45000, 4, true, 2048)}},
      {"order 3 1 2 is sorted", "3\n3 45000 4 2352 a.bin 0\n1 0 4 2352 a.bin\n2 600 0 2352 c.raw\n",
       nullptr,
       {track(1, 0, 10, true), track(2, 600, 3, false), track(3, 45000, 10, true)}},
      {"offset at the end gives no sectors", "1\n1 0 4 2352 a.bin 23520\n", nullptr,
       {track(1, 0, 0, true)}},
      {"empty file", "", "empty GDI", {}},
      {"no track lines", "0\n\n", "GDI lists no tracks", {}},
      {"missing track file", "1\n1 0 4 2352 nope.bin 0\n", nullptr, {}},
      {"sector size 0", "1\n1 0 4 0 a.bin 0\n", "GDI track 1 has an unsupported sector size 0", {}},
      {"sector size 4096", "1\n2 0 4 4096 a.bin 0\n",
       "GDI track 2 has an unsupported sector size 4096", {}},
      {"offset beyond the file", "1\n1 0 4 2352 a.bin 23521\n",
       "GDI track 1 starts beyond the end of its file", {}},
      {"offset beyond 64 bits", "1\n1 0 4 2352 a.bin 99999999999999999999999\n",
       "GDI track 1 starts beyond the end of its file", {}},
  };
  // Every row rewrites the same d.gdi, while the track files made above stay in place.
  for (const GdiCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "d.gdi", c.text);
    std::string error;
    auto disc = Disc::open(dir / "d.gdi", error);
    // The expected message contains the temporary folder's path, which is known only at run time,
    // so it cannot be a literal in the table.
    if (std::string(c.name) == "missing track file") {
      EXPECT_FALSE(disc);
      EXPECT_EQ(error, "GDI track file missing: " + missing);
      continue;
    }
    if (c.error) {
      EXPECT_FALSE(disc);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(disc) << error;
    EXPECT_EQ(disc->tracks, c.tracks);
  }
}

TEST(GdiDisc, RefusesMoreTracksThanATableOfContentsHolds) {
  TempDir dir;
  write_file(dir / "a.bin", patterned_track(0, 1, 2048));
  std::string text = "120\n";
  // All 120 lines share one single-sector file, with starts 10 apart so that the tracks do not
  // overlap. The count is then the only thing to object to.
  for (int i = 1; i <= 120; ++i) text += std::to_string(i) + " " + std::to_string(i * 10) + " 4 2048 a.bin\n";
  write_text(dir / "d.gdi", text);
  std::string error;
  EXPECT_FALSE(Disc::open(dir / "d.gdi", error));
  EXPECT_EQ(error, "GDI lists more than 99 tracks");
}

TEST(GdiDisc, ReadsUserDataOfEveryLayout) {
  TempDir dir;
  // Each file starts with two sectors of junk skipped by the offset.
  const u32 sizes[] = {2048, 2336, 2352};
  std::string gdi = "3\n";
  u32 lba = 0;
  for (u32 n = 0; n < 3; ++n) {
    // The 0xEE filler differs from the patterned data, so a reader that ignored the offset would
    // return bytes that fail the comparison. The offsets come to 4096, 4672 and 4704 bytes.
    std::vector<u8> file(size_t{sizes[n]} * 2, 0xEE);
    auto t = patterned_track(lba, 5, sizes[n]);
    file.insert(file.end(), t.begin(), t.end());
    const std::string name = "t" + std::to_string(n + 1) + ".bin";
    write_file(dir / name, file);
    gdi += std::to_string(n + 1) + " " + std::to_string(lba) + " 4 " + std::to_string(sizes[n]) +
           " " + name + " " + std::to_string(sizes[n] * 2) + "\n";
    lba += 10;  // 5 sectors, then a gap of 5
  }
  write_text(dir / "d.gdi", gdi);
  std::string error;
  auto disc = Disc::open(dir / "d.gdi", error);
  ASSERT_TRUE(disc) << error;
  EXPECT_EQ(disc->type, kDiscTypeCd);
  for (u32 l = 0; l < 30; ++l) {
    SCOPED_TRACE(l);
    u8 out[2048];
    // Tracks start at 0, 10 and 20 with 5 sectors each, so LBA 14 is the last sector of the second
    // track and LBA 15 falls in a gap.
    const bool in_track = l % 10 < 5;
    ASSERT_EQ(disc->read_sector(l, out), in_track);
    if (!in_track) continue;
    auto want = user_data(l);
    EXPECT_EQ(0, std::memcmp(out, want.data(), 2048));
    // The raw read gives the whole stored sector.
    u8 raw[2352];
    ASSERT_TRUE(disc->read_raw_sector(l, raw));
    // l / 10 picks the track's layout. For 2352-byte sectors the expected bytes include a header
    // computed from l, so the comparison covers more than the user data.
    auto stored = stored_sector(l, sizes[l / 10], false, want.data());
    // Smaller layouts fill just the front of raw, so only the stored length is compared.
    EXPECT_EQ(0, std::memcmp(raw, stored.data(), stored.size()));
  }
}

TEST(GdiDisc, StartNearTheTopOfTheAddressRangeDoesNotWrap) {
  TempDir dir;
  write_file(dir / "a.bin", patterned_track(0xFFFFFFF0u, 32, 2048));
  // 4294967280 is 0xFFFFFFF0. With 32 sectors, 16 of them fit below the top of the 32-bit range,
  // and start + count would wrap round to 16.
  write_text(dir / "d.gdi", "1\n1 4294967280 4 2048 a.bin\n");
  std::string error;
  auto disc = Disc::open(dir / "d.gdi", error);
  ASSERT_TRUE(disc) << error;
  u8 out[2048];
  // 0 - 0xFFFFFFF0 is 16 in unsigned arithmetic, which is below the count of 32. A range test made
  // by subtraction alone would therefore accept this LBA, and LBA 5 likewise as index 21.
  EXPECT_FALSE(disc->read_sector(0, out));
  EXPECT_FALSE(disc->read_sector(5, out));
  // The last address that exists, at index 15 of the track.
  ASSERT_TRUE(disc->read_sector(0xFFFFFFFFu, out));
  auto want = user_data(0xFFFFFFFFu);
  EXPECT_EQ(0, std::memcmp(out, want.data(), 2048));
}

TEST(Disc, ReadSectorTakesTheUserDataOffsetOfTheLayout) {
  FakeDisc d;
  // The first four tracks keep their user data at offsets 0, 8, 16 and 24. The fifth has a size
  // that matches no layout.
  d.tracks = {track(1, 0, 4, true, 2048), track(2, 10, 4, true, 2336), track(3, 20, 4, true, 2352),
              Track{4, 30, 4, 2352, true, true}, track(5, 40, 4, true, 1234)};
  for (u32 lba : {1u, 11u, 21u, 31u}) {
    u8 out[2048];
    ASSERT_TRUE(d.read_sector(lba, out)) << lba;
    auto want = user_data(lba);
    EXPECT_EQ(0, std::memcmp(out, want.data(), 2048)) << lba;
  }
  u8 out[2048];
  // FakeDisc's raw read succeeds here, so the refusal has to come from read_sector itself.
  EXPECT_FALSE(d.read_sector(41, out));  // unknown layout
  EXPECT_FALSE(d.read_sector(5, out));   // a gap
}

// In the track words the top byte is 0x41 for data and 0x01 for audio, and the low 24 bits are the
// LBA plus 150. Words 99 and 100 carry the first and last track number in bits 16 to 23, and word
// 101 the end of the last track.
struct TocCase {
  const char* name;
  u32 type;
  std::vector<Track> tracks;
  std::optional<u32> boot;  // number of the boot track
  std::vector<std::pair<int, u32>> area0, area1;  // words other than 0xFFFFFFFF
};

TEST(Disc, BootTrackAndTableOfContents) {
  // A track's word sits at its number minus 1, in either area: track 2 at LBA 600 gives 750, or
  // 0x2EE, in word 1. A GD-ROM has tracks 1 and 2 in area 0 and the rest in area 1, and its boot
  // track is a data track of the high area if there is one. Word 101 has 0x41 on top even after an
  // audio track.
  const TocCase cases[] = {
      {"GD-ROM",
       kDiscTypeGdrom,
       {track(1, 0, 300, true), track(2, 600, 302, false), track(3, 45000, 1000, true),
        track(4, 46000, 50, false)},
       3,
       {{0, 0x41000096}, {1, 0x010002EE}, {99, 0x41010000}, {100, 0x01020000},
        {101, 0x41000000 | (902 + 150)}},
       {{2, 0x41000000 | 45150}, {3, 0x01000000 | 46150}, {99, 0x41030000}, {100, 0x01040000},
        {101, 0x41000000 | (46050 + 150)}}},
      {"CD with audio and data",
       kDiscTypeCd,
       {track(1, 0, 1000, false), track(2, 11702, 500, true)},
       2,
       {{0, 0x01000096}, {1, 0x41000000 | (11702 + 150)}, {99, 0x01010000}, {100, 0x41020000},
        {101, 0x41000000 | (12202 + 150)}},
       {}},
      {"GD-ROM with fewer than 2 tracks", kDiscTypeGdrom, {track(1, 0, 10, true)}, 1, {}, {}},
      {"CD without data", kDiscTypeCd, {track(1, 0, 10, false)}, std::nullopt,
       {{0, 0x01000096}, {99, 0x01010000}, {100, 0x01010000}, {101, 0x41000000 | 160}}, {}},
      {"GD-ROM data only in the low area", kDiscTypeGdrom,
       {track(1, 0, 10, true), track(2, 20, 10, false), track(3, 50000, 10, false)}, 1,
       {{0, 0x41000096}, {1, 0x010000AA}, {99, 0x41010000}, {100, 0x01020000},
        {101, 0x41000000 | 180}},
       {{2, 0x01000000 | 50150}, {99, 0x01030000}, {100, 0x01030000},
        {101, 0x41000000 | 50160}}},
      {"no tracks", kDiscTypeCd, {}, std::nullopt, {}, {}},
  };
  for (const TocCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisc d;
    d.type = c.type;
    d.tracks = c.tracks;
    auto boot = d.boot_track();
    // Stops the test on a mismatch, since *c.boot below must not be read when it is empty.
    ASSERT_EQ(boot.has_value(), c.boot.has_value());
    if (boot) {
      EXPECT_EQ(boot->number, *c.boot);
    }
    for (u32 area : {0u, 1u}) {
      Toc want;
      // Words that a row leaves out are thereby expected to be unused, not ignored.
      want.fill(0xFFFFFFFF);
      for (auto [i, w] : area == 0 ? c.area0 : c.area1) want[i] = w;
      Toc toc;
      // Starting from zeros shows whether build_toc writes all 102 words, unused ones included.
      toc.fill(0);
      d.build_toc(area, toc);
      for (int i = 0; i < 102; ++i) EXPECT_EQ(toc[i], want[i]) << "area " << area << " word " << i;
    }
  }
}

TEST(Disc, TableOfContentsStaysInBoundsWithManyTracks) {
  // A reader should never produce this, but the table must stay safe.
  FakeDisc d;
  d.type = kDiscTypeCd;
  for (u32 i = 1; i <= 120; ++i) d.tracks.push_back(track(i, i * 100, 10, true));
  // The four words behind the table reveal a write past its end: indexing by track number minus 1
  // would put track 103 into after[0].
  struct Guarded {
    Toc toc;
    u32 after[4] = {1, 2, 3, 4};
  } g;
  d.build_toc(0, g.toc);
  // Word 98 belongs to track 99, the last one with a word of its own. Tracks 100 to 102 would
  // otherwise land on the summary words 99 to 101.
  EXPECT_EQ(g.toc[98], 0x41000000u | (9900 + 150));
  // The last track number is still 120, or 0x78, giving 0x41780000.
  EXPECT_EQ(g.toc[100], (0x4100u | (120 & 0xFF)) << 16);
  // The end also comes from track 120: 12000 + 10 sectors = 12010.
  EXPECT_EQ(g.toc[101], 0x41000000u | (12010 + 150));
  EXPECT_EQ(g.after[0], 1u);
  EXPECT_EQ(g.after[3], 4u);
}

}  // namespace
