// The smart calibration's board detection (libmevra's objects) beside OpenCV's
// findChessboardCornersSB on the same rendered pictures of the sample's front camera: the
// board square to the car and turned 12 degrees. Counters: crossings found and their RMS
// distance from the renderer's truth in pixels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "mevra.h"
#include "mevra_test_scene.h"

namespace {

using mevra_test::kBoardPoints;
using mevra_test::kColumns;
using mevra_test::kRows;

const mevra_test::Picture& scene(int turned) {
  mevra_test::Options o;
  o.board_angle_deg = turned ? 12.0f : 0.0f;
  return mevra_test::picture(o);
}

// RMS of each found crossing's distance to the nearest true one: OpenCV orders the grid its
// own way round.
double rms(const mevra_test::Picture& p, const std::vector<mevra_vec2>& at) {
  if ((int)at.size() != kBoardPoints) return NAN;
  double sum = 0;
  for (const mevra_vec2& q : at) {
    double nearest = INFINITY;
    for (const mevra_vec2& t : p.board_truth)
      nearest = std::min(nearest, std::pow(q.x - t.x, 2) + std::pow(q.y - t.y, 2));
    sum += nearest;
  }
  return std::sqrt(sum / kBoardPoints);
}

void BM_SmartBoard_Mevra(benchmark::State& state) {
  const mevra_test::Picture& p = scene((int)state.range(0));
  mevra_context* h = qvx_cal_smart_open();
  const QVX_CAL_SMART_IMAGE image = p.image();
  int32_t found = 0;
  std::vector<mevra_marker_point> board;
  for (auto _ : state) {
    qvx_cal_smart_set_image(h, 0, &image, 0);
    board = p.board;
    qvx_cal_smart_findchessboard(h, 0, {kColumns, kRows}, board.data(), &found, 0);
  }
  std::vector<mevra_vec2> at;
  for (const mevra_marker_point& q : board) at.push_back({q.img_x, q.img_y});
  state.counters["found"] = found;
  state.counters["rms_px"] = found == kBoardPoints ? rms(p, at) : NAN;
  qvx_cal_smart_close(h);
}

void BM_SmartBoard_OpenCV(benchmark::State& state) {
  const mevra_test::Picture& p = scene((int)state.range(0));
  const cv::Mat gray(p.height, p.width, CV_8UC1, const_cast<uint8_t*>(p.gray.data()));
  std::vector<cv::Point2f> corners;
  bool ok = false;
  for (auto _ : state) ok = cv::findChessboardCornersSB(gray, cv::Size(kColumns, kRows), corners);
  std::vector<mevra_vec2> at;
  // OpenCV's pixel centres are at integers; the truth's at half-integers
  for (const cv::Point2f& c : corners) at.push_back({c.x + 0.5f, c.y + 0.5f});
  state.counters["found"] = ok ? (double)corners.size() : 0;
  state.counters["rms_px"] = ok ? rms(p, at) : NAN;
}

BENCHMARK(BM_SmartBoard_Mevra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartBoard_OpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
