// vexil::mem::DcMemory: the console's whole guest address space.
//
// It owns the six memories as plain byte arrays that never move, decodes
// every 32-bit guest address into one of them, an on-chip register, the
// store-queue buffer or a memory-mapped device, and records accesses that hit
// nothing. Main RAM has a fast path inside each access slot; everything else,
// and main RAM while the write hash or the watch is on, takes the slow path.
//
// Every array has zeroed tail padding, so an access that straddles the end of
// an array reads or writes the padding instead of host memory beyond it (the
// spilled bytes are not mirrored). Accesses are never checked for alignment.
#pragma once
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "mem/fault_table.h"
#include "mem/mmio.h"
#include "mem/utlb.h"
#include "sh4/memory.h"
#include "sh4/types.h"

namespace vexil::mem {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "guest memory is accessed as host little-endian values");

inline constexpr u32 kMainRamSize = 0x1000000;  // 16 MiB
inline constexpr u32 kVramSize = 0x800000;      // 8 MiB, 64-bit bus layout
inline constexpr u32 kSoundRamSize = 0x200000;  // 2 MiB
inline constexpr u32 kBiosSize = 0x200000;      // 2 MiB, data only
inline constexpr u32 kFlashSize = 0x20000;      // 128 KiB
inline constexpr u32 kOcRamSize = 0x2000;       // 8 KiB operand cache as RAM
inline constexpr u32 kArrayPadding = 16;        // zeroed bytes after each array

// Offset in the 32-bit view of video RAM -> offset in the 64-bit layout.
// Bit 22 picks the bank (32-bit half of each 64-bit word), bits 2-21 the
// 64-bit word, bits 0-1 the byte; bit 23 is ignored.
constexpr u32 vram32_to_64(u32 o) {
  return (((o >> 22) & 1) << 2) | (o & 3) | (((o >> 2) << 3) & 0x7FFFFF);
}

struct DeviceRange {
  u32 begin;  // half-open [begin, end)
  u32 end;
  MmioHandler* handler;  // not owned; null makes the range unmapped
};

// Indices of DcMemory::counters.
enum : u32 {
  kCounterSqTranslated = 0,  // store-queue bursts translated by the UTLB
  kCounterUtlbMisses = 1,
  kCounterSqVramBursts = 2,
  kCounterSqVramBytes = 3,
};

class DcMemory;

// A switch or hook of DcMemory whose every assignment re-derives what the
// memory keeps derived from them (the fast-path key, the hashed-value mask),
// so that each access tests one word instead of every switch.
template <typename T>
class MemorySwitch {
 public:
  MemorySwitch(DcMemory& owner, T value) : value_(std::move(value)), owner_(owner) {}
  MemorySwitch(const MemorySwitch&) = delete;
  MemorySwitch& operator=(const MemorySwitch&) = delete;
  template <typename U>
  MemorySwitch& operator=(U&& value);
  operator const T&() const { return value_; }
  const T& get() const { return value_; }

 private:
  T value_;
  DcMemory& owner_;
};

class alignas(64) DcMemory final : public Memory {
 public:
  DcMemory();
  ~DcMemory() override;
  DcMemory(const DcMemory&) = delete;
  DcMemory& operator=(const DcMemory&) = delete;

  // ---- The fast-path state, right after the vtable pointer. ----
 private:
  u8* main_ram_;
  // Bits 26-28 of an address that may take the fast path: 0x0C000000 (main
  // RAM) while nothing observes writes, else a value no masked address has.
  u32 fast_key_ = kMainRamKey;
  static constexpr u32 kAreaBits = 0x1C000000;
  static constexpr u32 kMainRamKey = 0x0C000000;
  static constexpr u32 kNoFastPath = ~0u;
  // 4-byte values are hashed and logged as value & hash_mask_.
  u32 hash_mask_ = ~0u;
  template <typename T> friend class MemorySwitch;
  void refresh() {
    fast_key_ = observing() ? kNoFastPath : kMainRamKey;
    hash_mask_ = mask_segment ? 0x1FFFFFFF : ~0u;
  }

 public:
  // Watch range [begin, end) of 29-bit physical addresses; empty when
  // begin >= end.
  MemorySwitch<u32> watch_begin{*this, 1};
  MemorySwitch<u32> watch_end{*this, 0};
  // Fold every memory write into write_hash (moves all main-RAM accesses to
  // the slow path).
  MemorySwitch<bool> write_hash_enabled{*this, false};
  // 4-byte values are masked to 29 bits before hashing and logging.
  MemorySwitch<bool> mask_segment{*this, false};
  MemorySwitch<std::function<void(u32 address, u32 value, u32 size)>> watch_hook{*this, nullptr};

