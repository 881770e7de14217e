// The CHD disc: track layout from the CHD's CD track metadata, and raw
// sectors served from a one-hunk cache. open_chd_disc (gdrom/disc.h) is the
// entry; the pieces below are exposed for tests.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "gdrom/disc.h"

namespace vexil::gdrom {

// One CD track metadata item, as parsed; missing values are 0 or empty.
struct ChdTrackRecord {
  u32 track = 0;
  std::string type, subtype, pgtype;
  u32 frames = 0, pad = 0, pregap = 0, postgap = 0;
};

struct ChdTrack {
  Track track;
  u32 first_frame = 0;  // the CHD frame that holds track.start_lba
};

// Parses the text of one metadata item (KEY:VALUE words). A number without
// a leading digit or beyond 32 bits fails with a message in error.
std::optional<ChdTrackRecord> parse_chd_track_record(const std::string& text, std::string& error);

// Lays the records out on the disc: sorted by track, TRACK 0 dropped. Fails
// with a message when a track's stored frames run past unit_count frames or
// its LBAs past 32 bits.
bool layout_chd_tracks(std::vector<ChdTrackRecord> records, u64 unit_count,
                       std::vector<ChdTrack>& out, std::string& error);

// User-data bytes per stored sector for a CHD track type name.
u32 chd_sector_size(const std::string& type);

// Hunks the CHD reader decompressed for this disc (0 for other discs).
u64 chd_disc_hunks_decompressed(const Disc& disc);

}  // namespace vexil::gdrom
