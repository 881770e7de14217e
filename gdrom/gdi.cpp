// GDI images: a text file listing one file per track.
//
//   3
//   1 0 4 2352 track01.bin 0
//   2 450 0 2352 "track 02.raw" 0
//   3 45000 4 2352 track03.bin 0
//
// The first line is the track count (unused); each further line gives the
// track number, start LBA, type (4 data, else audio), sector size, file name
// (quoted or one word) and an optional byte offset of the first sector.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "gdrom/disc.h"
#include "platform/files.h"

namespace vexil::gdrom {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void skip_space(std::string_view s, size_t& i) {
  while (i < s.size() && is_space(s[i])) ++i;
}

// An unsigned decimal number that fits in max; digits only (no sign).
bool read_number(std::string_view s, size_t& i, u64 max, u64& out) {
  skip_space(s, i);
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  u64 v = 0;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const u64 d = static_cast<u64>(s[i] - '0');
    if (v > (max - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  if (overflow) v = max;
  out = v;
  return !overflow || max == UINT64_MAX;
}

struct Line {
  u32 number, start_lba, type, sector_size;
  std::string name;
  u64 offset;
};

// False for a line that does not start with four numbers.
bool parse_line(std::string_view s, Line& line) {
  size_t i = 0;
  u64 v[4];
  for (u64& x : v)
    if (!read_number(s, i, 0xFFFFFFFFu, x)) return false;
  line.number = static_cast<u32>(v[0]);
  line.start_lba = static_cast<u32>(v[1]);
  line.type = static_cast<u32>(v[2]);
  line.sector_size = static_cast<u32>(v[3]);
  skip_space(s, i);
  line.name.clear();
  if (i < s.size() && s[i] == '"') {
    size_t end = s.find('"', i + 1);
    if (end == std::string_view::npos) end = s.size();
    line.name = std::string(s.substr(i + 1, end - i - 1));
    i = end < s.size() ? end + 1 : end;
  } else {
    size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    line.name = std::string(s.substr(start, i - start));
  }
  // An offset too large for 64 bits saturates, and then lies beyond the file.
  line.offset = 0;
  u64 offset;
  if (read_number(s, i, UINT64_MAX, offset)) line.offset = offset;
  return true;
}

bool valid_sector_size(u32 size) { return size == 2048 || size == 2336 || size == 2352; }

class GdiDisc final : public Disc {
 public:
  bool load(const std::filesystem::path& image, std::string& error);
  bool read_raw_sector(u32 lba, u8* buffer) override;

 private:
  struct TrackFile {
    std::filesystem::path path;
    u64 offset = 0;
    File file;  // opened on first use, kept open
  };
  // Parallel to `tracks`: each track reads its own file, even when the image
  // repeats a track number.
  std::vector<TrackFile> files_;
};

bool GdiDisc::load(const std::filesystem::path& image, std::string& error) {
  path = path_to_utf8(image);
  std::string text;
  switch (read_text_file(image, kMaxTextFileBytes, text)) {
    case ReadTextStatus::ok: break;
    case ReadTextStatus::cannot_open: error = "cannot open " + path; return false;
    case ReadTextStatus::cannot_read: error = "cannot read " + path; return false;
    case ReadTextStatus::too_large: error = path + ": larger than 1 MiB, not a GDI"; return false;
  }
  if (text.empty()) {
    error = "empty GDI";
    return false;
  }

  const std::filesystem::path folder = image.parent_path();
  std::vector<std::pair<Track, TrackFile>> entries;
  std::string_view rest(text);
  // The first line is the track count, which the lines themselves overrule.
  size_t eol = rest.find('\n');
  rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
  Line line;
  while (!rest.empty()) {
    eol = rest.find('\n');
    std::string_view s = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (!parse_line(s, line)) continue;

    TrackFile tf;
    tf.path = folder / path_from_utf8(line.name);
    tf.offset = line.offset;
    std::error_code ec;
    const u64 size = std::filesystem::file_size(tf.path, ec);
    if (ec) {
      error = "GDI track file missing: " + path_to_utf8(tf.path);
      return false;
    }
    const std::string track_name = "GDI track " + std::to_string(line.number);
    if (!valid_sector_size(line.sector_size)) {
      error = track_name + " has an unsupported sector size " + std::to_string(line.sector_size);
      return false;
    }
    if (line.offset > size) {
      error = track_name + " starts beyond the end of its file";
      return false;
    }
    if (entries.size() == kMaxTracks) {
      error = "GDI lists more than 99 tracks";
      return false;
    }
    Track t;
    t.number = line.number;
    t.start_lba = line.start_lba;
    t.sector_count =
        static_cast<u32>(std::min<u64>((size - line.offset) / line.sector_size, 0xFFFFFFFFu));
    t.sector_size = line.sector_size;
    t.is_data = line.type == 4;
    t.is_mode2 = false;
    entries.emplace_back(t, std::move(tf));
  }
  if (entries.empty()) {
    error = "GDI lists no tracks";
    return false;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first.number < b.first.number; });
  type = kDiscTypeCd;
  for (auto& [t, tf] : entries) {
    if (t.start_lba >= kHighDensityLba) type = kDiscTypeGdrom;
    tracks.push_back(t);
    files_.push_back(std::move(tf));
  }
  return true;
}

bool GdiDisc::read_raw_sector(u32 lba, u8* buffer) {
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Track& t = tracks[i];
    if (!t.holds(lba)) continue;
    TrackFile& tf = files_[i];
    if (!tf.file.is_open() && !tf.file.open(tf.path)) return false;
    const u64 position = u64{lba - t.start_lba} * t.sector_size + tf.offset;
    return tf.file.read_at(position, buffer, t.sector_size);
  }
  return false;
}

}  // namespace

std::unique_ptr<Disc> open_gdi_disc(const std::filesystem::path& path, std::string& error) {
  auto disc = std::make_unique<GdiDisc>();
  if (!disc->load(path, error)) return nullptr;
  return disc;
}

}  // namespace vexil::gdrom
