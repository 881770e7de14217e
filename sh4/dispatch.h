// The function table of translated code, its dispatch, and the hooks through
// which the runtime reaches the machine model.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "sh4/context.h"
#include "sh4/memory.h"

namespace vexil::sh4 {

// Translated code may throw guest control-flow records through these, so none
// of them is noexcept.
using EntryFn = void (*)(Context*, Memory*);
using ResumeFn = void (*)(Context*, Memory*, u32 resume_pc);

struct FunctionEntry {
  u32 start;                 // 29-bit after registration
  EntryFn entry;
  const u16* signature;      // null: no check
  u32 signature_length;      // halfwords
  u32 end;                   // exclusive, 29-bit; 0 = only calls to start
  ResumeFn resume;           // null: cannot be resumed
};

// What the runtime asks of the machine. The slot order is fixed.
class Hooks {
 public:
  virtual ~Hooks() = default;                                           // 0
  virtual void poll(Context* c, Memory* m) = 0;                         // 1
  virtual void trapa(Context* c, Memory* m, u32 imm) = 0;               // 2
  virtual void rte(Context* c, Memory* m) = 0;                          // 3
  virtual void call_untranslated(Context* c, Memory* m, u32 target) = 0;  // 4
  virtual void resume_untranslated(Context* c, Memory* m, u32 pc) = 0;    // 5
  virtual bool in_exception() = 0;                                      // 6
};

// Thrown when guest control flow leaves the host call structure; a plain
// record so that no catch of std::exception swallows it.
struct NonLocalReturn {
  u32 target;
};

void register_translated_functions(const FunctionEntry* table, size_t count);
const std::vector<FunctionEntry>& function_table();
EntryFn lookup_translated(u32 address, Memory* memory);
const FunctionEntry* find_containing_function(u32 address, Memory* memory);
void call_indirect(Context* c, Memory* m, u32 target);
void enter_with_frame(Context* c, Memory* m, u32 pc, const FunctionEntry* entry);
void poll_interrupts(Context* c, Memory* m);
Hooks* current_hooks();
void set_current_hooks(Hooks* hooks);
void set_interpreted_range(u32 lo, u32 hi);
void set_interpreted_functions(const std::vector<std::pair<u32, u32>>& ranges);
bool is_interpreted_address(u32 address29);
std::string hex_string(u32 value);

}  // namespace vexil::sh4
