// The two "Calibration" windows around the tabs and the service panels: first-open set-up,
// the marker positions after a new marker base, the title row with the font size and the
// hidden button, the tab bar. Loop thread, inside the UI pass.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "calib/qvsvm_cal_ox4.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_points.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "frame/qvsvm_window_layout.h"
#include "host/qvsvm_core.h"
#include "qvsvm_cal_windows.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_operator_windows.h"
#include "qvx/ui/qvx_imgui.h"

namespace {

const char* const kFontSizes[kFontSizeCount] = {"16", "18", "20", "22", "24", "26", "28", "30", "32",
                                                "34", "36", "38", "40", "42", "44", "46", "48"};
// The user window tests a size no entry gives: it never shows the hidden button.
constexpr float kUserAccessPixels = 17;

MasterCalStore& store() { return *GetMasterCalStore(); }

// Both windows are the one window "Calibration": which of them was drawn last.
enum class CalWindowRole { kNone, kUser, kMaster };
CalWindowRole g_last_role = CalWindowRole::kNone;

// New physical positions of a record's points from the marker layout; the image positions the
// operator placed stay.
void refresh_physical_positions(MasterCalCamera* rec, TQVCamera* cam) {
  if (rec->expanded_points) {
    UpdatePhyPosOfMarkerPoints(rec->expanded_points, cam->cal_info, qv::rcm_length(cam->cal_info),
                               rec->grid_override);
    return;
  }
  if (!rec->points) return;
  MasterCalCamera fresh;
  fresh.camera = cam;
  char* name = cal_camera_name(cam);
  cal_load_pattern_points(&fresh, rec->pattern_name, name);
  qv::rcm_free(&name);
  const int32_t n = qv::rcm_length(rec->points);
  if (qv::rcm_length(fresh.points) != n) return;
  for (int32_t i = 0; i < n; ++i) rec->points[i].phy = fresh.points[i].phy;
}

void common_start(TQVSVM* core) {
  CalUiState& ui = CalUi();
  MasterCalStore& s = store();
  if (!ui.first_open_done) {
    if (s.method == 0)
      cal_set_ox4_base(CalBaseLength(s.base_length_index), false);
    else
      cal_set_pattern_base(CalMethodPatternName(s.method), 0, false);
    if (core->switches.list_mode) ScanCalibrationSources(s);
    ui.first_open_done = true;
  }
  if (!Operator().marker_base_changed) return;
  for (int32_t i = CalCameraCount(core) - 1; i >= 0; --i)
    if (MasterCalCamera* rec = GetMasterCalCamera(&s, i))
      refresh_physical_positions(rec, static_cast<TQVCamera*>(core->cameras[i].data));
  Operator().marker_base_changed = false;
}

// The invisible button counts presses while the font size is the access entry; the first frame
// without it evaluates the count.
void hidden_button(TQVSVM* core, float from_right, bool shown) {
  CalUiState& ui = CalUi();
  if (shown) {
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - from_right);
    if (qv::ImageButtonLabeled("##EngineeringMode", qv::ImGuiTexture(0), ImVec2(24, 18), ImVec2(0, 0),
                               ImVec2(1, 1), ImVec4(0, 0, 0, 0), ImVec4(0, 0, 0, 0)))
      ui.hidden_tap_count = ui.hidden_tap_count < 0 ? 1 : ui.hidden_tap_count + 1;
    return;
  }
  bool engineering = core->engineering_mode.load();
  CalEvaluateTapCount(&ui.hidden_tap_count, &ui.expert_mode, &engineering);
  core->engineering_mode.store(engineering);
}

// The tab bar (unless simple mode hides it), then the open tab.
void tabs(bool master, float scale) {
  CalUiState& ui = CalUi();
  if (!Operator().simple_mode || ui.expert_mode) {
    if (ImGui::BeginTabBar("##tabs")) {
      if (ImGui::BeginTabItem("Cam view")) {
        ui.cal_tab = 0;
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Params")) {
        ui.cal_tab = 1;
        ImGui::EndTabItem();
      }
      ImGui::EndTabBar();
    }
  }
  if (ui.cal_tab == 1)
    DrawCalibrationParamsTab(scale);
  else if (master)
    DrawMasterCamViewTab();
  else
    DrawUserCamViewTab();
}

void font_size_combo(float pixels) {
  CalUiState& ui = CalUi();
  ui.font_size_index = std::clamp(ui.font_size_index, 0, kFontSizeCount - 1);
  ImGui::SetNextItemWidth(3 * pixels);
  ImGui::Combo("Font size", &ui.font_size_index, kFontSizes, kFontSizeCount);
}

}  // namespace

void DrawUserCalibrationWindow(TQVSVM* core, bool* open) {
  if (!core) return;
  common_start(core);
  if (!*open) return;
  CalUiState& ui = CalUi();
  // the rectangle of the second view, the 3D view this window covers
  rect_i16 r = {0, 0, 0, 0};
  if (const TQVView* view = core->scene_views[1]) r = view->viewport;
  ImGui::SetNextWindowPos(ImVec2(r.left, r.top));
  ImGui::SetNextWindowSize(ImVec2((float)(r.right - r.left), (float)(r.bottom - r.top)));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar;
  g_last_role = CalWindowRole::kUser;
  if (ImGui::Begin("Calibration", open, flags)) {
    const float pixels = CalFontPixels(ui.font_size_index), scale = CalFontScale(ui.font_size_index);
    ImGui::SetWindowFontScale(scale);
    const ImVec2 cursor = ImGui::GetCursorPos();
    hidden_button(core, 65, pixels == kUserAccessPixels);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 5 * pixels);
    ImGui::SetNextItemWidth(3 * pixels);
    ImGui::SetCursorPos(cursor);
    if (ui.service_camera == -1)
      tabs(false, scale);
    else
      DrawUserServicePanel(scale);
  }
  ImGui::End();
}

void DrawMasterCalibrationWindow(TQVSVM* core) {
  if (!core) return;
  common_start(core);
  if (!core->master_cal_panel.load()) return;
  CalUiState& ui = CalUi();
  // a scroll bar reaches the buttons of a row wider than the window at the larger font sizes
  const ImGuiWindowFlags flags =
      (ui.camera_view_hovered && ui.service_camera != -1 ? ImGuiWindowFlags_NoMove : 0) |
      ImGuiWindowFlags_HorizontalScrollbar;
  // the user window left it on a view: back in the master window's slot
  if (g_last_role == CalWindowRole::kUser)
    PlaceNextWindowNow(WindowSlot::kMasterCalibration);
  else
    PlaceNextWindowFirstUse(WindowSlot::kMasterCalibration);
  g_last_role = CalWindowRole::kMaster;
  // no close box: the engineering window's switch opens and closes it
  if (ImGui::Begin("Calibration", nullptr, flags)) {
    const float pixels = CalFontPixels(ui.font_size_index), scale = CalFontScale(ui.font_size_index);
    ImGui::SetWindowFontScale(scale);
    const ImVec2 cursor = ImGui::GetCursorPos();
    hidden_button(core, 117, ui.font_size_index == CalAccess().entry);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 5 * pixels);
    font_size_combo(pixels);
    ImGui::SetCursorPos(cursor);
    if (ui.service_camera == -1)
      tabs(true, scale);
    else
      DrawMasterServicePanel();
  }
  ImGui::End();
}
