// The ARM7 run loop: Arm7::run with the watch variable and its register dumps,
// FIQ entry, and the loop itself, which decodes each word once into a cache
// of entries and executes the common cases on inlined paths with its state in
// locals, falling back to the dispatch table for the rest.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aica/arm7_block_transfer.h"
#include "aica/arm7_data_processing.h"
#include "aica/arm7_multiply.h"
#include "aica/arm7_ops.h"
#include "aica/arm7_transfer.h"

namespace vexil::aica::arm7_ops {

// ---------------------------------------------------------------------------
// The run loop's inlined paths. They cover what needs neither the AICA
// registers nor a change of mode or status word: data processing with any
// operand form and a destination other than r15, MUL and MLA, single
// transfers within sound RAM, block transfers without S within sound RAM, B
// and BL. `decode` picks one for each word; a path that meets a case it does
// not cover returns false, before it has changed anything, and the word goes
// through the table. The paths live in their families' headers, beside the
// table handlers they share their code with; the branches are here.

// B and BL for the run loop, which holds the next fetch address + 8 (the
// branch's own address + 12): the target and the link follow from it without
// reading r15. The loop sets r15 itself (the target + 4, as the table's
// branch handler leaves it) when it stops or an instruction reads it.
template <bool link, class Budget, class O>
[[gnu::always_inline]] inline void loop_branch(u32* r, const O& o, u32& pc8, Budget& budget) {
  budget += 3;
  if constexpr (link) r[14] = pc8 - 8;
  pc8 += o.branch_offset() + 4;
}

// The run loop's bodies, numbered as `decode` returns them (the order of the
// loop's label table): a condition test or an r15 store (the body proper is
// then `next`), B and BL with their condition tested in place, then one body
// per family, operand form and fixed bit.
namespace body {
constexpr u32 slow = 0;         // the table handler
constexpr u32 never = 1;        // condition 15
constexpr u32 cond = 2;         // + condition 0-13
constexpr u32 b = 16;           // + condition 0-14
constexpr u32 bl = 31;          // + condition 0-14
constexpr u32 mul = 46;         // + accumulate * 2 + S
constexpr u32 xfer_imm = 50;    // + bits 24-20
constexpr u32 xfer_reg = 82;    // + bits 24-20 * 4 + shift type
constexpr u32 block = 210;      // + P U W L (S clear)
constexpr u32 dp = 226;         // + (opcode * 2 + S) * 13 + operand form
constexpr u32 with_r15 = 642;   // sets r15, then `next`
constexpr u32 count = 643;
}  // namespace body

struct Bodies {
  u32 body, next;
};

// Fills `d` from `word` and picks its bodies. A pure function of the word,
// which is what lets an entry serve every address and mode that fetches it.
// The loop does not store r15 each step: a body that reads r15 is reached
// through a condition test or `with_r15`, which store it first, and what
// would write r15 without branching goes through the table.
[[gnu::noinline]] Bodies decode(u32 word, Arm7Decoded& d) {
  const Word w{word};
  d.word = word;
  d.imm = 0;
  d.field0 = u8(w.field0());
  d.field8 = u8(w.field8());
  d.field12 = u8(w.field12());
  d.field16 = u8(w.field16());
  d.amount = u8(w.amount());
  d.rot = u8(w.rot());
  d.count = 0;
  const u32 cond = word >> 28;
  if (cond == 15) return {body::never, body::never};
  const u32 hi = (word >> 20) & 0xFFu;
  const u32 lo = (word >> 4) & 15;
  if (hi >= 0xA0 && hi < 0xC0) {
    d.imm = w.branch_offset();
    return {((hi & 0x10) ? body::bl : body::b) + cond, body::slow};
  }
  u32 k = body::slow;
  bool reads_r15 = false;
  const bool r15_at0 = w.field0() == 15, r15_at8 = w.field8() == 15;
  const bool r15_at12 = w.field12() == 15, r15_at16 = w.field16() == 15;
  if (hi < 0x40) {
    const u32 op = (hi >> 1) & 15;
    const u32 S = hi & 1;
    if (hi < 0x20 && (lo & 9) == 9) {
      // Bits 7 and 4 set: MUL and MLA here, the long multiplies, swaps and
      // halfword transfers through the table.
      if (lo == 9 && hi < 0x04 && !r15_at16) k = body::mul + (hi & 3);
      reads_r15 = r15_at0 || r15_at8 || r15_at12;
    } else if (!(op >= 8 && op <= 11 && !S) && !r15_at12) {
      u32 form;
      if (hi >= 0x20) {
        form = 8;
        d.imm = w.imm();
      } else if (lo & 1) {
        form = 4 + ((lo >> 1) & 3);
      } else {
        form = (lo >> 1) & 3;
        if (w.amount() == 0) form += 9;
      }
      k = body::dp + (op * 2 + S) * 13 + form;
      // The register-shift forms add 4 to r15 whatever they read.
      reads_r15 = r15_at16 || (form != 8 && r15_at0) || (form >= 4 && form < 8);
    }
  } else if (hi < 0x80) {
    const bool reg = hi >= 0x60;
    const bool P = hi & 0x10, B = hi & 0x04, W = hi & 0x02, L = hi & 0x01;
    // Write-back into r15, and the loads into r15 that do not branch.
    const bool writes_r15 = (r15_at16 && (!P || W)) || (L && r15_at12 && (B || (!reg && !P && W)));
    if (!writes_r15) {
      if (!reg) {
        d.imm = w.offset12();
        k = body::xfer_imm + (hi & 31);
      } else if (!(lo & 1)) {
        k = body::xfer_reg + (hi & 31) * 4 + ((lo >> 1) & 3);
      }
    }
    reads_r15 = r15_at16 || (reg && r15_at0) || (!L && r15_at12);
  } else if (hi < 0xA0) {
    // Not the S forms, not an empty list, and no write-back into r15.
    const bool W = hi & 2, L = hi & 1;
    if (!(hi & 0x04) && w.list() != 0 && !(W && r15_at16)) {
      d.imm = w.list();
      d.count = u8(block_count(w.list()));
      k = body::block + (((hi >> 1) & 0x0C) | (hi & 3));
    }
    reads_r15 = r15_at16 || (!L && (w.list() & 0x8000u));
  }
  if (cond != 14) return {body::cond + cond, k};
  if (reads_r15 && k != body::slow) return {body::with_r15, k};
  return {k, k};
}
// A condition known at compile time, on the run loop's flags.
template <u32 cond>
[[gnu::always_inline]] inline bool condition_is(const LoopFlags& f) {
  const bool n = f.n_set(), z = f.z_set(), c = f.c() != 0, v = f.v_set();
  if constexpr (cond == 0) return z;
  else if constexpr (cond == 1) return !z;
  else if constexpr (cond == 2) return c;
  else if constexpr (cond == 3) return !c;
  else if constexpr (cond == 4) return n;
  else if constexpr (cond == 5) return !n;
  else if constexpr (cond == 6) return v;
  else if constexpr (cond == 7) return !v;
  else if constexpr (cond == 8) return c && !z;
  else if constexpr (cond == 9) return !c || z;
  else if constexpr (cond == 10) return n == v;
  else if constexpr (cond == 11) return n != v;
  else if constexpr (cond == 12) return !z && n == v;
  else if constexpr (cond == 13) return z || n != v;
  else if constexpr (cond == 14) return true;
  else return false;
}

}  // namespace vexil::aica::arm7_ops

