// The function table, its dispatch cache, the interpreted ranges, the
// active-frame stack and the current hooks.
#include "sh4/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "sh4/dispatch_detail.h"
#include "sh4/runtime.h"
#include "sh4/trace.h"

namespace vexil::sh4 {
namespace {

// A direct-mapped cache of exact lookups. An empty slot holds an address no
// 29-bit address equals, so a hit is one compare; a filled slot always holds
// a function.
struct CacheSlot {
  u32 address;
  EntryFn fn;
};
constexpr u32 kCacheSlots = 4096;
constexpr CacheSlot kEmptySlot{~0u, nullptr};
struct Cache {
  CacheSlot slots[kCacheSlots];
};
constexpr Cache empty_cache() {
  Cache c{};
  for (CacheSlot& s : c.slots) s = kEmptySlot;
  return c;
}
// Constant-initialised: usable from any static initialiser.
constinit Cache g_cache = empty_cache();

inline CacheSlot& cache_slot(u32 a) { return g_cache.slots[(a >> 1) & (kCacheSlots - 1)]; }

void clear_cache() { std::fill(std::begin(g_cache.slots), std::end(g_cache.slots), kEmptySlot); }

std::vector<FunctionEntry>& table() {
  static std::vector<FunctionEntry> t;
  return t;
}

struct InterpretedRanges {
  u32 lo = 0;
  u32 hi = 0;
  std::vector<std::pair<u32, u32>> functions;  // disjoint, sorted
  bool any = false;
};
InterpretedRanges& interpreted() {
  static InterpretedRanges r;
  return r;
}

Hooks* g_hooks = nullptr;

// The active-frame stack: every function entered in the middle that is still
// running, at any depth, so that exclusion is exact.
struct Frame {
  const FunctionEntry* entry;
  u32 pc;  // 29-bit: the address it was entered for
  bool by_call;
  detail::MiddleCall call;  // when by_call
};
struct FrameStack {
  FrameStack() { frames.reserve(64); }
  std::vector<Frame> frames;
};
thread_local FrameStack t_frames;

// Restores the depth on every way out of a resumed body.
class FrameGuard {
 public:
  explicit FrameGuard(std::size_t depth) : depth_(depth) {}
  ~FrameGuard() { t_frames.frames.resize(depth_); }
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

 private:
  std::size_t depth_;
};

bool entry_order(const FunctionEntry& a, const FunctionEntry& b) {
  if (a.start != b.start) return a.start < b.start;
  return (a.signature != nullptr) > (b.signature != nullptr);
}

EntryFn lookup_uncached(u32 address, u32 a, Memory* memory) {
  if (is_interpreted_address(a)) return nullptr;
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), a,
                             [](const FunctionEntry& e, u32 v) { return e.start < v; });
  bool signed_seen = false;
  for (; it != t.end() && it->start == a; ++it) {
    if (it->signature == nullptr) {
      // A start that also has signed variants is never cached: guest memory
      // may come to match one of them later.
      if (!signed_seen && it->entry != nullptr) cache_slot(a) = CacheSlot{a, it->entry};
      return it->entry;
    }
    signed_seen = true;
    if (detail::signature_matches(*it, memory, address)) return it->entry;
  }
  return nullptr;
}

inline EntryFn lookup(u32 address, Memory* memory) {
  const u32 a = address & kAddr29;
  const CacheSlot& s = cache_slot(a);
  if (s.address == a) return s.fn;
  return lookup_uncached(address, a, memory);
}

void trace_hook_call(const Context* c, u32 target) {
  std::fprintf(stderr,
               "hook: call_indirect 0x%08x from pc 0x%08x pr 0x%08x r15 0x%08x r0 %08x "
               "r1 %08x r2 %08x r3 %08x\n",
               target, c->pc, c->pr, c->r[15], c->r[0], c->r[1], c->r[2], c->r[3]);
}

}  // namespace

namespace detail {

bool signature_matches(const FunctionEntry& e, Memory* memory, u32 address) {
  if (e.signature == nullptr) return true;
  if (memory == nullptr) return false;
  for (u32 i = 0; i < e.signature_length; ++i) {
    if (memory->read16(address + 2 * i) != e.signature[i]) return false;
  }
  return true;
}

std::size_t upper_index(u32 a) {
  const auto& t = table();
  auto it = std::upper_bound(t.begin(), t.end(), a,
                             [](u32 v, const FunctionEntry& e) { return v < e.start; });
  return static_cast<std::size_t>(it - t.begin());
}

}  // namespace detail

void register_translated_functions(const FunctionEntry* entries, size_t count) {
  clear_cache();
  auto& t = table();
  t.reserve(t.size() + count);
  for (size_t i = 0; i < count; ++i) {
    FunctionEntry e = entries[i];
    e.start &= kAddr29;
    e.end &= kAddr29;
    t.push_back(e);
  }
  std::stable_sort(t.begin(), t.end(), entry_order);
}

const std::vector<FunctionEntry>& function_table() { return table(); }

EntryFn lookup_translated(u32 address, Memory* memory) { return lookup(address, memory); }

