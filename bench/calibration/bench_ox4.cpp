// The sample's four rendered cameras (1280 x 800, Ox4 layout): the Ox4 calibration of all four
// and its disc detection alone, the inline calibration (marker search) of all four, and per
// camera the corner step and the fit of the found crossing pairs beside OpenCV on the same
// pictures. The start poses are those of the accuracy tests: 50 mm / 3 degrees off for the Ox4
// calibration, 20 mm / 1 degree for the search. The search rows use the noisy pictures (a slight
// blur and sigma 3 grey levels): an ideal X-corner on pixel borders gives the segment test
// nothing, so the search runs on what a lens delivers. Counters are errors against the truth.
#include <benchmark/benchmark.h>
#include <duktape.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_lens_model.h"
#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_ox4.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_script.h"
#include "image/qvx_image.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"
#include "scene.h"

namespace {

using bench_lens::ErrorOf;
using bench_lens::Model;
using bench_lens::ModelOf;
using bench_lens::PoseError;
using bench_lens::Project;
using bench_lens::Straighten;

constexpr double kPi = 3.14159265358979323846;
constexpr int kCameras = qvsvm_sample::kCameraCount;
constexpr int kW = 1280, kH = 800;
constexpr int16_t kBorder = 7;      // the search's clip inside the picture
constexpr int kFastThreshold = 30;  // the cameras' cal_th
constexpr float kMatchPx = 1.5f;    // a crossing counts as found within this of its truth
const char* const kNames[kCameras] = {"front", "rear", "left", "right"};

std::vector<uint8_t> BgraOf(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out(rgb.size() / 3 * 4);
  for (size_t i = 0; i < rgb.size() / 3; ++i)
    out[4 * i] = rgb[3 * i + 2], out[4 * i + 1] = rgb[3 * i + 1], out[4 * i + 2] = rgb[3 * i],
            out[4 * i + 3] = 255;
  return out;
}

// The (1 2 1) blur both ways and Gaussian noise of sigma 3, as the accuracy tests make it.
std::vector<uint8_t> NoisyOf(const std::vector<uint8_t>& rgb, unsigned seed) {
  std::vector<uint8_t> out(rgb.size());
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = std::clamp(x + dx, 0, kW - 1), yy = std::clamp(y + dy, 0, kH - 1);
            sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * rgb[((size_t)yy * kW + xx) * 3 + c];
          }
        const double v = sum / 16.0 + noise(rng);
        out[((size_t)y * kW + x) * 3 + c] = (uint8_t)std::clamp(std::lround(v), 0l, 255l);
      }
  return out;
}

// --- the sample core --------------------------------------------------------------------------

// The core on the sample's configuration with its four cameras on BGRA frames (clean or noisy
// pictures), posed as the sample sets them; per camera the truth, its marker points, their
// truth projections in the noisy picture and the crossing pairs the core's search finds there.
struct Ox4Setup {
  std::vector<uint8_t> clean[kCameras], noisy[kCameras];
  TQVSVM core;
  QV_IMAGE format{};
  TQVVideoCaptureDevice devices[kCameras];
  TQVCamera* cameras[kCameras] = {};
  CalCameraState truth[kCameras];
  std::vector<MarkerPoint> points[kCameras];  // img: the truth projection
  std::vector<uint8_t> gray[kCameras];        // the noisy picture's gray channel
  std::vector<MarkerPoint> pairs[kCameras];   // img: the found crossing

