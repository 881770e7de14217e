// The sampling profiler: its counting table, its report and real sampling of
// this thread, checked against the test program's symbols and the loader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "app/profiler.h"
#include "diag_test_util.h"
#include "platform/platform.h"
#include "support/env.h"

extern "C" __attribute__((noinline)) unsigned long long diag_busy_spin(unsigned ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  volatile unsigned long long x = 0;
  while (std::chrono::steady_clock::now() < end)
    for (int i = 0; i < 20000; ++i) x = x + static_cast<unsigned long long>(i) * 3;
  return x;
}

namespace {

using namespace diag_test;
using vexil::Profiler;

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A thread that has been joined can stay listed for a moment after it
// exited; wait for the count to settle at the expected value.
size_t settled_thread_count(size_t expected) {
  size_t n = thread_count();
  for (int i = 0; i < 200 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = thread_count();
  }
  return n;
}

struct EnvGuard {
  explicit EnvGuard(const char* value) {
    if (const char* old = std::getenv("VEXIL_PROFILE")) saved = old, had = true;
    if (value)
      ::testkit::set_env("VEXIL_PROFILE", value);
    else
      ::testkit::unset_env("VEXIL_PROFILE");
  }
  ~EnvGuard() {
    if (had)
      ::testkit::set_env("VEXIL_PROFILE", saved.c_str());
    else
      ::testkit::unset_env("VEXIL_PROFILE");
  }
  std::string saved;
  bool had = false;
};

const Profiler::Slot* find_slot(const Profiler& p, unsigned long long a) {
  for (const auto& s : p.slots())
    if (s.address == a) return &s;
  return nullptr;
}

TEST(ProfilerTable, ProbesLinearlyAndDropsAfterThirtyTwo) {
  Profiler p;
  p.reset_table();
  const unsigned long long home = 0x1000;  // slot 0x400
  p.count(home);
  p.count(home);
  EXPECT_EQ(p.slots()[0x400].address, home);
  EXPECT_EQ(p.slots()[0x400].count, 2u);
  // Addresses with the same home slot (a >> 2 equal mod 2^18) take the next ones.
  for (unsigned long long k = 1; k < 32; ++k) p.count(home + (k << 20));
  for (unsigned k = 1; k < 32; ++k) EXPECT_EQ(p.slots()[0x400 + k].address, home + (k << 20));
  p.count(home + (32ull << 20));  // home and the 31 after it are taken
  EXPECT_EQ(find_slot(p, home + (32ull << 20)), nullptr);
  p.count(home + (5ull << 20));  // still found at its probe
  EXPECT_EQ(p.slots()[0x405].count, 2u);
  p.count(0);
  for (const auto& s : p.slots()) EXPECT_FALSE(s.address == 0 && s.count != 0);
  // The probe wraps from the last slot to the first.
  p.count(0xFFFFC);
  p.count(0xFFFFC + (1ull << 20));
  EXPECT_EQ(p.slots()[0x3FFFF].address, 0xFFFFCu);
  EXPECT_EQ(p.slots()[0].address, 0xFFFFCu + (1ull << 20));
}

TEST(ProfilerReport, PrintsTheTopFortyAsModuleOffsetsOrExecutableOffsets) {
  Profiler p;
  EXPECT_EQ(p.report_text(10), "");  // never started
  p.reset_table();
  EXPECT_EQ(p.report_text(10), "");  // no samples
  p.set_executable_base(0x400000);
  // The executable is known by its base whatever its file name.
  p.modules().push_back({0x400000, 0x400000, 0x100000, "renamed_boot"});
  p.modules().push_back({0x7f0000000000, 0x7f0000001000, 0x10000, "libvulkan_lvp.so"});
  unsigned long long total = 0;
  for (unsigned i = 0; i < 45; ++i) {
    const unsigned n = 100 - i;
    for (unsigned k = 0; k < n; ++k) p.count(0x400100 + 4 * i);
    total += n;
  }
  for (int k = 0; k < 200; ++k) p.count(0x7f0000002345);
  for (int k = 0; k < 150; ++k) p.count(0x10);  // in no module
  total += 350;
  const std::string text = p.report_text(0);
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 41u) << text;
  char buf[200];
  std::snprintf(buf, sizeof buf, "profile: %llu samples over 0 frames (0 per frame), top addresses:",
                total);
  EXPECT_EQ(lines[0], buf);
  std::snprintf(buf, sizeof buf, "profile:   %-24s +%08llx %5.1f%%  %u", "libvulkan_lvp.so",
                0x2345ull, 200 * 100.0 / total, 200u);
  EXPECT_EQ(lines[1], buf);
  std::snprintf(buf, sizeof buf, "profile:   rva %08llx  %5.1f%%  %u",
                static_cast<unsigned long long>(0x10 - 0x400000), 150 * 100.0 / total, 150u);
  EXPECT_EQ(lines[2], buf);
  std::snprintf(buf, sizeof buf, "profile:   rva %08llx  %5.1f%%  %u", 0x100ull, 100 * 100.0 / total,
                100u);
  EXPECT_EQ(lines[3], buf);
  EXPECT_NE(lines[40].find("rva 00000194 "), std::string::npos) << lines[40];  // the 38th address
  std::snprintf(buf, sizeof buf, "(%.0f per frame)", total / 7.0);
  EXPECT_NE(p.report_text(7).find(buf), std::string::npos);
}

