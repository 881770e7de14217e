/*
 * Backs guest memory with one masked byte array and stands in for the machine hooks, recording
 * what translated code does to both. Reads and writes go through the shared byte helpers, bump a
 * counter and, if logging is on, append a record. Each hook logs its event before running its
 * handler or default, so events stay in call order even when a handler triggers more hooks.
 */
#include "support/test_kit.h"

#include <cstring>

namespace vexil::testkit {

// The trailing parentheses zero the array; without them untouched guest memory would read as
// indeterminate bytes.
FlatMemory::FlatMemory() : ram_(new byte[kSize]()) {}
FlatMemory::~FlatMemory() = default;

void FlatMemory::note(char kind, u8 size, u32 address, u64 value) {
  if (log_accesses) accesses.push_back({kind, size, address, value});
}

// Byte-wise little-endian access; the mask keeps every byte inside the
// array, also for an access that straddles its end.
namespace {
// Builds the value from the highest byte down, masking each byte's address by itself: a 4-byte
// read at 0x0CFFFFFE takes offsets 0xFFFFFE, 0xFFFFFF, 0 and 1.
u64 get(const byte* ram, u32 address, int size) {
  u64 v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | ram[(address + i) & FlatMemory::kMask];
  return v;
}
void put(byte* ram, u32 address, int size, u64 v) {
  for (int i = 0; i < size; ++i) ram[(address + i) & FlatMemory::kMask] = static_cast<byte>(v >> (8 * i));
}
}  // namespace

byte FlatMemory::read8(u32 a) {
  ++read_count;
  const byte v = ram_[a & kMask];
  note('r', 1, a, v);
  return v;
}
u16 FlatMemory::read16(u32 a) {
  ++read_count;
  const u16 v = static_cast<u16>(get(ram_.get(), a, 2));
  note('r', 2, a, v);
  return v;
}
u32 FlatMemory::read32(u32 a) {
  ++read_count;
  const u32 v = static_cast<u32>(get(ram_.get(), a, 4));
  note('r', 4, a, v);
  return v;
}
u64 FlatMemory::read64(u32 a) {
  ++read_count;
  const u64 v = get(ram_.get(), a, 8);
  note('r', 8, a, v);
  return v;
}
void FlatMemory::write8(u32 a, byte v) {
  ++write_count;
  note('w', 1, a, v);
  ram_[a & kMask] = v;
}
void FlatMemory::write16(u32 a, u16 v) {
  ++write_count;
  note('w', 2, a, v);
  put(ram_.get(), a, 2, v);
}
void FlatMemory::write32(u32 a, u32 v) {
  ++write_count;
  note('w', 4, a, v);
  put(ram_.get(), a, 4, v);
}
void FlatMemory::write64(u32 a, u64 v) {
  ++write_count;
  note('w', 8, a, v);
  put(ram_.get(), a, 8, v);
}
// Store queue operations change neither RAM nor the counters; their only trace is the access
// record, so log_accesses must be set beforehand to see them.
void FlatMemory::sq_write(u32 a, u32 v) { note('q', 4, a, v); }
void FlatMemory::sq_flush(u32 a) { note('f', 0, a, 0); }

// Bypasses the counters and the log, so loading a program leaves no trace among the accesses a
// test checks.
void FlatMemory::load(u32 address, const void* bytes, std::size_t size) {
  const byte* src = static_cast<const byte*>(bytes);
  for (std::size_t i = 0; i < size; ++i) ram_[(address + i) & kMask] = src[i];
}

namespace {
u32 depth() { return sh4::active_frame_depth(); }
}  // namespace

void FakeHooks::poll(sh4::Context* c, Memory* m) {
  events.push_back({HookEvent::kPoll, c->pc, depth()});
  if (on_poll) {
    on_poll(c, m);
  } else {
    // Runs only without a handler; one that is set replaces this step and has to manage next_poll
    // itself.
    c->next_poll = sh4::kNoPoll;
  }
}
void FakeHooks::trapa(sh4::Context* c, Memory* m, u32 imm) {
  events.push_back({HookEvent::kTrapa, imm, depth()});
  if (on_trapa) on_trapa(c, m, imm);
}
void FakeHooks::rte(sh4::Context* c, Memory* m) {
  // Logs the pc before the default below overwrites it with SPC.
  events.push_back({HookEvent::kRte, c->pc, depth()});
  if (on_rte) {
    on_rte(c, m);
  } else {
    sh4::sh4_write_sr(c, c->ssr);
    c->pc = c->spc;
  }
}
void FakeHooks::call_untranslated(sh4::Context* c, Memory* m, u32 target) {
  events.push_back({HookEvent::kCallUntranslated, target, depth()});
  if (on_call_untranslated) on_call_untranslated(c, m, target);
}
void FakeHooks::resume_untranslated(sh4::Context* c, Memory* m, u32 pc) {
  events.push_back({HookEvent::kResumeUntranslated, pc, depth()});
  if (on_resume_untranslated) on_resume_untranslated(c, m, pc);
}
bool FakeHooks::in_exception() {
  events.push_back({HookEvent::kInException, in_exception_result ? 1u : 0u, depth()});
  return in_exception_result;
}
std::size_t FakeHooks::count(HookEvent::Kind kind) const {
  std::size_t n = 0;
  for (const auto& e : events) n += e.kind == kind;
  return n;
}

// The previous hooks are saved before the new ones go in, so nested scopes must end in reverse
// order to restore correctly.
ScopedHooks::ScopedHooks(sh4::Hooks* hooks) : previous_(sh4::current_hooks()) {
  sh4::set_current_hooks(hooks);
}
ScopedHooks::~ScopedHooks() { sh4::set_current_hooks(previous_); }

sh4::Context power_on_context() {
  sh4::Context c{};
  c.sr = sh4::kPowerOnSr;
  c.fpscr = sh4::kPowerOnFpscr;
  c.next_poll = 0;
  return c;
}

}  // namespace vexil::testkit
