/*
 * Serves as a scripted haptics library: nearly every export logs its arguments into one shared
 * control block and answers with a result that the test placed there. A test resets the block,
 * sets the results it wants, runs the host code and then reads the log in call order. Creates hand
 * out addresses inside static arrays, so handles can be compared but hold no state. The DSP fill
 * bypasses the log and updates atomic counters instead, since the log is not safe to write from a
 * second thread.
 */
#include "fake_brisquel.h"

#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* Runs when the library is loaded, so the version and fill value are already usable if a caller
   arrives before any explicit reset. */
static void fake_brisquel_init(void) __attribute__((constructor));

static FakeBrisquelControl control;
/* Distinct addresses for the handles the creates return. */
static char engines[64], dsps[64], xboxes[64];
static int next_engine, next_dsp, next_xbox;

EXPORT FakeBrisquelControl* fake_brisquel_control(void) { return &control; }

/* The handle counters restart as well, so a handle from before a reset can have the same address
   as one created after it. */
EXPORT void fake_brisquel_reset(void) {
  memset(&control, 0, sizeof control);
  control.version = 0x0502; /* 0.5.2 */
  control.fill_value = 0.25f;
  next_engine = next_dsp = next_xbox = 0;
}

/* Once 512 calls are logged, further ones share a static spare slot. Callers can therefore write
   through the result without a check, but those calls are lost and call_count stays at 512. */
static FakeBrisquelCall* record(int fn, void* handle) {
  static FakeBrisquelCall overflow;
  FakeBrisquelCall* c = control.call_count < FAKE_BRISQUEL_MAX_CALLS
                            ? &control.calls[control.call_count++]
                            : &overflow;
  /* A test may rewind call_count without wiping the slots, so the fields of an older call must be
     cleared here. */
  memset(c, 0, sizeof *c);
  c->fn = fn;
  c->handle = handle;
  return c;
}

static void record_target(int fn, void* h, uint64_t t, uint8_t half, float la, float lf, float ha,
                          float hf) {
  FakeBrisquelCall* c = record(fn, h);
  c->micros = t;
  c->a = half;
  c->f[0] = la;
  c->f[1] = lf;
  c->f[2] = ha;
  c->f[3] = hf;
}

EXPORT uint32_t brisquel_version(void) {
  record(FB_VERSION, 0);
  return control.version;
}

EXPORT void* brisquel_engine_create(uint8_t wireless, uint8_t one) {
  /* A failed create still gets logged, with a null handle, and uses up no address. The index wraps
     at 64, so the 65th handle equals the first. */
  void* h = control.create_fails ? 0 : &engines[next_engine++ % 64];
  FakeBrisquelCall* c = record(FB_ENGINE_CREATE, h);
  c->a = wireless;
  c->b = one;
  return h;
}

EXPORT void brisquel_engine_destroy(void* e) { record(FB_ENGINE_DESTROY, e); }

EXPORT int brisquel_settings_default(uint8_t* block) {
  /* Writes the recognisable run 0xA0 to 0xBF, and does so even when settings_result reports a
     failure, so a caller that ignores the result would be seen applying these bytes. */
  for (int i = 0; i < 32; ++i) block[i] = (uint8_t)(0xA0 + i);
  record(FB_SETTINGS_DEFAULT, 0);
  return control.settings_result;
}

EXPORT void brisquel_engine_apply_settings(void* e, const uint8_t* block) {
  FakeBrisquelCall* c = record(FB_ENGINE_APPLY_SETTINGS, e);
  memcpy(c->bytes, block, 32);
}

EXPORT void brisquel_engine_push_half_sample(void* e, uint64_t t, uint8_t half, float la, float lf,
                                             float ha, float hf) {
  record_target(FB_ENGINE_PUSH_HALF_SAMPLE, e, t, half, la, lf, ha, hf);
}

EXPORT int brisquel_engine_tick(void* e, uint64_t t, uint8_t* report) {
  FakeBrisquelCall* c = record(FB_ENGINE_TICK, e);
  c->micros = t;
  /* The caller's buffer is touched for a result of 1 only; with other results it keeps what it
     held. */
  if (control.engine_tick_result == 1) memcpy(report, control.engine_report, 10);
  return control.engine_tick_result;
}