namespace vexil::aica {

namespace {

struct Watch {
  u32 address = 0xFFFFFFFFu;
  s32 count = 0;
};

Watch read_watch() {
  Watch w;
  const char* text = std::getenv("VEXIL_ARM7_WATCH");
  if (!text) return w;
  w.address = static_cast<u32>(std::strtoul(text, nullptr, 0));
  const char* comma = std::strchr(text, ',');
  w.count = comma ? static_cast<s32>(std::strtol(comma + 1, nullptr, 10)) : 8;
  return w;
}

[[gnu::noinline]] void enter_fiq(Arm7& s) {
  ++s.fiqs;
  ++s.fiqs_by_level[s.latched_level & 7];
  const u32 ret = s.pc + 4;
  s.switch_mode(0x11, true);
  s.irq_enabled = false;
  s.fiq_enabled = false;
  s.pc = 0x1C;
  s.fiq_request = 0;
  s.r[14] = ret;
}

// The entry of a fetch address (a multiple of 4): from the byte offset by one
// mask and one scaled add, as an entry is 8 times the size of an instruction.
static_assert(sizeof(Arm7Decoded) == 32);
[[gnu::always_inline]] inline Arm7Decoded* entry_at(Arm7Decoded* cache, u32 at) {
  const std::size_t offset = at & ((Arm7::decoded_entries - 1) << 2);
  return reinterpret_cast<Arm7Decoded*>(reinterpret_cast<char*>(cache) + offset * 8);
}

#define VEXIL_ARM7_EACH_14(X) \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13)
#define VEXIL_ARM7_EACH_15(X) VEXIL_ARM7_EACH_14(X) X(14)
#define VEXIL_ARM7_EACH_16(X) VEXIL_ARM7_EACH_15(X) X(15)
#define VEXIL_ARM7_EACH_SHIFT(X, h) X(h, 0) X(h, 1) X(h, 2) X(h, 3)
// M(X, k) for k = 0-15 and 0-31.
#define VEXIL_ARM7_EACH_16_OF(M, X)                                                         \
  M(X, 0) M(X, 1) M(X, 2) M(X, 3) M(X, 4) M(X, 5) M(X, 6) M(X, 7) M(X, 8) M(X, 9) M(X, 10) \
  M(X, 11) M(X, 12) M(X, 13) M(X, 14) M(X, 15)
#define VEXIL_ARM7_EACH_32_OF(M, X)                                                        \
  VEXIL_ARM7_EACH_16_OF(M, X) M(X, 16) M(X, 17) M(X, 18) M(X, 19) M(X, 20) M(X, 21) M(X, 22) \
  M(X, 23) M(X, 24) M(X, 25) M(X, 26) M(X, 27) M(X, 28) M(X, 29) M(X, 30) M(X, 31)
#define VEXIL_ARM7_APPLY(X, k) X(k)
#define VEXIL_ARM7_EACH_32(X) VEXIL_ARM7_EACH_32_OF(VEXIL_ARM7_APPLY, X)
#define VEXIL_ARM7_EACH_XFER_REG(X) VEXIL_ARM7_EACH_32_OF(VEXIL_ARM7_EACH_SHIFT, X)
#define VEXIL_ARM7_EACH_FORM(X, op, S) \
  X(op, S, 0) X(op, S, 1) X(op, S, 2) X(op, S, 3) X(op, S, 4) X(op, S, 5) X(op, S, 6) \
  X(op, S, 7) X(op, S, 8) X(op, S, 9) X(op, S, 10) X(op, S, 11) X(op, S, 12)
#define VEXIL_ARM7_EACH_DP_S(X, op) VEXIL_ARM7_EACH_FORM(X, op, 0) VEXIL_ARM7_EACH_FORM(X, op, 1)
#define VEXIL_ARM7_EACH_DP(X) VEXIL_ARM7_EACH_16_OF(VEXIL_ARM7_EACH_DP_S, X)

// Labels, in the order of arm7_ops::body.
#define VEXIL_ARM7_COND_LABEL(c) &&cond_##c,
#define VEXIL_ARM7_B_LABEL(c) &&b_##c,
#define VEXIL_ARM7_BL_LABEL(c) &&bl_##c,
#define VEXIL_ARM7_MUL_LABEL(k) &&mul_##k,
#define VEXIL_ARM7_XI_LABEL(h) &&xi_##h,
#define VEXIL_ARM7_XR_LABEL(h, sh) &&xr_##h##_##sh,
#define VEXIL_ARM7_BLOCK_LABEL(k) &&block_##k,
#define VEXIL_ARM7_DP_LABEL(op, S, form) &&dp_##op##_##S##_##form,

// Bodies. Each ends with its own charge and dispatch (VEXIL_ARM7_NEXT), or
// falls back to the table (`slow`) with the word untouched.
#define VEXIL_ARM7_COND_BODY(c)                                         \
  cond_##c : s.r[15] = pc8 - 4;                                          \
  if (arm7_ops::condition_is<c>(f)) goto* e->next;                       \
  VEXIL_ARM7_NEXT;
// A taken and a not-taken branch each end with their own charge and
// dispatch, so that the branch's cost and the base cost are one add.
#define VEXIL_ARM7_BRANCH_BODY(name, link, c)                                    \
  name##_##c : if (arm7_ops::condition_is<c>(f)) {                               \
    arm7_ops::loop_branch<link>(s.r, arm7_ops::Entry{*e}, pc8, budget);           \
    VEXIL_ARM7_NEXT;                                                             \
  }                                                                              \
  VEXIL_ARM7_NEXT;
#define VEXIL_ARM7_B_BODY(c) VEXIL_ARM7_BRANCH_BODY(b, false, c)
#define VEXIL_ARM7_BL_BODY(c) VEXIL_ARM7_BRANCH_BODY(bl, true, c)
#define VEXIL_ARM7_MUL_BODY(k)                                                           \
  mul_##k : arm7_ops::mul32_at<((k) & 2) != 0, ((k) & 1) != 0>(s, f, arm7_ops::Entry{*e}, \
                                                               budget);                  \
  VEXIL_ARM7_NEXT;
