// The loops of guest_code.h, included by exactly the two files that give each
// its own copy (internal linkage).
#pragma once
#include "guest_code.h"

namespace {

vexil::u32 read_loop(vexil::Memory* m, const vexil::u32* addr, int n, int size) {
  vexil::u32 sum = 0;
  switch (size) {
    case 1: for (int i = 0; i < n; ++i) sum += m->read8(addr[i]); break;
    case 2: for (int i = 0; i < n; ++i) sum += m->read16(addr[i]); break;
    default: for (int i = 0; i < n; ++i) sum += m->read32(addr[i]); break;
  }
  return sum;
}

void write_loop(vexil::Memory* m, const vexil::u32* addr, int n, vexil::u32 v, int size) {
  switch (size) {
    case 1: for (int i = 0; i < n; ++i) m->write8(addr[i], vexil::byte(v + i)); break;
    case 2: for (int i = 0; i < n; ++i) m->write16(addr[i], vexil::u16(v + i)); break;
    default: for (int i = 0; i < n; ++i) m->write32(addr[i], v + i); break;
  }
}

void sq_burst(vexil::Memory* m, vexil::u32 a) {
  for (vexil::u32 i = 0; i < 8; ++i) m->write32(a + 4 * i, i);
  m->sq_flush(a);
}

}  // namespace
