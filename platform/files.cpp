// Per-user folders and file helpers.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexil {

namespace {

bool is_id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::filesystem::path user_data_dir() {
  std::filesystem::path base = platform::user_data_base();
  if (base.empty()) return {};
  return base / "vexil-recomp";
}

std::filesystem::path default_card_path(const std::string& game_id) {
  if (game_id.empty()) return {};
  // The id becomes a folder name: a separator, a dot or a drive would let it
  // leave the saves folder. The configuration loader enforces the same rule.
  for (unsigned char c : game_id)
    if (!is_id_byte(c)) return {};
  std::filesystem::path base = user_data_dir();
  if (base.empty()) return {};
  std::filesystem::path folder = base / "saves" / path_from_utf8(game_id);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  // create_directories reports success when the last component already exists
  // as something other than a folder.
  if (!std::filesystem::is_directory(folder, ec) || ec) return {};
  return folder / "vmu_a1.bin";
}

// ---------------------------------------------------------------------------
// File

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    f_ = std::exchange(other.f_, nullptr);
  }
  return *this;
}

bool File::open(const std::filesystem::path& path) {
  close();
  f_ = open_regular_file(path, "rb");
  return f_ != nullptr;
}

void File::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

bool File::seek(u64 offset) {
  if (!f_ || offset > u64{INT64_MAX}) return false;
#ifdef _WIN32
  return _fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool File::size(u64& out) {
  if (!f_) return false;
#ifdef _WIN32
  if (_fseeki64(f_, 0, SEEK_END) != 0) return false;
  __int64 end = _ftelli64(f_);
#else
  if (fseeko(f_, 0, SEEK_END) != 0) return false;
  off_t end = ftello(f_);
#endif
  if (end < 0) return false;
  out = static_cast<u64>(end);
  return true;
}

size_t File::read(void* buffer, size_t n) {
  if (!f_ || n == 0) return 0;
  return std::fread(buffer, 1, n, f_);
}

bool File::read_at(u64 offset, void* buffer, size_t n) {
  return seek(offset) && read(buffer, n) == n;
}

// ---------------------------------------------------------------------------
// AtomicFileWriter

namespace {

#ifdef _WIN32
std::FILE* create_temp(const std::filesystem::path& target, std::filesystem::path& temp) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = target;
    p += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    std::FILE* f = _wfopen(p.c_str(), L"wbx");
    if (f) {
      temp = p;
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool sync_file(std::FILE* f) { return _commit(_fileno(f)) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void sync_folder(const std::filesystem::path&) {}  // MOVEFILE_WRITE_THROUGH covers it
#else
std::FILE* create_temp(const std::filesystem::path& target, std::filesystem::path& temp) {
  // A name of our own with O_EXCL, not mkstemp: the file gets the usual
  // permissions (0666 less the umask), as the target would.
  static unsigned counter = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = target;
    p += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd;
    do {
      fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      std::FILE* f = ::fdopen(fd, "wb");
      if (!f) {
        ::close(fd);
        ::unlink(p.c_str());
        return nullptr;
      }
      temp = p;
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool sync_file(std::FILE* f) {
  int r;
  do {
    r = ::fsync(::fileno(f));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Makes the rename itself durable. Some file systems refuse fsync on a folder;
// the data is already synced, so that is not a failure of the write.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}
#endif

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!committed_ && !temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
}

void AtomicFileWriter::fail() {
  if (!failed_) std::fprintf(stderr, "cannot write %s\n", path_to_utf8(target_).c_str());
  failed_ = true;
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }
}

bool AtomicFileWriter::open() {
  if (failed_ || committed_ || f_) {
    fail();
    return false;
  }
  std::error_code ec;
  const auto st = std::filesystem::status(target_, ec);
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    // A device or a pipe (/dev/null, a terminal) is written in place:
    // renaming a file over it would replace the node itself.
    f_ = fopen_utf8(path_to_utf8(target_), "wb");
    direct_ = f_ != nullptr;
  } else {
    f_ = create_temp(target_, temp_);
  }
  if (!f_) {
    fail();
    return false;
  }
  return true;
}

bool AtomicFileWriter::write(const void* data, size_t size) {
  if (!f_) {
    fail();
    return false;
  }
  if (size != 0 && std::fwrite(data, 1, size, f_) != size) {
    fail();
    return false;
  }
  return true;
}

bool AtomicFileWriter::commit() {
  if (!f_) {
    fail();
    return false;
  }
  bool ok = std::fflush(f_) == 0 && !std::ferror(f_) && (direct_ || sync_file(f_));
  ok = (std::fclose(f_) == 0) && ok;
  f_ = nullptr;
  if (ok && direct_) {
    committed_ = true;
    return true;
  }
  if (!ok || !replace_file(temp_, target_)) {
    fail();
    return false;
  }
  temp_.clear();
  committed_ = true;
  sync_folder(target_.parent_path());
  return true;
}

bool write_file_atomic(const std::filesystem::path& path, const void* data, size_t size) {
  AtomicFileWriter w(path);
  return w.open() && w.write(data, size) && w.commit();
}

}  // namespace vexil

// ---------------------------------------------------------------------------
// Quiet whole-file operations: every step is checked and its reason kept.

#include <system_error>

namespace vexil {

namespace {

std::string errno_text(int e) {
  return e == 0 ? std::string("unknown error") : std::generic_category().message(e);
}

#ifdef _WIN32
std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}
#endif

// A symbolic link is followed so that replacing the card keeps the user's link
// (and the file it names) instead of turning it into a separate regular file.
std::filesystem::path resolve_link(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(p, ec) || ec) return p;
  std::filesystem::path r = std::filesystem::canonical(p, ec);
  return ec ? p : r;
}

struct TempCopy {
  std::filesystem::path path;  // empty on failure
  std::string reason;
};

#ifdef _WIN32
TempCopy write_temp_copy(const std::filesystem::path& target, const void* data, size_t size) {
  static unsigned counter = 0;
  TempCopy out;
  HANDLE h = INVALID_HANDLE_VALUE;
  std::filesystem::path temp;
  for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = target;
    temp += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    out.reason = last_error_text();
    return out;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!WriteFile(h, p, chunk, &done, nullptr)) {
      ok = false;
      out.reason = last_error_text();
    } else if (done == 0) {
      ok = false;
      out.reason = "nothing was written";
    }
    p += done;
    left -= done;
  }
  if (ok && !FlushFileBuffers(h)) {
    ok = false;
    out.reason = last_error_text();
  }
  if (!CloseHandle(h) && ok) {
    ok = false;
    out.reason = last_error_text();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    return out;
  }
  out.path = temp;
  return out;
}

void remove_temp(const std::filesystem::path& temp) { DeleteFileW(temp.c_str()); }

std::string rename_into_place(const std::filesystem::path& temp, const std::filesystem::path& target,
                              bool replace) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return {};
  return last_error_text();
}

void sync_parent(const std::filesystem::path&) {}  // MOVEFILE_WRITE_THROUGH covers it
#else
TempCopy write_temp_copy(const std::filesystem::path& target, const void* data, size_t size) {
  static unsigned counter = 0;
  TempCopy out;
  int fd = -1;
  std::filesystem::path temp;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target;
    temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    do {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    out.reason = errno_text(errno);
    return out;
  }
  // A replacement keeps the permissions of the file it replaces.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  int err = 0;
  while (err == 0 && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (err == 0) {
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    if (r != 0) err = errno;
  }
  // close is not retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    out.reason = errno_text(err);
    return out;
  }
  out.path = temp;
  return out;
}

void remove_temp(const std::filesystem::path& temp) { ::unlink(temp.c_str()); }

std::string rename_into_place(const std::filesystem::path& temp, const std::filesystem::path& target,
                              bool replace) {
  if (replace) return ::rename(temp.c_str(), target.c_str()) == 0 ? std::string() : errno_text(errno);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return errno_text(errno);
#endif
  // A hard link fails when the target exists; the temporary name then goes.
  if (::link(temp.c_str(), target.c_str()) != 0) return errno_text(errno);
  ::unlink(temp.c_str());
  return {};
}

void sync_parent(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}
#endif

std::string put_file(const std::filesystem::path& target, const void* data, size_t size,
                     bool replace) {
  TempCopy temp = write_temp_copy(target, data, size);
  if (temp.path.empty()) return temp.reason;
  std::string reason = rename_into_place(temp.path, target, replace);
  if (!reason.empty()) {
    remove_temp(temp.path);
    return reason;
  }
  sync_parent(target);
  return {};
}

}  // namespace

