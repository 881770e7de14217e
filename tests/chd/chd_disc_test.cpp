// The CHD disc: track layout from chdman's metadata, and every sector of
// every track equal to the CUE/BIN or GDI source chdman was given.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gdrom/chd/chd_disc.h"
#include "gdrom/disc.h"
#include "tests/chd/fixtures.h"

namespace {

using namespace vexil;
using namespace vexil::gdrom;
using chdtest::Bytes;
using chdtest::fixtures;

std::filesystem::path fx(const std::string& name) { return fixtures().dir / name; }

// Reports a failed open with EXPECT because gtest's ASSERT macros need a function returning void.
// The caller therefore still has to check the pointer before using it.
std::unique_ptr<Disc> open_disc(const std::string& name) {
  std::string error;
  std::unique_ptr<Disc> d = Disc::open(fx(name), error);
  EXPECT_TRUE(d) << error;
  return d;
}

// Every sector of track t equals source sector first_source + k.
void expect_track_matches(Disc& disc, const Track& t, const Bytes& source, uint32_t first_source) {
  // Keeps the comparisons below inside the source buffer. Widening to size_t first stops the
  // sector arithmetic from wrapping at 32 bits where size_t is wider. An ASSERT here leaves only
  // this helper, so the calling test carries on.
  ASSERT_LE((size_t{first_source} + t.sector_count) * 2352, source.size());
  u8 buf[2352];
  for (uint32_t k = 0; k < t.sector_count; ++k) {
    // Refilled before each read, so a read that reports success without writing the buffer cannot
    // pass on bytes left from the sector before.
    std::memset(buf, 0xcc, sizeof buf);
    ASSERT_TRUE(disc.read_raw_sector(t.start_lba + k, buf)) << "lba " << t.start_lba + k;
    ASSERT_EQ(std::memcmp(buf, &source[(size_t{first_source} + k) * 2352], 2352), 0)
        << "track " << t.number << " sector " << k;
  }
}

TEST(ChdDisc, CueVariantsGiveTheSourceSectors) {
  REQUIRE_FIXTURES();
  const Bytes data = chdtest::read_file(fx("data.bin"));
  const Bytes audio = chdtest::read_file(fx("audio.bin"));
  const Bytes iso = chdtest::read_file(fx("data.iso"));
  const uint32_t n = fixtures().cd_data_sectors;
  // The audio track's stored pregap (INDEX 00 to 01) lies in the CHD before
  // the track's first sector.
  const Track expect1{1, 0, n, 2352, true, false};
  // The stored pregap moves the start up and shortens the count by the same amount, so the track
  // still ends n + kCdAudioSectors sectors into the disc.
  const Track expect2{2, n + chdtest::kCdStoredPregap, chdtest::kCdAudioSectors - chdtest::kCdStoredPregap,
                      2352, false, false};
  // The variants share one set of expectations: however the CHD was made, it must show the same
  // tracks and bytes.
  for (const chdtest::Variant& v : chdtest::cd_variants()) {
    SCOPED_TRACE(v.name);
    std::unique_ptr<Disc> disc = open_disc("cd_" + std::string(v.name) + ".chd");
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->type, kDiscTypeCd);
    ASSERT_EQ(disc->tracks.size(), 2u);
    EXPECT_EQ(disc->tracks[0], expect1);
    EXPECT_EQ(disc->tracks[1], expect2);
    expect_track_matches(*disc, disc->tracks[0], data, 0);
    // Audio in the source's (little-endian) byte order.
    expect_track_matches(*disc, disc->tracks[1], audio, chdtest::kCdStoredPregap);
    u8 buf[2352];
    EXPECT_FALSE(disc->read_raw_sector(n, buf));  // the pregap itself
    // end_lba() is one past the last readable sector, so this read must fail as well.
    EXPECT_FALSE(disc->read_raw_sector(disc->end_lba(), buf));
    // User data: the ISO's own sectors.
    for (uint32_t lba : {0u, 16u, n - 1}) {
      // read_sector is compared over 2048 bytes, not 2352, because the ISO holds user data only.
      // The three sectors checked are the first, one inside and the last of the data track.
      ASSERT_TRUE(disc->read_sector(lba, buf));
      EXPECT_EQ(std::memcmp(buf, &iso[size_t{lba} * 2048], 2048), 0) << "lba " << lba;
    }
  }
}

