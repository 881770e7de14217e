/*
 * Expands the opcode list into an array of mask/match patterns and builds two 65,536-entry tables
 * from it. The kind table comes first; the decoded table fills itself through sh4_decode, which
 * reads the kind table. Both are function-local statics, built on first call. Two helpers classify
 * delay slots and compute PC-relative targets.
 */
#include "sh4/decoder.h"

#include <array>
#include <vector>

namespace vexil::sh4 {

const OpcodePattern kOpcodePatterns[211] = {
#define VEXIL_SH4_ROW(name, mn, mask, match, format, extra, form, size) \
  {mask, match, k##name, format, extra},
    VEXIL_SH4_OPCODES(VEXIL_SH4_ROW)
#undef VEXIL_SH4_ROW
};

const u8* sh4_kind_table() {
  static const std::array<u8, 65536> table = [] {
    std::array<u8, 65536> t{};
    for (u32 op = 0; op < 65536; ++op) {
      for (u32 i = 0; i < 211; ++i) {
        if ((op & kOpcodePatterns[i].mask) == kOpcodePatterns[i].match) {
          // Stored 1-based, so 0 stays free for opcodes that match nothing.
          t[op] = static_cast<u8>(i + 1);
          break;
        }
      }
    }
    return t;
  }();
  return table.data();
}

const DecodedInstruction* sh4_decoded_table() {
  static const std::vector<DecodedInstruction> table = [] {
    std::vector<DecodedInstruction> t(65536);
    for (u32 op = 0; op < 65536; ++op) t[op] = sh4_decode(static_cast<u16>(op));
    return t;
  }();
  return table.data();
}

bool sh4_has_delay_slot(u8 kind) {
  switch (kind) {
    case kBfS: case kBtS: case kBra: case kBraf: case kBsr: case kBsrf:
    case kJmp: case kJsr: case kRts: case kRte:
      return true;
    default:
      return false;
  }
}

u32 sh4_pc_relative_target(const DecodedInstruction& d, u32 pc) {
  const u32 imm = static_cast<u32>(d.imm);
  switch (d.kind) {
    case kMovwPc: case kBf: case kBfS: case kBt: case kBtS: case kBra: case kBsr:
      return pc + 4 + imm * 2;
    case kMovlPc: case kMova:
      // Longword forms align pc down first: pc 0x1002 with imm 1 gives 0x1008.
      return (pc & ~3u) + 4 + imm * 4;
    default:
      return 0;
  }
}

}  // namespace vexil::sh4
