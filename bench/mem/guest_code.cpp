/*
 * Runs batches of reads, writes and store-queue bursts against a vexil::Memory, one virtual call
 * per element, with the concrete memory type unknown to the loops.
 */
#include "guest_code.h"

namespace bench_mem {

vexil::u32 read_loop(vexil::Memory* m, const vexil::u32* addr, int n) {
  vexil::u32 sum = 0;
  for (int i = 0; i < n; ++i) sum += m->read32(addr[i]);
  return sum;
}

void write_loop(vexil::Memory* m, const vexil::u32* addr, int n, vexil::u32 v) {
  for (int i = 0; i < n; ++i) m->write32(addr[i], v + i);
}

void sq_burst(vexil::Memory* m, vexil::u32 a) {
  for (vexil::u32 i = 0; i < 8; ++i) m->write32(a + 4 * i, i);
  m->sq_flush(a);
}

}  // namespace bench_mem
