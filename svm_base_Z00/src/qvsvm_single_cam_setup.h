#pragma once
// The single-camera 2D views of the view modes: the parameters from which
// BuildSingleCamViewMatrix places one camera's picture so that the ground band in front of (or
// behind) the vehicle fills the viewport, kept in one state block the renderer copies each
// frame, and the per-mode offsets an engineer tunes. Loop thread only.
//
// The camera metrics come from the calibration points 4, 6, 12 and 14 of the front and rear
// cameras. A view whose camera is missing, has no image size or fewer than 15 calibration
// points (or whose points coincide) keeps its parameters as they were, with a warning.
#include <cstdint>
#include <map>

#include "render/qvsvm_view_2d.h"

class TQVSVM;
class TQVCamera;

// The 2D view state the renderer copies whole once per frame. Until a view mode sets it, it
// shows the rear camera straight behind the car, the line across the path as the camera sees it.
struct CamView2DState {
  char camera[10] = "rear";  // "front", "rear", "left" or "right": looked up by name
  uint8_t mirror = 0;
  float preset = 0;  // the mode's preset value
  float position[2] = {0, 0};
  float zoom = 0;
  uint8_t rear_right = 0, rear_left = 0, four_channel = 0;  // the layouts of modes 51, 52 and 41
  uint8_t active = 0;                                       // set by the wide front and rear views
  SingleCamViewParams main = {{0, -2000, 0}, {-1000, -2000, 0}, {1000, -2000, 0}, {0, 0}, {-1, 0}, {1, 1}, 0};
  SingleCamViewParams second = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0}, {1, 0}, {1, 1}, 0};
};
CamView2DState& CamView2D();

// The scales of the 2D camera views, reset on every view-mode switch from the UI style.
struct ViewScaleSet {
  float narrow_min = 0.9f, wide_min = 0.97f;
  float narrow_base[2] = {1.0f, 1.0f}, wide_base[2] = {0.666f, 0.666f};
};
ViewScaleSet& ViewScales();
void ResetViewScales(int32_t ui_style);

// 1.5 on a 1920 x 1080 display, else 1: multiplies the minimum scales and pixel constants.
float DisplayScale();
void SetDisplayScale(float scale);

struct Vec2 {
  float x, y;
};

// What the 2D views take from the front and rear cameras' calibration points.
struct CamCalMetrics {
  bool front_valid = false, rear_valid = false;
  float front_span_x = 0, front_span_y = 0, rear_span_x = 0, rear_span_y = 0;
  Vec2 front_ground_centre{0, 0}, rear_ground_centre{0, 0};
  Vec2 front_image_centre{0, 0}, rear_image_centre{0, 0};
};
void BindCameraCalRecords(CamCalMetrics& out);

// The intersection of the lines P0-P3 and P1-P2; parallel lines give the mean of the points.
Vec2 DiagonalIntersection(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3);
// The translation (x always 0) that lifts an image row near the frame's bottom into view, in
// rows of a 1080-line frame; the threshold by the UI style and the flag.
Vec2 Compute2DViewOffset(Vec2 image_point, Vec2 scale, bool flag);
// Adjusts translate y, scale y and scale x of p so that the ground band from y0 + near to
// y0 + far fills view 1's viewport. Nothing without the camera or its image size.
void Fit2DViewToCamera(TQVCamera* camera, float y0, float near, float far, float margin,
                       SingleCamViewParams& p);

// The main parameters of V2D_FRONT, V2D_REAR, V2D_WIDEFRONT, V2D_WIDEREAR and V2D_MIRROR (the
// wide ones with the switch's vehicle length).
void SetupFront2DView();
void SetupRear2DView();
void SetupWideFront2DView(float length);
void SetupWideRear2DView(float length);
void SetupMirror2DView();

// The camera of the core's list by name; null when missing.
TQVCamera* CameraNamed(TQVSVM* core, const char* name);

// --- view-mode offsets ---
struct ViewOffsetEntry {
  int32_t id = 0;
  float vp_origin[2] = {0, 0};
  float scale[2] = {0, 0};
  float direction[2] = {0, 0};
};
using ViewOffsetTable = std::map<int32_t, ViewOffsetEntry>;  // by slot
ViewOffsetTable& ViewOffsets();
// The tunable modes by slot (0 -> 0, 1 -> 1, 2 -> 8, 3 -> 9); -1 for another slot.
int32_t ViewOffsetSlotMode(int32_t slot);
// A copy of in with the mode's offsets added (a mode without a slot uses slot 0).
SingleCamViewParams ApplyViewOffsets(int32_t mode, const SingleCamViewParams& in);
// Slots 0 to 3, all offsets 0.
void InitViewOriginTables();
// Prints every entry of the table to standard output.
void PrintViewOriginTable();
