// VEXIL_ARM7_WATCH is read once per process, so this executable holds the one
// test that sets it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "arm7_test_support.h"
#include "support/env.h"

namespace vexil::aica::test {
namespace {

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  ::testkit::set_env(name, value);
#endif
}

TEST(Arm7Watch, DumpsTheFirstVisitsOfTheAddress) {
  set_env("VEXIL_ARM7_WATCH", "0x1c,2");
  CoreFixture f;
  f.bus.put_code(0x0, {0xE321F013,     // MSR cpsr_c, #0x13: FIQs on
                       0xEAFFFFFE});   // B .
  f.bus.put32(0x1C, 0xE25EF004);       // SUBS pc, lr, #4 (the latch stays set)
  f.cpu.set_interrupt(true, 1);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) f.cpu.run(512);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(f.cpu.fiqs, 5u);
  size_t lines = 0;
  for (char ch : err) lines += ch == '\n';
  EXPECT_EQ(lines, 2u) << err;
  const std::string first = err.substr(0, err.find('\n') + 1);
  EXPECT_EQ(first.rfind("arm7 @0000001c: r0=00000000 r1=00000000", 0), 0u) << first;
  EXPECT_NE(first.find(" r14=00000008 mode=11\n"), std::string::npos) << first;
  size_t fields = 0;
  for (size_t p = first.find(" r"); p != std::string::npos; p = first.find(" r", p + 1)) ++fields;
  EXPECT_EQ(fields, 15u);
}

}  // namespace
}  // namespace vexil::aica::test
