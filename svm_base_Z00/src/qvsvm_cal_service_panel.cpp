// The service calibration panels of one camera (user and master windows), the user panel's
// "zoom" window, and the search for the service marker. Loop thread, inside the UI pass.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "qvsvm_cal_windows.h"
#include "qvsvm_operator_settings.h"
#include "qvx/image/qvx_corner.h"
#include "qvx/ui/qvx_imgui.h"
#include "system/qvx_system.h"

namespace {

// Capacity of the candidate buffer in DetectServiceMarker. It bounds what the detector may write
// and is separate from kServiceMarkerSlots, which limits what is copied out to the caller.
constexpr int32_t kRectCandidates = 500;

// The pointer can be null, so each panel tests it in panel_subject before any camera is touched.
TQVSVM* core_of() { return g_core.load(); }
MasterCalStore& store() { return *GetMasterCalStore(); }
float font_pixels() { return CalFontPixels(CalUi().font_size_index); }
int32_t point_count(const MasterCalCamera* rec) { return qv::rcm_length(rec->points); }

// A null text compares as unequal, so a record without a pattern name or shape takes the default
// branch instead of reaching strcmp.
bool named(const char* text, const char* name) { return text && !strcmp(text, name); }
// Asks about the method selected in the store, while smart_record asks about the pattern the
// record was built with. The two can differ, so they are not interchangeable.
bool smart_entry() { return named(CalMethodEntry(store().method), "Smart"); }
bool smart_record(const MasterCalCamera* rec) { return named(rec->pattern_name, "Smart"); }
// The first marker point of the smart method; the panels count from 0 otherwise.
int32_t first_point(const MasterCalCamera* rec) {
  // A smart record keeps checker_points points ahead of its markers. With 80 checker points and 96
  // points in all, the markers start at 80; a count beyond the array is clamped to its length, and
  // the drawing loops then run zero times.
  return smart_record(rec) ? std::clamp(rec->checker_points, 0, point_count(rec)) : 0;
}

// The camera area's size in pixels, truncated.
ImVec2 area_pixels(const TQVCamera* cam) {
  // The area holds fractions of the image. A mirrored area has right below left, so the absolute
  // value keeps the size positive: from 1 to 0 on a 1280 pixel image still gives 1280.
  return ImVec2(std::trunc(std::fabs((cam->area.right - cam->area.left) * (float)cam->image_size[0])),
                std::trunc(std::fabs((cam->area.bottom - cam->area.top) * (float)cam->image_size[1])));
}

ImTextureID texture_of(const TQVCamera* cam) {
  // A camera without a device gives texture 0, so the panels can still lay out their widgets.
  return qv::ImGuiTexture(cam->device ? cam->device->texture : 0);
}

// The panel's camera and its record: the service camera, which becomes the store's current
// camera; false (the panel closed) when the number names no camera.
bool panel_subject(TQVSVM* core, TQVCamera** cam, MasterCalCamera** rec) {
  CalUiState& ui = CalUi();
  // CalResolveCamera counts negative numbers from the end, so with four cameras -1 becomes 3.
  // Comparing the answer with the input rejects such wrapped numbers here, because -1 in
  // service_camera means that the panel is closed.
  if (!core || CalResolveCamera(ui.service_camera, CalCameraCount(core)) != ui.service_camera) {
    ui.service_camera = -1;
    return false;
  }
  // Runs on each call, so a second call after the camera buttons also moves the store to the newly
  // chosen camera.
  store().current_camera = ui.service_camera;
  *cam = CalCameraAt(core, ui.service_camera);
  *rec = GetMasterCalCamera(&store(), ui.service_camera);
  // A null record leaves service_camera set but still makes the caller return before it draws
  // anything.
  return *rec != nullptr;
}

// Changes only the number of the service camera. The caller's cam and rec still belong to the
// camera shown before, so it must call panel_subject again before using them.
void camera_buttons(TQVSVM* core, MasterCalCamera* rec, bool abbreviated) {
  static const char* const kShort[][2] = {
      {"FRONT", " F "}, {"REAR", " B "}, {"LEFT", " L "}, {"RIGHT", " R "}};
  for (int32_t i = 0; i < CalCameraCount(core); ++i) {
    // Each button continues the row of the item drawn before it, so this must follow a button and
    // not a finished row.
    ImGui::SameLine(0, i == 0 ? 30 : 10);
    std::string label = CalUpper(core->cameras[i].name);
    // Only the four listed names have a short form; another name keeps its full text. A replaced
    // label such as " F " matches no later entry, so going on with the loop does no harm.
    if (abbreviated)
      for (const auto& s : kShort)
        if (label == s[0]) label = s[1];
    // The text after ## is hidden by ImGui but is part of the widget's identity, so two cameras
    // with equal names still have separate buttons.
    label += "##cam" + std::to_string(i);
    if (qv::ToggleButton(label.c_str(), i == CalUi().service_camera)) {
      // Clears the selection of the camera being left, since rec was fetched before the switch.
      // The new camera's record keeps its own selection.
      rec->active_point = -1;
      CalUi().service_camera = i;
    }
  }
}

void service_cal_controls(TQVCamera* cam) {
  CalUiState& ui = CalUi();
  const int32_t k = ui.service_camera;
  ImGui::SameLine(0, 30);
  if (ImGui::Button("ServiceCal")) {
    // The detector must run first: it writes both the corners and the count that the fit on the
    // next line reads. After a failed detection the fit receives a count of 0.
    DetectServiceMarker(cam, ui.service_markers[k], &ui.service_marker_count[k]);
    cal_service_marker_fit(cam, &ui.service_markers[k][0].corners[0].x, ui.service_marker_count[k], k);
  }
  ImGui::SameLine();
  ImGui::Checkbox("Service Manual", &Operator().service_manual);
}

// The Ox4 rear camera edits only its first 16 points when it has more.
int32_t point_limit(const MasterCalCamera* rec, int32_t camera) {
  // The answer -1 means no limit. An Ox4 record with 24 points gives 16 for camera 1 and -1 for
  // camera 0.
  return named(rec->pattern_name, "Ox4") && camera == 1 && point_count(rec) > 16 ? 16 : -1;
}

// Maps an image point to the screen, given the picture's origin and scale. With origin 100 and
// scale 0.5, image x 400 lands on 300; view_mouse applies the inverse.
ImVec2 at(ImVec2 origin, float s, vec2_f32 p) { return ImVec2(origin.x + s * p.x, origin.y + s * p.y); }

void draw_marker_shapes(ImDrawList* dl, const MasterCalCamera* rec, ImVec2 o, float s) {
  if (!smart_record(rec)) return;
  // Triangles take three points and any other shape four. The loop test g + step <= n drops an
  // incomplete last group, so no index runs past the array.
  const int32_t step = named(rec->marker_shape, "triangle") ? 3 : 4, n = point_count(rec);
  const ImU32 green = IM_COL32(0, 255, 0, 100);
  for (int32_t g = first_point(rec); g + step <= n; g += step) {
    const auto p = [&](int32_t i) { return at(o, s, rec->points[g + i].img); };
    if (step == 3) {
      const ImVec2 tri[3] = {p(0), p(1), p(2)};
      dl->AddPolyline(tri, 3, green, ImDrawFlags_Closed, 2);
    } else {
      // Corners 2 and 3 are swapped because a marker's points run row by row. Joined in plain
      // order the outline would cross itself like a bow tie.
      const ImVec2 quad[4] = {p(0), p(1), p(3), p(2)};
      dl->AddPolyline(quad, 4, green, ImDrawFlags_Closed, 2);
    }
  }
}

// The service marker's outline, each point's disc, its projected floor position and the
// corners of the last detection.
void draw_points(ImDrawList* dl, const MasterCalCamera* rec, const TQVCamera* cam, ImVec2 o, float s,
                 int32_t from, int32_t limit) {
  const CalUiState& ui = CalUi();
  const int32_t k = ui.service_camera;
  // Slot 0 holds the refined marker, so it alone is outlined. The count must be tested first,
  // because a rejected detection leaves corners in the slots but a count of 0.
  if (ui.service_marker_count[k] > 0) {
    const qv::rect_candidate& c = ui.service_markers[k][0];
    ImVec2 quad[4];
    for (int i = 0; i < 4; ++i) quad[i] = at(o, s, {(float)c.corners[i].x, (float)c.corners[i].y});
    dl->AddPolyline(quad, 4, IM_COL32(255, 0, 0, 255), ImDrawFlags_Closed, 2);
  }
  // A negative limit means all points, and a limit above the point count is cut to it.
  const int32_t n = limit >= 0 ? std::min(limit, point_count(rec)) : point_count(rec);
  const int32_t projected = qv::rcm_length(rec->projected);
  for (int32_t i = from; i < n; ++i) {
    const ImVec2 p = at(o, s, rec->points[i].img);
    // The selected point gets a wide translucent disc with a one pixel centre, so the image detail
    // under it stays visible while it is being placed.
    if (i == rec->active_point) {
      dl->AddCircleFilled(p, 15, IM_COL32(255, 180, 0, 100));
      dl->AddCircleFilled(p, 1, IM_COL32(255, 0, 0, 255));
    } else {
      dl->AddCircleFilled(p, 5, IM_COL32(0, 0, 200, 128));
    }
    // The projected array can be shorter than the points, since CalProjectPoints leaves it as it
    // was when it cannot resize it. Such points are drawn without a cross.
    if (i >= projected) continue;
    const ImVec2 q = at(o, s, rec->projected[i]);
    const ImU32 magenta = IM_COL32(255, 0, 255, 255);
    dl->AddLine(ImVec2(q.x - 5, q.y), ImVec2(q.x + 5, q.y), magenta, 1);
    dl->AddLine(ImVec2(q.x, q.y - 5), ImVec2(q.x, q.y + 5), magenta, 1);
    // The line joins the projected position to the marked one, so its length shows the remaining
    // error of the pose at this point.
    dl->AddLine(q, p, magenta, 1);
  }
  const CAL_V0* record = cam->cal_record;
  // The record pointer is tested inside the loop condition, so a camera without one draws no
  // corners.
  for (int32_t i = 0; record && i < qv::rcm_length(record->corners); ++i) {
    const qv::fast_corner& c = record->corners[i];
    // A non-zero score is used directly as a packed ImGui colour; zero falls back to dark yellow.
    const ImU32 colour = c.score ? (ImU32)c.score : IM_COL32(160, 160, 0, 255);
    const ImVec2 p = at(o, s, {(float)c.x, (float)c.y});
    dl->AddLine(ImVec2(p.x - 5, p.y), ImVec2(p.x + 5, p.y), colour, 1);
    dl->AddLine(ImVec2(p.x, p.y - 5), ImVec2(p.x, p.y + 5), colour, 1);
  }
}

// The left press, its long hold and the right button on the camera view.
void view_mouse(MasterCalCamera* rec, CalPress* press, ImVec2 origin, float s, int32_t limit, bool user) {
  CalUiState& ui = CalUi();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // A press that already belongs to an active widget is ignored, so dragging a control does not
  // also pick a point in the picture.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsAnyItemActive()) {
    press->time = CalNow();
    // Screen to image pixels, the inverse of at(): with origin 100 and scale 0.5 a press at 300
    // gives 400. The scale cannot be zero here, because the view is not hovered unless it is
    // positive.
    press->position = {(mouse.x - origin.x) / s, (mouse.y - origin.y) / s};
    const int32_t answer = PickOrMoveMarkerPoint(rec, press->position, limit, ui.snap_to_corner);
    if (user) {
      // In the user panel the answer decides about the zoom window. An answer of 0 still opens it
      // for smart and Ox4 patterns that have points, and closes it for the others.
      if (answer != 0) {
        ui.zoom_open = true;
      } else if ((smart_entry() || named(rec->pattern_name, "Ox4")) && point_count(rec) > 0) {
        rec->active_point = 0;
        // The zoom window centres on the press position, so this must follow the selected point or
        // the window would show the place that was clicked.
        press->position = rec->points[0].img;
        ui.zoom_open = true;
      } else {
        ui.zoom_open = false;
      }
    }
  }
  // The held press is tested on every pass, and releasing the button sets its time to 0. A short
  // click therefore cannot turn into a long press later.
  if (ImGui::IsMouseDown(ImGuiMouseButton_Left))
    CalApplyLongPress(rec, press, CalNow(), ui.snap_to_corner);
  else
    press->time = 0;
  // Also applies in the master panel, where the same button pans the picture: panning drops the
  // selection.
  if (ImGui::IsMouseDown(ImGuiMouseButton_Right)) rec->active_point = -1;
}

