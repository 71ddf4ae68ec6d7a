#pragma once
// Master-calibration camera records: per camera the calibration targets it sees (chequerboard
// crossings, then the vertices of two floor markers) as floor points with their image
// positions, the outline edges for drawing, the target layout read from the configuration,
// the point being edited and the last score. The records live in the process-wide store, one
// per camera (at most four), created together on first access. Loop thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_points.h"
#include "qvx/qvx_core.h"
#include "qvx/qvx_var.h"

class TQVCamera;
class TQVSVM;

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
  vec2_f32 pan = {0, 0};  // scroll of the master service panel's camera view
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

// The process-wide store of the records and of the master calibration they belong to: the
// files the last load chose, the master file's model and value, and what the calibration-tools
// file brought. Its file operations are in qvsvm_mastercal.h.
struct MasterCalStore {
  MasterCalCamera* records = nullptr;  // record_count records, made on first access
  int32_t record_count = 0;
  // The core whose cameras the records are bound to: they go with it, and another core's
  // first access makes its own.
  const TQVSVM* records_core = nullptr;
  std::string model_cache_path, pdc_cache_path;  // chosen by the last load
  bool markers_stale = true;                     // the host's parameter read applies the method first
  int32_t simple_mode = 0;                       // only a calibration file: the fixed simple-mode file names
  int32_t current_camera = 0;
  int32_t method = 0;             // index into the method table; 0 = "Smart"
  int32_t base_length_index = 4;  // the Ox4 base's extra length: index x 200 + 400 (1.2 m)
  int32_t selected_source = 0;    // index into the core's source lists
  int32_t sources_seen = -1;      // master or tools file present at the last rescan; -1 none yet
  std::optional<std::string> model_name;
  qv::qv_var_t master_value = qv::QV_UNDEFINED;  // the last master file read
  std::string tools_display, tools_config;
  int32_t tools_marker_front = 0, tools_marker_rear = 0;
  int32_t tools_version = 0;  // -1: a parsed tools file without a version
  std::map<std::string, std::vector<std::vector<double>>> user_markers;  // by camera key
  // Where the master calibration lies, as device paths: the folder ends in "/".
  std::string master_folder = "/run/media/sda1/";
  std::string master_file = "/run/media/sda1/.quelvo.mcs";

  MasterCalStore() = default;
  ~MasterCalStore();
  MasterCalStore(const MasterCalStore&) = delete;
  MasterCalStore& operator=(const MasterCalStore&) = delete;
  // Drops the records (tests and shutdown); the next access makes them afresh.
  void Reset();
  // Back to the state of a freshly loaded library, records included (tests).
  void ResetAll();
};

MasterCalStore* GetMasterCalStore();

// The record of camera index (-1: the store's current camera); below -count index 0, other
// negative indices count from the end; null past the end or without cameras. A record seen
// for the first time is bound to its camera and rebuilt.
MasterCalCamera* GetMasterCalCamera(MasterCalStore* store, int32_t index);

// --- points ---

// Releases the record's point and edge lists.
void cal_release_point_lists(MasterCalCamera* record);
// Rebuilds the points and edges of a record that has points from its pattern and camera, and
// maps them with the camera into their image positions and the projected points. A record
// without points keeps none: its first points come with the calibration method.
void RebuildMarkerPoints(MasterCalCamera* record);
// Builds the record's points and edges for the pattern and camera name: "Smart" from the
// marker configurations, any other name from the pattern-parts targets "cal_panel" -> name
// (-> "parts") -> camera name, an array of parts each with an optional frame "coord"
// ("anchor" "fr" or "bk", "origin", "x_axis"), "marks" (a marker shape with a "clip" point
// that widens the vehicle's clip rectangle) and "checkers" (marker shapes). Answers the point
// count, 0 (the record unchanged) when the pattern has no entry for the camera.
int32_t cal_load_pattern_points(MasterCalCamera* record, const char* pattern_name, const char* camera_name);

// --- user markers ---

// The vehicle-length detection's offsets of the two floor markers (millimetres).
struct MarkerOffsets {
  float dx1 = 0, dy1 = 0, dx2 = 0, dy2 = 0;
};
MarkerOffsets cal_marker_offsets(const TQVCamera* camera);
// out[i] = the marker vertex moved by (dx1, dy1) for the first half of the count vertices,
// (dx2, dy2) for the second. A count other than 6 or 8 is logged and nothing written.
void cal_smart_marker_corners(vec3_f32* out, const MarkerPoint* markers, int32_t count,
                              const MarkerOffsets& offsets);
// out[i] = the chequerboard point, moved by the mean of both offsets for the side cameras
// (index 2 and 3).
void cal_smart_offset_points(int32_t camera_index, vec3_f32* out, const MarkerPoint* points, int32_t count,
                             const MarkerOffsets& offsets);
// The projected points of the record's targets moved by its camera's marker offsets; the
// points keep their positions. A record whose marker count is not 6 or 8, or whose counts do
// not fit its points, is logged and left as it is.
void UpdateUserMarkerPoints(MasterCalCamera* record, int32_t camera_index);
// What keeps UpdateUserMarkerPoints from recomputing the record's points (the text it logs),
// empty when nothing does.
std::string UserMarkerPointsProblem(const MasterCalCamera* record);

// --- editing ---

// Of the first count points of the rcm array (-1: all), the one whose image position lies
// within 10 pixels of at, nearest first and of equally near ones the higher index; -1 none.
int32_t cal_nearest_marker_point(vec2_f32 at, const MarkerPoint* points, int32_t count);
// A click at an image position: picks the point near it when that is not the active one (1);
// otherwise moves the active point there, snapped to the image corner with snap (2); 0 with
// nothing near and no active point; 2 when the record has no points. limit as the count of
// cal_nearest_marker_point.
int32_t PickOrMoveMarkerPoint(MasterCalCamera* record, vec2_f32 at, int32_t limit, bool snap);
// Refines the active point's image position to the corner of the camera's gray picture near
// it; an active index outside the points is logged and nothing changes.
void SnapToCorner(MasterCalCamera* record);
// Draws the outline edges into the current UI window: origin + scale x (the projected points
// with projected set, else the image positions); scale 0 takes the record's draw scale. Edges
// naming a point outside the positions are left out.
void DrawMarkerPoints(const MasterCalCamera* record, vec2_f32 origin, uint32_t colour, float scale,
                      bool projected);

// --- marker base ---

// Places the marker base of the smart targets: 2000 wide, as long as the vehicle, from its rear
// end, the front anchor at the vehicle's front; with set_clip the clip rectangle 200 mm inside
// the vehicle. The pattern name and the extra length do not change that base: this build's one
// method is "Smart". Raises the marker-base-changed flag; 1, or 0 without a vehicle.
int32_t cal_set_pattern_base(const char* pattern_name, float extra_length, bool set_clip);
