/*
 * Wraps a stdio stream so that a caller can write many pieces and test one result at the close.
 * The first error sets a flag that turns later writes into no-ops until the next open clears it.
 */
#include "app/output_file.h"

#include <cstdarg>

#include "platform/platform.h"

namespace vexil::app {

bool OutputFile::open(const std::string& path, const char* mode) {
  close();
  path_ = path;
  failed_ = false;
  f_ = fopen_utf8(path, mode);
  return f_ != nullptr;
}

void OutputFile::fail() {
  if (!failed_) std::fprintf(stderr, "cannot write %s\n", path_.c_str());
  failed_ = true;
}

void OutputFile::print(const char* format, ...) {
  if (!f_ || failed_) return;
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(f_, format, args);
  va_end(args);
  if (n < 0 || std::ferror(f_)) fail();
}

void OutputFile::write(const void* data, size_t size) {
  if (!f_ || failed_ || size == 0) return;
  if (std::fwrite(data, 1, size, f_) != size) fail();
}

bool OutputFile::close() {
  if (!f_) return !failed_;
  // Buffered data may meet its write error only at this flush; the stream is closed even then.
  const bool flushed = std::fflush(f_) == 0 && !std::ferror(f_);
  const bool closed = std::fclose(f_) == 0;
  f_ = nullptr;
  if (!flushed || !closed) fail();
  return !failed_;
}

}  // namespace vexil::app
