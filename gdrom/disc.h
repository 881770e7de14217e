// The disc model shared by every disc-image reader (GDI, CHD, CDI), and the
// operations the BIOS services and the boot-program loader perform on any disc.
//
// Addresses are logical block addresses (LBA) counted from 0; the table of
// contents and the GD-ROM commands use frame addresses (FAD = LBA + 150).
#pragma once
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil::gdrom {

inline constexpr u32 kDiscTypeGdrom = 0x80;
inline constexpr u32 kDiscTypeCd = 0x20;
// Bytes in the largest stored sector; read_raw_sector buffers hold at least this.
inline constexpr u32 kRawSectorBytes = 2352;
// User-data bytes of one sector.
inline constexpr u32 kSectorBytes = 2048;
// Frame address of LBA 0.
inline constexpr u32 kFadOffset = 150;
// First LBA of the high-density area of a GD-ROM.
inline constexpr u32 kHighDensityLba = 45000;
// Tracks a table of contents can name (positions 1..99).
inline constexpr u32 kMaxTracks = 99;

struct Track {
  u32 number = 0;        // track number as the image gives it
  u32 start_lba = 0;     // first LBA of the track
  u32 sector_count = 0;  // number of sectors
  u32 sector_size = 0;   // bytes per stored sector: 2048, 2336 or 2352
  bool is_data = false;  // false: audio
  bool is_mode2 = false; // in a 2352-byte sector the user data starts 8 bytes later

  // True when lba lies in [start_lba, start_lba + sector_count); 64-bit so a
  // start near the top of the u32 range cannot wrap.
  bool holds(u32 lba) const {
    return lba >= start_lba && u64{lba} < u64{start_lba} + sector_count;
  }
  bool operator==(const Track&) const = default;
};

// Table of contents in the GD-ROM's word format: words 0..98 the tracks at
// positions 1..99, 99 the first track, 100 the last track, 101 the lead-out.
using Toc = std::array<u32, 102>;

class Disc {
 public:
  virtual ~Disc() = default;
  // Copies one whole stored sector (its track's sector_size bytes) into
  // buffer, which holds at least kRawSectorBytes bytes.
  virtual bool read_raw_sector(u32 lba, u8* buffer) = 0;

  // Chooses the reader by the lower-cased extension (".gdi", ".chd", ".cdi").
  // On failure returns null with the reader's message in error.
  static std::unique_ptr<Disc> open(const std::filesystem::path& path, std::string& error);

  // The 2048 user-data bytes of sector lba.
  bool read_sector(u32 lba, u8* out);
  // The track the console boots from, or none.
  std::optional<Track> boot_track() const;
  // start_lba + sector_count of the last track; 0 without tracks.
  u32 end_lba() const;
  // Area 0: the single-density area; area 1: the high-density area.
  void build_toc(u32 area, Toc& toc) const;
  // The first track (in `tracks` order) that holds lba, or null.
  const Track* track_of(u32 lba) const;

  std::vector<Track> tracks;  // sorted by number once loading is complete
  u32 type = kDiscTypeCd;
  std::string path;  // the image's path in UTF-8, for messages
};

// The extension of the last path component, ASCII-lower-cased, with its dot;
// empty when there is none (a leading dot does not start one; "." and ".."
// have none).
std::string disc_extension(const std::filesystem::path& path);

// The readers behind Disc::open, one per format; each gives null with its
// message on failure.
std::unique_ptr<Disc> open_gdi_disc(const std::filesystem::path& path, std::string& error);
std::unique_ptr<Disc> open_cdi_disc(const std::filesystem::path& path, std::string& error);
// Opens a CHD image. Implemented by the CHD reader in gdrom/chd/; a build
// without it answers with a message that CHD images are not supported.
std::unique_ptr<Disc> open_chd_disc(const std::filesystem::path& path, std::string& error);

}  // namespace vexil::gdrom
