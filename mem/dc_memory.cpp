#include "mem/dc_memory.h"

#include <algorithm>

namespace vexil::mem {

namespace {

constexpr u64 kHashPrime = 0x100000001B3ull;
constexpr u32 kPhys = 0x1FFFFFFF;

std::unique_ptr<u8[]> zeroed(u32 size) {
  return std::unique_ptr<u8[]>(new u8[size + kArrayPadding]());
}

bool is_main_ram(u32 a) { return (a & 0x1C000000) == 0x0C000000; }

}  // namespace

// Where an access lands. Memory hits carry a host pointer that may be read or
// written for up to 8 bytes (the tail padding covers any straddle).
struct DcMemory::Hit {
  enum Kind : u8 { kMemory, kVram32, kSq, kDevice, kUnmapped };
  Kind kind = kUnmapped;
  bool in_vram = false;  // kMemory inside video RAM (64-bit view)
  u8* ptr = nullptr;     // kMemory
  u32 offset = 0;        // kVram32: 32-bit-view offset; kSq: word; kMemory in vram: offset
  MmioHandler* handler = nullptr;
  u32 handler_address = 0;
};

DcMemory::DcMemory()
    : main_ram_owner_(zeroed(kMainRamSize)),
      vram_(zeroed(kVramSize)),
      sound_ram_(zeroed(kSoundRamSize)),
      bios_(zeroed(kBiosSize)),
      flash_(zeroed(kFlashSize)),
      oc_ram_(zeroed(kOcRamSize)) {
  main_ram_ = main_ram_owner_.get();
}

DcMemory::~DcMemory() = default;

void DcMemory::map_region(u32 begin, u32 end, MmioHandler* handler) {
  area_ranges_.push_back(DeviceRange{begin, end, handler});
}

void DcMemory::map_p4_region(u32 begin, u32 end, MmioHandler* handler) {
  p4_ranges_.push_back(DeviceRange{begin, end, handler});
}

MmioHandler* DcMemory::find(const std::vector<DeviceRange>& ranges, u32 a) const {
  for (const DeviceRange& r : ranges)
    if (r.begin <= a && a < r.end) return r.handler;  // first match decides
  return nullptr;
}

void DcMemory::unmapped(u32 a, u32 size, bool is_write) {
  if (unmapped_hook) unmapped_hook(a, size, is_write);
  fault_table.record(a, size, is_write);
}

inline DcMemory::Hit DcMemory::decode(u32 a, u32 size, bool is_write) {
  Hit h;
  // Bits 26-28 equal to 3 is main RAM here exactly as on the fast path, so
  // 0xEC000000-0xEFFFFFFF (inside P4) is main RAM as well: switching the
  // write hash or a watch on must never change what the guest sees.
  if (is_main_ram(a)) {
    h.kind = Hit::kMemory;
    h.ptr = main_ram_ + (a & 0xFFFFFF);
    return h;
  }
  MmioHandler* handler = nullptr;
  u32 handler_address = a;
  if (a >= 0xE0000000) {
    if (a < 0xE4000000) {
      h.kind = Hit::kSq;
      h.offset = (a >> 2) & 15;
      return h;
    }
    handler = (a >= 0xF6000000 && a < 0xF8000000) ? &utlb : find(p4_ranges_, a);
  } else if ((a >> 26) == 0x1F) {  // 0x7C000000-0x7FFFFFFF only
    h.kind = Hit::kMemory;
    h.ptr = oc_ram_.get() + (((a >> 1) & 0x1000) | (a & 0xFFF));
    return h;
  } else {
    const u32 p = a & kPhys;
    switch (p >> 26) {
      case 1:
        if (a & 0x1000000) {
          h.kind = Hit::kVram32;
          h.offset = a & 0x7FFFFF;
        } else {
          h.kind = Hit::kMemory;
          h.in_vram = true;
          h.offset = a & 0x7FFFFF;
          h.ptr = vram_.get() + h.offset;
        }
        return h;
      case 0: {
        const u32 f = a & 0x3FFFFFF;
        if (f < 0x200000) {
          h.kind = Hit::kMemory;
          h.ptr = bios_.get() + f;
          return h;
        }
        if (f < 0x400000) {
          h.kind = Hit::kMemory;
          h.ptr = flash_.get() + (a & 0x1FFFF);
          return h;
        }
        if (f >= 0x800000 && f < 0x1000000) {
          h.kind = Hit::kMemory;
          h.ptr = sound_ram_.get() + (a & 0x1FFFFF);
          return h;
        }
        break;
      }
      default:
        break;
    }
    handler = find(area_ranges_, p);
    handler_address = p;
  }
  if (handler == nullptr) {
    unmapped(a, size, is_write);
    return h;
  }
  if (sync_hook) sync_hook();
  h.kind = Hit::kDevice;
  h.handler = handler;
  h.handler_address = handler_address;
  return h;
}

// Folds one write into the write hash.
inline void DcMemory::fold(u32 a, u64 v, u32 size) {
  u64 h = write_hash;
  h = (h ^ (a & kPhys)) * kHashPrime;
  h = (h ^ v) * kHashPrime;
  h = (h ^ size) * kHashPrime;
  write_hash = h;
  write_count = write_count + 1;
}

// Observes a write: the hash and, while a write is to be logged or lies in
// the watch range, the hooks. Only the hooks' path is out of line, so that a
// hashed write needs no stack frame.
inline void DcMemory::observe(u32 a, u32 value, u32 size) {
  const bool hashing = write_hash_enabled.get();
  const u32 p = a & kPhys;
  if ((hashing && write_log_from <= write_count && write_count < write_log_to) ||
      (watch_begin.get() <= p && p < watch_end.get())) [[unlikely]] {
    observe_with_hooks(a, value, size);
    return;
  }
  if (hashing) fold(a, size == 4 ? value & hash_mask_ : value, size);
}

void DcMemory::observe_with_hooks(u32 a, u32 value, u32 size) {
  if (write_hash_enabled.get()) {
    const u64 v = size == 4 ? value & hash_mask_ : value;
    const u64 n = write_count;
    if (write_log_from <= n && n < write_log_to && write_log_hook)
      write_log_hook(n, a, v, size);
    fold(a, v, size);
  }
  const u32 p = a & kPhys;
  if (watch_begin.get() <= p && p < watch_end.get() && watch_hook.get())
    watch_hook.get()(a, value, size);
}

void DcMemory::vram_written(u32 off64, u32 n) {
  if (!vram_write_hook) return;
  // Bytes that spill into the padding are not video RAM.
  vram_write_hook(off64, std::min(off64 + n, kVramSize));
}

// The 32-bit view interleaves two banks word by word, so an access is moved
// in pieces that never cross a 4-byte word, each translated on its own; the
// data then reads back the same through this view.
void DcMemory::vram32_copy_in(u32 o, const u8* src, u32 n) {
  while (n != 0) {
    const u32 len = std::min(n, 4 - (o & 3));
    const u32 off = vram32_to_64(o);
    if (len == 4)  // whole words (bursts, aligned accesses): one store each
      std::memcpy(vram_.get() + off, src, 4);
    else
      std::memcpy(vram_.get() + off, src, len);
    vram_written(off, len);
    o += len;
    src += len;
    n -= len;
  }
}

void DcMemory::vram32_copy_out(u32 o, u8* dst, u32 n) const {
  while (n != 0) {
    const u32 len = std::min(n, 4 - (o & 3));
    std::memcpy(dst, vram_.get() + vram32_to_64(o), len);
    o += len;
    dst += len;
    n -= len;
  }
}

// Main RAM is the common slow case (while writes are observed): it is tested
// before anything needs a stack frame.
template <typename T>
inline T DcMemory::read_slow(u32 a) {
  if (is_main_ram(a)) [[likely]] return load<T>(main_ram_ + (a & 0xFFFFFF));
  return read_decoded<T>(a);
}

template <typename T>
inline void DcMemory::write_slow(u32 a, T v) {
  if (is_main_ram(a)) [[likely]] {
    store<T>(main_ram_ + (a & 0xFFFFFF), v);
    observe_written(a, v);
    return;
  }
  write_decoded<T>(a, v);
}

template <typename T>
T DcMemory::read_decoded(u32 a) {
  constexpr u32 n = sizeof(T);
  const Hit h = decode(a, n, false);
  switch (h.kind) {
    case Hit::kMemory:
      return load<T>(h.ptr);
    case Hit::kVram32: {
      T v;
      vram32_copy_out(h.offset, reinterpret_cast<u8*>(&v), n);
      return v;
    }
    case Hit::kSq:
      // The access starts at the selected word; bits 0-1 pick no byte.
      if constexpr (n == 8)
        return u64{sq[h.offset]} | (u64{sq[(h.offset + 1) & 15]} << 32);
      else
        return static_cast<T>(sq[h.offset]);
    case Hit::kDevice:
      if constexpr (n == 8) {
        const u64 lo = h.handler->read(h.handler_address, 4);
        const u64 hi = h.handler->read(h.handler_address + 4, 4);
        return lo | (hi << 32);
      } else {
        return static_cast<T>(h.handler->read(h.handler_address, n));
      }
    case Hit::kUnmapped:
      break;
  }
  return 0;
}

template <typename T>
void DcMemory::write_decoded(u32 a, T v) {
  constexpr u32 n = sizeof(T);
  const Hit h = decode(a, n, true);
  switch (h.kind) {
    case Hit::kMemory:
      store<T>(h.ptr, v);
      if (h.in_vram) vram_written(h.offset, n);
      break;
    case Hit::kVram32:
      vram32_copy_in(h.offset, reinterpret_cast<const u8*>(&v), n);
      break;
    case Hit::kSq:
      if constexpr (n == 8) {
        sq[h.offset] = static_cast<u32>(v);
        sq[(h.offset + 1) & 15] = static_cast<u32>(v >> 32);
      } else if constexpr (n == 4) {
        sq[h.offset] = v;
      } else {
        u8* w = reinterpret_cast<u8*>(&sq[h.offset]);
        store<T>(w, v);
      }
      break;
    case Hit::kDevice:
      // Device writes are never observed.
      if constexpr (n == 8) {
        h.handler->write(h.handler_address, static_cast<u32>(v), 4);
        h.handler->write(h.handler_address + 4, static_cast<u32>(v >> 32), 4);
      } else {
        h.handler->write(h.handler_address, v, n);
      }
      return;
    case Hit::kUnmapped:
      return;
  }
  if (observing()) observe_written(a, v);
}

// write64 is observed as two 4-byte writes.
template <typename T>
inline void DcMemory::observe_written(u32 a, T v) {
  if constexpr (sizeof(T) == 8) {
    observe(a, static_cast<u32>(v), 4);
    observe(a + 4, static_cast<u32>(v >> 32), 4);
  } else {
    observe(a, v, sizeof(T));
  }
}

byte DcMemory::read8_slow(u32 a) { return read_slow<u8>(a); }
u16 DcMemory::read16_slow(u32 a) { return read_slow<u16>(a); }
u64 DcMemory::read64_slow(u32 a) { return read_slow<u64>(a); }
void DcMemory::write8_slow(u32 a, byte v) { write_slow<u8>(a, v); }
void DcMemory::write16_slow(u32 a, u16 v) { write_slow<u16>(a, v); }
void DcMemory::write64_slow(u32 a, u64 v) { write_slow<u64>(a, v); }

u32 DcMemory::read32_slow(u32 a) {
  if (is_main_ram(a)) [[likely]] return load<u32>(main_ram_ + (a & 0xFFFFFF));
  if ((a & ~0x3Fu) == kOnchipBase) return read_onchip(a);
  return read_decoded<u32>(a);
}

void DcMemory::write32_slow(u32 a, u32 v) {
  if (is_main_ram(a)) [[likely]] {
    store<u32>(main_ram_ + (a & 0xFFFFFF), v);
    observe(a, v, 4);
    return;
  }
  if ((a & ~0x3Fu) == kOnchipBase) return write_onchip(a, v);
  write_decoded<u32>(a, v);
}

u32 DcMemory::read_onchip(u32 a) const {
  const u32 w = (a >> 2) & 15;
  switch (w) {
    case 8: return TRA;
    case 9: return EXPEVT;
    case 10: return INTEVT;
    case 14: return QACR0;
    case 15: return QACR1;
    default: return onchip[w];
  }
}

void DcMemory::write_onchip(u32 a, u32 v) {
  const u32 w = (a >> 2) & 15;
  switch (w) {
    case kMmucrWord:
      onchip[w] = v & ~4u;
      if (v & 4) utlb.invalidate_all();  // TI
      break;
    case 8: TRA = v & 0x3FC; break;
    case 9: EXPEVT = v & 0xFFF; break;
    case 10: INTEVT = v & 0xFFF; break;
    case 14: QACR0 = v & 0x1C; break;
    case 15: QACR1 = v & 0x1C; break;
    default: onchip[w] = v; break;
  }
}

void DcMemory::sq_flush(u32 a) {
  const u32 q = (a >> 5) & 1;
  const u32 target = ((q ? QACR1 : QACR0) << 24) | (a & 0x03FFFFE0);
  // A burst into main RAM with nothing to translate or observe is one copy.
  if (fast_path(target) && !(mmucr() & 1)) [[likely]] {
    std::memcpy(main_ram_ + (target & 0xFFFFFF), &sq[q * 8], 32);
    return;
  }
  sq_flush_slow(a, target, &sq[q * 8]);
}

// target: the QACR form of the burst's address; words: the queue's eight.
void DcMemory::sq_flush_slow(u32 a, u32 target, const u32* words) {
  if (mmucr() & 1) {  // AT
    u32 translated;
    if (utlb.translate(a, &translated)) {
      target = translated;
      ++counters[kCounterSqTranslated];
    } else {
      ++counters[kCounterUtlbMisses];  // falls back to the QACR address
    }
  }
  // The target is 32-byte aligned and below 0x20000000: a memory hit never
  // straddles the end of its array.
  const Hit h = decode(target, 4, true);
  switch (h.kind) {
    case Hit::kMemory:
      std::memcpy(h.ptr, words, 32);
      if (h.in_vram) {
        ++counters[kCounterSqVramBursts];
        counters[kCounterSqVramBytes] += 32;
        vram_written(h.offset, 32);
      }
      break;
    case Hit::kVram32:
      ++counters[kCounterSqVramBursts];
      counters[kCounterSqVramBytes] += 32;
      vram32_copy_in(h.offset, reinterpret_cast<const u8*>(words), 32);
      break;
    case Hit::kDevice:
      h.handler->write_block(h.handler_address, words);  // not observed
      return;
    case Hit::kSq:  // unreachable: the target is physical
    case Hit::kUnmapped:
      return;
  }
  if (observing())
    for (u32 i = 0; i < 8; ++i) observe(target + 4 * i, words[i], 4);
}

}  // namespace vexil::mem
