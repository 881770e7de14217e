// Per-user folders and the file helpers every reader and writer of files uses.
#pragma once
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "sh4/types.h"

namespace vexil {

// The per-user data folder ("vexil-recomp" under the per-user application-data
// folder); empty when this host has none. Creates nothing.
std::filesystem::path user_data_dir();

// user_data_dir()/"saves"/id/"vmu_a1.bin", creating the folder (not the file);
// empty when the id is empty or not [A-Za-z0-9_-]+, when there is no per-user
// folder, or when the folder cannot be created.
std::filesystem::path default_card_path(const std::string& game_id);

// A file opened for binary reading with 64-bit positions (disc images are
// larger than a 32-bit offset reaches). Move-only; closes on destruction.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : f_(other.f_) { other.f_ = nullptr; }
  File& operator=(File&& other) noexcept;
  ~File() { close(); }

  bool open(const std::filesystem::path& path);
  bool is_open() const { return f_ != nullptr; }
  void close();
  // The file's size in bytes, found by seeking to its end.
  bool size(u64& out);
  bool seek(u64 offset);
  // Reads up to n bytes at the current position; returns the count read.
  size_t read(void* buffer, size_t n);
  // Seeks to offset and reads exactly n bytes.
  bool read_at(u64 offset, void* buffer, size_t n);

 private:
  std::FILE* f_ = nullptr;
};

// Writes a file that must not be lost: the bytes go to a temporary file in the
// target's folder, which is flushed, synced and renamed over the target only
// when every write succeeded. Any failure prints "cannot write PATH" on
// standard error once, and the target is left as it was.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFileWriter();

  // Creates the temporary file; false (with the message) when it cannot.
  bool open();
  // The temporary file, for formatted output; null before open() or after a
  // failure. Errors on it are caught by commit() through the stream's state.
  std::FILE* file() const { return f_; }
  bool write(const void* data, size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  // Flushes, syncs, closes and renames; true only when the target now holds
  // exactly what was written.
  bool commit();

  const std::filesystem::path& target() const { return target_; }

 private:
  void fail();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::FILE* f_ = nullptr;
  bool failed_ = false;
  bool committed_ = false;
};

// The whole of data written to path through an AtomicFileWriter.
bool write_file_atomic(const std::filesystem::path& path, const void* data, size_t size);

}  // namespace vexil
