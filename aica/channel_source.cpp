// Channel sample sources and looping. The twenty steppers are one template
// over source, loop mode and loop-start link (aica/channel_step.h), so the
// per-sample path never tests the format. Every sound RAM address is reduced
// modulo 2 MB.
#include "aica/channel_step.h"

#include "aica/aica.h"

namespace vexil::aica {

static_assert(source::kRamBytes == kSoundRamSize);

namespace {

template <int F, bool Loop, bool Link>
void step_fn(Channel& c) {
  source::step<F, Loop, Link>(c);
}

}  // namespace

void fetch_pcm16(Channel& c) { source::refresh<source::kPcm16>(c); }
void fetch_pcm8(Channel& c) { source::refresh<source::kPcm8>(c); }
void fetch_adpcm(Channel& c) { source::refresh<source::kAdpcm>(c); }
void fetch_adpcm_stream(Channel& c) { source::refresh<source::kAdpcmStream>(c); }
void fetch_noise(Channel& c) { source::refresh<source::kNoise>(c); }

#define VEXIL_STEPPERS(F) \
  { {step_fn<F, false, false>, step_fn<F, false, true>}, {step_fn<F, true, false>, step_fn<F, true, true>} }
const SourceFn steppers[5][2][2] = {VEXIL_STEPPERS(source::kPcm16), VEXIL_STEPPERS(source::kPcm8),
                                    VEXIL_STEPPERS(source::kAdpcm), VEXIL_STEPPERS(source::kAdpcmStream),
                                    VEXIL_STEPPERS(source::kNoise)};
#undef VEXIL_STEPPERS

}  // namespace vexil::aica
