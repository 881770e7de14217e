/*
 * Counts guest accesses by address, size and direction in a fixed hash table that is never
 * resized. record() packs the three into one nonzero key, hashes it to a starting slot and walks
 * forward to the matching or first empty slot. sorted() copies the occupied slots out and orders
 * them, and report() formats that copy as text.
 */
#include "mem/fault_table.h"

#include <algorithm>
#include <cstdio>

namespace vexil::mem {

namespace {
// Size sits in bits 1-7 and direction in bit 0: a 4-byte write to 0x8C000010 gives 0x8C00001009.
constexpr u64 make_key(u32 address, u32 size, bool is_write) {
  return (u64{address} << 8) | (u64{size & 0x7F} << 1) | (is_write ? 1 : 0);
}
}  // namespace

FaultTable::FaultTable() : slots_(kSlots) {}

void FaultTable::record(u32 address, u32 size, bool is_write) {
  ++total;
  const u64 key = make_key(address, size, is_write);
  constexpr u32 mask = kSlots - 1;
  static_assert((kSlots & mask) == 0, "slot count must be a power of two");
  u32 i = static_cast<u32>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  // The table is never more than half full, so the probe always ends.
  while (slots_[i].key != 0) {
    if (slots_[i].key == key) {
      ++slots_[i].entry.count;
      return;
    }
    i = (i + 1) & mask;
  }
  // Reached only for an absent key, so keys already held keep counting once the table is full.
  if (keys_held_ >= kMaxKeys) {
    ++dropped;
    return;
  }
  slots_[i].key = key;
  slots_[i].entry = FaultEntry{address, size, is_write ? 1u : 0u, 1};
  ++keys_held_;
}

std::vector<FaultEntry> FaultTable::sorted() const {
  std::vector<FaultEntry> out;
  out.reserve(keys_held_);
  for (const Slot& s : slots_)
    if (s.key != 0) out.push_back(s.entry);
  std::sort(out.begin(), out.end(), [](const FaultEntry& a, const FaultEntry& b) {
    if (a.address != b.address) return a.address < b.address;
    return a.is_write < b.is_write;
  });
  return out;
}

std::string FaultTable::report() const {
  std::string out;
  char line[96];
  for (const FaultEntry& e : sorted()) {
    std::snprintf(line, sizeof line, "0x%08x %s%u x%llu\n", e.address,
                  e.is_write ? "w" : "r", e.size,
                  static_cast<unsigned long long>(e.count));
    out += line;
  }
  if (dropped != 0) {
    std::snprintf(line, sizeof line, "(%llu more unique faults not recorded)\n",
                  static_cast<unsigned long long>(dropped));
    out += line;
  }
  return out;
}

}  // namespace vexil::mem
