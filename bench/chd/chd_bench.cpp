// Sequential sector reads from CHD images, one image per codec, made at
// set-up by chdman from a generated CUE/BIN (a data track of semi-compressible
// MODE1 sectors with valid ECC, and an audio track). Reports sectors per
// second and MB/s of raw sector data.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gdrom/chd/cd_ecc.h"
#include "gdrom/chd/chd_disc.h"

namespace {

namespace fs = std::filesystem;
using vexil::u8;
using vexil::u32;

// At 2352 bytes a sector, the data track is 3,528,000 bytes and the audio track 1,176,000.
constexpr u32 kDataSectors = 1500;
constexpr u32 kAudioSectors = 500;

fs::path dir() { return fs::path(CHD_BENCH_DIR) / "images"; }

// The stream is a temporary, so the file is closed when the statement ends and chdman can read it
// afterwards.
void write(const fs::path& p, const std::vector<u8>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Data that compresses about as well as a game's files: runs of a few
// symbols with noise.
void make_source() {
  fs::create_directories(dir());
  std::vector<u8> data(size_t{kDataSectors} * 2352);
  // The fixed seed makes the same bytes on each run, and the sequence carries on from the data
  // track into the audio.
  u32 s = 12345;
  for (u32 lba = 0; lba < kDataSectors; ++lba) {
    u8* sec = &data[size_t{lba} * 2352];
    std::memcpy(sec, vexil::chd::kSectorSync, 12);
    // Sector addresses start after a lead of 150 frames, at 75 frames a second and 4500 a minute.
    // The last sector, 1499, has fad 1649, which is 00:21:74 and is stored in BCD as 00 21 74.
    const u32 fad = lba + 150;
    auto bcd = [](u32 v) { return u8(((v / 10) << 4) | (v % 10)); };
    sec[12] = bcd(fad / 4500), sec[13] = bcd(fad / 75 % 60), sec[14] = bcd(fad % 75), sec[15] = 1;
    for (int i = 0; i < 2048; ++i) {
      s = s * 1664525u + 1013904223u;
      // Top four bits of 0 to 2, 3 cases in 16, give a noise byte; the rest give a letter from B
      // to H, since s >> 29 is then at least 1.
      sec[16 + i] = u8((s >> 28) < 3 ? s >> 20 : 'A' + (s >> 29));
    }
    // The EDC covers sync, header and data, 12 + 4 + 2048 bytes, and is stored low byte first. It
    // must be in place before the ECC is generated, because the parity covers it too.
    const u32 edc = vexil::chd::cd_edc(sec, 2064);
    for (int i = 0; i < 4; ++i) sec[2064 + i] = u8(edc >> (8 * i));
    vexil::chd::cd_ecc_generate(sec);
  }
  write(dir() / "data.bin", data);
  std::vector<u8> audio(size_t{kAudioSectors} * 2352);
  for (size_t i = 0; i < audio.size() / 2; ++i) {
    s = s * 1664525u + 1013904223u;
    // The noise adds -64 to 63 to the sine, so the sum stays well inside 16 bits.
    const int v = int(10000 * std::sin(double(i) * 0.013)) + int(s >> 25) - 64;
    audio[2 * i] = u8(v), audio[2 * i + 1] = u8(v >> 8);
  }
  write(dir() / "audio.bin", audio);
  std::ofstream(dir() / "bench.cue") << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                        "    INDEX 01 00:00:00\nFILE \"audio.bin\" BINARY\n"
                                        "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
}

// The image for one codec choice; empty when chdman is missing or fails.
fs::path image(const std::string& name, const std::string& options) {
  static bool source_made = false;
  if (!source_made) {
    make_source();
    source_made = true;
  }
  const fs::path out = dir() / ("bench_" + name + ".chd");
  // An image left by an earlier run is reused, so after changing the source data or a codec's
  // options the old file must be deleted to have an effect.
  if (!fs::exists(out)) {
    const std::string cmd = "chdman createcd -f -i '" + (dir() / "bench.cue").string() + "' -o '" +
                            out.string() + "' " + options + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return out;
}

void sequential(benchmark::State& state, const std::string& name, const std::string& options) {
  const fs::path path = image(name, options);
  if (path.empty()) {
    state.SkipWithError("chdman could not make the image");
    return;
  }
  std::string error;
  std::unique_ptr<vexil::gdrom::Disc> disc = vexil::gdrom::open_chd_disc(path, error);
  if (!disc) {
    state.SkipWithError(error.c_str());
    return;
  }
  u8 buf[2352];
  size_t sectors = 0, bytes = 0;
  // One iteration reads each track from start to end, and the counts add up over all iterations.
  for (auto _ : state) {
    for (const vexil::gdrom::Track& t : disc->tracks) {
      for (u32 k = 0; k < t.sector_count; ++k) {
        if (!disc->read_raw_sector(t.start_lba + k, buf)) {
          state.SkipWithError("read failed");
          return;
        }
        benchmark::DoNotOptimize(buf[100]);
        ++sectors;
        bytes += t.sector_size;
      }
    }
  }
  state.SetItemsProcessed(int64_t(sectors));
  state.SetBytesProcessed(int64_t(bytes));
}

#define CHD_BENCH(name, options)                                                   \
  void BM_ChdSequential_##name(benchmark::State& s) { sequential(s, #name, options); } \
  BENCHMARK(BM_ChdSequential_##name)->Unit(benchmark::kMillisecond)

// The macro only pastes and quotes the name, which is why a keyword such as default works. Empty
// options leave the codec choice to chdman.
CHD_BENCH(default, "");
CHD_BENCH(none, "-c none");
CHD_BENCH(cdlz, "-c cdlz");
CHD_BENCH(cdzl, "-c cdzl");
CHD_BENCH(cdfl, "-c cdfl");
CHD_BENCH(zlib, "-c zlib");
CHD_BENCH(lzma, "-c lzma");

}  // namespace