// Two reference points are needed: origin moves with the child's scrolling and serves to place and
// pick points, while child_pos stays fixed and serves the wheel zoom, which adds the pan itself.
struct CameraView {
  ImVec2 origin;  // of the picture on screen
  ImVec2 child_pos;
  bool hovered = false;
};

// The child region with the picture and its name and result text; no picture without pixels.
CameraView begin_camera_view(TQVSVM* core, TQVCamera* cam, MasterCalCamera* rec, float s) {
  // The caller must call EndChild in every case, also when no picture was drawn. The overlays are
  // drawn before that, so they are clipped to this child.
  CameraView v;
  const ImVec2 area = area_pixels(cam);
  float height = s * area.y;
  const float left = ImGui::GetContentRegionAvail().y;
  // Cuts the child to the space left in the window; the rest of a larger picture is reached by
  // scrolling.
  if (left > 0 && left < height) height = left;
  // Without the zero padding the picture would not start in the child's corner, and the pan and
  // the pointer position would be off by the padding. The style is popped right after BeginChild
  // so that nothing else inherits it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // ImGui takes a height of 0 as the remaining space, so an image without pixels asks for one
  // pixel instead.
  ImGui::BeginChild("camview", ImVec2(0, std::max(1.0f, height)), true,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  v.child_pos = ImGui::GetWindowPos();
  v.origin = ImGui::GetCursorScreenPos();
  // Without pixels or a positive scale the view stays unhovered, which keeps view_mouse from
  // dividing by the scale.
  if (area.x > 0 && area.y > 0 && s > 0) {
    qv::ImageFramed(texture_of(cam), ImVec2(area.x * s, area.y * s), ImVec2(cam->area.left, cam->area.top),
                    ImVec2(cam->area.right, cam->area.bottom), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    // a held press keeps the view hovered: the long press and the release are the view's
    v.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  }
  const int32_t k = CalUi().service_camera;
  qv::DrawTextSized(v.origin, font_pixels(), IM_COL32(255, 200, 0, 255),
                    CalUpper(core->cameras[k].name).c_str());
  if (rec->status_text && *rec->status_text)
    qv::DrawTextSized(ImVec2(v.origin.x, v.origin.y + font_pixels()), font_pixels(),
                      IM_COL32(255, 255, 255, 255), rec->status_text);
  CalUi().camera_view_hovered = v.hovered;
  return v;
}

// The scale at which the picture fills the panel's width; 0 without pixels.
float full_width_scale(const TQVCamera* cam) {
  const float w = (float)cam->image_size[0];
  // An image 1280 pixels wide with 640 pixels left in the row gives 0.5. A width of 0 gives 0,
  // which begin_camera_view treats as no picture.
  return w > 0 ? (ImGui::GetWindowContentRegionMax().x - ImGui::GetCursorPosX()) / w : 0;
}

// The caller must have checked that active_point is a valid index, because both buttons read the
// points array through it.
void zoom_picker_row(MasterCalCamera* rec, float scale, int32_t limit) {
  CalPress& press = CalUi().user_press;
  ImGui::SetWindowFontScale(scale);
  const int32_t first = first_point(rec);
  // Index of the last point that can be reached. An Ox4 rear camera limited to 16 points stops at
  // 15.
  const int32_t last = (limit >= 0 ? std::min(limit, point_count(rec)) : point_count(rec)) - 1;
  const float width = ImGui::CalcTextSize("< ").x * 2 + ImGui::CalcTextSize(" 00 ").x + 20;
  ImGui::SetCursorPos(ImVec2((ImGui::GetWindowWidth() - width) / 2, 50));
  if (ImGui::Button("< ")) {
    rec->active_point = std::max(first, rec->active_point - 1);
    // Moves the zoom centre along with the selection. zoom_image runs after this row, so it shows
    // the new point in the same pass.
    press.position = rec->points[rec->active_point].img;
  }
  ImGui::SameLine();
  // Shown counting from 1 and without the checker points: with the first marker at 80, point 83
  // reads as 4.
  ImGui::Text(" %2d ", rec->active_point - first + 1);
  ImGui::SameLine();
  if (ImGui::Button(" >")) {
    rec->active_point = std::min(last, rec->active_point + 1);
    press.position = rec->points[rec->active_point].img;
  }
}

// The zoom image, its fine adjustment and crosshair.
void zoom_image(TQVCamera* cam, MasterCalCamera* rec, ImVec2 zoom) {
  CalUiState& ui = CalUi();
  const ImVec2 area = area_pixels(cam), win = ImGui::GetWindowSize();
  ImGui::SetCursorPos(ImVec2((win.x - zoom.x) / 2, (win.y - zoom.y) / 2));
  // The rectangle comes back as fractions of the camera area. The two lambdas below turn these
  // into texture coordinates, and a mirrored area stays mirrored.
  const rect_f32 r = CalZoomTextureRect(ui.user_press.position, {zoom.x, zoom.y}, {area.x, area.y});
  const auto u = [&](float f) { return cam->area.left + f * (cam->area.right - cam->area.left); };
  const auto v = [&](float f) { return cam->area.top + f * (cam->area.bottom - cam->area.top); };
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImGui::Image(texture_of(cam), zoom, ImVec2(u(r.left), v(r.top)), ImVec2(u(r.right), v(r.bottom)));
  const ImVec2 centre(top_left.x + zoom.x / 2, top_left.y + zoom.y / 2), mouse = ImGui::GetIO().MousePos;
  ImVec2 cross = centre;
  // A small state machine: holding the button makes the cross follow the pointer, releasing it
  // over the image applies the offset once, and leaving the image cancels the drag with the point
  // unchanged.
  if (ImGui::IsItemHovered()) {
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      ui.zoom_dragging = true;
      cross = mouse;
    } else if (ui.zoom_dragging) {
      ui.zoom_dragging = false;
      // The offset is measured from the image centre, which stands for the current position.
      // Releasing 25 screen pixels to the right moves the point 10 image pixels.
      ui.user_press.position =
          CalFineAdjust(ui.user_press.position, {mouse.x, mouse.y}, {centre.x, centre.y});
      // The position changes even without a selection, in which case the drag just moves the
      // zoomed section.
      if (rec->active_point >= 0 && rec->active_point < point_count(rec))
        rec->points[rec->active_point].img = ui.user_press.position;
    }
  } else {
    ui.zoom_dragging = false;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ui.zoom_dragging) dl->AddCircleFilled(cross, 20, IM_COL32(255, 180, 0, 100));
  dl->AddLine(ImVec2(cross.x - 15, cross.y), ImVec2(cross.x + 15, cross.y), IM_COL32(255, 0, 0, 255), 5);
  dl->AddLine(ImVec2(cross.x, cross.y - 15), ImVec2(cross.x, cross.y + 15), IM_COL32(255, 0, 0, 255), 5);
}

void zoom_window(TQVSVM* core, TQVCamera* cam, MasterCalCamera* rec, float scale, int32_t limit) {
  CalUiState& ui = CalUi();
  // Covers the viewport of the first scene view. Without that view no position or size is set, and
  // ImGui places the window itself.
  if (const TQVView* top = core->scene_views[0]) {
    const rect_i16 vp = top->viewport;
    ImGui::SetNextWindowPos(ImVec2(vp.left, vp.top));
    ImGui::SetNextWindowSize(ImVec2((float)(vp.right - vp.left), (float)(vp.bottom - vp.top)));
  }
  ImGui::SetNextWindowBgAlpha(1.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar;
  if (ImGui::Begin("zoom", &ui.zoom_open, flags)) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The picker indexes the points, so it is left out when nothing valid is selected; the zoom
    // image needs just the press position and is drawn either way.
    if (rec->active_point >= 0 && rec->active_point < point_count(rec)) zoom_picker_row(rec, scale, limit);
    // Two thirds of the free space: 900 pixels give an image of 600, in which CalZoomTextureRect
    // shows 240 image pixels.
    zoom_image(cam, rec, ImVec2(avail.x / 1.5f, avail.y / 1.5f));
  }
  // ImGui needs End after each Begin, also when Begin returned false, so this stands outside the
  // condition.
  ImGui::End();
}

}  // namespace

