// Loading optional libraries at run time: LoadLibrary/GetProcAddress on
// Windows, dlopen/dlsym elsewhere. System libraries (XInput) are opened by
// name; a library that ships beside the executable (the haptics library) is
// opened only from the executable's own folder, never from a search path, so
// a library of the same name elsewhere on the machine cannot be picked up.
#pragma once
#include <cstddef>
#include <string>

namespace vexil::platform {

// Opens the library by name or path; null when it cannot be loaded.
void* load_library(const char* name);
// The address of an exported symbol; null when the library or symbol is missing.
void* library_symbol(void* library, const char* symbol);
void free_library(void* library);

// ".dll" on Windows, ".so" elsewhere.
extern const char* const kLibraryExtension;
// The separator between a folder and a file name in the executable's path.
extern const char kLibraryPathSeparator;
// Headroom kept after the folder, as for the longest library name we load.
inline constexpr size_t kLibraryNameRoom = 16;

enum class LibraryOpen {
  opened,
  no_executable,     // the executable's own path cannot be found
  folder_too_long,   // the folder plus the file name does not fit a path
  not_found,         // nothing loadable of that name beside the executable
};

// The longest path, in bytes, that the loader here takes.
extern const size_t kLibraryPathLimit;

// The full path of file_name in the folder of executable_path (both UTF-8),
// or why there is none: folder_too_long when the executable's path plus 16
// reaches path_limit. file_name must be a bare name: one with a path
// separator or a parent reference is refused as not found.
LibraryOpen library_path_beside(const std::string& executable_path, const std::string& file_name,
                                size_t path_limit, std::string& path_out);

// Opens file_name from the running executable's folder. On success
// handle_out holds the library (free it with free_library); otherwise it is null.
LibraryOpen open_library_beside_executable(const std::string& file_name, void*& handle_out);

}  // namespace vexil::platform
