#pragma once
// The calibration core's own build of the rendering library's texture-map helpers, over the
// core's qv_var_t: a "mesh" chunk of a PNG file into a value, one texture-mapping grid into a
// glyph. The rules are the rendering library's (qvsvm-core/src/qvsvm_glyph_desc.h); these live
// in namespace qv so that they never meet that library's var_t build in one link.
#include <cstdint>

#include "qvx/qvx_var.h"
#include "qvx_gles2.h"

namespace qv {

// Image chunk callback; user is the qv_var_t* that takes a "mesh" chunk's value (the value held
// there is released). 1 for other chunks (go on), 0 once a "mesh" chunk was seen; text that is
// no JSON leaves the value as it was.
int OnTextureMapChunk(void* user, uint32_t fourcc, uint32_t length, const void* data);

// Sets the glyph's box, axis, border, fit and scale from one grid ("x", "y", "axis", "x_tag",
// "y_tag", "dims"; null: the texture's whole image). False when the grid is not usable.
bool LoadGlyphFromVariant(TGlyph* glyph, qv_var_t* grid);

}  // namespace qv
