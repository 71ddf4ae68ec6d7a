#pragma once
// Master-calibration camera records: per camera the calibration targets it sees (chequerboard
// crossings, then the vertices of two floor markers) as floor points with their image
// positions, the outline edges for drawing, the target layout read from the configuration,
// the point being edited and the last score. The records live in the process-wide store, one
// per camera (at most four), created together on first access. Loop thread only.
#include <cstdint>

#include "calib/qvsvm_cal_points.h"
#include "qvx/qvx_core.h"
#include "qvx/qvx_var.h"

class TQVCamera;

// "Not set" of the host's marker-distance overrides.
constexpr float kMarkerDistanceNotSet = -999999.0f;

struct MasterCalCamera {
  MarkerPoint* points = nullptr;  // rcm array: checker_points crossings, then marker_points vertices
  int16_t* edges = nullptr;       // rcm array of (from, to) point-index pairs
  // Target layout (cal_load_marker_configs resets and rewrites these on every call).
  char* marker_shape = nullptr;  // rcm text; "rect" or "triangle"
  float marker_block_size = 1000;
  int32_t checker_columns = 6, checker_rows = 4;
  float checker_block_size = 200;
  int32_t checker_points = 24;
  int32_t marker_points = 8;  // 6 (two triangles) or 8 (two rectangles)
  float front_margin = 500, rear_margin = 500;
  float left_marker = 1500, right_marker = 1500;
  float left_marker_y_offset = 0, right_marker_y_offset = 0;
  float left_marker_to_checker = 3000, right_marker_to_checker = 3000;
  float front_pattern_offset = 300, rear_pattern_offset = 300;
  float front_marker_override = kMarkerDistanceNotSet, rear_marker_override = kMarkerDistanceNotSet;
  // Editing and display.
  float draw_scale = 1.0f;
  float score = 0;
  uint32_t grid_override = 0x10001;        // nx 1, ny 1
  MarkerPoint* expanded_points = nullptr;  // rcm array; only methods other than "Smart" fill it
  vec2_f32* user_markers = nullptr;        // rcm array: image positions exchanged with the host
  int32_t active_point = -1;
  TQVCamera* camera = nullptr;         // bound on first access
  vec2_f32* projected = nullptr;       // rcm array, one per point
  char* status_text = nullptr;         // rcm text
  const char* pattern_name = nullptr;  // not owned; "Smart" or none

  MasterCalCamera() = default;
  ~MasterCalCamera();
  MasterCalCamera(const MasterCalCamera&) = delete;
  MasterCalCamera& operator=(const MasterCalCamera&) = delete;
};

// The process-wide store of the records. What else the store keeps (files, names, the host's
// parameters) joins it with the store's own operations.
struct MasterCalStore {
  MasterCalCamera* records = nullptr;  // record_count records, made on first access
  int32_t record_count = 0;
  int32_t current_camera = 0;
  int32_t method = 0;  // index into the method table; 0 = "Smart"

  MasterCalStore() = default;
  ~MasterCalStore();
  MasterCalStore(const MasterCalStore&) = delete;
  MasterCalStore& operator=(const MasterCalStore&) = delete;
  // Drops the records (tests and shutdown); the next access makes them afresh.
  void Reset();
};

MasterCalStore* GetMasterCalStore();

// The record of camera index (-1: the store's current camera); below -count index 0, other
// negative indices count from the end; null past the end or without cameras. A record seen
// for the first time is bound to its camera and rebuilt.
MasterCalCamera* GetMasterCalCamera(MasterCalStore* store, int32_t index);
