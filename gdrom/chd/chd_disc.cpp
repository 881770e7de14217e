// The CHD disc reader: CD track metadata to tracks, hunks to raw sectors.
#include "gdrom/chd/chd_disc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gdrom/chd/chd.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vexil::gdrom {

namespace {

constexpr u32 kFrameBytes = 2448;
constexpr u32 kFrameAlign = 4;
constexpr u32 kMetadataMax = 511;

// Packs four characters into one number, first character in the high byte, the form
// chd_get_metadata takes its search tag in: "CHTR" gives 0x43485452. Going through u8 keeps a
// character above 127 from sign-extending over the others.
constexpr u32 tag4(const char (&s)[5]) {
  return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u32(u8(s[3]));
}
constexpr u32 kTrackTags[] = {tag4("CHTR"), tag4("CHT2"), tag4("CHGT"), tag4("CHGD")};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The unsigned decimal number at the start of value; none without a leading
// digit or beyond 32 bits.
std::optional<u32> leading_number(const std::string& value) {
  // The test on the first character tells "no number" from zero: "150x" gives 150, "x150" gives
  // none.
  if (value.empty() || value[0] < '0' || value[0] > '9') return std::nullopt;
  u64 v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    v = v * 10 + u64(c - '0');
    // Testing after each digit keeps v far below the 64-bit limit, however long the run of digits
    // is.
    if (v > 0xffffffffu) return std::nullopt;
  }
  return u32(v);
}

class ChdDisc final : public Disc {
 public:
  // The CHD handle goes first because it works on file_, which chd_close leaves open. The two
  // tests let a disc whose load stopped halfway be destroyed as well.
  ~ChdDisc() override {
    if (chd_) vexil::chd::chd_close(chd_);
    if (file_) std::fclose(file_);
  }

  bool load(const std::filesystem::path& image, std::string& error);
  bool read_raw_sector(u32 lba, u8* buffer) override;
  u64 hunks_decompressed() const { return vexil::chd::chd_hunks_decompressed(chd_); }

 private:
  std::FILE* file_ = nullptr;
  vexil::chd::chd_file* chd_ = nullptr;
  u32 hunk_bytes_ = 0;
  u32 frames_per_hunk_ = 0;
  // Means that no hunk is loaded yet. read_raw_sector refuses a hunk with this number, so the
  // marker cannot match a real one.
  u32 cached_hunk_ = 0xffffffffu;
  std::vector<u8> hunk_;
  std::vector<ChdTrack> chd_tracks_;
};

bool ChdDisc::load(const std::filesystem::path& image, std::string& error) {
  path = path_to_utf8(image);
  file_ = open_regular_file(image, "rb");
  if (!file_) {
    error = "cannot open " + path;
    return false;
  }
  const vexil::chd::chd_error err =
      vexil::chd::chd_open_file(file_, vexil::chd::CHD_OPEN_READ, nullptr, &chd_);
  if (err != vexil::chd::CHDERR_NONE) {
    std::fclose(file_);
    // Clearing the pointer keeps the destructor from closing the file a second time.
    file_ = nullptr;
    error = std::string("chd_open: ") + vexil::chd::chd_error_string(err);
    return false;
  }
  const vexil::chd::chd_header* header = vexil::chd::chd_get_header(chd_);
  hunk_bytes_ = header->hunkbytes;
  // Counts whole frames only: 19584 bytes give 8. A result of 0 has to be refused here, since
  // read_raw_sector divides by it.
  frames_per_hunk_ = hunk_bytes_ / kFrameBytes;
  if (frames_per_hunk_ == 0) {
    error = "CHD hunk smaller than one CD frame";
    return false;
  }
  hunk_.resize(hunk_bytes_);

  std::vector<ChdTrackRecord> records;
  for (u32 tag : kTrackTags) {
    // Items of one tag are asked for by rising index until a lookup fails; that is how the list
    // normally ends, so it is no error of load.
    for (u32 index = 0;; ++index) {
      char text[kMetadataMax + 1];
      u32 length = 0, result_tag = 0;
      u8 flags = 0;
      if (vexil::chd::chd_get_metadata(chd_, tag, index, text, kMetadataMax, &length, &result_tag,
                                       &flags) != vexil::chd::CHDERR_NONE) {
        break;
      }
      // The reported length is the item's own; only what fit was copied. The
      // item's closing NUL (counted in its length) ends the text too.
      const u32 n = std::min(length, kMetadataMax);
      // An item of 600 bytes is cut to 511, which puts the NUL at text[511], the last byte of the
      // array.
      text[n] = '\0';
      std::optional<ChdTrackRecord> record = parse_chd_track_record(std::string(text), error);
      // One malformed item fails the whole disc, with the message that parse_chd_track_record left
      // in error.
      if (!record) return false;
      records.push_back(std::move(*record));
    }
  }
  if (!layout_chd_tracks(std::move(records), header->unitcount, chd_tracks_, error)) return false;
  for (const ChdTrack& t : chd_tracks_) tracks.push_back(t.track);
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const Track& a, const Track& b) { return a.number < b.number; });
  // A single track starting at or beyond the high-density boundary is enough to make the image a
  // GD-ROM.
  type = std::any_of(tracks.begin(), tracks.end(),
                     [](const Track& t) { return t.start_lba >= kHighDensityLba; })
             ? kDiscTypeGdrom
             : kDiscTypeCd;
  return true;
}

