// A one-entry table registered from a static initialiser, as generated
// tables are. Nothing refers to this file's symbols.
#include "sh4/dispatch.h"

namespace {

void probe_entry(vexil::sh4::Context* c, vexil::Memory*) { c->r[0] = 0x600D; }

const vexil::sh4::FunctionEntry kProbeTable[] = {
    {0x8C7F0000u, probe_entry, nullptr, 0, 0x8C7F0002u, nullptr},
};

const bool registered = [] {
  vexil::sh4::register_translated_functions(kProbeTable, 1);
  return true;
}();

}  // namespace