  Ox4Setup() {
    const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
    const std::string text = "svm=" + qvsvm_sample::ConfigText();
    EvaluateScript(core.script, text.data(), text.size());
    duk_get_global_string(core.script, "svm");
    core.root = ConfigValueFromDuk(core.script, -1);
    duk_pop(core.script);
    core.vehicle->length = qvsvm_sample::kVehicleLength;
    core.vehicle->width = qvsvm_sample::kVehicleWidth;
    format.plane_count = 1;
    format.planes[0].size = {kW, kH};
    for (int i = 0; i < kCameras; ++i) {
      TQVVideoCaptureDevice& dev = devices[i];
      dev.image_format = &format;
      dev.image.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | (uint32_t)'A' << 24;
      dev.image.plane_count = 1;
      cameras[i] = new TQVCamera;
      FillCameraFromVar(cameras[i],
                        qv::var_find_dotted(core.root, (std::string("camera.") + kNames[i]).c_str(), -1));
      qvsvm_sample::PoseCamera(cameras[i], i, &dev);
      qv::rcm_named_add(&core.cameras, kNames[i], cameras[i]);
      QVX_IMAGE image = qvx_scene::size_only_image(kW, kH);
      qvx_scene::Scene scene;
      qvx_scene::render(qvsvm_sample::SceneCameraOf(*cameras[i], &image), floor, &scene);
      clean[i] = BgraOf(scene.rgb);
      noisy[i] = BgraOf(NoisyOf(scene.rgb, 40 + (unsigned)i));
      truth[i] = cal_save_state(cameras[i]);
    }
    Use(true);
    for (int i = 0; i < kCameras; ++i) {
      TQVCamera* c = cameras[i];
      cal_get_gray_image(c);
      CAL_V0* record = GetCAL_V0(c);
      gray[i].assign(record->gray, record->gray + (size_t)kW * kH);
      points[i].assign(record->points, record->points + qv::rcm_length(record->points));
      const int n = (int)points[i].size();
      c->MapPhyToStdCoord(&points[i][0].img.x, sizeof(MarkerPoint), &points[i][0].phy.x, sizeof(MarkerPoint),
                          n, 3);
      // the crossings the core's candidate search finds at the truth: what the search fits
      roi_t region{};
      roi_zero(&region, kW, kH, 1, kW);
      MarkerCandidate* found = nullptr;
      for (const MarkerPoint& p : points[i]) {
        get_marker_candidates(&found, gray[i].data(), &region, p.img, Operator().search_radius, Clip(),
                              kFastThreshold);
        const vec2_f32 at = Nearest(found, p.img);
        if (std::hypot(at.x - p.img.x, at.y - p.img.y) > kMatchPx) continue;
        MarkerPoint q = p;
        q.img = at;
        pairs[i].push_back(q);
      }
      qv::rcm_free(&found);
      roi_free(&region);
    }
  }

  static rect_i16 Clip() { return {kBorder, kBorder, kW - kBorder, kH - kBorder}; }
  static vec2_f32 Nearest(const MarkerCandidate* found, vec2_f32 to) {
    vec2_f32 best{1e9f, 1e9f};
    for (int32_t k = 0; k < qv::rcm_length(found); ++k)
      if (std::hypot(found[k].mean.x - to.x, found[k].mean.y - to.y) <
          std::hypot(best.x - to.x, best.y - to.y))
        best = found[k].mean;
    return best;
  }

  // Frames on the clean or the noisy pictures; a new core frame so the gray copies follow.
  void Use(bool noisy_pictures) {
    for (int i = 0; i < kCameras; ++i) {
      std::vector<uint8_t>& px = noisy_pictures ? noisy[i] : clean[i];
      devices[i].image.planes[0] = {{kW, kH}, kW * 4, px.data()};
    }
    ++core.frame_counter;
  }
  // The accuracy tests' offsets: each camera moved mm on every axis and turned deg on each angle.
  CalCameraState Start(int i, float mm, float deg) const {
    CalCameraState s = truth[i];
    const float sx = i % 2 ? -1.0f : 1.0f, sy = i < 2 ? 1.0f : -1.0f;
    s.pos.coord.x += sx * mm, s.pos.coord.y += sy * mm, s.pos.coord.z -= mm;
    s.pos.yaw += sx * deg, s.pos.pitch -= sy * deg, s.pos.roll += deg;
    return s;
  }
  void StartAll(float mm, float deg) {
    for (int i = 0; i < kCameras; ++i) cal_restore_state(cameras[i], Start(i, mm, deg));
  }
  // The model of camera i in state (the camera is put back as it was).
  Model ModelIn(int i, const CalCameraState& state) {
    const CalCameraState now = cal_save_state(cameras[i]);
    cal_restore_state(cameras[i], state);
    const Model m = ModelOf(*cameras[i]);
    cal_restore_state(cameras[i], now);
    return m;
  }
  Model Truth(int i) { return ModelIn(i, truth[i]); }
};