#define VEXIL_ARM7_XI_BODY(h)                                                             \
  xi_##h : {                                                                              \
    bool done;                                                                            \
    done = arm7_ops::exec_xfer<(h), -1>(s, f, ram, arm7_ops::Entry{*e}, pc8, budget);     \
    if (done) VEXIL_ARM7_NEXT;                                                            \
  }                                                                                       \
  goto slow;
#define VEXIL_ARM7_XR_BODY(h, sh)                                                         \
  xr_##h##_##sh : {                                                                       \
    bool done;                                                                            \
    done = arm7_ops::exec_xfer<(h), (sh)>(s, f, ram, arm7_ops::Entry{*e}, pc8, budget);   \
    if (done) VEXIL_ARM7_NEXT;                                                            \
  }                                                                                       \
  goto slow;
#define VEXIL_ARM7_BLOCK_BODY(k)                                                          \
  block_##k : {                                                                           \
    bool done;                                                                            \
    done = arm7_ops::block_fast<((k) & 8) != 0, ((k) & 4) != 0, ((k) & 2) != 0,           \
                                ((k) & 1) != 0>(s, ram, arm7_ops::Entry{*e}, pc8, budget); \
    if (done) VEXIL_ARM7_NEXT;                                                            \
  }                                                                                       \
  goto slow;
