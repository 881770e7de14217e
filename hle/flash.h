// The console's 128 KB flash: factory record, block partitions and the
// operations on them. Everything works in place on the flash storage given as
// a byte span of kFlashImageSize bytes (the memory map's flash array); a
// shorter span is left untouched.
#pragma once
#include <array>
#include <span>

#include "sh4/types.h"

namespace vexil::hle {

inline constexpr u32 kFlashImageSize = 0x20000;
inline constexpr u32 kFlashBlockBytes = 64;
inline constexpr u32 kFlashPayloadBytes = 60;
// The factory record (partition 0) and its second copy.
inline constexpr u32 kFlashFactoryOffset = 0x1A000;
inline constexpr u32 kFlashFactoryCopyOffset = 0x1A0A0;
inline constexpr u32 kFlashConsoleIdOffset = 0x1A056;
inline constexpr char kFlashFactoryTemplate[] = "00000Dreamcast  ";  // 16 bytes
inline constexpr char kFlashHeaderMagic[] = "KATANA_FLASH____";     // 16 bytes

// One 64-byte block of a block partition.
struct FlashBlock {
  u16 id = 0;
  std::array<u8, kFlashPayloadBytes> payload{};
  u16 check = 0;  // ~CRC-16/GENIBUS of bytes 0-61
};

// CRC-16 with polynomial 0x1021, initial value 0xFFFF, MSB first, no
// reflection and no final XOR (CRC-16/CCITT-FALSE; its NOT is GENIBUS).
u16 crc16_ccitt_false(const u8* data, size_t size);
// The check value stored in bytes 62-63 of a block with these first 62 bytes.
u16 flash_block_check(const u8* block);
FlashBlock flash_decode_block(const u8* block);
void flash_encode_block(const FlashBlock& b, u8* block);

// True when the factory record holds "Dreamcast  " at 0x1A005.
bool flash_is_valid(std::span<const u8> flash);

// Offset and size of partition 0-4; false for any other number.
bool flash_partition_info(u32 partition, u32& offset, u32& size);
// Fills partition 0-4 with 0xFF; other numbers do nothing.
void flash_erase_partition(std::span<u8> flash, u32 partition);
// The index (within the partition) of the last used block with this id
// before the first free one; 0 when there is none.
u32 flash_find_block(std::span<const u8> flash, u32 partition_offset, u32 partition_size, u16 id);
// Writes one block: in place when the id is found, else into the first free
// block. False for an unknown partition, a partition without its header, or
// a full one.
bool flash_write_block(std::span<u8> flash, u32 partition, u16 id, const u8* payload);
// A fresh image: erased, the factory record twice with the region, language
// and broadcast digits, headers for partitions 2-4, and the block id 5 with
// the language in partition 2. factory_template is 16 bytes.
void flash_synthesise(std::span<u8> flash, u8 language, u8 region, u8 broadcast,
                      const char* factory_template = kFlashFactoryTemplate);

}  // namespace vexil::hle
