/* Float and double code: gcc toggles FPSCR.PR around the single-precision
 * parts, converts both ways and calls libgcc for the rest. */
typedef unsigned int u32;
static volatile float fin[8] = {1.5f, -2.25f, 3.75f, 0.1f, 1000.0f, -0.003f, 7.0f, 2.5e10f};
static volatile double din[4] = {3.141592653589793, -1e-3, 2.718281828459045, 1e15};

__attribute__((noinline)) static double newton_sqrt(double x) {
  double r = x > 1 ? x / 2 : 1;
  for (int i = 0; i < 30; ++i) r = 0.5 * (r + x / r);
  return r;
}

__attribute__((noinline)) static float poly(float x) {
  return ((0.5f * x + 1.25f) * x - 3.0f) * x + 0.125f;
}

u32 compute(void) {
  u32 h = 0;
  double acc = 0;
  float facc = 0;
  for (int i = 0; i < 400; ++i) {
    float f = fin[i & 7] * (float)(i + 1);
    double d = din[i & 3] * (double)f;
    facc += poly(f) / (float)(i + 3);
    acc += newton_sqrt(d < 0 ? -d : d) + (double)facc;
    h = h * 33 + (u32)(int)facc + (u32)(long long)(acc * 1000.0);
    if (f > 100.0f) h ^= (u32)(int)(f / 7.0f);
  }
  union { double d; u32 w[2]; } u = {acc};
  union { float f; u32 w; } v = {facc};
  return h ^ u.w[0] ^ u.w[1] ^ v.w;
}
