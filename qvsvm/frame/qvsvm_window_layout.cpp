#include "frame/qvsvm_window_layout.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace {

// Shares of the display and the sizes that keep the content readable.
constexpr float kLogShare = 0.2f, kLogMin = 140, kLogMax = 240;                          // of the height
constexpr float kEngineeringShare = 0.3f, kEngineeringMin = 360, kEngineeringMax = 576;  // of the width
constexpr float kToolShare = 0.36f, kToolMin = 320, kToolMax = 480;  // of the width beside it
// The options and the custom view share the middle column's upper tile, as high as the taller
// of them: the custom view's title, slot list, two titled arrow crosses and spacer are 11 rows
// of the frame height, and its two rows of 40-pixel buttons, item spacing and window padding
// 128 pixels more (the options need 10 rows and 36 pixels). The evaluation below keeps its
// guess rows and buttons, or half the column on a display too low for that.
constexpr float kUpperRows = 11, kUpperPixels = 128, kEvaluationMin = 120;

float share(float length, float fraction, float low, float high, float limit) {
  return std::round(std::min(std::clamp(length * fraction, low, high), limit));
}

struct Tiles {
  float log_h, top_h, eng_w, tool_w, info_x, info_w, options_h;
};

Tiles tiles_of(float w, float h, float frame_h) {
  Tiles t;
  t.log_h = share(h, kLogShare, kLogMin, kLogMax, h / 3);
  t.top_h = h - t.log_h;
  t.eng_w = share(w, kEngineeringShare, kEngineeringMin, kEngineeringMax, w / 3);
  const float right = w - t.eng_w;
  t.tool_w = share(right, kToolShare, kToolMin, kToolMax, right / 2);
  t.info_x = t.eng_w + t.tool_w;
  t.info_w = w - t.info_x;
  const float upper = kUpperRows * frame_h + kUpperPixels;
  t.options_h = std::round(std::min(upper, std::max(t.top_h - kEvaluationMin, t.top_h / 2)));
  return t;
}

bool usable(float v) { return std::isfinite(v) && v >= 1; }

void place_next(WindowSlot slot, ImGuiCond cond) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const WindowRect r = WindowSlotRect(slot, display.x, display.y, ImGui::GetFrameHeight());
  ImGui::SetNextWindowPos(ImVec2(r.x, r.y), cond);
  ImGui::SetNextWindowSize(ImVec2(r.w, r.h), cond);
}

}  // namespace

WindowRect WindowSlotRect(WindowSlot slot, float w, float h, float frame_h) {
  if (!usable(w) || !usable(h)) w = 1280, h = 720;
  if (!usable(frame_h)) frame_h = kDefaultFrameHeight;
  w = std::floor(w), h = std::floor(h);
  const Tiles t = tiles_of(w, h, frame_h);
  switch (slot) {
    case WindowSlot::kEngineering:
      return {0, 0, t.eng_w, t.top_h};
    case WindowSlot::kLog:
      return {0, t.top_h, w, t.log_h};
    case WindowSlot::kCalOptions:
    case WindowSlot::kCustomView:
      return {t.eng_w, 0, t.tool_w, t.options_h};
    case WindowSlot::kEvaluation:
      return {t.eng_w, t.options_h, t.tool_w, t.top_h - t.options_h};
    case WindowSlot::kCalCameraInfo:
    case WindowSlot::kMasterCalibration:
    case WindowSlot::kCount:
      break;
  }
  return {t.info_x, 0, t.info_w, t.top_h};
}

const char* WindowSlotTitle(WindowSlot slot) {
  switch (slot) {
    case WindowSlot::kEngineering:
      return "Quelvo SVM Engineering Tools";
    case WindowSlot::kLog:
      return "Log";
    case WindowSlot::kCalOptions:
      return "Optimization Options";
    case WindowSlot::kCalCameraInfo:
      return "Camera Information";
    case WindowSlot::kEvaluation:
      return "Calibration Evaluation";
    case WindowSlot::kMasterCalibration:
      return "Calibration";
    case WindowSlot::kCustomView:
      return "Custom View";
    case WindowSlot::kCount:
      break;
  }
  return "";
}

void PlaceNextWindowFirstUse(WindowSlot slot) { place_next(slot, ImGuiCond_FirstUseEver); }

void PlaceNextWindowNow(WindowSlot slot) { place_next(slot, ImGuiCond_Always); }
