// The Windows side of the platform layer's paths, environment and stack:
// UTF-16 at the system, UTF-8 inside.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <system_error>

#include "platform/platform.h"

namespace vexil {

namespace {

std::string utf8_from_wide(const wchar_t* wide, size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

// std::filesystem converts char8_t text as UTF-8, and throws a
// std::system_error on text that is not.
std::filesystem::path path_from_utf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Unpaired surrogates come out as U+FFFD, as WideCharToMultiByte does
// without flags.
std::string path_to_utf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return utf8_from_wide(wide.c_str(), wide.size());
}

// The C runtime here (msvcrt) ignores C11's "x" (create, never replace):
// such a mode is opened with CREATE_NEW instead, failing with EEXIST.
std::FILE* fopen_utf8(const std::string& utf8_path, const char* mode) {
  const std::wstring wide_path = path_from_utf8(utf8_path).native();
  std::wstring wide_mode = path_from_utf8(mode).native();
  const size_t x = wide_mode.find(L'x');
  if (x == std::wstring::npos) return _wfopen(wide_path.c_str(), wide_mode.c_str());
  wide_mode.erase(x, 1);
  HANDLE h = CreateFileW(wide_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    errno = (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) ? EEXIST
            : (e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND) ? ENOENT
                                                                      : EACCES;
    return nullptr;
  }
  const bool binary = wide_mode.find(L'b') != std::wstring::npos;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | (binary ? _O_BINARY : _O_TEXT));
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _wfdopen(fd, wide_mode.c_str());
  if (!f) _close(fd);
  return f;
}

}  // namespace vexil

namespace vexil::platform {

// The Windows heap keeps what is freed within the process already.
void keep_freed_heap() {}

std::optional<std::string> getenv_utf8(const char* name) {
  const std::wstring wide_name = path_from_utf8(name).native();
  const wchar_t* v = _wgetenv(wide_name.c_str());
  if (!v) return std::nullopt;
  return utf8_from_wide(v, std::wcslen(v));
}

std::filesystem::path user_data_base() {
  const wchar_t* v = _wgetenv(L"APPDATA");
  if (!v || !*v) return {};
  return std::filesystem::path(v);
}

int capture_stack(void** frames, int max) {
  if (max <= 0) return 0;
  // The count is a USHORT-sized request; 62 frames is the documented limit
  // of older systems.
  if (max > 62) max = 62;
  return RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr);
}

uintptr_t image_base() { return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)); }

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  // A path longer than the buffer is cut and reported with the full length:
  // grow until it fits.
  for (int tries = 0; tries < 8; ++tries) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

}  // namespace vexil::platform
