#version 450
// The depth is the rasteriser's: the vertex stage's z, which is linear in 1/w.
#include "geometry_shading.glsl"