// Writes the track's sector_size bytes to buffer, so the caller must provide at least that many.
// An LBA that no track holds, such as one in a pregap, gives false.
bool ChdDisc::read_raw_sector(u32 lba, u8* buffer) {
  const ChdTrack* found = nullptr;
  for (const ChdTrack& t : chd_tracks_) {
    if (t.track.holds(lba)) {
      found = &t;
      break;
    }
  }
  if (!found) return false;
  // For a track at LBA 601 whose first frame is 604, LBA 610 is frame 613. With 8 frames per hunk
  // that is hunk 76, and frame 5 within it, 12240 bytes into hunk_.
  const u64 frame = u64{lba} - found->track.start_lba + found->first_frame;
  const u64 hunk = frame / frames_per_hunk_;
  if (hunk > 0xfffffffeu) return false;
  if (hunk != cached_hunk_) {
    if (vexil::chd::chd_read(chd_, u32(hunk), hunk_.data()) != vexil::chd::CHDERR_NONE) return false;
    cached_hunk_ = u32(hunk);
  }
  const u8* src = hunk_.data() + (frame % frames_per_hunk_) * kFrameBytes;
  // At most 2352 of the frame's 2448 bytes are taken, from its start; the subcode behind the
  // sector is left out.
  const u32 size = found->track.sector_size;
  if (found->track.is_data) {
    std::memcpy(buffer, src, size);
  } else {
    // The CHD keeps audio samples big-endian; the disc gives them as stored
    // on a real disc image, little-endian.
    for (u32 i = 0; i + 1 < size; i += 2) {
      buffer[i] = src[i + 1];
      buffer[i + 1] = src[i];
    }
  }
  return true;
}

}  // namespace

u32 chd_sector_size(const std::string& type) {
  struct Size {
    const char* name;
    u32 bytes;
  };
  static const Size kSizes[] = {
      {"MODE1", 2048},       {"MODE2_FORM1", 2048},    {"MODE2", 2336},
      {"MODE2_FORM_MIX", 2336}, {"MODE2_FORM2", 2324}, {"MODE1_RAW", 2352},
      {"MODE2_RAW", 2352},   {"AUDIO", 2352},
  };
  // Whole names are compared, so "MODE2" does not catch "MODE2_RAW", which has another size.
  for (const Size& s : kSizes)
    if (type == s.name) return s.bytes;
  // Names no writer uses: by the size they mention.
  if (type.find("RAW") != std::string::npos || type.find("2352") != std::string::npos) return 2352;
  if (type.find("2336") != std::string::npos) return 2336;
  return 2048;
}

