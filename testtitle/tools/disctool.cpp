// Build-time tool for the test title's disc: the data file, our own
// initial-program block, the GDI track files and the CDI image around the
// ISO9660 track that xorriso makes, and look-ups of files in that track.
//
//   disctool data OUT SIZE            SIZE bytes ending in their CRC-32
//   disctool ip OUT                   the 32 KB initial-program block
//   disctool gdi DIR ISO              DIR/disc.gdi and its three tracks
//   disctool cdi OUT ISO              a two-session CDI of the same track
//   disctool isofind ISO NAME         "LBA SIZE" of a root-directory file
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/gdrom/disc_fixtures.h"

namespace {

using vexil::u32;
using vexil::u8;
namespace t = vexil::test;

constexpr u32 kDataLba = 45000;  // the high-density area's first sector
constexpr u32 kTrack1Sectors = 300;
constexpr u32 kTrack2Lba = 600;
constexpr u32 kTrack2Sectors = 302;

bool read_all(const std::string& path, std::vector<u8>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Written to a temporary file and renamed over the old one, which rename()
// cannot do on Windows when the old one exists.
bool write_all(const std::string& path, const std::vector<u8>& bytes) {
  return vexil::write_file_atomic(vexil::path_from_utf8(path), bytes.data(), bytes.size());
}

u32 crc32(const u8* p, size_t n) {
  u32 crc = 0xFFFFFFFFu;
  while (n--) {
    crc ^= *p++;
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

int make_data(const std::string& out, const std::string& size_text) {
  const unsigned long size = std::strtoul(size_text.c_str(), nullptr, 0);
  if (size < 8 || size > 1u << 20) {
    std::fprintf(stderr, "data: bad size %s\n", size_text.c_str());
    return 2;
  }
  std::vector<u8> bytes(size);
  u32 x = 0x9E3779B9u;
  for (size_t i = 0; i + 4 < size; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    bytes[i] = static_cast<u8>(x >> 24);
  }
  const u32 crc = crc32(bytes.data(), size - 4);
  for (int i = 0; i < 4; ++i) bytes[size - 4 + i] = static_cast<u8>(crc >> (8 * i));
  return write_all(out, bytes) ? 0 : 1;
}

// The fields of the header that the boot loader and the BIOS services look
// at, in their places, filled with our own texts; everything else is zero.
int make_ip(const std::string& out) {
  std::vector<u8> ip(32768, 0);
  auto put = [&](size_t at, size_t width, const char* text) {
    const size_t n = std::strlen(text);
    std::memset(&ip[at], ' ', width);
    std::memcpy(&ip[at], text, n < width ? n : width);
  };
  put(0x00, 16, "VEXIL TESTTITLE");   // hardware identifier
  put(0x10, 16, "VEXIL PROJECT");     // maker
  put(0x20, 16, "0000 GD-ROM1/1");    // check digits, media, disc 1 of 1
  put(0x30, 8, "JUE");                // areas
  put(0x38, 8, "0799A10");            // peripherals: controller, memory card
  put(0x40, 10, "T-VEXIL01");         // product number
  put(0x4A, 6, "V1.000");
  put(0x50, 16, "20240101");          // release date
  put(0x60, 16, "1ST_READ.BIN");      // boot program
  put(0x70, 16, "VEXIL PROJECT");     // company
  put(0x80, 128, "VEXIL BUNDLED TEST TITLE");
  return write_all(out, ip) ? 0 : 1;
}

int make_gdi(const std::string& dir, const std::string& iso_path) {
  std::vector<u8> iso;
  if (!read_all(iso_path, iso) || iso.empty()) {
    std::fprintf(stderr, "cannot read %s\n", iso_path.c_str());
    return 1;
  }
  // Track 1: the low-density data track, a small blank one here.
  std::vector<u8> track1;
  const u8 blank[2048] = {};
  for (u32 lba = 0; lba < kTrack1Sectors; ++lba) {
    auto s = t::mode1_sector(lba, blank);
    track1.insert(track1.end(), s.begin(), s.end());
  }
  if (!write_all(dir + "/track01.bin", track1) ||
      !write_all(dir + "/track02.raw", t::audio_track(kTrack2Sectors)) ||
      !write_all(dir + "/track03.bin", t::raw_from_iso(iso, kDataLba)))
    return 1;
  const std::string gdi = "3\n1 0 4 2352 track01.bin 0\n2 " + std::to_string(kTrack2Lba) +
                          " 0 2352 track02.raw 0\n3 " + std::to_string(kDataLba) +
                          " 4 2352 track03.bin 0\n";
  return write_all(dir + "/testtitle.gdi", std::vector<u8>(gdi.begin(), gdi.end())) ? 0 : 1;
}

int make_cdi(const std::string& out, const std::string& iso_path) {
  std::vector<u8> iso;
  if (!read_all(iso_path, iso) || iso.empty()) {
    std::fprintf(stderr, "cannot read %s\n", iso_path.c_str());
    return 1;
  }
  t::CdiTrack audio;
  audio.mode = 0;
  audio.size_code = 2;
  audio.length = kTrack2Sectors;
  audio.start_lba = 0;
  audio.data = t::audio_track(kTrack2Sectors);
  audio.name = "audio.raw";
  t::CdiTrack data;
  data.mode = 2;
  data.size_code = 2;
  data.start_lba = kDataLba;
  data.length = static_cast<u32>((iso.size() + 2047) / 2048);
  for (u32 i = 0; i < data.length; ++i) {
    u8 sector[2048] = {};
    std::memcpy(sector, iso.data() + size_t{i} * 2048,
                std::min<size_t>(2048, iso.size() - size_t{i} * 2048));
    auto s = t::mode2_sector(sector);
    data.data.insert(data.data.end(), s.begin(), s.end());
  }
  data.name = "data.iso";
  return write_all(out, t::make_cdi({{audio}, {data}}, 0x80000005).file()) ? 0 : 1;
}

int iso_find(const std::string& iso_path, const std::string& name) {
  std::vector<u8> iso;
  t::IsoFile f;
  if (!read_all(iso_path, iso) || !t::iso_find(iso, kDataLba, name, f)) {
    std::fprintf(stderr, "%s: %s not found\n", iso_path.c_str(), name.c_str());
    return 1;
  }
  std::printf("%u %u\n", f.lba, f.size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "data" && argc == 4) return make_data(argv[2], argv[3]);
  if (cmd == "ip" && argc == 3) return make_ip(argv[2]);
  if (cmd == "gdi" && argc == 4) return make_gdi(argv[2], argv[3]);
  if (cmd == "cdi" && argc == 4) return make_cdi(argv[2], argv[3]);
  if (cmd == "isofind" && argc == 4) return iso_find(argv[2], argv[3]);
  std::fprintf(stderr, "usage: disctool data|ip|gdi|cdi|isofind ...\n");
  return 2;
}
