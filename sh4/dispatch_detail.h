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

// A computed call that entered a body in the middle: its target as the
// caller gave it and the caller's pc. Bodies entered for it, and the ones
// resume_in_other_function tries after them for the same address, carry it,
// so that an address none of them knows is run as that call, up to the
// callee's return, and not as a resumption.
struct MiddleCall {
  u32 target;
  u32 from_pc;
};
void enter_with_frame(Context* c, Memory* m, u32 pc, const FunctionEntry* entry,
                      const MiddleCall* call);
// The call the innermost resumed body was entered for, when it was entered
// for the 29-bit address a; null otherwise.
const MiddleCall* middle_call_for(u32 a);

}  // namespace vexil::sh4::detail
