// The two tabs of the calibration windows: "Params" (vehicle, clip area, expert settings) and
// the master and user "Cam view" (method, detect and capture, master files, model selector,
// the camera grid). Loop thread, inside the UI pass.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_ox4.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "calib/qvsvm_mevra_impl.h"
#include "capture/qvsvm_capture.h"
#include "frame/qvsvm_frame.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "model/qvsvm_model.h"
#include "plat_desktop.h"
#include "plat_svm_device.h"
#include "platform/mevra/mevra.h"
#include "qvsvm_cal_windows.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_view_modes.h"
#include "qvx/ui/qvx_imgui.h"
#include "scene/qvsvm_surround.h"
#include "view/qvsvm_view_tuning.h"

namespace {

const char* const kBaseLengths[] = {"0.4 m", "0.6 m", "0.8 m", "1.0 m", "1.2 m", "1.4 m",
                                    "1.6 m", "1.8 m", "2.0 m", "2.2 m", "2.4 m"};
// Must match the number of labels above: the stored index is clamped with it before it reaches the
// combo box and CalBaseLength.
constexpr int32_t kBaseLengthCount = 11;

TQVSVM* core_of() { return g_core.load(); }
MasterCalStore& store() { return *GetMasterCalStore(); }
float font_pixels() { return CalFontPixels(CalUi().font_size_index); }

// A row of separately stored values edited as one.
template <typename T>
bool drag_row(const char* label, T* const* values, int n, float speed, T low, T high, const char* format) {
  T row[4];
  for (int i = 0; i < n; ++i) row[i] = *values[i];
  const ImGuiDataType type = std::is_floating_point<T>::value ? ImGuiDataType_Float : ImGuiDataType_S32;
  if (!ImGui::DragScalarN(label, type, row, n, speed, &low, &high, format)) return false;
  for (int i = 0; i < n; ++i) *values[i] = row[i];
  return true;
}

// The six rows of a vehicle description; suffix "##1" for the model's own copy.
void vehicle_rows(QV_VEHICLE_SPEC* v, float* steering, const char* suffix) {
  char label[96];
  // All labels share one buffer, so a returned label is valid until the next call. Each drag uses
  // its own before the next one is built.
  const auto named = [&](const char* text) {
    snprintf(label, sizeof label, "%s%s", text, suffix);
    return label;
  };
  ImGui::DragFloat3(named("Length/Width/Height(mm)"), &v->length, 1, 800, 13000, "%.0f");
  // The upper limit is the vehicle length as the row above may just have changed it.
  ImGui::DragFloat2(named("Wheelbase / Rear Overhang (mm)"), &v->wheelbase, 1, 0, v->length, "%.0f");
  ImGui::DragFloat2(named("Front/Rear Wheel Track (mm)"), &v->front_wheel_track, 1, 800, 3000, "%.0f");
  // The current steering angle comes from elsewhere and sits between the two limits in a copied
  // row. Without an input source it shows 0, and an edit of it goes to a local that is dropped.
  float row[3] = {v->steering_wheel_ccw, steering ? *steering : 0, v->steering_wheel_cw};
  if (ImGui::DragFloat3(named("CCW/CW Steering Wheel Angle Limit (deg)"), row, 0.1f, -1000, 1000, "%.1f")) {
    float ignored = 0;
    CalSteeringRowApply(row, &v->steering_wheel_ccw, steering ? steering : &ignored, &v->steering_wheel_cw);
  }
  ImGui::DragFloat2(named("Inner/Outer Front Wheel Angle (degree)"), &v->frontwheel_inner_angle, 0.01f, 0, 90,
                    "%.2f");
  ImGui::DragFloat(named("Tire Width"), &v->tire_width, 1, 10, 1000, "%.0f");
}

void marker_search_rows(TQVSVM* core) {
  OperatorSettings& s = Operator();
  ImGui::Text("Expert Parameters");
  // The pointers gather separately stored settings in the order that the label names them.
  int32_t* ints[] = {&s.ox4_arc_length, &s.ox4_arc_ns};
  drag_row<int32_t>("iThLength/iNs", ints, 2, 1, 0, 0, "%d");
  float* floats[] = {&s.ox4_arc_side, &s.ox4_arc_pos, &s.ox4_tao_centers, &s.ox4_score_score};
  drag_row<float>("fThObb/fThPos/fTaoCenters/fThScoreScore", floats, 4, 0.01f, 0, 0, "%.3f");
  for (int32_t i = 0; i < CalCameraCount(core); ++i) {
    char label[96];
    // The camera name in the label also keeps the widgets apart, since ImGui identifies a widget
    // by its label.
    snprintf(label, sizeof label, "Search ROI exclude ratio [%s]", core->cameras[i].name);
    ImGui::DragFloat4(label, GetCAL_V0(CalCameraAt(core, i))->ox4_exclusion, 0.01f, 0, 1, "%.2f");
  }
  ImGui::DragFloat2("Anchor FR", s.anchor_fr, 1, 0, 0, "%.3f");
  ImGui::DragFloat2("Anchor BK", s.anchor_bk, 1, 0, 0, "%.3f");
}

// "Camera" and "Vehicle Length" of the smart method, label, ": " and a 450-pixel item.
void smart_rows(TQVSVM* core) {
  const auto row = [](const char* text) {
    ImGui::Text("%s", text);
    ImGui::SameLine(300);
    ImGui::Text(": ");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(450);
  };
  ImGui::Spacing();
  row("Camera  ");
  const int32_t n = (int32_t)core->camera_type_names.size();
  const int32_t sel = core->camera_type_selected;
  if (ImGui::BeginCombo("##Camera",
                        sel >= 0 && sel < n ? core->camera_type_names[(size_t)sel].c_str() : "")) {
    for (int32_t i = 0; i < n; ++i)
      if (ImGui::Selectable(core->camera_type_names[(size_t)i].c_str(), i == sel)) {
        const char* ignored = nullptr;
        // The returned text is dropped and nothing else here stores the pick, so a selection takes
        // effect through this call alone.
        CameraConfigItemGetter(&core->camera_type_names, i, &ignored);
      }
    ImGui::EndCombo();
  }
  row("Vehicle Length  ");
  // Edits the same field as the first row of vehicle_rows. The differing label keeps the two
  // widgets apart when both are on the tab.
  ImGui::DragFloat("mm##1", &core->vehicle->length, 1, 800, 13000, "%.0f");
}

void service_rows() {
  OperatorSettings& s = Operator();
  ImGui::Text("Service Calibration Info");
  float* pattern[] = {&s.pattern_size, &s.pattern_distance, &s.side_mirror_position};
  drag_row<float>("PatternSize/PatternDistance/SideMirrorPosition", pattern, 3, 0.01f, 0, 0, "%.3f");
  float* distances[] = {&s.front_distance, &s.rear_distance, &s.left_distance, &s.right_distance};
  drag_row<float>("FrontDistance/RearDistance/LeftDistance/RightDistance", distances, 4, 0.01f, 0, 1, "%.2f");
  ImGui::DragInt("Rectangle Min Size", &s.rect_min_size, 1, 0, 0, "%d");
}

// Two angle drags on one row, each half the item width.
bool angle_pair(const char* first, const char* second, int32_t* border, int32_t* blend) {
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  const float w = (ImGui::CalcItemWidth() - spacing) / 2;
  ImGui::PushItemWidth(w);
  // Each drag is limited by the other angle, so dragging keeps their sum within 90: with a blend
  // of 30 the border stops at 60. The second limit already uses the border as changed in this
  // pass.
  bool changed = ImGui::DragInt(first, border, 2, 0, 90 - *blend, "%d");
  ImGui::SameLine(0, spacing);
  // The |= evaluates its right side in any case. Written with ||, the second control would vanish
  // during a drag of the first.
  changed |= ImGui::DragInt(second, blend, 2, 6, 90 - *border, "%d");
  ImGui::PopItemWidth();
  return changed;
}

// The seven surface controls; any change rebuilds the surfaces.
void surface_rows(TQVSVM* core) {
  QV_PROJ_SURFACE_SETTINGS& s = ProjSurfaceSettings();
  ImGui::Text("Projection Surface Parameters");
  // The flag gathers the edits of all rows, so the surfaces are rebuilt once after the last row
  // and not once for each control.
  bool changed =
      angle_pair("##PROJ_ANGLE_FR", "Forward Border/Blend Angle", &s.front_view_angle, &s.front_blend_angle);
  changed |=
      angle_pair("##PROJ_ANGLE_BK", "Backward Border/Blend Angle", &s.rear_view_angle, &s.rear_blend_angle);
  changed |= ImGui::DragFloat("Round R", &s.round_r, 1, 1, std::max(1.0f, core->vehicle->width / 2), "%.3f");
  int32_t* overlaps[] = {&s.side_overlap, &s.side_overlap_back};
  changed |= drag_row<int32_t>("Side Overlap (Front/Back)", overlaps, 2, 1, 0, 5000, "%d");
  float* surface[] = {&s.surface_extent, &s.surface_height, &s.surface_radius};
  changed |= drag_row<float>("Surface width/height/r", surface, 3, 10, 10, 100000, "%.3f");
  if (changed) core->RebuildProjSurfaces();
}

bool smart_first_entry() {
  const char* entry = CalMethodEntry(0);
  // Both conditions matter: the first entry must be selected and must be the smart one.
  // smart_method_entry below accepts the smart entry at any position.
  return store().method == 0 && entry && !strcmp(entry, "Smart");
}

// The selected method's pattern name ("" when none).
std::string method_pattern() {
  const char* name = CalMethodPatternName(store().method);
  return name ? name : "";
}

bool detect_dir_exists() { return plat_path_exists(plat_device_path(MasterFileFolder().c_str()).c_str()); }

// A device path as a printf pattern: its own '%' doubled.
std::string pattern_of(const std::string& device_path, const char* file) {
  // Only the folder's percent signs are doubled; the file part is appended as it is, so its %d
  // stays a placeholder. A folder /a%b/ becomes /a%%b/ical.cap.d-%d.raw. Left single, the folder's
  // sign would be read as a conversion.
  std::string out;
  for (char c : plat_device_path(device_path.c_str())) {
    out += c;
    if (c == '%') out += '%';
  }
  return out + file;
}

void request_display_dump(TQVSVM* core, uint32_t request) {
  // The request number is passed through: run_detect uses 4 before a calibration and 8 after it,
  // so the two dumps can be told apart.
  RequestScreenDump(core, pattern_of(MasterFileFolder(), "ical.disp.d-%d.raw").c_str(), request);
}

void set_all_status(int32_t status) {
  for (int32_t& s : CalUi().camera_status) s = status;
}

// Every camera fitted to its marker points, then its markers searched again; bit i for each
// camera whose search missed [0, 2) px.
uint32_t fit_each_camera(TQVSVM* core) {
  uint32_t missed = 0;
  for (int32_t i = 0; i < CalCameraCount(core); ++i) {
    MasterCalCamera* rec = GetMasterCalCamera(&store(), i);
    if (!rec) continue;
    TQVCamera* cam = CalCameraAt(core, i);
    // The fit comes first, and its score is replaced at once by that of the marker search. The
    // value shown and judged is therefore the search's error.
    rec->score = cal_fit_drop_outliers(cam, rec->points, qv::rcm_length(rec->points));
    rec->score = cal_research_markers(cam);
    qv::rcm_printf(&rec->status_text, "[Inline Calibration] Average Error: %.2f pixels", rec->score);
    if (!cal_inline_fit_good(rec->score)) missed |= 1u << i;
  }
  return missed;
}

// The outcome of a calibration of every camera: which of them missed.
void report_calibration(const char* what, uint32_t missed) {
  const int32_t n = CalCameraCount(core_of());
  // Drops bits that stand for no camera: with four cameras a mask of 255 becomes 15. Otherwise the
  // count below would subtract too much and could turn negative.
  missed &= (1u << n) - 1;
  ActionOutcome* o = &CalUi().action;
  if (n == 0)
    QVSVM_REPORT_OUTCOME(o, false, "%s: no camera to calibrate", what);
  else if (missed == 0)
    QVSVM_REPORT_OUTCOME(o, true, "%s: %d of %d cameras calibrated", what, n, n);
  else
    QVSVM_REPORT_OUTCOME(o, false, "%s: %s failed; %d of %d cameras calibrated", what,
                         CameraNamesOfMask(missed).c_str(), n - __builtin_popcount(missed), n);
}

// A button's file action: what it did, or that it did not.
void report_file_action(bool ok, const char* done, const char* not_done) {
  QVSVM_REPORT_OUTCOME(&CalUi().action, ok, "%s", ok ? done : not_done);
}

void run_detect(TQVSVM* core) {
  // Looked up once before the work, so the dumps before and after the calibration follow the same
  // answer. Without the folder the calibration still runs.
  const bool dumps = detect_dir_exists();
  if (dumps) {
    // The frames are dumped before the calibration starts, so the files show the capture before
    // its result is known.
    core->DumpCaptureFrames(pattern_of(MasterFileFolder(), "ical.cap.d-%d.raw").c_str());
    request_display_dump(core, 4);
  }
  CalUiState& ui = CalUi();
  char what[64];
  switch (store().method) {
    case 0: {
      const float base = CalBaseLength(store().base_length_index);
      ui.last_calibration_mask = cal_ox4_calibrate_all(base);
      snprintf(what, sizeof what, "Detect (Ox4, base %.0f mm)", base);
      break;
    }
    case 1: {
      CalMethod m;
      // Sets three fields and leaves the others at their defaults. With fit_clip set,
      // CalibrateAllCameras also fits the clip area to the vehicle at the end.
      m.name = "Smart";
      m.calibrate = CalSmart_v1_impl;
      m.fit_clip = true;
      ui.last_calibration_mask = CalibrateAllCameras(&m).failure_mask;
      report_calibration("Detect (Smart)", ui.last_calibration_mask);
      // Returns after its own report, so this method does not ask for the second display dump
      // below.
      return;
    }
    default:
      // Any other method number, not just 2, ends in the general fit and marker search.
      ui.last_calibration_mask = fit_each_camera(core);
      snprintf(what, sizeof what, "Detect (fit and marker search)");
      break;
  }
  if (dumps) request_display_dump(core, 8);
  report_calibration(what, ui.last_calibration_mask);
}

// The raw capture (or auto tune) asked for in the previous frame.
void serve_user_capture(TQVSVM* core) {
  // Called one pass after the button was pressed, so the status set there can be drawn before the
  // long work begins. The request is cleared at the end, which makes it run once.
  const bool dumps = detect_dir_exists();
  if (dumps) {
    core->DumpCaptureFrames(pattern_of(MasterFileFolder(), "ical.cap.d-%d.raw").c_str());
    SaveBuildToolFiles(core, plat_device_path(MasterFileFolder().c_str()).c_str(), true);
    set_all_status(kCalStatusIdle);
  }
  // Read before the request is cleared; the text names the button that started the run in each
  // report below.
  const char* what = CalUi().user_capture_request == 2 ? "Auto Tune" : "Raw Capture";
  const std::string method = method_pattern();
  if (method == "Ox4") {
    CalUi().last_calibration_mask = cal_ox4_calibrate_all(CalBaseLength(store().base_length_index));
    request_display_dump(core, 8);
    report_calibration(what, CalUi().last_calibration_mask);
  } else if (method != "Smart") {
    CalUi().last_calibration_mask = fit_each_camera(core);
    request_display_dump(core, 8);
    report_calibration(what, CalUi().last_calibration_mask);
  } else {
    // the build's own smart run, if it has one: selector 1 the capture, 2 the auto tune
    const bool started = StartWindowSmartCalibration(core, CalUi().user_capture_request == 2 ? 2 : 1);
    const std::string folder = MasterFileFolder();
    // Three outcomes are told apart: a started smart run, files written without such a run, and
    // neither, which is the one reported as a failure.
    if (started)
      QVSVM_REPORT_OUTCOME(&CalUi().action, true, "%s: smart calibration started", what);
    else if (dumps)
      QVSVM_REPORT_OUTCOME(&CalUi().action, true, "%s: camera frames and tool files written to %s", what,
                           folder.c_str());
    else
      QVSVM_REPORT_OUTCOME(&CalUi().action, false, "%s: no folder %s to write the frames to", what,
                           folder.c_str());
  }
  CalUi().user_capture_request = 0;
}

void base_length_combo(float width) {
  ImGui::SetNextItemWidth(width);
  int32_t& index = store().base_length_index;
  // The index is a reference into the store, so an out-of-range value is corrected there as well,
  // before the combo box and CalBaseLength use it.
  index = std::clamp(index, 0, kBaseLengthCount - 1);
  if (ImGui::Combo("##Base Length", &index, kBaseLengths, kBaseLengthCount))
    cal_set_ox4_base(CalBaseLength(index), true);
}

void apply_method_when_due(int32_t chosen) {
  CalUiState& ui = CalUi();
  // Applies the method when another one was chosen or when the dirty flag asks for it. The user
  // tab passes the current method, so there only the flag can trigger it.
  if (!ui.method_dirty && chosen == store().method) return;
  ui.method_dirty = false;
  // The store must hold the choice before ApplyCalMethod runs, because that function receives the
  // store and not the index.
  store().method = chosen;
  ApplyCalMethod(store());
}

void reset_button() {
  if (!ImGui::Button("Reset")) return;
  // The files are handled before the cameras are loaded again, and the cameras are reloaded
  // whatever the result. The message keeps the two apart.
  const bool ok = ResetCalibrationFile();
  std::remove(plat_device_path("/home/root/qvsvm.cal").c_str());
  cal_load_all_camera_params();
  report_file_action(ok, "Reset: calibration file reset, cameras from the configuration",
                     "Reset: calibration file not reset; cameras from the configuration");
}

void load_master() {
  report_file_action(LoadMasterCalibration(store()), "Load: master calibration loaded",
                     "Load: no master calibration loaded");
}

void save_master() {
  report_file_action(SaveMasterCalibration(store(), true), "Save: master calibration saved",
                     "Save: master calibration not saved");
}

void model_selector(TQVSVM* core) {
  ImGui::Spacing();
  ImGui::Spacing();
  // Runs on every pass before the labels are read, so the size taken below belongs to the current
  // list.
  RescanCalibrationSources(store());
  // A reference into the store: changing the index selects the source, and the load that follows
  // reads it from there. So the index must change before the call.
  int32_t& index = store().selected_source;
  const int32_t n = (int32_t)core->source_labels.size();
  ImGui::SameLine(0, 3);
  // The button is drawn first and the bound tested afterwards. In the other order the button would
  // disappear at the end of the list.
  if (ImGui::Button(" << ") && index > 0) {
    --index;
    LoadMasterCalibration(store());
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(16 * font_pixels());
  if (ImGui::BeginCombo("##car model",
                        index >= 0 && index < n ? core->source_labels[(size_t)index].c_str() : "")) {
    for (int32_t i = 0; i < n; ++i)
      if (ImGui::Selectable(core->source_labels[(size_t)i].c_str(), i == index) && i != index) {
        index = i;
        LoadMasterCalibration(store());
      }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button(" >> ") && index + 1 < n) {
    ++index;
    LoadMasterCalibration(store());
  }
}

bool smart_method_entry() {
  const char* entry = CalMethodEntry(store().method);
  return entry && !strcmp(entry, "Smart");
}

void grid_markers(MasterCalCamera* rec, TQVCamera* cam, int32_t i, ImVec2 origin, float s, bool user) {
  // Under the smart entry of the user grid the markers come from the user marker points; otherwise
  // the record's points are projected through the camera. Both paths end in the same drawing call.
  if (user && smart_method_entry()) {
    // a record that cannot give user markers is in the window's marker state instead
    if (UserMarkerPointsProblem(rec).empty()) UpdateUserMarkerPoints(rec, i);
  } else {
    const bool smart = IsSmartCalMethod();
    // The expanded points are used when the record has them and the method is not smart. The
    // length is then taken from the chosen array, as the two can differ.
    const MarkerPoint* points = smart || !rec->expanded_points ? rec->points : rec->expanded_points;
    CalProjectPoints(rec, cam, points, qv::rcm_length(points));
  }
  DrawMarkerPoints(rec, {origin.x, origin.y}, IM_COL32(255, 0, 255, 255), s, true);
}

void grid_search_rect(TQVCamera* cam, ImVec2 origin, float s) {
  // Shows the exclusion ratios edited on the parameters tab, in the image pixels that
  // CalSearchRect returns, scaled to the cell.
  const rect_f32 r =
      CalSearchRect(GetCAL_V0(cam)->ox4_exclusion, (float)cam->image_size[0], (float)cam->image_size[1]);
  const ImVec2 a(origin.x + r.left * s, origin.y + r.top * s),
      b(origin.x + r.right * s, origin.y + r.bottom * s);
  ImGui::GetWindowDrawList()->AddRect(a, b, IM_COL32(131, 245, 239, 255), 0, 0, 1);
}

struct GridSpace {
  float w, h;
  int32_t columns, rows;
};

// One camera's cell: its picture (or its name alone without pixels), markers, name, search area.
void grid_cell(TQVSVM* core, int32_t i, const GridSpace& g, bool user) {
  TQVCamera* cam = CalCameraAt(core, i);
  MasterCalCamera* rec = GetMasterCalCamera(&store(), i);
  const float w = std::fabs((cam->area.right - cam->area.left) * (float)cam->image_size[0]);
  const float h = std::fabs((cam->area.bottom - cam->area.top) * (float)cam->image_size[1]);
  // Taken before the picture is drawn, because ImGui moves its cursor afterwards. Markers, search
  // area and name are all placed from this corner.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  std::string name = CalUpper(core->cameras[i].name);
  uint32_t colour = IM_COL32(255, 200, 0, 255);
  if (user) {
    const CalStatusLook look =
        CalStatusLookOf(CalUi().camera_status[i], CalUi().blink, core->engineering_mode.load());
    name += look.text;
    colour = look.colour;
  }
  if (w > 0 && h > 0) {
    // The smaller ratio wins, so the picture fits the cell in both directions. A cell of 640 by
    // 300 with an image of 1280 by 800 gives 0.5 and 0.375, so 0.375 is used.
    const float s = std::min(g.w / (float)g.columns / w, g.h / (float)g.rows / h);
    char label[16];
    snprintf(label, sizeof label, "img%d", i);
    const GLuint texture = cam->device ? cam->device->texture : 0;
    if (qv::ImageButtonLabeled(
            label, qv::ImGuiTexture(texture), ImVec2(w * s, h * s), ImVec2(cam->area.left, cam->area.top),
            ImVec2(cam->area.right, cam->area.bottom), ImVec4(1, 1, 1, 1), ImVec4(0.8f, 0.8f, 0.8f, 1.0f)))
      CalUi().service_camera = i;
    if (rec) grid_markers(rec, cam, i, origin, s, user);
    grid_search_rect(cam, origin, s);
  } else {
    // Keeps the cell's width in the row, so the cameras after it stay in their columns; at least
    // one pixel is asked for.
    ImGui::Dummy(ImVec2(std::max(1.0f, g.w / (float)g.columns), std::max(1.0f, font_pixels())));
  }
  // Drawn last so that the name lies over the picture and the markers.
  qv::DrawTextSized(origin, font_pixels(), colour, name.c_str());
}

void camera_grid(TQVSVM* core, bool user) {
  const int32_t n = CalCameraCount(core);
  // Must come before the layout, which reads camera 0 for the aspect of all cells.
  if (n == 0) return;
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  GridSpace g;
  g.w = ImGui::GetWindowContentRegionMax().x - ImGui::GetCursorPosX() - spacing.x / 2;
  g.h = ImGui::GetWindowContentRegionMax().y - ImGui::GetCursorPosY() - spacing.y / 2;
  g.columns = CalUi().grid_columns = CalGridColumns(n, g.w, g.h, CalCameraAspect(CalCameraAt(core, 0)));
  // Rounds up, so a partly filled row counts: five cameras in two columns need three rows.
  g.rows = (n + g.columns - 1) / g.columns;
  for (int32_t i = 0; i < n; ++i) {
    // The first cell of each row starts a new line; the others continue it.
    if (i % g.columns != 0) ImGui::SameLine();
    grid_cell(core, i, g, user);
  }
}

}  // namespace

void DrawCalibrationParamsTab(float scale) {
  TQVSVM* core = core_of();
  if (!core || !core->vehicle) return;
  ImGui::SetWindowFontScale(scale);
  const bool master = core->master_cal_panel.load();
  // Without an input source this stays null, and vehicle_rows then shows 0 for the steering angle.
  float* steering = core->input ? &core->input->steering : nullptr;
  if (master) {
    ImGui::Text("Vehicle Specifications");
    vehicle_rows(core->vehicle, steering, "");
  }
  const CalUiState& ui = CalUi();
  if (store().method == 0 || IsSmartCalMethod()) {
    // The four values are edited through the address of the first, so the sides of the clip area
    // must stay adjacent. An edit rebuilds the surfaces at once.
    if (ImGui::DragFloat4("Clip Area: left/front/right/back(mm)", &core->vehicle->cliprect.left, 1, -3000,
                          15000, "%.0f"))
      core->RebuildProjSurfaces();
    if (ui.expert_mode) marker_search_rows(core);
  }
  if (smart_first_entry()) smart_rows(core);
  TQVVehicle* model = core->vehicle_model;
  // The model may share the vehicle's own description. The comparison keeps one structure from
  // being shown and edited twice.
  if (master && model && model->description && model->description != core->vehicle) {
    ImGui::Text("3D Model Specifications");
    // The suffix gives the second set of rows their own identities. With equal labels in one
    // window ImGui would mix up the two sets.
    vehicle_rows(model->description, steering, "##1");
  }
  if (ui.expert_mode) {
    service_rows();
    surface_rows(core);
  }
}

void DrawMasterCamViewTab() {
  TQVSVM* core = core_of();
  if (!core) return;
  // The choice is kept in a local until apply_method_when_due writes it to the store. The inner
  // limit keeps the range valid when there are no methods.
  int32_t m = std::clamp(store().method, 0, std::max(0, CalMethodCount() - 1));
  ImGui::SetNextItemWidth(170);
  if (ImGui::BeginCombo("##Cal Method", CalMethodEntry(m) ? CalMethodEntry(m) : "")) {
    for (int32_t i = 0; i < CalMethodCount(); ++i)
      if (ImGui::Selectable(CalMethodEntry(i), i == m)) m = i;
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (m == 0) {
    base_length_combo(85);
    ImGui::SameLine();
  }
  // Stands before Detect, so a method chosen in this pass is stored and applied before run_detect
  // reads it.
  apply_method_when_due(m);
  if (ImGui::Button("Detect")) run_detect(core);
  ImGui::SameLine(0, 30);
  if (ImGui::Button("Load Master")) load_master();
  if (!Operator().simple_mode) {
    ImGui::SameLine();
    if (ImGui::Button("Save Master")) save_master();
  }
  ImGui::SameLine();
  if (ImGui::Button("Apply"))
    report_file_action(SaveCalibrationToModelFiles(store()), "Apply: calibration written to the model files",
                       "Apply: model files not written");
  if (core->engineering_mode.load()) {
    ImGui::SameLine();
    reset_button();
  }
  DrawActionOutcome(CalUi().action);
  if (core->switches.list_mode) model_selector(core);
  // Drawn last because the grid takes its size from the space left below the controls.
  camera_grid(core, false);
}

namespace {

void user_apply(TQVSVM* core) {
  // The result is kept while the custom images and the view tune are written too, so a failure
  // with the model files does not hold those back.
  const bool ok = SaveCalibrationToModelFiles(store());
  CopyCustomImagesToHome(core, MasterFileFolder().c_str());
  SaveViewTune(core, plat_device_path("/home/root").c_str());
  report_file_action(ok, "Apply: calibration written to the model files and the view tune saved",
                     "Apply: model files not written; the view tune saved");
}

// The user markers of each camera under the "Smart" entry: shown on all of them, or what keeps
// a camera's from being shown. Logged once each time it changes.
void user_marker_state(TQVSVM* core) {
  // each reason once, with the cameras it keeps from their markers
  std::vector<std::pair<std::string, std::string>> reasons;
  int32_t shown = 0;
  const int32_t n = CalCameraCount(core);
  for (int32_t i = 0; i < n && smart_method_entry(); ++i) {
    // An empty text means that the camera can show its markers. The same test guards the update in
    // grid_markers, so this line of state agrees with what the grid draws.
    const std::string why = UserMarkerPointsProblem(GetMasterCalCamera(&store(), i));
    if (why.empty()) {
      ++shown;
      continue;
    }
    // Cameras with the same reason share one entry, in the order found: two of them read as
    // "FRONT, LEFT: reason", and different reasons are joined by a semicolon.
    auto same = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == why; });
    if (same == reasons.end()) same = reasons.insert(reasons.end(), {why, ""});
    same->second += (same->second.empty() ? "" : ", ") + CalUpper(core->cameras[i].name);
  }
  std::string problems;
  for (const auto& [why, cameras] : reasons)
    problems += (problems.empty() ? "" : "; ") + cameras + ": " + why;
  ActionOutcome state;
  if (!smart_method_entry())
    SetActionOutcome(&state, true, "Markers: the %s method's marker points", method_pattern().c_str());
  else if (problems.empty())
    SetActionOutcome(&state, true, "Markers shown on %d of %d cameras", shown, n);
  else
    SetActionOutcome(&state, false, "No markers on %d of %d cameras (%s)", n - shown, n, problems.c_str());
  CalUiState& ui = CalUi();
  // The text is built on every pass, so it is compared with the last one and logged on a change.
  // Without this the log would grow with each frame.
  if (state.text != ui.user_marker_state) {
    ui.user_marker_state = state.text;
    QVX_LOG(state.failed ? '!' : '#', "%s", state.text.c_str());
  }
  DrawActionOutcome(state);
}

void user_close(TQVSVM* core) {
  // Clears the status and the first-open flag, so the next opening starts afresh.
  set_all_status(kCalStatusIdle);
  CalUi().first_open_done = false;
  core->user_cal_open.store(OpenUserCalibration(core, false));
  core->user_cal_closed.store(true);
  if (core->mevra) {
    qvx_cal_smart_close(static_cast<mevra_context*>(core->mevra));
    // Clearing the handle after the close keeps a second close from passing the same context to
    // the library again.
    core->mevra = nullptr;
  }
}

void capture_buttons(TQVSVM* core) {
  CalUiState& ui = CalUi();
  if (store().method == 2 && !Operator().simple_mode) return;
  if (ImGui::Button(UserCaptureButtonLabel(store().method))) {
    ui.user_capture_request = 1;
    // Set in the pass of the click, so the grid at the end of this pass already shows the capture
    // status; the work follows in the next one.
    if (IsSmartCalMethod()) set_all_status(kCalStatusCaptured);
  } else if (ui.user_capture_request > 0) {
    // Reached in a pass without a new click, so the request is at least one pass old. A new click
    // replaces a waiting request with 1.
    serve_user_capture(core);
  }
  ImGui::SameLine();
  if (core->engineering_mode.load() && ImGui::Button("Auto Tune")) ui.user_capture_request = 2;
}

}  // namespace

