/* A stand-in for the haptics library: the eighteen exports, which record
   every call (the DSP fill only counts, as it runs on the audio thread), and
   a control block through which a test sets the version reported and the
   results the calls give. */
#ifndef FAKE_BRISQUEL_H
#define FAKE_BRISQUEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum FakeBrisquelFn {
  FB_VERSION = 1,
  FB_ENGINE_CREATE,
  FB_ENGINE_DESTROY,
  FB_SETTINGS_DEFAULT,
  FB_ENGINE_APPLY_SETTINGS,
  FB_ENGINE_PUSH_HALF_SAMPLE,
  FB_ENGINE_TICK,
  FB_DSP_CREATE,
  FB_DSP_DESTROY,
  FB_DSP_SET_HALF_TARGET,
  FB_DSP_SET_SPEAKER,
  FB_SPEAKER_BLOCK,
  FB_TRIGGER_BLOCK,
  FB_XBOX_CREATE,
  FB_XBOX_DESTROY,
  FB_XBOX_PUSH_HALF_SAMPLE,
  FB_XBOX_TICK,
};

typedef struct FakeBrisquelCall {
  int fn;
  void* handle;   /* the handle passed, or the one a create returned */
  uint64_t micros;
  int a;          /* wireless, strength, half, side, level, on */
  int b;          /* the constant argument of the creates */
  float f[4];     /* the four target values */
  uint8_t bytes[32]; /* a trigger record (11) or a settings block (32) */
} FakeBrisquelCall;

#define FAKE_BRISQUEL_MAX_CALLS 512

typedef struct FakeBrisquelControl {
  uint32_t version;
  int create_fails;          /* the three creates return null */
  int settings_result;       /* settings_default's result */
  int speaker_block_result;
  int trigger_block_result;
  int engine_tick_result;
  uint8_t engine_report[10];
  int xbox_tick_result;
  uint16_t xbox_levels[4];
  int fill_result;           /* negative: the fill fails after scribbling */
  float fill_value;          /* every sample a successful fill writes */
  /* Fill calls, from the audio thread. */
  volatile int fill_calls;
  volatile int fill_frames;
  volatile int fill_last_frames;
  int call_count;
  FakeBrisquelCall calls[FAKE_BRISQUEL_MAX_CALLS];
} FakeBrisquelControl;

FakeBrisquelControl* fake_brisquel_control(void);
void fake_brisquel_reset(void);

#ifdef __cplusplus
}
#endif

#endif
