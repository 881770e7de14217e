// One include for toml++ whether it comes as the shared library (Debian's
// <toml++/toml.h>) or as the single header of a header-only build.
#pragma once
#if __has_include(<toml++/toml.h>)
#include <toml++/toml.h>
#else
#include <toml++/toml.hpp>
#endif
