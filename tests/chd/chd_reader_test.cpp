// The CHD reader against chdman's own output: every variant reads back the
// image whose SHA-1 chdman recorded; bad files give errors, never crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "gdrom/chd/chd.h"
#include "tests/chd/fixtures.h"

namespace {

using namespace vexil::chd;
using chdtest::Bytes;
using chdtest::fixtures;

// A CHD opened from memory or from a file; closes both at the end.
struct OpenChd {
  // Stays null when there is nothing to open, and chd_open_file then answers
  // CHDERR_INVALID_PARAMETER.
  std::FILE* file = nullptr;
  chd_file* chd = nullptr;
  chd_error err = CHDERR_INVALID_PARAMETER;

  // The stream reads straight from the caller's buffer, so data must outlive this object and must
  // not be resized while it is open. The const_cast only satisfies the signature; mode "rb" never
  // writes.
  explicit OpenChd(const Bytes& data) {
    if (!data.empty()) file = fmemopen(const_cast<uint8_t*>(data.data()), data.size(), "rb");
    err = chd_open_file(file, CHD_OPEN_READ, nullptr, &chd);
  }
  explicit OpenChd(const std::filesystem::path& path) {
    file = std::fopen(path.c_str(), "rb");
    err = chd_open_file(file, CHD_OPEN_READ, nullptr, &chd);
  }
  // The CHD goes first because it was opened on top of file. After a failed open chd is null here,
  // while file may still need closing.
  ~OpenChd() {
    chd_close(chd);
    if (file) std::fclose(file);
  }
  // Valid only after a successful open, so tests assert err before they call it.
  const chd_header& header() const { return *chd_get_header(chd); }
};

// The logical bytes of the whole image; empty when a hunk fails.
Bytes read_logical(chd_file* chd) {
  // Needs an open CHD. The buffer holds whole hunks first, because chd_read writes a full hunk
  // even when the image ends inside the last one.
  const chd_header& h = *chd_get_header(chd);
  // The size_t casts here and in the loop keep the products from wrapping at 32 bits.
  Bytes out(size_t{h.totalhunks} * h.hunkbytes);
  for (uint32_t i = 0; i < h.totalhunks; ++i)
    if (chd_read(chd, i, &out[size_t{i} * h.hunkbytes]) != CHDERR_NONE) return {};
  // Cuts the padding of the last hunk. For example, 10 frames of 2448 bytes are 24480 logical
  // bytes; with hunks of 19584 two hunks give 39168 bytes, trimmed to 24480.
  out.resize(h.logicalbytes);
  return out;
}

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Writes the low width bytes of v, highest first: v = 4 with width 4 shifts by 24, 16, 8 and 0 and
// stores 00 00 00 04. The range must already lie inside b, as nothing here grows it.
void put_be(Bytes& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

// The inverse of put_be: each step moves the earlier bytes up by eight bits, so width may be at
// most 8.
uint64_t get_be(const Bytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | b[at + i];
  return v;
}

std::filesystem::path fx(const std::string& name) { return fixtures().dir / name; }

// Ties all variants to one hash: they hold the same disc, so codec and hunk size must not change
// the logical bytes.
TEST(ChdReader, EveryVariantReadsBackTheImageChdmanHashed) {
  REQUIRE_FIXTURES();
  std::string reference;  // chdman's raw SHA-1 of the CD, from the default variant
  for (const chdtest::Variant& v : chdtest::cd_variants()) {
    SCOPED_TRACE(v.name);
    OpenChd c(fx("cd_" + std::string(v.name) + ".chd"));
    ASSERT_EQ(c.err, CHDERR_NONE) << chd_error_string(c.err);
    const chd_header& h = c.header();
    EXPECT_EQ(h.length, 124u);
    EXPECT_EQ(h.version, 5u);
    EXPECT_EQ(h.compression[0], v.first_codec);
    EXPECT_EQ(h.hunkbytes, v.hunk_bytes);
    EXPECT_EQ(h.unitbytes, CD_FRAME_SIZE);
    // Rounds up, so a partly filled last hunk counts: 24480 bytes in hunks of 19584 give (24480 +
    // 19583) / 19584 = 2.
    EXPECT_EQ(h.totalhunks, (h.logicalbytes + h.hunkbytes - 1) / h.hunkbytes);
    EXPECT_EQ(h.unitcount, h.logicalbytes / CD_FRAME_SIZE);
    const Bytes logical = read_logical(c.chd);
    // read_logical returns nothing when a hunk fails, so this is also the check that every hunk
    // could be read.
    ASSERT_EQ(logical.size(), h.logicalbytes);
    const std::string digest = chdtest::sha1sum(logical);
    // Relies on the first variant being a compressed one. With an uncompressed image first, the
    // reference would be forty zeros and every digest would differ.
    if (reference.empty()) reference = chdtest::hex(h.rawsha1, 20);
    // Uncompressed images carry no SHA-1; they must match the others.
    if (!all_zero(h.rawsha1, 20)) {
      EXPECT_EQ(chdtest::hex(h.rawsha1, 20), reference);
    }
    EXPECT_EQ(digest, reference);
    // read_logical read each hunk exactly once, and uncompressed hunks must count too.
    EXPECT_EQ(chd_hunks_decompressed(c.chd), h.totalhunks);
  }
  // Still empty if the loop had no variants to run.
  ASSERT_EQ(reference.size(), 40u);

  // The GD-ROM is a different disc with a single image, so it is held against the SHA-1 in its own
  // header.
  OpenChd gd(fx("gd.chd"));
  ASSERT_EQ(gd.err, CHDERR_NONE);
  EXPECT_EQ(chdtest::sha1sum(read_logical(gd.chd)), chdtest::hex(gd.header().rawsha1, 20));
}

TEST(ChdReader, CdCodecsRebuildExactlyTheSectorsWhoseEccChdmanDropped) {
  REQUIRE_FIXTURES();
  // Every 7th data sector (s % 7 == 3) carries damaged ECC, which chdman
  // must keep; all others it strips, and the reader rebuilds them (the
  // read-back above proves the rebuilt bytes).
  uint32_t valid = 0;
  // Must follow the damage pattern in wrap_iso. Of 14 sectors, 3 and 10 are damaged, which leaves
  // 12 valid.
  for (uint32_t s = 0; s < fixtures().cd_data_sectors; ++s) valid += s % 7 != 3;
  // Two codecs at eight frames per hunk, and one image with a single frame per hunk.
  for (const char* name : {"cd_cdlz.chd", "cd_cdzl.chd", "cd_hs1.chd"}) {
    SCOPED_TRACE(name);
    OpenChd c(fx(name));
    ASSERT_EQ(c.err, CHDERR_NONE);
    uint32_t stripped = 0;
    for (uint32_t i = 0; i < c.header().totalhunks; ++i) {
      uint32_t n = 0;
      ASSERT_EQ(chd_hunk_ecc_frames(c.chd, i, &n), CHDERR_NONE);
      // Summed over the whole disc, audio hunks included, so a frame wrongly counted there would
      // also break the total.
      stripped += n;
    }
    EXPECT_EQ(stripped, valid);
  }
}

TEST(ChdReader, MetadataCopiesWhatFitsAndReportsTheFullLength) {
  REQUIRE_FIXTURES();
  OpenChd c(fx("cd_default.chd"));
  ASSERT_EQ(c.err, CHDERR_NONE);
  // The tag is the four characters CHT2, with the first one in the highest byte.
  const uint32_t cht2 = 0x43485432;
  char text[512] = {};
  uint32_t len = 0, tag = 0;
  uint8_t flags = 0;
  // The index counts from 0 among items with this tag, so 1 is the second track.
  ASSERT_EQ(chd_get_metadata(c.chd, cht2, 1, text, sizeof text, &len, &tag, &flags), CHDERR_NONE);
  EXPECT_EQ(tag, cht2);
  EXPECT_EQ(flags, 1);
  // Checked before len - 1 is used as an index.
  ASSERT_GT(len, 10u);
  EXPECT_EQ(text[len - 1], '\0');  // chdman counts the closing NUL
  EXPECT_EQ(std::string(text).rfind("TRACK:2 TYPE:AUDIO", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("PGTYPE:VAUDIO"), std::string::npos) << text;

  // The fill shows which bytes were written. With a size of 4 only "TRAC" may change: no
  // terminator is added and nothing lands past the limit. The string below is therefore built with
  // an explicit length of 8.
  char small[8];
  std::memset(small, '#', sizeof small);
  uint32_t small_len = 0;
  ASSERT_EQ(chd_get_metadata(c.chd, cht2, 1, small, 4, &small_len, nullptr, nullptr), CHDERR_NONE);
  EXPECT_EQ(small_len, len);
  EXPECT_EQ(std::string(small, 8), "TRAC####");

  // Tag 0 matches any tag; indices past the last item are not found.
  EXPECT_EQ(chd_get_metadata(c.chd, 0, 1, text, sizeof text, &len, &tag, nullptr), CHDERR_NONE);
  // The disc has two tracks, so their items are 0 and 1, and 2 is the first index that must fail.
  EXPECT_EQ(chd_get_metadata(c.chd, cht2, 2, text, sizeof text, &len, &tag, nullptr),
            CHDERR_METADATA_NOT_FOUND);
  EXPECT_EQ(chd_get_metadata(c.chd, 0x43484744, 0, text, sizeof text, &len, &tag, nullptr),
            CHDERR_METADATA_NOT_FOUND);
}

TEST(ChdReader, RefusesBadArgumentsAndHunksOutOfRange) {
  REQUIRE_FIXTURES();
  // Starts as a non-null dummy, so the check below proves that a failed open resets the output
  // pointer.
  chd_file* chd = reinterpret_cast<chd_file*>(1);
  EXPECT_EQ(chd_open_file(nullptr, CHD_OPEN_READ, nullptr, &chd), CHDERR_INVALID_PARAMETER);
  EXPECT_EQ(chd, nullptr);
  OpenChd c(fx("cd_default.chd"));
  ASSERT_EQ(c.err, CHDERR_NONE);
  std::FILE* f = std::fopen(fx("cd_default.chd").c_str(), "rb");
  EXPECT_EQ(chd_open_file(f, 2, nullptr, &chd), CHDERR_INVALID_PARAMETER);
  // A parent is refused even when it is itself a valid open CHD.
  EXPECT_EQ(chd_open_file(f, CHD_OPEN_READ, c.chd, &chd), CHDERR_NOT_SUPPORTED);
  // The refused opens leave f with the caller, which closes it once.
  std::fclose(f);
  Bytes buf(c.header().hunkbytes);
  // The first index past the end, then the largest possible one.
  EXPECT_EQ(chd_read(c.chd, c.header().totalhunks, buf.data()), CHDERR_HUNK_OUT_OF_RANGE);
  EXPECT_EQ(chd_read(c.chd, 0xffffffffu, buf.data()), CHDERR_HUNK_OUT_OF_RANGE);
  EXPECT_STREQ(chd_error_string(CHDERR_DECOMPRESSION_ERROR), "decompression error");
  EXPECT_STREQ(chd_error_string(12345), "undocumented error");
}

// The damage must be found at open, before any hunk can be read through the bad map.
TEST(ChdReader, BrokenMapThatChdmanWritesIsRefused) {
  REQUIRE_FIXTURES();
  OpenChd c(fx("badmap.chd"));
  EXPECT_EQ(c.err, CHDERR_DECOMPRESSION_ERROR);
  EXPECT_EQ(c.chd, nullptr);
}

// Patches of a valid file and the error each must give at open.
struct Patch {
  const char* what;
  const char* base;
  // Edits the bytes in place and may shrink them. A plain function pointer is enough because the
  // lambdas capture nothing.
  void (*apply)(Bytes&);
  chd_error expected;
};

// Both helpers read the offset from the header as it stands at the call, so a patch must use them
// before it overwrites that field.
uint64_t map_at(const Bytes& b) { return get_be(b, 40, 8); }
uint64_t meta_at(const Bytes& b) { return get_be(b, 48, 8); }

// Header fields used here, all big-endian: length at 8, version at 12, first codec at 20, logical
// size at 32, map offset at 40, metadata offset at 48, hunk bytes at 56, unit bytes at 60. 19585
// is 8 * 2448 + 1, so it is not a whole number of CD frames. The metadata loop makes the first
// item name itself as the next one, which a reader must notice to finish.
const Patch kPatches[] = {
    {"bad magic", "cd_default.chd", [](Bytes& b) { b[7] = 'E'; }, CHDERR_INVALID_FILE},
    {"version 4", "cd_default.chd", [](Bytes& b) { put_be(b, 12, 4, 4); }, CHDERR_UNSUPPORTED_VERSION},
    {"header length", "cd_default.chd", [](Bytes& b) { put_be(b, 8, 125, 4); }, CHDERR_INVALID_FILE},
    {"zstd codec", "cd_default.chd", [](Bytes& b) { put_be(b, 20, 0x7a737464, 4); },
     CHDERR_UNSUPPORTED_FORMAT},
    {"parent", "cd_default.chd", [](Bytes& b) { b[110] = 1; }, CHDERR_REQUIRES_PARENT},
    {"hunk bytes 0", "cd_default.chd", [](Bytes& b) { put_be(b, 56, 0, 4); }, CHDERR_INVALID_FILE},
    {"hunk bytes 1 GiB", "cd_default.chd", [](Bytes& b) { put_be(b, 56, 1u << 30, 4); },
     CHDERR_INVALID_FILE},
    {"partial CD frame", "cd_default.chd", [](Bytes& b) { put_be(b, 56, 19585, 4); },
     CHDERR_INVALID_FILE},
    {"unit bytes 0", "cd_default.chd", [](Bytes& b) { put_be(b, 60, 0, 4); }, CHDERR_INVALID_FILE},
    {"vast logical size", "cd_default.chd", [](Bytes& b) { put_be(b, 32, 1ull << 62, 8); },
     CHDERR_INVALID_FILE},
    {"more hunks than mapped", "cd_default.chd",
     [](Bytes& b) { put_be(b, 32, get_be(b, 32, 8) * 200, 8); }, CHDERR_DECOMPRESSION_ERROR},
    {"map past the end", "cd_default.chd", [](Bytes& b) { put_be(b, 40, b.size() - 8, 8); },
     CHDERR_INVALID_FILE},
    {"map offset huge", "cd_default.chd", [](Bytes& b) { put_be(b, 40, ~0ull, 8); },
     CHDERR_INVALID_FILE},
    {"map length huge", "cd_default.chd", [](Bytes& b) { put_be(b, map_at(b), 0xffffffffu, 4); },
     CHDERR_INVALID_FILE},
    {"map length bits", "cd_default.chd", [](Bytes& b) { b[map_at(b) + 12] = 40; },
     CHDERR_DECOMPRESSION_ERROR},
    {"map CRC", "cd_default.chd", [](Bytes& b) { b[map_at(b) + 11] ^= 1; },
     CHDERR_DECOMPRESSION_ERROR},
    {"map first offset", "cd_default.chd", [](Bytes& b) { put_be(b, map_at(b) + 4, b.size(), 6); },
     CHDERR_DECOMPRESSION_ERROR},
    {"map bits", "cd_default.chd", [](Bytes& b) { b[map_at(b) + 20] ^= 0x10; },
     CHDERR_DECOMPRESSION_ERROR},
    {"metadata past the end", "cd_default.chd", [](Bytes& b) { put_be(b, 48, b.size() - 4, 8); },
     CHDERR_INVALID_METADATA},
    {"metadata length", "cd_default.chd", [](Bytes& b) { put_be(b, meta_at(b) + 5, 0xffffff, 3); },
     CHDERR_INVALID_METADATA},
    {"metadata loop", "cd_default.chd", [](Bytes& b) { put_be(b, meta_at(b) + 8, meta_at(b), 8); },
     CHDERR_INVALID_METADATA},
    {"truncated", "cd_default.chd", [](Bytes& b) { b.resize(b.size() / 2); }, CHDERR_INVALID_FILE},
    {"header only", "cd_default.chd", [](Bytes& b) { b.resize(100); }, CHDERR_INVALID_FILE},
    {"plain map past the end", "cd_none.chd", [](Bytes& b) { put_be(b, 40, b.size() - 2, 8); },
     CHDERR_INVALID_FILE},
};

TEST(ChdReader, DamagedHeadersMapsAndMetadataAreRefusedAtOpen) {
  REQUIRE_FIXTURES();
  for (const Patch& p : kPatches) {
    SCOPED_TRACE(p.what);
    Bytes b = chdtest::read_file(fx(p.base));
    // read_file returns nothing for a missing file, and the patches index fixed offsets without
    // checking.
    ASSERT_GT(b.size(), 1000u);
    p.apply(b);
    OpenChd c(b);
    EXPECT_EQ(c.err, p.expected) << chd_error_string(c.err);
  }
  // An empty file.
  chdtest::write_file(fx("empty.chd"), {});
  // Opened by path on purpose: the Bytes constructor turns an empty buffer into a null file, which
  // would give CHDERR_INVALID_PARAMETER instead.
  OpenChd empty(fx("empty.chd"));
  EXPECT_EQ(empty.err, CHDERR_INVALID_FILE);
}

TEST(ChdReader, DamagedHunksFailTheirReadOnly) {
  REQUIRE_FIXTURES();
  // A flipped byte inside the compressed data: the CRC of that hunk fails.
  Bytes b = chdtest::read_file(fx("cd_default.chd"));
  // Keeps reading from b, so the damage goes into a copy.
  OpenChd good(b);
  ASSERT_EQ(good.err, CHDERR_NONE);
  const Bytes original = read_logical(good.chd);
  Bytes damaged = b;
  // Halfway between the start of the file and the map, which puts the flip among the hunk data.
  damaged[map_at(b) / 2] ^= 0x20;
  OpenChd c(damaged);
  // Hunk data is not checked at open, so the damage must surface only in chd_read.
  ASSERT_EQ(c.err, CHDERR_NONE);
  const chd_header& h = c.header();
  Bytes hunk(h.hunkbytes);
  int failed = 0;
  for (uint32_t i = 0; i < h.totalhunks; ++i) {
    const chd_error e = chd_read(c.chd, i, hunk.data());
    if (e != CHDERR_NONE) {
      EXPECT_EQ(e, CHDERR_DECOMPRESSION_ERROR);
      ++failed;
      continue;
    }
    const size_t at = size_t{i} * h.hunkbytes;
    // The last hunk may reach past the logical image, whose padding original no longer holds. With
    // 24480 bytes and hunks of 19584, hunk 1 compares only 4896.
    const size_t n = std::min<size_t>(h.hunkbytes, original.size() - at);
    EXPECT_EQ(std::memcmp(hunk.data(), &original[at], n), 0) << "hunk " << i;
  }
  // Proves that the flipped byte was really part of a hunk.
  EXPECT_GE(failed, 1);

  // A plain map entry that points past the end of the file.
  Bytes plain = chdtest::read_file(fx("cd_none.chd"));
  // The plain map has four bytes per hunk, so map + 4 is the entry of hunk 1. Hunk 0 keeps its
  // entry and must still read.
  put_be(plain, map_at(plain) + 4, 0xffffff, 4);
  OpenChd p(plain);
  ASSERT_EQ(p.err, CHDERR_NONE);
  Bytes buf(p.header().hunkbytes);
  EXPECT_EQ(chd_read(p.chd, 1, buf.data()), CHDERR_READ_ERROR);
  EXPECT_EQ(chd_read(p.chd, 0, buf.data()), CHDERR_NONE);
}

// Random damage to small valid images: every open and read either fails with
// an error or, where a CRC guards the data, gives the original bytes.
TEST(ChdReader, RandomDamageGivesErrorsOrTheOriginalData) {
  REQUIRE_FIXTURES();
  // A fixed seed repeats the same damage in each run, so a reported round can be reproduced.
  std::mt19937 rng(20240611);
  for (const char* name : {"cd_default.chd", "cd_cdfl.chd", "cd_hs1.chd", "cd_none.chd"}) {
    SCOPED_TRACE(name);
    const Bytes base = chdtest::read_file(fx(name));
    OpenChd good(base);
    ASSERT_EQ(good.err, CHDERR_NONE);
    const Bytes original = read_logical(good.chd);
    // Uncompressed images have no CRC per hunk. Their damaged bytes may read back without an
    // error, so their contents are not compared.
    const bool guarded = good.header().compression[0] != 0;
    const uint32_t hunk_bytes = good.header().hunkbytes;
    const uint64_t map = map_at(base);
    int opened = 0;
    for (int round = 0; round < 120; ++round) {
      Bytes b = base;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; ++k) {
        size_t at;
        switch (rng() % 3) {
          case 0: at = rng() % 160; break;                   // header and metadata
          case 1: at = map + rng() % (b.size() - map); break; // the map (or data)
          default: at = rng() % b.size(); break;
        }
        // The mask is 1 to 255, never 0, so each step changes its byte.
        b[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      // About one round in ten also cuts the file, to at least one byte, so the stream is never
      // null.
      if (rng() % 10 == 0) b.resize(rng() % b.size() + 1);
      OpenChd c(b);
      if (c.err != CHDERR_NONE) {
        EXPECT_EQ(c.chd, nullptr);
        continue;
      }
      ++opened;
      const chd_header& h = c.header();
      char text[600];
      for (uint32_t i = 0; i < 8; ++i) {
        uint32_t len = 0;
        if (chd_get_metadata(c.chd, 0, i, text, sizeof text, &len, nullptr, nullptr) != CHDERR_NONE)
          break;
      }
      Bytes hunk(h.hunkbytes);
      // Damage to the sizes can claim many more hunks; the first ones suffice.
      const uint32_t hunks = std::min<uint32_t>(h.totalhunks, good.header().totalhunks + 4);
      for (uint32_t i = 0; i < hunks; ++i) {
        if (chd_read(c.chd, i, hunk.data()) != CHDERR_NONE || !guarded) continue;
        const size_t at = size_t{i} * h.hunkbytes;
        // With another hunk size the offsets no longer line up with original. The second test
        // keeps the subtraction below from wrapping.
        if (h.hunkbytes != hunk_bytes || at >= original.size()) continue;
        const size_t n = std::min<size_t>(h.hunkbytes, original.size() - at);
        EXPECT_EQ(std::memcmp(hunk.data(), &original[at], n), 0) << "round " << round << " hunk " << i;
      }
    }
    // If all 120 rounds failed at open, the reads above would never have run.
    EXPECT_GT(opened, 0);
  }
}

}  // namespace