  // True while memory writes are folded into the hash or may be watched.
  bool observing() const {
    return write_hash_enabled || (watch_begin < watch_end && watch_hook.get());
  }
  // True when an access to a may take the main-RAM fast path: the one test
  // of address area, write hash and watch that every slot makes.
  bool fast_path(u32 a) const { return (a & kAreaBits) == fast_key_; }

  // ---- The eleven slots of vexil::Memory. ----
  byte read8(u32 a) override {
    if (fast_path(a)) [[likely]] return main_ram_[a & 0xFFFFFF];
    return read8_slow(a);
  }
  u16 read16(u32 a) override {
    if (fast_path(a)) [[likely]] return load<u16>(main_ram_ + (a & 0xFFFFFF));
    return read16_slow(a);
  }
  u32 read32(u32 a) override {
    if (fast_path(a)) [[likely]] return load<u32>(main_ram_ + (a & 0xFFFFFF));
    return read32_slow(a);
  }
  u64 read64(u32 a) override {
    if (fast_path(a)) [[likely]] return load<u64>(main_ram_ + (a & 0xFFFFFF));
    return read64_slow(a);
  }
  void write8(u32 a, byte v) override {
    if (fast_path(a)) [[likely]] { main_ram_[a & 0xFFFFFF] = v; return; }
    write8_slow(a, v);
  }
  void write16(u32 a, u16 v) override {
    if (fast_path(a)) [[likely]] { store<u16>(main_ram_ + (a & 0xFFFFFF), v); return; }
    write16_slow(a, v);
  }
  void write32(u32 a, u32 v) override {
    if (fast_path(a)) [[likely]] { store<u32>(main_ram_ + (a & 0xFFFFFF), v); return; }
    // Store-queue fills are the other frequent store; while nothing observes
    // writes they are a plain word store, as in the full decoder.
    if (fast_key_ == kMainRamKey && (a & 0xFC000000) == 0xE0000000) {
      sq[(a >> 2) & 15] = v;
      return;
    }
    write32_slow(a, v);
  }
  void write64(u32 a, u64 v) override {
    if (fast_path(a)) [[likely]] { store<u64>(main_ram_ + (a & 0xFFFFFF), v); return; }
    write64_slow(a, v);
  }
  // One word into the store-queue buffer: no hook, hash or count.
  void sq_write(u32 a, u32 v) override { sq[(a >> 2) & 15] = v; }
  // The 32-byte burst of queue (a >> 5) & 1.
  void sq_flush(u32 a) override;

  // The full decoders, callable directly by devices and the BIOS services;
  // they give the same results as the slots. read32_slow and write32_slow
  // also serve the on-chip control registers 0xFF000000-0xFF00003F.
  [[gnu::noinline]] byte read8_slow(u32 a);
  [[gnu::noinline]] u16 read16_slow(u32 a);
  [[gnu::noinline]] u32 read32_slow(u32 a);
  [[gnu::noinline]] u64 read64_slow(u32 a);
  [[gnu::noinline]] void write8_slow(u32 a, byte v);
  [[gnu::noinline]] void write16_slow(u32 a, u16 v);
  [[gnu::noinline]] void write32_slow(u32 a, u32 v);
  [[gnu::noinline]] void write64_slow(u32 a, u64 v);

  // ---- Device registry. ----
  // [begin, end) of 29-bit physical addresses; the first matching range in
  // registration order wins. No overlap check.
  void map_region(u32 begin, u32 end, MmioHandler* handler);
  // [begin, end) of full P4 addresses (0xE4000000 up, outside the UTLB's
  // 0xF6000000-0xF7FFFFFF).
  void map_p4_region(u32 begin, u32 end, MmioHandler* handler);
  const std::vector<DeviceRange>& area_ranges() const { return area_ranges_; }
  const std::vector<DeviceRange>& p4_ranges() const { return p4_ranges_; }

