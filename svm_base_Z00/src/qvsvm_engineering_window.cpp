/*
 * Draws the engineering tools window and the log, evaluation and camera-diagnosis panels that its
 * switches open. The controls write straight into the core, the operator settings and the UI
 * state; where a change needs further work, a request or changed flag is raised for other code to
 * act on. DrawEngineeringWindow runs once per frame: it draws the main window block by block, then
 * the panels, so a switch clicked in the window takes effect in the same frame. The public helpers
 * hold the arithmetic and the menu steps behind the controls.
 */
#include "qvsvm_engineering_window.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calib/qvsvm_cal_ui.h"
#include "calib/qvsvm_evaluation.h"
#include "capture/qvsvm_capture.h"
#include "frame/qvsvm_window_layout.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_log_ring.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_qv_config.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_selection.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render.h"
#include "render/qvsvm_render_resources.h"
#include "scene/qvsvm_classes.h"

namespace {

// Multiplying by this turns radians into degrees, dividing turns degrees into radians.
constexpr double kDegrees = 180.0 / M_PI;
constexpr const char* kFormat = "%.3f";

// --- small control helpers: the window's drags carry speed, range and format ---

bool check(const char* label, uint8_t* value) {
  // ImGui edits a bool, so the byte goes through a copy. It is written back on a click only, which
  // leaves a nonzero value other than 1 untouched by mere drawing.
  bool b = *value != 0;
  const bool changed = ImGui::Checkbox(label, &b);
  if (changed) *value = b ? 1 : 0;
  return changed;
}

// The same for a switch shared between threads: a frame without a click stores nothing, so a value
// set elsewhere is not overwritten by drawing.
bool check(const char* label, std::atomic<bool>* value) {
  bool b = value->load();
  const bool changed = ImGui::Checkbox(label, &b);
  if (changed) value->store(b);
  return changed;
}

// ImGui reads three floats from the address of x, so x, y and z must lie next to each other. Equal
// limits of 0 and 0 mean no limit.
bool drag3(const char* label, vec3_f32* v, float speed) {
  return ImGui::DragFloat3(label, &v->x, speed, 0, 0, kFormat);
}

bool drag4(const char* label, tag_vec4_f32* v, float speed) {
  return ImGui::DragFloat4(label, &v->x, speed, 0, 0, kFormat);
}

// --- the blocks of the window, in their order ---

void draw_window_switches(TQVSVM* core) {
  OperatorSettings& s = Operator();
  check("Camera Input Diagnosis", &core->camera_diagnosis);
  check("Master Cal UI", &core->master_cal_panel);
  ImGui::SameLine();
  check("Master Cal view UI", &core->user_cal_open);
  ImGui::SameLine();
  check("User Cal UI", &core->user_cal_open);
  ImGui::Checkbox("simple mode", &s.simple_mode);
  ImGui::SameLine();
  check("Log messages", &core->log_window);
  ImGui::SameLine();
  check("Object Detection", &core->object_detection);
  check("Evaluation", &core->evaluation);
}

void draw_texture_controls() {
  OperatorSettings& s = Operator();
  ImGui::Checkbox("Texture_editmode", &s.texture_edit_mode);
  // The button only raises the request; it is neither carried out nor lowered in this window.
  if (ImGui::Button("Capture_texture")) s.texture_capture_request = true;
  ImGui::DragFloat("offset ratio", &s.texture_offset_ratio, 0.01f, 0, 1, "%.3f");
  ImGui::DragInt("offset pos", &s.texture_offset_pos, 1, -1, 1000, "%d");
  ImGui::DragInt("offset pos_std", &s.texture_offset_deviation, 1, -1, 1000, "%d");
  if (ImGui::Button("OImage")) s.image_dump_request = true;
  ImGui::Checkbox("capture video every sec", &s.video_capture);
  if (s.video_capture) ImGui::DragInt("frame/sec", &s.video_capture_fps, 1, 1, 100, "%d");
}

void draw_frame_controls(TQVSVM* core) {
  ImGuiIO& io = ImGui::GetIO();
  // A value typed into a drag control with Ctrl+click is not held to the drag's limits. The clamp
  // restores the lower one, since a scale near 0 would leave the window's text unreadable and hard
  // to set back.
  if (ImGui::DragFloat("Font Scale", &io.FontGlobalScale, 0.005f, 0.3f, 2.0f, "%.2f"))
    io.FontGlobalScale = ClampFontScale(io.FontGlobalScale);
  ImGui::ColorEdit3("clear color", core->clear_colour);
  const float ms = core->frame_times.average_ms;
  ImGui::Text("Average elapsed time (%.1f msec, %.1f FPS)", ms, FramesPerSecond(ms));
  ImGui::DragFloat("Target FPS", &core->target_fps, 0.1f, 0.1f, 100, "%.3f");
  // The test keeps a frame rate of 0 from being divided by; at 50 frames per second the text shows
  // 20 ms.
  ImGui::Text("Application average %.3f ms/frame (%.1f FPS)",
              io.Framerate > 0 ? 1000.0f / io.Framerate : 0.0f, io.Framerate);
}

void draw_steering_and_gear(TQVSVM* core) {
  OperatorSettings& s = Operator();
  ImGui::Checkbox("Sync steernig wheel to viewpoint", &s.steering_sync);
  QV_VEHICLE_INPUT* in = core->input;
  const QV_VEHICLE_SPEC* spec = core->vehicle;
  // The slider is drawn only when both records exist, because its value comes from one and its two
  // ends from the other.
  if (in && spec &&
      ImGui::SliderFloat("Steering Wheel", &in->steering, spec->steering_wheel_cw, spec->steering_wheel_ccw,
                         "%.3f")) {
    // The text is kept in the settings, so it stays on screen in the frames where the slider does
    // not move.
    snprintf(s.turn_radius_text, sizeof s.turn_radius_text, "Rotate radius = %f",
             SteeringToTurnRadius(in->steering, spec));
    SyncViewToSteering();
  }
  ImGui::TextUnformatted(s.turn_radius_text);
  static constexpr const char* kGearLabels[7] = {"P", "R", "N", "D", "T", "FR", "BK"};
  // Paired with the labels by position, so both arrays must keep the same order and length: "FR"
  // sends 'f' and "BK" sends 'b'.
  static constexpr char kGears[7] = {'P', 'R', 'N', 'D', 'T', 'f', 'b'};
  for (int i = 0; i < 7; ++i) {
    if (i) ImGui::SameLine();
    // The button call stands before the null test so that the row is drawn even without an input
    // record; a press then does nothing.
    if (ImGui::Button(kGearLabels[i]) && in) in->gear = kGears[i];
  }
  if (in) {
    ImGui::Text("Gear: %c", in->gear);
    ImGui::Text("Speed: %.1fkm/h", in->second);
  }
  CamView2DState& v = CamView2D();
  ImGui::DragFloat("Front deg", &v.preset, 0.01f, 0, 270, "%.3f");
  ImGui::DragFloat("Front zoom", &v.zoom, 0.01f, 0.4f, 2.0f, "%.3f");
  ImGui::DragFloat2("Front position", v.position, 0.01f, 0, 0, "%.3f");
}

void draw_kavis_row() {
  QvUiState& ui = UiState();
  if (ImGui::Button("KAVIS Test")) SelectRoleViewMode(true);
  ImGui::SameLine();
  if (ImGui::Button("KAVIS menu show")) ToggleMenuMode();
  ImGui::SameLine();
  // The two move buttons shift the menu position around its ring; "KAVIS enter" acts on the
  // position they left.
  if (ImGui::Button("KAVIS menu move right"))
    ui.settings_backup_position = KavisMoveRight(ui.settings_backup_position);
  ImGui::SameLine();
  if (ImGui::Button("KAVIS menu move left"))
    ui.settings_backup_position = KavisMoveLeft(ui.settings_backup_position);
  ImGui::SameLine();
  if (ImGui::Button("KAVIS enter")) KavisEnter();
  ImGui::SameLine();
  if (ImGui::Button("emergency")) ApplyTriggerViewMode(8);
}

void draw_parking_sensor_tests(TQVSVM* core) {
  OperatorSettings& s = Operator();
  // These buttons write the same switch as the "3D PDC" box under the guide-line header.
  if (ImGui::Button("Enable pdc")) core->switches.pdc_3d = 1;
  ImGui::SameLine();
  if (ImGui::Button("disable pdc")) core->switches.pdc_3d = 0;
  ImGui::Checkbox("Enable Engineering test about PDC", &s.pdc_test);
  // The levels keep their values while the test is off; they are merely not shown.
  if (!s.pdc_test) return;
  for (int i = 0; i < 8; ++i) {
    char label[32];
    // The number makes each label different, as ImGui identifies a control by its label.
    snprintf(label, sizeof label, "pdc test aa %d", i);
    ImGui::DragInt(label, &s.pdc_test_levels[i], 1, 0, 4, "%d");
  }
}

void draw_grid_controls(TQVSVM* core) {
  OperatorSettings& s = Operator();
  TQVGrid& g = core->grid;
  bool changed = check("Show grid", &g.visible);
  // Copied every time the block is drawn, so the operator's setting follows the grid even when
  // other code changed its visibility.
  s.show_grid = g.visible != 0;
  if (g.visible) {
    // ImGui needs the numbers of one control side by side, so the fields are gathered into arrays
    // here and written back below. The order left, front, right, rear has to match in both places.
    float origin[2] = {g.origin_x, g.origin_y};
    int32_t range[4] = {g.left, g.front, g.right, g.rear};
    float size[2] = {g.cell_width, g.cell_depth};
    if (ImGui::DragFloat2("Grid Origin (x,y)", origin, 1, 0, 0, "%.3f")) changed = true;
    if (ImGui::DragInt4("Grid Range (left, front, right, rear)", range, 1, -1, 60, "%d")) changed = true;
    if (ImGui::DragFloat2("Grid Size (x,y)", size, 1, 0, 0, "%.3f")) changed = true;
    if (ImGui::ColorEdit4("Grid Color", g.colour)) changed = true;
    g.origin_x = origin[0], g.origin_y = origin[1];
    g.left = range[0], g.front = range[1], g.right = range[2], g.rear = range[3];
    g.cell_width = size[0], g.cell_depth = size[1];
  }
  // Raised but not lowered here: assigning changed directly would wipe out a request still waiting
  // from an earlier frame.
  if (changed) s.grid_changed = true;
}

void draw_display_controls(TQVSVM* core) {
  // The type tag must match the 16-bit elements of the array, and null limits leave the drag
  // unbounded. Element 2 is the width that DisplayResolutionText compares with 1920.
  ImGui::DragScalarN("display_rect", ImGuiDataType_S16, core->display_rect, 4, 1, nullptr, nullptr, "%d");
  ImGui::DragFloat("border_thickness", &core->border_thickness, 1, 0, 20, "%.3f");
}

void draw_bumper_eraser() {
  // A closed header answers false, so its controls are neither drawn nor able to change anything.
  if (!ImGui::CollapsingHeader("Eraser for guide line under vehicle bumper")) return;
  OperatorSettings& s = Operator();
  ImGui::Checkbox("Enable bezier crv", &s.bezier_curve);
  if (s.bezier_curve) DrawBuildBezierControls();
  ImGui::DragFloat("Line width", &s.bezier_line_width, 0.1f, 2, 100, "%.3f");
  ImGui::DragFloat4("test color control", s.bezier_test_colour, 0.01f, 0, 1, "%.3f");
  for (int i = 0; i < 4; ++i) {
    char label[32];
    snprintf(label, sizeof label, "control position%d", i);
    ImGui::DragFloat3(label, s.bezier_points[i], 0.01f, -2, 2, "%.3f");
  }
}

void draw_demo_switch(TQVSVM* core) {
  // The mode is reached through a pointer that may be null; the box is then left out.
  if (!core->demo_mode) return;
  bool on = *core->demo_mode == qv::QV_TRUE;
  if (ImGui::Checkbox("Demo Mode", &on)) *core->demo_mode = on ? qv::QV_TRUE : qv::QV_FALSE;
}

void draw_cal_header(TQVSVM* core) {
  if (!ImGui::CollapsingHeader("Cal")) return;
  if (ImGui::Button("Cal view")) ApplyCalView(core);
  OperatorSettings& s = Operator();
  ImGui::DragFloat("cal_ftol", &s.cal_ftol, 1, 0, 0, "%.3f");
  ImGui::DragFloat("cal_xtol", &s.cal_xtol, 1, 0, 0, "%.3f");
  ImGui::DragFloat("cal_gtol", &s.cal_gtol, 1, 0, 0, "%.3f");
  ImGui::DragFloat("cal_epsfcn", &s.cal_epsfcn, 1, 0, 0, "%.3f");
}

void draw_vehicle_size(TQVSVM* core) {
  ImGui::Separator();
  // The three values are edited through the address of length, so width and height must follow it
  // directly in the record.
  if (core->vehicle &&
      ImGui::DragFloat3("CAR length/width/height", &core->vehicle->length, 10, 500, 8000, "%.3f"))
    Operator().vehicle_size_changed = true;
  ImGui::Separator();
}

// The view node of one view; the second variant (views 2 and 3 under "3D PDC") edits the
// same fields under its own labels.
void draw_view_node(TQVSVM* core, int index, bool first_variant) {
  TQVView* v = core->scene_views[index];
  if (!v) return;
  char title[96];
  // The title also serves as the node's ImGui identity, so a view whose name changes counts as a
  // new node.
  snprintf(title, sizeof title, "View %d: %s", index, v->name ? v->name : "");
  if (!ImGui::TreeNode(title)) return;
  check("visible", &v->visible);
  ImGui::DragFloat4("layout", &v->layout.left, 0.001f, 0, 0, kFormat);
  drag4(first_variant ? "look.eye" : "look_f.eye", &v->eye, 5);
  drag4(first_variant ? "look.at" : "look_f.at", &v->target, 5);
  drag4(first_variant ? "look.up" : "look_f.up", &v->up, 0.1f);
  if (first_variant) ImGui::DragFloat("fov", &v->fov, 0.1f, 0, 0, kFormat);
  // Worked out afresh from eye and target in each drawn frame, so the drags above show here at
  // once.
  SphericalEye s = EyeAroundTarget(v->eye, v->target);
  bool moved = ImGui::DragFloat("eye dist", &s.distance, 1, 0, 0, kFormat);
  // Using |= draws all three drags in the same frame even after the first one moved.
  moved |= ImGui::DragFloat("eye yaw", &s.yaw, 1, 0, 0, kFormat);
  moved |= ImGui::DragFloat("eye pitch", &s.pitch, 1, 0, 90, kFormat);
  // Written back only after a drag; converting there and back in every frame would let rounding
  // errors creep into the eye.
  if (moved) PlaceEyeAroundTarget(s, v->target, &v->eye);
  check("perspective", &v->perspective);
  OperatorSettings& op = Operator();
  if (v->perspective) {
    // Edits the same field as the "fov" drag above.
    ImGui::DragFloat("fov_degree", &v->fov, 1, 0, 0, kFormat);
    // These three values belong to the operator settings rather than to the view, so every
    // perspective node shows the same ones.
    ImGui::DragFloat3("fov_rad, aspect, znear, zfar", op.projection, 1, 0, 0, kFormat);
  } else if (first_variant && index == 0) {
    // With index 0 this is the same view as v. Its orthographic area feeds the projection
    // surfaces, which is why they are rebuilt on a change.
    TQVView* first = core->scene_views[0];
    if (ImGui::DragFloat4("left rigth top bottom(ortho projection area)", &first->ortho.left, 1, 0, 0,
                          kFormat))
      core->RebuildProjSurfaces();
  }
  // Required once for each TreeNode that answered true, so no return may be added between the two.
  ImGui::TreePop();
}

void draw_guide_lines_header(TQVSVM* core) {
  if (!ImGui::CollapsingHeader("Guide lines & CAN & 3D PDC")) return;
  OperatorSettings& s = Operator();
  QV_DISPLAY_SWITCHES& sw = core->switches;
  check("Dynamic", &sw.dynamic);
  ImGui::SameLine();
  check("Sweep", &sw.sweep);
  ImGui::SameLine();
  check("Static", &sw.static_lines);
  if (sw.static_lines) {
    ImGui::SameLine();
    // Collects the changes of shape and distance; the colours are left out because they do not
    // raise the flag below.
    bool size = ImGui::Checkbox("rect type", &s.guide_rect_type);
    size |= ImGui::DragFloat("Guide line width", &s.guide_line_width, 1, 10, 1000, kFormat);
    for (int i = 0; i < 3; ++i) {
      char guide[16], colour[16];
      snprintf(guide, sizeof guide, "Guide%d", i);
      snprintf(colour, sizeof colour, "Color%d", i);
      size |= ImGui::DragFloat(guide, &s.guide_distances[i], 10, 0, 0, kFormat);
      ImGui::ColorEdit4(colour, s.guide_colours[i]);
    }
    // Guide-line changes share the flag that a change of the vehicle's dimensions raises.
    if (size) s.vehicle_size_changed = true;
  }
  ImGui::Checkbox("outline", &s.outline);
  ImGui::SameLine();
  check("select model", &sw.list_mode);
  ImGui::SameLine();
  check("3D PDC", &sw.pdc_3d);
  ImGui::SameLine();
  check("CAN Module", &sw.can_module);
  ImGui::SameLine();
  check("Color Correctionn", &sw.colour_correction);
  // The rest needs both the switch and a layout record; without either the block ends here,
  // including the nodes of views 2 and 3.
  if (!sw.pdc_3d || !core->pdc_layout) return;
  QV_PDC_LAYOUT& p = *core->pdc_layout;
  // The order of the names is the order of the elements in front_pos and rear_pos, so one cannot
  // be rearranged alone.
  static constexpr const char* kSides[4] = {"left", "center left", "center right", "right"};
  for (int i = 0; i < 4; ++i) {
    char label[64];
    snprintf(label, sizeof label, "pos_pdc : front %s", kSides[i]);
    drag3(label, &p.front_pos[i], 1);
  }
  for (int i = 0; i < 4; ++i) {
    char label[64];
    snprintf(label, sizeof label, "pos_pdc : rear %s", kSides[i]);
    drag3(label, &p.rear_pos[i], 1);
  }
  static constexpr const char* kSideSensors[4] = {"front left", "front right", "rear left", "rear right"};
  for (int i = 0; i < 4; ++i) {
    char label[64];
    snprintf(label, sizeof label, "pos_pdc : side %s", kSideSensors[i]);
    drag3(label, &p.side_pos[i], 1);
  }
  drag3("scale_pdc : front", &p.scale_pdc[0], 1);
  drag3("scale_pdc : rear", &p.scale_pdc[1], 1);
  drag3("scale_pdc : side", &p.scale_pdc[2], 1);
  drag3("2D front view : look_at_offset", &p.front_2d_lookat_offset, 1);
  drag3("2D rear view : look_at_offset", &p.rear_2d_lookat_offset, 1);
  draw_view_node(core, 2, false);
  draw_view_node(core, 3, false);
}

void draw_car_model_header(TQVSVM* core) {
  if (!ImGui::CollapsingHeader("Car model")) return;
  OperatorSettings& s = Operator();
  QV_DISPLAY_SWITCHES& sw = core->switches;
  ImGui::Checkbox("2D Car", &s.car_2d);
  ImGui::SameLine();
  check("3DView Car", &sw.car_3d);
  ImGui::SameLine();
  check("TopView Car", &sw.car_top);
  ImGui::SameLine();
  check("Custom Car", &sw.switch_8);
  ImGui::SameLine();
  ImGui::Checkbox("Plane", &s.plane);
  check("Cull Face", &sw.cull_face);
  // Radio buttons work on an int, so the setting goes through a copy. The numbers 0, 1 and 2
  // passed below become the enum's values as they are.
  int shading = (int)s.shading;
  ImGui::RadioButton("Matte", &shading, 0);
  ImGui::SameLine();
  ImGui::RadioButton("Phong", &shading, 1);
  ImGui::SameLine();
  ImGui::RadioButton("Reflect", &shading, 2);
  s.shading = (VehicleShading)shading;
  ImGui::SameLine();
  ImGui::Checkbox("Wheel roll", &s.wheel_roll);
  ImGui::SameLine();
  ImGui::Checkbox("Wheel Stear", &s.wheel_steer);
  ImGui::ColorEdit4("Shell color", s.shell_colour);
  ImGui::ColorEdit4("Glass color", s.glass_colour);
}

void draw_backplane_controls() {
  OperatorSettings& s = Operator();
  ImGui::Checkbox("Backplane", &s.backplane);
  ImGui::DragFloat4("x,y,z,blend", s.xyz_blend, 1, 0, 0, kFormat);
  ImGui::DragFloat("Cropview scale", &s.crop_view_scale, 0.001f, 0, 0, kFormat);
}

// The side indexes the name tables and the settings without a check, so it must be 0 or 1.
void draw_bvm_node(int side) {
  static constexpr const char* kNodes[2] = {"BVM left view", "BVM right view"};
  static constexpr const char* kLayouts[2] = {"bvm left view layout", "bvm right view layout"};
  static constexpr const char* kEyes[2] = {"look.eye0", "look.eye1"};
  static constexpr const char* kAts[2] = {"look.at0", "look.at1"};
  if (!ImGui::TreeNode(kNodes[side])) return;
  OperatorSettings& s = Operator();
  ImGui::DragInt4(kLayouts[side], s.bvm_layout[side], 1, 0, 3840, "%d");
  ImGui::DragFloat4(kEyes[side], s.bvm_eye[side], 1, 0, 0, kFormat);
  ImGui::DragFloat4(kAts[side], s.bvm_at[side], 1, 0, 0, kFormat);
  // The edited ints are copied into the 16-bit rectangle while the node is open. The drag's upper
  // limit of 3840 fits well within 16 bits.
  for (int i = 0; i < 4; ++i) s.bvm_rect[side][i] = (int16_t)s.bvm_layout[side][i];
  ImGui::TreePop();
}

void draw_views_headers(TQVSVM* core) {
  if (ImGui::CollapsingHeader("Views")) {
    draw_view_node(core, 0, true);
    draw_view_node(core, 1, true);
  }
  if (ImGui::CollapsingHeader("Views BVM")) {
    draw_bvm_node(0);
    draw_bvm_node(1);
  }
}

void draw_2d_view_adjust() {
  if (!ImGui::CollapsingHeader("2D View Adjust")) return;
  CamView2DState& state = CamView2D();
  SingleCamViewParams& p = state.main;
  bool flip = state.mirror != 0;
  // The mirror field is written on a click only and then holds exactly 0 or 1.
  if (ImGui::Checkbox("flip", &flip)) state.mirror = flip ? 1 : 0;
  ImGui::DragFloat3("phy origin", p.centre, 1, -14000, 14000, kFormat);
  ImGui::DragFloat3("phy ref0", p.line_start, 10, -100000, 100000, kFormat);
  ImGui::DragFloat3("phy ref1", p.line_end, 10, -100000, 100000, kFormat);
  ImGui::DragFloat2("vp origin", p.translation, 0.01f, -10, 10, kFormat);
  ImGui::DragFloat2("vp ref_dir", p.direction, 0.01f, -10, 10, kFormat);
  ImGui::DragFloat2("scale", p.scale, 0.1f, -10, 10, kFormat);
}

void show_capture_driver_ui(TQVSVM* core) {
  for (int32_t i = 0; i < qv::rcm_length(core->capture_drivers); ++i) {
    // The list stores untyped pointers; an empty place or a driver without a set function is
    // passed over.
    auto* driver = static_cast<TQVVideoCaptureDriver*>(core->capture_drivers[i].data);
    // Sent to each driver whenever the window's contents are drawn, not just once on opening.
    if (driver && driver->iface.set) driver->iface.set(nullptr, "show", "ui");
  }
}

void draw_window_contents(TQVSVM* core) {
  draw_window_switches(core);
  draw_texture_controls();
  draw_frame_controls(core);
  draw_steering_and_gear(core);
  draw_kavis_row();
  draw_parking_sensor_tests(core);
  draw_grid_controls(core);
  draw_display_controls(core);
  draw_bumper_eraser();
  draw_demo_switch(core);
  draw_cal_header(core);
  draw_vehicle_size(core);
  draw_guide_lines_header(core);
  draw_car_model_header(core);
  draw_backplane_controls();
  draw_views_headers(core);
  draw_2d_view_adjust();
  show_capture_driver_ui(core);
}

// While the switch is on the evaluation window is opened again every frame: its close box
// only hides it until the next one.
void draw_evaluation(TQVSVM* core) {
  bool& open = Evaluation().open;
  if (core->evaluation.load()) {
    open = true;
    DrawCalibrationEvaluation(core);
  } else if (open) {
    open = false;
  }
}

void draw_camera_input_panel(TQVSVM* core) {
  if (!core->camera_diagnosis.load()) return;
  // A local flag that starts true in each frame; when the panel clears it, the close is passed on
  // to the switch, which is what lasts.
  bool open = true;
  process_calib_ui(core, &open);
  if (!open) core->camera_diagnosis.store(false);
}

}  // namespace

