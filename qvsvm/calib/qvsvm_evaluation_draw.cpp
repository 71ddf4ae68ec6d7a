// The "Calibration Evaluation" window: the corner guesses, "Detect" and "Compare", the camera
// grid with the found quadrilaterals, and the zoom view of one camera in which single
// corners are picked, moved and refined.
#include <imgui.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_ui.h"
#include "calib/qvsvm_evaluation.h"
#include "capture/qvsvm_capture.h"
#include "frame/qvsvm_action_outcome.h"
#include "frame/qvsvm_window_layout.h"
#include "host/qvsvm_core.h"
#include "qvx/ui/qvx_imgui.h"
#include "scene/qvsvm_camera.h"

namespace {

constexpr ImU32 kFirstColour = IM_COL32(255, 0, 0, 255);
constexpr ImU32 kSecondColour = IM_COL32(0, 255, 0, 255);
constexpr ImU32 kNameColour = IM_COL32(255, 200, 0, 255);
constexpr ImU32 kActiveColour = IM_COL32(255, 180, 0, 100);
constexpr ImU32 kPointColour = IM_COL32(0, 0, 200, 128);
constexpr ImU32 kCrossColour = IM_COL32(255, 0, 255, 255);
constexpr ImU32 kPlainDisplayColour = IM_COL32(160, 160, 0, 255);

// Capped at the size of the per-camera arrays in the evaluation state, so an index below this
// count is valid for them too.
int32_t camera_count(const TQVSVM* core) { return std::min(qv::rcm_length(core->cameras), kEvalCameras); }

TQVCamera* listed_camera(const TQVSVM* core, int32_t i) {
  return i >= 0 && i < camera_count(core) ? static_cast<TQVCamera*>(core->cameras[i].data) : nullptr;
}

ImTextureID texture_of(const TQVCamera* camera) {
  return qv::ImGuiTexture(camera->device ? camera->device->texture : 0);
}

// Maps picture positions to the screen: with top_left (100, 50) and scale 0.5, (200, 80) lands on
// (200, 90). handle_zoom_input does the reverse for the mouse.
struct Placement {
  ImVec2 top_left;
  float scale;
  ImVec2 at(vec2_f32 p) const { return ImVec2(top_left.x + p.x * scale, top_left.y + p.y * scale); }
};

// The arms are 5 screen pixels long whatever the zoom, because p is already a screen position.
void cross(ImDrawList* list, ImVec2 p, ImU32 colour) {
  list->AddLine(ImVec2(p.x - 5, p.y), ImVec2(p.x + 5, p.y), colour, 1.0f);
  list->AddLine(ImVec2(p.x, p.y - 5), ImVec2(p.x, p.y + 5), colour, 1.0f);
}

// The two markers' quadrilaterals through points 0, 1, 3, 2 and 4, 5, 7, 6.
void draw_quadrilaterals(ImDrawList* list, const Placement& at, const vec2_f32* points) {
  for (int m = 0; m < 2; ++m) {
    const vec2_f32* q = points + 4 * m;
    // Points 2 and 3 are swapped to walk round the rim. For the front camera's first marker this
    // visits detector corners 2, 1, 0, 3; the plain order 2, 1, 3, 0 would draw a crossed figure.
    list->AddQuad(at.at(q[0]), at.at(q[1]), at.at(q[3]), at.at(q[2]), m ? kSecondColour : kFirstColour, 2.0f);
  }
}

void draw_guides(ImDrawList* list, const Placement& at, int32_t c) {
  const EvaluationState& s = Evaluation();
  draw_quadrilaterals(list, at, s.points[c]);
  for (int m = 0; m < 2; ++m) cross(list, at.at(s.projected[c][m]), m ? kSecondColour : kFirstColour);
}

void draw_camera_name(ImDrawList* list, const TQVSVM* core, const TQVCamera* camera, ImVec2 at) {
  char* name = nullptr;
  qv::rcm_named_key_of(&const_cast<TQVSVM*>(core)->cameras, &name, camera);
  char upper[64] = {};
  // Stops at 63 characters, so the zero-filled last byte ends the text. The cast keeps negative
  // char values away from toupper, for which they are undefined. A null name gives an empty text.
  for (int k = 0; name && name[k] && k < 63; ++k) upper[k] = (char)toupper((unsigned char)name[k]);
  qv::rcm_free(&name);
  list->AddText(at, kNameColour, upper);
}

void draw_corner_errors() {
  const EvaluationState& s = Evaluation();
  static const char* const kNames[4] = {"FR", "FL", "RR", "RL"};
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    // Skips pairs without a result. The flag, not k, decides on SameLine, so the first error shown
    // starts a new line even when FR is absent.
    if (s.corner_errors[k] < 0) continue;
    if (any) ImGui::SameLine();
    ImGui::Text("%s %.1f mm", kNames[k], s.corner_errors[k]);
    any = true;
  }
}

// What "Detect" or "Compare" ended in (loop thread).
ActionOutcome& outcome() {
  static ActionOutcome last;
  return last;
}

