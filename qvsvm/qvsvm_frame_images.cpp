// The frame's image outputs: raw screen dumps, the clipboard copy of a view and the vehicle-image
// capture, all read back from display 0.
#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "plat_svm_clipboard.h"
#include "qvsvm_core.h"
#include "qvsvm_frame.h"
#include "qvsvm_gl_check.h"
#include "system/qvx_system.h"

namespace {

// Leaves the current context as it was when the core has no display 0, so each caller checks for
// the display before it uses what GL returns.
void make_display0_current(const TQVSVM* core) {
  if (const QV_DISPLAY* d = core->Display0())
    eglMakeCurrent(d->rc.display, d->rc.surface, d->rc.surface, d->rc.context);
}

// RGBA bytes of the w x h block at GL's (x, y), bottom row first.
std::vector<uint8_t> read_rgba(int x, int y, int w, int h) {
  // Both sides must be positive here, since a negative one would turn into a huge size_t; the
  // callers reject such sizes first.
  std::vector<uint8_t> rgba((size_t)w * (size_t)h * 4);
  // RGBA rows are a multiple of 4 bytes long, so this alignment adds no padding and w * h * 4
  // bytes hold the whole block.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

// Exchanges bytes 0 and 2 of each pixel and leaves green and alpha alone, so a second run restores
// the first order.
void swap_red_blue(uint8_t* px, size_t count) {
  for (size_t i = 0; i < count; ++i) std::swap(px[i * 4], px[i * 4 + 2]);
}

bool write_bytes(const char* path, const char* mode, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path, mode);
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  return ok;
}

}  // namespace

// Only records the request and reads no pixels. Bits add to those already pending, while the path
// of the latest request replaces the earlier one.
void RequestScreenDump(TQVSVM* core, const char* pattern, uint32_t bits) {
  core->dump_request |= bits;
  qv::rcm_strdup(&core->dump_path, pattern ? pattern : "");
  core->dump_append = true;
}

// Writes headerless RGBA rows, bottom row first, in the configured size of display 0. The result
// is the number of displays and does not tell whether the file was written; without display 0 it
// is 0.
int32_t SaveScreenRaw(TQVSVM* core, const char* pattern, bool append) {
  const QV_DISPLAY* d0 = core->Display0();
  if (!d0) return 0;
  make_display0_current(core);
  const int w = d0->configured_width, h = d0->configured_height;
  char path[1024];
  snprintf(path, sizeof path, pattern ? pattern : "", 0);
  if (w > 0 && h > 0) write_bytes(path, append ? "ab" : "wb", read_rgba(0, 0, w, h));
  return qv::rcm_length(core->displays);
}

int32_t CopyViewToClipboard(TQVSVM* core, const TQVView* view) {
  const QV_DISPLAY* d0 = core->Display0();
  if (!d0 || !view) return 12;
  make_display0_current(core);
  const int W = d0->width, H = d0->height;
  const rect_f32& r = view->layout;
  // Layout edges are fractions of the display, and the size is rounded to the nearest pixel: half
  // of 1001 pixels gives 500.5 + 0.5, cut to 501. A mirrored or empty layout gives a size of 0 or
  // less and ends in 12.
  const int w = (int)((r.right - r.left) * (float)W + 0.5f);
  const int h = (int)((r.bottom - r.top) * (float)H + 0.5f);
  // Sizes the clipboard refuses are refused before anything is read or allocated.
  if (w <= 0 || h <= 0 || w > kPlatBitmapMaxSide || h > kPlatBitmapMaxSide || W <= 0 || H <= 0) return 12;
  // The whole display is read, so a view that reaches past an edge can be clipped in memory by the
  // loop below.
  const std::vector<uint8_t> screen = read_rgba(0, 0, W, H);
  const int x0 = (int)(r.left * (float)W), y0 = (int)(r.top * (float)H);
  // Rows from the view's top row down; what lies outside the display stays black.
  std::vector<uint8_t> bgra((size_t)w * (size_t)h * 4, 0);
  for (int row = 0; row < h; ++row) {
    // GL counts rows from the bottom: with H = 720 and y0 = 100, the view's row 0 is GL row 619.
    const int gl_row = H - 1 - (y0 + row);
    if (gl_row < 0 || gl_row >= H) continue;
    // Keeps the columns that lie on the display: with x0 = -10 and w = 100 on a wide display,
    // columns 10 to 99 are copied and 0 to 9 stay zero.
    const int first = std::max(0, -x0), last = std::min(w, W - x0);
    if (first >= last) continue;
    const uint8_t* from = &screen[((size_t)gl_row * W + (size_t)(x0 + first)) * 4];
    uint8_t* to = &bgra[((size_t)row * w + (size_t)first) * 4];
    std::copy(from, from + (size_t)(last - first) * 4, to);
    swap_red_blue(to, (size_t)(last - first));
  }
  return plat_clipboard_put_bitmap(w, h, bgra.data()) ? 0 : 12;
}

