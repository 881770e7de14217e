/*
 * Keeps the guest's translation entries in three arrays and searches them for a store-queue
 * address. The address picks both the array and, in bits 8-13, the entry. translate() tests V only
 * in data array 1, so write() and invalidate_all() keep the copy in both arrays equal.
 */
#include "mem/utlb.h"

namespace vexil::mem {

namespace {
constexpr u32 kPageMasks[4] = {0xFFFFFC00, 0xFFFFF000, 0xFFFF0000, 0xFFF00000};
constexpr u32 entry_of(u32 a) { return (a >> 8) & (Utlb::kEntries - 1); }
}  // namespace

u32 Utlb::page_mask(u32 data1) {
  // SZ1 is the high index bit: SZ1 = 1 with SZ0 = 0 picks entry 2, a 64 KiB page.
  return kPageMasks[((data1 >> 7) & 1) * 2 + ((data1 >> 4) & 1)];
}

u32 Utlb::read(u32 a, u32) {
  const u32 i = entry_of(a);
  if (a < 0xF7000000) return address_array[i];
  return (a & 0x800000) ? data_array_2[i] : data_array_1[i];
}

void Utlb::write(u32 a, u32 value, u32 size) {
  if (size != 4) return;
  const u32 i = entry_of(a);
  if (a >= 0xF7000000) {
    if (a & 0x800000) {
      data_array_2[i] = value & 0xF;
    } else {
      data_array_1[i] = value & 0x1FFFFDFF;
      address_array[i] = (address_array[i] & ~kValid) | (value & kValid);
    }
    return;
  }
  if (a & 0x80) {  // associative write: not modelled
    ++associative_writes_ignored;
    return;
  }
  address_array[i] = value;
  data_array_1[i] = (data_array_1[i] & ~kValid) | (value & kValid);
}

void Utlb::invalidate_all() {
  for (u32 i = 0; i < kEntries; ++i) {
    address_array[i] &= ~kValid;
    data_array_1[i] &= ~kValid;
  }
}

bool Utlb::translate(u32 address, u32* out) const {
  const u32 block = address & 0xFFFFFFE0;
  for (u32 i = 0; i < kEntries; ++i) {
    const u32 d1 = data_array_1[i];
    if (!(d1 & kValid)) continue;
    // With a 64 KiB page, block 0xE1234560 and page 0x0C100000 give 0x0C104560.
    const u32 m = page_mask(d1);
    // Only the page number takes part: not the ASID, SH, nor the address
    // array's own copy of V.
    if (((block ^ address_array[i]) & m) == 0) {
      *out = (block & ~m) | (d1 & m & 0x1FFFFC00);
      return true;
    }
  }
  return false;
}

}  // namespace vexil::mem
