// The calibration panel's two windows.
#include <imgui.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "calib/qvsvm_cal_ui.h"
#include "capture/qvsvm_capture.h"
#include "frame/qvsvm_action_outcome.h"
#include "frame/qvsvm_window_layout.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_settings.h"
#include "qvx/ui/qvx_imgui.h"
#include "scene/qvsvm_camera.h"

namespace {

// Draws the calibration panel anew each frame and applies the operator's edits directly to the
// cameras and the shared settings. The entry function draws the options window first, then the
// camera window, which shows the global rows and one collapsible section per listed camera. Within
// a section the rows change the camera and its view, the marker points are then mapped, and the
// picture with its overlays comes last, so it shows edits made in the same frame. Button results
// are kept in static outcomes that outlive the frame. Whether the pointer was over a picture is
// carried to the next frame, where it decides if the mouse wheel may scroll the window.
constexpr ImU32 kSelectedColour = IM_COL32(255, 255, 0, 128);
constexpr ImU32 kMarkerColour = IM_COL32(255, 0, 0, 255);
constexpr ImU32 kPointColour = IM_COL32(255, 0, 255, 255);
constexpr ImU32 kRadiusColour = IM_COL32(255, 0, 255, 128);

// Only the upper bound is checked, so i must not be negative. The result is null past the end of
// the list and also for an entry without data.
TQVCamera* listed_camera(const TQVSVM* core, int32_t i) {
  return i < qv::rcm_length(core->cameras) ? static_cast<TQVCamera*>(core->cameras[i].data) : nullptr;
}

// Capped at kCalPanelCameras because the per-camera outcome array has just that many slots;
// cameras listed beyond the cap get no section.
int32_t panel_camera_count(const TQVSVM* core) {
  return std::min(qv::rcm_length(core->cameras), kCalPanelCameras);
}

// What the panel's last global action and each camera's last action ended in (loop thread).
ActionOutcome& global_outcome() {
  static ActionOutcome outcome;
  return outcome;
}
ActionOutcome& camera_outcome(int32_t i) {
  static ActionOutcome outcomes[kCalPanelCameras];
  // An index out of range shares the first or last slot instead of reaching outside the array.
  return outcomes[std::clamp(i, 0, kCalPanelCameras - 1)];
}

// The camera's key in the core's list in upper case, for messages; empty when the lookup yields no
// name. The key is copied into the string before it is freed.
std::string upper_name(const TQVSVM* core, const TQVCamera* camera) {
  char* name = nullptr;
  qv::rcm_named_key_of(&const_cast<TQVSVM*>(core)->cameras, &name, camera);
  std::string out = name ? name : "";
  qv::rcm_free(&name);
  // toupper is undefined for negative values, so a char above 127 has to go through unsigned char
  // first.
  for (char& c : out) c = (char)toupper((unsigned char)c);
  return out;
}

// --- "Optimization Options" ---

struct MaskBox {
  // A null label marks the end of a row that has fewer than four boxes.
  const char* label;
  // Bit position in cal_param_mask, not a mask value.
  int32_t bit;
};
struct MaskRow {
  const char* label;
  MaskBox boxes[4];
};
// Bits 3, 7 and 10 have no box in this table, so the operator cannot switch them here.
constexpr MaskRow kMaskRows[] = {
    {"Position: ", {{"x", 0}, {"y", 1}, {"z", 2}, {nullptr, 0}}},
    {"Angle", {{"yaw", 4}, {"pitch", 5}, {"roll", 6}, {nullptr, 0}}},
    {"Center: ", {{"cx", 8}, {"cy", 9}, {"A/Ratio", 11}, {nullptr, 0}}},
    {"Lens distortion: ", {{"k1", 12}, {"k2", 13}, {"k3", 14}, {"k4", 15}}},
};

void draw_mask_rows() {
  for (const MaskRow& row : kMaskRows) {
    ImGui::TextUnformatted(row.label);
    for (const MaskBox& box : row.boxes) {
      // Ends the three-box rows at their null entry; the distortion row uses all four places and
      // ends with the array.
      if (!box.label) break;
      ImGui::SameLine();
      // The shift binds tighter than the and. With a mask of 0x30, bits 4 and 5 are set, so yaw
      // and pitch show ticked, while 0x30 >> 6 is 0 and roll shows clear.
      bool on = (cal_param_mask >> box.bit & 1u) != 0;
      // Checkbox returns true only in the frame of the click, so the mask is not rewritten while
      // the panel just stands open.
      if (ImGui::Checkbox(box.label, &on)) cal_param_mask = CalMaskWithBit(cal_param_mask, box.bit, on);
    }
  }
}

void draw_optimization_options() {
  // ImGui applies placement to the next window begun, so this has to come before Begin.
  PlaceNextWindowFirstUse(WindowSlot::kCalOptions);
  if (ImGui::Begin("Optimization Options")) {
    draw_mask_rows();
    OperatorSettings& s = Operator();
    ImGui::TextUnformatted("Corner Detection Options");
    ImGui::Checkbox("Nonmax", &s.nonmax);
    ImGui::SameLine();
    ImGui::Checkbox("Show Result", &CalPanel().show_result);
    ImGui::TextUnformatted("Inline Calibration Options");
    // The width holds for the next item only, which is why it is set again before each field.
    ImGui::SetNextItemWidth(100);
    // AlwaysClamp also limits values typed in with the keyboard, which a plain drag range would
    // let through.
    ImGui::DragFloat("Search radius", &s.search_radius, 1, kSearchRadiusMin, kSearchRadiusMax, "%.3f",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::SetNextItemWidth(100);
    ImGui::DragInt("Max outlier", &s.max_outlier, 1, kMaxOutlierMin, kMaxOutlierMax, "%d",
                   ImGuiSliderFlags_AlwaysClamp);
  }
  // ImGui requires End after every Begin, even when Begin returns false for a collapsed window.
  ImGui::End();
}

// --- "Camera Information": global rows ---

void draw_driver_controls(TQVSVM* core) {
  // Runs in each frame the window's contents are drawn, asking the drivers to show their own
  // controls. Entries without data or without a set function are skipped.
  for (int32_t i = 0; i < qv::rcm_length(core->capture_drivers); ++i) {
    auto* driver = static_cast<TQVVideoCaptureDriver*>(core->capture_drivers[i].data);
    if (driver && driver->iface.set) driver->iface.set(nullptr, "show", "ui");
  }
}

void inline_calibrate(TQVSVM* core) {
  const int32_t n = panel_camera_count(core);
  // Keeps only the bits of the cameras in the panel: n = 3 gives the mask 0b111. If the result is
  // 0b010, one camera missed and the message says 2 of 3 calibrated. The shift needs n below 32.
  const uint32_t missed = cal_inline_calibrate_all() & ((1u << n) - 1);
  ActionOutcome* o = &global_outcome();
  // Must be tested before missed: without cameras the mask is 0, so missed is 0 too and would read
  // as full success.
  if (n == 0)
    QVSVM_REPORT_OUTCOME(o, false, "Inline Calibrate: no camera to calibrate");
  else if (missed == 0)
    QVSVM_REPORT_OUTCOME(o, true, "Inline Calibrate: %d of %d cameras found their markers within 2 px", n, n);
  else
    QVSVM_REPORT_OUTCOME(o, false, "Inline Calibrate: %s missed 2 px; %d of %d cameras calibrated",
                         CameraNamesOfMask(missed).c_str(), n - __builtin_popcount(missed), n);
}

void draw_global_rows(TQVSVM* core) {
  draw_driver_controls(core);
  OperatorSettings& s = Operator();
  // Pointers into the operator settings, so a drag changes the stored tolerance itself; the order
  // must match the labels below.
  float* tolerances[3] = {&s.cal_ftol, &s.cal_xtol, &s.cal_gtol};
  const char* labels[3] = {"ftol", "xtol", "gtol"};
  for (int t = 0; t < 3; ++t) {
    if (t) ImGui::SameLine();
    ImGui::SetNextItemWidth(100);
    // ImGui rounds a dragged value to the display format, so the format needs five decimals for a
    // step of 0.00001 to have any effect.
    ImGui::DragFloat(labels[t], tolerances[t], 0.00001f, kToleranceMin, kToleranceMax, "%.5f",
                     ImGuiSliderFlags_AlwaysClamp);
  }
  if (ImGui::Button("Inline Calibrate")) inline_calibrate(core);
  ImGui::SameLine();
  if (ImGui::Button("Load")) {
    const bool ok = core->ReadCalibrationFile(true);
    QVSVM_REPORT_OUTCOME(&global_outcome(), ok,
                         ok ? "Load: calibration file read" : "Load: no calibration file read");
  }
  ImGui::SameLine();
  if (ImGui::Button("Save")) {
    const bool ok = core->WriteCalibrationFileToHome(false, "qvsvm.cal");
    QVSVM_REPORT_OUTCOME(&global_outcome(), ok,
                         ok ? "Save: qvsvm.cal written" : "Save: qvsvm.cal not written");
  }
  // Drawn after the buttons, so the result of a click appears in the same frame and stays until
  // the next global action replaces it.
  DrawActionOutcome(global_outcome());
}

// --- per camera ---

void draw_zoom_rows(TQVCamera* camera, int32_t i, CalPanelView& view) {
  char label[64];
  // ImGui hides the text from ## on but counts it in the widget's identity. The camera index there
  // keeps equal buttons of several open cameras apart.
  snprintf(label, sizeof label, "Copy##%d", i);
  if (ImGui::Button(label)) {
    char* json = camera->ToJson();
    // When no text could be made, the clipboard keeps what it had.
    if (json) ImGui::SetClipboardText(json);
    qv::rcm_free(&json);
  }
  snprintf(label, sizeof label, "Zoom##%d", i);
  ImGui::SetNextItemWidth(300);
  // Zoom is a percentage: at 100 one image pixel covers one screen pixel.
  ImGui::SliderFloat(label, &view.zoom, 0, 800, "%.3f");
  static const int kPresets[7] = {25, 50, 75, 100, 200, 300, 400};
  for (int p : kPresets) {
    ImGui::SameLine();
    // The doubled percent sign prints one: preset 25 of camera 1 becomes "25%##1", shown as 25%.
    snprintf(label, sizeof label, "%d%%##%d", p, i);
    if (ImGui::Button(label)) view.zoom = (float)p;
  }
}

void draw_area_rows(TQVCamera* camera, int32_t i) {
  char label[64];
  snprintf(label, sizeof label, "Area##%d", i);
  ImGui::SetNextItemWidth(320);
  // Edits four floats in a row starting at left, so the area's edges must stay adjacent in memory.
  // Equal limits of 0 mean the drag is unbounded.
  if (ImGui::DragFloat4(label, &camera->area.left, 1, 0, 0, "%.3f")) camera->Update();
  snprintf(label, sizeof label, "Flip X##%d", i);
  // The comma keeps both steps under the if. Exchanging the edges, say 0 and 1 into 1 and 0,
  // mirrors the picture, because the image view uses them as texture coordinates.
  if (ImGui::Button(label)) std::swap(camera->area.left, camera->area.right), camera->Update();
  ImGui::SameLine();
  snprintf(label, sizeof label, "Flip Y##%d", i);
  if (ImGui::Button(label)) std::swap(camera->area.top, camera->area.bottom), camera->Update();
}

void draw_detector_rows(TQVCamera* camera, int32_t i) {
  CalPanelSettings& s = CalPanel();
  // Writes k_value and the three ints that follow it in CalPanelSettings, so their order there
  // matters. The values are shared by all cameras.
  ImGui::DragInt4("k value, distance", &s.k_value, 1, 0, 0, "%d");
  static const char* const kNames[4] = {"Direct FAST9", "Green FAST9", "Y8 FAST9", "LV1 FAST9"};
  // Parallel to kNames: the button at place t starts the test at place t.
  static const CalDetectorTest kTests[4] = {CalDetectorTest::kDirect, CalDetectorTest::kGreen,
                                            CalDetectorTest::kY8, CalDetectorTest::kLv1};
  char label[64];
  for (int t = 0; t < 4; ++t) {
    if (t) ImGui::SameLine();
    snprintf(label, sizeof label, "%s##%d", kNames[t], i);
    if (ImGui::Button(label)) CalRunDetectorTest(camera, i, kTests[t]);
  }
}

void find_initial_pos(const TQVSVM* core, TQVCamera* camera, int32_t i) {
  // Turns the camera first; the angles in the message are read afterwards and so are the new ones.
  cal_refine_angles_to_corners(camera);
  QVSVM_REPORT_OUTCOME(
      &camera_outcome(i), true, "Find Initial Pos (%s): turned to yaw %.2f, pitch %.2f, roll %.2f",
      upper_name(core, camera).c_str(), camera->pos.yaw, camera->pos.pitch, camera->pos.roll);
}

void fit_only(const TQVSVM* core, TQVCamera* camera, int32_t i) {
  CAL_V0* record = GetCAL_V0(camera);
  const int32_t n = qv::rcm_length(record->points);
  const std::string name = upper_name(core, camera);
  // Leaves before the fit, which therefore never runs on an empty point list.
  if (n == 0) {
    QVSVM_REPORT_OUTCOME(&camera_outcome(i), false, "Cal only (%s): no marker points to fit", name.c_str());
    return;
  }
  const float e = cal_fit_drop_outliers(camera, record->points, n);
  QVSVM_REPORT_OUTCOME(&camera_outcome(i), cal_inline_fit_good(e),
                       "Cal only (%s): error %.2f px over %d points", name.c_str(), e, n);
}

void search_markers_of(const TQVSVM* core, TQVCamera* camera, int32_t i) {
  const float e = cal_research_markers(camera);
  // Counted after the search, so the message gives the number of points the record holds once the
  // search is done.
  const int32_t n = qv::rcm_length(GetCAL_V0(camera)->points);
  const std::string name = upper_name(core, camera);
  // A negative value is no distance but the sign that no point had a corner near it, so it is told
  // apart before the error is judged.
  if (e < 0)
    QVSVM_REPORT_OUTCOME(&camera_outcome(i), false,
                         "Search Markers (%s): none of %d marker points has a corner near it", name.c_str(),
                         n);
  else
    QVSVM_REPORT_OUTCOME(&camera_outcome(i), cal_inline_fit_good(e),
                         "Search Markers (%s): error %.2f px over %d points%s", name.c_str(), e, n,
                         cal_inline_fit_good(e) ? "" : " (2 px or more: not calibrated)");
}

void draw_marker_buttons(const TQVSVM* core, TQVCamera* camera, int32_t i, CalPanelView& view) {
  char label[64];
  snprintf(label, sizeof label, "Calbration Markers##%d", i);
  ImGui::Checkbox(label, &view.show_markers);
  ImGui::SameLine();
  snprintf(label, sizeof label, "Mapped Pos##%d", i);
  ImGui::Checkbox(label, &view.show_mapped);
  if (view.show_markers) {
    snprintf(label, sizeof label, "Add##%d", i);
    if (ImGui::Button(label)) CalAddMarker(camera);
    // Del is offered only while a marker is selected.
    if (CalSelectedMarkerIndex(camera) >= 0) {
      ImGui::SameLine();
      snprintf(label, sizeof label, "Del##%d", i);
      if (ImGui::Button(label)) CalDeleteSelectedMarker(camera);
    }
    // Puts the next button on the row of Add and Del; with the markers hidden it starts a row of
    // its own.
    ImGui::SameLine();
  }
  snprintf(label, sizeof label, "Find Initial Pos##%d", i);
  if (ImGui::Button(label)) find_initial_pos(core, camera, i);
  ImGui::SameLine();
  snprintf(label, sizeof label, "Cal only##%d", i);
  if (ImGui::Button(label)) fit_only(core, camera, i);
  ImGui::SameLine();
  snprintf(label, sizeof label, "Search Markers##%d", i);
  if (ImGui::Button(label)) search_markers_of(core, camera, i);
  DrawActionOutcome(camera_outcome(i));
}

void draw_marker_choice(TQVCamera* camera, int32_t i, const CalPanelView& view) {
  const int32_t n = qv::rcm_length(camera->cal_info);
  if (!view.show_markers || n == 0) return;
  // With markers shown, one is always selected: the first is taken when none is. The selection is
  // a pointer into cal_info, and the index is worked out from it.
  if (CalSelectedMarkerIndex(camera) < 0) camera->selected_marker = &camera->cal_info[0];
  const int32_t selected = CalSelectedMarkerIndex(camera);
  char label[64], preview[32];
  snprintf(label, sizeof label, "Selected##%d", i);
  snprintf(preview, sizeof preview, "Marker #%d", selected);
  ImGui::SetNextItemWidth(120);
  if (ImGui::BeginCombo(label, preview)) {
    for (int32_t m = 0; m < n; ++m) {
      // The buffer can be reused for the entries because BeginCombo has already drawn the preview
      // text.
      snprintf(preview, sizeof preview, "Marker #%d", m);
      if (ImGui::Selectable(preview, m == selected)) camera->selected_marker = &camera->cal_info[m];
    }
    ImGui::EndCombo();
  }
}

void draw_selected_marker_fields(TQVCamera* camera, int32_t i) {
  CalPanelSettings& s = CalPanel();
  ImGui::SetNextItemWidth(100);
  ImGui::Checkbox("Magnet", &s.magnet);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  // Edits window and the int stored right after it.
  ImGui::DragInt2("Win/Zero", &s.window, 1, 0, 0, "%d");
  const int32_t m = CalSelectedMarkerIndex(camera);
  // The fields above belong to the panel and are shown regardless; those below need a marker to
  // edit.
  if (m < 0) return;
  MARKER_INFO& marker = camera->cal_info[m];
  char label[64];
  snprintf(label, sizeof label, "pos_phy##%d", i);
  ImGui::SetNextItemWidth(150);
  ImGui::DragFloat2(label, &marker.pos_phy.x, 5, 0, 0, "%.3f");
  snprintf(label, sizeof label, "pos_img##%d", i);
  ImGui::SetNextItemWidth(150);
  ImGui::DragFloat2(label, &marker.pos_img.x, 1, 0, 0, "%.3f");
  snprintf(label, sizeof label, "subpix##%d", i);
  ImGui::SetNextItemWidth(150);
  // The two components are 16 bits wide, so the typed call is needed: DragInt2 would write 32 bits
  // for each and overrun them.
  ImGui::DragScalarN(label, ImGuiDataType_S16, &marker.subpix.x, 2, 1, nullptr, nullptr, "%d");
}

void draw_pose_fields(TQVCamera* camera, int32_t i) {
  char label[64];
  snprintf(label, sizeof label, "Position of camera %d", i);
  // A closed node returns without TreePop, which ImGui expects only after an open one. An open
  // node also puts its label into the identity of the fields inside, so they need no camera
  // suffix.
  if (!ImGui::TreeNode(label)) return;
  // Update follows each change, so the pose is taken over before the points are mapped and the
  // picture is drawn later in the frame.
  if (ImGui::DragFloat3("coord (world)", &camera->pos.coord.x, 1, 0, 0, "%.3f")) camera->Update();
  if (ImGui::DragFloat3("yaw, pitch, roll", &camera->pos.yaw, 0.1f, 0, 0, "%.3f")) camera->Update();
  ImGui::DragFloat2("lens center", &camera->lens.center.x, 1, 0, 0, "%.3f");
  ImGui::DragFloat4("curve params", &camera->lens.crv.x, 1, 0, 0, "%.3f");
  ImGui::DragFloat("fov", &camera->lens.fov, 0.1f, 1, 300, "%.3f");
  ImGui::DragFloat4("axis", &camera->lens.axis.x, 0.001f, 0, 0, "%.3f");
  ImGui::DragFloat2("scale", &camera->scale.x, 0.01f, 0, 0, "%.3f");
  ImGui::TreePop();
}

void map_points(TQVCamera* camera, CalPanelView& view) {
  const CAL_V0* record = GetCAL_V0(camera);
  const int32_t n = qv::rcm_length(record->points);
  if (n == 0) {
    // Dropping the old result keeps points of an earlier record from being drawn once the record
    // is empty.
    qv::rcm_free(&view.mapped);
    return;
  }
  if (!qv::rcm_resize(&view.mapped, n, sizeof(vec2_f32))) return;
  // Reads and writes with different strides: the source steps over whole MarkerPoint records, the
  // target over packed vec2_f32 pairs.
  camera->MapPhyToStdCoord(&view.mapped[0].x, sizeof(vec2_f32), &record->points[0].phy.x, sizeof(MarkerPoint),
                           n, 3);
}

// --- the image view ---

void square(ImDrawList* list, ImVec2 p, float from, float to, ImU32 colour) {
  // Sizes are screen pixels and do not grow with the zoom. From 1 and to 2 gives a square 3 pixels
  // wide, 3 and 4 one of 7, both centred on the pixel at p.
  list->AddRectFilled(ImVec2(p.x - from, p.y - from), ImVec2(p.x + to, p.y + to), colour);
}

struct ImageFrame {
  ImVec2 origin;
  float scale;
  // Image pixels to screen position: with origin (10, 20) and scale 0.5, the point (100, 40) lands
  // on (60, 40).
  ImVec2 at(float x, float y) const { return ImVec2(origin.x + x * scale, origin.y + y * scale); }
};

void draw_marker_overlays(ImDrawList* list, const ImageFrame& f, const TQVCamera* camera) {
  const int32_t selected = CalSelectedMarkerIndex(camera);
  // The larger translucent square goes down first, so the marker's own red square stays visible on
  // top of it.
  if (selected >= 0) {
    const vec2_f32 p = camera->cal_info[selected].pos_img;
    square(list, f.at(p.x, p.y), 3, 4, kSelectedColour);
  }
  for (int32_t m = 0; m < qv::rcm_length(camera->cal_info); ++m)
    square(list, f.at(camera->cal_info[m].pos_img.x, camera->cal_info[m].pos_img.y), 1, 2, kMarkerColour);
}

void draw_point_overlays(ImDrawList* list, const ImageFrame& f, TQVCamera* camera, int32_t i,
                         const CalPanelView& view) {
  // The search radius is in image pixels, so it is scaled to match the picture: 20 at 200 percent
  // becomes a circle of 40 screen pixels.
  const float radius = Operator().search_radius * f.scale;
  if (view.show_mapped)
    for (int32_t p = 0; p < qv::rcm_length(view.mapped); ++p) {
      const ImVec2 at = f.at(view.mapped[p].x, view.mapped[p].y);
      square(list, at, 1, 2, kPointColour);
      if (radius > 0) list->AddCircle(at, radius, kRadiusColour, 36, 1);
    }
  const qv::fast_corner* corners = GetCAL_V0(camera)->corners;
  if (CalPanel().show_result)
    for (int32_t c = 0; c < qv::rcm_length(corners); ++c)
      square(list, f.at(corners[c].x, corners[c].y), 1, 2, kPointColour);
  CornerCluster** clusters = CalPanelClustersOf(i);
  const CalPanelSettings& s = CalPanel();
  // The clusters can be null, so the pointer is tested before each use; the loop then does
  // nothing.
  for (int32_t c = 0; clusters && c < qv::rcm_length(*clusters); ++c) {
    CornerCluster& k = (*clusters)[c];
    if (k.count > s.count_limit) continue;
    // Worked out anew each frame, since the operator can change k_value at any time.
    k.colour = CalClusterColour(k, s.k_value, s.variance_limit);
    // The square grows with the cluster: a count of 3 draws it 7 pixels wide.
    square(list, f.at(k.x, k.y), (float)k.count, (float)k.count + 1, k.colour);
  }
}

// Wheel zoom, control + middle-button pan and the click placing the selected marker.
void handle_image_input(TQVCamera* camera, CalPanelView& view, const ImageFrame& f) {
  ImGuiIO& io = ImGui::GetIO();
  // Pointer position relative to the picture's top left corner, in screen pixels.
  const vec2_f32 offset = {io.MousePos.x - f.origin.x, io.MousePos.y - f.origin.y};
  // A threshold of 0 lets the pan start with the first movement instead of after ImGui's usual
  // dead zone.
  if (io.KeyCtrl && ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0)) {
    // Subtracting makes the picture follow the pointer: moving 10 pixels right lowers the scroll
    // position by 10.
    ImGui::SetScrollX(ImGui::GetScrollX() - io.MouseDelta.x);
    ImGui::SetScrollY(ImGui::GetScrollY() - io.MouseDelta.y);
  }
  if (io.MouseWheel != 0) {
    const CalZoomView z = CalWheelZoom({view.zoom, {view.scroll_x, view.scroll_y}}, offset, io.MouseWheel);
    view.zoom = z.zoom, view.scroll_x = z.scroll.x, view.scroll_y = z.scroll.y;
    ImGui::SetScrollX(view.scroll_x);
    ImGui::SetScrollY(view.scroll_y);
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    CalPlaceSelectedMarker(
        camera, CalClickedImagePosition({io.MousePos.x, io.MousePos.y}, {f.origin.x, f.origin.y}, view.zoom));
}

// The picture: true when the pointer is over it.
bool draw_image_view(TQVCamera* camera, int32_t i, CalPanelView& view) {
  const float w = camera->area_size[0], h = camera->area_size[1];
  char label[64];
  snprintf(label, sizeof label, "Image##%d", i);
  bool hovered = false;
  if (qv::BeginChildLimited(label, CalImageChildHeight(view.zoom, h), 0)) {
    // Asked inside the child window, so it refers to the picture area and not to the whole panel.
    hovered = ImGui::IsWindowHovered();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImageFrame f{cursor, view.zoom / 100};
    // input first, so the picture is drawn at the zoom it leaves
    if (hovered) handle_image_input(camera, view, f);
    f.scale = view.zoom / 100;
    // Without a device the texture name is 0, and the layout and overlays are still drawn.
    const GLuint texture = camera->device ? camera->device->texture : 0;
    ImGui::Image(qv::ImGuiTexture(texture), ImVec2(w * f.scale, h * f.scale),
                 ImVec2(camera->area.left, camera->area.top),
                 ImVec2(camera->area.right, camera->area.bottom));
    // The child's own draw list paints in call order and clips to the child, so overlays added
    // after the image lie on top of it and do not spill over the rows.
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (view.show_markers) draw_marker_overlays(list, f, camera);
    draw_point_overlays(list, f, camera, i, view);
  }
  ImGui::EndChild();
  return hovered;
}

// One camera's header and rows; true when the pointer is over its picture.
bool draw_camera(TQVSVM* core, TQVCamera* camera, int32_t i) {
  // The view is used unchecked, so i must be a panel index; the caller's loop keeps it below
  // panel_camera_count.
  CalPanelView& view = *CalPanelViewOf(i);
  char* name = nullptr;
  qv::rcm_named_key_of(&core->cameras, &name, camera);
  char label[96];
  snprintf(label, sizeof label, "Camera %d: %s", i, name ? name : "");
  // The label already holds a copy, so the name is freed here, ahead of the early return for a
  // closed header.
  qv::rcm_free(&name);
  if (!ImGui::CollapsingHeader(label)) return false;
  draw_zoom_rows(camera, i, view);
  draw_area_rows(camera, i);
  draw_detector_rows(camera, i);
  draw_marker_buttons(core, camera, i, view);
  draw_marker_choice(camera, i, view);
  draw_selected_marker_fields(camera, i);
  draw_pose_fields(camera, i);
  // Mapped after the pose rows and before the picture, so the drawn points match the pose of this
  // frame.
  if (view.show_mapped) map_points(camera, view);
  return draw_image_view(camera, i, view);
}

void draw_camera_information(TQVSVM* core, bool* open) {
  CalPanelSettings& s = CalPanel();
  // Window flags are needed at Begin, before this frame's hover state is known, so last frame's is
  // used. It stops the wheel from scrolling the window while it zooms a picture.
  const ImGuiWindowFlags flags = s.image_hovered ? ImGuiWindowFlags_NoScrollWithMouse : 0;
  // Starts false, so a collapsed window also clears the stored state.
  bool hovered = false;
  PlaceNextWindowFirstUse(WindowSlot::kCalCameraInfo);
  if (ImGui::Begin("Camera Information", open, flags)) {
    draw_global_rows(core);
    // The |= evaluates draw_camera for each listed camera; a short-circuiting || would stop
    // drawing the cameras after the hovered one. Entries without a camera are skipped but keep
    // their index.
    for (int32_t i = 0; i < panel_camera_count(core); ++i)
      if (TQVCamera* camera = listed_camera(core, i)) hovered |= draw_camera(core, camera, i);
  }
  ImGui::End();
  s.image_hovered = hovered;
}

}  // namespace

void process_calib_ui(TQVSVM* core, bool* open) {
  // The close button of the camera window clears *open, and from the next call on both windows
  // stay away; the options window has no close button of its own.
  if (!core || !open || !*open) return;
  draw_optimization_options();
  draw_camera_information(core, open);
}
