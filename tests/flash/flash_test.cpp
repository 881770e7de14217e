// The flash image: synthesised bytes, partition geometry, block lookup and
// writes, and the block check value.
#include "hle/flash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace vexil;
using namespace vexil::hle;

struct Image {
  std::vector<u8> bytes = std::vector<u8>(kFlashImageSize, 0);
  std::span<u8> span() { return bytes; }
  u8* at(u32 offset) { return bytes.data() + offset; }
};

TEST(Flash, CrcMatchesTheCatalogue) {
  const u8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16_ccitt_false(check, 9), 0x29B1);             // CRC-16/CCITT-FALSE
  EXPECT_EQ(static_cast<u16>(~crc16_ccitt_false(check, 9)), 0xD64E);  // CRC-16/GENIBUS
}

TEST(Flash, SynthesisedImage) {
  Image f;
  flash_synthesise(f.span(), /*language=*/1, /*region=*/1, /*broadcast=*/0);
  EXPECT_TRUE(flash_is_valid(f.bytes));
  EXPECT_EQ(0, std::memcmp(f.at(0x1A000), "00110Dreamcast  ", 16));
  EXPECT_EQ(0, std::memcmp(f.at(0x1A0A0), "00110Dreamcast  ", 16));
  for (auto [offset, number] : {std::pair{0x1C000u, 2}, {0x10000u, 3}, {0x00000u, 4}}) {
    EXPECT_EQ(0, std::memcmp(f.at(offset), "KATANA_FLASH____", 16)) << offset;
    EXPECT_EQ(*f.at(offset + 16), number);
    for (u32 i = 17; i < 64; ++i) EXPECT_EQ(*f.at(offset + i), 0) << offset + i;
  }
  const u8 block[] = {0x05, 0x00, 0, 0, 0, 0, 0, 1, 0, 1};
  EXPECT_EQ(0, std::memcmp(f.at(0x1C040), block, sizeof block));
  EXPECT_EQ(*f.at(0x1FFC0), 0x7F);
  // The block's check value covers bytes 0-61.
  EXPECT_EQ(flash_decode_block(f.at(0x1C040)).check, flash_block_check(f.at(0x1C040)));
  // Partition 1 and the console id stay erased; partition 0 has no header.
  for (u32 i = 0x18000; i < 0x1A000; ++i) ASSERT_EQ(*f.at(i), 0xFF) << i;
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(*f.at(0x1A056 + i), 0xFF);
  EXPECT_EQ(flash_find_block(f.bytes, 0x1C000, 0x4000, 5), 1u);

  Image other;
  flash_synthesise(other.span(), 3, 0, 1);
  EXPECT_EQ(0, std::memcmp(other.at(0x1A000), "00031Dreamcast  ", 16));
}

TEST(Flash, ValidityLooksAtTheFactoryRecordOnly) {
  Image f;
  EXPECT_FALSE(flash_is_valid(f.bytes));
  std::memcpy(f.at(0x1A005), "Dreamcast  ", 11);
  EXPECT_TRUE(flash_is_valid(f.bytes));
  *f.at(0x1A00F) = 0;  // the second blank
  EXPECT_FALSE(flash_is_valid(f.bytes));
  EXPECT_FALSE(flash_is_valid(std::span<const u8>(f.bytes.data(), 0x1A010)));
}

TEST(Flash, PartitionTable) {
  const u32 want[5][2] = {{0x1A000, 0x2000}, {0x18000, 0x2000}, {0x1C000, 0x4000},
                          {0x10000, 0x8000}, {0x00000, 0x10000}};
  for (u32 p = 0; p < 5; ++p) {
    u32 offset = 1, size = 1;
    ASSERT_TRUE(flash_partition_info(p, offset, size));
    EXPECT_EQ(offset, want[p][0]);
    EXPECT_EQ(size, want[p][1]);
  }
  u32 offset = 7, size = 9;
  EXPECT_FALSE(flash_partition_info(5, offset, size));
  EXPECT_EQ(offset, 7u);
  EXPECT_EQ(size, 9u);

  Image f;
  flash_erase_partition(f.span(), 1);
  EXPECT_EQ(*f.at(0x17FFF), 0);
  EXPECT_EQ(*f.at(0x18000), 0xFF);
  EXPECT_EQ(*f.at(0x19FFF), 0xFF);
  EXPECT_EQ(*f.at(0x1A000), 0);
  flash_erase_partition(f.span(), 5);  // nothing
}

