// Calibration-target detection against OpenCV on synthetic fisheye views (1280 x 800, the four
// surround cameras over a floor with checkerboards, markers and circles, plus noisy copies so
// that a run walks through 16 MB of frames instead of one cached image). Each pair of
// benchmarks runs the same frames; counters give the agreement with the peer:
//   FAST (TYPE_9_16, without and with suppression): "same" = |ours ∩ peer| / |ours ∪ peer|
//   5x5 blur: "within1" = fraction of pixels within one grey level, "max_diff"
//   Sobel: "mismatches" (expected 0)
//   Canny (same thresholds, L1): "agree" = |ours ∩ peer| / |ours ∪ peer| of edge pixels
//   rectangles (contour quads from findContours + approxPolyDP as the peer): "found" markers
//   of all, "rms_px" of their corners against the scene's truth
// BM_RectMarkersNoise shows that linking stays quick on a frame full of short segments.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <array>
#include <utility>
#include <vector>

#include "../qvx/tests/marker_scene.h"
#include "image/qvx_image.h"
#include "qvx/image/qvx_fast.h"
#include "qvx/image/qvx_filter.h"
#include "qvx/image/qvx_rect_marker.h"

#ifdef QVX_BENCH_HAVE_OPENCV
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_opencv.h"
#endif

namespace {

constexpr int kW = 1280, kH = 800;

struct Frame {
  std::vector<uint8_t> grey;
  std::vector<qvx_scene::Feature> markers;  // marker corners (image coordinates)
};

// 16 frames: the four views of the default floor and of the marker floors, each also with
// Gaussian noise of sigma 2 and 4.
const std::vector<Frame>& frames() {
  static std::vector<Frame> all;
  if (!all.empty()) return all;
  std::mt19937 rng(7);
  for (int cam = 0; cam < 4; ++cam)
    for (int floor = 0; floor < 2; ++floor) {
      const qvx_scene::Scene s = detect_test::render_view(
          cam, floor == 0 ? qvx_scene::default_floor() : detect_test::markers_for_camera(cam));
      Frame f{s.gray(), s.marker_corners};
      all.push_back(f);
      std::normal_distribution<double> n(0, floor == 0 ? 2.0 : 4.0);
      for (auto& p : f.grey) p = uint8_t(std::clamp(std::lround(p + n(rng)), 0L, 255L));
      all.push_back(std::move(f));
    }
  return all;
}

struct Region {
  roi_t r{};
  explicit Region(tag_rect_i16 area) {
    roi_zero(&r, kW, kH, 1, kW);
    roi_add_rect(&r, area);
  }
  ~Region() { roi_free(&r); }
};

using PointSet = std::set<std::pair<int, int>>;

double jaccard(const PointSet& a, const PointSet& b) {
  size_t both = 0;
  for (const auto& p : a) both += b.count(p);
  const size_t any = a.size() + b.size() - both;
  return any ? double(both) / double(any) : 1.0;
}

PointSet our_fast(const Frame& f, bool nonmax) {
  Region roi({3, 3, kW - 3, kH - 3});
  qv::fast_corner* c = nonmax ? qv::detect_and_score_fast(f.grey.data(), &roi.r, 30)
                              : qv::detect_fast_corners(f.grey.data(), &roi.r, 30);
  PointSet s;
  for (int32_t i = 0; i < qv::rcm_length(c); ++i) s.insert({c[i].x, c[i].y});
  qv::rcm_free(&c);
  return s;
}

void BM_Fast(benchmark::State& state) {
  const auto& fs = frames();
  const bool nonmax = state.range(0) != 0;
  Region roi({3, 3, kW - 3, kH - 3});
  size_t i = 0, corners = 0;
  for (auto _ : state) {
    const Frame& f = fs[i++ % fs.size()];
    qv::fast_corner* c = nonmax ? qv::detect_and_score_fast(f.grey.data(), &roi.r, 30)
                                : qv::detect_fast_corners(f.grey.data(), &roi.r, 30);
    corners += size_t(qv::rcm_length(c));
    qv::rcm_free(&c);
  }
  state.counters["corners"] = double(corners) / double(state.iterations());
#ifdef QVX_BENCH_HAVE_OPENCV
  double same = 0;
  for (const Frame& f : fs) {
    std::vector<cv::KeyPoint> kp;
    cv::FAST(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(f.grey.data())), kp, 30, nonmax,
             cv::FastFeatureDetector::TYPE_9_16);
    PointSet peer;
    for (const auto& k : kp) peer.insert({int(k.pt.x), int(k.pt.y)});
    same += jaccard(our_fast(f, nonmax), peer);
  }
  state.counters["same"] = same / double(fs.size());
#endif
}

