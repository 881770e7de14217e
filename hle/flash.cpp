/*
 * Treats a block partition as a header block, numbered data blocks and a bitmap at the end, and
 * finds records by id. Lookup and writing share one scan that stops at the first free block, so
 * used blocks must stay contiguous from block 1. Writing needs the partition header in place, so
 * building a fresh image erases first, then writes the headers, then stores its one record through
 * the normal write path.
 */
#include "hle/flash.h"

#include <algorithm>
#include <cstring>

namespace vexil::hle {

namespace {

struct Partition {
  u32 offset, size;
};
// Indexed by partition number, not in address order; the five ranges cover the 0x20000 bytes with
// no gap or overlap.
constexpr Partition kPartitions[5] = {
    {0x1A000, 0x2000}, {0x18000, 0x2000}, {0x1C000, 0x4000}, {0x10000, 0x8000}, {0x00000, 0x10000}};

struct Geometry {
  u32 blocks;        // N
  u32 bitmap_first;  // N - B: the first bitmap block
  u32 data_last;     // N - B - 1: the last data block
};

// A bitmap block holds 512 bits, so the count rounds up: 0x4000 bytes give 256 blocks, with bitmap
// block 255 and data blocks 1 to 254, while 0x10000 bytes give 1024 blocks and two bitmap blocks.
Geometry geometry(u32 size) {
  const u32 n = size / kFlashBlockBytes;
  const u32 b = (n + 511) / 512;
  return {n, n - b, n - b - 1};
}

// Byte and mask of data block i's bit (1 = free) in the partition.
u32 bitmap_byte(const Geometry& g, u32 i) {
  // Bits are counted from block 1, since block 0 is the header: with 256 blocks, block 10 is bit
  // 9, found in byte 255 * 64 + 1 with mask 0x40.
  return (g.bitmap_first + (i - 1) / 512) * kFlashBlockBytes + ((i - 1) % 512) / 8;
}
u8 bitmap_mask(u32 i) { return static_cast<u8>(0x80u >> ((i - 1) % 8)); }

// The two-block minimum keeps data_last from wrapping below zero, and the 64-bit sum keeps a huge
// offset from wrapping back into range.
bool fits(std::span<const u8> flash, u32 offset, u32 size) {
  return flash.size() >= kFlashImageSize && size >= 2 * kFlashBlockBytes &&
         u64{offset} + size <= kFlashImageSize;
}

// Walks the data blocks up to the first free one: the last used block with
// the id, and the first free block (0 for none).
void scan(const u8* part, const Geometry& g, u16 id, u32& found, u32& first_free) {
  found = 0;
  first_free = 0;
  for (u32 i = 1; i <= g.data_last; ++i) {
    if (part[bitmap_byte(g, i)] & bitmap_mask(i)) {
      first_free = i;
      return;
    }
    const u8* b = part + i * kFlashBlockBytes;
    // The walk goes on after a match, so a later copy of an id replaces an earlier one.
    if (static_cast<u16>(b[0] | b[1] << 8) == id) found = i;
  }
}

}  // namespace

u16 crc16_ccitt_false(const u8* data, size_t size) {
  u16 crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<u16>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<u16>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

u16 flash_block_check(const u8* block) {
  return static_cast<u16>(~crc16_ccitt_false(block, kFlashBlockBytes - 2));
}

FlashBlock flash_decode_block(const u8* block) {
  FlashBlock b;
  b.id = static_cast<u16>(block[0] | block[1] << 8);
  std::memcpy(b.payload.data(), block + 2, kFlashPayloadBytes);
  b.check = static_cast<u16>(block[62] | block[63] << 8);
  return b;
}

void flash_encode_block(const FlashBlock& b, u8* block) {
  block[0] = static_cast<u8>(b.id);
  block[1] = static_cast<u8>(b.id >> 8);
  std::memcpy(block + 2, b.payload.data(), kFlashPayloadBytes);
  block[62] = static_cast<u8>(b.check);
  block[63] = static_cast<u8>(b.check >> 8);
}

bool flash_is_valid(std::span<const u8> flash) {
  return flash.size() >= kFlashImageSize &&
         std::memcmp(flash.data() + kFlashFactoryOffset + 5, "Dreamcast  ", 11) == 0;
}

bool flash_partition_info(u32 partition, u32& offset, u32& size) {
  if (partition > 4) return false;
  offset = kPartitions[partition].offset;
  size = kPartitions[partition].size;
  return true;
}

void flash_erase_partition(std::span<u8> flash, u32 partition) {
  if (partition > 4 || flash.size() < kFlashImageSize) return;
  const Partition& p = kPartitions[partition];
  // 0xFF also marks the bitmap bits free and wipes the header, so flash_write_block refuses the
  // partition until a header is written again.
  std::memset(flash.data() + p.offset, 0xFF, p.size);
}

u32 flash_find_block(std::span<const u8> flash, u32 partition_offset, u32 partition_size, u16 id) {
  if (!fits(flash, partition_offset, partition_size)) return 0;
  u32 found, first_free;
  scan(flash.data() + partition_offset, geometry(partition_size), id, found, first_free);
  return found;
}

bool flash_write_block(std::span<u8> flash, u32 partition, u16 id, const u8* payload) {
  if (partition > 4 || flash.size() < kFlashImageSize) return false;
  const Partition& p = kPartitions[partition];
  u8* part = flash.data() + p.offset;
  if (std::memcmp(part, kFlashHeaderMagic, 16) != 0 || part[16] != partition) return false;
  const Geometry g = geometry(p.size);
  u32 index, first_free;
  scan(part, g, id, index, first_free);
  // Block 0 is the header, so index 0 can stand for not found.
  if (index == 0) {
    if (first_free == 0) return false;
    index = first_free;
    part[bitmap_byte(g, index)] &= static_cast<u8>(~bitmap_mask(index));
  }
  u8* block = part + index * kFlashBlockBytes;
  block[0] = static_cast<u8>(id);
  block[1] = static_cast<u8>(id >> 8);
  std::memcpy(block + 2, payload, kFlashPayloadBytes);
  // The check covers the id and the payload, so both must already be in the block.
  const u16 check = flash_block_check(block);
  block[62] = static_cast<u8>(check);
  block[63] = static_cast<u8>(check >> 8);
  return true;
}

void flash_synthesise(std::span<u8> flash, u8 language, u8 region, u8 broadcast,
                      const char* factory_template) {
  if (flash.size() < kFlashImageSize) return;
  u8* f = flash.data();
  std::memset(f, 0xFF, kFlashImageSize);
  for (u32 at : {kFlashFactoryOffset, kFlashFactoryCopyOffset}) {
    std::memcpy(f + at, factory_template, 16);
    f[at + 2] = static_cast<u8>('0' + region);
    f[at + 3] = static_cast<u8>('0' + language);
    f[at + 4] = static_cast<u8>('0' + broadcast);
  }
  for (u32 partition : {2u, 3u, 4u}) {
    flash_erase_partition(flash, partition);
    u8* header = f + kPartitions[partition].offset;
    std::memcpy(header, kFlashHeaderMagic, 16);
    header[16] = static_cast<u8>(partition);
    std::memset(header + 17, 0, kFlashBlockBytes - 17);
  }
  u8 payload[kFlashPayloadBytes] = {};
  payload[5] = language;
  payload[7] = 1;
  // The partition is empty, so this lands in block 1 at 0x1C040 and puts the language at 0x1C047.
  flash_write_block(flash, 2, 5, payload);
}

}  // namespace vexil::hle
