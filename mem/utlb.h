// vexil::mem::Utlb: the memory-mapped UTLB arrays at 0xF6000000-0xF7FFFFFF.
// Only store-queue bursts are ever translated through it (when MMUCR.AT is
// set); ordinary loads and stores are not.
#pragma once
#include "mem/mmio.h"
#include "sh4/types.h"

namespace vexil::mem {

class Utlb final : public MmioHandler {
 public:
  static constexpr u32 kEntries = 64;
  static constexpr u32 kValid = 0x100;  // bit 8, shared by both arrays

  u32 read(u32 address, u32 size) override;
  // Only 4-byte writes act.
  void write(u32 address, u32 value, u32 size) override;
  // Clears V in every entry of the address array and data array 1 (MMUCR.TI).
  void invalidate_all();
  // Searches entries 0..63 for a page holding address; on a hit stores the
  // translated 29-bit address of the 32-byte block in *out.
  bool translate(u32 address, u32* out) const;
  // Page mask of a data-array-1 word (from SZ1, SZ0).
  static u32 page_mask(u32 data1);

  u64 associative_writes_ignored = 0;
  u32 address_array[kEntries] = {};  // VPN 10-31, D 9, V 8, ASID 0-7
  u32 data_array_1[kEntries] = {};   // PPN 10-28, V 8, SZ1 7, PR 5-6, SZ0 4, C D SH WT
  u32 data_array_2[kEntries] = {};   // bits 0-3
};

}  // namespace vexil::mem
