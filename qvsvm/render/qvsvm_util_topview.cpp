#include "render/qvsvm_util_topview.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "render/qvsvm_texture_map.h"
#include "stream.h"
#include "system/qvx_system.h"
#include "vrel_png.h"

namespace {

// "png" loads through the tool's decoder and saves nothing. Registered once per process: the
// registry has 10 slots and never shrinks, so a registration per load would fill it.
void register_png_loader() {
  static const uint32_t slot = QVX_IMAGE_RegisterImageFormat("png", png_decode_image, nullptr);
  (void)slot;
}

// The texture's image decoded into it through the "mesh" chunk callback; false when the file
// cannot be opened or decoded.
bool load_texture(CustomImageRecord* record, const char* path) {
  QVX_STREAM* stream = new_file_stream(path, "rb");
  if (!stream) return false;
  const int r = record->texture->LoadFromStream(stream, qv::OnTextureMapChunk, &record->grids);
  delete_stream(stream);
  return r >= 1;
}

void set_default_grid(CustomImageRecord* record) {
  const tag_size2_i16 size = record->texture->image.planes[0].size;
  char text[128];
  if (size.height < size.width)
    snprintf(text, sizeof text, "{\"grids\":{\"Default\":{\"x\":[0,%d],\"y\":[0,%d],\"axis\":1}}}",
             size.width, size.height);
  else
    snprintf(text, sizeof text, "{\"grids\":{\"Default\":{\"x\":[0,%d],\"y\":[%d,0],\"axis\":0}}}",
             size.width, size.height);
  record->grids = qv::var_parse_json(text, -1);
}

}  // namespace

void Prepare(CustomImageRecord* record, const char* path) {
  if (!path || !file_exists(path))
    throw std::runtime_error(std::string("File not found: ") + (path ? path : ""));
  if (!record) return;
  register_png_loader();
  if (!record->texture) record->texture = new TGLTexture2D();
  record->texture->SetKeepImageData(true);
  if (!load_texture(record, path)) return;
  if (!record->glyph) record->glyph = new TGlyph(record->texture);
  if (record->grids == qv::QV_UNDEFINED) set_default_grid(record);
  qv::qv_var_t* grid = qv::var_at_rawpath(&record->grids, "grids[0]", -1);
  if (grid && qv::var_get_type(*grid) == qv::QV_TYPE_OBJ) {
    qv::LoadGlyphFromVariant(record->glyph, grid);
    return;
  }
  QVX_LOG('!', "Invalid grid type");
}

void ReleaseCustomImage(CustomImageRecord* record) {
  if (!record) return;
  delete record->glyph;
  record->glyph = nullptr;
  delete record->texture;
  record->texture = nullptr;
  if (record->grids != qv::QV_UNDEFINED) qv::var_release(&record->grids);
  record->grids = qv::QV_UNDEFINED;
}

void CustomImageDeleter::operator()(CustomImageRecord* record) const {
  ReleaseCustomImage(record);
  delete record;
}
