// Operations shared by every disc-image format.
#include "gdrom/disc.h"

#include <algorithm>

#include "platform/platform.h"

namespace vexil::gdrom {

std::string disc_extension(const std::filesystem::path& path) {
  // path::extension already follows the rule: a leading dot starts no
  // extension and "." and ".." have none.
  std::string ext = path_to_utf8(path.filename().extension());
  // The range test changes A to Z alone, so the result does not depend on the locale, and the
  // bytes of multi-byte UTF-8 characters, all above 0x7F, pass unchanged.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::unique_ptr<Disc> Disc::open(const std::filesystem::path& path, std::string& error) {
  const std::string ext = disc_extension(path);
  if (ext == ".gdi") return open_gdi_disc(path, error);
  if (ext == ".chd") return open_chd_disc(path, error);
  if (ext == ".cdi") return open_cdi_disc(path, error);
  error = "unsupported disc image type: " + ext;
  return nullptr;
}

const Track* Disc::track_of(u32 lba) const {
  for (const Track& t : tracks)
    if (t.holds(lba)) return &t;
  return nullptr;
}

bool Disc::read_sector(u32 lba, u8* out) {
  const Track* t = track_of(lba);
  if (!t) return false;
  u32 offset;
  // The offset skips what precedes the user data: 12 sync and 4 header bytes make 16 in a
  // 2352-byte sector, and the 8-byte mode 2 subheader makes 24. A 2336-byte sector begins at that
  // subheader.
  switch (t->sector_size) {
    case 2048: offset = 0; break;
    case 2336: offset = 8; break;
    case 2352: offset = t->is_mode2 ? 24 : 16; break;
    default: return false;  // tested before the read so no size can overrun the buffer
  }
  u8 raw[kRawSectorBytes];
  if (!read_raw_sector(lba, raw)) return false;
  std::copy(raw + offset, raw + offset + kSectorBytes, out);
  return true;
}

// On a GD-ROM the search begins at the third track, past the single-density area. If that finds
// nothing, or on a CD, a data track at or beyond LBA 45000 is preferred to the first data track.
std::optional<Track> Disc::boot_track() const {
  if (type == kDiscTypeGdrom)
    for (size_t i = 2; i < tracks.size(); ++i)
      if (tracks[i].is_data) return tracks[i];
  for (const Track& t : tracks)
    if (t.is_data && t.start_lba >= kHighDensityLba) return t;
  for (const Track& t : tracks)
    if (t.is_data) return t;
  return std::nullopt;
}

u32 Disc::end_lba() const {
  if (tracks.empty()) return 0;
  return tracks.back().start_lba + tracks.back().sector_count;
}

void Disc::build_toc(u32 area, Toc& toc) const {
  toc.fill(0xFFFFFFFFu);
  if (tracks.empty()) return;
  const size_t n = tracks.size();
  const bool gdrom = type == kDiscTypeGdrom;
  size_t first, last;
  if (area == 1) {
    if (!gdrom) return;
    first = 3;
    last = n;
  } else {
    first = 1;
    last = gdrom ? 2 : n;
  }
  // An area without its tracks keeps the all-ones table: with two tracks, area 1 has first = 3 but
  // n = 2.
  if (n < first || n < last) return;
  auto fad = [](u64 lba) { return static_cast<u32>((lba + kFadOffset) & 0xFFFFFF); };
  // Only positions 1..99 have track words; the loaders refuse more tracks,
  // and this keeps words 99-101 and the memory after the table safe anyway.
  for (size_t t = first; t <= last && t <= kMaxTracks; ++t) {
    const Track& tr = tracks[t - 1];
    // A data track at LBA 45000 has FAD 45150, or 0xB05E, so its word is 0x4100B05E.
    toc[t - 1] = fad(tr.start_lba) | (tr.is_data ? 0x41000000u : 0x01000000u);
  }
  auto track_word = [&](size_t pos) {
    const u32 control = tracks[pos - 1].is_data ? 0x4100u : 0x0100u;
    return (control | static_cast<u32>(pos & 0xFF)) << 16;
  };
  toc[99] = track_word(first);
  toc[100] = track_word(last);
  // Area 0 of a GD-ROM ends after track 2, not at the end of the disc.
  const u64 end = (area == 0 && gdrom)
                      ? u64{tracks[1].start_lba} + tracks[1].sector_count
                      : u64{end_lba()};
  toc[101] = fad(end) | 0x41000000u;
}

}  // namespace vexil::gdrom
