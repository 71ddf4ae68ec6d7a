// The frame's image outputs: raw screen dumps and the clipboard copy of a view, read back from
// display 0.
#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/qvsvm_frame.h"
#include "frame/qvsvm_image_output.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "plat_svm_clipboard.h"
#include "render/qvsvm_gl_check.h"
#include "scene/qvsvm_classes.h"
#include "system/qvx_system.h"

namespace {

void make_display0_current(const TQVSVM* core) {
  if (const QV_DISPLAY* d = core->Display0())
    eglMakeCurrent(d->rc.display, d->rc.surface, d->rc.surface, d->rc.context);
}

// RGBA bytes of the w x h block at GL's (x, y), bottom row first.
std::vector<uint8_t> read_rgba(int x, int y, int w, int h) {
  std::vector<uint8_t> rgba((size_t)w * (size_t)h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

void swap_red_blue(uint8_t* px, size_t count) {
  for (size_t i = 0; i < count; ++i) std::swap(px[i * 4], px[i * 4 + 2]);
}

// The pattern with each "%d" given 0 and "%%" kept as "%"; false for any other conversion, which
// the pattern has no argument for.
bool format_dump_path(const char* pattern, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = pattern ? pattern : ""; *p; ++p) {
    const char* piece = p;
    size_t length = 1;
    if (*p == '%') {
      if (p[1] == 'd')
        piece = "0";
      else if (p[1] != '%')
        return false;
      ++p;
    }
    if (n + length >= size) return false;
    memcpy(out + n, piece, length);
    n += length;
  }
  out[n] = 0;
  return n > 0;
}

}  // namespace

void RequestScreenDump(TQVSVM* core, const char* pattern, uint32_t bits) {
  core->dump_request |= bits;
  qv::rcm_free(&core->dump_path);
  qv::rcm_strdup(&core->dump_path, pattern);
  core->dump_append = true;
}

int32_t SaveScreenRaw(TQVSVM* core, const char* pattern, bool append) {
  const QV_DISPLAY* d0 = core->Display0();
  if (!d0) return 0;
  make_display0_current(core);
  const int w = d0->configured_width, h = d0->configured_height;
  char path[1024];
  if (w > 0 && h > 0 && format_dump_path(pattern, path, sizeof path)) {
    const std::vector<uint8_t> rgba = read_rgba(0, 0, w, h);
    WriteImageOutput(path, rgba.data(), rgba.size(), append);
  }
  return qv::rcm_length(core->displays);
}

int32_t CopyViewToClipboard(TQVSVM* core, const TQVView* view) {
  const QV_DISPLAY* d0 = core->Display0();
  if (!d0 || !view) return 12;
  make_display0_current(core);
  const int W = d0->width, H = d0->height;
  const rect_f32& r = view->layout;
  const int w = (int)((r.right - r.left) * (float)W + 0.5f);
  const int h = (int)((r.bottom - r.top) * (float)H + 0.5f);
  // Sizes the clipboard refuses are refused before anything is read or allocated.
  if (w <= 0 || h <= 0 || w > kPlatBitmapMaxSide || h > kPlatBitmapMaxSide || W <= 0 || H <= 0) return 12;
  const std::vector<uint8_t> screen = read_rgba(0, 0, W, H);
  const int x0 = (int)(r.left * (float)W), y0 = (int)(r.top * (float)H);
  // Rows from the view's top row down; what lies outside the display stays black.
  std::vector<uint8_t> bgra((size_t)w * (size_t)h * 4, 0);
  for (int row = 0; row < h; ++row) {
    const int gl_row = H - 1 - (y0 + row);
    if (gl_row < 0 || gl_row >= H) continue;
    const int first = std::max(0, -x0), last = std::min(w, W - x0);
    if (first >= last) continue;
    const uint8_t* from = &screen[((size_t)gl_row * W + (size_t)(x0 + first)) * 4];
    uint8_t* to = &bgra[((size_t)row * w + (size_t)first) * 4];
    std::copy(from, from + (size_t)(last - first) * 4, to);
    swap_red_blue(to, (size_t)(last - first));
  }
  return plat_clipboard_put_bitmap(w, h, bgra.data()) ? 0 : 12;
}
