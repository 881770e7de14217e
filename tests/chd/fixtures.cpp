/*
 * Builds the disc images the CHD tests read, by writing synthetic tracks and letting xorriso and
 * chdman turn them into ISO and CHD files. The first call to fixtures() in a process takes a file
 * lock, then either trusts the stamp of a finished build or runs make_all. There every step
 * returns false on failure and leaves its reason in the error string, which ends up in the
 * Fixtures result. Order matters: the images patched at the end start from cd_none.chd, and the
 * stamp is written only after everything succeeded.
 */
#include "tests/chd/fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "gdrom/chd/cd_ecc.h"
#include "gdrom/chd/chd.h"

namespace chdtest {

namespace fs = std::filesystem;
using namespace vexil::chd;

namespace {

// Bump when the fixture set changes, so an old build folder remakes them.
constexpr const char* kStamp = "fixtures-v4.done";

// One decimal digit per nibble, so 59 becomes 0x59. Needs v below 100.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// A MODE1/2352 sector around 2048 user bytes, with a valid EDC and ECC
// unless damage is asked for.
void mode1_sector(uint32_t lba, const uint8_t* user, uint8_t* out, bool damage_ecc) {
  // Bytes 2068 to 2075 are not written again and must be zero, since the ECC covers them.
  std::memset(out, 0, 2352);
  std::memcpy(out, kSectorSync, kSectorSyncBytes);
  // Sector addresses start two seconds in, at 75 sectors per second. LBA 45000 gives 45150, which
  // is 10 minutes, 2 seconds, 0 frames, stored as 10 02 00 in BCD.
  const uint32_t fad = lba + 150;
  out[12] = bcd(fad / 4500);
  out[13] = bcd(fad / 75 % 60);
  out[14] = bcd(fad % 75);
  out[15] = 1;
  std::memcpy(out + 16, user, 2048);
  // Covers sync, header and user data, 12 + 4 + 2048 = 2064 bytes, and is stored lowest byte
  // first.
  const uint32_t edc = cd_edc(out, 2064);
  for (int i = 0; i < 4; ++i) out[2064 + i] = static_cast<uint8_t>(edc >> (8 * i));
  // Has to come after the header and EDC are in place, because it is computed over them.
  cd_ecc_generate(out);
  // Byte 2300 lies in the ECC area, so user data and EDC stay valid.
  if (damage_ecc) out[2300] ^= 0x40;
}

// Expects whole 2048-byte sectors. The damage follows the position in the track, not the LBA; the
// ECC test counts with the same s % 7 == 3.
Bytes wrap_iso(const Bytes& iso, uint32_t first_lba) {
  const size_t sectors = iso.size() / 2048;
  Bytes out(sectors * 2352);
  for (size_t s = 0; s < sectors; ++s)
    mode1_sector(first_lba + static_cast<uint32_t>(s), &iso[s * 2048], &out[s * 2352], s % 7 == 3);
  return out;
}

// Noise from a small LCG, so that the data does not compress to nothing.
struct Lcg {
  uint32_t s;
  // Wraps at 32 bits. The low bits of such a generator repeat quickly, so callers shift down and
  // use the high ones.
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

// Each sector holds 588 stereo samples of 4 bytes. The same seed gives the same track.
Bytes audio_track(uint32_t sectors, uint32_t seed) {
  Bytes out(size_t{sectors} * 2352);
  Lcg r{seed};
  for (size_t i = 0; i < out.size() / 4; ++i) {
    // The noise term is 0 to 63 less 32, so the left channel stays within about 9032 and fits 16
    // bits.
    const int l = static_cast<int>(9000 * std::sin(i * 0.031)) + static_cast<int>(r.next() >> 26) - 32;
    // Part of the left channel is mixed in, so the two channels are correlated. The sum stays
    // within about 10010.
    const int rr = static_cast<int>(7000 * std::sin(i * 0.017 + 1.0)) - l / 3;
    out[4 * i + 0] = static_cast<uint8_t>(l);
    out[4 * i + 1] = static_cast<uint8_t>(l >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(rr);
    out[4 * i + 3] = static_cast<uint8_t>(rr >> 8);
  }
  return out;
}

// Keeps a path with spaces as one shell argument.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

bool make_iso(const fs::path& dir, const std::string& name, uint32_t seed, size_t file_bytes,
              Bytes& iso, std::string& error) {
  const fs::path root = dir / (name + "_root");
  // Files left by an interrupted build would otherwise end up in the ISO.
  fs::remove_all(root);
  fs::create_directories(root / "DATA");
  Lcg r{seed};
  Bytes payload(file_bytes);
  for (auto& b : payload) b = static_cast<uint8_t>(r.next() >> 24);
  write_file(root / "1ST_READ.BIN", payload);
  write_file(root / "DATA" / "README.TXT", Bytes(300, 'x'));
  const fs::path out = dir / (name + ".iso");
  std::string log;
  if (run("xorriso -as mkisofs -quiet -V " + name + " -o " + q(out) + " " + q(root), &log) != 0) {
    error = "xorriso failed: " + log;
    return false;
  }
  iso = read_file(out);
  // wrap_iso drops a partial sector, and read_file returns nothing on failure, so both cases stop
  // here.
  if (iso.empty() || iso.size() % 2048 != 0) {
    error = "xorriso wrote an odd ISO";
    return false;
  }
  return true;
}

// Passes args to the shell as they are; callers quote their paths with q().
bool chdman(const std::string& args, std::string& error) {
  std::string log;
  if (run("chdman " + args, &log) != 0) {
    error = "chdman " + args + " failed: " + log;
    return false;
  }
  return true;
}

bool make_all(Fixtures& fx) {
  const fs::path& d = fx.dir;
  std::string& error = fx.error;
  // The CD: an ISO data track, then an audio track whose pregap is stored.
  Bytes iso;
  if (!make_iso(d, "data", 1, 120 * 1024, iso, error)) return false;
  fx.cd_data_sectors = static_cast<uint32_t>(iso.size() / 2048);
  write_file(d / "data.bin", wrap_iso(iso, 0));
  write_file(d / "audio.bin", audio_track(kCdAudioSectors, 7));
  {
    // The block closes the cue sheet, so its text is on disk before chdman reads it.
    std::ofstream cue(d / "cd.cue");
    cue << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        << "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
        << "    INDEX 01 00:00:" << (kCdStoredPregap < 10 ? "0" : "") << kCdStoredPregap << "\n";
  }
  for (const Variant& v : cd_variants()) {
    const fs::path out = d / ("cd_" + std::string(v.name) + ".chd");
    // The -f lets chdman overwrite images from an earlier attempt. Each result is verified before
    // the reader is tested against it.
    if (!chdman("createcd -f -i " + q(d / "cd.cue") + " -o " + q(out) + " " + v.options, error) ||
        !chdman("verify -i " + q(out), error)) {
      return false;
    }
  }

  // A GD-ROM from a GDI: data and audio in the single-density area, a data
  // track at LBA 45000.
  Bytes iso3;
  if (!make_iso(d, "hd", 2, 40 * 1024, iso3, error)) return false;
  // Leaves a gap of 150 sectors, two seconds, after the data track.
  fx.gd_track2_lba = fx.cd_data_sectors + 150;
  write_file(d / "gd_track01.bin", wrap_iso(iso, 0));
  write_file(d / "gd_track02.raw", audio_track(100, 9));
  write_file(d / "gd_track03.bin", wrap_iso(iso3, kGdTrack3Lba));
  {
    std::ofstream gdi(d / "gd.gdi");
    // After the track count, each line gives number, LBA, type (4 data, 0 audio), sector size,
    // file and offset.
    gdi << "3\n1 0 4 2352 gd_track01.bin 0\n2 " << fx.gd_track2_lba
        << " 0 2352 gd_track02.raw 0\n3 " << kGdTrack3Lba << " 4 2352 gd_track03.bin 0\n";
  }
  if (!chdman("createcd -f -i " + q(d / "gd.gdi") + " -o " + q(d / "gd.chd"), error) ||
      !chdman("verify -i " + q(d / "gd.chd"), error)) {
    return false;
  }

  // chdman itself writes a broken map for a short CD of constant data
  // (and its own verify refuses the result).
  write_file(d / "const.bin", Bytes(32 * 2352, 0x5a));
  {
    std::ofstream cue(d / "const.cue");
    cue << "FILE \"const.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  }
  if (!chdman("createcd -f -i " + q(d / "const.cue") + " -o " + q(d / "badmap.chd"), error)) return false;
  // Calls run directly because failure is the wanted outcome here. If verify passes, the file is
  // no use as a broken map.
  if (run("chdman verify -i " + q(d / "badmap.chd")) == 0) {
    error = "chdman now writes a good map for the constant CD";
    return false;
  }

  // Small images for fuzzing seeds: 96 sectors of text, 8 of quiet audio.
  // (chdman itself fails on CDs of only a few hunks.)
  {
    Bytes text(96 * 2048);
    for (size_t s = 0; s < 96; ++s) {
      const std::string line = "sector " + std::to_string(s) + " of a small image; ";
      // Repeats only whole lines within the first 600 bytes; the rest of the sector stays zero.
      // The 27-character line of sector 0 fits 22 times, 594 bytes.
      for (size_t i = 0; i + line.size() <= 600; i += line.size())
        std::memcpy(&text[s * 2048 + i], line.data(), line.size());
    }
    write_file(d / "tiny_data.bin", wrap_iso(text, 0));
    Bytes quiet(8 * 2352);
    Lcg r{5};
    // Leaves values from 0 to 7 only, which makes the audio quiet.
    for (auto& b : quiet) b = static_cast<uint8_t>(r.next() >> 29);
    write_file(d / "tiny_audio.bin", quiet);
    std::ofstream cue(d / "tiny.cue");
    cue << "FILE \"tiny_data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        << "FILE \"tiny_audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  }
  for (const char* codecs : {"cdlz", "cdzl", "cdfl", "zlib", "lzma"}) {
    const fs::path out = d / ("tiny_" + std::string(codecs) + ".chd");
    if (!chdman("createcd -f -i " + q(d / "tiny.cue") + " -o " + q(out) + " -c " + codecs, error))
      return false;
  }

  // chdman edits metadata only in uncompressed images.
  write_file(d / "nometa.chd", read_file(d / "cd_none.chd"));
  // Index 0 both times: once the first track's item is gone, the second one takes its place.
  for (int i = 0; i < 2; ++i)
    if (!chdman("delmeta -i " + q(d / "nometa.chd") + " -t CHT2 -ix 0", error)) return false;

  Bytes plain = read_file(d / "cd_none.chd");
  if (plain.size() < 124) {
    error = "cd_none.chd is short";
    return false;
  }
  // One byte less than a 2448-byte CD frame. Written big-endian at the hunk size field, as 00 00
  // 09 8f.
  const uint32_t hb = 2447;
  for (int i = 0; i < 4; ++i) plain[56 + i] = static_cast<uint8_t>(hb >> (24 - 8 * i));
  write_file(d / "hunk2447.chd", plain);
  return true;
}

}  // namespace

// The default variant must stay first, as the read-back test takes its reference hash there. Names
// become part of the file names, and each hunk size is a multiple of 2448; 19584 is eight frames.
const std::vector<Variant>& cd_variants() {
  static const std::vector<Variant> v = {
      {"default", "", CHD_CODEC_CD_LZMA, 19584},
      {"none", "-c none", CHD_CODEC_NONE, 19584},
      {"cdlz", "-c cdlz", CHD_CODEC_CD_LZMA, 19584},
      {"cdzl", "-c cdzl", CHD_CODEC_CD_ZLIB, 19584},
      {"cdfl", "-c cdfl", CHD_CODEC_CD_FLAC, 19584},
      {"zlib", "-c zlib", CHD_CODEC_ZLIB, 19584},
      {"lzma", "-c lzma", CHD_CODEC_LZMA, 19584},
      {"hs1", "-hs 2448", CHD_CODEC_CD_LZMA, 2448},
      {"hs2", "-hs 4896", CHD_CODEC_CD_LZMA, 4896},
      // 27 frames: past 64 KiB, so the CD codecs use 3-byte lengths.
      {"hs27", "-c cdfl,cdzl -hs 66096", CHD_CODEC_CD_FLAC, 66096},
  };
  return v;
}

const Fixtures& fixtures() {
  // Runs once per process. make_all gets f by reference and must not call fixtures() itself, since
  // re-entering the initialisation of a static is undefined.
  static const Fixtures fx = [] {
    Fixtures f;
    f.dir = fs::path(CHD_TEST_DIR) / "fixtures";
    std::error_code ec;
    fs::create_directories(f.dir, ec);
    // Checked before anything is locked or built, so a machine without the tools skips the tests.
    if (run("command -v chdman >/dev/null && command -v xorriso >/dev/null") != 0) {
      f.error = "chdman or xorriso is not installed";
      f.tools_missing = true;
      return f;
    }
    const int lock = ::open((f.dir / ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    // Blocks while another test process is building; once it gets the lock, the stamp below shows
    // whether work is left.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
      f.error = "cannot lock the fixture folder";
      return f;
    }
    const fs::path stamp = f.dir / kStamp;
    if (fs::exists(stamp)) {
      const Bytes s = read_file(stamp);
      const std::string text(s.begin(), s.end());
      // The stamp also carries the two numbers make_all works out, so a reusing process gets them
      // back. If both do not parse, the set is made again.
      f.ok = std::sscanf(text.c_str(), "%u %u", &f.cd_data_sectors, &f.gd_track2_lba) == 2;
    }
    if (!f.ok) {
      f.ok = make_all(f);
      if (f.ok) {
        const std::string text =
            std::to_string(f.cd_data_sectors) + " " + std::to_string(f.gd_track2_lba) + "\n";
        // Written last, so a build that failed or was interrupted leaves no stamp and is repeated.
        write_file(stamp, Bytes(text.begin(), text.end()));
      }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return f;
  }();
  return fx;
}

// A file that cannot be opened reads as empty, so callers check the size.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces old contents. The stream closes on return, so a command started next sees the whole
// file.
void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int run(const std::string& command, std::string* output) {
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // Reads to the end even when nobody wants the output, so that the command cannot stall on a full
  // pipe.
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    if (output) output->append(buf, n);
  const int status = ::pclose(p);
  // A command ended by a signal has no exit status and gives -1, as does a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sha1sum(const Bytes& data) {
  std::string path = (fs::path(CHD_TEST_DIR) / "sha1-XXXXXX").string();
  char* name = path.data();
  // mkstemp fills in the X characters inside path, so name then holds the real file name. Only the
  // name is needed; write_file opens it again.
  const int fd = ::mkstemp(name);
  if (fd < 0) return "";
  ::close(fd);
  write_file(name, data);
  std::string out;
  run(std::string("sha1sum ") + name, &out);
  ::unlink(name);
  // sha1sum prints the digest first and the file name after it.
  return out.substr(0, 40);
}

// High nibble first and in lower case, so the text compares directly with what sha1sum prints.
std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace chdtest