// Answers a reference, so callers change the mark by assigning to the result. While it is set,
// vehicle_texture_name hands out the existing texture instead of making a new one.
bool& VehicleImageMark() {
  static bool mark = false;
  return mark;
}

namespace {

uint32_t vehicle_texture_name(TQVSVM* core) {
  if (VehicleImageMark() && core->vehicle_image_texture) return core->vehicle_image_texture;
  if (core->vehicle_image_texture) {
    // Drains older errors first, so that the check after the delete reports this call alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glDeleteTextures(1, &core->vehicle_image_texture);
    if (GLenum e = glGetError(); e != GL_NO_ERROR)
      QVX_LOG('!', "delete texture fail: error code(%d)", (int)e);
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  core->vehicle_image_texture = name;
  return name;
}

// Opaque black becomes transparent, and the rows turn top row first.
void prepare_vehicle_pixels(std::vector<uint8_t>& rgba, int w, int h) {
  // Only exact black at full alpha is cut out; a pixel of (1, 0, 0, 255) stays opaque.
  for (size_t i = 0; i < rgba.size(); i += 4)
    if (rgba[i] == 0 && rgba[i + 1] == 0 && rgba[i + 2] == 0 && rgba[i + 3] == 255) rgba[i + 3] = 0;
  const size_t stride = (size_t)w * 4;
  // The two indexes meet in the middle: a height of 5 swaps rows 0 and 4, then 1 and 3, and leaves
  // row 2 in place.
  for (int top = 0, bottom = h - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(rgba.begin() + (long)(top * stride), rgba.begin() + (long)((top + 1) * stride),
                     rgba.begin() + (long)(bottom * stride));
}

// Defines the storage anew each time, so a reused name can take an image of another size. The
// linear minifying filter is needed because no mipmaps are made, and clamping lets OpenGL ES 2
// sample sizes that are not powers of two.
void upload_vehicle_texture(uint32_t name, const std::vector<uint8_t>& rgba, int w, int h) {
  QV_GL(glBindTexture(GL_TEXTURE_2D, name));
  QV_GL(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data()));
  QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
  QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
  QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
  QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
}

}  // namespace

uint32_t SaveVehImages(TQVSVM* core, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  const uint32_t name = vehicle_texture_name(core);
  const QV_DISPLAY* d0 = core->Display0();
  make_display0_current(core);
  // A rectangle larger than the display reads no more than the display holds.
  const int w = std::min((int)right - (int)left, d0 ? (int)d0->width : 0);
  // Without display 0 both limits are 0, so the function returns the name before anything is read
  // or uploaded.
  const int h = std::min((int)bottom - (int)top, d0 ? (int)d0->height : 0);
  if (w <= 0 || h <= 0) return name;
  std::vector<uint8_t> rgba = read_rgba(left, top + 1, w, h);
  prepare_vehicle_pixels(rgba, w, h);
  // The file is in the byte order its name gives; the texture keeps GL's RGBA.
  std::vector<uint8_t> bgra = rgba;
  // Works on the copy, because the upload below still needs red first.
  swap_red_blue(bgra.data(), (size_t)w * (size_t)h);
  char path[96];
  // A 200 x 100 image for texture 7 goes to "200x100_pf=BGRA_7.raw" in the working directory. A
  // failed write does not stop the upload.
  snprintf(path, sizeof path, "%dx%d_pf=BGRA_%u.raw", w, h, name);
  write_bytes(path, "wb", bgra);
  upload_vehicle_texture(name, rgba, w, h);
  return name;
}
