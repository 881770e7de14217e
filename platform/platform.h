// The operating-system layer. Everything that differs between Windows and
// POSIX lives behind these functions; common code never includes system
// headers such as <windows.h>, <unistd.h> or <dlfcn.h> itself.
#pragma once
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "sh4/types.h"

namespace vexil {

// Paths are UTF-8 inside the system.
std::filesystem::path path_from_utf8(const std::string& utf8);
std::string path_to_utf8(const std::filesystem::path& path);
// Opens a file named in UTF-8 (wide names on Windows). An "x" in the mode
// creates the file and fails with EEXIST when it exists, on every system.
std::FILE* fopen_utf8(const std::string& utf8_path, const char* mode);

}  // namespace vexil

namespace vexil::platform {

// An environment variable as UTF-8; nullopt when unset.
std::optional<std::string> getenv_utf8(const char* name);
// The folder per-user application data lives under (APPDATA on Windows;
// $XDG_DATA_HOME, else $HOME/.local/share); empty when there is none.
std::filesystem::path user_data_base();
// Captures up to max return addresses of the calling thread, innermost first.
int capture_stack(void** frames, int max);
// Load address of the executable, so that frame - image_base() is the offset
// an address-to-line tool resolves.
uintptr_t image_base();
// Full path of the running executable; empty when unknown.
std::filesystem::path executable_path();
// Lets freed heap memory stay with the process. Mesa's software Vulkan
// driver frees and re-allocates its per-frame working memory on its own
// threads; a C library that hands each freed top of heap back to the system
// makes the next frame fault every page in again. Safe to call more than once.
void keep_freed_heap();

}  // namespace vexil::platform
