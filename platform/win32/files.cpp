// The Windows half of the file helpers: wide paths, CreateFileW and
// MoveFileExW.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "platform/files_os.h"

namespace vexil {

namespace {

// Reads the calling thread's last-error code, so it has to run before any other system call, even
// a CloseHandle, can overwrite that code.
std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace

namespace files_os {

// The 64-bit call matters because long has 32 bits on Windows, so plain fseek could not go past 2
// GiB.
bool seek(std::FILE* f, s64 offset, int whence) { return _fseeki64(f, offset, whence) == 0; }

s64 tell(std::FILE* f) { return _ftelli64(f); }

// A new file of our own name (CREATE_NEW never opens an existing one) as a
// C stream.
std::FILE* create_temp(const std::filesystem::path& target, std::filesystem::path& temp) {
  static unsigned counter = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // The suffix is appended to the whole target path, so the file lands in the target's folder
    // and a later rename stays on one volume. For a.txt in process 42 with the counter at 7, the
    // name is a.txt.tmp42-7.
    std::filesystem::path p = target;
    p += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Only a taken name is worth another try; other errors, such as a missing folder, would
      // repeat for each name.
      if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
      continue;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      // The handle was opened without sharing, so it must be closed before the delete can succeed.
      CloseHandle(h);
      DeleteFileW(p.c_str());
      return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
      // The descriptor owns the handle by now, so closing it closes both; a CloseHandle here would
      // be a second close.
      _close(fd);
      DeleteFileW(p.c_str());
      return nullptr;
    }
    temp = p;
    return f;
  }
  return nullptr;
}

// _commit flushes what the descriptor has been given, not the stream's own buffer, so fflush has
// to come first.
bool sync_file(std::FILE* f) { return _commit(_fileno(f)) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void sync_folder(const std::filesystem::path&) {}  // MOVEFILE_WRITE_THROUGH covers it

// Yields the path of a fully written and flushed file, or a reason with the path left unset and
// the partial file deleted.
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
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5 GiB.
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!WriteFile(h, p, chunk, &done, nullptr)) {
      ok = false;
      out.reason = last_error_text();
    } else if (done == 0) {
      // Without this stop, a write that succeeds with zero bytes would loop forever.
      ok = false;
      out.reason = "nothing was written";
    }
    p += done;
    left -= done;
  }
  // The data must reach the disk before a rename gives it the target's name.
  if (ok && !FlushFileBuffers(h)) {
    ok = false;
    out.reason = last_error_text();
  }
  // The close runs even after a failure, and testing ok second keeps the first error's reason.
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

// An empty string means success. Without replace, an existing target makes the move fail.
std::string rename_into_place(const std::filesystem::path& temp, const std::filesystem::path& target,
                              bool replace) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return {};
  return last_error_text();
}


}  // namespace files_os

ReadExactResult files_os::read_up_to(const std::filesystem::path& path, void* buffer, size_t size,
                                     size_t& got) {
  ReadExactResult out;
  // The attributes first, so that a folder is refused as on POSIX (opening
  // one fails with "access denied", which would read as an error).
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would make a missing file
  // look like a folder.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    out.status = ReadExactStatus::wrong_size;
    out.reason = "not a regular file";
    return out;
  }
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
  if (GetFileType(h) != FILE_TYPE_DISK) {  // a device or a pipe
    CloseHandle(h);
    out.status = ReadExactStatus::wrong_size;
    out.reason = "not a regular file";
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
    // The file ended early, having shrunk since the size check; the status is still ok, so callers
    // must compare got with size.
    if (done == 0) break;
    p += done;
    left -= done;
  }
  CloseHandle(h);
  got = size - left;
  out.status = ReadExactStatus::ok;
  return out;
}

}  // namespace vexil
