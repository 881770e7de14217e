// The geometry fragment stage, included by geometry.frag and
// geometry_frag_depth.frag. Every pipeline is made with its strip's shading
// flags and clip mode as specialisation constants, so the driver compiles
// out what the strip does not use; the push constants keep the per-strip
// values (clip rectangle, alpha reference).
#include "geometry_common.glsl"

// Shading flags:
//   bits 0-1 texture shading instruction (decal, modulate, decal alpha, modulate alpha)
//   0x04 textured, 0x08 ignore texture alpha, 0x10 offset colour, 0x20 punch-through,
//   0x40 use alpha, bits 7-8 fog control, 0x200 colour clamp
const int kTextured = 0x04;
const int kIgnoreTextureAlpha = 0x08;
const int kOffset = 0x10;
const int kPunchThrough = 0x20;
const int kUseAlpha = 0x40;
const int kColourClamp = 0x200;

layout(constant_id = 1) const int kFlags = 0;
layout(constant_id = 2) const int kClipMode = 0;  // 2 draw inside, 3 draw outside, else off

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(set = 1, binding = 0) uniform FogBlock {
  vec4 table_colour;
  vec4 vertex_colour;
  vec4 clamp_min;
  vec4 clamp_max;
  vec4 density;     // x
  vec4 table[64];   // entry i: (high, low) at components 2i, 2i + 1
} fog;

layout(location = 0) in vec4 v_base;
layout(location = 1) in vec4 v_offset;
layout(location = 2) in vec3 v_uvq;
layout(location = 3) in vec2 v_xy;

layout(location = 0) out vec4 out_colour;

float table_fog(float q) {
  float d = clamp(q * fog.density.x, 1.0, 255.9999);
  // frexp keeps the exponent exact where log2 might round just below a power of two.
  int ex;
  float mant = frexp(d, ex);         // d = mant * 2^ex, mant in [0.5, 1)
  int e = ex - 1;                    // floor(log2(d)), 0..7
  float m = 32.0 * mant - 16.0;      // 16 * d / 2^e - 16, 0..16
  int index = clamp(int(floor(m)) + 16 * e, 0, 127);
  vec4 pair4 = fog.table[index >> 1];
  vec2 pair = (index & 1) != 0 ? pair4.zw : pair4.xy;
  return mix(pair.x, pair.y, fract(m));
}

void main() {
  const int flags = kFlags;

  if (kClipMode >= 2) {
    bool inside = v_xy.x >= pc.clip.x && v_xy.y >= pc.clip.y && v_xy.x < pc.clip.z &&
                  v_xy.y < pc.clip.w;
    if (kClipMode == 2 ? !inside : inside) discard;
  }

  float q = v_uvq.z;
  vec4 base = v_base / q;
  vec4 offset = v_offset / q;
  if ((flags & kUseAlpha) == 0) base.a = 1.0;

  vec4 colour = base;
  if ((flags & kTextured) != 0) {
    vec4 t = texture(tex, v_uvq.xy / q);
    if ((flags & kIgnoreTextureAlpha) != 0) t.a = 1.0;
    int instruction = flags & 3;
    if (instruction == 0) {
      colour = t;
    } else if (instruction == 1) {
      colour = vec4(t.rgb * base.rgb, t.a);
    } else if (instruction == 2) {
      colour = vec4(mix(base.rgb, t.rgb, t.a), base.a);
    } else {
      colour = t * base;
    }
  }

  if ((flags & kOffset) != 0) colour.rgb += offset.rgb;
  if ((flags & kColourClamp) != 0) colour = min(max(colour, fog.clamp_min), fog.clamp_max);

  int fog_control = (flags >> 7) & 3;
  if (fog_control == 0) {
    colour.rgb = mix(colour.rgb, fog.table_colour.rgb, table_fog(q));
  } else if (fog_control == 1) {
    if ((flags & kOffset) != 0) colour.rgb = mix(colour.rgb, fog.vertex_colour.rgb, offset.a);
  } else if (fog_control == 3) {
    colour = vec4(fog.table_colour.rgb, table_fog(q));
  }

  if ((flags & kPunchThrough) != 0 && colour.a < pc.alpha_ref) discard;

  out_colour = clamp(colour, 0.0, 1.0);
#ifdef VEXIL_FRAG_DEPTH
  // Grows with 1/w (nearer is larger), so the guest's compare modes keep
  // their meaning against a depth cleared to 0.
  float depth = log2(1.0 + max(100000.0 * q, -0.999999)) * (1.0 / 34.0);
  gl_FragDepth = clamp(depth, 0.0, 1.0);
#endif
}