// The positions form a ring of 0, 1 and 2: a step right from 2 gives 0, and a step left from 0
// gives 2.
int32_t KavisMoveRight(int32_t position) { return position + 1 > 2 ? 0 : position + 1; }
int32_t KavisMoveLeft(int32_t position) { return position - 1 < 0 ? 2 : position - 1; }

// Positions 0 and 1 write just the backup settings, so the choice does not reach the live settings
// until position 2 is entered.
void KavisEnter() {
  QvUiState& ui = UiState();
  switch (ui.settings_backup_position) {
    case 0:
    case 1:
      ui.settings_backup.view_mode = (uint8_t)ui.settings_backup_position;
      break;
    case 2:
      LoadOrSaveQvConfig(0, &ui.settings_backup);
      // Copied after the configuration call, so whatever that call leaves in the backup becomes
      // the live settings; the menu closes last.
      memcpy(&ui.settings, &ui.settings_backup, sizeof ui.settings);
      ui.menu_mode = false;
      break;
    default:
      break;
  }
}

// Holds the lower limit alone: 0.1 becomes 0.3, while 2.5 stays 2.5.
float ClampFontScale(float scale) { return scale < 0.3f ? 0.3f : scale; }

// Turns the eye's offset from the target into distance, yaw and pitch in degrees. An offset of (0,
// 3, 4) gives distance 5, yaw 90 and a pitch of about 53.13.
SphericalEye EyeAroundTarget(const tag_vec4_f32& eye, const tag_vec4_f32& target) {
  SphericalEye s;
  const double dx = eye.x - target.x, dy = eye.y - target.y, dz = eye.z - target.z;
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  // With the eye on the target there is no direction, and dz / d would divide by zero; the default
  // values are answered.
  if (d <= 0) return s;
  s.distance = (float)d;
  s.yaw = (float)(std::atan2(dy, dx) * kDegrees);
  // Rounding may push the ratio slightly past 1, where asin would give NaN; the clamp prevents
  // that.
  s.pitch = (float)(std::asin(std::clamp(dz / d, -1.0, 1.0)) * kDegrees);
  return s;
}

