#pragma once
// The operator switches and settings that the engine reads and the operator windows edit,
// one process-wide record at their start values. The labels are those of the windows.
#include <cstdint>

enum class VehicleShading : uint8_t { kMatte, kPhong, kReflect };

struct OperatorSettings {
  // engineering window
  bool plane = false;                                              // "Plane": keep the top-view mesh
  bool backplane = false;                                          // "Backplane"
  bool outline = false;                                            // "outline"
  float xyz_blend[4] = {78000.0f, 15000.0f, 34000.0f, -25000.0f};  // "x,y,z,blend"
  VehicleShading shading = VehicleShading::kMatte;                 // "Matte" / "Phong" / "Reflect"
  bool wheel_roll = false;                                         // "Wheel roll"
  bool wheel_steer = false;                                        // "Wheel Stear"
  bool texture_edit_mode = false;                                  // "Texture_editmode"
  bool bezier_curve = false;                                       // "Enable bezier crv"
  bool pdc_test = false;                                           // "Enable Engineering test about PDC"
  int32_t pdc_test_levels[8] = {0, 0, 0, 0, 0, 0, 0, 0};           // "pdc test aa %d", 0 to 4
  bool show_grid = false;                                          // "Show grid"
  bool grid_changed = true;                                        // a grid control changed
  float texture_offset_ratio = 0.8f;                               // "offset ratio"
  int32_t texture_offset_pos = 171;                                // "offset pos"
  int32_t texture_offset_deviation = 10;                           // "offset pos_std"
  bool texture_capture_request = false;                            // "Capture_texture"
  bool image_dump_request = false;                                 // "OImage"
  bool video_capture = false;                                      // "capture video every sec"
  int32_t video_capture_fps = 1;                                   // "frame/sec"
  bool steering_sync = false;                                      // "Sync steernig wheel to viewpoint"
  char turn_radius_text[64] = " ";                                 // "Rotate radius = %f"
  float bezier_line_width = 2.0f;                                  // "Line width"
  float bezier_test_colour[4] = {1, 0, 0, 1};                      // "test color control"
  float bezier_points[4][3] = {{-1, -0.39f, 0}, {-0.5f, -1, 0}, {0.5f, -1, 0}, {1, -0.39f, 0}};
  bool guide_rect_type = false;                // "rect type"
  float guide_line_width = 50.0f;              // "Guide line width"
  float guide_distances[3] = {200, 300, 500};  // "Guide0" .. "Guide2"
  float guide_colours[3][4] = {{1, 0, 0, 0.3f}, {1, 1, 0, 0.3f}, {0, 1, 0, 0.3f}};
  bool vehicle_size_changed = false;     // vehicle size or guide lines changed
  bool car_2d = true;                    // "2D Car"
  float shell_colour[4] = {0, 0, 0, 0};  // "Shell color"
  float glass_colour[4] = {0, 0, 0, 0};  // "Glass color"
  float crop_view_scale = 1.25f;         // "Cropview scale"
  int32_t bvm_layout[2][4] = {{60, 100, 930, 620}, {990, 100, 1920, 620}};  // "bvm left/right view layout"
  float bvm_eye[2][4] = {{-5170, 0, 0, 0}, {5170, 0, 125, 0}};              // "look.eye0", "look.eye1"
  float bvm_at[2][4] = {{-2760, -11925, 0, 0}, {2760, -11925, 0, 0}};       // "look.at0", "look.at1"
  int16_t bvm_rect[2][4] = {};        // each layout's copy while its node is open
  float projection[3] = {45, 1, 10};  // "fov_rad, aspect, znear, zfar"
  bool log_auto_scroll = true;        // "Auto scroll"
  float log_background_alpha = 90;    // "Background alpha(%)": opaque enough to read over the views
  bool log_align_request = false;     // "Align columns"
  bool simple_mode = false;           // "simple mode": no calibration tab bars, no master-file saves
  // the camera fit's tolerances, handed to the minimiser as doubles
  float cal_ftol = 1e-5f;    // "cal_ftol"
  float cal_xtol = 1e-7f;    // "cal_xtol"
  float cal_gtol = 0;        // "cal_gtol"
  float cal_epsfcn = 1e-9f;  // "cal_epsfcn"
  // calibration panel
  int32_t max_outlier = 3;   // "Max outlier": pairs the outlier fit may drop after its first fit
  float search_radius = 50;  // "Search radius", pixels around a projected marker point
  bool nonmax = false;       // "Nonmax": the scoring corner detector
  // Ox4 mark detection (the ellipse detector's arc settings) with the companions the
  // calibration windows edit in the same rows; only the first of each row is read
  int32_t ox4_arc_length = 8;    // "iThLength": arcs of fewer edge pixels are ignored
  int32_t ox4_arc_ns = 3;        // "iNs"
  float ox4_arc_side = 3.0f;     // "fThObb": an arc's smaller extent at least this
  float ox4_arc_pos = 1.0f;      // "fThPos"
  float ox4_tao_centers = 0.5f;  // "fTaoCenters"
  float ox4_score_score = 0.7f;  // "fThScoreScore"
  // calibration windows
  bool service_manual = false;       // "Service Manual"
  float pattern_size = 800;          // "PatternSize": side of the service marker, millimetres
  float pattern_distance = 0;        // "PatternDistance"
  float side_mirror_position = 0;    // "SideMirrorPosition"
  float front_distance = 740;        // "FrontDistance": front service marker from the bumper
  float rear_distance = 740;         // "RearDistance"
  float left_distance = 740;         // "LeftDistance"
  float right_distance = 740;        // "RightDistance"
  int32_t rect_min_size = 200;       // "Rectangle Min Size": a service marker's sizes add to this
  bool marker_base_changed = false;  // refresh the cameras' marker points on the next frame
  // Ox4 marker base: the points that pattern entries anchored at "fr" and "bk" are shifted
  // by (x, y millimetres); placing the base sets their y
  float anchor_fr[2] = {0, 4890};  // "Anchor FR"
  float anchor_bk[2] = {0, -560};  // "Anchor BK"
  int32_t curve_mode = 1;          // lens terms the pattern fit adds: 1 k0, 2 k0..k3
};

OperatorSettings& Operator();
