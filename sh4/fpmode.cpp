// The host floating-point mode that follows the guest's FPSCR.
#include "sh4/fpmode.h"

#include <cfenv>
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <xmmintrin.h>
#define VEXIL_HAVE_MXCSR 1
#endif

namespace vexil::sh4 {

namespace {
// MXCSR flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned kMxcsrFlush = 0x8040u;
}  // namespace

void set_host_fp_mode(u16 mode) {
  std::fesetround((mode & 0xFFu) != 0 ? FE_TOWARDZERO : FE_TONEAREST);
#ifdef VEXIL_HAVE_MXCSR
  unsigned csr = _mm_getcsr();
  csr = (mode & 0xFF00u) != 0 ? (csr | kMxcsrFlush) : (csr & ~kMxcsrFlush);
  _mm_setcsr(csr);
#endif
}

ScopedDefaultFpEnv::ScopedDefaultFpEnv() {
  std::fegetenv(&saved_);
  std::fesetenv(FE_DFL_ENV);
#ifdef VEXIL_HAVE_MXCSR
  // The default environment already clears FTZ/DAZ on glibc; other C
  // libraries need not, so clear them explicitly.
  _mm_setcsr(_mm_getcsr() & ~kMxcsrFlush);
#endif
}

ScopedDefaultFpEnv::~ScopedDefaultFpEnv() { std::fesetenv(&saved_); }

}  // namespace vexil::sh4