const FunctionEntry* find_containing_function(u32 address, Memory* memory) {
  const u32 a = address & kAddr29;
  const auto& t = table();
  std::size_t i = detail::upper_index(a);
  for (std::size_t walked = 0; i > 0 && walked < detail::kContainingWalk; ++walked) {
    const FunctionEntry& e = t[--i];
    if (e.end != 0 && e.start <= a && a < e.end &&
        detail::signature_matches(e, memory, e.start)) {
      return &e;
    }
  }
  return nullptr;
}

namespace {

// Everything but a cache hit: the trace, the search, a body entered in the
// middle, the machine model.
[[gnu::noinline]] void call_indirect_slow(Context* c, Memory* m, u32 target) {
  if (trace_switches().hook &&
      (target < 0x0C010000u || (target >= 0x8C001000u && target < 0x8C00100Cu))) {
    trace_hook_call(c, target);
  }
  if (EntryFn fn = lookup(target, m)) {
    fn(c, m);
    return;
  }
  const u32 a = target & kAddr29;
  if (!is_interpreted_address(a)) {
    const FunctionEntry* e = find_containing_function(target, m);
    if (e != nullptr && e->resume != nullptr) {
      const detail::MiddleCall call{target, c->pc};
      // Blocks are numbered by their 29-bit addresses.
      c->pc = a;
      detail::enter_with_frame(c, m, a, e, &call);
      return;
    }
  }
  if (Hooks* h = g_hooks) {
    h->call_untranslated(c, m, target);
    return;
  }
  throw std::runtime_error("untranslated call target " + hex_string(target) + " from pc " +
                           hex_string(c->pc));
}

}  // namespace

// A cache hit costs one slot compare and the call, with no stack frame of
// its own; while the hook trace is on, every call takes the full path.
void call_indirect(Context* c, Memory* m, u32 target) {
  if (!trace_switches().hook) [[likely]] {
    const u32 a = target & kAddr29;
    const CacheSlot& s = cache_slot(a);
    if (s.address == a) [[likely]] return s.fn(c, m);
  }
  call_indirect_slow(c, m, target);
}

void enter_with_frame(Context* c, Memory* m, u32 pc, const FunctionEntry* entry) {
  detail::enter_with_frame(c, m, pc, entry, nullptr);
}

namespace detail {

void enter_with_frame(Context* c, Memory* m, u32 pc, const FunctionEntry* entry,
                      const MiddleCall* call) {
  auto& frames = t_frames.frames;
  FrameGuard guard(frames.size());
  frames.push_back(Frame{entry, pc & kAddr29, call != nullptr,
                         call != nullptr ? *call : MiddleCall{0, 0}});
  entry->resume(c, m, pc);
}

const MiddleCall* middle_call_for(u32 a) {
  const auto& f = t_frames.frames;
  if (f.empty() || !f.back().by_call || f.back().pc != a) return nullptr;
  return &f.back().call;
}

}  // namespace detail

u32 active_frame_depth() { return static_cast<u32>(t_frames.frames.size()); }

bool is_active_frame(const FunctionEntry* entry) {
  const auto& f = t_frames.frames;
  return std::any_of(f.begin(), f.end(), [entry](const Frame& x) { return x.entry == entry; });
}

void poll_interrupts(Context* c, Memory* m) {
  if (Hooks* h = g_hooks) {
    h->poll(c, m);
  } else {
    c->next_poll = kNoPoll;
  }
}

Hooks* current_hooks() { return g_hooks; }
void set_current_hooks(Hooks* hooks) { g_hooks = hooks; }

void set_interpreted_range(u32 lo, u32 hi) {
  auto& r = interpreted();
  r.lo = lo & kAddr29;
  r.hi = hi & kAddr29;
  r.any = r.lo < r.hi || !r.functions.empty();
  clear_cache();
}

void set_interpreted_functions(const std::vector<std::pair<u32, u32>>& ranges) {
  std::vector<std::pair<u32, u32>> pairs;
  for (const auto& [lo, hi] : ranges) {
    if (hi > lo) pairs.emplace_back(lo & kAddr29, hi & kAddr29);
  }
  std::sort(pairs.begin(), pairs.end());
  // Merge overlapping and adjacent pairs, so that a function nested in
  // another listed one cannot hide the rest of the outer range.
  std::vector<std::pair<u32, u32>> merged;
  for (const auto& p : pairs) {
    if (p.second <= p.first) continue;  // empty after masking
    if (!merged.empty() && p.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, p.second);
    } else {
      merged.push_back(p);
    }
  }
  auto& r = interpreted();
  r.functions = std::move(merged);
  r.any = r.lo < r.hi || !r.functions.empty();
  clear_cache();
}

bool is_interpreted_address(u32 address29) {
  const auto& r = interpreted();
  if (!r.any) return false;
  if (r.lo <= address29 && address29 < r.hi) return true;
  const auto& f = r.functions;
  auto it = std::upper_bound(f.begin(), f.end(), address29,
                             [](u32 v, const std::pair<u32, u32>& p) { return v < p.first; });
  if (it == f.begin()) return false;
  --it;
  return address29 < it->second;
}

std::string hex_string(u32 value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", value);
  return buf;
}

void reset_dispatch_state() {
  table().clear();
  auto& r = interpreted();
  r = InterpretedRanges{};
  clear_cache();
}

}  // namespace vexil::sh4