// The table must have room for kServiceMarkerSlots entries. The count is cleared first and set
// again just before success, so callers must go by it: after a rejected detection the table
// already holds new entries.
bool DetectServiceMarker(TQVCamera* camera, qv::rect_candidate* table, int32_t* count) {
  *count = 0;
  if (!camera) return false;
  CAL_V0* rec0 = GetCAL_V0(camera);
  const uint32_t packed = cal_get_gray_image(camera);
  // The size arrives packed, width in the low half and height in the high half: 0x03200500 is 1280
  // by 800. Zero or negative halves are refused below.
  const int16_t w = (int16_t)(packed & 0xFFFF), h = (int16_t)(packed >> 16);
  if (!rec0 || !rec0->gray || w <= 0 || h <= 0) return false;
  qv::rect_detector_state* d = qv::rect_detector();
  // These settings live in state outside this function, so they are written again before each run
  // and do not depend on what an earlier run left there.
  d->working_size = {w, h};
  d->min_segment_size = 8;
  d->straightness_limit = 10.0f;
  // The buffer is on the heap because 500 candidates would weigh on the stack; the smart pointer
  // frees it on every return path.
  std::unique_ptr<qv::rect_candidate[]> items(new qv::rect_candidate[kRectCandidates]);
  qv::rect_candidate_list list{0, kRectCandidates, items.get()};
  qv::marker_detector_alloc();
  const int32_t found = qv::detect_rect_markers(rec0->gray, {w, h}, &list);
  qv::marker_detector_free();
  // Takes the smaller of the two reported numbers and limits it to the slots of the table, so the
  // copy below cannot write past the caller's array.
  const int32_t kept = std::clamp(std::min(found, list.count), 0, kServiceMarkerSlots);
  std::copy(items.get(), items.get() + kept, table);
  if (kept == 0) return false;
  // The refinement works on floats, so the first candidate's corners are converted, moved and
  // stored back as 16 bit integers. The other candidates keep their unrefined corners.
  qv::vec2_f32 corners[4];
  for (int i = 0; i < 4; ++i) corners[i] = {(float)table[0].corners[i].x, (float)table[0].corners[i].y};
  const qv::term_criteria stop{qv::QV_TERM_EPS, 100, 0.001f};
  qv::FindCornerSubPix(rec0->gray, {w, h}, {1, w}, corners, 4, {5, 5}, {0, 0}, &stop, nullptr);
  for (int i = 0; i < 4; ++i)
    table[0].corners[i] = {cal_trunc_i16(corners[i].x), cal_trunc_i16(corners[i].y)};
  const qv::rect_candidate& best = table[0];
  // Accepted when the mean width and height together reach the operator's minimum and the first
  // corner lies in the lower half. With a height of 800 its y must be at least 400.
  if (best.mean_width + best.mean_height >= Operator().rect_min_size && best.corners[0].y >= h / 2) {
    *count = kept;
    return true;
  }
  return false;
}

