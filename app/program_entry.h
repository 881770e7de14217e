// The process entry of the boot programs, included by each one's *_main.cpp.
// On Windows the entry is wmain (linked with -municode): the wide-character
// command line is turned into UTF-8 before run sees it. POSIX hands the
// arguments over as UTF-8 bytes already: they go to run unchanged.
#pragma once
#include <string>
#include <vector>

#include "app/run.h"
#include "app/session_log.h"
#include "platform/platform.h"

namespace vexil {

inline int program_entry(int argc, char** argv) {
  const int rc = run(argc, argv);
  SessionLog::end(rc, rc != 0);
  return rc;
}

}  // namespace vexil

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(vexil::path_to_utf8(std::filesystem::path(argv[i])));
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return vexil::program_entry(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return vexil::program_entry(argc, argv); }
#endif
