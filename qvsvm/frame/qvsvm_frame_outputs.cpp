// Image outputs and per-frame rules of the frame loop that the renderer calls: the vehicle
// image capture and the steering-synchronised top-view eye.
#include <EGL/egl.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "frame/qvsvm_image_output.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_operator_settings.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_gl_check.h"
#include "system/qvx_system.h"

namespace {

// Opaque black (the RGBA pixel 0, 0, 0, 255) becomes transparent; rows flipped upright.
void make_black_transparent_upright(std::vector<uint8_t>& px, int w, int h) {
  // Only an exact match is keyed out: 0, 0, 0, 255 becomes 0, 0, 0, 0, while 1, 0, 0, 255 stays
  // opaque.
  for (size_t i = 0; i < px.size(); i += 4) {
    uint8_t* p = &px[i];
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255) p[3] = 0;
  }
  const size_t row = (size_t)w * 4;
  std::vector<uint8_t> tmp(row);
  // Swaps row pairs from the outside in; with h = 5, rows 0/4 and 1/3 trade places and row 2
  // stays.
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* a = &px[(size_t)y * row];
    uint8_t* b = &px[(size_t)(h - 1 - y) * row];
    std::copy(a, a + row, tmp.begin());
    std::copy(b, b + row, a);
    std::copy(tmp.begin(), tmp.end(), b);
  }
}

// Swaps red and blue in a copy, because the caller still uploads the RGBA bytes. The relative path
// holds size and texture name, so 200 x 300 with name 7 gives "200x300_pf=BGRA_7.raw"; an existing
// file is replaced.
void write_bgra(const std::vector<uint8_t>& rgba, int w, int h, uint32_t name) {
  char path[64];
  snprintf(path, sizeof path, "%dx%d_pf=BGRA_%u.raw", w, h, name);
  std::vector<uint8_t> bgra(rgba);
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  WriteImageOutput(path, bgra.data(), bgra.size(), false);
}

}  // namespace

// Answers the texture name without storing it in the core, so the caller must keep it.
uint32_t SaveVehImages(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  TQVSVM* core = g_core.load();
  FrameRenderState& st = FrameRender();
  GLuint name = core ? core->vehicle_image_texture : 0;
  // The old texture is reused only while the mark is set; otherwise it is deleted and a new name
  // generated.
  if (!st.vehicle_image_mark || name == 0) {
    if (name) {
      glDeleteTextures(1, &name);
      if (GLenum e = glGetError()) QVX_LOG('!', "delete texture fail: error code(%d)", (int)e);
    }
    glGenTextures(1, &name);
  }
  const int w = right - left, h = bottom - top;
  // An empty or inverted rectangle uploads nothing, yet the name is still answered.
  if (w <= 0 || h <= 0) return name;
  if (QV_DISPLAY* d0 = core ? core->Display0() : nullptr)
    eglMakeCurrent(d0->rc.display, d0->rc.surface, d0->rc.surface, d0->rc.context);
  auto px = std::make_shared<std::vector<uint8_t>>();
  // A picture supplied here skips the readback, the keying and the file; only the texture upload
  // remains.
  if (!TakeBuildVehiclePicture(w, h, px.get())) {
    px->resize((size_t)w * (size_t)h * 4);
    QV_GL(glReadPixels(left, top + 1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px->data()));
    make_black_transparent_upright(*px, w, h);
    write_bgra(*px, w, h, name);
    KeepBuildVehiclePicture(px, w, h);
  }
  QV_GL_AS("glBindTexture(GL_TEXTURE_2D, name)", glBindTexture(GL_TEXTURE_2D, name));
  QV_GL(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px->data()));
  // No mipmaps are uploaded, so the default mipmapped minifying filter would leave the texture
  // incomplete.
  QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
  QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
  // OpenGL ES 2 needs edge clamping for sizes that are not powers of two.
  QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
  QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
  return name;
}

void SyncViewToSteering() {
  TQVSVM* core = g_core.load();
  if (!core || !core->scene_views[0] || !core->input) return;
  // The key's spelling is part of the lookup and must match the stored option.
  qv::qv_var_t* option = qv::var_obj_find_key(&core->options, "Sync steernig wheel to viewpoint", -1);
  int ok = 0;
  const bool option_on = option && qv::var_as_i64(*option, &ok) != 0 && ok;
  // Either the option or the operator setting is enough to enable the sync.
  if (!option_on && !Operator().steering_sync) return;
  const char gear = core->input->gear;
  const float steering = core->input->steering;
  // With steering 2.5 the eye's x heads for 10 in R and -10 in D within 300 ms; any other gear
  // brings it back to 0 in 800 ms.
  float to = 0;
  uint32_t ms = 800;
  if (gear == 'R') to = 4 * steering, ms = 300;
  if (gear == 'D') to = -4 * steering, ms = 300;
  StartTween(&core->scene_views[0]->eye.x, ms, QV_TWEEN_F32, &to);
}