void BM_GaussianBlur(benchmark::State& state) {
  const auto& fs = frames();
  std::vector<uint8_t> out(size_t(kW) * kH, 0);
  size_t i = 0;
  for (auto _ : state) {
    qv::gaussian_blur_5x5(fs[i++ % fs.size()].grey.data(), out.data(), {kW, kH});
    benchmark::DoNotOptimize(out.data());
  }
#ifdef QVX_BENCH_HAVE_OPENCV
  size_t within = 0, total = 0;
  int worst = 0;
  for (const Frame& f : fs) {
    qv::gaussian_blur_5x5(f.grey.data(), out.data(), {kW, kH});
    cv::Mat peer;
    cv::GaussianBlur(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(f.grey.data())), peer, {5, 5}, 0, 0);
    for (int y = 2; y < kH - 2; ++y)
      for (int x = 2; x < kW - 2; ++x) {
        const int d = std::abs(int(out[size_t(y) * kW + x]) - int(peer.at<uint8_t>(y, x)));
        worst = std::max(worst, d);
        within += d <= 1;
        ++total;
      }
  }
  state.counters["within1"] = double(within) / double(total);
  state.counters["max_diff"] = worst;
#endif
}

void BM_Sobel(benchmark::State& state) {
  const auto& fs = frames();
  Region roi({1, 1, kW - 1, kH - 1});
  std::vector<int32_t> gx(size_t(kW) * kH, 0), gy(size_t(kW) * kH, 0);
  size_t i = 0;
  for (auto _ : state) {
    qv::sobel_gradients(gx.data(), gy.data(), fs[i++ % fs.size()].grey.data(), &roi.r);
    benchmark::DoNotOptimize(gx.data());
  }
#ifdef QVX_BENCH_HAVE_OPENCV
  size_t mismatches = 0;
  for (const Frame& f : fs) {
    qv::sobel_gradients(gx.data(), gy.data(), f.grey.data(), &roi.r);
    cv::Mat src(kH, kW, CV_8U, const_cast<uint8_t*>(f.grey.data())), px, py;
    cv::Sobel(src, px, CV_16S, 1, 0, 3);
    cv::Sobel(src, py, CV_16S, 0, 1, 3);
    for (int y = 1; y < kH - 1; ++y)
      for (int x = 1; x < kW - 1; ++x)
        mismatches +=
            gx[size_t(y) * kW + x] != px.at<int16_t>(y, x) || gy[size_t(y) * kW + x] != py.at<int16_t>(y, x);
  }
  state.counters["mismatches"] = double(mismatches);
#endif
}