Ox4Setup& Setup() {
  static Ox4Setup* s = new Ox4Setup;  // kept for the process: the core's settings stay put
  g_core.store(&s->core);             // the smart rows keep a core of their own
  return *s;
}

// Mean and worst pose errors of the four cameras against their truth.
void CountPoses(benchmark::State& state, Ox4Setup& s) {
  double pos = 0, rot = 0, worst_pos = 0, worst_rot = 0;
  for (int i = 0; i < kCameras; ++i) {
    const PoseError e = ErrorOf(s.Truth(i), ModelOf(*s.cameras[i]));
    pos += e.pos_mm / kCameras, rot += e.rot_deg / kCameras;
    worst_pos = std::max(worst_pos, e.pos_mm), worst_rot = std::max(worst_rot, e.rot_deg);
  }
  state.counters["pos_mm"] = pos, state.counters["rot_deg"] = rot;
  state.counters["max_pos_mm"] = worst_pos, state.counters["max_rot_deg"] = worst_rot;
}

// --- the four cameras -------------------------------------------------------------------------

void BM_Ox4FourCameras_Core(benchmark::State& state) {
  Ox4Setup& s = Setup();
  s.Use(false);
  uint32_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.StartAll(50, 3);
    srand(31);
    state.ResumeTiming();
    failed |= cal_ox4_calibrate_all(qvsvm_sample::kOx4ExtraLength);
  }
  state.counters["failed"] = (double)__builtin_popcount(failed);
  CountPoses(state, s);
}

void BM_Ox4Detection_Core(benchmark::State& state) {
  Ox4Setup& s = Setup();
  s.Use(false);
  for (int i = 0; i < kCameras; ++i) cal_restore_state(s.cameras[i], s.truth[i]);
  vec2_f32 marks[kCameras][4];
  for (auto _ : state)
    for (int i = 0; i < kCameras; ++i)
      benchmark::DoNotOptimize(cal_detect_ox4_markers(marks[i], s.cameras[i]));
  double worst = 0;
  for (int i = 0; i < kCameras; ++i)
    for (int m = 0; m < 4; ++m) {
      const qvsvm_sample::Ox4Disc& d = qvsvm_sample::kOx4Discs[i][m];
      const float phy[3] = {(float)d.x, (float)d.y, 0};
      vec2_f32 want;
      s.cameras[i]->MapPhyToStdCoord(&want.x, 8, phy, 12, 1, 3);
      worst = std::max(worst, (double)std::hypot(marks[i][m].x - want.x, marks[i][m].y - want.y));
    }
  state.counters["max_mark_px"] = worst;
}

void BM_Ox4Inline_Core(benchmark::State& state) {
  Ox4Setup& s = Setup();
  s.Use(true);
  uint32_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.StartAll(20, 1);
    srand(41);
    state.ResumeTiming();
    failed |= cal_inline_calibrate_all();
  }
  state.counters["failed"] = (double)__builtin_popcount(failed);
  CountPoses(state, s);
}

// --- the corner step, per camera ----------------------------------------------------------------

// Of each marker point the nearest corner a side gave: found within 1.5 px, mean distance.
void CountCorners(benchmark::State& state, const std::vector<MarkerPoint>& points,
                  const std::vector<vec2_f32>& nearest) {
  int found = 0;
  double sum = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const double d = std::hypot(nearest[k].x - points[k].img.x, nearest[k].y - points[k].img.y);
    if (d <= kMatchPx) ++found, sum += d;
  }
  state.counters["points"] = (double)points.size();
  state.counters["found"] = found;
  state.counters["err_px"] = found ? sum / found : NAN;
}

