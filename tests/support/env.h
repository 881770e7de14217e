// Setting and removing environment variables from a test, on POSIX and on
// Windows (which has no setenv). A value set here is seen by getenv,
// platform::getenv_utf8 and the programs a test starts.
#pragma once
#include <cstdlib>

namespace testkit {

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows: the system has no set
  // but empty variables from the C runtime.
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

}  // namespace testkit
