#pragma once
// Custom images: a user's PNG file (the custom vehicle image, or a view mode's custom top view)
// as a drawable record. The grid that says which part of the image the glyph shows comes from
// a "mesh" chunk of the file when there is one, else a default grid spans the whole image:
//   wider than high   {"grids":{"Default":{"x":[0,W],"y":[0,H],"axis":1}}}
//   otherwise         {"grids":{"Default":{"x":[0,W],"y":[H,0],"axis":0}}}
// Loop thread only, with the display's context current.
#include <memory>

#include "qvx/qvx_var.h"
#include "qvx_gles2.h"

struct CustomImageRecord {
  TGLTexture2D* texture = nullptr;        // keeps its decoded image, so its size stays known
  TGlyph* glyph = nullptr;                // draws the texture
  qv::qv_var_t grids = qv::QV_UNDEFINED;  // {"grids": {name: grid, ...}}; the first grid is used
};

// Loads the file into the record: creates texture and glyph when missing, keeps grids that are
// already known and sets the glyph from the first. Throws std::runtime_error "File not found: "
// + path when the file does not exist (the record is unchanged); a file that cannot be decoded
// leaves the texture without an image.
void Prepare(CustomImageRecord* record, const char* path);
// Deletes glyph and texture and releases the grids; the record is as new.
void ReleaseCustomImage(CustomImageRecord* record);

// Owner of a record: releases it, then deletes it.
struct CustomImageDeleter {
  void operator()(CustomImageRecord* record) const;
};
using CustomImageHolder = std::unique_ptr<CustomImageRecord, CustomImageDeleter>;