// get_marker_candidates over the camera's marker points: FAST (threshold 30) in the square
// around each projected crossing, sub-pixel refinement, merging and the X-corner ring test.
void BM_Ox4Corners_Core(benchmark::State& state, int i) {
  Ox4Setup& s = Setup();
  const std::vector<MarkerPoint>& points = s.points[i];
  roi_t region{};
  roi_zero(&region, kW, kH, 1, kW);
  std::vector<MarkerCandidate*> found(points.size(), nullptr);
  const float radius = Operator().search_radius;
  for (auto _ : state)
    for (size_t k = 0; k < points.size(); ++k)
      benchmark::DoNotOptimize(get_marker_candidates(&found[k], s.gray[i].data(), &region, points[k].img,
                                                     radius, Ox4Setup::Clip(), kFastThreshold));
  std::vector<vec2_f32> nearest;
  for (size_t k = 0; k < points.size(); ++k) nearest.push_back(Ox4Setup::Nearest(found[k], points[k].img));
  for (MarkerCandidate*& f : found) qv::rcm_free(&f);
  roi_free(&region);
  CountCorners(state, points, nearest);
}

// cv::FAST (threshold 30, no non-maximum suppression, as the core runs it) over the same
// squares, kept within the radius, then cv::cornerSubPix (window 4, epsilon 1e-4). OpenCV has
// no merging nor ring test: each point takes the nearest refined corner.
std::vector<cv::Point2f> OpenCvCorners(const cv::Mat& gray, vec2_f32 centre, int r) {
  const float cx = centre.x - 0.5f, cy = centre.y - 0.5f;  // pixel indices
  const int ix = (int)(cx + 0.5f), iy = (int)(cy + 0.5f);
  const cv::Rect square = cv::Rect(cv::Point(ix - r, iy - r), cv::Point(ix + r + 1, iy + r + 1)) &
                          cv::Rect(kBorder, kBorder, kW - 2 * kBorder, kH - 2 * kBorder);
  std::vector<cv::Point2f> at;
  if (square.empty()) return at;
  std::vector<cv::KeyPoint> keys;
  cv::FAST(gray(square), keys, kFastThreshold, false);
  for (const cv::KeyPoint& k : keys) {
    const float x = k.pt.x + (float)square.x, y = k.pt.y + (float)square.y;
    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= (float)(r * r)) at.emplace_back(x, y);
  }
  if (!at.empty())
    cv::cornerSubPix(gray, at, cv::Size(4, 4), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS, 0, 1e-4));
  return at;
}

void BM_Ox4Corners_OpenCV(benchmark::State& state, int i) {
  Ox4Setup& s = Setup();
  const std::vector<MarkerPoint>& points = s.points[i];
  const cv::Mat gray(kH, kW, CV_8U, s.gray[i].data());
  const int r = (int)Operator().search_radius;
  std::vector<std::vector<cv::Point2f>> found(points.size());
  for (auto _ : state)
    for (size_t k = 0; k < points.size(); ++k) found[k] = OpenCvCorners(gray, points[k].img, r);
  std::vector<vec2_f32> nearest;
  for (size_t k = 0; k < points.size(); ++k) {
    vec2_f32 best{1e9f, 1e9f};
    const vec2_f32 p = points[k].img;
    for (const cv::Point2f& c : found[k]) {
      const vec2_f32 at{c.x + 0.5f, c.y + 0.5f};  // back to image positions
      if (std::hypot(at.x - p.x, at.y - p.y) < std::hypot(best.x - p.x, best.y - p.y)) best = at;
    }
    nearest.push_back(best);
  }
  CountCorners(state, points, nearest);
}

// --- the fit of the found crossing pairs, per camera --------------------------------------------

// Errors of a fitted model: pose against the truth, RMS reprojection on the found crossings.
void CountFit(benchmark::State& state, Ox4Setup& s, int i, const Model& fit) {
  const PoseError e = ErrorOf(s.Truth(i), fit);
  double sum = 0;
  for (const MarkerPoint& p : s.pairs[i]) {
    const cv::Point2d d = Project(fit, {p.phy.x, p.phy.y, p.phy.z}) - cv::Point2d(p.img.x, p.img.y);
    sum += d.dot(d);
  }
  state.counters["pairs"] = (double)s.pairs[i].size();
  state.counters["pos_mm"] = e.pos_mm, state.counters["rot_deg"] = e.rot_deg;
  state.counters["rms_px"] = std::sqrt(sum / (double)s.pairs[i].size());
}

