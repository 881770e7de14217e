// The test kit for hand-written translated functions: a flat guest memory, a
// recording fake of the machine hooks, and helpers that spell the form of
// translated functions (poll points, returns) the way generated code does.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "sh4/translated_abi.h"

namespace vexil::testkit {

// 16 MB of RAM standing at 0x0C000000; every address is masked to the array
// (so P0/P1/P2 aliases and mirrors all reach the same bytes). Little-endian.
class FlatMemory : public Memory {
 public:
  static constexpr u32 kBase = 0x0C000000u;
  static constexpr u32 kSize = 16u << 20;
  static constexpr u32 kMask = kSize - 1;

  FlatMemory();
  ~FlatMemory() override;

  byte read8(u32 address) override;
  u16 read16(u32 address) override;
  u32 read32(u32 address) override;
  u64 read64(u32 address) override;
  void write8(u32 address, byte value) override;
  void write16(u32 address, u16 value) override;
  void write32(u32 address, u32 value) override;
  void write64(u32 address, u64 value) override;
  void sq_write(u32 address, u32 value) override;
  void sq_flush(u32 address) override;

  // Copies bytes to guest memory (masked, wrapping at the end of the array).
  void load(u32 address, const void* bytes, std::size_t size);
  byte* data() { return ram_.get(); }

  // One record per access when log_accesses is set.
  struct Access {
    char kind;    // 'r' read, 'w' write, 'q' sq_write, 'f' sq_flush
    u8 size;      // bytes (0 for sq_flush)
    u32 address;  // as given
    u64 value;
  };
  bool log_accesses = false;
  std::vector<Access> accesses;
  u64 read_count = 0;
  u64 write_count = 0;

 private:
  void note(char kind, u8 size, u32 address, u64 value);
  std::unique_ptr<byte[]> ram_;
};

// What the fake hooks saw, in order.
struct HookEvent {
  enum Kind { kPoll, kTrapa, kRte, kCallUntranslated, kResumeUntranslated, kInException };
  Kind kind;
  u32 value;  // imm / target / pc (the context's pc for poll and rte)
  u32 depth;  // active-frame depth at the call
};

// A recording Hooks. Each operation logs an event and then runs its
// handler when one is set; the defaults are the bare machine's:
//   poll: next_poll = kNoPoll;  rte: SR = SSR (sh4_write_sr), pc = SPC;
//   trapa, call_untranslated, resume_untranslated: nothing;
//   in_exception: in_exception_result.
class FakeHooks : public sh4::Hooks {
 public:
  void poll(sh4::Context* c, Memory* m) override;
  void trapa(sh4::Context* c, Memory* m, u32 imm) override;
  void rte(sh4::Context* c, Memory* m) override;
  void call_untranslated(sh4::Context* c, Memory* m, u32 target) override;
  void resume_untranslated(sh4::Context* c, Memory* m, u32 pc) override;
  bool in_exception() override;

  std::size_t count(HookEvent::Kind kind) const;

  std::vector<HookEvent> events;
  std::function<void(sh4::Context*, Memory*)> on_poll;
  std::function<void(sh4::Context*, Memory*, u32)> on_trapa;
  std::function<void(sh4::Context*, Memory*)> on_rte;
  std::function<void(sh4::Context*, Memory*, u32)> on_call_untranslated;
  std::function<void(sh4::Context*, Memory*, u32)> on_resume_untranslated;
  bool in_exception_result = false;
};

// Installs hooks as the current ones for a scope; restores the previous.
class ScopedHooks {
 public:
  explicit ScopedHooks(sh4::Hooks* hooks);
  ~ScopedHooks();
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  sh4::Hooks* previous_;
};

// A context in the power-on state (record zeroed, SR 0x700000F0, FPSCR
// 0x00040001, next_poll 0), without touching the host FP mode.
sh4::Context power_on_context();

}  // namespace vexil::testkit

// The form's helpers, as generated code writes them.
// A poll point whose continue address is PC.
#define VX_POLL(c, m, pc) ::vexil::sh4::poll_point((c), (m), (pc))
// An RTS (after its slot and cycle add) in a body entered with resume pc RP
// and PR HELD held at entry: returns from the host function, or leaves by a
// non-local return to PR.
#define VX_RTS(c, m, rp, held)                                                 \
  do {                                                                         \
    ::vexil::sh4::rts_return_check((c), (m), (rp) != 0, (held), (c)->pr);      \
    return;                                                                    \
  } while (0)
