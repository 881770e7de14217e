// vexil::maple::MemoryCard: the memory card the title saves to, backed by a
// 128 KiB card image file on the host. Every block write rewrites the whole
// file atomically (a temporary file renamed over it), so the file always holds
// either the card before the write or the card after it, never a mixture.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "maple/device.h"
#include "sh4/types.h"

namespace vexil::maple {

class MemoryCard final : public Device {
 public:
  static constexpr u32 kFunction = 0x0E000000;  // storage | screen | clock
  static constexpr u32 kStorage = 0x02000000;
  static constexpr u32 kScreen = 0x04000000;
  static constexpr u32 kImageSize = 0x20000;
  static constexpr u32 kBlockSize = 512;
  static constexpr u32 kBlocks = 256;
  static constexpr u32 kRootOffset = 0x1FE00;        // block 255
  static constexpr u32 kFatOffset = 0x1FC00;         // block 254
  static constexpr u32 kMediaInfoOffset = 0x1FE40;   // inside the root block
  static constexpr u32 kMediaInfoSize = 24;

  // Results of load.
  static constexpr int kLoaded = 0;
  static constexpr int kMissing = 1;    // definitely no such file
  static constexpr int kWrongSize = 2;  // not exactly kImageSize bytes; left untouched
  static constexpr int kUnreadable = 3; // exists or may exist, but cannot be read

  MemoryCard() : image(kImageSize, 0) {}

  u32 function_code() const override { return kFunction; }
  byte handle(u32 command, const u32* payload, u64 word_count, std::vector<byte>& reply) override;

  // Clears path, then reads the card image at p; path = p only on kLoaded.
  // A file whose status cannot be read is kUnreadable, never kMissing, so
  // that nobody creates a fresh card over it.
  int load(const std::filesystem::path& p);
  // Replaces the file at path with the image. On failure the file keeps its
  // previous contents, one line "memory card: could not save PATH: REASON" goes
  // to standard error, and the next save tries again. False when path is empty.
  bool save();
  // A card that has a file: path = p, then save. A card without one (never
  // loaded, or its load failed) creates p instead, refusing to replace any
  // file already there; path becomes p only when the file was created.
  bool save_as(const std::filesystem::path& p);
  // Creates p holding the image, never replacing an existing file.
  bool create(const std::filesystem::path& p);
  // The image becomes an empty formatted card.
  void format();
  bool is_formatted() const;

  std::vector<byte> image;
  std::filesystem::path path;  // empty: no file
  std::string last_error;      // why the last save or create failed
  u64 block_reads = 0;
  u64 block_writes = 0;
  u64 media_info_reads = 0;
  u64 screen_writes = 0;
};

}  // namespace vexil::maple
