// The first build's Bezier debug window: the four control points of the debug curve (the
// engineering window's "control position" values, normalised device coordinates of the 3D view)
// as handles over the 3D view that the mouse drags.
#include <imgui.h>

#include <algorithm>

#include "frame/qvsvm_device_frame_first.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_operator_settings.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"

namespace {

constexpr float kHandleSize = 60, kPointRadius = 18, kLineThickness = 3;
// Without a background the 3D view stays visible beneath the handles.
constexpr ImGuiWindowFlags kWindowFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;

const TQVView* view_3d() {
  TQVSVM* c = g_core.load();
  return c ? c->scene_views[1] : nullptr;
}

// Maps -1 to 1 onto the viewport and turns y over, as screen y grows downwards. In an 800 by 600
// viewport at 0, 0 the point 0.5, 0.5 lands at 600, 150.
ImVec2 screen_of(const float p[3], float x0, float y0, float w, float h) {
  return ImVec2((p[0] + 1) * 0.5f * w + x0, (1 - (p[1] + 1) * 0.5f) * h + y0);
}

// Joins the control points with three straight lines; the curve itself is not drawn here.
void draw_curve(const ImVec2 (&points)[4]) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  for (int i = 0; i < 4; ++i) {
    list->AddCircleFilled(points[i], kPointRadius, IM_COL32(120, 120, 120, 150));
    if (i > 0) list->AddLine(points[i - 1], points[i], IM_COL32(0, 200, 0, 200), kLineThickness);
  }
}

}  // namespace

bool& BezierDebugOpen() {
  static bool open = false;
  return open;
}

// The inverse of screen_of: 600, 150 in that viewport gives 0.5, 0.5 again. A mouse outside is
// clamped to the edge, and an empty viewport gives 0 instead of a division by zero.
void BezierPointFromMouse(float mx, float my, float x0, float y0, float x1, float y1, float* x, float* y) {
  const float w = x1 - x0, h = y1 - y0;
  *x = w > 0 ? std::clamp((mx - x0) / w * 2 - 1, -1.0f, 1.0f) : 0;
  *y = h > 0 ? std::clamp(-((my - y0) / h * 2 - 1), -1.0f, 1.0f) : 0;
}

int32_t DrawBezierDebugWindow() {
  const TQVView* v = view_3d();
  if (!v) return 0;
  const float x0 = v->viewport.left, y0 = v->viewport.top, x1 = v->viewport.right, y1 = v->viewport.bottom;
  const float w = x1 - x0, h = y1 - y0;
  ImGui::SetNextWindowPos(ImVec2(x0, y0));
  ImGui::SetNextWindowSize(ImVec2(w, h));
  const bool open = ImGui::Begin("BezierDebug", &BezierDebugOpen(), kWindowFlags);
  if (open) {
    // A reference, so a drag writes straight into the operator settings. Only x and y change; the
    // third value stays.
    float(&points)[4][3] = Operator().bezier_points;
    ImVec2 drawn[4];
    for (int i = 0; i < 4; ++i) {
      const ImVec2 s = screen_of(points[i], x0, y0, w, h);
      char id[32];
      // The index gives each button its own ImGui id, without which the four handles would clash.
      snprintf(id, sizeof id, "##BezierControlPoint%d", i);
      ImGui::SetCursorScreenPos(ImVec2(s.x - kHandleSize / 2, s.y - kHandleSize / 2));
      ImGui::InvisibleButton(id, ImVec2(kHandleSize, kHandleSize));
      // An ImGui button stays active while the mouse is held, so a drag goes on even when the
      // pointer leaves the handle.
      if (ImGui::IsItemActive()) {
        const ImVec2 m = ImGui::GetIO().MousePos;
        BezierPointFromMouse(m.x, m.y, x0, y0, x1, y1, &points[i][0], &points[i][1]);
      }
      // Worked out again after the drag, so the drawing shows the moved point in the same frame.
      drawn[i] = screen_of(points[i], x0, y0, w, h);
    }
    draw_curve(drawn);
  }
  // Needed even when Begin returned false.
  ImGui::End();
  return open ? 1 : 0;
}

void DrawBuildBezierControls() { ImGui::Checkbox("Enable bezier debug", &BezierDebugOpen()); }

void DrawBuildBezierWindow() {
  if (Operator().bezier_curve && BezierDebugOpen()) DrawBezierDebugWindow();
}
