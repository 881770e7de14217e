// Stand-ins for translated code: separate translation unit that only knows
// vexil::Memory, so every access is a true indirect call as in the title.
#pragma once
#include "sh4/memory.h"

namespace bench_mem {
vexil::u32 read_loop(vexil::Memory* m, const vexil::u32* addr, int n);
void write_loop(vexil::Memory* m, const vexil::u32* addr, int n, vexil::u32 v);
void sq_burst(vexil::Memory* m, vexil::u32 a);
}  // namespace bench_mem