// The register-shift forms leave r15 at their address + 12, as the table
// handlers do, so they end without the r15 store of `out`.
#define VEXIL_ARM7_DP_BODY(op, S, form)                                                   \
  dp_##op##_##S##_##form : if (arm7_ops::dp_fast<(op), (S) != 0, (form)>(                  \
                                   s, f, arm7_ops::Entry{*e}, budget)) {                   \
    if ((form) >= 4 && (form) < 8) VEXIL_ARM7_NEXT_AS(out_r15_set);                        \
    VEXIL_ARM7_NEXT;                                                                     \
  }                                                                                        \
  goto slow;

// Fetch and dispatch, copied to the end of every path (so that each has its
// own indirect jump). The word is still fetched from RAM and compared with
// the entry's tag, so a rewritten word is decoded again, however it was
// written. The base cost is charged at the end of the instruction
// (VEXIL_ARM7_NEXT), where its add also serves the end-of-allowance test.
#define VEXIL_ARM7_STEP                                           \
  do {                                                            \
    const u32 at = (pc8 - 8) & 0x1FFFFCu;                         \
    insn = arm7_ops::load32le(ram + at);                          \
    e = entry_at(cache, at);                                      \
    pc8 += 4;                                                     \
    if (e->word != insn) [[unlikely]] goto fill;                  \
    goto* e->body;                                                \
  } while (false)
// The loop keeps pc + 8 (what the next instruction reads as r15) rather than
// pc, which saves an add per step; the paths that may set pc do so through
// LoopPc.
#define VEXIL_ARM7_NEXT_AS(exit)   \
  do {                             \
    budget.tick();                 \
    if (budget.paid()) goto exit;  \
    VEXIL_ARM7_STEP;               \
  } while (false)
