/* Calls: recursion, calls through function pointers and a sort. */
typedef unsigned int u32;
typedef int (*cmp_fn)(u32, u32);

__attribute__((noinline)) static u32 sum_to(u32 n) { return n == 0 ? 0 : n + sum_to(n - 1); }
__attribute__((noinline)) static int less(u32 a, u32 b) { return a < b; }
__attribute__((noinline)) static int greater(u32 a, u32 b) { return a > b; }

/* Insertion sort in place: v[0..i-1] is already ordered, and a strict before stops the shifting at
   equal values. */
__attribute__((noinline)) static void sort(u32* v, int n, cmp_fn before) {
  for (int i = 1; i < n; ++i) {
    u32 x = v[i];
    int j = i - 1;
    /* Testing j first keeps v[-1] from being read. */
    while (j >= 0 && before(x, v[j])) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
}

static u32 data[64];
/* Volatile forces a run-time load of each pointer, so the compiler cannot assume which comparison
   sort receives. */
static cmp_fn volatile fns[2] = {less, greater};

u32 compute(void) {
  u32 s = 12345;
  for (int i = 0; i < 64; ++i) {
    s = s * 1103515245u + 12345u;
    data[i] = s >> 8;
  }
  u32 h = sum_to(300);
  for (int k = 0; k < 2; ++k) {
    /* The second pass starts from ascending data and reverses it. */
    sort(data, 64, fns[k]);
    for (int i = 0; i < 64; ++i) h = h * 31 + data[i];
  }
  return h;
}