// The inverse of EyeAroundTarget: distance 5, yaw 90 and pitch 53.13 give a horizontal radius of 3
// and an offset of (0, 3, 4). The eye's fourth component is left alone. At pitch 90 the radius is
// practically zero, so the yaw may be lost when it is next read from the eye.
void PlaceEyeAroundTarget(const SphericalEye& s, const tag_vec4_f32& target, tag_vec4_f32* eye) {
  const double yaw = s.yaw / kDegrees, pitch = s.pitch / kDegrees;
  const double r = s.distance * std::cos(pitch);
  eye->x = (float)(target.x + r * std::cos(yaw));
  eye->y = (float)(target.y + r * std::sin(yaw));
  eye->z = (float)(target.z + s.distance * std::sin(pitch));
}

// A time of 0 answers 1000 in place of a division by zero; 25 ms gives 40.
float FramesPerSecond(float frame_ms) { return frame_ms == 0 ? 1000.0f : 1000.0f / frame_ms; }

void ApplyCalView(TQVSVM* core) {
  TQVView* v = core ? core->scene_views[0] : nullptr;
  // A null core leaves v null, so testing v first protects the access to core->vehicle.
  if (!v || !core->vehicle) return;
  const float L = core->vehicle->length;
  // The eye looks straight down along z, so the up vector must lie across that direction; y serves
  // here. For a length of 4000 the target is (0, 2000, 0) and the eye sits 10000 above it.
  v->up = {0, 1, 0, 0};
  v->target = {0, L / 2, 0, 1};
  v->eye = {0, L / 2, 10000, 1};
  v->layout = {0, 0, 0, 0};
  v->viewport.right = 1600;
  v->viewport.bottom = 1600;
  if (core->scene_views[1]) core->scene_views[1]->visible = 0;
  // nothing takes the hidden view's place
  Resources().switches.single_camera_view = false;
  TQVGrid& g = core->grid;
  g.visible = 1;
  g.cell_width = 420, g.cell_depth = 420;
  g.left = -9, g.front = 17, g.right = 9, g.rear = -7;
  // The grid fields were written without their controls, so the mirrored setting and the changed
  // flag have to be set by hand.
  Operator().show_grid = true;
  Operator().grid_changed = true;
}

