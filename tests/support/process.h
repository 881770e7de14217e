// Running a built executable as a process from a test: shell quoting, the
// command's exit code and its two output streams.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testkit {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One word for /bin/sh, whatever it holds.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ProcessResult {
  int code = -1;  // -1 when the process did not exit normally
  std::string out, err;
};

// Runs cmd with standard output and error sent to the two files, no input.
inline ProcessResult run_shell(const std::string& cmd, const std::filesystem::path& out,
                               const std::filesystem::path& err) {
  const std::string full = cmd + " >" + shell_quote(out.string()) + " 2>" +
                           shell_quote(err.string()) + " </dev/null";
  const int status = std::system(full.c_str());
  ProcessResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The rest of the first line of text that starts with prefix; empty when none.
inline std::string line_after(const std::string& text, const std::string& prefix) {
  for (size_t p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p + 1))
    if (p == 0 || text[p - 1] == '\n') {
      const size_t end = text.find('\n', p);
      return text.substr(p + prefix.size(), end == std::string::npos ? end : end - p - prefix.size());
    }
  return {};
}

// A windowed run that could not start for want of a usable Vulkan device.
inline bool window_had_no_vulkan(const ProcessResult& r) {
  return r.code == 2 && r.err.find("window: ") != std::string::npos &&
         (r.err.find("Vulkan") != std::string::npos || r.err.find("vk") != std::string::npos);
}

}  // namespace testkit
