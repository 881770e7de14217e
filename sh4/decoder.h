// SH-4 instruction decoder: one table lookup per opcode.
//
// VEXIL_SH4_OPCODES lists every recognised encoding once, in kind order:
//   X(name, mnemonic, mask, match, format, extra, text form, access size)
// The kind of a row is its 1-based position. The rows are disjoint; the
// decoder and the disassembler are both generated from this one list.
#pragma once
#include "sh4/types.h"

namespace vexil::sh4 {

// Text forms of the operands (see sh4_disassemble).
enum class TextForm : u8 {
  // The seventh column of the opcode list names one of these without its scope, so a macro that
  // uses the column has to write TextForm:: in front of it. The pattern rows in decoder.cpp drop
  // the column, so a text form has no effect on decoding.
  None, ImmRn, AddrRn, RmRn, RmAtRn, AtRmRn, RmAtDecRn, AtRmIncRn, RmDispRn, DispRmRn,
  R0DispRm, DispRmR0, RmR0Rn, R0RmRn, R0DispGbr, DispGbrR0, AddrR0, Rn, ImmR0, ImmR0Gbr,
  AtRmIncAtRnInc, AtRn, Addr, Rm, AtRm, RmCr, RmBank, AtRmIncCr, AtRmIncBank, R0AtRn,
  CrRn, BankRn, CrAtDecRn, BankAtDecRn, Imm, FrN, FrmFrn, AtRmFrn, FrmAtRn, AtRmIncFrn,
  FrmAtDecRn, R0RmFrn, FrmR0Rn, FrnFpul, FpulFrn, Fr0FrmFrn, DrnFpul, FpulDrn, FvmFvn,
  XmtrxFvn,
};

// An opcode belongs to a row when (op & mask) == match, so match may hold no bit outside mask. For
// example 0xE3FF & 0xF000 is 0xE000, which selects MovImm. The format column picks the case in
// sh4_decode_row that extracts the operands. Inserting a row renumbers the kinds after it, and
// changing the row count also means changing the array bound of kOpcodePatterns, the loop bound in
// sh4_kind_table and the assertion on kKindCount. If two rows overlapped, the earlier one would
// win, because the table build stops at the first match.
#define VEXIL_SH4_OPCODES(X)                                                        \
  X(MovImm, "mov", 0xF000, 0xE000, 6, 0, ImmRn, 0)                                  \
  X(MovwPc, "mov.w", 0xF000, 0x9000, 7, 0, AddrRn, 2)                               \
  X(MovlPc, "mov.l", 0xF000, 0xD000, 7, 0, AddrRn, 4)                               \
  X(Mov, "mov", 0xF00F, 0x6003, 3, 0, RmRn, 0)                                      \
  X(MovbStore, "mov.b", 0xF00F, 0x2000, 3, 0, RmAtRn, 1)                            \
  X(MovwStore, "mov.w", 0xF00F, 0x2001, 3, 0, RmAtRn, 2)                            \
  X(MovlStore, "mov.l", 0xF00F, 0x2002, 3, 0, RmAtRn, 4)                            \
  X(MovbLoad, "mov.b", 0xF00F, 0x6000, 3, 0, AtRmRn, 1)                             \
  X(MovwLoad, "mov.w", 0xF00F, 0x6001, 3, 0, AtRmRn, 2)                             \
  X(MovlLoad, "mov.l", 0xF00F, 0x6002, 3, 0, AtRmRn, 4)                             \
  X(MovbPush, "mov.b", 0xF00F, 0x2004, 3, 0, RmAtDecRn, 1)                          \
  X(MovwPush, "mov.w", 0xF00F, 0x2005, 3, 0, RmAtDecRn, 2)                          \
  X(MovlPush, "mov.l", 0xF00F, 0x2006, 3, 0, RmAtDecRn, 4)                          \
  X(MovbPop, "mov.b", 0xF00F, 0x6004, 3, 0, AtRmIncRn, 1)                           \
  X(MovwPop, "mov.w", 0xF00F, 0x6005, 3, 0, AtRmIncRn, 2)                           \
  X(MovlPop, "mov.l", 0xF00F, 0x6006, 3, 0, AtRmIncRn, 4)                           \
  X(MovlStoreDisp, "mov.l", 0xF000, 0x1000, 4, 0, RmDispRn, 4)                      \
  X(MovlLoadDisp, "mov.l", 0xF000, 0x5000, 4, 0, DispRmRn, 4)                       \
  X(MovbStoreDisp, "mov.b", 0xFF00, 0x8000, 5, 0, R0DispRm, 1)                      \
  X(MovwStoreDisp, "mov.w", 0xFF00, 0x8100, 5, 0, R0DispRm, 2)                      \
  X(MovbLoadDisp, "mov.b", 0xFF00, 0x8400, 5, 0, DispRmR0, 1)                       \
  X(MovwLoadDisp, "mov.w", 0xFF00, 0x8500, 5, 0, DispRmR0, 2)                       \
  X(MovbStoreR0, "mov.b", 0xF00F, 0x0004, 3, 0, RmR0Rn, 1)                          \
  X(MovwStoreR0, "mov.w", 0xF00F, 0x0005, 3, 0, RmR0Rn, 2)                          \
  X(MovlStoreR0, "mov.l", 0xF00F, 0x0006, 3, 0, RmR0Rn, 4)                          \
  X(MovbLoadR0, "mov.b", 0xF00F, 0x000C, 3, 0, R0RmRn, 1)                           \
  X(MovwLoadR0, "mov.w", 0xF00F, 0x000D, 3, 0, R0RmRn, 2)                           \
  X(MovlLoadR0, "mov.l", 0xF00F, 0x000E, 3, 0, R0RmRn, 4)                           \
  X(MovbStoreGbr, "mov.b", 0xFF00, 0xC000, 9, 0, R0DispGbr, 1)                      \
  X(MovwStoreGbr, "mov.w", 0xFF00, 0xC100, 9, 0, R0DispGbr, 2)                      \
  X(MovlStoreGbr, "mov.l", 0xFF00, 0xC200, 9, 0, R0DispGbr, 4)                      \
  X(MovbLoadGbr, "mov.b", 0xFF00, 0xC400, 9, 0, DispGbrR0, 1)                       \
  X(MovwLoadGbr, "mov.w", 0xFF00, 0xC500, 9, 0, DispGbrR0, 2)                       \
  X(MovlLoadGbr, "mov.l", 0xFF00, 0xC600, 9, 0, DispGbrR0, 4)                       \
  X(Mova, "mova", 0xFF00, 0xC700, 9, 0, AddrR0, 4)                                  \
  X(Movt, "movt", 0xF0FF, 0x0029, 1, 0, Rn, 0)                                      \
  X(SwapB, "swap.b", 0xF00F, 0x6008, 3, 0, RmRn, 0)                                 \
  X(SwapW, "swap.w", 0xF00F, 0x6009, 3, 0, RmRn, 0)                                 \
  X(Xtrct, "xtrct", 0xF00F, 0x200D, 3, 0, RmRn, 0)                                  \
  X(Add, "add", 0xF00F, 0x300C, 3, 0, RmRn, 0)                                      \
  X(AddImm, "add", 0xF000, 0x7000, 6, 0, ImmRn, 0)                                  \
  X(Addc, "addc", 0xF00F, 0x300E, 3, 0, RmRn, 0)                                    \
  X(Addv, "addv", 0xF00F, 0x300F, 3, 0, RmRn, 0)                                    \
  X(CmpEqImm, "cmp/eq", 0xFF00, 0x8800, 8, 0, ImmR0, 0)                             \
  X(CmpEq, "cmp/eq", 0xF00F, 0x3000, 3, 0, RmRn, 0)                                 \
  X(CmpHs, "cmp/hs", 0xF00F, 0x3002, 3, 0, RmRn, 0)                                 \
  X(CmpGe, "cmp/ge", 0xF00F, 0x3003, 3, 0, RmRn, 0)                                 \
  X(CmpHi, "cmp/hi", 0xF00F, 0x3006, 3, 0, RmRn, 0)                                 \
  X(CmpGt, "cmp/gt", 0xF00F, 0x3007, 3, 0, RmRn, 0)                                 \
  X(CmpPz, "cmp/pz", 0xF0FF, 0x4011, 1, 0, Rn, 0)                                   \
  X(CmpPl, "cmp/pl", 0xF0FF, 0x4015, 1, 0, Rn, 0)                                   \
  X(CmpStr, "cmp/str", 0xF00F, 0x200C, 3, 0, RmRn, 0)                               \
  X(Div1, "div1", 0xF00F, 0x3004, 3, 0, RmRn, 0)                                    \
  X(Div0s, "div0s", 0xF00F, 0x2007, 3, 0, RmRn, 0)                                  \
  X(Div0u, "div0u", 0xFFFF, 0x0019, 0, 0, None, 0)                                  \
  X(Dmuls, "dmuls.l", 0xF00F, 0x300D, 3, 0, RmRn, 0)                                \
  X(Dmulu, "dmulu.l", 0xF00F, 0x3005, 3, 0, RmRn, 0)                                \
  X(Dt, "dt", 0xF0FF, 0x4010, 1, 0, Rn, 0)                                          \
  X(ExtsB, "exts.b", 0xF00F, 0x600E, 3, 0, RmRn, 0)                                 \
  X(ExtsW, "exts.w", 0xF00F, 0x600F, 3, 0, RmRn, 0)                                 \
  X(ExtuB, "extu.b", 0xF00F, 0x600C, 3, 0, RmRn, 0)                                 \
  X(ExtuW, "extu.w", 0xF00F, 0x600D, 3, 0, RmRn, 0)                                 \
  X(MacL, "mac.l", 0xF00F, 0x000F, 3, 0, AtRmIncAtRnInc, 0)                         \
  X(MacW, "mac.w", 0xF00F, 0x400F, 3, 0, AtRmIncAtRnInc, 0)                         \
  X(MulL, "mul.l", 0xF00F, 0x0007, 3, 0, RmRn, 0)                                   \
  X(MulsW, "muls.w", 0xF00F, 0x200F, 3, 0, RmRn, 0)                                 \
  X(MuluW, "mulu.w", 0xF00F, 0x200E, 3, 0, RmRn, 0)                                 \
  X(Neg, "neg", 0xF00F, 0x600B, 3, 0, RmRn, 0)                                      \
  X(Negc, "negc", 0xF00F, 0x600A, 3, 0, RmRn, 0)                                    \
  X(Sub, "sub", 0xF00F, 0x3008, 3, 0, RmRn, 0)                                      \
  X(Subc, "subc", 0xF00F, 0x300A, 3, 0, RmRn, 0)                                    \
  X(Subv, "subv", 0xF00F, 0x300B, 3, 0, RmRn, 0)                                    \
  X(And, "and", 0xF00F, 0x2009, 3, 0, RmRn, 0)                                      \
  X(AndImm, "and", 0xFF00, 0xC900, 9, 0, ImmR0, 0)                                  \
  X(AndB, "and.b", 0xFF00, 0xCD00, 9, 0, ImmR0Gbr, 0)                               \
  X(Not, "not", 0xF00F, 0x6007, 3, 0, RmRn, 0)                                      \
  X(Or, "or", 0xF00F, 0x200B, 3, 0, RmRn, 0)                                        \
  X(OrImm, "or", 0xFF00, 0xCB00, 9, 0, ImmR0, 0)                                    \
  X(OrB, "or.b", 0xFF00, 0xCF00, 9, 0, ImmR0Gbr, 0)                                 \
  X(TasB, "tas.b", 0xF0FF, 0x401B, 1, 0, AtRn, 0)                                   \
  X(Tst, "tst", 0xF00F, 0x2008, 3, 0, RmRn, 0)                                      \
  X(TstImm, "tst", 0xFF00, 0xC800, 9, 0, ImmR0, 0)                                  \
  X(TstB, "tst.b", 0xFF00, 0xCC00, 9, 0, ImmR0Gbr, 0)                               \
  X(Xor, "xor", 0xF00F, 0x200A, 3, 0, RmRn, 0)                                      \
  X(XorImm, "xor", 0xFF00, 0xCA00, 9, 0, ImmR0, 0)                                  \
  X(XorB, "xor.b", 0xFF00, 0xCE00, 9, 0, ImmR0Gbr, 0)                               \
  X(Rotl, "rotl", 0xF0FF, 0x4004, 1, 0, Rn, 0)                                      \
  X(Rotr, "rotr", 0xF0FF, 0x4005, 1, 0, Rn, 0)                                      \
  X(Rotcl, "rotcl", 0xF0FF, 0x4024, 1, 0, Rn, 0)                                    \
  X(Rotcr, "rotcr", 0xF0FF, 0x4025, 1, 0, Rn, 0)                                    \
  X(Shad, "shad", 0xF00F, 0x400C, 3, 0, RmRn, 0)                                    \
  X(Shal, "shal", 0xF0FF, 0x4020, 1, 0, Rn, 0)                                      \
  X(Shar, "shar", 0xF0FF, 0x4021, 1, 0, Rn, 0)                                      \
  X(Shld, "shld", 0xF00F, 0x400D, 3, 0, RmRn, 0)                                    \
  X(Shll, "shll", 0xF0FF, 0x4000, 1, 0, Rn, 0)                                      \
  X(Shll2, "shll2", 0xF0FF, 0x4008, 1, 0, Rn, 0)                                    \
  X(Shll8, "shll8", 0xF0FF, 0x4018, 1, 0, Rn, 0)                                    \
  X(Shll16, "shll16", 0xF0FF, 0x4028, 1, 0, Rn, 0)                                  \
  X(Shlr, "shlr", 0xF0FF, 0x4001, 1, 0, Rn, 0)                                      \
  X(Shlr2, "shlr2", 0xF0FF, 0x4009, 1, 0, Rn, 0)                                    \
  X(Shlr8, "shlr8", 0xF0FF, 0x4019, 1, 0, Rn, 0)                                    \
  X(Shlr16, "shlr16", 0xF0FF, 0x4029, 1, 0, Rn, 0)                                  \
  X(Bf, "bf", 0xFF00, 0x8B00, 10, 0, Addr, 2)                                       \
  X(BfS, "bf.s", 0xFF00, 0x8F00, 10, 0, Addr, 2)                                    \
  X(Bt, "bt", 0xFF00, 0x8900, 10, 0, Addr, 2)                                       \
  X(BtS, "bt.s", 0xFF00, 0x8D00, 10, 0, Addr, 2)                                    \
  X(Bra, "bra", 0xF000, 0xA000, 11, 0, Addr, 2)                                     \
  X(Braf, "braf", 0xF0FF, 0x0023, 2, 0, Rm, 0)                                      \
  X(Bsr, "bsr", 0xF000, 0xB000, 11, 0, Addr, 2)                                     \
  X(Bsrf, "bsrf", 0xF0FF, 0x0003, 2, 0, Rm, 0)                                      \
  X(Jmp, "jmp", 0xF0FF, 0x402B, 2, 0, AtRm, 0)                                      \
  X(Jsr, "jsr", 0xF0FF, 0x400B, 2, 0, AtRm, 0)                                      \
  X(Rts, "rts", 0xFFFF, 0x000B, 0, 0, None, 0)                                      \
  X(Clrmac, "clrmac", 0xFFFF, 0x0028, 0, 0, None, 0)                                \
  X(Clrs, "clrs", 0xFFFF, 0x0048, 0, 0, None, 0)                                    \
  X(Clrt, "clrt", 0xFFFF, 0x0008, 0, 0, None, 0)                                    \
  X(LdcSr, "ldc", 0xF0FF, 0x400E, 2, 0, RmCr, 0)                                    \
  X(LdcGbr, "ldc", 0xF0FF, 0x401E, 2, 0, RmCr, 0)                                   \
  X(LdcVbr, "ldc", 0xF0FF, 0x402E, 2, 0, RmCr, 0)                                   \
  X(LdcSsr, "ldc", 0xF0FF, 0x403E, 2, 0, RmCr, 0)                                   \
  X(LdcSpc, "ldc", 0xF0FF, 0x404E, 2, 0, RmCr, 0)                                   \
  X(LdcDbr, "ldc", 0xF0FF, 0x40FA, 2, 0, RmCr, 0)                                   \
  X(LdcSgr, "ldc", 0xF0FF, 0x403A, 2, 1, RmCr, 0)                                   \
  X(LdcBank, "ldc", 0xF08F, 0x408E, 13, 0, RmBank, 0)                               \
  X(LdclSr, "ldc.l", 0xF0FF, 0x4007, 2, 0, AtRmIncCr, 0)                            \
  X(LdclGbr, "ldc.l", 0xF0FF, 0x4017, 2, 0, AtRmIncCr, 0)                           \
  X(LdclVbr, "ldc.l", 0xF0FF, 0x4027, 2, 0, AtRmIncCr, 0)                           \
  X(LdclSsr, "ldc.l", 0xF0FF, 0x4037, 2, 0, AtRmIncCr, 0)                           \
  X(LdclSpc, "ldc.l", 0xF0FF, 0x4047, 2, 0, AtRmIncCr, 0)                           \
  X(LdclDbr, "ldc.l", 0xF0FF, 0x40F6, 2, 0, AtRmIncCr, 0)                           \
  X(LdclSgr, "ldc.l", 0xF0FF, 0x4036, 2, 1, AtRmIncCr, 0)                           \
  X(LdclBank, "ldc.l", 0xF08F, 0x4087, 13, 0, AtRmIncBank, 0)                       \
  X(LdsMach, "lds", 0xF0FF, 0x400A, 2, 0, RmCr, 0)                                  \
  X(LdsMacl, "lds", 0xF0FF, 0x401A, 2, 0, RmCr, 0)                                  \
  X(LdsPr, "lds", 0xF0FF, 0x402A, 2, 0, RmCr, 0)                                    \
  X(LdslMach, "lds.l", 0xF0FF, 0x4006, 2, 0, AtRmIncCr, 0)                          \
  X(LdslMacl, "lds.l", 0xF0FF, 0x4016, 2, 0, AtRmIncCr, 0)                          \
  X(LdslPr, "lds.l", 0xF0FF, 0x4026, 2, 0, AtRmIncCr, 0)                            \
  X(Ldtlb, "ldtlb", 0xFFFF, 0x0038, 0, 0, None, 0)                                  \
  X(Movca, "movca.l", 0xF0FF, 0x00C3, 1, 0, R0AtRn, 0)                              \
  X(Nop, "nop", 0xFFFF, 0x0009, 0, 0, None, 0)                                      \
  X(Ocbi, "ocbi", 0xF0FF, 0x0093, 1, 0, AtRn, 0)                                    \
  X(Ocbp, "ocbp", 0xF0FF, 0x00A3, 1, 0, AtRn, 0)                                    \
  X(Ocbwb, "ocbwb", 0xF0FF, 0x00B3, 1, 0, AtRn, 0)                                  \
  X(Pref, "pref", 0xF0FF, 0x0083, 1, 0, AtRn, 0)                                    \
  X(Rte, "rte", 0xFFFF, 0x002B, 0, 0, None, 0)                                      \
  X(Sets, "sets", 0xFFFF, 0x0058, 0, 0, None, 0)                                    \
  X(Sett, "sett", 0xFFFF, 0x0018, 0, 0, None, 0)                                    \
  X(Sleep, "sleep", 0xFFFF, 0x001B, 0, 0, None, 0)                                  \
  X(StcSr, "stc", 0xF0FF, 0x0002, 1, 0, CrRn, 0)                                    \
  X(StcGbr, "stc", 0xF0FF, 0x0012, 1, 0, CrRn, 0)                                   \
  X(StcVbr, "stc", 0xF0FF, 0x0022, 1, 0, CrRn, 0)                                   \
  X(StcSsr, "stc", 0xF0FF, 0x0032, 1, 0, CrRn, 0)                                   \
  X(StcSpc, "stc", 0xF0FF, 0x0042, 1, 0, CrRn, 0)                                   \
  X(StcSgr, "stc", 0xF0FF, 0x003A, 1, 0, CrRn, 0)                                   \
  X(StcDbr, "stc", 0xF0FF, 0x00FA, 1, 0, CrRn, 0)                                   \
  X(StcBank, "stc", 0xF08F, 0x0082, 12, 0, BankRn, 0)                               \
  X(StclSr, "stc.l", 0xF0FF, 0x4003, 1, 0, CrAtDecRn, 0)                            \
  X(StclGbr, "stc.l", 0xF0FF, 0x4013, 1, 0, CrAtDecRn, 0)                           \
  X(StclVbr, "stc.l", 0xF0FF, 0x4023, 1, 0, CrAtDecRn, 0)                           \
  X(StclSsr, "stc.l", 0xF0FF, 0x4033, 1, 0, CrAtDecRn, 0)                           \
  X(StclSpc, "stc.l", 0xF0FF, 0x4043, 1, 0, CrAtDecRn, 0)                           \
  X(StclSgr, "stc.l", 0xF0FF, 0x4032, 1, 0, CrAtDecRn, 0)                           \
  X(StclDbr, "stc.l", 0xF0FF, 0x40F2, 1, 0, CrAtDecRn, 0)                           \
  X(StclBank, "stc.l", 0xF08F, 0x4083, 12, 0, BankAtDecRn, 0)                       \
  X(StsMach, "sts", 0xF0FF, 0x000A, 1, 0, CrRn, 0)                                  \
  X(StsMacl, "sts", 0xF0FF, 0x001A, 1, 0, CrRn, 0)                                  \
  X(StsPr, "sts", 0xF0FF, 0x002A, 1, 0, CrRn, 0)                                    \
  X(StslMach, "sts.l", 0xF0FF, 0x4002, 1, 0, CrAtDecRn, 0)                          \
  X(StslMacl, "sts.l", 0xF0FF, 0x4012, 1, 0, CrAtDecRn, 0)                          \
  X(StslPr, "sts.l", 0xF0FF, 0x4022, 1, 0, CrAtDecRn, 0)                            \
  X(Trapa, "trapa", 0xFF00, 0xC300, 9, 0, Imm, 0)                                   \
  X(Fldi0, "fldi0", 0xF0FF, 0xF08D, 1, 0, FrN, 0)                                   \
  X(Fldi1, "fldi1", 0xF0FF, 0xF09D, 1, 0, FrN, 0)                                   \
  X(Fmov, "fmov", 0xF00F, 0xF00C, 3, 0, FrmFrn, 0)                                  \
  X(FmovLoad, "fmov", 0xF00F, 0xF008, 3, 0, AtRmFrn, 0)                             \
  X(FmovStore, "fmov", 0xF00F, 0xF00A, 3, 0, FrmAtRn, 0)                            \
  X(FmovPop, "fmov", 0xF00F, 0xF009, 3, 0, AtRmIncFrn, 0)                           \
  X(FmovPush, "fmov", 0xF00F, 0xF00B, 3, 0, FrmAtDecRn, 0)                          \
  X(FmovLoadR0, "fmov", 0xF00F, 0xF006, 3, 0, R0RmFrn, 0)                           \
  X(FmovStoreR0, "fmov", 0xF00F, 0xF007, 3, 0, FrmR0Rn, 0)                          \
  X(Flds, "flds", 0xF0FF, 0xF01D, 1, 0, FrnFpul, 0)                                 \
  X(Fsts, "fsts", 0xF0FF, 0xF00D, 1, 0, FpulFrn, 0)                                 \
  X(Fabs, "fabs", 0xF0FF, 0xF05D, 1, 0, FrN, 0)                                     \
  X(Fneg, "fneg", 0xF0FF, 0xF04D, 1, 0, FrN, 0)                                     \
  X(Fadd, "fadd", 0xF00F, 0xF000, 3, 0, FrmFrn, 0)                                  \
  X(Fsub, "fsub", 0xF00F, 0xF001, 3, 0, FrmFrn, 0)                                  \
  X(Fmul, "fmul", 0xF00F, 0xF002, 3, 0, FrmFrn, 0)                                  \
  X(Fdiv, "fdiv", 0xF00F, 0xF003, 3, 0, FrmFrn, 0)                                  \
  X(Fmac, "fmac", 0xF00F, 0xF00E, 3, 0, Fr0FrmFrn, 0)                               \
  X(FcmpEq, "fcmp/eq", 0xF00F, 0xF004, 3, 0, FrmFrn, 0)                             \
  X(FcmpGt, "fcmp/gt", 0xF00F, 0xF005, 3, 0, FrmFrn, 0)                             \
  X(Float, "float", 0xF0FF, 0xF02D, 1, 0, FpulFrn, 0)                               \
  X(Ftrc, "ftrc", 0xF0FF, 0xF03D, 1, 0, FrnFpul, 0)                                 \
  X(Fsqrt, "fsqrt", 0xF0FF, 0xF06D, 1, 0, FrN, 0)                                   \
  X(Fsrra, "fsrra", 0xF0FF, 0xF07D, 1, 0, FrN, 0)                                   \
  X(Fcnvds, "fcnvds", 0xF1FF, 0xF0BD, 1, 0, DrnFpul, 0)                             \
  X(Fcnvsd, "fcnvsd", 0xF1FF, 0xF0AD, 1, 0, FpulDrn, 0)                             \
  X(Fipr, "fipr", 0xF0FF, 0xF0ED, 14, 0, FvmFvn, 0)                                 \
  X(Ftrv, "ftrv", 0xF3FF, 0xF1FD, 15, 0, XmtrxFvn, 0)                               \
  X(Fsca, "fsca", 0xF1FF, 0xF0FD, 1, 0, FpulDrn, 0)                                 \
  X(Fschg, "fschg", 0xFFFF, 0xF3FD, 0, 0, None, 0)                                  \
  X(Frchg, "frchg", 0xFFFF, 0xFBFD, 0, 0, None, 0)                                  \
  X(LdsFpul, "lds", 0xF0FF, 0x405A, 2, 0, RmCr, 0)                                  \
  X(LdsFpscr, "lds", 0xF0FF, 0x406A, 2, 0, RmCr, 0)                                 \
  X(LdslFpul, "lds.l", 0xF0FF, 0x4056, 2, 0, AtRmIncCr, 0)                          \
  X(LdslFpscr, "lds.l", 0xF0FF, 0x4066, 2, 0, AtRmIncCr, 0)                         \
  X(StsFpul, "sts", 0xF0FF, 0x005A, 1, 0, CrRn, 0)                                  \
  X(StsFpscr, "sts", 0xF0FF, 0x006A, 1, 0, CrRn, 0)                                 \
  X(StslFpul, "sts.l", 0xF0FF, 0x4052, 1, 0, CrAtDecRn, 0)                          \
  X(StslFpscr, "sts.l", 0xF0FF, 0x4062, 1, 0, CrAtDecRn, 0)

// InstructionKind: 0 for an opcode no row matches, else the row number.
enum InstructionKind : u8 {
  // Zero must stay the no-match value: sh4_kind_table starts from a zeroed array and writes only
  // matches, and sh4_decode_row leaves kind at 0 when it is given row 0.
  kInvalid = 0,
// Keeps the first column and swallows the other seven. The enumerators count up from kInvalid, so
// MovImm becomes 1, MovwPc 2 and so on, the same numbers that sh4_kind_table stores as i + 1.
#define VEXIL_SH4_KIND_ENUM(name, ...) k##name,
  // The enum is unscoped, so these names land directly in vexil::sh4 and the switches in
  // decoder.cpp can use kBra and the like unqualified.
  VEXIL_SH4_OPCODES(VEXIL_SH4_KIND_ENUM)
#undef VEXIL_SH4_KIND_ENUM
  kKindCount
};
// The count is the 211 rows plus kInvalid. It fails the build when a row is added or removed, a
// reminder that the literal 211 in the array declaration and the table loop must follow. With u8
// underneath, kKindCount itself has to stay at or below 255, which leaves room for at most 254
// rows.
static_assert(kKindCount == 212, "211 pattern rows");

// The operands of one opcode, independent of its address and of the CPU state. Fields the format
// does not use are 0, which is also a valid register number, so a reader must go by kind to know
// whether rn == 0 means register 0 or no operand. With the usual alignment the struct takes 16
// bytes, which makes the full decoded table about 1 MB.
struct DecodedInstruction {
  // An InstructionKind value held as a plain byte; 0 means that no row matched.
  u8 kind;
  // The raw instruction word, filled in even when kind is 0, so an unrecognised opcode can still
  // be reported.
  u16 opcode;
  // Bits 8-11 of the opcode in the formats that set it directly. For the vector formats 14 and 15
  // it is instead the first register of the vector: 0, 4, 8 or 12.
  u8 rn;
  // Bits 4-7 in the two-register formats, but bits 8-11 in formats 2 and 13, whose single general
  // register is a source.
  u8 rm;
  // Whoever uses a displacement applies the scale: sh4_pc_relative_target multiplies by 2 or 4
  // according to kind, and a MovlLoadDisp with imm 3 addresses byte offset 12.
  s32 imm;    // sign- or zero-extended, not scaled
  // Ranges from 0 to 7, and is 0 in the other formats, so it means something only for the bank
  // kinds.
  u8 bank;    // Rn_BANK number of LDC/STC bank forms
  // These rows still decode to an ordinary nonzero kind, so a caller that wants to tell them from
  // real SH-4 instructions has to look here or at the kind itself.
  u8 extra;   // 1 for the two non-SH-4 rows (LDC/LDC.L to SGR)
};

// The part of a list row that decoding needs. The member order has to match the braced initialiser
// in decoder.cpp, {mask, match, kind, format, extra}, since the rows are filled by position.
struct OpcodePattern {
  // Set bits are the fixed part of the encoding and clear bits are operand fields: 0xF00F leaves
  // bits 4-11 for two register numbers.
  u16 mask;
  // The value the fixed bits must have once the operand bits are masked away.
  u16 match;
  // Equals the row's array index plus 1, because the enum and the array expand the same list in
  // the same order.
  u8 kind;
  // Operand layout, 0 to 15, matching the case numbers in sh4_decode_row; 0 stands for no
  // operands.
  u8 format;
  u8 extra;
};

// The 211 rows in kind order.
extern const OpcodePattern kOpcodePatterns[211];

// The 64 KB kind table (1-based row numbers), built once. Exposed so the
// interpreter's fetch can inline the lookup.
const u8* sh4_kind_table();

// Fills the fields of the decoded row (1-based; 0 = no match).
inline DecodedInstruction sh4_decode_row(u16 op, u8 row) {
  // Value-initialised, so each case below sets just the fields its format has and the rest read as
  // 0.
  DecodedInstruction d{};
  d.opcode = op;
  // Must come before the array access, where row 0 would index element -1. Rows above 211 are not
  // checked; the values from sh4_kind_table never exceed that.
  if (row == 0) return d;
  const OpcodePattern& p = kOpcodePatterns[row - 1];
  d.kind = p.kind;
  d.extra = p.extra;
  // The two usual register fields, extracted up front even for formats that put other bits there.
  // For 0x6123, mov r2,r1, n is 1 and m is 2.
  const u8 n = (op >> 8) & 15, m = (op >> 4) & 15;
  switch (p.format) {
    // Also covers the double-register forms such as fsca, whose mask 0xF1FF requires bit 8 to be
    // clear. The number is therefore even and can name the pair as it stands: 0xF4FD gives rn 4.
    case 1: d.rn = n; break;
    // The field is in the place of Rn, but the instruction reads the register, so it is stored as
    // rm: 0x432B, jmp @r3, gives rm 3.
    case 2: d.rm = n; break;
    // Whether these are general or floating-point registers depends on kind. FPSCR is not known
    // here, so the numbers are passed on unchanged whatever the SZ and PR modes are.
    case 3: d.rn = n; d.rm = m; break;
    // A 4-bit unsigned displacement: 0x5123 gives rn 1, rm 2 and imm 3, which is mov.l
    // @(12,r2),r1.
    case 4: d.rn = n; d.rm = m; d.imm = op & 15; break;
    // Bits 8-11 belong to the opcode here, so the one encoded register sits in bits 4-7 and R0 is
    // the implied other operand. 0x8432 gives rm 3 and imm 2.
    case 5: d.rm = m; d.imm = op & 15; break;
    // The cast through s8 sign-extends: 0xE3FF, mov #-1,r3, gives imm -1 rather than 255.
    case 6: d.rn = n; d.imm = static_cast<s8>(op & 0xFF); break;
    // Same layout as format 6 but zero-extended, because PC-relative loads only reach forward:
    // 0x91FF gives imm 255.
    case 7: d.rn = n; d.imm = op & 0xFF; break;
    // Signed byte with no register field: 8 is the compare with R0, 10 the conditional branches.
    // 0x89FE, a bt, gives imm -2, which sh4_pc_relative_target turns into pc + 4 - 4, a branch to
    // itself.
    case 8: case 10: d.imm = static_cast<s8>(op & 0xFF); break;
    // Zero-extended, unlike format 8, since it serves the logical immediates, the GBR
    // displacements, mova and trapa: 0xC9FF ands R0 with 255, not with -1.
    case 9: d.imm = op & 0xFF; break;
    // Sign-extends 12 bits: the left shift moves bit 11 to bit 31 and the signed right shift
    // copies it back down. The shift to the left is done on u32 to keep it clear of signed
    // overflow. For 0xAFFE, 0xFFE becomes 0xFFE00000 and then -2.
    case 11: d.imm = static_cast<s32>(static_cast<u32>(op & 0xFFF) << 20) >> 20; break;
    // The mask 0xF08F requires bit 7 to be set, so m is 8 to 15 and the & 7 strips that fixed bit.
    // 0x0192 has m 9 and gives bank 1 with rn 1.
    case 12: d.rn = n; d.bank = m & 7; break;
    // The load direction of format 12: the general register is the source and goes to rm. 0x42BE
    // gives rm 2 and bank 3.
    case 13: d.rm = n; d.bank = m & 7; break;
    // Two 2-bit vector numbers share the usual Rn field, the source in bits 8-9 and the
    // destination in bits 10-11. Multiplying by 4 turns a vector number into its first register:
    // 0xF6ED gives rm 8 and rn 4, which is fipr fv8,fv4.
    case 14: d.rm = ((op >> 8) & 3) * 4; d.rn = ((op >> 10) & 3) * 4; break;
    // Bits 8-9 are fixed by the mask 0xF3FF, so only the destination vector is encoded and the
    // matrix is implied: 0xF5FD gives rn 4.
    case 15: d.rn = ((op >> 10) & 3) * 4; break;
    // Format 0, such as rts or clrt, where the opcode alone says everything and the operand fields
    // stay 0.
    default: break;
  }
  return d;
}

// Accepts any 16-bit value without a range check, because the kind table has an entry for each of
// them. Unmatched opcodes come back with kind 0.
inline DecodedInstruction sh4_decode(u16 opcode) {
  // The first call builds the kind table and later ones reuse the pointer. The build reads only
  // kOpcodePatterns, whose initialisers are constants, so it also works when called from another
  // static initialiser.
  static const u8* const table = sh4_kind_table();
  return sh4_decode_row(opcode, table[opcode]);
}

// All 65,536 opcodes decoded, built once: the interpreter's fetch indexes it
// instead of decoding.
const DecodedInstruction* sh4_decoded_table();

// Takes a kind, not an opcode. True for bf.s, bt.s and the unconditional branches, calls and
// returns, including rte; false for plain bf and bt, for trapa and for kind 0.
bool sh4_has_delay_slot(u8 kind);
// pc is the address of the instruction itself; the 4 bytes of SH-4 fetch offset are added inside.
// The sum is in u32, so a negative imm wraps to a backward target: bra at 0x1000 with imm -2 gives
// 0x1000. The result is 0 for kinds without a fixed target, among them braf and bsrf, which need a
// register value.
u32 sh4_pc_relative_target(const DecodedInstruction& d, u32 pc);

}  // namespace vexil::sh4
