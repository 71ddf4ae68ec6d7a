#pragma once
// The core as qvsvm-host runs it (headless, pbuffer on Mesa) on a copy of a sample, driven by
// a script of steps on the loop thread: mouse and wheel go in as desktop window messages
// through qvsHandleWinProcMsg, one step after each frame, with a fake millisecond clock;
// buttons are found by their labels' glyphs in the draw lists, pictures by their textures.
// Frames are written as PNG through the host's pixel callback.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/qvsvm_capture.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "plat_winmsg.h"
#include "qvs_host.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_classes.h"
#include "test_dir.h"

namespace qvsvm_test::window_script {

inline std::atomic<uint32_t> g_ms{1000};
inline uint32_t fake_ms() { return g_ms.load(); }

constexpr uintptr_t kWindow = 0x51;  // the UI takes the messages of display 0's window

inline void post(uint32_t message, uintptr_t wparam, ImVec2 at) {
  qvsHandleWinProcMsg((void*)kWindow, message, wparam, plat_wm::MakeParam((int)at.x, (int)at.y));
}
inline void move(ImVec2 at) { post(plat_wm::kMouseMove, 0, at); }
inline void left_down(ImVec2 at) { post(plat_wm::kLButtonDown, plat_wm::kMkLButton, at); }
inline void left_up(ImVec2 at) { post(plat_wm::kLButtonUp, 0, at); }
inline void right_down(ImVec2 at) { post(plat_wm::kRButtonDown, plat_wm::kMkRButton, at); }
inline void right_up(ImVec2 at) { post(plat_wm::kRButtonUp, 0, at); }
inline void wheel(int steps, ImVec2 at) {
  post(plat_wm::kMouseWheel, (uintptr_t)(uint16_t)(int16_t)(steps * plat_wm::kWheelDelta) << 16, at);
}

inline ImGuiWindow* window_named(const char* name) { return ImGui::FindWindowByName(name); }

// Windows whose name begins with the text (a window and its child regions).
inline std::vector<ImGuiWindow*> windows_of(const char* name) {
  std::vector<ImGuiWindow*> out;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && strncmp(w->Name, name, strlen(name)) == 0) out.push_back(w);
  return out;
}

// Where the label's first glyph was drawn in the last frame (its centre, and its quad in
// *glyph): its glyph quads follow each other in a window's vertices (spaces draw none).
inline bool find_label(const char* window, const char* text, ImVec2* at, ImRect* glyph = nullptr) {
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  std::vector<const ImFontGlyph*> glyphs;
  for (const char* c = text; *c; ++c)
    if (*c != ' ') glyphs.push_back(font->FindGlyph((ImWchar)*c));
  if (glyphs.empty()) return false;
  for (ImGuiWindow* w : windows_of(window)) {
    const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
    for (int i = 0; i + 4 * (int)glyphs.size() <= v.Size; ++i) {
      bool match = true;
      for (size_t g = 0; g < glyphs.size() && match; ++g) {
        const ImDrawVert& a = v[i + 4 * (int)g];
        const ImDrawVert& c = v[i + 4 * (int)g + 2];
        match = a.uv.x == glyphs[g]->U0 && a.uv.y == glyphs[g]->V0 && c.uv.x == glyphs[g]->U1 &&
                c.uv.y == glyphs[g]->V1;
      }
      if (match) {
        *at = ImVec2((v[i].pos.x + v[i + 2].pos.x) / 2, (v[i].pos.y + v[i + 2].pos.y) / 2);
        if (glyph) *glyph = ImRect(v[i].pos, v[i + 2].pos);
        return true;
      }
    }
  }
  return false;
}

// The screen rectangle where a texture was drawn into a window's draw list.
inline bool find_picture(const char* window, uint32_t texture, ImRect* out) {
  for (ImGuiWindow* w : windows_of(window)) {
    const ImDrawList* list = w->DrawList;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != (ImTextureID)(uintptr_t)texture || cmd.ElemCount == 0) continue;
      ImRect r(ImVec2(1e9f, 1e9f), ImVec2(-1e9f, -1e9f));
      for (unsigned e = 0; e < cmd.ElemCount; ++e) {
        const ImVec2 p = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + e] + cmd.VtxOffset].pos;
        r.Min = ImMin(r.Min, p), r.Max = ImMax(r.Max, p);
      }
      *out = r;
      return true;
    }
  }
  return false;
}