// "TRACK:2 TYPE:AUDIO FRAMES:601" sets three fields and leaves the others at their defaults. Words
// without a colon and unknown keys are passed over, and a repeated key keeps its last value. Empty
// text gives a record with track 0, which layout_chd_tracks drops.
std::optional<ChdTrackRecord> parse_chd_track_record(const std::string& text, std::string& error) {
  ChdTrackRecord r;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    const std::string word = text.substr(start, i - start);
    const size_t colon = word.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = word.substr(0, colon), value = word.substr(colon + 1);
    // The numeric keys share one path: the pointer picks the field to fill, and null sends the
    // word on to the text keys.
    u32* number = key == "TRACK"     ? &r.track
                  : key == "FRAMES"  ? &r.frames
                  : key == "PAD"     ? &r.pad
                  : key == "PREGAP"  ? &r.pregap
                  : key == "POSTGAP" ? &r.postgap
                                     : nullptr;
    if (number) {
      const std::optional<u32> v = leading_number(value);
      if (!v) {
        error = "CHD track metadata is malformed: " + text;
        return std::nullopt;
      }
      *number = *v;
    } else if (key == "TYPE") {
      r.type = value;
    } else if (key == "SUBTYPE") {
      r.subtype = value;
    } else if (key == "PGTYPE") {
      r.pgtype = value;
    }
  }
  return r;
}

// Walks the sorted records with two counters, lba for the place on the disc and frame for the
// place in the CHD. They drift apart through unstored pregaps, postgaps and frame alignment, so
// each track keeps both start_lba and first_frame.
bool layout_chd_tracks(std::vector<ChdTrackRecord> records, u64 unit_count,
                       std::vector<ChdTrack>& out, std::string& error) {
  std::erase_if(records, [](const ChdTrackRecord& r) { return r.track == 0; });
  if (records.empty()) {
    error = "CHD has no CD track metadata";
    return false;
  }
  // A CD holds at most 99 tracks; more would not fit the table of contents.
  if (records.size() > kMaxTracks) {
    error = "CHD lists more than 99 tracks";
    return false;
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const ChdTrackRecord& a, const ChdTrackRecord& b) { return a.track < b.track; });
  out.clear();
  // 64-bit counters: values from the file must not wrap the layout.
  u64 lba = 0, frame = 0;
  for (const ChdTrackRecord& r : records) {
    const bool stored_pregap = !r.pgtype.empty() && r.pgtype[0] == 'V';
    // A pregap missing from the CHD still takes up LBAs: after a first track of 600 frames, PREGAP
    // 150 puts the next one at LBA 750, while its first frame stays 600.
    if (!stored_pregap) lba += r.pregap;
    ChdTrack t;
    t.track.number = r.track;
    // A stored pregap is the first PREGAP of the track's FRAMES; the track's
    // own sectors (INDEX 01) follow it.
    const u64 skipped = stored_pregap ? r.pregap : 0;
    const u64 start = lba + skipped;
    const u64 used = skipped + r.pad;
    // FRAMES 600 with a stored pregap of 150 and PAD 2 leaves 448 sectors. When the two use up all
    // the frames the count is 0, as the unsigned subtraction would wrap.
    const u64 count = r.frames > used ? r.frames - used : 0;
    t.track.sector_size = chd_sector_size(r.type);
    t.track.is_data = r.type != "AUDIO";
    t.track.is_mode2 = r.type == "MODE2_RAW";
    const u64 first_frame = frame + skipped;
    if (start + count > 0xffffffffu || first_frame > 0xffffffffu) {
      error = "CHD track " + std::to_string(r.track) + " lies beyond the 32-bit sector range";
      return false;
    }
    if (first_frame + count > unit_count) {
      error = "CHD track " + std::to_string(r.track) + " runs past the end of the image";
      return false;
    }
    t.track.start_lba = u32(start);
    t.track.sector_count = u32(count);
    t.first_frame = u32(first_frame);
    out.push_back(t);
    // The next track begins at a multiple of 4 frames: 601 frames take 604 in the CHD, while lba
    // moves on by 601 only.
    frame += (u64{r.frames} + kFrameAlign - 1) / kFrameAlign * kFrameAlign;
    lba += u64{r.frames} + r.postgap;
  }
  return true;
}

u64 chd_disc_hunks_decompressed(const Disc& disc) {
  // The pointer form of the cast gives null for another kind of disc instead of throwing.
  const auto* chd = dynamic_cast<const ChdDisc*>(&disc);
  return chd ? chd->hunks_decompressed() : 0;
}

std::unique_ptr<Disc> open_chd_disc(const std::filesystem::path& path, std::string& error) {
  auto disc = std::make_unique<ChdDisc>();
  // On failure the half-loaded disc is destroyed on return, which closes whatever load had opened.
  if (!disc->load(path, error)) return nullptr;
  return disc;
}

}  // namespace vexil::gdrom
