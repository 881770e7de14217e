// The POSIX half of the file helpers.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files_os.h"

namespace vexil {

namespace {

std::string errno_text(int e) {
  return e == 0 ? std::string("unknown error") : std::generic_category().message(e);
}

}  // namespace

namespace files_os {

bool seek(std::FILE* f, s64 offset, int whence) {
  return fseeko(f, static_cast<off_t>(offset), whence) == 0;
}

s64 tell(std::FILE* f) { return static_cast<s64>(ftello(f)); }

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


}  // namespace files_os

ReadExactResult files_os::read_up_to(const std::filesystem::path& path, void* buffer, size_t size,
                                     size_t& got) {
  ReadExactResult out;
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
  got = size - left;
  out.status = ReadExactStatus::ok;
  return out;
}

}  // namespace vexil
