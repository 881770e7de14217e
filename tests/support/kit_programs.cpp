// Hand translation of kit_programs.s in the exact form of translated
// functions. Each instruction is named in a comment; cycles are added in
// batches before calls, return checks and taken branches.
#include "support/kit_programs.h"

namespace vexil::testkit {
namespace {

using sh4::Context;

void sum_to_entry(Context* c, Memory* m);
void udiv_entry(Context* c, Memory* m);

void sum_to_resume(Context* c, Memory* m, u32 rp) {
  const u32 held_pr = c->pr;
  switch (rp) {
    case 0:
    case kit::sum_to: goto b_start;
    case kit::sum_loop: goto b_loop;
    case kit::sum_done: goto b_done;
    default: sh4::resume_in_other_function(c, m, rp); return;
  }
b_start:
  c->r[0] = 0;                         // mov #0,r0
  c->t = c->r[4] == 0 ? 1u : 0u;       // tst r4,r4
  if (c->t != 0) {                     // bt sum_done
    c->cycles += 3 + 1;
    goto b_done;
  }
  c->cycles += 3;
b_loop:
  c->r[0] += c->r[4];                  // add r4,r0
  c->r[4] -= 1;                        // dt r4
  c->t = c->r[4] == 0 ? 1u : 0u;
  if (c->t == 0) {                     // bf sum_loop (back-edge)
    c->cycles += 3 + 1;
    VX_POLL(c, m, kit::sum_loop);
    goto b_loop;
  }
  c->cycles += 3;
b_done:
  c->cycles += 2;                      // rts; nop
  VX_RTS(c, m, rp, held_pr);
}
void sum_to_entry(Context* c, Memory* m) { sum_to_resume(c, m, 0); }

void udiv_resume(Context* c, Memory* m, u32 rp) {
  const u32 held_pr = c->pr;
  if (rp != 0 && rp != kit::udiv) {
    sh4::resume_in_other_function(c, m, rp);
    return;
  }
  c->r[1] = 0;                                   // mov #0,r1
  c->sr &= ~(sh4::kSrQ | sh4::kSrM);             // div0u
  c->t = 0;
  for (int i = 0; i < 32; ++i) {                 // .rept 32
    c->r[4] = sh4::sh4_rotcl(c, c->r[4]);        //   rotcl r4
    c->r[1] = sh4::sh4_div1(c, c->r[1], c->r[5]);  // div1 r5,r1
  }
  c->r[4] = sh4::sh4_rotcl(c, c->r[4]);          // rotcl r4
  const u32 ret = c->pr;                         // rts
  c->r[0] = c->r[4];                             // mov r4,r0 (slot)
  c->cycles += 69;
  sh4::rts_return_check(c, m, rp != 0, held_pr, ret);
}
void udiv_entry(Context* c, Memory* m) { udiv_resume(c, m, 0); }

constexpr u32 kCallerBsr = kit::caller + 4;      // bsr sum_to
constexpr u32 kCallerJsr = kit::caller_ret1 + 8;  // jsr @r1

void caller_resume(Context* c, Memory* m, u32 rp) {
  const u32 held_pr = c->pr;
  u32 target;
  switch (rp) {
    case 0:
    case kit::caller: goto b_start;
    case kit::caller_ret1: goto b_ret1;
    case kit::caller_ret2: goto b_ret2;
    default: sh4::resume_in_other_function(c, m, rp); return;
  }
b_start:
  c->r[15] -= 4;                                 // sts.l pr,@-r15
  m->write32(c->r[15], c->pr);
  c->r[15] -= 4;                                 // mov.l r8,@-r15
  m->write32(c->r[15], c->r[8]);
  c->pr = kit::caller_ret1;                      // bsr sum_to
  c->cycles += 4;                                // (nop slot)
  c->pc = kCallerBsr;
  sum_to_entry(c, m);
b_ret1:
  c->r[8] = c->r[0];                             // mov r0,r8
  c->r[4] = c->r[5];                             // mov r5,r4
  c->r[5] = c->r[6];                             // mov r6,r5
  c->r[1] = kit::udiv + 0x80000000u;             // mov.l udiv_p1,r1 (literal)
  target = c->r[1];                              // jsr @r1
  c->pr = kit::caller_ret2;
  c->cycles += 6;                                // (nop slot)
  c->pc = kCallerJsr;
  sh4::call_indirect(c, m, target);
  VX_POLL(c, m, kit::caller_ret2);
b_ret2:
  c->r[0] += c->r[8];                            // add r8,r0
  c->r[8] = m->read32(c->r[15]);                 // mov.l @r15+,r8
  c->r[15] += 4;
  c->pr = m->read32(c->r[15]);                   // lds.l @r15+,pr
  c->r[15] += 4;
  c->cycles += 5;                                // rts; nop
  VX_RTS(c, m, rp, held_pr);
}
void caller_entry(Context* c, Memory* m) { caller_resume(c, m, 0); }

void jumper_resume(Context* c, Memory* m, u32 rp) {
  const u32 held_pr = c->pr;
  if (rp != 0 && rp != kit::jumper) {
    sh4::resume_in_other_function(c, m, rp);
    return;
  }
  c->pr = c->r[4];                               // lds r4,pr
  c->cycles += 3;                                // rts; nop
  VX_RTS(c, m, rp, held_pr);
}
void jumper_entry(Context* c, Memory* m) { jumper_resume(c, m, 0); }

void landing_resume(Context* c, Memory* m, u32 rp) {
  const u32 held_pr = c->pr;
  if (rp != 0 && rp != kit::landing) {
    sh4::resume_in_other_function(c, m, rp);
    return;
  }
  c->r[0] = 0x55;                                // mov #0x55,r0
  c->pr = c->r[5];                               // lds r5,pr
  c->cycles += 4;                                // rts; nop
  VX_RTS(c, m, rp, held_pr);
}
void landing_entry(Context* c, Memory* m) { landing_resume(c, m, 0); }

u32 ftrc_fr(const Context* c, u32 n) {
  return (c->fpscr & sh4::kFpscrPr) != 0 ? sh4::sh4_ftrc_double(sh4::sh4_read_dr(c, n))
                                         : sh4::sh4_ftrc_single(sh4::sh4_bits_to_float(c->fr[n]));
}

void fpu_mix_resume(Context* c, Memory* m, u32 rp) {
  const u32 held_pr = c->pr;
  if (rp != 0 && rp != kit::fpu_mix) {
    sh4::resume_in_other_function(c, m, rp);
    return;
  }
  sh4::sh4_write_fpscr(c, c->r[4]);              // lds r4,fpscr
  sh4::sh4_fipr(c, 0, 4);                        // fipr fv0,fv4
  c->fpul = ftrc_fr(c, 7);                       // ftrc fr7,fpul
  c->r[0] = c->fpul;                             // sts fpul,r0
  sh4::sh4_ftrv(c, 8);                           // ftrv xmtrx,fv8
  c->fpul = ftrc_fr(c, 8);                       // ftrc fr8,fpul
  c->r[1] = c->fpul;                             // sts fpul,r1
  sh4::sh4_frchg(c);                             // frchg
  sh4::sh4_frchg(c);                             // frchg
  c->cycles += 11;                               // rts; nop
  VX_RTS(c, m, rp, held_pr);
}
void fpu_mix_entry(Context* c, Memory* m) { fpu_mix_resume(c, m, 0); }

const sh4::FunctionEntry kFunctions[] = {
    {kit::sum_to, sum_to_entry, nullptr, 0, kit::udiv, sum_to_resume},
    {kit::udiv, udiv_entry, nullptr, 0, kit::caller, udiv_resume},
    {kit::caller, caller_entry, nullptr, 0, kit::jumper, caller_resume},
    {kit::jumper, jumper_entry, nullptr, 0, kit::landing, jumper_resume},
    {kit::landing, landing_entry, nullptr, 0, kit::fpu_mix, landing_resume},
    {kit::fpu_mix, fpu_mix_entry, nullptr, 0, kit::kit_end, fpu_mix_resume},
};

}  // namespace

std::span<const sh4::FunctionEntry> kit_functions() { return kFunctions; }

void register_kit_functions() {
  for (const auto& f : kFunctions) {
    if (sh4::lookup_translated(f.start, nullptr) != f.entry) {
      sh4::register_translated_functions(kFunctions, std::size(kFunctions));
      return;
    }
  }
}

void load_kit_code(FlatMemory& memory) {
  memory.load(sh4asm::kit_code_address, sh4asm::kit_code, sh4asm::kit_code_size);
}

u64 kit_cycles_sum_to(u32 n) { return n == 0 ? 6 : 4 * static_cast<u64>(n) + 4; }

}  // namespace vexil::testkit