// The message column takes what the five others leave, as 20 + 60 + 130 + 130 + 80 is 420. A width
// of 1000 gives the offsets 0, 20, 80, 660, 790, 920 and 1000. Below 420 the message width turns
// negative and the offsets no longer rise.
void AlignedLogColumns(float window_width, float offsets[7]) {
  const float widths[6] = {20, 60, window_width - 420, 130, 130, 80};
  offsets[0] = 0;
  for (int i = 0; i < 6; ++i) offsets[i + 1] = offsets[i] + widths[i];
}

void DrawLogWindow(TQVSVM* core) {
  if (!core->log_window.load()) return;
  OperatorSettings& s = Operator();
  PlaceNextWindowFirstUse(WindowSlot::kLog);
  // The setting is a percentage, ImGui expects 0 to 1.
  ImGui::SetNextWindowBgAlpha(s.log_background_alpha / 100.0f);
  bool open = true;
  if (ImGui::Begin("Log", &open)) {
    // a window shown again starts with the message column as wide as the window allows
    if (ImGui::IsWindowAppearing()) s.log_align_request = true;
    ImGui::Checkbox("Auto scroll", &s.log_auto_scroll);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::DragFloat("Background alpha(%)", &s.log_background_alpha, 1, 0, 100, kFormat);
    ImGui::SameLine();
    if (ImGui::Button("Align columns")) s.log_align_request = true;
    ImGui::BeginChild("##ScrollingRegion");
    ImGui::Columns(6);
    if (s.log_align_request) {
      float offsets[7];
      AlignedLogColumns(ImGui::GetWindowWidth(), offsets);
      // Only the five inner borders are set: the first offset is the left edge and the seventh the
      // right one.
      for (int i = 1; i < 6; ++i) ImGui::SetColumnOffset(i, offsets[i]);
      // Lowered after one use, so that columns dragged by hand keep their widths.
      s.log_align_request = false;
    }
    LogRing& ring = CoreLogRing();
    // The clipper limits the work to the rows in view, so a long log costs no more per frame than
    // a short one.
    ImGuiListClipper clipper;
    clipper.Begin(ring.size());
    while (clipper.Step()) {
      for (const LogRingEntry& e :
           ring.CopyRows(clipper.DisplayStart, clipper.DisplayEnd - clipper.DisplayStart)) {
        // Each row must end with its sixth NextColumn call, or the next row would start in the
        // wrong column.
        ImGui::Text("%c", e.level);
        ImGui::NextColumn();
        ImGui::Text("%6d", e.counter);
        ImGui::NextColumn();
        // Printed unformatted, so a percent sign in a message is not taken for a format.
        ImGui::TextUnformatted(e.message.c_str());
        ImGui::NextColumn();
        ImGui::TextUnformatted(e.function.c_str());
        ImGui::NextColumn();
        ImGui::TextUnformatted(e.file.c_str());
        ImGui::NextColumn();
        ImGui::Text("%d", e.line);
        ImGui::NextColumn();
      }
    }
    // The ring is asked only while auto scroll is on. The call comes after the rows, when the
    // cursor stands at the end of the list.
    if (s.log_auto_scroll && ring.TakeNewLine()) ImGui::SetScrollHereY(1.0f);
    // Back to one column before the child ends, since the column layout was opened inside it.
    ImGui::Columns(1);
    ImGui::EndChild();
  }
  // ImGui requires End even when Begin answered false, so it stands outside the condition.
  ImGui::End();
  if (!open) core->log_window.store(false);
}

void DrawEngineeringWindow(TQVSVM* core, bool* open) {
  if (!core) return;
  PlaceNextWindowFirstUse(WindowSlot::kEngineering);
  // its widest rows (the menu test buttons) are reached by scrolling in a narrow column
  if (ImGui::Begin("Quelvo SVM Engineering Tools", open, ImGuiWindowFlags_HorizontalScrollbar))
    draw_window_contents(core);
  ImGui::End();
  // Drawn outside the main window's Begin and End, so these windows stay visible while it is
  // collapsed.
  DrawBuildBezierWindow();
  DrawLogWindow(core);
  // Called whatever the switch says, because it also lowers the evaluation window's own flag once
  // the switch is off.
  draw_evaluation(core);
  draw_camera_input_panel(core);
}
