// Internals the dispatch and the resumption code share.
#pragma once
#include <cstddef>

#include "sh4/dispatch.h"

namespace vexil::sh4::detail {

// Entries a containing walk looks at, at most.
inline constexpr std::size_t kContainingWalk = 1024;

// Guest memory at address holds the entry's signature (entries without one
// always match; a signed entry never matches without memory).
bool signature_matches(const FunctionEntry& e, Memory* memory, u32 address);
// Index of the first table entry whose start is above a.
std::size_t upper_index(u32 a);

}  // namespace vexil::sh4::detail
