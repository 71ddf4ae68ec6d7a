// A stand-in UI plug-in for the program's tests: the car texture in the image viewer and one
// button. Driven by the environment: VREL_TEST_OPEN opens a texture map on the first frame,
// VREL_TEST_FRAMES sets the quit flag after that many frames. Lines go through the tool's log.
#include <cstdlib>
#include <cstring>

#include "qvx_gui.h"
#include "system/qvx_system.h"
#include "vrel_core.h"

namespace {

int g_frame = 0;
ImageViewerState g_viewer = qvxImageViewerStateDefault();

uint32_t read_rgba(int x, int y, const QVX_IMAGE* image) {
  const QVX_PXL_PLANE p = image->planes[0];
  uint32_t v;
  memcpy(&v, p.data + y * p.stride.y + x * p.stride.x, 4);
  return v;
}

void draw_viewer() {
  const QVX_IMAGE* image = GetCarTextureFormat();
  const uint64_t texture = GetCarTexture();
  g_viewer.filter_callback = TextureFilterCallback;
  g_viewer.pixel_reader = read_rgba;
  g_viewer.show_readout = true;
  g_viewer.wheel_step = 0.5f;
  g_viewer.image = texture ? image : nullptr;
  const ImVec2 size(texture ? image->planes[0].size.width : 1, texture ? image->planes[0].size.height : 1);
  if (qvxImGuiBeginAdvancedImageViewer("viewer", &g_viewer, size, ImVec2(640, 360), 0)) {
    qvxImGuiRenderImageInViewer(&g_viewer, texture, GetCheckTexture(), ImVec2(0, 0), ImVec2(1, 1),
                                ImVec4(1, 1, 1, 1));
    qvxImGuiEndAdvancedImageViewer();
  }
}

}  // namespace

// the tool's vrel_process_ui_fn
extern "C" __attribute__((visibility("default"))) int vrel_process_ui(void* context, int) {
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(context));
  VREL_DATA& doc = GetVRELData();
  if (g_frame == 0) {
    if (const char* path = getenv("VREL_TEST_OPEN")) doc.OpenPath(path);
    g_viewer.zoom = 4.0f;
  }
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(doc.area[2], doc.area[3]));
  ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  if (ImGui::Button("Click me", ImVec2(200, 60))) QVX_LOG('i', "test plug-in: button clicked");
  draw_viewer();
  ImGui::End();
  if (g_frame == 2) QVX_LOG('i', "test plug-in: ready");
  const char* frames = getenv("VREL_TEST_FRAMES");
  if (frames && g_frame >= atoi(frames)) doc.quit = 1;
  ++g_frame;
  return 0;
}
