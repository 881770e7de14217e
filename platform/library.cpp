#include "platform/library.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <dlfcn.h>
#endif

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

}  // namespace vexil::platform
