#pragma once
// Texture maps and glyph descriptions.
//
// A texture map is a PNG image carrying, in one ancillary chunk of type "mesh", the JSON text
// of a value that describes how the image maps onto a model (the texture-mapping tool's
// business; this library carries it unchanged). The chunk data is the text and one zero byte.
// Reading and writing PNG is the registered "png" image format's work: without one, texture
// maps neither load nor save.
//
// A glyph description cuts a sprite box, optionally a nine-patch, out of a texture:
// {"axis", "x", "y", "x_tag", "y_tag", "dims"}, the coordinates in texture pixels, each tag's
// first letter the coordinate's kind: 'b' border, 'x' border without a centre patch, 'f' fit,
// anything else the box (at most two of a kind per axis).
#include <cstdint>

#include "qvsvm_api.h"
#include "qvx_gles2.h"
#include "var.h"

// Decodes the file into the texture (keeping the decoded pixels, so it can be saved again)
// and stores a "mesh" chunk's value in *mesh, releasing the value held there. 0 for a null
// texture, a file that cannot be opened or decoded; else the texture's load result. The mesh
// value stays as it was without a valid "mesh" chunk.
QVSVM_API int64_t LoadTextureMap(TGLTexture2D* texture, var_t* mesh, const char* path);
// Writes the texture's kept image as PNG with the mesh (unless null) in a "mesh" chunk.
// 0 when the file cannot be created, else the image writer's result.
QVSVM_API int64_t SaveTextureMap(const TGLTexture2D* texture, const var_t* mesh, const char* path);
// Chunk callback of LoadTextureMap; user is the var_t* that takes a "mesh" chunk's value.
// 1 for other chunks (go on), 0 once a "mesh" chunk was taken.
int OnTextureMapChunk(void* user, uint32_t fourcc, uint32_t length, const void* data);

// Applies a description (null: the texture's whole image) to the glyph. False without a
// texture and a description, for a non-object description, for "x" or "y" missing or shorter
// than two values, for a third value of one kind on an axis, and for an axis with neither box
// nor fit values.
QVSVM_API bool LoadGlyphFromVariant(TGlyph* glyph, var_t* description);

// One axis of a glyph description: each pair is the two coordinates of the axis inside a
// tag_rect_i16 (the first at [0], the second at [2]: left and right, or top and bottom).
// Unset members are 0xFFFF. False as LoadGlyphFromVariant describes.
bool ParseGlyphTags(int16_t* box, int16_t* fit, int16_t* border, bool* no_centre, const var_t* values,
                    const var_t* tags);