TEST(ChdDisc, GdiMadeChdIsAGdromWithTheGdiTracks) {
  REQUIRE_FIXTURES();
  std::unique_ptr<Disc> disc = open_disc("gd.chd");
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->type, kDiscTypeGdrom);
  const Bytes t1 = chdtest::read_file(fx("gd_track01.bin"));
  const Bytes t2 = chdtest::read_file(fx("gd_track02.raw"));
  const Bytes t3 = chdtest::read_file(fx("gd_track03.bin"));
  ASSERT_EQ(disc->tracks.size(), 3u);
  EXPECT_EQ(disc->tracks[0], (Track{1, 0, u32(t1.size() / 2352), 2352, true, false}));
  EXPECT_EQ(disc->tracks[1], (Track{2, fixtures().gd_track2_lba, u32(t2.size() / 2352), 2352, false, false}));
  EXPECT_EQ(disc->tracks[2], (Track{3, chdtest::kGdTrack3Lba, u32(t3.size() / 2352), 2352, true, false}));
  expect_track_matches(*disc, disc->tracks[0], t1, 0);
  expect_track_matches(*disc, disc->tracks[1], t2, 0);
  expect_track_matches(*disc, disc->tracks[2], t3, 0);
  // Checked with ASSERT because the next line dereferences the result. The boot track is expected
  // to be the third one, not the data track at sector 0.
  ASSERT_TRUE(disc->boot_track());
  EXPECT_EQ(disc->boot_track()->number, 3u);
}

TEST(ChdDisc, DecompressesOneHunkPerSequentialRun) {
  REQUIRE_FIXTURES();
  std::unique_ptr<Disc> disc = open_disc("cd_default.chd");
  ASSERT_TRUE(disc);
  u8 buf[2352];
  // The counter is compared as a difference from this point, so whatever opening the disc
  // decompressed does not matter.
  const u64 start = chd_disc_hunks_decompressed(*disc);
  ASSERT_TRUE(disc->read_raw_sector(0, buf));
  ASSERT_TRUE(disc->read_raw_sector(1, buf));
  ASSERT_TRUE(disc->read_raw_sector(7, buf));
  EXPECT_EQ(chd_disc_hunks_decompressed(*disc), start + 1);
  ASSERT_TRUE(disc->read_raw_sector(8, buf));   // the next hunk of 8 frames
  ASSERT_TRUE(disc->read_raw_sector(0, buf));
  // Sector 8 costs one hunk and going back to sector 0 costs another, which makes three in total.
  // Hunk 0 is thus expected to be gone once hunk 1 has been loaded; a reader that kept several
  // hunks would break this count.
  EXPECT_EQ(chd_disc_hunks_decompressed(*disc), start + 3);
}

TEST(ChdDisc, LoadFailuresNameTheirCause) {
  REQUIRE_FIXTURES();
  chdtest::write_file(fx("not_a.chd"), Bytes(4096, 'x'));
  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"missing.chd", "cannot open " + fx("missing.chd").string()},
      {"not_a.chd", "chd_open: invalid file"},
      {"badmap.chd", "chd_open: decompression error"},
      {"nometa.chd", "CHD has no CD track metadata"},
      {"hunk2447.chd", "CHD hunk smaller than one CD frame"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Disc::open(fx(c.file), error), nullptr) << c.file;
    EXPECT_EQ(error, c.message) << c.file;
  }
}

TEST(ChdDisc, DamagedHunkFailsItsSectorsAndIsTriedAgain) {
  REQUIRE_FIXTURES();
  Bytes b = chdtest::read_file(fx("cd_cdzl.chd"));
  // The first hunk's data starts after the header and metadata; damage the
  // middle of the first data hunks.
  const u64 map = [&] {
    u64 v = 0;
    // The header stores the map offset at byte 40 as a big-endian 64-bit number, so the first byte
    // read ends up as the most significant.
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[40 + i];
    return v;
  }();
  b[1000] ^= 0x55;
  // The damaged byte must lie before the map. Damage inside the map could make the open itself
  // fail, and the test needs a disc that opens but has an unreadable hunk.
  ASSERT_LT(1000u, map);
  chdtest::write_file(fx("damaged.chd"), b);
  std::unique_ptr<Disc> disc = open_disc("damaged.chd");
  ASSERT_TRUE(disc);
  u8 buf[2352];
  // Find a sector that fails, then read it again: the reader tries again.
  u32 bad = 0xffffffff;
  // 0xffffffff stands for "none found yet" and also ends the loop, so the search stops at the
  // first failing sector.
  for (u32 lba = 0; lba < disc->tracks[0].sector_count && bad == 0xffffffff; ++lba)
    if (!disc->read_raw_sector(lba, buf)) bad = lba;
  ASSERT_NE(bad, 0xffffffffu);
  const u64 before = chd_disc_hunks_decompressed(*disc);
  EXPECT_FALSE(disc->read_raw_sector(bad, buf));
  // The failed attempt counts as a decompression, which shows that the second read went back to
  // the data and did not reuse a remembered failure or a half-filled buffer.
  EXPECT_EQ(chd_disc_hunks_decompressed(*disc), before + 1);
  // Other hunks still read.
  EXPECT_TRUE(disc->read_raw_sector(disc->tracks[1].start_lba, buf));
}

