// Stand-ins for translated code: separate translation unit that only knows
// vexil::Memory, so every access is a true indirect call as in the title.
#pragma once
#include "sh4/memory.h"

namespace bench_mem {
// size: 1, 2 or 4 bytes per access.
vexil::u32 read_loop(vexil::Memory* m, const vexil::u32* addr, int n, int size);
void write_loop(vexil::Memory* m, const vexil::u32* addr, int n, vexil::u32 v, int size);
void sq_burst(vexil::Memory* m, vexil::u32 a);
}  // namespace bench_mem