namespace {

void report_score(const TQVSVM* core, float score) {
  const int32_t k = CalUi().service_camera;
  // A score that is negative, infinite or not a number is reported as a failed fit, although its
  // value is still printed.
  QVSVM_REPORT_OUTCOME(&CalUi().action, std::isfinite(score) && score >= 0,
                       "Fit (%s): confidence score %.2f [low=good]", CalUpper(core->cameras[k].name).c_str(),
                       score);
}

// "Reset Cal" at the right end of the second row: the first row's left end is where "Close"
// and "Back" sit, and a second press there must not reset the camera.
void reset_cal_button(const TQVSVM* core, TQVCamera* cam) {
  const float width = ImGui::CalcTextSize("Reset Cal").x + 2 * ImGui::GetStyle().FramePadding.x;
  const float right = ImGui::GetWindowContentRegionMax().x - width;
  ImGui::SameLine(0, 30);
  // Moves the button to the right edge only when that lies further right than the current place,
  // so in a narrow window it does not cover the buttons before it.
  if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
  if (!ImGui::Button("Reset Cal")) return;
  cal_load_camera_params(cam);
  QVSVM_REPORT_OUTCOME(&CalUi().action, true, "Reset Cal (%s): pose and lens from the configuration",
                       CalUpper(core->cameras[CalUi().service_camera].name).c_str());
}

}  // namespace

