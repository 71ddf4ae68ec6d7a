// Sub-pixel corner refinement against OpenCV's cornerSubPix on the same synthetic checkerboard
// corners, with the pattern corner search's settings (window 7, 7; zero zone 1, 1; movement
// threshold 0.001). Each run reports the time per corner and the RMS error in pixels
// ("rms_px") and the number of rejected points, so the two stand side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../qvx/tests/checker_render.h"
#include "qvx/image/qvx_corner.h"

#ifdef QVX_BENCH_HAVE_OPENCV
#include <opencv2/imgproc.hpp>

#include "bench_opencv.h"
#endif

namespace {

struct CornerSet {
  int w = 80, h = 80;
  std::vector<std::vector<uint8_t>> images;
  std::vector<qv::vec2_f32> truth;   // one per image
  std::vector<qv::vec2_f32> starts;  // one per image, off the truth inside the half window
};

// Several grid angles and skews, three blurs, random sub-pixel positions and starts.
const CornerSet& corner_set(double noise) {
  static CornerSet sets[2];
  CornerSet& s = sets[noise > 0 ? 1 : 0];
  if (!s.images.empty()) return s;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> frac(0.0, 1.0), off(-2.5, 2.5);
  const double poses[][2] = {{0, 90}, {17, 90}, {30, 90}, {45, 90}, {62, 90}, {10, 70}, {-25, 110}, {40, 60}};
  int n = 0;
  for (const auto& pose : poses)
    for (double blur : {0.0, 0.8, 1.5}) {
      checker_test::Checker c;
      c.cx = 40 + frac(rng);
      c.cy = 38 + frac(rng);
      c.axis1 = pose[0] * M_PI / 180;
      c.axis2 = (pose[0] + pose[1]) * M_PI / 180;
      c.blur = blur;
      c.noise = noise;
      c.seed = uint32_t(500 + n++);
      s.images.push_back(checker_test::render(c, s.w, s.h));
      s.truth.push_back({float(c.cx), float(c.cy)});
      s.starts.push_back({float(c.cx + off(rng)), float(c.cy + off(rng))});
    }
  return s;
}

void report(benchmark::State& state, const CornerSet& s, const std::vector<qv::vec2_f32>& found,
            int rejected) {
  double sum = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    const double dx = found[i].x - s.truth[i].x, dy = found[i].y - s.truth[i].y;
    sum += dx * dx + dy * dy;
  }
  state.counters["rms_px"] = std::sqrt(sum / double(found.size()));
  state.counters["rejected"] = rejected;
  state.counters["per_corner"] = benchmark::Counter(
      double(found.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FindCornerSubPix(benchmark::State& state) {
  const CornerSet& s = corner_set(double(state.range(0)));
  const qv::term_criteria tc = {qv::QV_TERM_EPS, 0, 0.001f};
  std::vector<qv::vec2_f32> found(s.images.size());
  int rejected = 0;
  for (auto _ : state) {
    rejected = 0;
    for (size_t i = 0; i < s.images.size(); ++i) {
      found[i] = s.starts[i];
      int8_t status = 0;
      qv::FindCornerSubPix(s.images[i].data(), {int16_t(s.w), int16_t(s.h)}, {1, int16_t(s.w)}, &found[i], 1,
                           {7, 7}, {1, 1}, &tc, &status);
      rejected += status != 1;
    }
    benchmark::DoNotOptimize(found.data());
  }
  report(state, s, found, rejected);
}
BENCHMARK(BM_FindCornerSubPix)->ArgName("noise")->Arg(0)->Arg(3);

#ifdef QVX_BENCH_HAVE_OPENCV
void BM_OpenCV_cornerSubPix(benchmark::State& state) {
  const bench::OpenCvThreads one(state);
  const CornerSet& s = corner_set(double(state.range(0)));
  const cv::TermCriteria tc(cv::TermCriteria::EPS, 0, 0.001);
  std::vector<qv::vec2_f32> found(s.images.size());
  std::vector<cv::Point2f> pt(1);
  for (auto _ : state) {
    for (size_t i = 0; i < s.images.size(); ++i) {
      const cv::Mat img(s.h, s.w, CV_8UC1, const_cast<uint8_t*>(s.images[i].data()));
      pt[0] = cv::Point2f(s.starts[i].x, s.starts[i].y);
      cv::cornerSubPix(img, pt, cv::Size(7, 7), cv::Size(1, 1), tc);
      found[i] = {pt[0].x, pt[0].y};
    }
    benchmark::DoNotOptimize(found.data());
  }
  report(state, s, found, 0);  // cornerSubPix has no rejection
}
BENCHMARK(BM_OpenCV_cornerSubPix)->ArgName("noise")->Arg(0)->Arg(3);
#endif

}  // namespace
