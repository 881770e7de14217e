// Loading optional libraries on Windows: LoadLibraryExW and GetProcAddress.
#include <windows.h>

#include "platform/library.h"
#include "platform/platform.h"

namespace vexil::platform {

const char* const kLibraryExtension = ".dll";
const char kLibraryPathSeparator = '\\';
// MAX_PATH wide characters; the caller checks the wide length itself.
const size_t kLibraryPathLimit = MAX_PATH;

void* load_library(const char* name) {
  if (!name) return nullptr;
  const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), n);
  return reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
}

void* library_symbol(void* library, const char* symbol) {
  if (!library || !symbol) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

void free_library(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

LibraryOpen open_library_beside_executable(const std::string& file_name, void*& handle_out) {
  handle_out = nullptr;
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return LibraryOpen::no_executable;
  const std::wstring exe(module, n);
  if (exe.find(L'\\') == std::wstring::npos) return LibraryOpen::no_executable;
  if (size_t(n) + kLibraryNameRoom >= MAX_PATH) return LibraryOpen::folder_too_long;
  std::string path;
  // The wide length is checked above; UTF-8 may take more bytes.
  const LibraryOpen r = library_path_beside(path_to_utf8(std::filesystem::path(exe)), file_name,
                                            size_t(-1) - kLibraryNameRoom, path);
  if (r != LibraryOpen::opened) return r;
  // Dependencies come from the library's own folder and the system folder
  // only; the current directory and PATH are never searched.
  const std::wstring wide = path_from_utf8(path).wstring();
  HMODULE m = LoadLibraryExW(wide.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return LibraryOpen::not_found;
  handle_out = reinterpret_cast<void*>(m);
  return LibraryOpen::opened;
}

}  // namespace vexil::platform