// Runs top to bottom in one pass: find the camera, handle the buttons, find the camera again, then
// draw picture, points and zoom. Input on the picture is handled after the drawing, so its effect
// on the picture shows in the next pass.
void DrawUserServicePanel(float scale) {
  TQVSVM* core = core_of();
  TQVCamera* cam = nullptr;
  MasterCalCamera* rec = nullptr;
  if (!panel_subject(core, &cam, &rec)) return;
  CalUiState& ui = CalUi();
  if (ImGui::Button("Back")) {
    ui.service_camera = -1;
    // The record pointer was fetched before the panel closed and is still the camera just left, so
    // its selection is the one cleared.
    rec->active_point = -1;
    ui.zoom_open = false;
    return;
  }
  ImGui::SameLine(0, 30);
  if (ImGui::Button(" Fit ")) {
    ui.zoom_open = false;
    report_score(core, ComputeConfidenceScore(ui.service_camera));
  }
  camera_buttons(core, rec, true);
  // A camera button may have changed the service camera, so cam and rec are fetched anew. Without
  // this the buttons below would act on the previous camera.
  if (!panel_subject(core, &cam, &rec)) return;
  ImGui::Dummy(ImVec2(0, 5));
  if (ImGui::Button("Reset Markers")) {
    RebuildMarkerPoints(rec);
    // The selected index refers to the old set of points and could name another point in the
    // rebuilt one.
    rec->active_point = -1;
  }
  ImGui::SameLine();
  if (ImGui::Button("Set Marker")) rec->active_point = -1;
  if (ui.expert_mode) service_cal_controls(cam);
  reset_cal_button(core, cam);
  DrawActionOutcome(ui.action);
  ImGui::Dummy(ImVec2(0, 5));
  const float s = full_width_scale(cam);
  // This panel derives its scale from the width on each pass, so it overwrites any zoom that the
  // master panel left in the record.
  rec->draw_scale = s;
  const CameraView v = begin_camera_view(core, cam, rec, s);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  DrawMarkerPoints(rec, {v.origin.x, v.origin.y}, IM_COL32(0, 255, 0, 100), s, false);
  // The projection must be renewed before draw_points, or the crosses would show an earlier pose
  // or marker layout.
  CalProjectPoints(rec, cam, rec->points, point_count(rec));
  draw_marker_shapes(dl, rec, v.origin, s);
  const int32_t limit = point_limit(rec, ui.service_camera);
  draw_points(dl, rec, cam, v.origin, s, first_point(rec), limit);
  if (v.hovered) view_mouse(rec, &ui.user_press, v.origin, s, limit, true);
  ImGui::EndChild();
  // The zoom is a window of its own, so it is begun after the child has ended. It uses the
  // selection and press position that view_mouse may just have changed.
  if (ui.zoom_open) zoom_window(core, cam, rec, scale, limit);
}

