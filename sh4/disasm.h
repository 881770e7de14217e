// SH-4 disassembler: assembler text for traces and diagnostics.
#pragma once
#include <string>

#include "sh4/decoder.h"

namespace vexil::sh4 {

// Mnemonic and comma-joined operands; PC-relative operands resolved at pc.
std::string sh4_disassemble(const DecodedInstruction& d, u32 pc);
// ".word" for kind 0.
const char* sh4_mnemonic(u8 kind);
// The control register of an LDC/LDS/STC/STS kind, "?" for any other kind.
const char* sh4_control_register_name(u8 kind);

}  // namespace vexil::sh4