// Damaged metadata text must give a load failure or a usable disc.
TEST(ChdDisc, RandomDamageToMetadataNeverCrashes) {
  REQUIRE_FIXTURES();
  const Bytes base = chdtest::read_file(fx("cd_default.chd"));
  std::mt19937 rng(77);
  int loaded = 0;
  for (int round = 0; round < 60; ++round) {
    Bytes b = base;
    // Offsets 124 to 323 are hit, which leaves the 124-byte version 5 header intact. The fixed
    // seed repeats the same damage on every run.
    for (int k = 0; k < 3; ++k) b[124 + rng() % 200] = static_cast<u8>(rng());
    chdtest::write_file(fx("meta_damage.chd"), b);
    std::string error;
    std::unique_ptr<Disc> disc = Disc::open(fx("meta_damage.chd"), error);
    if (!disc) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++loaded;
    u8 buf[2352];
    // The read results are ignored, since failing is allowed here. The cap of 64 sectors keeps a
    // damaged, huge sector count from stalling the test.
    for (const Track& t : disc->tracks)
      for (u32 k = 0; k < t.sector_count && k < 64; ++k) disc->read_raw_sector(t.start_lba + k, buf);
  }
  // Without this, the test would also pass if every round were refused and no damaged disc were
  // ever read.
  EXPECT_GT(loaded, 0);
}

// ---------------------------------------------------------------- layout

ChdTrackRecord rec(u32 track, const char* type, u32 frames, u32 pad = 0, u32 pregap = 0,
                   const char* pgtype = "", u32 postgap = 0) {
  ChdTrackRecord r;
  r.track = track;
  r.type = type;
  r.frames = frames;
  r.pad = pad;
  r.pregap = pregap;
  r.pgtype = pgtype;
  r.postgap = postgap;
  return r;
}

