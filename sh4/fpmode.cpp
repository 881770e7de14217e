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
#ifdef VEXIL_HAVE_MXCSR
  saved_mxcsr_ = _mm_getcsr();
#endif
  std::fesetenv(FE_DFL_ENV);
  // FE_DFL_ENV is the C library's idea of the default: say what we mean.
  std::fesetround(FE_TONEAREST);
#ifdef VEXIL_HAVE_MXCSR
  _mm_setcsr(kDefaultMxcsr);
#endif
}

ScopedDefaultFpEnv::~ScopedDefaultFpEnv() {
  std::fesetenv(&saved_);
#ifdef VEXIL_HAVE_MXCSR
  _mm_setcsr(saved_mxcsr_);
#endif
}

}  // namespace vexil::sh4