namespace {

// Right drag pans, the wheel zooms about the pointer.
void master_pan_zoom(MasterCalCamera* rec, const CameraView& v) {
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMouseDragging(ImGuiMouseButton_Right))
    rec->pan = {rec->pan.x - io.MouseDelta.x, rec->pan.y - io.MouseDelta.y};
  if (io.MouseWheel != 0) {
    const CalPanZoom z =
        CalWheelZoomAbout({rec->draw_scale, rec->pan},
                          {io.MousePos.x - v.child_pos.x, io.MousePos.y - v.child_pos.y}, io.MouseWheel);
    rec->draw_scale = z.scale;
    rec->pan = z.pan;
  }
}

void master_buttons(TQVCamera* cam, MasterCalCamera* rec) {
  CalUiState& ui = CalUi();
  if (!Operator().simple_mode) {
    ImGui::SameLine(0, 30);
    if (ImGui::Button("Fit")) {
      // The outlier fit may change the points, so no point stays selected for editing while it
      // runs. The status is set back to idle because it described an earlier calibration.
      rec->active_point = -1;
      ui.camera_status[ui.service_camera] = kCalStatusIdle;
      rec->score = cal_fit_drop_outliers(cam, rec->points, point_count(rec));
      qv::rcm_printf(&rec->status_text, "Confidence Score : %.2f [low=good]", rec->score);
      report_score(g_core.load(), rec->score);
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset Markers")) RebuildMarkerPoints(rec);
  }
  if (ui.expert_mode) service_cal_controls(cam);
  ImGui::SameLine(0, 30);
  ImGui::Checkbox("Snap to Corner", &ui.snap_to_corner);
  ImGui::SameLine(0, 50);
  ImGui::Text("Camera");
}

}  // namespace

