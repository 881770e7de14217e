// Tests that run a program of the build machine as their oracle (xorriso,
// sha1sum, ...). A missing tool skips the test, but fails it on CI, where
// setup installs every tool. The Windows build runs under wine and cannot
// start a Linux program, so there the test runs on Linux only and says so.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#define VEXIL_REQUIRE_TOOL(path, name)                                              \
  do {                                                                              \
    (void)(path);                                                                   \
    GTEST_SKIP() << name " is a program of the Linux build machine: Linux only"; \
  } while (0)
#else
#define VEXIL_REQUIRE_TOOL(path, name)                                        \
  do {                                                                        \
    if (std::string(path).empty()) {                                          \
      const char* ci = std::getenv("CI");                                     \
      if (ci && std::string(ci) == "true") FAIL() << name " is not installed"; \
      GTEST_SKIP() << name " is not installed";                               \
    }                                                                         \
  } while (0)
#endif
