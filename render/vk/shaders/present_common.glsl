// Push constants shared by the picture and overlay pipelines (36 bytes).
layout(push_constant) uniform PresentPush {
  vec2 scale;        // (1, 1) fills the window
  vec2 offset;       // always (0, 0): the picture is centred
  vec2 inv_source;   // 1 / source size
  vec2 texel_ratio;  // source texels per window pixel
  float gamma;
} pc;

vec3 apply_gamma(vec3 c) {
  // Written as a negated equality so that a NaN gamma still takes the step.
  if (!(pc.gamma == 1.0)) c = pow(max(c, vec3(0.0)), vec3(1.0 / pc.gamma));
  return c;
}
