// Small C programs compiled with sh4-linux-gnu-gcc -O2 -m4 (loops, a BRAF
// jump table, calls through pointers, libgcc's division helpers, float and
// double code that switches FPSCR.PR), linked at 0x0C010000: compute()'s
// result under qemu-sh4 and in the interpreter must agree.
//
// On a mismatch, the first diverging instruction is found by comparing
//   qemu-sh4 -singlestep -d cpu -D qemu.log PROGRAM.elf
// with the interpreter's VEXIL_TRACE_INSNS trace of the same run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sh4/fpmode.h"
#include "sh4/interpreter.h"
#include "support/test_kit.h"

namespace vexil::sh4 {
namespace {

#if defined(VEXIL_SH4_PROGRAM_DIR) && defined(VEXIL_QEMU_SH4)
std::vector<char> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// compute()'s result under qemu: crt0 writes it as four bytes.
bool run_qemu(const std::string& elf, u32& result) {
  const std::string cmd = std::string(VEXIL_QEMU_SH4) + " " + elf;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  unsigned char b[4];
  const std::size_t got = std::fread(b, 1, 4, p);
  const int status = pclose(p);
  result = b[0] | b[1] << 8 | b[2] << 16 | static_cast<u32>(b[3]) << 24;
  return got == 4 && status == 0;
}
#endif

class CompiledPrograms : public ::testing::TestWithParam<const char*> {};

TEST_P(CompiledPrograms, InterpreterAgreesWithQemu) {
#if !defined(VEXIL_SH4_PROGRAM_DIR) || !defined(VEXIL_QEMU_SH4)
  GTEST_SKIP() << "qemu-sh4 or the SH-4 cross compiler is not installed";
#else
  const std::string base = std::string(VEXIL_SH4_PROGRAM_DIR) + "/" + GetParam();
  u32 want = 0;
  ASSERT_TRUE(run_qemu(base + ".elf", want)) << base;

  const std::vector<char> image = read_file(base + ".bin");
  ASSERT_GE(image.size(), 16u);
  u32 header[4];
  std::memcpy(header, image.data(), sizeof header);
  const u32 compute = header[1], stack_top = header[2], load = header[3];
  ASSERT_EQ(load & 0xFF000000u, 0x0C000000u);
  testkit::FlatMemory mem;
  mem.load(load, image.data(), image.size());

  Context c = testkit::power_on_context();
  c.sr = 0;  // user mode, as under qemu
  c.fpscr = 0;
  sh4_write_fpscr(&c, 0x00080000u);  // qemu-sh4 starts processes with PR = 1
  c.r[15] = stack_top;
  constexpr u32 kSentinel = 0x0CFFFF00u;
  c.pr = kSentinel;
  c.pc = compute;
  c.next_poll = kNoPoll;
  InterpreterLimits lim;
  lim.max_steps = 50'000'000;
  InterpreterStats st;
  const InterpreterResult r = interpret(c, mem, kSentinel, lim, &st);
  set_host_fp_mode(0);
  ASSERT_EQ(r, InterpreterResult::Returned) << "pc 0x" << std::hex << c.pc;
  EXPECT_EQ(c.pc, kSentinel);
  EXPECT_EQ(c.r[0], want) << std::hex << "interpreter 0x" << c.r[0] << ", qemu 0x" << want
                          << " after " << std::dec << st.steps << " steps";
  EXPECT_EQ(c.r[15], stack_top);
#endif
}

INSTANTIATE_TEST_SUITE_P(Sh4Gcc, CompiledPrograms,
                         ::testing::Values("loops", "switch", "calls", "divide", "floats"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vexil::sh4
