// Stand-ins for translated code: loops in translation units of their own
// that only know vexil::Memory, so every access is a true indirect call as in
// the title. The path and its floor each get their own copy of the loops:
// sharing one call site between two targets would let each disturb the
// other's branch prediction, which no call site of translated code sees.
#pragma once
#include "sh4/memory.h"

namespace bench_mem {

struct Loops {
  // size: 1, 2 or 4 bytes per access.
  vexil::u32 (*read)(vexil::Memory* m, const vexil::u32* addr, int n, int size);
  void (*write)(vexil::Memory* m, const vexil::u32* addr, int n, vexil::u32 v, int size);
  // Eight store-queue stores and the flush.
  void (*sq_burst)(vexil::Memory* m, vexil::u32 a);
};

extern const Loops kPathLoops;   // guest_code.cpp
extern const Loops kFloorLoops;  // floor_code.cpp

}  // namespace bench_mem
