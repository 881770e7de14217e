// Builders for small disc images made at test time: raw CD sectors with their
// EDC and ECC, GDI track lists, CDI images (no packaged tool writes CDI) and
// ISO9660 tracks made by xorriso.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sh4/types.h"
#include "../support/required_tool.h"

namespace vexil::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::vector<u8>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << p;
}

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << p;
}

inline std::vector<u8> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "vexil-";
    if (info) name += std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The byte pattern of user-data byte i of sector lba, so that every read can
// be checked against where it should have come from.
inline u8 pattern_byte(u32 lba, u32 i) { return static_cast<u8>((lba * 7 + i * 13 + (i >> 8)) ^ (lba >> 3)); }

// 2048 user-data bytes that carry their LBA in the first four bytes.
inline std::array<u8, 2048> user_data(u32 lba) {
  std::array<u8, 2048> d;
  for (u32 i = 0; i < 2048; ++i) d[i] = pattern_byte(lba, i);
  std::memcpy(d.data(), &lba, 4);
  return d;
}

// CD-ROM EDC: CRC-32 with the polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1,
// bit-reflected, initial 0, no final XOR.
inline u32 cd_edc(const u8* p, size_t n) {
  u32 edc = 0;
  for (size_t i = 0; i < n; ++i) {
    edc ^= p[i];
    for (int b = 0; b < 8; ++b) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
  }
  return edc;
}