void DrawMasterServicePanel() {
  TQVSVM* core = core_of();
  TQVCamera* cam = nullptr;
  MasterCalCamera* rec = nullptr;
  if (!panel_subject(core, &cam, &rec)) return;
  CalUiState& ui = CalUi();
  if (ImGui::Button("Back")) {
    ui.service_camera = -1;
    return;
  }
  master_buttons(cam, rec);
  for (int32_t i = 0; i < CalCameraCount(core); ++i) {
    ImGui::SameLine();
    const std::string label = CalUpper(core->cameras[i].name) + "##cam" + std::to_string(i);
    if (qv::ToggleButton(label.c_str(), i == ui.service_camera)) ui.service_camera = i;
  }
  // Same reason as in the user panel: the loop above may have chosen another camera, whose record
  // and scale are needed from here on.
  if (!panel_subject(core, &cam, &rec)) return;
  DrawActionOutcome(ui.action);
  // CalWheelZoomAbout returns a view with an unusable scale unchanged, so without this reset the
  // wheel could not bring the picture back.
  if (!std::isfinite(rec->draw_scale) || rec->draw_scale <= 0) rec->draw_scale = 1;
  const float s = rec->draw_scale;
  const CameraView v = begin_camera_view(core, cam, rec, s);
  // Called between BeginChild and EndChild, so it scrolls the picture's child and not the panel
  // around it.
  ImGui::SetScrollX(rec->pan.x);
  ImGui::SetScrollY(rec->pan.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  DrawMarkerPoints(rec, {v.origin.x, v.origin.y}, IM_COL32(0, 255, 0, 100), s, false);
  CalProjectPoints(rec, cam, rec->points, point_count(rec));
  // Unlike the user panel, this one starts at point 0 and has no limit, so checker points and all
  // the Ox4 rear points can be edited.
  draw_points(dl, rec, cam, v.origin, s, 0, -1);
  if (v.hovered) {
    master_pan_zoom(rec, v);
    // The local s is passed and not rec->draw_scale, which the wheel may just have changed. The
    // press must be converted with the scale at which the picture was drawn.
    view_mouse(rec, &ui.master_press, v.origin, s, -1, false);
  }
  ImGui::EndChild();
}