// "Detect" finds the two corner markers of each camera: the count of each, of two expected.
void detect(TQVSVM* core) {
  EvaluationDetect(core);
  const EvaluationState& s = Evaluation();
  std::string found;
  // Starts false for an empty camera list, because the loop would then find nothing to object to.
  bool ok = camera_count(core) > 0;
  for (int32_t c = 0; c < camera_count(core); ++c) {
    // Up to 10 candidates may be stored, but only the first two become points: a count of 7 reads
    // as 2, and the report fails for a camera with 0 or 1.
    const int32_t n = std::min(s.candidate_count[c], 2);
    ok &= n == 2;
    found += (c ? ", " : "") + CameraNamesOfMask(1u << c) + " " + std::to_string(n);
  }
  QVSVM_REPORT_OUTCOME(&outcome(), ok, "Detect: markers found (of 2) %s",
                       found.empty() ? "none: no camera" : found.c_str());
}

void compare(TQVSVM* core) {
  EvaluationCompare(core);
  const float* e = Evaluation().corner_errors;
  // All four pairs must have a result: a single -1 makes the whole comparison count as failed,
  // though the other values are still reported.
  const bool ok = e[0] >= 0 && e[1] >= 0 && e[2] >= 0 && e[3] >= 0;
  QVSVM_REPORT_OUTCOME(&outcome(), ok, "Compare: FR %.1f mm, FL %.1f mm, RR %.1f mm, RL %.1f mm%s", e[0],
                       e[1], e[2], e[3], ok ? "" : " (-1: a camera is missing)");
}

// One camera of the grid in a cell of the given size.
void draw_grid_cell(TQVSVM* core, int32_t c, ImVec2 cell) {
  TQVCamera* camera = listed_camera(core, c);
  const float aw = camera->area_size[0], ah = camera->area_size[1];
  if (aw < 1 || ah < 1) return;
  // The smaller ratio fits the whole picture into the cell: 1280 x 720 in 640 x 400 gives min(0.5,
  // 0.556), drawn as 640 x 360.
  const float scale = std::min(cell.x / aw, cell.y / ah);
  char label[16];
  snprintf(label, sizeof label, "img%d", c);
  // Takes the cursor before the button is submitted, since submitting an item advances it. The
  // name and the guides need the button's own corner.
  const Placement at{ImGui::GetCursorScreenPos(), scale};
  if (qv::ImageButtonLabeled(label, texture_of(camera), ImVec2(aw * scale, ah * scale),
                             ImVec2(camera->area.left, camera->area.top),
                             ImVec2(camera->area.right, camera->area.bottom), ImVec4(1, 1, 1, 1),
                             ImVec4(0.8f, 0.8f, 0.8f, 1)))
    Evaluation().zoomed = c;
  ImDrawList* list = ImGui::GetWindowDrawList();
  draw_camera_name(list, core, camera, at.top_left);
  if (Evaluation().results) draw_guides(list, at, c);
}

void draw_grid(TQVSVM* core) {
  EvaluationState& s = Evaluation();
  const int32_t n = camera_count(core);
  TQVCamera* first = listed_camera(core, 0);
  if (!first || first->area_size[1] < 1) return;
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float w = avail.x - spacing.x / 2, h = avail.y - spacing.y / 2;
  // The first camera's aspect stands for the whole grid. The previous count goes in so that a
  // window without usable area keeps its columns.
  s.grid_columns = EvaluationGridColumns(w, h, first->area_size[0] / first->area_size[1], n, s.grid_columns);
  // The lower bound of 1 protects the divisions here and the modulo below.
  const int32_t columns = std::max(1, s.grid_columns), rows = (n + columns - 1) / columns;
  const ImVec2 cell(w / (float)columns, h / (float)rows);
  for (int32_t c = 0; c < n; ++c) {
    draw_grid_cell(core, c, cell);
    if ((c + 1) % columns != 0 && c + 1 < n) ImGui::SameLine();
  }
}

// --- the zoom view ---

void draw_zoom_points(ImDrawList* list, const Placement& at, const TQVCamera* camera, int32_t c) {
  const EvaluationState& s = Evaluation();
  for (int32_t p = 0; p < kEvalPoints; ++p) {
    const ImVec2 q = at.at(s.points[c][p]);
    if (p == s.active) {
      list->AddCircleFilled(q, 15, kActiveColour);
      list->AddCircleFilled(q, 1, kFirstColour);
    } else {
      list->AddCircle(q, 5, kPointColour);
    }
    cross(list, q, kCrossColour);
  }
  // Without a calibration record there are no display points, and the loop ends before reading
  // them.
  const CAL_V0* record = const_cast<TQVCamera*>(camera)->cal_record;
  for (int32_t d = 0; record && d < qv::rcm_length(record->display); ++d) {
    const CalDisplayPoint& p = record->display[d];
    cross(list, at.at({p.x, p.y}), p.colour ? p.colour : kPlainDisplayColour);
  }
  draw_quadrilaterals(list, at, s.points[c]);
}

