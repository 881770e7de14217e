// OutputFile: a file the driver writes line by line during the run (write
// hash, write log, input recording). Every write and the close are checked;
// the first failure prints "cannot write PATH" on standard error once, and
// the file then counts as failed, so its "wrote" line is never printed.
#pragma once
#include <cstdio>
#include <string>

namespace vexil::app {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Opens path (UTF-8) with mode; false when it cannot be opened (no message:
  // each caller has its own).
  bool open(const std::string& path, const char* mode);
  bool is_open() const { return f_ != nullptr; }
  const std::string& path() const { return path_; }

  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);
  void write(const void* data, size_t size);
  // Closes the file; true when every write and the close succeeded.
  bool close();
  bool failed() const { return failed_; }

 private:
  void fail();

  std::FILE* f_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

}  // namespace vexil::app
