#pragma once
// Pictures of a calibration floor seen by the sample's front camera, with their truth: a
// chequerboard of 6 x 4 crossings (200 mm) 1 m to 1.6 m ahead of the bumper and two 1000 mm
// markers whose inner edges lie 1500 mm to either side. The positions the detection is given
// are projections through a camera posed a little off, as a calibration starts.
#include <cstdint>
#include <vector>

#include "mevra.h"

namespace mevra_test {

constexpr int kColumns = 6, kRows = 4;
constexpr int kBoardPoints = kColumns * kRows;
constexpr int kMarkerPoints = 8;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
  std::vector<mevra_marker_point> board;    // floor positions; image positions as given
  std::vector<mevra_vec2> board_truth;      // where the picture shows the crossings
  std::vector<mevra_marker_point> markers;  // (left, near), (right, near), (left, far), (right, far) each
  std::vector<mevra_vec2> marker_truth;
  // the camera's true projection of a floor point (continuous image coordinates)
  mevra_vec2 project(float x, float y) const;
  QVX_CAL_SMART_IMAGE image() const { return {gray.data(), height, width, 1}; }
  int camera_index = 0;  // into the scene's camera store
};

struct Options {
  float board_angle_deg = 0;     // about the board's centre
  bool hide_right_half = false;  // a floor-coloured sheet over the three right-hand columns
  float yaw_error_deg = 2, pitch_error_deg = 1.5f, x_error_mm = 40;
};

// Rendered once per set of options and kept for the test process.
const Picture& picture(const Options& options);

}  // namespace mevra_test