ReadExactResult read_file_exact(const std::filesystem::path& path, void* buffer, size_t size) {
  ReadExactResult out;
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    out.status = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
                     ? ReadExactStatus::not_found
                     : ReadExactStatus::error;
    out.reason = last_error_text();
    return out;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(h, &length)) {
    out.reason = last_error_text();
    CloseHandle(h);
    return out;
  }
  if (static_cast<u64>(length.QuadPart) != size) {
    CloseHandle(h);
    out.status = ReadExactStatus::wrong_size;
    out.reason = "the file is " + std::to_string(length.QuadPart) + " bytes, not " +
                 std::to_string(size);
    return out;
  }
  char* p = static_cast<char*>(buffer);
  size_t left = size;
  while (left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!ReadFile(h, p, chunk, &done, nullptr)) {
      out.reason = last_error_text();
      CloseHandle(h);
      return out;
    }
    if (done == 0) break;
    p += done;
    left -= done;
  }
  CloseHandle(h);
#else
  // The status first, so that a file of the wrong kind or size (a FIFO
  // included) is never opened.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    out.status = (e == ENOENT || e == ENOTDIR) ? ReadExactStatus::not_found : ReadExactStatus::error;
    out.reason = errno_text(e);
    return out;
  }
  if (!S_ISREG(st.st_mode) || static_cast<u64>(st.st_size) != size) {
    out.status = ReadExactStatus::wrong_size;
    out.reason = S_ISREG(st.st_mode) ? "the file is " + std::to_string(st.st_size) + " bytes, not " +
                                           std::to_string(size)
                                     : std::string("not a regular file");
    return out;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.reason = errno_text(errno);
    return out;
  }
  char* p = static_cast<char*>(buffer);
  size_t left = size;
  while (left > 0) {
    ssize_t n = ::read(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.reason = errno_text(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
#endif
  if (left != 0) {
    out.reason = "the file ended after " + std::to_string(size - left) + " bytes";
    return out;
  }
  out.status = ReadExactStatus::ok;
  return out;
}

std::string replace_file_atomic(const std::filesystem::path& path, const void* data, size_t size) {
  return put_file(resolve_link(path), data, size, true);
}

std::string create_file_atomic(const std::filesystem::path& path, const void* data, size_t size) {
  return put_file(path, data, size, false);
}

}  // namespace vexil

// ---------------------------------------------------------------------------
// Files read from outside: the same on every platform.

namespace vexil {

std::FILE* open_regular_file(const std::filesystem::path& path, const char* mode) {
  // The status, links followed, before anything is opened.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return nullptr;
  return fopen_utf8(path_to_utf8(path), mode);
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// target_name + ".tmp" + digits + "-" + digits, as the atomic writers name
// their temporaries.
bool is_temporary_of(std::string_view target_name, std::string_view name) {
  constexpr std::string_view kTmp = ".tmp";
  if (name.size() <= target_name.size() + kTmp.size() ||
      name.substr(0, target_name.size()) != target_name ||
      name.substr(target_name.size(), kTmp.size()) != kTmp)
    return false;
  const std::string_view rest = name.substr(target_name.size() + kTmp.size());
  const size_t dash = rest.find('-');
  return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
         all_digits(rest.substr(dash + 1));
}

}  // namespace

size_t remove_stale_temporaries(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const std::string target_name = path_to_utf8(target.filename());
  if (target_name.empty()) return 0;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!is_temporary_of(target_name, path_to_utf8(p.filename()))) continue;
    std::error_code st_ec;
    // Links are not followed: only a file of our own is removed.
    if (!fs::is_regular_file(fs::symlink_status(p, st_ec)) || st_ec) continue;
    std::error_code rm_ec;
    if (fs::remove(p, rm_ec) && !rm_ec) ++removed;
  }
  return removed;
}

ReadTextStatus read_text_file(const std::filesystem::path& path, size_t max_bytes,
                              std::string& text) {
  text.clear();
  std::FILE* f = open_regular_file(path, "rb");
  if (!f) return ReadTextStatus::cannot_open;
  char buffer[8192];
  bool too_large = false;
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    if (n == 0) break;
    if (n > max_bytes - text.size()) {
      too_large = true;
      break;
    }
    text.append(buffer, n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return ReadTextStatus::cannot_read;
  return too_large ? ReadTextStatus::too_large : ReadTextStatus::ok;
}

}  // namespace vexil
