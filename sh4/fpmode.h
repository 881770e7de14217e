// The host floating-point mode that mirrors the guest's FPSCR, and the FSCA
// sine/cosine table.
#pragma once
#include <cfenv>

#include "sh4/types.h"

namespace vexil::sh4 {

// Host mode word: low byte != 0 rounds toward zero (else to nearest); high
// byte != 0 flushes denormal results and operands to zero. Applies to the
// calling thread only.
void set_host_fp_mode(u16 mode);

// The mode word an FPSCR value selects: DN gives the high byte, any non-zero
// RM rounding toward zero.
constexpr u16 host_fp_mode_for_fpscr(u32 fpscr) {
  return static_cast<u16>(((fpscr >> 10) & 0x100u) | ((fpscr & 3u) != 0 ? 1u : 0u));
}

// Runs a scope under the default floating-point environment (round to
// nearest, no flushing) and restores the caller's environment on exit, for
// work that must not depend on the guest's mode (table building, parsing,
// rendering and presenting, creating the Vulkan device). The SSE control
// register is saved and set by hand: some C libraries' fesetenv does not
// restore it, and their FE_DFL_ENV need not round to nearest.
class ScopedDefaultFpEnv {
 public:
  ScopedDefaultFpEnv();
  ~ScopedDefaultFpEnv();
  ScopedDefaultFpEnv(const ScopedDefaultFpEnv&) = delete;
  ScopedDefaultFpEnv& operator=(const ScopedDefaultFpEnv&) = delete;

 private:
  std::fenv_t saved_;
  unsigned saved_mxcsr_ = 0;
};

// MXCSR at power-on: every exception masked, round to nearest, no flushing.
inline constexpr unsigned kDefaultMxcsr = 0x1F80u;

// 65536 {sine, cosine} pairs as 131072 floats: sine of angle i at [2i],
// cosine at [2i + 1]; the angle unit is 2*pi/65536 and callers index with
// FPUL & 0xFFFF. Built once on first use; identical whatever the caller's
// floating-point mode is.
const float* sh4_fsca_table();

}  // namespace vexil::sh4
