// The test title's function table: the translated form of its start-up stub
// (crt0.S), written by hand in the form of translated functions. Everything
// the stub calls has no translation and runs in the interpreter through the
// untranslated-call path. The addresses come from the boot program's own
// symbols, written at build time into testtitle_symbols.h.
#include "sh4/translated_abi.h"
#include "testtitle_symbols.h"

namespace vexil::testtitle {
namespace {

using sh4::Context;

constexpr u32 k29 = 0x1FFFFFFF;
constexpr u32 kStart = sym::_start & k29;
constexpr u32 kReturn = sym::_start_return & k29;  // after jsr's delay slot
constexpr u32 kJsr = kReturn - 4;
constexpr u32 kEnd = kReturn + 8;                  // rts and its slot

void start_resume(Context* c, Memory* m, u32 rp) {
  const u32 held_pr = c->pr;
  u32 target;
  switch (rp) {
    case 0:
    case kStart: goto b_start;
    case kReturn: goto b_return;
    default: sh4::resume_in_other_function(c, m, rp); return;
  }
b_start:
  c->r[0] = sym::_stack_top;                   // mov.l .Lstack_top,r0
  c->r[1] = c->r[15];                          // mov r15,r1
  c->r[15] = c->r[0];                          // mov r0,r15
  c->r[15] -= 4;                               // mov.l r1,@-r15
  m->write32(c->r[15], c->r[1]);
  c->r[15] -= 4;                               // sts.l pr,@-r15
  m->write32(c->r[15], c->pr);
  c->r[0] = sym::cstart;                       // mov.l .Lcstart,r0
  target = c->r[0];                            // jsr @r0
  c->pr = kReturn;
  c->cycles += 8;                              // (nop slot)
  c->pc = kJsr;
  sh4::call_indirect(c, m, target);
  sh4::poll_point(c, m, kReturn);
b_return:
  c->pr = m->read32(c->r[15]);                 // lds.l @r15+,pr
  c->r[15] += 4;
  c->r[15] = m->read32(c->r[15]);              // mov.l @r15,r15
  {
    const u32 ret = c->pr;                     // rts
    c->cycles += 4;                            // (nop slot)
    sh4::rts_return_check(c, m, rp != 0, held_pr, ret);
  }
}

void start_entry(Context* c, Memory* m) { start_resume(c, m, 0); }

const sh4::FunctionEntry kTable[] = {
    {sym::_start, start_entry, nullptr, 0, kEnd, start_resume},
};

}  // namespace

const sh4::FunctionEntry* const testtitle_function_table = kTable;
const std::size_t testtitle_function_table_size = sizeof kTable / sizeof kTable[0];

namespace {
const bool registered = [] {
  sh4::register_translated_functions(testtitle_function_table, testtitle_function_table_size);
  return true;
}();
}  // namespace

}  // namespace vexil::testtitle