TEST(ProfilerEnvironment, UnsetStartsNothingAndAnyValueProfiles) {
  {
    EnvGuard env(nullptr);
    const size_t before = settled_thread_count(1);
    Profiler p;
    EXPECT_FALSE(p.start_from_environment());
    EXPECT_EQ(thread_count(), before);
    EXPECT_TRUE(p.slots().empty());
    EXPECT_EQ(p.report_text(1), "");
  }
  for (const char* value : {"0", "abc", "-5", "3"}) {
    EnvGuard env(value);
    const size_t before = settled_thread_count(1);
    Profiler p;
    ASSERT_TRUE(p.start_from_environment()) << value;
    EXPECT_EQ(thread_count(), before + 1);
    EXPECT_EQ(p.interval_ms(), std::string(value) == "3" ? 3 : 1) << value;
    p.stop();
    EXPECT_FALSE(p.running());
    EXPECT_EQ(settled_thread_count(before), before);
  }
}

TEST(ProfilerSampling, AttributesABusyFunctionToItself) {
  // busy_spin's extent from the program's symbol table, moved by the load bias.
  if (std::string(DIAG_NM).empty()) GTEST_SKIP() << "nm is not installed";
  const std::string nm = run_tool(std::string(DIAG_NM) + " -S /proc/" + std::to_string(getpid()) +
                                  "/exe | grep ' diag_busy_spin$'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(nm, m, std::regex(R"(^([0-9a-f]+) ([0-9a-f]+) )"))) << nm;
  const uintptr_t bias = vexil::platform::image_base();
  const uintptr_t lo = bias + std::stoull(m[1].str(), nullptr, 16);
  const uintptr_t hi = lo + std::stoull(m[2].str(), nullptr, 16);
  ASSERT_EQ(lo, reinterpret_cast<uintptr_t>(&diag_busy_spin));

  EnvGuard env("1");
  Profiler p;
  ASSERT_TRUE(p.start_from_environment());
  // Long enough that a loaded machine, where the sampler thread waits for a
  // core, still takes well over the minimum number of samples.
  diag_busy_spin(1500);
  p.stop();
  unsigned long long total = 0, inside = 0;
  for (const auto& s : p.slots()) {
    total += s.count;
    if (s.address >= lo && s.address < hi) inside += s.count;
  }
  ASSERT_GT(total, 50u);
  EXPECT_GE(inside * 100, total * 80) << inside << " of " << total;
  // The report lists the busy function's addresses as executable offsets.
  const std::string text = p.report_text(3);
  EXPECT_NE(text.find("profile:   rva "), std::string::npos) << text;
}

TEST(ProfilerModules, NamesTheSharedLibraryTheLoaderNames) {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  void* fn = dlsym(libc, "getpid");
  ASSERT_NE(fn, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(fn, &info), 0);
  const std::string name = fs::path(info.dli_fname).filename().string();
  Profiler p;
  p.reset_table();
  p.set_executable_base(vexil::platform::image_base());
  p.load_modules();
  const auto address = reinterpret_cast<uintptr_t>(fn);
  p.count(address);
  const std::string text = p.report_text(1);
  char expected[200];
  std::snprintf(expected, sizeof expected, "profile:   %-24s +%08llx ", name.c_str(),
                static_cast<unsigned long long>(address - reinterpret_cast<uintptr_t>(info.dli_fbase)));
  EXPECT_NE(text.find(expected), std::string::npos) << text << "\nexpected " << expected;
  dlclose(libc);
}

}  // namespace
