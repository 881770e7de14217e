#include "platform/library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#endif

#include "platform/platform.h"

namespace vexil::platform {

#ifdef _WIN32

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

#else

void* load_library(const char* name) {
  if (!name) return nullptr;
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* symbol) {
  if (!library || !symbol) return nullptr;
  return dlsym(library, symbol);
}

void free_library(void* library) {
  if (library) dlclose(library);
}

#endif

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif
// Headroom kept after the folder, as for the longest library name we load.
constexpr size_t kNameRoom = 16;

bool is_bare_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

#ifdef _WIN32
const char* const kLibraryExtension = ".dll";
// MAX_PATH wide characters; the caller checks the wide length itself.
const size_t kLibraryPathLimit = MAX_PATH;
#else
const char* const kLibraryExtension = ".so";
const size_t kLibraryPathLimit = PATH_MAX;
#endif

LibraryOpen library_path_beside(const std::string& executable_path, const std::string& file_name,
                                size_t path_limit, std::string& path_out) {
  path_out.clear();
  const size_t slash = executable_path.rfind(kSeparator);
  if (executable_path.empty() || slash == std::string::npos) return LibraryOpen::no_executable;
  if (executable_path.size() + kNameRoom >= path_limit) return LibraryOpen::folder_too_long;
  if (!is_bare_name(file_name)) return LibraryOpen::not_found;
  path_out = executable_path.substr(0, slash + 1) + file_name;
  if (path_out.size() >= path_limit) {
    path_out.clear();
    return LibraryOpen::folder_too_long;
  }
  return LibraryOpen::opened;
}

#ifdef _WIN32

LibraryOpen open_library_beside_executable(const std::string& file_name, void*& handle_out) {
  handle_out = nullptr;
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return LibraryOpen::no_executable;
  const std::wstring exe(module, n);
  if (exe.find(L'\\') == std::wstring::npos) return LibraryOpen::no_executable;
  if (size_t(n) + kNameRoom >= MAX_PATH) return LibraryOpen::folder_too_long;
  std::string path;
  // The wide length is checked above; UTF-8 may take more bytes.
  const LibraryOpen r = library_path_beside(path_to_utf8(std::filesystem::path(exe)), file_name,
                                            size_t(-1) - kNameRoom, path);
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

#else

LibraryOpen open_library_beside_executable(const std::string& file_name, void*& handle_out) {
  handle_out = nullptr;
  std::string path;
  const LibraryOpen r =
      library_path_beside(path_to_utf8(executable_path()), file_name, kLibraryPathLimit, path);
  if (r != LibraryOpen::opened) return r;
  // A name with a slash is opened as that file alone: no search path applies.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return LibraryOpen::not_found;
  handle_out = h;
  return LibraryOpen::opened;
}

#endif

}  // namespace vexil::platform