  // ---- The six memories (each followed by kArrayPadding zeroed bytes). ----
  u8* main_ram() { return main_ram_; }
  u8* vram() { return vram_.get(); }
  u8* sound_ram() { return sound_ram_.get(); }
  u8* bios() { return bios_.get(); }
  u8* flash() { return flash_.get(); }
  u8* oc_ram() { return oc_ram_.get(); }
  const u8* main_ram() const { return main_ram_; }
  const u8* vram() const { return vram_.get(); }
  const u8* sound_ram() const { return sound_ram_.get(); }
  const u8* bios() const { return bios_.get(); }
  const u8* flash() const { return flash_.get(); }
  const u8* oc_ram() const { return oc_ram_.get(); }
  static constexpr u32 main_ram_size() { return kMainRamSize; }
  static constexpr u32 vram_size() { return kVramSize; }
  static constexpr u32 sound_ram_size() { return kSoundRamSize; }
  static constexpr u32 bios_size() { return kBiosSize; }
  static constexpr u32 flash_size() { return kFlashSize; }
  static constexpr u32 oc_ram_size() { return kOcRamSize; }

  // ---- Hooks and switches. Each hook is called only when set. ----
  // Before every access that reaches a device handler (scheduler catch-up).
  std::function<void()> sync_hook;
  // Every byte range [begin, end) of video RAM written outside the fast
  // path, as offsets of the 64-bit layout, never past kVramSize.
  std::function<void(u32 begin, u32 end)> vram_write_hook;
  u64 write_hash = 0;
  u64 write_count = 0;
  // Window [from, to) of write indices passed to write_log_hook.
  u64 write_log_from = ~u64{0};
  u64 write_log_to = 0;
  std::function<void(u64 index, u32 address, u64 value, u32 size)> write_log_hook;
  // Every access that hits nothing (called before it is recorded).
  std::function<void(u32 address, u32 size, bool is_write)> unmapped_hook;

  // ---- On-chip control registers (0xFF000000-0xFF00003F). ----
  // The exception model writes TRA, EXPEVT and INTEVT directly.
  u32 TRA = 0;
  u32 EXPEVT = 0;
  u32 INTEVT = 0;
  u32 QACR0 = 0;  // bits 2-4 only
  u32 QACR1 = 0;
  // The other words, by word index: MMUCR is word 4 (AT = bit 0).
  u32 onchip[16] = {};
  static constexpr u32 kOnchipBase = 0xFF000000;
  static constexpr u32 kMmucrWord = 4;
  u32 mmucr() const { return onchip[kMmucrWord]; }

  // Store-queue buffer: SQ0 = words 0-7, SQ1 = words 8-15.
  u32 sq[16] = {};
  u64 counters[4] = {};
  Utlb utlb;
  FaultTable fault_table;

 private:
  template <typename T>
  static T load(const u8* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <typename T>
  static void store(u8* p, T v) {
    std::memcpy(p, &v, sizeof v);
  }

  struct Hit;
  [[gnu::always_inline]] inline Hit decode(u32 a, u32 size, bool is_write);
  MmioHandler* find(const std::vector<DeviceRange>& ranges, u32 a) const;
  void unmapped(u32 a, u32 size, bool is_write);
  inline void observe(u32 a, u32 value, u32 size);
  [[gnu::noinline]] void observe_with_hooks(u32 a, u32 value, u32 size);
  inline void fold(u32 a, u64 v, u32 size);
  template <typename T> inline void observe_written(u32 a, T v);
  [[gnu::noinline]] void sq_flush_slow(u32 a, u32 target, const u32* words);
  [[gnu::noinline]] u32 read_onchip(u32 a) const;
  [[gnu::noinline]] void write_onchip(u32 a, u32 v);
  template <typename T> inline T read_slow(u32 a);
  template <typename T> inline void write_slow(u32 a, T v);
  template <typename T> [[gnu::noinline]] T read_decoded(u32 a);
  template <typename T> [[gnu::noinline]] void write_decoded(u32 a, T v);
  void vram32_copy_in(u32 o, const u8* src, u32 n);
  void vram32_copy_out(u32 o, u8* dst, u32 n) const;
  void vram_written(u32 off64, u32 n);

  std::unique_ptr<u8[]> main_ram_owner_;
  std::unique_ptr<u8[]> vram_;
  std::unique_ptr<u8[]> sound_ram_;
  std::unique_ptr<u8[]> bios_;
  std::unique_ptr<u8[]> flash_;
  std::unique_ptr<u8[]> oc_ram_;
  std::vector<DeviceRange> area_ranges_;
  std::vector<DeviceRange> p4_ranges_;
};

template <typename T>
template <typename U>
MemorySwitch<T>& MemorySwitch<T>::operator=(U&& value) {
  value_ = std::forward<U>(value);
  owner_.refresh();
  return *this;
}

}  // namespace vexil::mem
