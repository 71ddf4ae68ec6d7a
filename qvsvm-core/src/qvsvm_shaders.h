#pragma once
// The library's built-in GLSL ES 1.00 programs, handed out by name:
//   "cam"      a projection surface textured by a fisheye camera (lens mapping per fragment)
//   "tocam"    geometry placed at its lens-mapped camera-image coordinate (per vertex)
//   "general"  textured, vertex-coloured geometry tinted by "uGlobalColor"
//   "fbo"      a textured quad
// The lens uniforms are those SetLensCalibParams sets; the optical axis is the constant
// (0, 0, 1, 0). Fragment stages sample camera textures through QV_SAMPLER_2D: define
// USE_EXTERNAL_TEXTURE in front of the source for samplerExternalOES.
#include <cstdint>

#include "qvsvm_api.h"

// The linked program's GL name, built on the first request in the current GL context and the
// same name on later ones; 0 for any other name and when compiling or linking fails. The
// program belongs to the context: keep it for the context's life (for example in a
// TGLProgram through SetHandle).
QVSVM_API uint32_t GetBuiltinShaderProgram(const char* name);
