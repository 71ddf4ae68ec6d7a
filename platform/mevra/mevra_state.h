#pragma once
// What a handle keeps per camera between the calls of one smart calibration.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mevra.h"

namespace mevra {

// A copied 8-bit picture, pixel (x, y) at y * width + x.
struct Gray {
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  bool empty() const { return pixels.empty(); }
  uint8_t at(int32_t x, int32_t y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
  // Bilinear value at a pixel-index position, edges clamped.
  float sample(float x, float y) const;
};

// One candidate of the marker search: an image position per given marker point.
struct MarkerCandidate {
  std::vector<mevra_vec2> points;
  float score = 0;
};

struct RectGrid {
  std::vector<mevra_vec2> points;  // columns x rows
  int32_t columns = 0, rows = 0;
  float scale = 0;  // of the last update; 0 while only registered
  float value = 0;  // first value of the last update
};

// Positions handed in by a test in place of detection (see mevra_truth.h).
struct Truth {
  std::vector<mevra_vec2> board, markers;
};

struct CameraState {
  std::string camconfig, data;
  Gray image;
  // the last board search: floor and image positions of every crossing, which were found
  mevra_grid_dims board_dims{0, 0};
  std::vector<mevra_marker_point> board;
  std::vector<uint8_t> board_found;
  std::vector<mevra_vec2> board_given;  // the positions handed in, which found ones overwrite
  // the last marker search
  std::vector<mevra_marker_point> markers;
  int32_t group_size = 0;
  std::vector<MarkerCandidate> candidates;
  // edge pixels of the picture by cells, built on the first nearest-edge query
  std::vector<std::vector<uint32_t>> edge_cells;
  int32_t edge_cell_columns = 0;
  bool edges_built = false;
  std::vector<mevra_vec2> cloud;  // x, y; z in cloud_z
  std::vector<float> cloud_z;
  std::map<int32_t, RectGrid> grids;
  Truth truth;

  void clear_image_results();
};

}  // namespace mevra

namespace mevra {
struct Script;
}

struct mevra_context {
  std::mutex lock;
  std::array<mevra::CameraState, MEVRA_CAMERAS> cameras;
  // test-only: the script a handle answers from (null: it detects) and its marker searches
  std::shared_ptr<const mevra::Script> script;
  int32_t marker_calls = 0;
};
