// Channel envelope, filter, LFO and output. Integer-only: attenuations count
// in 2^(-1/16) steps through gain_table; the filter runs at 20-bit scale.
#include "aica/channel.h"
#include "aica/channel_step.h"
#include "aica/sound_core.h"

namespace vexil::aica {

namespace {

// Generated: entry n = floor(32768 * 2^(-n/16)); 0 from 241.
constexpr u16 gain_table[256] = {
    32768, 31378, 30048, 28774, 27554, 26386, 25267, 24196, 23170, 22188, 21247, 20346, 19483, 18657, 17866, 17109,
    16384, 15689, 15024, 14387, 13777, 13193, 12633, 12098, 11585, 11094, 10623, 10173, 9741, 9328, 8933, 8554,
    8192, 7844, 7512, 7193, 6888, 6596, 6316, 6049, 5792, 5547, 5311, 5086, 4870, 4664, 4466, 4277,
    4096, 3922, 3756, 3596, 3444, 3298, 3158, 3024, 2896, 2773, 2655, 2543, 2435, 2332, 2233, 2138,
    2048, 1961, 1878, 1798, 1722, 1649, 1579, 1512, 1448, 1386, 1327, 1271, 1217, 1166, 1116, 1069,
    1024, 980, 939, 899, 861, 824, 789, 756, 724, 693, 663, 635, 608, 583, 558, 534,
    512, 490, 469, 449, 430, 412, 394, 378, 362, 346, 331, 317, 304, 291, 279, 267,
    256, 245, 234, 224, 215, 206, 197, 189, 181, 173, 165, 158, 152, 145, 139, 133,
    128, 122, 117, 112, 107, 103, 98, 94, 90, 86, 82, 79, 76, 72, 69, 66,
    64, 61, 58, 56, 53, 51, 49, 47, 45, 43, 41, 39, 38, 36, 34, 33,
    32, 30, 29, 28, 26, 25, 24, 23, 22, 21, 20, 19, 19, 18, 17, 16,
    16, 15, 14, 14, 13, 12, 12, 11, 11, 10, 10, 9, 9, 9, 8, 8,
    8, 7, 7, 7, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4,
    4, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};


// gain_table read past its end as silence: every attenuation index the render
// forms (envelope and LFO up to 255 plus a level, TL and pan up to 765) looks
// up directly, without clamping each sum to 255.
constexpr auto kGainWide = [] {
  // The array sits in a struct because a function cannot return a plain array by value; the lambda
  // can then build the table at compile time.
  struct {
    u16 g[1024];
  } t{};
  // Only the first 256 entries are copied. The rest stay 0 from the empty braces above, and those
  // zeros are what make every index from 256 up silent.
  for (u32 i = 0; i < 256; ++i) t.g[i] = gain_table[i];
  return t;
}();
// render_voice clamps the envelope part to 255 and then adds a level without clamping again. That
// matches a clamped sum only if entry 255 is as silent as those after it.
static_assert(gain_table[255] == 0, "indices past 255 must be silent");

// Attenuation of a 4-bit level; 0 is off.
constexpr u32 level_table[16] = {255, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24, 16, 8, 0};

// Largest attenuation update_levels forms: a level, TL (8 bits) and a pan
// level; with the envelope and LFO part (at most 255) it indexes kGainWide
// unmasked.
constexpr u32 kMaxLevel = 3 * 255;
// The largest index is 255 + 765 = 1020, so 1021 entries are needed and 1024 are enough. Adding
// another attenuation to the sums in update_levels means raising kMaxLevel, and this check then
// fails if the table is too short.
static_assert(sizeof(kGainWide.g) / sizeof(kGainWide.g[0]) > 255 + kMaxLevel);

// Attack divisors by scaled rate.
constexpr u32 attack_table[64] = {
    0x0,       0x0,       0xD7F399F2, 0xB7F58323, 0x9FF6F208, 0x7FF8DB3A, 0x6AA4CC06, 0x5AA5C09E,
    0x4FFBB904, 0x3FFCAD9D, 0x3552A603, 0x2D532050, 0x27FE1C83, 0x1FFE96CF, 0x1AA99302, 0x16EE1059,
    0x14438E73, 0xFFF8B69,  0xD550982,  0xB77482E,  0xA22073B,  0x80005B6,  0x6AAC4C4,  0x5DE0432,
    0x51143A1,  0x40042DF,  0x377C27F,  0x2EF421E,  0x288E1D7,  0x20734AF,  0x1AE7AD9,  0x177E11A,
    0x141475C,  0x103DA68,  0xD413E4,   0xB8C707,   0xA44D63,   0x822D53,   0x66E07E,   0x593A16,
    0x5266E3,   0x40A831,   0x366B6D,   0x2EE98D,   0x2973D6,   0x209498,   0x1A7041,   0x17B577,
    0x14FAB3,   0x10E2A1,   0xE2800,    0xCCABB,    0xB6D81,    0x961CA,    0x804C8,    0x6DC46,
    0x650D0,    0x4F47F,    0x423EB,    0x387DE,    0x342AF,    0x2EC6E,    0x10000,    0x10000};

// Envelope increments per output sample (1/65536 unit) by scaled rate; also
// the four filter envelope rates.
constexpr s32 decay_table[64] = {
    0,      0,      13,     15,     17,     21,     26,     30,     34,     43,     51,
    60,     69,     86,     103,    120,    137,    171,    206,    242,    277,    346,
    411,    476,    543,    692,    845,    951,    1087,   1383,   1654,   1926,   2205,
    2767,   3308,   3902,   4476,   5636,   6616,   7609,   8951,   10870,  13834,  15528,
    17903,  22379,  26697,  31056,  35389,  44757,  54348,  60870,  69170,  84541,  108696,
    126812, 138340, 179029, 214330, 249466, 281804, 353894, 422706, 490885};

// Signed adjustment of the filter's damping in 1/4096 steps, applied as kq = k + q * k / 4096.
// Entry 0 gives 1.5 k, entry 4 leaves k unchanged, and entry 31 leaves about 0.08 k, so higher
// indices damp less and resonate more.
constexpr s32 filter_q_table[32] = {2048,  1536,  1024,  512,   0,     -256,  -512,  -768,
                                    -1024, -1280, -1536, -1792, -2048, -2176, -2304, -2432,
                                    -2560, -2688, -2816, -2944, -3072, -3136, -3200, -3264,
                                    -3328, -3392, -3456, -3520, -3584, -3648, -3712, -3776};

}  // namespace

// Row r, entry x = floor(1024 * 2^(((x - 128) / 127) * D_r / 1200)),
// D_r = 3.5812 * 2^(r-1) cents; row 0 is flat. Row 5 entry 169 is 1034 on
// the chip, one below the formula.
const u32 pitch_lfo_table[8][256] = {
  {
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
  },
  {
    1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022,
    1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022,
    1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022,
    1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022,
    1022, 1022, 1022, 1022, 1022, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023,
    1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023,
    1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023,
    1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1025, 1025, 1025, 1025,
    1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025,
    1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025,
    1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025,
    1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026,
  },
  {
    1019, 1019, 1019, 1019, 1019, 1019, 1019, 1019, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020,
    1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020,
    1020, 1020, 1020, 1020, 1020, 1020, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021,
    1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021,
    1021, 1021, 1021, 1021, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022,
    1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022,
    1022, 1022, 1022, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023,
    1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1025, 1025,
    1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025,
    1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1026, 1026, 1026, 1026,
    1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026,
    1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1027, 1027, 1027, 1027, 1027, 1027,
    1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027,
    1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1028, 1028, 1028, 1028, 1028, 1028, 1028, 1028,
  },
  {
    1015, 1015, 1015, 1015, 1015, 1015, 1015, 1015, 1016, 1016, 1016, 1016, 1016, 1016, 1016, 1016,
    1016, 1016, 1016, 1016, 1016, 1016, 1016, 1017, 1017, 1017, 1017, 1017, 1017, 1017, 1017, 1017,
    1017, 1017, 1017, 1017, 1017, 1017, 1018, 1018, 1018, 1018, 1018, 1018, 1018, 1018, 1018, 1018,
    1018, 1018, 1018, 1018, 1018, 1019, 1019, 1019, 1019, 1019, 1019, 1019, 1019, 1019, 1019, 1019,
    1019, 1019, 1019, 1019, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020,
    1020, 1020, 1020, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021,
    1021, 1021, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022,
    1022, 1022, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1025,
    1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1026, 1026,
    1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1026, 1027, 1027, 1027,
    1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1028, 1028, 1028, 1028,
    1028, 1028, 1028, 1028, 1028, 1028, 1028, 1028, 1028, 1028, 1028, 1029, 1029, 1029, 1029, 1029,
    1029, 1029, 1029, 1029, 1029, 1029, 1029, 1029, 1029, 1029, 1030, 1030, 1030, 1030, 1030, 1030,
    1030, 1030, 1030, 1030, 1030, 1030, 1030, 1030, 1030, 1031, 1031, 1031, 1031, 1031, 1031, 1031,
    1031, 1031, 1031, 1031, 1031, 1031, 1031, 1031, 1032, 1032, 1032, 1032, 1032, 1032, 1032, 1032,
  },
  {
    1007, 1007, 1007, 1007, 1007, 1007, 1007, 1007, 1008, 1008, 1008, 1008, 1008, 1008, 1008, 1009,
    1009, 1009, 1009, 1009, 1009, 1009, 1009, 1010, 1010, 1010, 1010, 1010, 1010, 1010, 1011, 1011,
    1011, 1011, 1011, 1011, 1011, 1011, 1012, 1012, 1012, 1012, 1012, 1012, 1012, 1012, 1013, 1013,
    1013, 1013, 1013, 1013, 1013, 1014, 1014, 1014, 1014, 1014, 1014, 1014, 1014, 1015, 1015, 1015,
    1015, 1015, 1015, 1015, 1016, 1016, 1016, 1016, 1016, 1016, 1016, 1016, 1017, 1017, 1017, 1017,
    1017, 1017, 1017, 1018, 1018, 1018, 1018, 1018, 1018, 1018, 1018, 1019, 1019, 1019, 1019, 1019,
    1019, 1019, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1020, 1021, 1021, 1021, 1021, 1021, 1021,
    1021, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1022, 1023, 1023, 1023, 1023, 1023, 1023, 1023,
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1025, 1025, 1025, 1025, 1025, 1025, 1025, 1026,
    1026, 1026, 1026, 1026, 1026, 1026, 1026, 1027, 1027, 1027, 1027, 1027, 1027, 1027, 1028, 1028,
    1028, 1028, 1028, 1028, 1028, 1028, 1029, 1029, 1029, 1029, 1029, 1029, 1029, 1030, 1030, 1030,
    1030, 1030, 1030, 1030, 1030, 1031, 1031, 1031, 1031, 1031, 1031, 1031, 1032, 1032, 1032, 1032,
    1032, 1032, 1032, 1032, 1033, 1033, 1033, 1033, 1033, 1033, 1033, 1034, 1034, 1034, 1034, 1034,
    1034, 1034, 1035, 1035, 1035, 1035, 1035, 1035, 1035, 1035, 1036, 1036, 1036, 1036, 1036, 1036,
    1036, 1037, 1037, 1037, 1037, 1037, 1037, 1037, 1037, 1038, 1038, 1038, 1038, 1038, 1038, 1038,
    1039, 1039, 1039, 1039, 1039, 1039, 1039, 1040, 1040, 1040, 1040, 1040, 1040, 1040, 1040, 1041,
  },
  {
    990, 990, 990, 991, 991, 991, 991, 992, 992, 992, 992, 993, 993, 993, 994, 994,
    994, 994, 995, 995, 995, 995, 996, 996, 996, 996, 997, 997, 997, 997, 998, 998,
    998, 998, 999, 999, 999, 1000, 1000, 1000, 1000, 1001, 1001, 1001, 1001, 1002, 1002, 1002,
    1002, 1003, 1003, 1003, 1003, 1004, 1004, 1004, 1004, 1005, 1005, 1005, 1006, 1006, 1006, 1006,
    1007, 1007, 1007, 1007, 1008, 1008, 1008, 1008, 1009, 1009, 1009, 1009, 1010, 1010, 1010, 1011,
    1011, 1011, 1011, 1012, 1012, 1012, 1012, 1013, 1013, 1013, 1013, 1014, 1014, 1014, 1014, 1015,
    1015, 1015, 1016, 1016, 1016, 1016, 1017, 1017, 1017, 1017, 1018, 1018, 1018, 1018, 1019, 1019,
    1019, 1020, 1020, 1020, 1020, 1021, 1021, 1021, 1021, 1022, 1022, 1022, 1022, 1023, 1023, 1023,
    1024, 1024, 1024, 1024, 1025, 1025, 1025, 1025, 1026, 1026, 1026, 1026, 1027, 1027, 1027, 1028,
    1028, 1028, 1028, 1029, 1029, 1029, 1029, 1030, 1030, 1030, 1030, 1031, 1031, 1031, 1032, 1032,
    1032, 1032, 1033, 1033, 1033, 1033, 1034, 1034, 1034, 1034, 1035, 1035, 1035, 1036, 1036, 1036,
    1036, 1037, 1037, 1037, 1037, 1038, 1038, 1038, 1039, 1039, 1039, 1039, 1040, 1040, 1040, 1040,
    1041, 1041, 1041, 1042, 1042, 1042, 1042, 1043, 1043, 1043, 1043, 1044, 1044, 1044, 1045, 1045,
    1045, 1045, 1046, 1046, 1046, 1046, 1047, 1047, 1047, 1048, 1048, 1048, 1048, 1049, 1049, 1049,
    1049, 1050, 1050, 1050, 1051, 1051, 1051, 1051, 1052, 1052, 1052, 1052, 1053, 1053, 1053, 1054,
    1054, 1054, 1054, 1055, 1055, 1055, 1055, 1056, 1056, 1056, 1057, 1057, 1057, 1057, 1058, 1058,
  },
  {
    957, 958, 958, 959, 959, 960, 960, 961, 961, 962, 962, 963, 963, 964, 964, 965,
    965, 966, 966, 967, 967, 968, 968, 969, 969, 970, 970, 971, 971, 972, 973, 973,
    974, 974, 975, 975, 976, 976, 977, 977, 978, 978, 979, 979, 980, 980, 981, 981,
    982, 982, 983, 983, 984, 984, 985, 985, 986, 986, 987, 987, 988, 988, 989, 989,
    990, 990, 991, 991, 992, 992, 993, 994, 994, 995, 995, 996, 996, 997, 997, 998,
    998, 999, 999, 1000, 1000, 1001, 1001, 1002, 1002, 1003, 1003, 1004, 1004, 1005, 1006, 1006,
    1007, 1007, 1008, 1008, 1009, 1009, 1010, 1010, 1011, 1011, 1012, 1012, 1013, 1013, 1014, 1014,
    1015, 1016, 1016, 1017, 1017, 1018, 1018, 1019, 1019, 1020, 1020, 1021, 1021, 1022, 1022, 1023,
    1024, 1024, 1025, 1025, 1026, 1026, 1027, 1027, 1028, 1028, 1029, 1029, 1030, 1030, 1031, 1032,
    1032, 1033, 1033, 1034, 1034, 1035, 1035, 1036, 1036, 1037, 1037, 1038, 1039, 1039, 1040, 1040,
    1041, 1041, 1042, 1042, 1043, 1043, 1044, 1045, 1045, 1046, 1046, 1047, 1047, 1048, 1048, 1049,
    1049, 1050, 1051, 1051, 1052, 1052, 1053, 1053, 1054, 1054, 1055, 1055, 1056, 1057, 1057, 1058,
    1058, 1059, 1059, 1060, 1060, 1061, 1062, 1062, 1063, 1063, 1064, 1064, 1065, 1065, 1066, 1067,
    1067, 1068, 1068, 1069, 1069, 1070, 1070, 1071, 1072, 1072, 1073, 1073, 1074, 1074, 1075, 1075,
    1076, 1077, 1077, 1078, 1078, 1079, 1079, 1080, 1081, 1081, 1082, 1082, 1083, 1083, 1084, 1084,
    1085, 1086, 1086, 1087, 1087, 1088, 1088, 1089, 1090, 1090, 1091, 1091, 1092, 1092, 1093, 1094,
  },
  {
    896, 897, 897, 898, 899, 900, 901, 902, 903, 904, 905, 906, 907, 908, 909, 910,
    911, 912, 913, 914, 914, 915, 916, 917, 918, 919, 920, 921, 922, 923, 924, 925,
    926, 927, 928, 929, 930, 931, 932, 933, 934, 935, 936, 937, 938, 939, 940, 941,
    942, 943, 944, 945, 946, 946, 947, 948, 949, 950, 951, 952, 953, 954, 955, 956,
    957, 958, 959, 960, 961, 962, 963, 964, 965, 966, 967, 968, 969, 970, 971, 973,
    974, 975, 976, 977, 978, 979, 980, 981, 982, 983, 984, 985, 986, 987, 988, 989,
    990, 991, 992, 993, 994, 995, 996, 997, 998, 999, 1000, 1001, 1002, 1003, 1004, 1006,
    1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020, 1021, 1022,
    1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1039, 1040,
    1041, 1042, 1043, 1044, 1045, 1046, 1047, 1048, 1049, 1051, 1052, 1053, 1054, 1055, 1056, 1057,
    1058, 1059, 1060, 1062, 1063, 1064, 1065, 1066, 1067, 1068, 1069, 1070, 1072, 1073, 1074, 1075,
    1076, 1077, 1078, 1079, 1081, 1082, 1083, 1084, 1085, 1086, 1087, 1088, 1090, 1091, 1092, 1093,
    1094, 1095, 1096, 1098, 1099, 1100, 1101, 1102, 1103, 1104, 1106, 1107, 1108, 1109, 1110, 1111,
    1113, 1114, 1115, 1116, 1117, 1118, 1120, 1121, 1122, 1123, 1124, 1125, 1127, 1128, 1129, 1130,
    1131, 1132, 1134, 1135, 1136, 1137, 1138, 1140, 1141, 1142, 1143, 1144, 1146, 1147, 1148, 1149,
    1150, 1152, 1153, 1154, 1155, 1156, 1158, 1159, 1160, 1161, 1162, 1164, 1165, 1166, 1167, 1168,
  },
};

namespace {

// Turns the LFO phase into a value from 0 to 255. Both users depend on that range: the pitch LFO
// indexes a 256-entry row with it, and the amplitude LFO stores the shifted result in a u8.
u32 lfo_wave(s32 wave, u8 p) {
  switch (wave & 3) {
    case 0:
      return p;
    case 1:
      return p < 128 ? 0 : 255;
    case 2:
      // Triangle: the value doubles with the phase in the first half, and inverting the bits makes
      // it fall in the second. Phase 64 gives 128, 127 and 128 both give 254, and 255 gives 0. The
      // mask drops the sign bits and bit 0, so results are even.
      return u32(((p & 0x80) ? -1 : 0) ^ (2 * p)) & 0xFE;
    default:
      // Noise that depends on the phase alone, so it repeats every 256 steps. Because 109 is odd,
      // each value occurs once per cycle: phases 0, 1 and 2 give 57, 166 and 19.
      return (u32(p) * 109 + 57) & 0xFF;
  }
}

}  // namespace

// The result is attenuation, added to the envelope index in render_voice. A shift of 8 gives 0,
// which turns the effect off; a shift of 1 gives up to 127, nearly eight halvings of the
// amplitude.
void lfo_amplitude_wave(ChannelLfo& lfo) { lfo.amp_value = u8(lfo_wave(lfo.amp_wave, lfo.phase) >> lfo.amp_shift); }

// The wave value picks an entry of the chosen row, where 1024 means unchanged pitch. Entry 128 is
// 1024 in every row, so lower wave values bend the pitch down and higher ones up. pitch_row must
// be set before this is called.
void lfo_pitch_wave(ChannelLfo& lfo) { lfo.pitch_factor = lfo.pitch_row[lfo_wave(lfo.pitch_wave, lfo.phase)]; }

// Decodes word 0x1C into the LFO's working state. The wave shapes, shift, row and phase must all
// be set before the two wave calls, which read them, and update_advance comes last so that it runs
// with the new pitch_factor, the same order as in render_voice.
void Channel::setup_lfo() {
  const u32 w = word(0x1C);
  lfo.amp_wave = s32((w >> 3) & 3);
  lfo.pitch_wave = s32((w >> 8) & 3);
  if (lfo.amp_wave == 3 && lfo.pitch_wave == 3) {
    // With noise on both outputs the rate field is ignored and the phase moves on every sample.
    lfo.period = 1;
  } else {
    const u32 f = (w >> 10) & 0x1F;
    // The upper three bits of the rate halve the period and the lower two pick a factor from 8
    // down to 5. Rate 0 gives 128 * 8 - 4 = 1020 samples per phase step, rate 5 gives 64 * 7 - 4 =
    // 444, and rate 31 gives 1 * 5 - 4 = 1. The result is never 0, which the countdown in
    // render_voice needs, as it decrements before testing for 0.
    lfo.period = s32((128u >> (f >> 2)) * ((~f & 3) + 5) - 4);
  }
  lfo.countdown = lfo.period;
  // Depth 0 becomes a shift of 8, which clears any 8-bit wave value, and depth 7 a shift of 1.
  lfo.amp_shift = u8(8 - (w & 7));
  lfo.pitch_row = pitch_lfo_table[(w >> 5) & 7];
  // Cleared before the waves are evaluated, so they already see phase 0. Without this bit the LFO
  // carries on from its present phase, with only the countdown restarted.
  if (w & 0x8000) lfo.phase = 0;
  lfo_amplitude_wave(lfo);
  lfo_pitch_wave(lfo);
  update_advance();
}

namespace {

// A 5-bit rate scaled by key (octave and FNS bit 9) unless KRS is 15.
u32 scaled_rate(const Channel& c, u32 rate) {
  // Doubling the 5-bit rate gives an index from 0 to 62 into the 64-entry rate tables; the odd
  // entries are reached only through FNS bit 9 below or the clamp to 63.
  u32 r = 2 * rate;
  const u32 krs = (c.word(0x14) >> 10) & 15;
  if (krs != 15) {
    const u32 w18 = c.word(0x18);
    // Sign-extends the 4-bit octave: the low three bits minus the weight of bit 3. A field of 7
    // stays 7, 8 becomes -8 and 15 becomes -1.
    const s32 oct = s32((w18 >> 11) & 7) - s32((w18 >> 11) & 8);
    const s32 k = 2 * (s32(krs) + oct);
    // A negative sum is ignored, so low octaves never make a rate slower than its unscaled value.
    // Rate 10 with KRS 3 and octave 2 gives 20 + 10 = 30, or 31 with FNS bit 9 set; with KRS 1 and
    // octave -3 it stays at 20, or 21 with that bit.
    if (k > 0) r += u32(k);
    r += (w18 >> 9) & 1;
  }
  // The sum can reach 62 + 42 + 1 = 105, so this clamp is what keeps the callers inside their
  // 64-entry tables.
  return r > 63 ? 63 : r;
}

}  // namespace

// Caches the envelope speeds and limits, so render_voice never decodes registers for them.
// scaled_rate also reads word 0x18, so the cached values go stale when the octave or FNS bit 9
// changes, not only when words 0x10 or 0x14 do.
void Channel::update_envelope_rates() {
  const u32 w10 = word(0x10), w14 = word(0x14);
  // Attack is kept apart from env_rate because it is a divisor of the current level, not an amount
  // to add. An entry of 0 means the level does not move during attack.
  attack_rate = attack_table[scaled_rate(*this, w10 & 0x1F)];
  env_rate[kDecay1] = decay_table[scaled_rate(*this, (w10 >> 6) & 0x1F)];
  env_rate[kDecay2] = decay_table[scaled_rate(*this, (w10 >> 11) & 0x1F)];
  env_rate[kRelease] = decay_table[scaled_rate(*this, w14 & 0x1F)];
  // The field stays at bits 5 to 9 so that it compares directly with the integer part of
  // env_level. A field of 4 is 128 on that scale, which is attenuation index 32 and a gain of
  // 8192, a quarter. A field of 0 ends decay 1 on its first sample.
  env_limit[kDecay1] = w14 & 0x3E0;  // the decay level
  env_limit[kDecay2] = env_limit[kRelease] = 0x3FF;
}

// Folds the level, TL and pan registers into one attenuation per output. Attenuations are
// logarithmic, so adding them multiplies the gains, and render_voice is left with one addition and
// one lookup per output.
void Channel::update_levels() {
  const u32 w28 = word(0x28), w24 = word(0x24);
  voff = u8((w28 >> 6) & 1);
  // With voff set TL is ignored, and render_voice likewise leaves out the envelope and the LFO, so
  // only the level and pan registers still shape the output.
  const u32 t = voff ? 0 : (w28 >> 8);
  const u32 base = level_table[(w24 >> 8) & 15] + t;
  // The pan amount is reversed so that 0 attenuates nothing and 15 selects entry 0, which is
  // silence. Amount 2 selects entry 13, an attenuation of 16, which halves the amplitude.
  const u32 pan = level_table[15 - (w24 & 15)];
  // Only one side is ever attenuated by pan: bit 4 set lowers the right and clear lowers the left,
  // while the other side keeps the base level. There is no pan on the send.
  if (w24 & 0x10) {
    direct_left = base;
    direct_right = base + pan;
  } else {
    direct_left = base + pan;
    direct_right = base;
  }
  send_level = level_table[(word(0x20) >> 4) & 15] + t;
  // The key compared with this in render_voice is at most 510, so the value can never match and
  // the next sample looks up all three gains with the new levels.
  gain_index = ~0u;
}

// Decides whether the filter runs at all and, if so, caches its Q, rates and targets. The rates go
// through scaled_rate, so they depend on words 0x14 and 0x18 as well as on the filter's own
// registers.
void Channel::update_filter() {
  filter_coef_cutoff = ~0u;  // filter_q may change
  const u32 w28 = word(0x28);
  const u32 q = w28 & 0x1F;
  bool open = q == 4;
  // The filter is bypassed when the Q adjustment is 0 and all five cutoff words, the start level
  // and four targets, are at 0x1FF8 or above. All must be checked because the envelope moves
  // between them: a single 0x1FF7 keeps the filter on.
  for (u32 o = 0x2C; o <= 0x3C && open; o += 4) open = (word(o) & 0x1FFF) >= 0x1FF8;
  if ((w28 & 0x20) || open) {
    // The return leaves the rates and targets as they were. render_voice skips both the filter and
    // its envelope while filter_on is 0, so filter_level also stands still.
    filter_on = 0;
    return;
  }
  filter_on = 1;
  filter_q = filter_q_table[q];
  const u32 w40 = word(0x40), w44 = word(0x44);
  filter_attack_rate = decay_table[scaled_rate(*this, (w40 >> 8) & 0x1F)];
  filter_decay1_rate = decay_table[scaled_rate(*this, w40 & 0x1F)];
  filter_decay2_rate = decay_table[scaled_rate(*this, (w44 >> 8) & 0x1F)];
  filter_release_rate = decay_table[scaled_rate(*this, w44 & 0x1F)];
  // Targets are 13-bit cutoffs with 16 fraction bits, one per stage from words 0x30 to 0x3C. Word
  // 0x2C is not among them: it is the starting level that reset_filter_envelope loads for the
  // attack.
  for (u32 st = 0; st < 4; ++st) filter_target[st] = (word(0x30 + 4 * st) & 0x1FFF) << 16;
  filter_rate[0] = u32(filter_attack_rate);
  filter_rate[1] = u32(filter_decay1_rate);
  filter_rate[2] = u32(filter_decay2_rate);
  filter_rate[3] = u32(filter_release_rate);
  // render_voice works from the filter_stage fields, not from these arrays, so the current stage
  // has to be selected again once its target and rate may have changed.
  select_filter_stage();
}

// Enters a filter envelope stage. Only the attack loads a starting level and clears the filter's
// memory; the other stages go on from the present cutoff and history, so moving between them
// causes no jump in the sound.
void Channel::reset_filter_envelope(s32 state) {
  filter_state = state;
  select_filter_stage();
  if (state == kAttack) {
    filter_level = (word(0x2C) & 0x1FFF) << 16;
    // Without this the previous note's filter history would ring on into the new one.
    filter_y1 = filter_y2 = 0;
    filter_error = 0;
  }
}

namespace {

// The envelope reached the limit of state es (decay 1, decay 2 or release).
[[gnu::noinline]] void end_envelope_state(Channel& c, u32 es) {
  // Only the state changes here: the level stays where decay 1 left it, and decay 2 continues from
  // there.
  if (es == kDecay1) {
    c.env_state = kDecay2;
    return;
  }
  // The last step can overshoot: just under the limit, the fastest rate would give 0x4067D84,
  // whose index is 257. Setting the level to exactly 0x3FF0000 keeps the index at 255 or less.
  c.env_level = 0x3FF0000;
  c.env_state = kRelease;
  c.clear_kyonb();
  // The test uses the state that ended, not the one just stored. When decay 2 ends the voice stays
  // active for one more sample; release then finds the level at its limit and switches it off.
  if (es == kRelease) {
    c.active = 0;
    c.position = 0;
  }
}

// One output sample of an active voice, handed to out.put(channel, left,
// right, send). K is the voice's kind (see Channel::kind) where the caller
// knows it, so the stepper is inlined; K < 0 calls the voice's stepper
// through its pointer.
template <int K, class Out>
[[gnu::always_inline]] inline void render_voice(Channel& c, Out& out, const u8* ram) {
  // Interpolation at 16x the sample scale; low four bits dropped per term.
  const s32 f = s32(c.fraction);
  // Each product is cut to a multiple of 16 before the sum, so rounding happens twice. With a
  // fraction of 512 and both samples at 101, each term is 808 cut to 800, and the result is 1600,
  // not 1616. Cutting the sum instead would change the output.
  s32 s = (((1024 - f) * c.current) >> 6 & ~15) + ((f * c.next) >> 6 & ~15);

  if (c.filter_on) {
    const u32 cut = c.filter_level >> 16;
    // The coefficients depend only on the integer cutoff and Q, so they are kept until one
    // changes. update_filter stores ~0 as the cached cutoff, which a 13-bit cutoff cannot equal.
    if (cut != c.filter_coef_cutoff) [[unlikely]] {
      // The cutoff is read as a small floating-point number: the top four bits are an octave and
      // the low nine, with an implied leading one, a mantissa from 512 to 1023. Adding 0x200 to
      // the cutoff doubles k.
      const u32 e = cut >> 9;
      const u32 m = (cut & 0x1FF) | 0x200;
      const s64 k = s64(m) << (e + 5);
      // On a scale where 2^30 is one, g is roughly k squared. The product needs up to 47 bits
      // before the shift, hence the 64-bit type.
      const s64 g = s64(((u64(m) << (2 * e)) * ((m - 1) >> 3)) >> 17);
      const s64 kq = k + (s64(c.filter_q) * k) / 4096;
      c.filter_coef_cutoff = cut;
      c.filter_coef_keep_error = e == 0 ? 0 : -1;
      // With 2^30 as one, the filter computes y = (2 - kq - g) * y1 - (1 - kq) * y2 + g * s. For a
      // steady input the terms in kq cancel and g divides out, so the gain is one at any cutoff or
      // Q; changing one coefficient alone would break that.
      c.filter_coef_y1 = (s64(1) << 31) - kq - g;
      c.filter_coef_y2 = (s64(1) << 30) - kq;
      c.filter_coef_in = g;
    }
    // The error of the last sample is dropped at the lowest octave (it is
    // replaced below either way).
    const s64 error = c.filter_error & c.filter_coef_keep_error;
    // Subtracting the last error adds back the fraction lost when that result was shifted down. If
    // r was 3 * 2^30 + 5, h was 3 and the error -5, so this sample gains 5. Small signals are then
    // not lost to rounding at low cutoffs.
    const s64 r = c.filter_coef_y1 * c.filter_y1 - c.filter_coef_y2 * c.filter_y2 + c.filter_coef_in * s - error;
    // |r| < 2^55 (three products of coefficients below 2^33 and samples or
    // state below 2^20, and the error), so h fits 32 bits and is clamped there.
    const s32 h = s32(r >> 30);
    // Taken from h before clipping, so only the rounding remainder is carried over and never the
    // clipped amount.
    c.filter_error = (s64(h) << 30) - r;
    // Must run before filter_y1 is overwritten below, or both history values would be the same
    // sample.
    c.filter_y2 = c.filter_y1;
    s = h;
    // Clipping is rare: one test of the 20-bit range (|h| < 2^25, so the sum
    // does not wrap) in place of two clamps on every sample.
    if (u32(h + 0x80000) > 0xFFFFFu) [[unlikely]] s = h < 0 ? -0x80000 : 0x7FFFF;
    // The history takes the clipped value. That keeps the state within 20 bits, which the overflow
    // bound on r relies on.
    c.filter_y1 = s;
  }

  // The attenuation index before its clamp (env_level >> 18 <= 255, so at
  // most 510): it moves by one step in thousands of samples at most rates,
  // and only then are the gains looked up again.
  const u32 key = (u32(c.env_level) >> 18) + c.lfo.amp_value;
  // Three things lead here: a step of the envelope, a new LFO value, or update_levels having
  // invalidated the index. A change to the level fields without that invalidation would go unheard
  // until the key moved.
  if (key != c.gain_index) [[unlikely]] {
    c.gain_index = key;
    // For example, env_level 0x800000 gives index 32; with no LFO and direct_left 16 the lookup is
    // entry 48, a gain of 4096 or one eighth.
    const u32 a = c.voff ? 0 : (key > 255 ? 255 : key);
    // a + min(x, 255 - a) is min(a + x, 255) for a <= 255, and every entry
    // from 255 on is 0. a <= 255 and each level <= 765 (kMaxLevel) keep the
    // index inside the table.
    c.gain_left = kGainWide.g[a + c.direct_left];
    c.gain_right = kGainWide.g[a + c.direct_right];
    c.gain_send = kGainWide.g[a + c.send_level];
  }
  // A gain of 32768 is one, so a shift of 15 keeps the 20-bit scale for the send, and 19 also
  // removes the factor of 16 for the direct outputs. At full gain an s of 1600 gives 100 direct
  // and 1600 to the send. The products can need more than 32 bits.
  out.put(c, s32((s64(c.gain_left) * s) >> 19), s32((s64(c.gain_right) * s) >> 19),
          s32((s64(c.gain_send) * s) >> 15));

  // The envelope moves only after the sample has gone out, so a voice that ends below has still
  // delivered its last sample.
  const u32 es = u32(c.env_state) & 3;
  if (es == kAttack) [[unlikely]] {
    // Besides holding the level, this test protects the division below from a zero divisor.
    if (c.attack_rate != 0) {
      const u32 l = u32(c.env_level);
      // The step is a fraction of the current level, so the attack starts fast and slows as it
      // nears full volume. The extra -1 keeps the level falling when the quotient rounds to 0.
      // With a divisor of 0x10000 the quotient is the level itself, the result is -1, and the
      // attack ends in one sample.
      const s32 next_level = s32(u32(l - (u64(l) * 65536) / c.attack_rate - 1));
      if (next_level < 0 || (next_level >> 16) == 0) {
        c.env_level = 0;
        // With the loop-start link the attack ends at the loop start instead.
        if (!c.link) c.env_state = kDecay1;
      } else {
        c.env_level = next_level;
      }
    }
  } else {
    // Decay 1, decay 2 and release all add a rate up to a limit; the level
    // is never negative, so its integer part compares unsigned.
    const s32 l = c.env_level + c.env_rate[es];
    c.env_level = l;
    if ((u32(l) >> 16) >= c.env_limit[es]) [[unlikely]] {
      end_envelope_state(c, es);
      // The voice has just been switched off and its position cleared. Going on would step that
      // position again and run the LFO for a stopped voice.
      if (!c.active) return;
    }
  }

  if (c.filter_on) {
    // Towards the state's target by at most its rate; a state that reached
    // its target moves on (up to decay 2). Levels are below 2^29, so the
    // distance fits 32 bits.
    const s32 d = s32(c.filter_stage_target - c.filter_level);
    // Together with the next line this limits the move to the rate in either direction. With a
    // rate of 13834, a distance of 100000 moves by 13834 and a distance of -5 by -5, so the level
    // lands exactly on the target without overshooting.
    s32 m = d > c.filter_stage_rate ? c.filter_stage_rate : d;
    m = m < c.filter_stage_neg_rate ? c.filter_stage_neg_rate : m;
    c.filter_level += u32(m);
    // d was measured before the move, so the stage changes one sample after the target is reached.
    // The new stage is never attack, so the level and the filter history are kept.
    if (d == 0) [[unlikely]] {
      const s32 st = c.filter_state & 3;
      if (st <= kDecay1) c.reset_filter_envelope(st + 1);
    }
  }

  if constexpr (K < 0) {
    c.stepper(c);
  } else {
    // A kind packs the three template arguments: bits 2 and up are the first, bit 1 the second and
    // bit 0 the third. Kind 14 is 3, true, false. Changing this layout means changing how
    // Channel::kind is filled in as well.
    source::step<(K >> 2), ((K >> 1) & 1) != 0, (K & 1) != 0>(c, ram);
  }

  // The LFO runs after the stepper, so a new amplitude or pitch value first takes effect on the
  // next sample. A full cycle is 256 phase steps, since lfo_wave uses only eight bits of the
  // phase.
  if (--c.lfo.countdown == 0) {
    c.lfo.countdown = c.lfo.period;
    ++c.lfo.phase;
    lfo_amplitude_wave(c.lfo);
    lfo_pitch_wave(c.lfo);
    c.update_advance();
  }
}

// The mixer's sink: direct sums and the effect send of each voice.
struct MixSums {
  // Direct output is gathered here and handed over once by render_channels, while each send is
  // added straight to the target its channel points to.
  s32 left = 0, right = 0;
  [[gnu::always_inline]] void put(Channel& c, s32 l, s32 r, s32 send) {
    left += l;
    right += r;
    *c.send_target += send;
  }
};

// One voice's three outputs, for Channel::render.
struct VoiceOutputs {
  // Stores the values instead of adding them, and sends go to the caller's pointer, not to the
  // channel's send_target. All three pointers must be valid.
  s32 *left, *right, *send;
  void put(Channel&, s32 l, s32 r, s32 s) {
    *left = l;
    *right = r;
    *send = s;
  }
};

}  // namespace

// Renders one sample of this channel and advances it, so using both this and render_channels for
// the same sample would run the voice twice. The result tells whether the channel was active on
// entry: a voice that ends during the call still returns true, and the next call returns false
// with zeros.
bool Channel::render(s32* left, s32* right, s32* send) {
  if (!active) {
    *left = *right = *send = 0;
    return false;
  }
  VoiceOutputs out{left, right, send};
  // A kind of -1 selects the call through the stepper pointer, since the kind is not a
  // compile-time constant here.
  render_voice<-1>(*this, out, core->sound_ram);
  return true;
}

// Advances all active voices by one sample. The array must hold 64 channels. The two direct sums
// overwrite what the pointers held, whereas sends are added to whatever their targets already
// contain.
void render_channels(Channel* channels, s32* sum_left, s32* sum_right) {
  MixSums sums;
  // Read once from the first channel and used for all, so the 64 channels must share the same
  // sound RAM.
  const u8* const ram = channels[0].core->sound_ram;
  for (u32 i = 0; i < 64; ++i) {
    Channel& c = channels[i];
    if (!c.active) continue;  // an inactive channel contributes nothing
    // A switch on the kind inlines every stepper into this one loop: no call
    // per voice, and each kind's branches get their own predictor entries.
    switch (c.kind) {
#define VEXIL_KIND(K)        \
  case K:                    \
    render_voice<K>(c, sums, ram); \
    break;
      // The list has to cover every kind that a channel can hold, five values of the first
      // template argument times the four combinations of the two flags.
      VEXIL_KIND(0) VEXIL_KIND(1) VEXIL_KIND(2) VEXIL_KIND(3) VEXIL_KIND(4) VEXIL_KIND(5) VEXIL_KIND(6)
      VEXIL_KIND(7) VEXIL_KIND(8) VEXIL_KIND(9) VEXIL_KIND(10) VEXIL_KIND(11) VEXIL_KIND(12) VEXIL_KIND(13)
      VEXIL_KIND(14) VEXIL_KIND(15) VEXIL_KIND(16) VEXIL_KIND(17) VEXIL_KIND(18) VEXIL_KIND(19)
#undef VEXIL_KIND
      default:
        // A channel with a kind outside 0 to 19 is neither heard nor advanced.
        break;
    }
  }
  *sum_left = sums.left;
  *sum_right = sums.right;
}

}  // namespace vexil::aica
