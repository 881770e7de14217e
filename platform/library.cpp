// Loading optional libraries: the part common to every system.
#include "platform/library.h"

namespace vexil::platform {

namespace {

// Works out the full path of a library beside the executable by string work alone, cutting the
// folder from the executable's path and refusing a name that could lead out of it.
bool is_bare_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

LibraryOpen library_path_beside(const std::string& executable_path, const std::string& file_name,
                                size_t path_limit, std::string& path_out) {
  path_out.clear();
  const size_t slash = executable_path.rfind(kLibraryPathSeparator);
  if (executable_path.empty() || slash == std::string::npos) return LibraryOpen::no_executable;
  // With a path_limit of 4096, an executable path of 4080 bytes is already refused, however short
  // file_name is.
  if (executable_path.size() + kLibraryNameRoom >= path_limit) return LibraryOpen::folder_too_long;
  if (!is_bare_name(file_name)) return LibraryOpen::not_found;
  path_out = executable_path.substr(0, slash + 1) + file_name;
  if (path_out.size() >= path_limit) {
    path_out.clear();
    return LibraryOpen::folder_too_long;
  }
  // Here this means only that path_out is filled; the caller still has to load it.
  return LibraryOpen::opened;
}

}  // namespace vexil::platform
