#version 450
// For a depth buffer without floating point or a device without depth clamp:
// the depth is written per fragment as a logarithm of 1/w.
#define VEXIL_FRAG_DEPTH
#include "geometry_shading.glsl"
