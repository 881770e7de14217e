#include "sh4/onchip/intc.h"

namespace vexil::sh4 {

// Every register is 16 bits wide; the access size is not looked at.
u32 Intc::read(u32 address, u32 /*size*/) {
  switch (address) {
    case kIcr: return icr;
    case kIpra: return ipra;
    case kIprb: return iprb;
    case kIprc: return iprc;
    default: return 0;
  }
}

void Intc::write(u32 address, u32 value, u32 /*size*/) {
  switch (address) {
    case kIcr: icr = static_cast<u16>(value & 0xC380u); break;
    case kIpra: ipra = static_cast<u16>(value); break;
    case kIprb: iprb = static_cast<u16>(value & 0xFFF0u); break;
    case kIprc: iprc = static_cast<u16>(value); break;
    default: break;
  }
}

}  // namespace vexil::sh4