void BM_Canny(benchmark::State& state) {
  const auto& fs = frames();
  Region roi({3, 3, kW - 3, kH - 3});
  std::vector<uint8_t> edges(size_t(kW) * kH, 0);
  std::vector<int32_t> gx(size_t(kW) * kH, 0), gy(size_t(kW) * kH, 0);
  size_t i = 0;
  for (auto _ : state) {
    qv::canny_edges(edges.data(), gx.data(), gy.data(), fs[i++ % fs.size()].grey.data(), &roi.r, 3);
    benchmark::DoNotOptimize(edges.data());
  }
#ifdef QVX_BENCH_HAVE_OPENCV
  double agree = 0;
  for (const Frame& f : fs) {
    qv::canny_edges(edges.data(), gx.data(), gy.data(), f.grey.data(), &roi.r, 3);
    const qv::canny_thresholds t = qv::canny_auto_thresholds(gx.data(), gy.data(), &roi.r);
    cv::Mat peer;
    cv::Canny(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(f.grey.data())), peer, t.low, t.high, 3, false);
    PointSet a, b;
    for (int y = 4; y < kH - 4; ++y)
      for (int x = 4; x < kW - 4; ++x) {
        if (edges[size_t(y) * kW + x]) a.insert({x, y});
        if (peer.at<uint8_t>(y, x)) b.insert({x, y});
      }
    agree += jaccard(a, b);
  }
  state.counters["agree"] = agree / double(fs.size());
#endif
}

// Marker corners found (every corner of a marker within 6 px of its truth) and their RMS.
struct QuadScore {
  int found = 0, markers = 0;
  double sum_sq = 0;
  int corners = 0;
  void add_frame(const Frame& f, const std::vector<std::array<qv::vec2_f32, 4>>& quads) {
    for (int m = 0; m < 3; ++m) {
      std::vector<qv::vec2_f32> truth;
      for (const auto& c : f.markers)
        if (c.object == m) truth.push_back({float(c.image_x - 0.5), float(c.image_y - 0.5)});
      if (truth.size() != 4) continue;
      ++markers;
      for (const auto& q : quads) {
        double s = 0;
        bool all = true;
        for (const auto& p : q) {
          double best = 1e18;
          for (const auto& t : truth) best = std::min(best, double(std::hypot(p.x - t.x, p.y - t.y)));
          all = all && best <= 6;
          s += best * best;
        }
        if (all) {
          ++found, sum_sq += s, corners += 4;
          break;
        }
      }
    }
  }
  void report(benchmark::State& state) const {
    state.counters["found"] = markers ? double(found) / markers : 0;
    state.counters["rms_px"] = corners ? std::sqrt(sum_sq / corners) : 0;
  }
};

std::vector<std::array<qv::vec2_f32, 4>> our_rects(const Frame& f, std::vector<qv::rect_candidate>& items) {
  qv::rect_candidate_list list{0, int32_t(items.size()), items.data()};
  qv::detect_rect_markers(f.grey.data(), {kW, kH}, &list);
  std::vector<std::array<qv::vec2_f32, 4>> q;
  for (int32_t i = 0; i < list.count; ++i) {
    std::array<qv::vec2_f32, 4> a;
    for (int k = 0; k < 4; ++k) a[size_t(k)] = {float(items[i].corners[k].x), float(items[i].corners[k].y)};
    q.push_back(a);
  }
  return q;
}

struct DetectorScope {
  DetectorScope() {
    qv::rect_detector_state* d = qv::rect_detector();
    d->working_size = {kW, kH};
    d->min_segment_size = 8;
    d->straightness_limit = 10;
    qv::marker_detector_alloc();
  }
  ~DetectorScope() { qv::marker_detector_free(); }
};

// The detector alone on the frames in turn; its peer's row (below) runs the same frames. Each
// row times its own work only, so that both its CPU and real time are the detector's; a run
// with --benchmark_enable_random_interleaving puts both rows under the same machine load.
void BM_RectMarkers(benchmark::State& state) {
#ifdef QVX_BENCH_HAVE_OPENCV
  const bench::OpenCvThreads one(state);  // the peer's row runs on one thread too
#endif
  const auto& fs = frames();
  DetectorScope scope;
  std::vector<qv::rect_candidate> items(500);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(our_rects(fs[i++ % fs.size()], items).size());
  QuadScore score;
  for (const Frame& f : fs) score.add_frame(f, our_rects(f, items));
  score.report(state);
}

