// Interface shared by the geometry vertex and fragment stages: the 52-byte
// push-constant block of every strip.
layout(push_constant) uniform GeometryPush {
  vec2 scale;       // 2 / viewport size
  vec2 offset;      // -1 - 2 * viewport origin / viewport size
  int flags;        // shading flags, see geometry.frag
  float alpha_ref;  // punch-through reference, 0..1
  vec2 unused;
  vec4 clip;        // user clip rectangle x0, y0, x1, y1 in guest pixels
  int clip_mode;    // 2 draw inside, 3 draw outside, else no clip
} pc;