// cal_lmdif_restart (threshold 0.5, 30 tries, as the search) over the pairs, pose only (0xFF),
// from 20 mm / 1 degree off.
void BM_Ox4PairsFit_Core(benchmark::State& state, int i) {
  Ox4Setup& s = Setup();
  CalParamMaskScope pose(0xFF);
  TQVCamera* c = s.cameras[i];
  const CalCameraState start = s.Start(i, 20, 1);
  auto fit = [&] {
    cal_restore_state(c, start);
    srand(37);
    CalFitContext ctx;
    ctx.camera = c;
    cal_pairs_append(&ctx, s.pairs[i].data(), (int32_t)s.pairs[i].size());
    benchmark::DoNotOptimize(cal_lmdif_restart(&ctx, 0.5f, 30));
    cal_pairs_release(&ctx);
  };
  for (auto _ : state) fit();
  fit();
  CountFit(state, s, i, ModelOf(*c));
  cal_restore_state(c, s.truth[i]);
}

// The sample's lens (k0 t + k1 t^2 + k2 t^3 + k3 t^4) has even terms, which OpenCV's
// equidistant fisheye model (odd powers only) cannot hold, so fisheye::undistortPoints with
// D = (k2 / k0, ...) would misplace the points by pixels. As the linear-lens rows do with
// D = 0, the points go to the normalised plane through the lens's exact inverse, and the pose
// comes from solvePnP (iterative, from the same start pose). The straightening is timed.
void BM_Ox4PairsFit_OpenCV(benchmark::State& state, int i) {
  Ox4Setup& s = Setup();
  const Model truth = s.Truth(i);
  const Model start = s.ModelIn(i, s.Start(i, 20, 1));
  cv::Vec3d rvec0;
  cv::Rodrigues(start.R, rvec0);
  Model fit = truth;
  int used = 0;
  for (auto _ : state) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> normalised;
    for (const MarkerPoint& p : s.pairs[i]) {
      cv::Point2d n;
      if (!Straighten(truth, {p.img.x, p.img.y}, &n)) continue;
      object.emplace_back(p.phy.x, p.phy.y, p.phy.z);
      normalised.push_back(n);
    }
    cv::Vec3d rvec = rvec0, tvec = start.t;
    cv::solvePnP(object, normalised, cv::Matx33d::eye(), cv::noArray(), rvec, tvec, true,
                 cv::SOLVEPNP_ITERATIVE);
    cv::Rodrigues(rvec, fit.R);
    fit.t = tvec;
    used = (int)object.size();
  }
  CountFit(state, s, i, fit);
  state.counters["used"] = used;
  // the shared projection against the core's own on the truth
  double worst = 0;
  for (const MarkerPoint& p : s.points[i]) {
    const cv::Point2d q = Project(truth, {p.phy.x, p.phy.y, p.phy.z});
    worst = std::max(worst, std::hypot(q.x - p.img.x, q.y - p.img.y));
  }
  state.counters["model_px"] = worst;
}

BENCHMARK(BM_Ox4FourCameras_Core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ox4Detection_Core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ox4Inline_Core)->Unit(benchmark::kMillisecond);

#define OX4_BENCH(fn)                                             \
  BENCHMARK_CAPTURE(fn, front, 0)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(fn, rear, 1)->Unit(benchmark::kMicrosecond);  \
  BENCHMARK_CAPTURE(fn, left, 2)->Unit(benchmark::kMicrosecond);  \
  BENCHMARK_CAPTURE(fn, right, 3)->Unit(benchmark::kMicrosecond)
OX4_BENCH(BM_Ox4Corners_Core);
OX4_BENCH(BM_Ox4Corners_OpenCV);
OX4_BENCH(BM_Ox4PairsFit_Core);
OX4_BENCH(BM_Ox4PairsFit_OpenCV);

}  // namespace
