// The built-in stand-in for the translator's output: two empty tables,
// registered from a static initialiser exactly as generated tables are.
#include "generated/generated_tables.h"

namespace vexil::generated {

const sh4::FunctionEntry* const generated_function_table = nullptr;
const std::size_t generated_function_table_size = 0;
const sh4::FunctionEntry* const interrupt_entry_table = nullptr;
const std::size_t interrupt_entry_table_size = 0;

namespace {
const bool registered = [] {
  sh4::register_translated_functions(generated_function_table, generated_function_table_size);
  sh4::register_translated_functions(interrupt_entry_table, interrupt_entry_table_size);
  return true;
}();
}  // namespace

}  // namespace vexil::generated