EXPORT void* brisquel_dualsense_dsp_create(int strength, uint8_t one) {
  void* h = control.create_fails ? 0 : &dsps[next_dsp++ % 64];
  FakeBrisquelCall* c = record(FB_DSP_CREATE, h);
  c->a = strength;
  c->b = one;
  return h;
}

EXPORT void brisquel_dualsense_dsp_destroy(void* d) { record(FB_DSP_DESTROY, d); }

EXPORT void brisquel_dualsense_dsp_set_half_target(void* d, uint8_t half, float la, float lf,
                                                   float ha, float hf) {
  record_target(FB_DSP_SET_HALF_TARGET, d, 0, half, la, lf, ha, hf);
}

EXPORT void brisquel_dualsense_dsp_set_speaker(void* d, int level) {
  record(FB_DSP_SET_SPEAKER, d)->a = level;
}

EXPORT int brisquel_dualsense_dsp_fill_f32(void* d, float* frames, int count) {
  (void)d;
  /* Each frame is four floats. A failing fill leaves 9.0, far outside the normal sample range, so
     it stands out if the caller passes the block on. */
  for (int i = 0; i < count * 4; ++i) frames[i] = control.fill_result < 0 ? 9.0f : control.fill_value;
  /* These are three separate atomic updates, not one snapshot: a reader that sees the new
     fill_calls may still see the previous fill_last_frames. */
  __atomic_add_fetch(&control.fill_calls, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&control.fill_frames, count, __ATOMIC_SEQ_CST);
  __atomic_store_n(&control.fill_last_frames, count, __ATOMIC_SEQ_CST);
  return control.fill_result;
}

EXPORT int brisquel_hd_haptics_speaker_block(uint8_t on, uint8_t* report) {
  record(FB_SPEAKER_BLOCK, 0)->a = on;
  if (control.speaker_block_result != 0) return control.speaker_block_result;
  report[0] = 0x53;
  report[1] = on;
  /* Writing index 46 means that the caller must supply at least 47 bytes. The first byte, 0x53
     here and 0x54 in the trigger builder, tells a test which builder made a report. */
  report[46] = 0xEE;
  return 0;
}

EXPORT int brisquel_hd_haptics_trigger_block(uint8_t side, const uint8_t* effect, uint8_t* report) {
  /* Logged before the result is checked, so attempts that fail to build a report still count. */
  FakeBrisquelCall* c = record(FB_TRIGGER_BLOCK, 0);
  c->a = side;
  memcpy(c->bytes, effect, 11);
  if (control.trigger_block_result != 0) return control.trigger_block_result;
  report[0] = 0x54;
  report[1] = side;
  memcpy(report + 2, effect, 11);
  report[46] = 0xEE;
  return 0;
}

EXPORT void* brisquel_xbox_rumble_create(uint8_t wireless) {
  void* h = control.create_fails ? 0 : &xboxes[next_xbox++ % 64];
  record(FB_XBOX_CREATE, h)->a = wireless;
  return h;
}

EXPORT void brisquel_xbox_rumble_destroy(void* x) { record(FB_XBOX_DESTROY, x); }

EXPORT void brisquel_xbox_rumble_push_half_sample(void* x, uint64_t t, uint8_t half, float la,
                                                  float lf, float ha, float hf) {
  record_target(FB_XBOX_PUSH_HALF_SAMPLE, x, t, half, la, lf, ha, hf);
}

EXPORT int brisquel_xbox_rumble_tick(void* x, uint64_t t, uint16_t* levels) {
  FakeBrisquelCall* c = record(FB_XBOX_TICK, x);
  c->micros = t;
  if (control.xbox_tick_result == 1) memcpy(levels, control.xbox_levels, sizeof control.xbox_levels);
  return control.xbox_tick_result;
}

static void fake_brisquel_init(void) { fake_brisquel_reset(); }