#define VEXIL_ARM7_NEXT VEXIL_ARM7_NEXT_AS(out)

// The steps of Arm7::run without the watch test. pc, budget, the instruction
// count, the RAM pointer and the condition flags live in locals; they are
// written back before a table handler (which may reach the AICA registers,
// change mode or reset the core) and re-read after it, and `running` and
// `fiq_request` are re-read after every table handler. The inlined paths
// change neither. At `top` the flags are in the core's fields. r15 is
// stored only where it is read (see `decode`), before a table handler, and
// when the loop stops, so that it ends as Arm7::step would leave it.
// Each fetch goes through the decoded entry of its address to the body the
// word needs (label addresses are a GNU extension that both supported
// compilers provide). Not inlined: the label addresses held in the entries
// must be those of this one copy.
[[gnu::noinline]] void run_loop(Arm7& s) {
  static const void* const bodies[] = {
      &&slow, &&next,
      VEXIL_ARM7_EACH_14(VEXIL_ARM7_COND_LABEL)
      VEXIL_ARM7_EACH_15(VEXIL_ARM7_B_LABEL)
      VEXIL_ARM7_EACH_15(VEXIL_ARM7_BL_LABEL)
      &&mul_0, &&mul_1, &&mul_2, &&mul_3,
      VEXIL_ARM7_EACH_32(VEXIL_ARM7_XI_LABEL)
      VEXIL_ARM7_EACH_XFER_REG(VEXIL_ARM7_XR_LABEL)
      VEXIL_ARM7_EACH_16(VEXIL_ARM7_BLOCK_LABEL)
      VEXIL_ARM7_EACH_DP(VEXIL_ARM7_DP_LABEL)
      &&with_r15,
  };
  static_assert(sizeof bodies / sizeof bodies[0] == arm7_ops::body::count);
  static_assert(std::has_single_bit(Arm7::decoded_entries));
  Arm7Decoded* const cache = s.decoded.get();
  if (!s.decoded_ready) [[unlikely]] {
    // Empty: every entry decodes the first word fetched through it.
    for (u32 i = 0; i < Arm7::decoded_entries; ++i) cache[i] = Arm7Decoded{&&fill, &&fill};
    s.decoded_ready = true;
  }
  u32 pc8 = s.pc + 8;
  arm7_ops::LoopClock budget;
  budget.load(s);
  u8* ram = s.ram;
  arm7_ops::LoopFlags f{s};
  u32 insn;
  Arm7Decoded* e;
top:
  if (!s.running) goto written_back;
  if (s.fiq_request) [[unlikely]] {
    s.pc = pc8 - 8;
    enter_fiq(s);
    pc8 = s.pc + 8;
  }
  f.load();
  VEXIL_ARM7_STEP;

fill : {
  const arm7_ops::Bodies k = arm7_ops::decode(insn, *e);
  e->body = bodies[k.body];
  e->next = bodies[k.next];
  goto* e->body;
}

  VEXIL_ARM7_EACH_14(VEXIL_ARM7_COND_BODY)
  VEXIL_ARM7_EACH_15(VEXIL_ARM7_B_BODY)
  VEXIL_ARM7_EACH_15(VEXIL_ARM7_BL_BODY)
  VEXIL_ARM7_MUL_BODY(0) VEXIL_ARM7_MUL_BODY(1) VEXIL_ARM7_MUL_BODY(2) VEXIL_ARM7_MUL_BODY(3)
  VEXIL_ARM7_EACH_32(VEXIL_ARM7_XI_BODY)
  VEXIL_ARM7_EACH_XFER_REG(VEXIL_ARM7_XR_BODY)
  VEXIL_ARM7_EACH_16(VEXIL_ARM7_BLOCK_BODY)
  VEXIL_ARM7_EACH_DP(VEXIL_ARM7_DP_BODY)
with_r15:
  s.r[15] = pc8 - 4;
  goto* e->next;
next:
  VEXIL_ARM7_NEXT;
slow:
  budget.tick();  // what Arm7::step charges before its handlers
  s.r[15] = pc8 - 4;
  f.store();
  s.pc = pc8 - 8;
  budget.store(s);
  arm7_ops::table[arm7_ops::dispatch_key(insn)](s, insn);
  pc8 = s.pc + 8;
  budget.load(s);
  ram = s.ram;
  if (s.budget < 0) goto top;
  return;
out:
  s.r[15] = pc8 - 4;  // the last instruction's address + 8, or a branch target + 4
out_r15_set:
  f.store();
  s.pc = pc8 - 8;
  budget.store(s);
  // Only a slice of a larger balance can end here with the balance unpaid.
  if (s.budget < 0) [[unlikely]] {
    budget.load(s);
    goto top;
  }
  return;
written_back:
  s.pc = pc8 - 8;
  budget.store(s);
}

