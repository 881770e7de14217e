/*
 * Serves a memory card from a whole-card image in RAM and keeps a host file in step with it. A
 * successful load or create ties the card to a file by setting path; after that a storage block
 * write changes image first, then saves all of it, and is acknowledged only if the save worked.
 * While path is empty, saves fail and storage writes report an error, though reads are still
 * answered from image. format touches image alone, so its result reaches the file with the next
 * successful save or create.
 */
#include "maple/memory_card.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/platform.h"

namespace vexil::maple {

namespace {

constexpr char kVersion[] = "Version 1.005,1999/04/15,315-6208-03,SEGA Visual Memory System BIOS             ";
static_assert(sizeof kVersion - 1 == 80);

constexpr DeviceInfo kInfo = {
    MemoryCard::kFunction,
    {0x403F7E7E, 0x00100500, 0x00410F00},
    "Visual Memory",
    0x007C,
    0x0082,
    kVersion,
};

// Little-endian: last block 255, partition 0, system area 255, FAT 254 (one
// block), directory 253 (13 blocks), icon 0, reserved, save area 200 (31
// blocks), reserved.
constexpr byte kDefaultMediaInfo[MemoryCard::kMediaInfoSize] = {
    0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFE, 0x00, 0x01, 0x00, 0xFD, 0x00,
    0x0D, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// What a fresh format writes: the same with volume icon 5 and a last
// reserved word of 0x00800000.
constexpr byte kFormattedMediaInfo[MemoryCard::kMediaInfoSize] = {
    0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFE, 0x00, 0x01, 0x00, 0xFD, 0x00,
    0x0D, 0x00, 0x05, 0x00, 0xC8, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x80, 0x00,
};
// The date and time of a fresh format, in BCD: 1998-11-27 00:00:59, day 4.
constexpr byte kFormatTime[8] = {0x19, 0x98, 0x11, 0x27, 0x00, 0x00, 0x59, 0x04};
constexpr byte kFormatColour[5] = {0x01, 0xFF, 0xFF, 0xFF, 0x64};

constexpr u16 kFatFree = 0xFFFC;
constexpr u16 kFatEnd = 0xFFFA;
constexpr u32 kDirectoryLast = 253;
constexpr u32 kDirectoryFirst = 241;

// The location word's bytes in guest order: partition, phase, block (high
// byte first).
u32 location_block(u32 location) { return ((location >> 8) & 0xFF00) | (location >> 24); }
// For example 0xC8000100 is the bytes 00 01 00 C8: partition 0, phase 1, block 0x00C8 = 200.
u32 location_phase(u32 location) { return (location >> 8) & 0xFF; }

}  // namespace

int MemoryCard::load(const std::filesystem::path& p) {
  // Cleared first so that after a failed load save cannot write over the file that was not loaded,
  // and save_as takes the create route.
  path.clear();
  // A save killed before its rename leaves its temporary beside the card;
  // the card itself is whole, and nothing else would ever remove them.
  remove_stale_temporaries(p);
  ReadExactResult r = read_file_exact(p, image.data(), kImageSize);
  last_error = r.reason;
  switch (r.status) {
    case ReadExactStatus::ok:
      path = p;
      return kLoaded;
    case ReadExactStatus::not_found:
      return kMissing;
    case ReadExactStatus::wrong_size:
      return kWrongSize;
    case ReadExactStatus::error:
      break;
  }
  return kUnreadable;
}

bool MemoryCard::save() {
  if (path.empty()) {
    last_error = "the card has no file";
    return false;
  }
  std::string reason = replace_file_atomic(path, image.data(), kImageSize);
  if (!reason.empty()) {
    last_error = reason;
    std::fprintf(stderr, "memory card: could not save %s: %s\n", path_to_utf8(path).c_str(),
                 reason.c_str());
    return false;
  }
  last_error.clear();
  return true;
}

bool MemoryCard::save_as(const std::filesystem::path& p) {
  if (path.empty()) return create(p);
  // path moves to p even if the save then fails, so a later save tries p again and not the old
  // file.
  path = p;
  return save();
}

bool MemoryCard::create(const std::filesystem::path& p) {
  std::string reason = create_file_atomic(p, image.data(), kImageSize);
  if (!reason.empty()) {
    last_error = reason;
    return false;
  }
  last_error.clear();
  path = p;
  return true;
}

void MemoryCard::format() {
  std::fill(image.begin(), image.end(), 0);
  byte* root = image.data() + kRootOffset;
  // These 16 bytes are the mark is_formatted looks for.
  std::memset(root, 0x55, 16);
  std::memcpy(root + 0x10, kFormatColour, sizeof kFormatColour);
  std::memcpy(root + 0x30, kFormatTime, sizeof kFormatTime);
  // Lands at kMediaInfoOffset, where get_media_info reads once the mark is in place.
  std::memcpy(root + 0x40, kFormattedMediaInfo, sizeof kFormattedMediaInfo);

  byte* fat = image.data() + kFatOffset;
  // An entry is two bytes, low byte first, holding either the next block of a chain or one of the
  // kFat markers.
  auto set = [fat](u32 block, u16 v) {
    fat[2 * block] = static_cast<byte>(v);
    fat[2 * block + 1] = static_cast<byte>(v >> 8);
  };
  for (u32 b = 0; b < kDirectoryFirst; ++b) set(b, kFatFree);
  set(kDirectoryFirst, kFatEnd);
  // The directory is one chain running downwards: 253 points to 252, and so on to 241, which ends
  // it. Blocks 254 and 255 are chains of one block each.
  for (u32 b = kDirectoryFirst + 1; b <= kDirectoryLast; ++b) set(b, static_cast<u16>(b - 1));
  set(254, kFatEnd);
  set(255, kFatEnd);
}

bool MemoryCard::is_formatted() const {
  return std::all_of(image.begin() + kRootOffset, image.begin() + kRootOffset + 16,
                     [](byte b) { return b == 0x55; });
}

byte MemoryCard::handle(u32 command, const u32* payload, u64 word_count, std::vector<byte>& reply) {
  switch (command) {
    case Command::device_info:
      append_device_info(reply, kInfo, false);
      return Reply::device_info;
    case Command::extended_device_info:
      append_device_info(reply, kInfo, true);
      return Reply::extended_device_info;
    case Command::get_media_info: {
      if (word_count == 0) return Reply::file_error;
      if (payload[0] != kStorage) return Reply::function_not_supported;
      ++media_info_reads;
      append_u32(reply, kStorage);
      // Without the format mark the bytes in image are not taken as media information, and the
      // built-in defaults answer instead.
      const byte* info = is_formatted() ? image.data() + kMediaInfoOffset : kDefaultMediaInfo;
      reply.insert(reply.end(), info, info + kMediaInfoSize);
      return Reply::data_transfer;
    }
    case Command::block_read: {
      if (word_count < 2) return Reply::file_error;
      if (payload[0] != kStorage) return Reply::function_not_supported;
      // Only the block number is used: the phase is ignored and the whole 512 bytes are returned.
      const u32 block = location_block(payload[1]);
      // The location can name blocks up to 65535, so this bound keeps the copy below inside image.
      if (block >= kBlocks) return Reply::file_error;
      ++block_reads;
      append_u32(reply, kStorage);
      append_u32(reply, payload[1]);
      const byte* data = image.data() + block * kBlockSize;
      reply.insert(reply.end(), data, data + kBlockSize);
      return Reply::data_transfer;
    }
    case Command::block_write: {
      if (word_count < 2) return Reply::file_error;
      if (payload[0] == kScreen) {
        // Screen data is counted and dropped; neither image nor the file changes.
        ++screen_writes;
        return Reply::acknowledge;
      }
      if (payload[0] != kStorage) return Reply::function_not_supported;
      // A phase is 128 bytes, a quarter of a block. Block 200, phase 1 gives (200 * 4 + 1) * 128 =
      // 102528.
      const u64 offset = (u64{location_block(payload[1])} * 4 + location_phase(payload[1])) * 128;
      const u64 data_words = word_count - 2;
      // offset is tested first so that the subtraction cannot wrap. Block 255, phase 3 starts at
      // 130944 and leaves 128 bytes: 32 words fit, and 33 are refused before image is touched.
      if (offset > kImageSize || data_words > (kImageSize - offset) / 4) return Reply::file_error;
      const u64 n = data_words * 4;
      std::memcpy(image.data() + offset, payload + 2, n);
      ++block_writes;
      // After a failed save image still holds the new data, so the next successful save writes it
      // out even though this frame reported an error.
      return save() ? Reply::acknowledge : Reply::file_error;
    }
    // block_write has already saved the data, so completing a block needs no further work.
    case Command::get_last_error:
    case Command::set_condition:  // block complete
      return Reply::acknowledge;
    default:
      return Reply::not_handled;
  }
}

}  // namespace vexil::maple