// Writes distinct ids until the partition is full: the data blocks are 1 to
// N - B - 1 and the bitmap lives in the last B blocks.
TEST(Flash, GeometryOfEveryBlockPartition) {
  struct Row {
    u32 partition, offset, blocks, bitmap_blocks;
  };
  for (Row r : {Row{0, 0x1A000, 128, 1}, Row{1, 0x18000, 128, 1}, Row{2, 0x1C000, 256, 1},
                Row{3, 0x10000, 512, 1}, Row{4, 0x00000, 1024, 2}}) {
    SCOPED_TRACE(r.partition);
    Image f;
    flash_synthesise(f.span(), 0, 0, 0);
    flash_erase_partition(f.span(), r.partition);
    std::memcpy(f.at(r.offset), "KATANA_FLASH____", 16);
    *f.at(r.offset + 16) = static_cast<u8>(r.partition);
    const u32 data_blocks = r.blocks - r.bitmap_blocks - 1;
    u8 payload[60] = {};
    for (u32 i = 1; i <= data_blocks; ++i) {
      payload[0] = static_cast<u8>(i);
      ASSERT_TRUE(flash_write_block(f.span(), r.partition, static_cast<u16>(100 + i), payload)) << i;
      const u8* b = f.at(r.offset + i * 64);
      ASSERT_EQ(b[0] | b[1] << 8, 100 + i);
      ASSERT_EQ(b[2], static_cast<u8>(i));
    }
    EXPECT_FALSE(flash_write_block(f.span(), r.partition, 9999, payload));  // full
    // A rewrite of an existing id still works on a full partition.
    EXPECT_TRUE(flash_write_block(f.span(), r.partition, 101, payload));
    EXPECT_EQ(flash_find_block(f.bytes, r.offset, r.blocks * 64, 100 + data_blocks), data_blocks);
    // Every bitmap bit of a data block is now cleared; the spare bits are not.
    const u32 bitmap = r.offset + (r.blocks - r.bitmap_blocks) * 64;
    for (u32 i = 1; i <= data_blocks; ++i) {
      const u32 byte = bitmap + ((i - 1) / 512) * 64 + ((i - 1) % 512) / 8;
      ASSERT_EQ(*f.at(byte) & (0x80 >> ((i - 1) % 8)), 0) << i;
    }
    const u32 spare = data_blocks + 1;
    const u32 spare_byte = bitmap + ((spare - 1) / 512) * 64 + ((spare - 1) % 512) / 8;
    EXPECT_NE(*f.at(spare_byte) & (0x80 >> ((spare - 1) % 8)), 0);
  }
}

TEST(Flash, BitmapBoundaryOfPartitionFour) {
  Image f;
  flash_synthesise(f.span(), 0, 0, 0);
  u8 payload[60] = {};
  for (u32 i = 1; i <= 513; ++i)
    ASSERT_TRUE(flash_write_block(f.span(), 4, static_cast<u16>(i), payload));
  // Block 512 is the last bit of bitmap block 1022, block 513 the first of 1023.
  EXPECT_EQ(*f.at(1022 * 64 + 63), 0x00);
  EXPECT_EQ(*f.at(1023 * 64), 0x7F);
  EXPECT_EQ(*f.at(1023 * 64 + 1), 0xFF);
  EXPECT_EQ(flash_find_block(f.bytes, 0, 0x10000, 513), 513u);
}

TEST(Flash, LookupAndWriteRules) {
  Image f;
  flash_synthesise(f.span(), 1, 1, 0);
  u8 payload[60];
  std::memset(payload, 0xAB, 60);

  // The same id twice uses one block.
  ASSERT_TRUE(flash_write_block(f.span(), 2, 5, payload));
  EXPECT_EQ(flash_find_block(f.bytes, 0x1C000, 0x4000, 5), 1u);
  EXPECT_EQ(*f.at(0x1C042), 0xAB);
  EXPECT_EQ(*f.at(0x1FFC0), 0x7F);
  ASSERT_TRUE(flash_write_block(f.span(), 2, 6, payload));
  EXPECT_EQ(flash_find_block(f.bytes, 0x1C000, 0x4000, 6), 2u);
  EXPECT_EQ(*f.at(0x1FFC0), 0x3F);

  // Among used blocks the last with the id wins, even with a bad check value.
  std::memcpy(f.at(0x1C000 + 3 * 64), f.at(0x1C040), 62);
  *f.at(0x1FFC0) &= 0xDF;  // block 3 used
  EXPECT_EQ(flash_find_block(f.bytes, 0x1C000, 0x4000, 5), 3u);

  // A block whose bit is still free is never found, nor any after it.
  std::memcpy(f.at(0x1C000 + 5 * 64), f.at(0x1C000 + 2 * 64), 64);  // id 6 in block 5
  *f.at(0x1FFC0) &= 0xF7;                                            // block 5 used, 4 free
  EXPECT_EQ(flash_find_block(f.bytes, 0x1C000, 0x4000, 6), 2u);
  std::memcpy(f.at(0x1C000 + 4 * 64), f.at(0x1C000 + 2 * 64), 64);  // id 6 in free block 4
  EXPECT_EQ(flash_find_block(f.bytes, 0x1C000, 0x4000, 6), 2u);
  EXPECT_EQ(flash_find_block(f.bytes, 0x1C000, 0x4000, 77), 0u);

  // A new id takes the first free block.
  ASSERT_TRUE(flash_write_block(f.span(), 2, 77, payload));
  EXPECT_EQ(flash_find_block(f.bytes, 0x1C000, 0x4000, 77), 4u);

  // A partition without its header, or with another partition's number.
  EXPECT_FALSE(flash_write_block(f.span(), 1, 5, payload));
  *f.at(0x10000 + 16) = 4;
  EXPECT_FALSE(flash_write_block(f.span(), 3, 5, payload));
  EXPECT_FALSE(flash_write_block(f.span(), 5, 5, payload));

  // Ranges outside the image are refused rather than read.
  EXPECT_EQ(flash_find_block(f.bytes, 0x1F000, 0x4000, 5), 0u);
  EXPECT_EQ(flash_find_block(std::span<const u8>(f.bytes.data(), 0x100), 0x1C000, 0x4000, 5), 0u);
}

}  // namespace