void DrawUserCamViewTab() {
  TQVSVM* core = core_of();
  if (!core) return;
  PollWindowSmartCalibration(core);
  // The click is remembered and acted on after Apply has been drawn, so the row stays complete.
  // The rest of the tab is still drawn in the pass that closes it.
  const bool close = ImGui::Button("Close");
  ImGui::SameLine(0, 30);
  if (ImGui::Button("Apply")) user_apply(core);
  if (close) user_close(core);
  ImGui::Dummy(ImVec2(0, 5));
  if (method_pattern() == "Ox4") {
    base_length_combo(5 * font_pixels());
    ImGui::SameLine(0, 3);
  }
  // Passes the stored method itself, since this tab has no method list. Pending changes are
  // applied before the capture buttons can start a run.
  apply_method_when_due(store().method);
  capture_buttons(core);
  ImGui::SameLine(0, 10);
  if (ImGui::Button(" Load ")) load_master();
  if (!Operator().simple_mode) {
    ImGui::SameLine(0, 10);
    if (ImGui::Button(" Save ")) save_master();
  }
  if (core->engineering_mode.load()) {
    ImGui::SameLine(0, 3);
    reset_button();
  }
  DrawActionOutcome(CalUi().action);
  user_marker_state(core);
  ImGui::Dummy(ImVec2(0, 5));
  if (core->switches.list_mode) model_selector(core);
  camera_grid(core, true);
}
