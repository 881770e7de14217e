/*
 * Latches numbered interrupts into three status words and turns them into three level outputs.
 * Raising, clearing, handled register writes and reset all end in update_outputs, which recomputes
 * the levels from the status words and masks. Code that changes a stored word directly leaves the
 * outputs stale until the next such call.
 */
#include "holly/intc.h"

namespace vexil::holly {

void Intc::raise(u32 interrupt) {
  // The low five bits of the number pick the bit and status() picks the word: 79 sets bit 15 of
  // isterr, 33 sets bit 1 of istext.
  status(interrupt) |= 1u << (interrupt & 31);
  update_outputs();
}

void Intc::clear(u32 interrupt) {
  status(interrupt) &= ~(1u << (interrupt & 31));
  update_outputs();
}

bool Intc::is_raised(u32 interrupt) const {
  // Must choose the word by the same ranges as status().
  const u32 word = interrupt <= 31 ? istnrm : interrupt > 63 ? isterr : istext;
  return (word >> (interrupt & 31)) & 1u;
}

void Intc::reset() {
  istnrm = istext = isterr = 0;
  iml2nrm = iml2ext = iml2err = 0;
  iml4nrm = iml4ext = iml4err = 0;
  iml6nrm = iml6ext = iml6err = 0;
  update_outputs();
}

// The summary bits 30 and 31 exist only in the read value; the outputs use
// the stored word.
u32 Intc::read(u32 address, u32 /*size*/) {
  switch (address) {
    case kIstnrm:
      // With istnrm at 0x8, istext at 0x2 and isterr at 0, this reads 0x40000008.
      return (istnrm & 0x3FFFFFFFu) | (istext != 0 ? 1u << 30 : 0) | (isterr != 0 ? 1u << 31 : 0);
    case kIstext: return istext;
    case kIsterr: return isterr;
    case kIml2nrm: return iml2nrm;
    case kIml2nrm + 4: return iml2ext;
    case kIml2nrm + 8: return iml2err;
    case kIml4nrm: return iml4nrm;
    case kIml4nrm + 4: return iml4ext;
    case kIml4nrm + 8: return iml4err;
    case kIml6nrm: return iml6nrm;
    case kIml6nrm + 4: return iml6ext;
    case kIml6nrm + 8: return iml6err;
    default: return 0;
  }
}

void Intc::write(u32 address, u32 value, u32 /*size*/) {
  switch (address) {
    // Writing 1 acknowledges a bit and writing 0 leaves it: the value 0x8 clears only vblank_in.
    case kIstnrm: istnrm &= ~value; break;
    case kIstext: break;  // only its device clears an external bit
    case kIsterr: isterr &= ~value; break;
    case kIml2nrm: iml2nrm = value; break;
    case kIml2nrm + 4: iml2ext = value; break;
    case kIml2nrm + 8: iml2err = value; break;
    case kIml4nrm: iml4nrm = value; break;
    case kIml4nrm + 4: iml4ext = value; break;
    case kIml4nrm + 8: iml4err = value; break;
    case kIml6nrm: iml6nrm = value; break;
    case kIml6nrm + 4: iml6ext = value; break;
    case kIml6nrm + 8: iml6err = value; break;
    default: return;
  }
  update_outputs();
}

void Intc::update_outputs() {
  if (sh4_intc_ == nullptr) return;
  // A level stays asserted while any status bit enabled in its masks remains, and one bit drives
  // several levels when several masks enable it.
  sh4_intc_->set_source(sh4::kIrqExternal6,
                        ((istnrm & iml6nrm) | (istext & iml6ext) | (isterr & iml6err)) != 0);
  sh4_intc_->set_source(sh4::kIrqExternal4,
                        ((istnrm & iml4nrm) | (istext & iml4ext) | (isterr & iml4err)) != 0);
  sh4_intc_->set_source(sh4::kIrqExternal2,
                        ((istnrm & iml2nrm) | (istext & iml2ext) | (isterr & iml2err)) != 0);
}

}  // namespace vexil::holly