TEST(ChdLayout, TracksFromRecords) {
  struct Want {
    // start_lba counts disc sectors while first_frame counts frames in the CHD, where each track
    // is padded to a multiple of 4. After a 302-frame track the next one starts at sector 302 but
    // frame 304.
    u32 number, start_lba, sector_count, sector_size, first_frame;
    bool is_data;
  };
  const struct {
    const char* what;
    // Worked numbers for a 150-sector pregap after 302 frames: the track starts at 302 + 150 = 452
    // either way. With the V prefix the pregap is part of the 300 frames, leaving 150 sectors from
    // frame 304 + 150 = 454; without it, all 300 remain from frame 304.
    std::vector<ChdTrackRecord> records;
    std::vector<Want> tracks;
  } cases[] = {
      {"sorted by track, TRACK 0 dropped",
       {rec(2, "AUDIO", 100), rec(0, "MODE1", 50), rec(1, "MODE1_RAW", 302)},
       {{1, 0, 302, 2352, 0, true}, {2, 302, 100, 2352, 304, false}}},
      {"PAD", {rec(1, "MODE1", 1000, 4), rec(2, "MODE1", 1000, 1000)},
       {{1, 0, 996, 2048, 0, true}, {2, 1000, 0, 2048, 1000, true}}},
      // A stored pregap: its frames come first in the CHD, the track's own
      // sectors after them.
      {"stored pregap", {rec(1, "MODE1_RAW", 302), rec(2, "AUDIO", 300, 0, 150, "VAUDIO")},
       {{1, 0, 302, 2352, 0, true}, {2, 452, 150, 2352, 454, false}}},
      {"pregap not stored", {rec(1, "MODE1_RAW", 302), rec(2, "AUDIO", 300, 0, 150, "AUDIO")},
       {{1, 0, 302, 2352, 0, true}, {2, 452, 300, 2352, 304, false}}},
      {"postgap", {rec(1, "MODE1", 10, 0, 0, "", 5), rec(2, "MODE1", 10)},
       {{1, 0, 10, 2048, 0, true}, {2, 15, 10, 2048, 12, true}}},
      {"type names",
       {rec(1, "MODE1", 4), rec(2, "MODE1_RAW", 4), rec(3, "MODE2", 4), rec(4, "MODE2_FORM1", 4),
        rec(5, "MODE2_FORM2", 4), rec(6, "MODE2_FORM_MIX", 4), rec(7, "MODE2_RAW", 4),
        rec(8, "AUDIO", 4)},
       {{1, 0, 4, 2048, 0, true}, {2, 4, 4, 2352, 4, true}, {3, 8, 4, 2336, 8, true},
        {4, 12, 4, 2048, 12, true}, {5, 16, 4, 2324, 16, true}, {6, 20, 4, 2336, 20, true},
        {7, 24, 4, 2352, 24, true}, {8, 28, 4, 2352, 28, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ChdTrack> out;
    std::string error;
    // The limit of 2^20 units is far above what these records use, so the end-of-image check stays
    // out of the way.
    ASSERT_TRUE(layout_chd_tracks(c.records, 1u << 20, out, error)) << error;
    ASSERT_EQ(out.size(), c.tracks.size());
    for (size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(out[i].track.number, c.tracks[i].number);
      EXPECT_EQ(out[i].track.start_lba, c.tracks[i].start_lba);
      EXPECT_EQ(out[i].track.sector_count, c.tracks[i].sector_count);
      EXPECT_EQ(out[i].track.sector_size, c.tracks[i].sector_size);
      EXPECT_EQ(out[i].first_frame, c.tracks[i].first_frame);
      EXPECT_EQ(out[i].track.is_data, c.tracks[i].is_data);
    }
  }
  std::vector<ChdTrack> out;
  std::string error;
  // Four frames in an image of four units fit exactly and must be accepted.
  EXPECT_TRUE(layout_chd_tracks({rec(7, "MODE2_RAW", 4)}, 4, out, error));
  EXPECT_TRUE(out[0].track.is_mode2);
}

TEST(ChdLayout, RefusesWhatCannotBeLaidOut) {
  std::vector<ChdTrackRecord> tracks_99;
  for (u32 n = 1; n <= 99; ++n) tracks_99.push_back(rec(n, "MODE1", 4));
  std::vector<ChdTrackRecord> tracks_100 = tracks_99;
  // With 99 tracks accepted below, this one extra record pins the limit exactly.
  tracks_100.push_back(rec(100, "MODE1", 4));
  {
    std::vector<ChdTrack> out;
    std::string error;
    EXPECT_TRUE(layout_chd_tracks(tracks_99, 1000, out, error)) << error;
    EXPECT_EQ(out.size(), 99u);
  }
  const struct {
    std::vector<ChdTrackRecord> records;
    // The overflow case uses 2^40 units so that the end-of-image check does not fire first. Its
    // first track and postgap add up to 0x1FFFFFFFE sectors, which puts track 2 past 32 bits.
    u64 units;
    std::string error;
  } cases[] = {
      {{}, 100, "CHD has no CD track metadata"},
      {{rec(0, "MODE1", 10)}, 100, "CHD has no CD track metadata"},
      {{rec(1, "MODE1", 101)}, 100, "CHD track 1 runs past the end of the image"},
      {{rec(1, "MODE1", 0xffffffff, 0, 0, "", 0xffffffff), rec(2, "MODE1", 10)}, 1ull << 40,
       "CHD track 2 lies beyond the 32-bit sector range"},
      {tracks_100, 1000, "CHD lists more than 99 tracks"},
  };
  for (const auto& c : cases) {
    std::vector<ChdTrack> out;
    std::string error;
    EXPECT_FALSE(layout_chd_tracks(c.records, c.units, out, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ChdLayout, ParsesChdmanTextAndRefusesBadNumbers) {
  std::string error;
  auto r = parse_chd_track_record(
      "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:312 PREGAP:10 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0", error);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->track, 2u);
  EXPECT_EQ(r->type, "AUDIO");
  EXPECT_EQ(r->subtype, "NONE");
  EXPECT_EQ(r->frames, 312u);
  EXPECT_EQ(r->pregap, 10u);
  EXPECT_EQ(r->pgtype, "VAUDIO");
  // The text has no PAD field, so the value must fall back to zero.
  EXPECT_EQ(r->pad, 0u);
  r = parse_chd_track_record("TRACK:3x junk FRAMES:12abc  :5 PAD: ", error);
  ASSERT_FALSE(r);  // PAD without digits
  EXPECT_EQ(error, "CHD track metadata is malformed: TRACK:3x junk FRAMES:12abc  :5 PAD: ");
  // The same text without the empty PAD is accepted: a number ends at its first non-digit, so "3x"
  // gives 3 and "12abc" gives 12, and the stray word is skipped.
  r = parse_chd_track_record("TRACK:3x junk FRAMES:12abc", error);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->track, 3u);
  EXPECT_EQ(r->frames, 12u);
  // 2^32 is one more than a u32 can hold and must be refused, not wrapped to 0; the next line
  // accepts the largest value that fits.
  EXPECT_FALSE(parse_chd_track_record("TRACK:4294967296", error));
  EXPECT_TRUE(parse_chd_track_record("TRACK:4294967295", error));
  EXPECT_FALSE(parse_chd_track_record("FRAMES:-1", error));
}

}  // namespace
