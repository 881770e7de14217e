// Loading optional libraries at run time (XInput, the haptics library):
// LoadLibrary/GetProcAddress on Windows, dlopen/dlsym elsewhere.
#pragma once

namespace vexil::platform {

// Opens the library by name or path; null when it cannot be loaded.
void* load_library(const char* name);
// The address of an exported symbol; null when the library or symbol is missing.
void* library_symbol(void* library, const char* symbol);
void free_library(void* library);

}  // namespace vexil::platform
