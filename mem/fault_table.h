// FaultTable: a bounded counting table of accesses keyed by
// (address, size, is_write). The memory map keeps one for unmapped accesses;
// the machine core keeps another for untranslated call targets.
//
// The table is a fixed open-addressing array allocated once, so recording a
// fault never allocates while the guest runs.
#pragma once
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil::mem {

struct FaultEntry {
  u32 address = 0;   // the full 32-bit address as accessed
  u32 size = 0;      // bytes: 1, 2, 4 or 8
  u32 is_write = 0;  // 0 or 1
  u64 count = 0;
};

class FaultTable {
 public:
  static constexpr u32 kMaxKeys = 4096;

  FaultTable();

  void record(u32 address, u32 size, bool is_write);
  // A copy of every entry, by address ascending, reads before writes.
  std::vector<FaultEntry> sorted() const;
  // One line "0x%08x %s%u x%llu\n" per sorted entry, then
  // "(%llu more unique faults not recorded)\n" when some were dropped.
  std::string report() const;
  size_t size() const { return keys_held_; }

  u64 total = 0;    // every access recorded, repeats included
  u64 dropped = 0;  // accesses whose key was absent while the table was full

 private:
  static constexpr u32 kSlots = kMaxKeys * 2;  // power of two, load <= 1/2
  struct Slot {
    u64 key = 0;  // 0 = empty (a real key always has a size bit set)
    FaultEntry entry;
  };
  std::vector<Slot> slots_;
  size_t keys_held_ = 0;
};

}  // namespace vexil::mem
