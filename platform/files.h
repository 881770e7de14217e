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
// larger than a 32-bit offset reaches); open takes only a regular file
// (open_regular_file below). Move-only; closes on destruction.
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
// standard error once, and the target is left as it was. A target that exists
// and is not a regular file (a device, a pipe) is written in place.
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
  bool direct_ = false;
};

// The whole of data written to path through an AtomicFileWriter.
bool write_file_atomic(const std::filesystem::path& path, const void* data, size_t size);

}  // namespace vexil

// ---------------------------------------------------------------------------
// Whole-file operations that print nothing and say why they failed, for
// callers that report failures in their own words (the memory card).

namespace vexil {

enum class ReadExactStatus {
  ok,
  not_found,   // the system says the file, or a folder on its way, does not exist
  wrong_size,  // it exists but is not exactly the expected size; nothing was read
  error,       // anything else, including a status that cannot be read
};

struct ReadExactResult {
  ReadExactStatus status = ReadExactStatus::error;
  std::string reason;  // empty when ok
};

// Reads a file that must be exactly size bytes into buffer. Only a definite
// "does not exist" is not_found, so that a caller never takes a file it merely
// cannot read at the moment for a missing one. After an error, buffer may hold
// a part of the file.
ReadExactResult read_file_exact(const std::filesystem::path& path, void* buffer, size_t size);

// Replaces path with data atomically: a temporary file in the same folder is
// written, flushed, synced and closed, each step checked, then renamed over
// path, and the folder synced. A symbolic link at path is followed, so the
// file it names is the one replaced. Returns the empty string on success,
// else the reason; on failure path is untouched and the temporary removed.
std::string replace_file_atomic(const std::filesystem::path& path, const void* data, size_t size);

// Creates path holding data without ever replacing whatever is there, even a
// file that appears while this runs: the temporary file as above, then a
// rename (or link) that refuses an existing target. Returns the empty string
// on success, else the reason.
std::string create_file_atomic(const std::filesystem::path& path, const void* data, size_t size);

}  // namespace vexil

// ---------------------------------------------------------------------------
// Files read from outside. Only a regular file (after following links) is
// opened: a FIFO or a device would block the open or the read for ever, and
// a folder reads as nothing. Text formats that carry no size of their own are
// read with a cap.

namespace vexil {

// fopen_utf8 of a regular file for reading (mode "rb" or "r"); null when the
// path is anything else or cannot be opened.
std::FILE* open_regular_file(const std::filesystem::path& path, const char* mode = "rb");

enum class ReadTextStatus {
  ok,
  cannot_open,  // missing, not a regular file, or the open failed
  cannot_read,  // a read failed
  too_large,    // more than max_bytes
};

// The whole of a regular file, at most max_bytes of it, into text.
ReadTextStatus read_text_file(const std::filesystem::path& path, size_t max_bytes,
                              std::string& text);

// Removes the temporary files that the atomic writers of target left behind
// when they were killed before their rename: regular files beside target
// named exactly target's name, ".tmp", a process id, "-" and a counter (both
// decimal). Anything else is left alone. Returns how many were removed.
size_t remove_stale_temporaries(const std::filesystem::path& target);

// The cap for text files a person writes: the title configuration, a GDI
// sheet, the bindings file.
inline constexpr size_t kMaxTextFileBytes = size_t{1} << 20;

}  // namespace vexil
