// Ellipse detection against OpenCV's usual road (5x5 blur, Canny with the same automatic
// thresholds, contours, cv::fitEllipse per contour of at least 8 points) on the same frames:
//   analytic: 16 frames of 640 x 480, each with six anti-aliased dark ellipses (semi-axes 20 to
//             80, axis ratios 0.5 to 1, any orientation) and grey noise of sigma 3; the same
//             drawings scaled to 1280 x 800 and 1920 x 1200 (rows "width")
//   fisheye:  the four surround views (1280 x 800) of a four-circle target per camera
// Counters, per frame set: "found" = fraction of the drawn ellipses with a detected centre
// within 3 px, "centre_px" = mean centre error of those, "ellipses" = detections per frame,
// "pairs_dropped" = arc pairs per frame refused by a full pair memo (ours).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "../qvx/tests/image_fixture.h"
#include "../qvx/tests/marker_scene.h"
#include "qvx/image/qvx_ellipse.h"
#include "qvx/image/qvx_filter.h"

#ifdef QVX_BENCH_HAVE_OPENCV
#include <opencv2/imgproc.hpp>

#include "bench_opencv.h"
#endif

namespace {

struct Centre {
  double x, y;
};

struct Frame {
  detect_test::Plane image{1, 1};
  std::vector<Centre> truth;
};

// 16 frames of w x h (640 x 480 and its 1280 x 800 and 1920 x 1200 peers): the drawing of a
// 640 x 480 frame scaled to the picture, so that a larger picture holds the same ellipses.
std::vector<Frame> analytic_frames(int w, int h) {
  std::vector<Frame> all;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  const double sx = w / 640.0, sy = h / 480.0, s = std::min(sx, sy);
  for (int n = 0; n < 16; ++n) {
    Frame f;
    f.image = detect_test::Plane(w, h, 215);
    // a 3 x 2 grid of cells of 210 x 240: one ellipse per cell, never touching
    for (int cell = 0; cell < 6; ++cell) {
      const double a = 20 + 60 * unit(rng), b = a * (0.5 + 0.5 * unit(rng)), rho = 3.14159265 * unit(rng);
      const double cx = 105 + 210 * (cell % 3) + (unit(rng) - 0.5) * (200 - 2 * a) * 0.5;
      const double cy = 120 + 240 * (cell / 3) + (unit(rng) - 0.5) * (230 - 2 * a) * 0.5;
      f.image.fill_ellipse(cx * sx, cy * sy, a * s, b * s, rho, 35);
      f.truth.push_back({cx * sx, cy * sy});
    }
    f.image.add_noise(3, uint32_t(n + 1));
    all.push_back(std::move(f));
  }
  return all;
}

std::vector<Frame> fisheye_frames() {
  std::vector<Frame> all;
  for (int cam = 0; cam < 4; ++cam) {
    const qvx_scene::Floor floor = detect_test::circles_for_camera(cam);
    const qvx_scene::Scene s = detect_test::render_view(cam, floor);
    Frame f;
    f.image = detect_test::Plane(s.width, s.height);
    f.image.px = s.gray();
    for (const auto& c : floor.circles) {
      const detect_test::Outline o = detect_test::circle_outline(cam, c);
      if (o.minor > 0) f.truth.push_back({o.x, o.y});
    }
    all.push_back(std::move(f));
  }
  return all;
}

// The frame set of a row: the fisheye views (1280 x 800), or analytic frames of the width.
const std::vector<Frame>& frames(int64_t fisheye, int64_t width) {
  if (fisheye) {
    static const std::vector<Frame> views = fisheye_frames();
    return views;
  }
  static const std::vector<Frame> small = analytic_frames(640, 480), medium = analytic_frames(1280, 800),
                                  large = analytic_frames(1920, 1200);
  return width >= 1920 ? large : width >= 1280 ? medium : small;
}

// The rows: analytic frames at three sizes, the fisheye views. Every row times each frame of
// its set the same number of times (the frames differ several times over in their work, so a
// run that timed only the first few would stand for them all), and the quick rows more passes
// so that each repetition lasts long enough to be measured on a busy machine.
struct FrameSet {
  int64_t fisheye, width;
  int iterations;  // a multiple of the set's frames: 16 analytic, 4 fisheye
};
constexpr FrameSet kFrameSets[] = {{0, 640, 64}, {0, 1280, 16}, {0, 1920, 16}, {1, 1280, 128}};

int register_rows(const char* name, void (*fn)(benchmark::State&)) {
  for (const FrameSet& f : kFrameSets)
    benchmark::RegisterBenchmark(name, fn)
        ->ArgNames({"fisheye", "width"})
        ->Args({f.fisheye, f.width})
        ->Iterations(f.iterations)
        ->Unit(benchmark::kMillisecond);
  return 0;
}

// The calibration core's work tables for one detection at a time.
struct WorkTables {
  std::unique_ptr<uint64_t[]> keys{new uint64_t[qv::QV_PAIR_MEMO_SIZE]};
  std::unique_ptr<qv::arc_pair_data[]> records{new qv::arc_pair_data[qv::QV_PAIR_MEMO_SIZE]};
  std::vector<qv::vec2_f32> midpoints = std::vector<qv::vec2_f32>(qv::QV_DEFAULT_MIDPOINTS);
  std::vector<qv::ellipse_candidate> items = std::vector<qv::ellipse_candidate>(20000);
  WorkTables() {
    qv::ellipse_detector_state* d = qv::ellipse_detector();
    d->pair_keys = keys.get();
    d->pair_records = records.get();
    d->pair_memo_size = qv::QV_PAIR_MEMO_SIZE;
    d->midpoints = midpoints.data();
    d->midpoint_capacity = int32_t(midpoints.size());
  }
};

std::vector<Centre> our_ellipses(WorkTables& t, const Frame& f) {
  qv::ellipse_list list{0, int32_t(t.items.size()), t.items.data()};
  qv::detect_ellipses(f.image.px.data(), f.image.size(), &list);
  std::vector<Centre> out;
  for (int32_t i = 0; i < list.count; ++i) out.push_back({t.items[size_t(i)].xc, t.items[size_t(i)].yc});
  return out;
}

// Agreement of one frame set's detections with the drawn centres.
void agreement(benchmark::State& state, const std::vector<Frame>& fs,
               const std::vector<std::vector<Centre>>& found) {
  size_t drawn = 0, matched = 0, detections = 0;
  double err = 0;
  for (size_t k = 0; k < fs.size(); ++k) {
    detections += found[k].size();
    for (const Centre& t : fs[k].truth) {
      ++drawn;
      double best = 3.0;
      bool hit = false;
      for (const Centre& c : found[k]) {
        const double d = std::hypot(c.x - t.x, c.y - t.y);
        if (d <= best) best = d, hit = true;
      }
      if (hit) ++matched, err += best;
    }
  }
  state.counters["found"] = drawn ? double(matched) / double(drawn) : 0;
  state.counters["centre_px"] = matched ? err / double(matched) : 0;
  state.counters["ellipses"] = double(detections) / double(fs.size());
}

// The agreement pass comes first: it also pages in the work tables (80 MB of pair records),
// which the first detection after their allocation would otherwise pay for (about 0.3 s on
// this machine), as a long-running caller does once.
void BM_Ellipses_qvx(benchmark::State& state) {
  const auto& fs = frames(state.range(0), state.range(1));
  WorkTables tables;
  std::vector<std::vector<Centre>> found;
  double dropped = 0;
  for (const Frame& f : fs) {
    found.push_back(our_ellipses(tables, f));
    dropped += qv::ellipse_detector()->pairs_dropped;
  }
  size_t i = 0;
  for (auto _ : state) {
    const Frame& f = fs[i++ % fs.size()];
    qv::ellipse_list list{0, int32_t(tables.items.size()), tables.items.data()};
    qv::detect_ellipses(f.image.px.data(), f.image.size(), &list);
    benchmark::DoNotOptimize(list.count);
  }
  agreement(state, fs, found);
  state.counters["pairs_dropped"] = dropped / double(fs.size());
}
const int qvx_rows = register_rows("BM_Ellipses_qvx", BM_Ellipses_qvx);

#ifdef QVX_BENCH_HAVE_OPENCV
// The thresholds our edge detector chooses for a frame (taken before the timing).
qv::canny_thresholds our_thresholds(const Frame& f) {
  const int w = f.image.w, h = f.image.h;
  std::vector<uint8_t> blurred(f.image.px.size(), 0);
  qv::gaussian_blur_5x5(f.image.px.data(), blurred.data(), f.image.size());
  std::vector<int32_t> gx(size_t(w) * h, 0), gy(size_t(w) * h, 0);
  detect_test::Region roi(w, h, {tag_rect_i16{3, 3, int16_t(w - 3), int16_t(h - 3)}});
  qv::sobel_gradients(gx.data(), gy.data(), blurred.data(), roi.get());
  return qv::canny_auto_thresholds(gx.data(), gy.data(), roi.get());
}

// Blur, Canny with our thresholds, every contour, one ellipse fitted per contour of at least 8
// points that stays inside the frame.
std::vector<Centre> opencv_ellipses(const Frame& f, qv::canny_thresholds t) {
  const int w = f.image.w, h = f.image.h;
  cv::Mat grey(h, w, CV_8U, const_cast<uint8_t*>(f.image.px.data())), blurred, edges;
  cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
  cv::Canny(blurred, edges, t.low, t.high, 3, false);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  std::vector<Centre> out;
  for (const auto& c : contours) {
    if (c.size() < 8) continue;
    const cv::RotatedRect r = cv::fitEllipse(c);
    if (r.center.x < 0 || r.center.y < 0 || r.center.x >= w || r.center.y >= h) continue;
    if (std::min(r.size.width, r.size.height) < 6 || std::max(r.size.width, r.size.height) > std::min(w, h))
      continue;
    out.push_back({r.center.x, r.center.y});
  }
  return out;
}

void BM_Ellipses_opencv(benchmark::State& state) {
  const bench::OpenCvThreads one(state);
  const auto& fs = frames(state.range(0), state.range(1));
  std::vector<qv::canny_thresholds> t;
  for (const Frame& f : fs) t.push_back(our_thresholds(f));
  std::vector<std::vector<Centre>> found;
  for (size_t k = 0; k < fs.size(); ++k) found.push_back(opencv_ellipses(fs[k], t[k]));
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % fs.size();
    const std::vector<Centre> one = opencv_ellipses(fs[k], t[k]);
    benchmark::DoNotOptimize(one.data());
  }
  agreement(state, fs, found);
}
const int opencv_rows = register_rows("BM_Ellipses_opencv", BM_Ellipses_opencv);
#endif

}  // namespace