// The rectangle markers' steps, each row the ones before it and one more, on the same frames:
// 1 the blur, 2 and Canny as the detector runs it (edges and gradient facts, the gradient
// planes its scratch), 3 and the sorting into the four maps
// (classify_edge_directions; the maps are then cleared, 0.06 ms), 4 and the four segmentations
// (which clear the maps themselves). The whole detection adds the linking and the ordering.
void BM_RectMarkerSteps(benchmark::State& state) {
  const auto& fs = frames();
  DetectorScope scope;
  qv::rect_detector_state* d = qv::rect_detector();
  const int64_t steps = state.range(0);
  Region inner(tag_rect_i16{3, 3, int16_t(kW - 3), int16_t(kH - 3)});
  std::vector<uint8_t> facts(size_t(kW) * kH, 0);
  size_t i = 0;
  for (auto _ : state) {
    const uint8_t* grey = fs[i++ % fs.size()].grey.data();
    if (steps <= 2) {
      qv::gaussian_blur_5x5(grey, d->blurred, {kW, kH});
      if (steps == 2)
        qv::canny_edges_and_facts(d->edges, d->gx, d->gy, facts.data(), d->blurred, &inner.r, 3);
      continue;
    }
    qv::classify_edge_directions(grey, d->maps[0], d->maps[1], d->maps[2], d->maps[3]);
    if (steps == 3) {
      for (uint8_t* m : d->maps) std::memset(m, 0, size_t(kW) * kH);
      continue;
    }
    qv::find_edge_segments_k1(d->maps[0], d->segments[0]);
    qv::find_edge_segments_k3(d->maps[1], d->segments[2]);
    qv::find_edge_segments_k2(d->maps[2], d->segments[1]);
    qv::find_edge_segments_k4(d->maps[3], d->segments[3]);
  }
}

// A 1280 x 720 frame of uniform noise: hundreds of short segments of every kind.
void BM_RectMarkersNoise(benchmark::State& state) {
  DetectorScope scope;
  std::vector<uint8_t> noise(size_t(kW) * 720);
  std::mt19937 rng(3);
  for (auto& p : noise) p = uint8_t(rng());
  std::vector<qv::rect_candidate> items(500);
  int32_t n = 0;
  for (auto _ : state) {
    qv::rect_candidate_list list{0, 500, items.data()};
    n = qv::detect_rect_markers(noise.data(), {kW, 720}, &list);
  }
  const qv::rect_detector_state* d = qv::rect_detector();
  for (int k = 0; k < 4; ++k) state.counters["segments_k" + std::to_string(k + 1)] = d->segments[k]->count;
  state.counters["candidates"] = n;
}

#ifdef QVX_BENCH_HAVE_OPENCV

void BM_CvFast(benchmark::State& state) {
  const bench::OpenCvThreads one(state);
  const auto& fs = frames();
  const bool nonmax = state.range(0) != 0;
  size_t i = 0, corners = 0;
  std::vector<cv::KeyPoint> kp;
  for (auto _ : state) {
    cv::FAST(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(fs[i++ % fs.size()].grey.data())), kp, 30, nonmax,
             cv::FastFeatureDetector::TYPE_9_16);
    corners += kp.size();
  }
  state.counters["corners"] = double(corners) / double(state.iterations());
}

void BM_CvGaussianBlur(benchmark::State& state) {
  const bench::OpenCvThreads one(state);
  const auto& fs = frames();
  cv::Mat out;
  size_t i = 0;
  for (auto _ : state) {
    cv::GaussianBlur(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(fs[i++ % fs.size()].grey.data())), out,
                     {5, 5}, 0, 0);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_CvSobel(benchmark::State& state) {
  const bench::OpenCvThreads one(state);
  const auto& fs = frames();
  cv::Mat px, py;
  size_t i = 0;
  for (auto _ : state) {
    cv::Mat src(kH, kW, CV_8U, const_cast<uint8_t*>(fs[i++ % fs.size()].grey.data()));
    cv::Sobel(src, px, CV_16S, 1, 0, 3);
    cv::Sobel(src, py, CV_16S, 0, 1, 3);
    benchmark::DoNotOptimize(px.data);
  }
}

void BM_CvCanny(benchmark::State& state) {
  const bench::OpenCvThreads one(state);
  const auto& fs = frames();
  // the thresholds our detector derives, taken once per frame outside the timing
  Region roi({3, 3, kW - 3, kH - 3});
  std::vector<int32_t> gx(size_t(kW) * kH, 0), gy(size_t(kW) * kH, 0);
  std::vector<qv::canny_thresholds> t;
  for (const Frame& f : fs) {
    qv::sobel_gradients(gx.data(), gy.data(), f.grey.data(), &roi.r);
    t.push_back(qv::canny_auto_thresholds(gx.data(), gy.data(), &roi.r));
  }
  cv::Mat out;
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % fs.size();
    cv::Canny(cv::Mat(kH, kW, CV_8U, const_cast<uint8_t*>(fs[k].grey.data())), out, t[k].low, t[k].high, 3,
              false);
    benchmark::DoNotOptimize(out.data);
  }
}

