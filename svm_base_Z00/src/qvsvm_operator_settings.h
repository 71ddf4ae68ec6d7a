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
  bool simple_mode = false;  // "simple mode": no calibration tab bars, no master-file saves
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