inline uint32_t camera_texture(TQVSVM* core, int i) {
  const auto* camera = static_cast<const TQVCamera*>(core->cameras[i].data);
  return camera->device ? camera->device->texture : 0;
}

// A run of the core on the loop thread of this test: each step runs after a frame and answers
// whether it is done (a step not done runs again after the next frame).
class Script {
 public:
  using Step = std::function<bool(TQVSVM*)>;
  void Add(const char* name, Step step) { steps_.push_back({name, std::move(step)}); }
  // A click: the pointer moves there, the button goes down, then up (a frame each).
  void Click(const char* name, std::function<bool(TQVSVM*, ImVec2*)> where) {
    auto at = std::make_shared<ImVec2>();
    Add(name, [=](TQVSVM* core) {
      if (!where(core, at.get())) return false;
      move(*at);
      return true;
    });
    Add(name, [=](TQVSVM*) {
      left_down(*at);
      return true;
    });
    Add(name, [=](TQVSVM*) {
      left_up(*at);
      return true;
    });
  }
  void ClickLabel(const char* window, const char* label) {
    Click(label, [=](TQVSVM*, ImVec2* at) { return find_label(window, label, at); });
  }
  // Frames pass without a step.
  void Wait(const char* name, int frames) {
    auto left = std::make_shared<int>(frames);
    Add(name, [=](TQVSVM*) { return --*left <= 0; });
  }
  // A PNG of the next frame's pixels; with keep, the RGBA bytes (bottom row first) too.
  void Snapshot(const std::string& file, std::vector<uint8_t>* keep = nullptr) {
    Add("snapshot", [=, this](TQVSVM*) {
      snapshot_ = file;
      keep_ = keep;
      host_.pixels_every = 1;
      return true;
    });
    Wait("snapshot written", 2);
  }

  // A step not done after this many frames in all is taken as stuck.
  void FrameLimit(int frames) { frame_limit_ = frames; }
  // Runs the core on the sample copy in dir until the last step ended; false when it did not
  // start or a step never ended.
  bool Run(const std::string& dir) {
    plat_set_device_root((dir + "/root").c_str());
    plat_set_appdata_dir((dir + "/app").c_str());
    host_ = QVS_HOST{nullptr, this, 0, on_frame, QVS_HOST_OFFSCREEN};
    host_.pixels = on_pixels;
    std::string base = dir + "/", config = dir + "/svm.cfg";
    char* argv[] = {base.data(), config.data(), nullptr};
    const int32_t result = qvsMainProcessLoop(&host_, 2, argv);
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(stuck_, "") << "a step never ended";
    return next_ == steps_.size() && stuck_.empty();
  }

 private:
  static void on_frame(void* user, int32_t) {
    auto* self = static_cast<Script*>(user);
    TQVSVM* core = g_core.load();
    if (self->ended_ || !core || !ImGui::GetCurrentContext()) return;
    if (++self->frames_ > self->frame_limit_ && self->next_ < self->steps_.size())
      self->stuck_ = self->steps_[self->next_].first;
    if (self->next_ < self->steps_.size() && self->stuck_.empty()) {
      if (self->steps_[self->next_].second(core)) ++self->next_;
      return;
    }
    self->ended_ = true;
    qvsSendCommand("exit");
  }
  static void on_pixels(void* user, int32_t, int32_t w, int32_t h, const void* rgba) {
    auto* self = static_cast<Script*>(user);
    if (self->snapshot_.empty()) return;
    EXPECT_TRUE(png_write_rgba_bottom_up(qvx_test::test_path(self->snapshot_.c_str()), w, h,
                                         static_cast<const uint8_t*>(rgba)));
    if (self->keep_) {
      const auto* bytes = static_cast<const uint8_t*>(rgba);
      self->keep_->assign(bytes, bytes + (size_t)w * (size_t)h * 4);
      self->keep_ = nullptr;
    }
    self->snapshot_.clear();
    self->host_.pixels_every = 0;
  }

  std::vector<std::pair<std::string, Step>> steps_;
  size_t next_ = 0;
  int frames_ = 0, frame_limit_ = 600;
  bool ended_ = false;
  std::string stuck_, snapshot_;
  std::vector<uint8_t>* keep_ = nullptr;
  QVS_HOST host_{};
};

// The windows alone: the frames stay quick (the user window shows the top view again).
inline void hide_views(TQVSVM* core) {
  for (TQVView* v : core->scene_views)
    if (v) v->visible = 0;
}

}  // namespace qvsvm_test::window_script
