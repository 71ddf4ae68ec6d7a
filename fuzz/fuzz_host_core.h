// A bare core object of four cameras for the fuzz targets of the host's calibration texts: each
// input starts from the same state, every record holding three crossings and four marker
// vertices at known image positions, no queued command and a known clip rectangle and length.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"

namespace fuzz_host {

constexpr int kCameras = 4, kCrossings = 3, kVertices = 4;
constexpr float kLength = 4600, kWidth = 1800, kFront = 1500, kRear = 800;
const char* const kNames[kCameras] = {"front", "rear", "left", "right"};

inline TQVSVM* Core() {
  static TQVSVM* core = [] {
    plat_set_appdata_dir("");
    auto* made = new TQVSVM;  // becomes the process's core object
    for (int i = 0; i < kCameras; ++i) {
      auto* camera = new TQVCamera;
      camera->area = {0, 0, 1, 1};
      camera->pos.coord = {0, 2000.0f * (float)i, 900};
      camera->lens.center = {640, 400};
      camera->lens.fov = 190;
      camera->lens.axis = {0, 0, 1, 0};
      camera->lens.crv = {0, 330, 0, 0};
      camera->scale = {1, 1};
      camera->Update();
      qv::rcm_named_add(&made->cameras, kNames[i], camera);
    }
    return made;
  }();
  return core;
}

inline MasterCalStore& Store() { return *GetMasterCalStore(); }

// The state every input starts from.
inline TQVSVM* Fresh() {
  TQVSVM* core = Core();
  Store().ResetAll();
  ClearCoreCommands();
  core->vehicle->length = kLength, core->vehicle->width = kWidth;
  core->vehicle->cliprect = {-1000, 4700, 1000, -100};  // not the defaults
  core->camera_type_selected = 0, core->marker_config_selected = -1;
  for (int i = 0; i < kCameras; ++i) {
    MasterCalCamera* r = GetMasterCalCamera(&Store(), i);
    r->checker_points = kCrossings, r->marker_points = kVertices;
    auto* p =
        static_cast<MarkerPoint*>(qv::rcm_resize(&r->points, kCrossings + kVertices, sizeof(MarkerPoint)));
    for (int k = 0; k < kCrossings + kVertices; ++k)
      p[k] = MarkerPoint{{100.0f * (float)k, 5000, 0}, {(float)k, (float)(10 * k)}, 0, 0, 0, 0, 0};
    // distances as they stand: a request that repeats them keeps the points
    r->front_marker_override = kFront, r->rear_marker_override = kRear;
  }
  return core;
}

// The image positions of a record's points (bits, NaN included).
inline std::vector<vec2_f32> ImagePositions(int i) {
  const MasterCalCamera* r = GetMasterCalCamera(&Store(), i);
  std::vector<vec2_f32> out;
  for (int32_t k = 0; k < qv::rcm_length(r->points); ++k) out.push_back(r->points[k].img);
  return out;
}

inline bool SameBits(const std::vector<vec2_f32>& a, const std::vector<vec2_f32>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// What a refused request must leave as it was: the vehicle, the selections, every record's
// overrides, points and user markers.
struct State {
  QV_VEHICLE_SPEC vehicle;
  int32_t camera_select, marker_select;
  std::vector<float> overrides;
  std::vector<std::vector<vec2_f32>> points, user_markers;

  static State Now() {
    TQVSVM* core = Core();
    State s{*core->vehicle, core->camera_type_selected, core->marker_config_selected, {}, {}, {}};
    for (int i = 0; i < kCameras; ++i) {
      const MasterCalCamera* r = GetMasterCalCamera(&Store(), i);
      s.overrides.push_back(r->front_marker_override);
      s.overrides.push_back(r->rear_marker_override);
      s.points.push_back(ImagePositions(i));
      s.user_markers.emplace_back(r->user_markers, r->user_markers + qv::rcm_length(r->user_markers));
    }
    return s;
  }
  bool operator==(const State& o) const {
    if (memcmp(&vehicle, &o.vehicle, sizeof vehicle) != 0 || camera_select != o.camera_select ||
        marker_select != o.marker_select || overrides != o.overrides)
      return false;
    for (int i = 0; i < kCameras; ++i)
      if (!SameBits(points[(size_t)i], o.points[(size_t)i]) ||
          !SameBits(user_markers[(size_t)i], o.user_markers[(size_t)i]))
        return false;
    return true;
  }
};

// The text as the C interface sees it: up to its first NUL.
inline std::string CText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
}

}  // namespace fuzz_host
