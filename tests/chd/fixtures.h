// CHD fixtures made at test time with xorriso and chdman (the oracle) into
// the build folder, once per build: the first test process that needs them
// makes them under a file lock, later ones reuse them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace chdtest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCdAudioSectors = 200;
constexpr uint32_t kCdStoredPregap = 10;  // INDEX 01 at 00:00:10 of the audio track
constexpr uint32_t kGdTrack3Lba = 45000;

struct Fixtures {
  bool ok = false;
  bool tools_missing = false;  // then the tests are skipped; any other failure fails them
  std::string error;  // why they could not be made
  std::filesystem::path dir;
  uint32_t cd_data_sectors = 0;  // sectors of the data track (the ISO's size)
  uint32_t gd_track2_lba = 0;
};

// Makes the fixtures if needed. Files in dir:
//   data.iso, data.bin (the ISO as MODE1/2352 sectors with EDC and ECC; a few
//   with damaged ECC), audio.bin (16-bit little-endian stereo), cd.cue;
//   cd_<variant>.chd for every variant in cd_variants();
//   gd.gdi with gd_track01.bin, gd_track02.raw, gd_track03.bin, and gd.chd;
//   badmap.chd (a file chdman writes with a broken map);
//   nometa.chd (cd_none.chd with its track metadata deleted by chdman);
//   tiny_<codec>.chd (a 104-sector CD per codec, seeds for fuzzing);
//   hunk2447.chd (cd_none.chd with hunkbytes patched to 2447).
const Fixtures& fixtures();

struct Variant {
  const char* name;
  const char* options;     // chdman createcd options
  uint32_t first_codec;    // expected compression[0]
  uint32_t hunk_bytes;
};
const std::vector<Variant>& cd_variants();

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& data);
// Runs a shell command; returns its exit status and fills output with its
// standard output and error.
int run(const std::string& command, std::string* output = nullptr);
// SHA-1 of data as 40 hex digits, computed by sha1sum.
std::string sha1sum(const Bytes& data);
std::string hex(const uint8_t* p, size_t n);

}  // namespace chdtest

// Skips the test when chdman or xorriso is missing, and fails it when the
// fixtures could not be made.
#define REQUIRE_FIXTURES()                                   \
  do {                                                       \
    if (chdtest::fixtures().tools_missing) {                 \
      GTEST_SKIP() << chdtest::fixtures().error;             \
    }                                                        \
    ASSERT_TRUE(chdtest::fixtures().ok) << chdtest::fixtures().error; \
  } while (0)
