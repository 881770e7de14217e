// The tables of translated code. The translator's output defines them and
// registers both from a static initialiser; without it, empty_tables.cpp
// stands in with two empty tables.
#pragma once
#include <cstddef>

#include "sh4/dispatch.h"

namespace vexil::generated {

extern const sh4::FunctionEntry* const generated_function_table;
extern const std::size_t generated_function_table_size;
extern const sh4::FunctionEntry* const interrupt_entry_table;
extern const std::size_t interrupt_entry_table_size;

}  // namespace vexil::generated
