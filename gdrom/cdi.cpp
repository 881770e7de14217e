// CDI images: every track's sectors one after the other from offset 0,
// followed by a descriptor table whose position the last eight bytes give.
// The disc is presented as a GD-ROM, with the last session in the place of
// the high-density area.
#include <cstring>

#include "gdrom/disc.h"
#include "platform/files.h"

namespace vexil::gdrom {

namespace {

constexpr u32 kVersion4 = 0x80000004;
constexpr u32 kVersion5 = 0x80000005;
constexpr u32 kVersion6 = 0x80000006;

constexpr u8 kStartMark[20] = {0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                               0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

// Reads the descriptor table through the file, never past `end` (the table
// lies before the eight-byte trailer).
class TableReader {
 public:
  TableReader(File& file, u64 position, u64 end) : file_(file), pos_(position), end_(end) {}

  bool bytes(void* out, u64 n) {
    if (n > end_ - pos_ || !file_.read_at(pos_, out, static_cast<size_t>(n))) return false;
    pos_ += n;
    return true;
  }
  bool skip(u64 n) {
    if (n > end_ - pos_) return false;
    pos_ += n;
    return true;
  }
  bool u8v(u8& v) { return bytes(&v, 1); }
  bool u16v(u16& v) {
    u8 b[2];
    if (!bytes(b, 2)) return false;
    v = static_cast<u16>(b[0] | b[1] << 8);
    return true;
  }
  bool u32v(u32& v) {
    u8 b[4];
    if (!bytes(b, 4)) return false;
    v = u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
    return true;
  }

 private:
  File& file_;
  u64 pos_;
  u64 end_;  // pos_ <= end_ always
};

struct Descriptor {
  u32 pregap = 0, length = 0, mode = 0, start_lba = 0, total_length = 0, size_code = 0;
};

enum class Result { ok, truncated, no_start_mark };

Result read_descriptor(TableReader& r, u32 version, Descriptor& d) {
  u32 w;
  u8 len;
  u8 mark[20];
  if (!r.u32v(w)) return Result::truncated;
  if (w != 0 && !r.skip(8)) return Result::truncated;
  if (!r.bytes(mark, 20) || std::memcmp(mark, kStartMark, 20) != 0) return Result::no_start_mark;
  if (!r.skip(4) || !r.u8v(len) || !r.skip(u64{len} + 19)) return Result::truncated;
  if (!r.u32v(w)) return Result::truncated;
  if (w == 0x80000000 && !r.skip(8)) return Result::truncated;
  if (!r.skip(2) || !r.u32v(d.pregap) || !r.u32v(d.length) || !r.skip(6) || !r.u32v(d.mode) ||
      !r.skip(12) || !r.u32v(d.start_lba) || !r.u32v(d.total_length) || !r.skip(16) ||
      !r.u32v(d.size_code) || !r.skip(29))
    return Result::truncated;
  if (version != kVersion4) {
    if (!r.skip(5) || !r.u32v(w)) return Result::truncated;
    if (w == 0xFFFFFFFF && !r.skip(78)) return Result::truncated;
  }
  return Result::ok;
}

class CdiDisc final : public Disc {
 public:
  bool load(const std::filesystem::path& image, std::string& error);
  bool read_raw_sector(u32 lba, u8* buffer) override;

 private:
  File file_;
  // Parallel to `tracks`: the file offset of each track's first sector. Kept
  // per track so that two tracks at one start LBA still read their own data.
  std::vector<u64> offsets_;
};

bool CdiDisc::load(const std::filesystem::path& image, std::string& error) {
  path = path_to_utf8(image);
  if (!file_.open(image)) {
    error = "cannot open " + path;
    return false;
  }
  u64 size = 0;
  u8 trailer[8];
  if (!file_.size(size) || size < 8 || !file_.read_at(size - 8, trailer, 8)) {
    error = "file too small for a CDI";
    return false;
  }
  const u32 version = u32{trailer[0]} | u32{trailer[1]} << 8 | u32{trailer[2]} << 16 |
                      u32{trailer[3]} << 24;
  const u32 where = u32{trailer[4]} | u32{trailer[5]} << 8 | u32{trailer[6]} << 16 |
                    u32{trailer[7]} << 24;
  if (version != kVersion4 && version != kVersion5 && version != kVersion6) {
    error = "unknown CDI version";
    return false;
  }
  const u64 table_end = size - 8;
  // Version 6 counts back from the end of the file; never before its start.
  const u64 table = version == kVersion6 ? (where <= size ? size - where : ~u64{0}) : u64{where};
  if (table > table_end) {
    error = "CDI descriptor table is truncated";
    return false;
  }
  TableReader r(file_, table, table_end);

  struct Read {
    Track track;
    u32 session;
    u64 offset;
  };
  std::vector<Read> read;
  u64 data = 0;  // D: where the next track's data starts
  u16 sessions = 0;
  if (!r.u16v(sessions)) {
    error = "CDI descriptor table is truncated";
    return false;
  }
  for (u32 s = 1; s <= sessions; ++s) {
    u16 count = 0;
    if (!r.u16v(count)) {
      error = "CDI descriptor table is truncated";
      return false;
    }
    for (u32 i = 0; i < count; ++i) {
      Descriptor d;
      switch (read_descriptor(r, version, d)) {
        case Result::ok: break;
        case Result::truncated: error = "CDI descriptor table is truncated"; return false;
        case Result::no_start_mark:
          error = "CDI track descriptor without its start mark";
          return false;
      }
      if (d.size_code > 2 || d.mode > 2) {
        error = "CDI track with an unsupported sector layout";
        return false;
      }
      // A CD holds at most 99 tracks; more would not fit the table of contents.
      if (read.size() == kMaxTracks) {
        error = "CDI lists more than 99 tracks";
        return false;
      }
      static constexpr u32 kSizes[3] = {2048, 2336, 2352};
      Read t;
      t.track.number = static_cast<u32>(read.size() + 1);
      t.track.start_lba = d.start_lba;
      t.track.sector_count = d.length;
      t.track.sector_size = kSizes[d.size_code];
      t.track.is_data = d.mode != 0;
      t.track.is_mode2 = d.mode == 2;
      t.session = s;
      // 64-bit: 32-bit counts times sector sizes overflow 32 bits.
      t.offset = data + u64{d.pregap} * t.track.sector_size;
      data += u64{d.total_length} * t.track.sector_size;
      read.push_back(t);
    }
    if (!r.skip(version == kVersion4 ? 12 : 13)) {
      error = "CDI descriptor table is truncated";
      return false;
    }
  }
  if (read.empty()) {
    error = "CDI lists no tracks";
    return false;
  }
  if (data > size) {
    error = "CDI tracks run past the end of the file";
    return false;
  }

  // The last session stands for the high-density area; the earlier ones keep
  // at most two tracks, padded with empty fillers (audio, then data).
  const u32 last_session = read.back().session;
  std::vector<Read> low, high;
  for (const Read& t : read) (t.session == last_session ? high : low).push_back(t);
  if (low.size() > 2) low.resize(2);
  while (low.size() < 2) {
    Read filler{};
    filler.track.start_lba =
        low.empty() ? 0 : low.back().track.start_lba + low.back().track.sector_count;
    filler.track.sector_count = 0;
    filler.track.sector_size = 2352;
    filler.track.is_data = !low.empty();
    filler.track.is_mode2 = false;
    low.push_back(filler);
  }
  low.insert(low.end(), high.begin(), high.end());
  for (size_t i = 0; i < low.size(); ++i) {
    low[i].track.number = static_cast<u32>(i + 1);
    tracks.push_back(low[i].track);
    offsets_.push_back(low[i].offset);
  }
  type = kDiscTypeGdrom;
  return true;
}

bool CdiDisc::read_raw_sector(u32 lba, u8* buffer) {
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Track& t = tracks[i];
    if (!t.holds(lba)) continue;
    const u64 position = u64{lba - t.start_lba} * t.sector_size + offsets_[i];
    return file_.read_at(position, buffer, t.sector_size);
  }
  return false;
}

}  // namespace

std::unique_ptr<Disc> open_cdi_disc(const std::filesystem::path& path, std::string& error) {
  auto disc = std::make_unique<CdiDisc>();
  if (!disc->load(path, error)) return nullptr;
  return disc;
}

}  // namespace vexil::gdrom