// Right-button pan and point clearing, wheel zoom about the pointer, left-click pick or move.
void handle_zoom_input(TQVCamera* camera, int32_t c, const Placement& at) {
  EvaluationState& s = Evaluation();
  ImGuiIO& io = ImGui::GetIO();
  // The pan is a scroll offset, subtracted from the origin: dragging 10 pixels to the right lowers
  // it by 10 and moves the picture 10 to the right.
  if (ImGui::IsMouseDragging(ImGuiMouseButton_Right, 0))
    s.pan[c] = {s.pan[c].x - io.MouseDelta.x, s.pan[c].y - io.MouseDelta.y};
  // With no active point, a left click can still pick a point near it but moves nothing. This
  // keeps the press that starts a pan from leaving a point armed.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) s.active = -1;
  const vec2_f32 offset = {io.MousePos.x - at.top_left.x, io.MousePos.y - at.top_left.y};
  if (io.MouseWheel != 0) {
    const CalZoomView z = CalWheelZoom({s.zoom[c], s.pan[c]}, offset, io.MouseWheel);
    s.zoom[c] = z.zoom, s.pan[c] = z.scroll;
  }
  // A scale that is zero or NaN fails this test too, which guards the division below.
  if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) || !(at.scale > 0)) return;
  // Back to picture pixels, with the placement the mouse offset was measured from: offset (300,
  // 120) at scale 2 is (150, 60). The pick radius applies in this space, so its 10 pixels span 20
  // on the screen at that zoom.
  const vec2_f32 p = {offset.x / at.scale, offset.y / at.scale};
  const EvaluationClickResult r = EvaluationClick(s.points[c], s.active, p);
  s.active = r.active;
  if (!r.moved) return;
  // The clicked position has to be stored first: SnapToCorner refines the active point from where
  // it stands.
  s.points[c][s.active] = p;
  SnapToCorner(camera, s.points[c]);
}

}  // namespace

void DrawEvaluationCameraView(TQVSVM* core) {
  EvaluationState& s = Evaluation();
  // After "Back" the camera lookup gets -1 and finds nothing, so the function returns before the
  // child window is begun.
  if (ImGui::Button("Back")) s.zoomed = -1;
  TQVCamera* camera = listed_camera(core, s.zoomed);
  if (!camera) {
    s.zoomed = -1;
    return;
  }
  const int32_t c = s.zoomed;
  if (ImGui::BeginChild("camview", ImVec2(0, 0), true,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    // the pan offset is the view's scroll, free of the library's clamping
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    Placement at{ImVec2(origin.x - s.pan[c].x, origin.y - s.pan[c].y), s.zoom[c]};
    if (ImGui::IsWindowHovered()) handle_zoom_input(camera, c, at);
    // Built again because the input may have changed pan and zoom. Picture and points then share
    // one placement in this frame.
    at = {ImVec2(origin.x - s.pan[c].x, origin.y - s.pan[c].y), s.zoom[c]};
    ImGui::SetCursorScreenPos(at.top_left);
    ImGui::Image(texture_of(camera), ImVec2(camera->area_size[0] * at.scale, camera->area_size[1] * at.scale),
                 ImVec2(camera->area.left, camera->area.top),
                 ImVec2(camera->area.right, camera->area.bottom));
    draw_zoom_points(ImGui::GetWindowDrawList(), at, camera, c);
  }
  // Dear ImGui wants EndChild after every BeginChild, whatever that returned, so it stays outside
  // the if. The same goes for End of the window.
  ImGui::EndChild();
}

void DrawCalibrationEvaluation(TQVSVM* core) {
  EvaluationState& s = Evaluation();
  if (!core || !s.open) return;
  PlaceNextWindowFirstUse(WindowSlot::kEvaluation);
  if (ImGui::Begin("Calibration Evaluation", &s.open)) {
    if (s.zoomed >= 0) {
      DrawEvaluationCameraView(core);
    } else {
      // Edits four consecutive floats from FL's x on, so FL and FR must stay neighbours in
      // guesses. The next line relies on the same for RL and RR.
      ImGui::DragFloat4("FL_x/FL_y/FR_x/FR_y", &s.guesses[kEvalFL].x, 1.0f, 0, 0, "%.3f");
      ImGui::DragFloat4("RL_x/RL_y/RR_x/RR_y", &s.guesses[kEvalRL].x, 1.0f, 0, 0, "%.3f");
      if (ImGui::Button("Detect")) detect(core);
      ImGui::SameLine();
      if (ImGui::Button("Compare")) compare(core);
      draw_corner_errors();
      DrawActionOutcome(outcome());
      // Runs after the buttons, so "Detect" uses the positions projected in an earlier frame,
      // while the crosses drawn below already follow a guess edited in this one.
      EvaluationProjectGuesses(core);
      draw_grid(core);
    }
  }
  ImGui::End();
}
