/*
 * Turns one decoded SH-4 instruction into assembler text by table lookup. The opcode list is
 * expanded into a table indexed by instruction kind, whose rows give the mnemonic, the operand
 * layout and the displacement scale. The disassembler picks a row, works out the operand values,
 * formats them by layout and joins them to the mnemonic. The table is constant and each call
 * formats into local buffers, so there is no shared state to set up and no order of calls to keep.
 */
#include "sh4/disasm.h"

#include <cstdio>

namespace vexil::sh4 {
namespace {

struct KindText {
  const char* mnemonic;
  TextForm form;
  u8 size;  // displacement scale
};

// Rows are found by kind number, so the opcode list must expand in the same order as the kinds,
// with row 0 held for kind 0. A list shorter than kKindCount would still compile and leave the
// last rows with null mnemonics.
constexpr KindText kKindText[kKindCount] = {
    {".word", TextForm::None, 0},
#define VEXIL_SH4_TEXT(name, mn, mask, match, format, extra, form, size) \
  {mn, TextForm::form, size},
    VEXIL_SH4_OPCODES(VEXIL_SH4_TEXT)
#undef VEXIL_SH4_TEXT
};

}  // namespace

const char* sh4_mnemonic(u8 kind) {
  return kind < kKindCount ? kKindText[kind].mnemonic : ".word";
}

// Each register answers to four kinds: the load and store with a general register, and their
// memory forms. The disassembler calls this for every valid kind, so "?" is an ordinary result
// there and is left out of the text unless the layout prints a control register.
const char* sh4_control_register_name(u8 kind) {
  switch (kind) {
    case kLdcSr: case kLdclSr: case kStcSr: case kStclSr: return "sr";
    case kLdcGbr: case kLdclGbr: case kStcGbr: case kStclGbr: return "gbr";
    case kLdcVbr: case kLdclVbr: case kStcVbr: case kStclVbr: return "vbr";
    case kLdcSsr: case kLdclSsr: case kStcSsr: case kStclSsr: return "ssr";
    case kLdcSpc: case kLdclSpc: case kStcSpc: case kStclSpc: return "spc";
    case kLdcDbr: case kLdclDbr: case kStcDbr: case kStclDbr: return "dbr";
    case kLdcSgr: case kLdclSgr: case kStcSgr: case kStclSgr: return "sgr";
    case kLdsMach: case kLdslMach: case kStsMach: case kStslMach: return "mach";
    case kLdsMacl: case kLdslMacl: case kStsMacl: case kStslMacl: return "macl";
    case kLdsPr: case kLdslPr: case kStsPr: case kStslPr: return "pr";
    case kLdsFpul: case kLdslFpul: case kStsFpul: case kStslFpul: return "fpul";
    case kLdsFpscr: case kLdslFpscr: case kStsFpscr: case kStslFpscr: return "fpscr";
    default: return "?";
  }
}

std::string sh4_disassemble(const DecodedInstruction& d, u32 pc) {
  char buf[64];
  // Must come before the table is indexed, since a kind at or past kKindCount has no row. Such
  // instructions show their raw opcode padded to four digits: 0x12 gives ".word 0x0012".
  if (d.kind == kInvalid || d.kind >= kKindCount) {
    std::snprintf(buf, sizeof buf, ".word 0x%04x", d.opcode);
    return buf;
  }
  const KindText& k = kKindText[d.kind];
  const unsigned n = d.rn, m = d.rm, b = d.bank;
  const int imm = d.imm;
  // Encoded displacements count operand-sized units, while the text shows bytes: an immediate of 3
  // with scale 4 prints as 12.
  const int disp = imm * k.size;
  // Computed for every kind, but only the Addr layouts print it.
  const unsigned addr = sh4_pc_relative_target(d, pc);
  const char* cr = sh4_control_register_name(d.kind);
  char ops[48];
  // An empty string marks "no operands"; TextForm::None leaves it so, and no trailing space is
  // added at the end.
  ops[0] = 0;
  // Operands run source first, destination last: RmRn with m = 1 and n = 2 gives "r1,r2". snprintf
  // cuts overlong text instead of overrunning ops.
  switch (k.form) {
    case TextForm::None: break;
    case TextForm::ImmRn: std::snprintf(ops, sizeof ops, "#%d,r%u", imm, n); break;
    case TextForm::AddrRn: std::snprintf(ops, sizeof ops, "0x%x,r%u", addr, n); break;
    case TextForm::RmRn: std::snprintf(ops, sizeof ops, "r%u,r%u", m, n); break;
    case TextForm::RmAtRn: std::snprintf(ops, sizeof ops, "r%u,@r%u", m, n); break;
    case TextForm::AtRmRn: std::snprintf(ops, sizeof ops, "@r%u,r%u", m, n); break;
    case TextForm::RmAtDecRn: std::snprintf(ops, sizeof ops, "r%u,@-r%u", m, n); break;
    case TextForm::AtRmIncRn: std::snprintf(ops, sizeof ops, "@r%u+,r%u", m, n); break;
    case TextForm::RmDispRn: std::snprintf(ops, sizeof ops, "r%u,@(%d,r%u)", m, disp, n); break;
    case TextForm::DispRmRn: std::snprintf(ops, sizeof ops, "@(%d,r%u),r%u", disp, m, n); break;
    case TextForm::R0DispRm: std::snprintf(ops, sizeof ops, "r0,@(%d,r%u)", disp, m); break;
    case TextForm::DispRmR0: std::snprintf(ops, sizeof ops, "@(%d,r%u),r0", disp, m); break;
    case TextForm::RmR0Rn: std::snprintf(ops, sizeof ops, "r%u,@(r0,r%u)", m, n); break;
    case TextForm::R0RmRn: std::snprintf(ops, sizeof ops, "@(r0,r%u),r%u", m, n); break;
    case TextForm::R0DispGbr: std::snprintf(ops, sizeof ops, "r0,@(%d,gbr)", disp); break;
    case TextForm::DispGbrR0: std::snprintf(ops, sizeof ops, "@(%d,gbr),r0", disp); break;
    case TextForm::AddrR0: std::snprintf(ops, sizeof ops, "0x%x,r0", addr); break;
    case TextForm::Rn: std::snprintf(ops, sizeof ops, "r%u", n); break;
    case TextForm::ImmR0: std::snprintf(ops, sizeof ops, "#%d,r0", imm); break;
    case TextForm::ImmR0Gbr: std::snprintf(ops, sizeof ops, "#%d,@(r0,gbr)", imm); break;
    case TextForm::AtRmIncAtRnInc: std::snprintf(ops, sizeof ops, "@r%u+,@r%u+", m, n); break;
    case TextForm::AtRn: std::snprintf(ops, sizeof ops, "@r%u", n); break;
    case TextForm::Addr: std::snprintf(ops, sizeof ops, "0x%x", addr); break;
    case TextForm::Rm: std::snprintf(ops, sizeof ops, "r%u", m); break;
    case TextForm::AtRm: std::snprintf(ops, sizeof ops, "@r%u", m); break;
    case TextForm::RmCr: std::snprintf(ops, sizeof ops, "r%u,%s", m, cr); break;
    // The bank number b names the banked register, m the general one.
    case TextForm::RmBank: std::snprintf(ops, sizeof ops, "r%u,r%u_bank", m, b); break;
    case TextForm::AtRmIncCr: std::snprintf(ops, sizeof ops, "@r%u+,%s", m, cr); break;
    case TextForm::AtRmIncBank: std::snprintf(ops, sizeof ops, "@r%u+,r%u_bank", m, b); break;
    case TextForm::R0AtRn: std::snprintf(ops, sizeof ops, "r0,@r%u", n); break;
    case TextForm::CrRn: std::snprintf(ops, sizeof ops, "%s,r%u", cr, n); break;
    case TextForm::BankRn: std::snprintf(ops, sizeof ops, "r%u_bank,r%u", b, n); break;
    case TextForm::CrAtDecRn: std::snprintf(ops, sizeof ops, "%s,@-r%u", cr, n); break;
    case TextForm::BankAtDecRn: std::snprintf(ops, sizeof ops, "r%u_bank,@-r%u", b, n); break;
    case TextForm::Imm: std::snprintf(ops, sizeof ops, "#%d", imm); break;
    case TextForm::FrN: std::snprintf(ops, sizeof ops, "fr%u", n); break;
    // Prints fr names whatever the FPSCR mode bits say, since FPSCR is not passed in.
    case TextForm::FrmFrn: std::snprintf(ops, sizeof ops, "fr%u,fr%u", m, n); break;
    case TextForm::AtRmFrn: std::snprintf(ops, sizeof ops, "@r%u,fr%u", m, n); break;
    case TextForm::FrmAtRn: std::snprintf(ops, sizeof ops, "fr%u,@r%u", m, n); break;
    case TextForm::AtRmIncFrn: std::snprintf(ops, sizeof ops, "@r%u+,fr%u", m, n); break;
    case TextForm::FrmAtDecRn: std::snprintf(ops, sizeof ops, "fr%u,@-r%u", m, n); break;
    case TextForm::R0RmFrn: std::snprintf(ops, sizeof ops, "@(r0,r%u),fr%u", m, n); break;
    case TextForm::FrmR0Rn: std::snprintf(ops, sizeof ops, "fr%u,@(r0,r%u)", m, n); break;
    case TextForm::FrnFpul: std::snprintf(ops, sizeof ops, "fr%u,fpul", n); break;
    case TextForm::FpulFrn: std::snprintf(ops, sizeof ops, "fpul,fr%u", n); break;
    case TextForm::Fr0FrmFrn: std::snprintf(ops, sizeof ops, "fr0,fr%u,fr%u", m, n); break;
    // The number is printed unscaled here and in the fv layouts, so the decoder must supply the
    // final register number, such as 4 for fv4.
    case TextForm::DrnFpul: std::snprintf(ops, sizeof ops, "dr%u,fpul", n); break;
    case TextForm::FpulDrn: std::snprintf(ops, sizeof ops, "fpul,dr%u", n); break;
    case TextForm::FvmFvn: std::snprintf(ops, sizeof ops, "fv%u,fv%u", m, n); break;
    case TextForm::XmtrxFvn: std::snprintf(ops, sizeof ops, "xmtrx,fv%u", n); break;
  }
  std::string s = k.mnemonic;
  if (ops[0]) {
    s += ' ';
    s += ops;
  }
  return s;
}

}  // namespace vexil::sh4
