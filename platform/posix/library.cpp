// Loading optional libraries on POSIX: dlopen and dlsym.
#include <dlfcn.h>
#include <limits.h>

#include "platform/library.h"
#include "platform/platform.h"

namespace vexil::platform {

const char* const kLibraryExtension = ".so";
const char kLibraryPathSeparator = '/';
const size_t kLibraryPathLimit = PATH_MAX;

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

}  // namespace vexil::platform