// The usual OpenCV road to dark quadrilaterals: blur, Canny, external and internal contours,
// polygon approximation to 4 convex vertices of reasonable size.
std::vector<std::array<qv::vec2_f32, 4>> cv_quads(const Frame& f) {
  cv::Mat src(kH, kW, CV_8U, const_cast<uint8_t*>(f.grey.data())), blurred, edges;
  cv::GaussianBlur(src, blurred, {5, 5}, 0, 0);
  cv::Canny(blurred, edges, 40, 120, 3, false);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  std::vector<std::array<qv::vec2_f32, 4>> quads;
  std::vector<cv::Point> poly;
  for (const auto& c : contours) {
    const double perimeter = cv::arcLength(c, true);
    if (perimeter < 80) continue;
    cv::approxPolyDP(c, poly, 0.04 * perimeter, true);
    if (poly.size() != 4 || !cv::isContourConvex(poly)) continue;
    std::array<qv::vec2_f32, 4> q;
    for (int k = 0; k < 4; ++k) q[size_t(k)] = {float(poly[size_t(k)].x), float(poly[size_t(k)].y)};
    quads.push_back(q);
  }
  return quads;
}

// OpenCV's contour quads on the same frames in the same order, on one thread.
void BM_CvContourQuads(benchmark::State& state) {
  const bench::OpenCvThreads one(state);
  const auto& fs = frames();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cv_quads(fs[i++ % fs.size()]).size());
  QuadScore score;
  for (const Frame& f : fs) score.add_frame(f, cv_quads(f));
  score.report(state);
}

#endif

// Registered in pairs so that each result stands beside its peer's.
BENCHMARK(BM_Fast)->Name("FAST9/qvx")->ArgName("nonmax")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#ifdef QVX_BENCH_HAVE_OPENCV
BENCHMARK(BM_CvFast)->Name("FAST9/opencv")->ArgName("nonmax")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_GaussianBlur)->Name("Blur5x5/qvx")->Unit(benchmark::kMillisecond);
#ifdef QVX_BENCH_HAVE_OPENCV
BENCHMARK(BM_CvGaussianBlur)->Name("Blur5x5/opencv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Sobel)->Name("Sobel3x3/qvx")->Unit(benchmark::kMillisecond);
#ifdef QVX_BENCH_HAVE_OPENCV
BENCHMARK(BM_CvSobel)->Name("Sobel3x3/opencv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Canny)->Name("Canny/qvx")->Unit(benchmark::kMillisecond);
#ifdef QVX_BENCH_HAVE_OPENCV
BENCHMARK(BM_CvCanny)->Name("Canny/opencv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_RectMarkers)->Name("RectMarkers/qvx")->Unit(benchmark::kMillisecond);
#ifdef QVX_BENCH_HAVE_OPENCV
BENCHMARK(BM_CvContourQuads)->Name("RectMarkers/opencv-contour-quads")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_RectMarkersNoise)->Name("RectMarkers/qvx/noise1280x720")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectMarkerSteps)
    ->Name("RectMarkerSteps/qvx")
    ->ArgName("steps")
    ->DenseRange(1, 4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