#undef VEXIL_ARM7_NEXT
#undef VEXIL_ARM7_NEXT_AS
#undef VEXIL_ARM7_STEP
#undef VEXIL_ARM7_DP_BODY
#undef VEXIL_ARM7_BLOCK_BODY
#undef VEXIL_ARM7_XR_BODY
#undef VEXIL_ARM7_XI_BODY
#undef VEXIL_ARM7_MUL_BODY
#undef VEXIL_ARM7_BL_BODY
#undef VEXIL_ARM7_B_BODY
#undef VEXIL_ARM7_BRANCH_BODY
#undef VEXIL_ARM7_COND_BODY
#undef VEXIL_ARM7_DP_LABEL
#undef VEXIL_ARM7_BLOCK_LABEL
#undef VEXIL_ARM7_XR_LABEL
#undef VEXIL_ARM7_XI_LABEL
#undef VEXIL_ARM7_MUL_LABEL
#undef VEXIL_ARM7_BL_LABEL
#undef VEXIL_ARM7_B_LABEL
#undef VEXIL_ARM7_COND_LABEL
#undef VEXIL_ARM7_EACH_DP
#undef VEXIL_ARM7_EACH_DP_S
#undef VEXIL_ARM7_EACH_FORM
#undef VEXIL_ARM7_EACH_XFER_REG
#undef VEXIL_ARM7_EACH_32_OF
#undef VEXIL_ARM7_EACH_16_OF
#undef VEXIL_ARM7_APPLY
#undef VEXIL_ARM7_EACH_SHIFT
#undef VEXIL_ARM7_EACH_32
#undef VEXIL_ARM7_EACH_16
#undef VEXIL_ARM7_EACH_15
#undef VEXIL_ARM7_EACH_14

[[gnu::cold]] void dump(const Arm7& s) {
  char line[256];
  int len = std::snprintf(line, sizeof line, "arm7 @%08x:", s.pc);
  for (int i = 0; i < 15; ++i)
    len += std::snprintf(line + len, sizeof line - len, " r%d=%08x", i, s.r[i]);
  std::snprintf(line + len, sizeof line - len, " mode=%02x\n", s.mode);
  std::fputs(line, stderr);
}

}  // namespace

namespace {

// Read once per process (thread-safe static initialisation); the count only
// falls, so once it is spent the fast loop takes over for good.
Watch& watch() {
  static Watch w = read_watch();
  return w;
}

// Arm7::run while the watch still has dumps to give: one instruction at a
// time through the table, dumping at the watched address. False when the
// allowance is paid.
[[gnu::noinline, gnu::cold]] bool run_watched(Arm7& s) {
  Watch& w = watch();
  while (s.running) {
    if (s.fiq_request) enter_fiq(s);
    if (s.pc == w.address && w.count > 0) {
      --w.count;
      dump(s);
    }
    ++s.instructions;
    s.r[15] = s.pc + 8;
    s.step();
    if (s.budget >= 0) return false;
    if (w.count <= 0) break;
  }
  return true;
}

}  // namespace

// Kept small: it runs once per output sample, with a few dozen instructions
// of the guest's behind it.
void Arm7::run(s32 cycles) {
  if (!running) return;
  budget -= cycles;
  if (budget >= 0) return;
  if (watch().count > 0) [[unlikely]] {
    if (!run_watched(*this)) return;
  }
  run_loop(*this);
}

}  // namespace vexil::aica