// Reed-Solomon product code over GF(2^8) (x^8+x^4+x^3+x^2+1): P parity over
// 86 columns of 24 bytes, Q parity over 52 diagonals of 43 bytes, both over
// the sector from its header (byte 12) on.
inline void cd_ecc_pass(const u8* src, u32 major_count, u32 minor_count, u32 major_mult,
                        u32 minor_inc, u8* dest) {
  static const auto tables = [] {
    std::array<std::array<u8, 256>, 2> t{};
    for (u32 i = 0; i < 256; ++i) {
      const u32 f = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      t[0][i] = static_cast<u8>(f);
      t[1][i ^ f] = static_cast<u8>(i);
    }
    return t;
  }();
  const auto& mul2 = tables[0];
  const auto& div3 = tables[1];
  const u32 size = major_count * minor_count;
  for (u32 major = 0; major < major_count; ++major) {
    u32 index = (major >> 1) * major_mult + (major & 1);
    u8 a = 0, b = 0;
    for (u32 minor = 0; minor < minor_count; ++minor) {
      const u8 v = src[index];
      index += minor_inc;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = mul2[a];
    }
    a = div3[mul2[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = a ^ b;
  }
}

inline u8 bcd(u32 v) { return static_cast<u8>((v / 10) << 4 | (v % 10)); }

// A raw 2352-byte mode-1 sector: sync, BCD MSF header of lba + 150, mode 1,
// the user data, EDC, 8 zero bytes, P and Q parity.
inline std::array<u8, 2352> mode1_sector(u32 lba, const u8* data) {
  std::array<u8, 2352> s{};
  s[0] = 0;
  for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
  s[11] = 0;
  const u32 fad = lba + 150;
  s[12] = bcd(fad / (60 * 75));
  s[13] = bcd((fad / 75) % 60);
  s[14] = bcd(fad % 75);
  s[15] = 1;
  std::memcpy(s.data() + 16, data, 2048);
  const u32 edc = cd_edc(s.data(), 2064);
  for (int i = 0; i < 4; ++i) s[2064 + i] = static_cast<u8>(edc >> (8 * i));
  cd_ecc_pass(s.data() + 12, 86, 24, 2, 86, s.data() + 2076);
  cd_ecc_pass(s.data() + 12, 52, 43, 86, 88, s.data() + 2248);
  return s;
}

// A raw 2352-byte mode-2 form-1 sector (user data at 24), the layout a CDI
// data track uses. Its EDC and ECC are not needed by any reader here.
inline std::array<u8, 2352> mode2_sector(const u8* data) {
  std::array<u8, 2352> s{};
  for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
  s[15] = 2;
  std::memcpy(s.data() + 24, data, 2048);
  return s;
}

// The stored form of sector lba in one of the layouts (2048, 2336 with the
// user data at 8, 2352 mode 1 at 16, 2352 mode 2 at 24).
inline std::vector<u8> stored_sector(u32 lba, u32 size, bool mode2, const u8* data) {
  std::vector<u8> out;
  if (size == 2048) {
    out.assign(data, data + 2048);
  } else if (size == 2336) {
    out.assign(2336, 0);
    std::memcpy(out.data() + 8, data, 2048);
  } else {
    auto s = mode2 ? mode2_sector(data) : mode1_sector(lba, data);
    out.assign(s.begin(), s.end());
  }
  return out;
}

// A track file of count sectors starting at lba whose user data is user_data().
inline std::vector<u8> patterned_track(u32 lba, u32 count, u32 size, bool mode2 = false) {
  std::vector<u8> out;
  out.reserve(size_t{count} * size);
  for (u32 i = 0; i < count; ++i) {
    auto d = user_data(lba + i);
    auto s = stored_sector(lba + i, size, mode2, d.data());
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// An audio track: 2352-byte sectors of a deterministic waveform.
inline std::vector<u8> audio_track(u32 count) {
  std::vector<u8> out(size_t{count} * 2352);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>(i * 31 + (i >> 9));
  return out;
}

// A 2048-byte-sector image converted to raw mode-1 sectors starting at lba.
inline std::vector<u8> raw_from_iso(const std::vector<u8>& iso, u32 lba) {
  std::vector<u8> out;
  const size_t count = (iso.size() + 2047) / 2048;
  out.reserve(count * 2352);
  for (size_t i = 0; i < count; ++i) {
    u8 data[2048] = {};
    std::memcpy(data, iso.data() + i * 2048, std::min<size_t>(2048, iso.size() - i * 2048));
    auto s = mode1_sector(lba + static_cast<u32>(i), data);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// ---------------------------------------------------------------------------
// CDI writer, for versions 0x80000004, 0x80000005 and 0x80000006.

struct CdiTrack {
  u32 mode = 1;       // 0 audio, 1 mode 1, 2 mode 2
  u32 size_code = 0;  // 0: 2048, 1: 2336, 2: 2352
  u32 pregap = 0;
  u32 length = 0;
  u32 start_lba = 0;
  u32 total_length = 0;  // 0: pregap + length
  std::vector<u8> data;  // the track's sectors after the pregap (length x size)
  // The optional blocks of the descriptor.
  bool extra_first = false;    // a non-zero first word and 8 bytes
  bool extra_80000000 = false; // 0x80000000 and 8 bytes
  bool extra_ffffffff = false; // 0xFFFFFFFF and 78 bytes (versions 5 and 6)
  std::string name = "track.bin";
};

struct CdiImage {
  std::vector<u8> data;   // every track's sectors
  std::vector<u8> table;  // the descriptor table
  u32 version = 0x80000005;
  // The whole file: data, table, then the trailer.
  std::vector<u8> file() const {
    std::vector<u8> out = data;
    out.insert(out.end(), table.begin(), table.end());
    const u32 position = version == 0x80000006 ? static_cast<u32>(table.size() + 8)
                                               : static_cast<u32>(data.size());
    for (u32 w : {version, position})
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(w >> (8 * i)));
    return out;
  }
};

inline u32 cdi_sector_size(u32 code) { return code == 0 ? 2048 : code == 1 ? 2336 : 2352; }

inline CdiImage make_cdi(const std::vector<std::vector<CdiTrack>>& sessions, u32 version) {
  CdiImage img;
  img.version = version;
  auto& t = img.table;
  auto u16le = [&](u32 v) {
    t.push_back(static_cast<u8>(v));
    t.push_back(static_cast<u8>(v >> 8));
  };
  auto u32le = [&](u32 v) {
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<u8>(v >> (8 * i)));
  };
  auto fill = [&](size_t n, u8 v = 0) { t.insert(t.end(), n, v); };
  u16le(static_cast<u32>(sessions.size()));
  for (const auto& session : sessions) {
    u16le(static_cast<u32>(session.size()));
    for (const CdiTrack& tr : session) {
      const u32 size = tr.size_code <= 2 ? cdi_sector_size(tr.size_code) : 2048;
      const u32 total = tr.total_length ? tr.total_length : tr.pregap + tr.length;
      // The pregap's sectors come first, then the track's own.
      img.data.insert(img.data.end(), size_t{tr.pregap} * size, 0);
      img.data.insert(img.data.end(), tr.data.begin(), tr.data.end());
      if (total > tr.pregap + tr.length)
        img.data.insert(img.data.end(), size_t{total - tr.pregap - tr.length} * size, 0);

      if (tr.extra_first) {
        u32le(1);
        fill(8, 0xA1);
      } else {
        u32le(0);
      }
      for (int k = 0; k < 2; ++k)
        for (u8 b : {0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) t.push_back(b);
      fill(4, 0xB3);
      t.push_back(static_cast<u8>(tr.name.size()));
      t.insert(t.end(), tr.name.begin(), tr.name.end());
      fill(19, 0xC5);
      if (tr.extra_80000000) {
        u32le(0x80000000);
        fill(8, 0xD7);
      } else {
        u32le(2);
      }
      fill(2, 0xE9);
      u32le(tr.pregap);
      u32le(tr.length);
      fill(6, 0x11);
      u32le(tr.mode);
      fill(12, 0x22);
      u32le(tr.start_lba);
      u32le(total);
      fill(16, 0x33);
      u32le(tr.size_code);
      fill(29, 0x44);
      if (version != 0x80000004) {
        fill(5, 0x55);
        if (tr.extra_ffffffff) {
          u32le(0xFFFFFFFF);
          fill(78, 0x66);
        } else {
          u32le(0);
        }
      }
    }
    fill(version == 0x80000004 ? 12 : 13, 0x77);
  }
  return img;
}

// ---------------------------------------------------------------------------
// ISO9660 tracks made by xorriso.

struct IsoFile {
  u32 lba = 0;   // absolute, as the directory records it
  u32 size = 0;
};

// Looks a file up in the root directory of a 2048-byte-sector image whose
// addresses start at first_lba (the image's sector 0).
inline bool iso_find(const std::vector<u8>& iso, u32 first_lba, const std::string& name,
                     IsoFile& out) {
  auto u32at = [&](size_t p) {
    return u32{iso[p]} | u32{iso[p + 1]} << 8 | u32{iso[p + 2]} << 16 | u32{iso[p + 3]} << 24;
  };
  const size_t pvd = 16 * 2048;
  if (iso.size() < pvd + 2048 || iso[pvd] != 1 || std::memcmp(&iso[pvd + 1], "CD001", 5) != 0)
    return false;
  const u32 root_lba = u32at(pvd + 156 + 2), root_size = u32at(pvd + 156 + 10);
  if (root_lba < first_lba) return false;
  size_t p = size_t{root_lba - first_lba} * 2048;
  const size_t end = p + root_size;
  if (end > iso.size()) return false;
  while (p < end) {
    const u8 len = iso[p];
    if (len == 0) {  // records do not cross sectors
      p = (p / 2048 + 1) * 2048;
      continue;
    }
    const u8 name_len = iso[p + 32];
    std::string n(reinterpret_cast<const char*>(&iso[p + 33]), name_len);
    if (n == name || n == name + ";1") {
      out.lba = u32at(p + 2);
      out.size = u32at(p + 10);
      return true;
    }
    p += len;
  }
  return false;
}

// A deterministic boot program of size bytes.
inline std::vector<u8> boot_program_bytes(size_t size) {
  std::vector<u8> out(size);
  u32 x = 0x12345678;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<u8>(x >> 24);
  }
  return out;
}

// Builds an ISO9660 track with xorriso whose addresses start at first_lba,
// holding root/1ST_READ.BIN (program) behind a 32 KB system area.
inline bool make_iso(const std::string& xorriso, const fs::path& dir, u32 first_lba,
                     const std::vector<u8>& program, std::vector<u8>& iso) {
  const fs::path root = dir / "root";
  fs::create_directories(root);
  write_file(root / "1ST_READ.BIN", program);
  std::vector<u8> ip(32768);
  for (size_t i = 0; i < ip.size(); ++i) ip[i] = static_cast<u8>(i * 3);
  write_file(dir / "ip.bin", ip);
  const fs::path out = dir / "track.iso";
  const std::string cmd = xorriso + " -as mkisofs -quiet -C 0," + std::to_string(first_lba) +
                          " -G '" + (dir / "ip.bin").string() + "' -V TESTDISC -l -o '" +
                          out.string() + "' '" + root.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  iso = read_file(out);
  return !iso.empty();
}

}  // namespace vexil::test
