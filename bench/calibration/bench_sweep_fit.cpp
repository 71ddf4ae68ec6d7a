// The pose fit of the marker search's crossings on the calibration sweep's pictures, the core's
// against OpenCV's on the same points. Per camera, the sweep's twelve pictures (noise 0, 2 and
// 4 grey levels, blur 0.7 and 1.2 px, the board whole and a third hidden, rendered from the
// true pose); on each, the crossings the core's candidate search finds around the markers'
// true projections (within 1.5 px of them) paired with their true board points, and a start
// drawn as the sweep draws its first start (50 mm, 3 degrees off). The core fits the pairs as
// the search does (cal_lmdif_restart, pose only); OpenCV takes the same pairs as rays through
// the lens's exact inverse (the lens is the truth on both sides) into solvePnP from the same
// start, then solvePnPRefineLM. A row's time is the camera's twelve fits, one thread; its
// counters the mean and worst position and angle errors against the truth. The SmartPairsFit
// rows do the same with the smart calibration's points: the board crossings its detection
// library finds on its own pictures of the front camera, from the start it is given.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "bench_lens_model.h"
#include "cal_sweep.h"
#include "mevra.h"
#include "mevra_test_scene.h"
#include "scene_test_support.h"
#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"

namespace {

using bench_lens::Model;
using bench_lens::ModelOf;

constexpr int kCameras = qvsvm_sample::kCameraCount;
constexpr int16_t kBorder = 7;      // the search's clip inside the picture
constexpr int kFastThreshold = 30;  // the cameras' cal_th
constexpr float kMatchPx = 1.5f;    // a crossing counts as found within this of its truth
constexpr double kStartMm = 50, kStartDeg = 3;

// One sweep picture of one camera: its rig (the camera at the start after setup), the truth,
// the start and the found crossing pairs.
struct Case {
  std::unique_ptr<qvsvm_sweep::SampleRig> rig;
  Model truth, start;
  CalCameraState start_state{};
  std::vector<MarkerPoint> pairs;  // img: the found crossing, phy: the board point
};

vec2_f32 nearest(const MarkerCandidate* found, vec2_f32 to) {
  vec2_f32 best{1e9f, 1e9f};
  for (int32_t k = 0; k < qv::rcm_length(found); ++k)
    if (std::hypot(found[k].mean.x - to.x, found[k].mean.y - to.y) < std::hypot(best.x - to.x, best.y - to.y))
      best = found[k].mean;
  return best;
}

// The crossings the candidate search finds around the true projections of the camera's marker
// points (the rig at its truth), paired with their board points.
std::vector<MarkerPoint> found_pairs(TQVCamera* camera) {
  const uint32_t size = cal_get_gray_image(camera);
  const int w = (int)(size & 0xFFFF), h = (int)(size >> 16);
  CAL_V0* record = GetCAL_V0(camera);
  std::vector<MarkerPoint> pairs;
  if (!size || !record->gray) return pairs;
  roi_t region{};
  roi_zero(&region, w, h, 1, w);
  MarkerCandidate* found = nullptr;
  const rect_i16 clip = {kBorder, kBorder, (int16_t)(w - kBorder), (int16_t)(h - kBorder)};
  for (int32_t i = 0; i < qv::rcm_length(record->points); ++i) {
    MarkerPoint p = record->points[i];
    camera->MapPhyToStdCoord(&p.img.x, 8, &p.phy.x, 12, 1, 3);
    get_marker_candidates(&found, record->gray, &region, p.img, Operator().search_radius, clip,
                          kFastThreshold);
    const vec2_f32 at = nearest(found, p.img);
    if (std::hypot(at.x - p.img.x, at.y - p.img.y) > kMatchPx) continue;
    p.img = at;
    pairs.push_back(p);
  }
  qv::rcm_free(&found);
  roi_free(&region);
  return pairs;
}

// The rig moved to the sweep's first start of the picture (its draw of direction and turns).
void move_to_start(qvsvm_sweep::SampleRig& rig, uint32_t seed) {
  std::mt19937 draw(seed);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double direction[3] = {unit(draw), unit(draw), unit(draw)};
  const double turn[3] = {unit(draw), unit(draw), unit(draw)};
  rig.offset(direction, kStartMm, turn, kStartDeg);
}

// The sweep's pictures of every camera, in the sweep's order and with its picture seeds.
std::vector<Case>& Cases(int camera) {
  static std::vector<Case>* all = [] {
    auto* cases = new std::vector<Case>[kCameras];
    uint32_t picture_seed = 1;
    for (int c = 0; c < kCameras; ++c)
      for (const double noise : {0.0, 2.0, 4.0})
        for (const double blur : {0.7, 1.2})
          for (const bool hidden : {false, true}) {
            Case k;
            k.rig = std::make_unique<qvsvm_sweep::SampleRig>(
                c, qvsvm_sweep::Picture{blur, noise, hidden, picture_seed++});
            k.rig->reset();
            k.truth = ModelOf(k.rig->truth());
            k.pairs = found_pairs(&k.rig->camera());
            move_to_start(*k.rig, 1000u * picture_seed);
            k.start = ModelOf(k.rig->camera());
            k.start_state = cal_save_state(&k.rig->camera());
            cases[c].push_back(std::move(k));
          }
    return cases;
  }();
  return all[camera];
}

// Mean and worst errors of the fits against their truths, and the pairs they used.
void CountFits(benchmark::State& state, const std::vector<Case>& cases, const std::vector<Model>& fits) {
  double pos = 0, rot = 0, worst_pos = 0, worst_rot = 0, pairs = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    const bench_lens::PoseError e = bench_lens::ErrorOf(cases[k].truth, fits[k]);
    pos += e.pos_mm, rot += e.rot_deg, pairs += (double)cases[k].pairs.size();
    worst_pos = std::max(worst_pos, e.pos_mm), worst_rot = std::max(worst_rot, e.rot_deg);
  }
  const double n = (double)cases.size();
  state.counters["pictures"] = n;
  state.counters["pairs"] = pairs / n;
  state.counters["pos_mm"] = pos / n, state.counters["max_pos_mm"] = worst_pos;
  state.counters["rot_deg"] = rot / n, state.counters["max_rot_deg"] = worst_rot;
}

// The core's fit of one case from its start: the search's restart loop (threshold 0.5, 30
// tries), pose only.
Model CoreFit(Case& k) {
  TQVCamera* c = &k.rig->camera();
  cal_restore_state(c, k.start_state);
  srand(37);
  CalFitContext ctx;
  ctx.camera = c;
  cal_pairs_append(&ctx, k.pairs.data(), (int32_t)k.pairs.size());
  benchmark::DoNotOptimize(cal_lmdif_restart(&ctx, 0.5f, 30));
  cal_pairs_release(&ctx);
  return ModelOf(*c);
}

// OpenCV's fit of one case from its start: the pairs straightened through the true lens, the
// straightening timed with the fit.
Model OpenCvFit(const Case& k) {
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> normalised;
  for (const MarkerPoint& p : k.pairs) {
    cv::Point2d n;
    if (!bench_lens::Straighten(k.truth, {p.img.x, p.img.y}, &n)) continue;
    object.emplace_back(p.phy.x, p.phy.y, p.phy.z);
    normalised.push_back(n);
  }
  Model fit = k.truth;
  if (object.size() < 4) return k.start;
  cv::Vec3d rvec, tvec = k.start.t;
  cv::Rodrigues(k.start.R, rvec);
  cv::solvePnP(object, normalised, cv::Matx33d::eye(), cv::noArray(), rvec, tvec, true,
               cv::SOLVEPNP_ITERATIVE);
  cv::solvePnPRefineLM(object, normalised, cv::Matx33d::eye(), cv::noArray(), rvec, tvec);
  cv::Rodrigues(rvec, fit.R);
  fit.t = tvec;
  return fit;
}

void BM_SweepFit_Core(benchmark::State& state, int camera) {
  std::vector<Case>& cases = Cases(camera);
  CalParamMaskScope pose(0xFF);
  std::vector<Model> fits(cases.size());
  for (auto _ : state)
    for (size_t k = 0; k < cases.size(); ++k) fits[k] = CoreFit(cases[k]);
  CountFits(state, cases, fits);
}

void BM_SweepFit_OpenCV(benchmark::State& state, int camera) {
  const std::vector<Case>& cases = Cases(camera);
  std::vector<Model> fits(cases.size());
  for (auto _ : state)
    for (size_t k = 0; k < cases.size(); ++k) fits[k] = OpenCvFit(cases[k]);
  CountFits(state, cases, fits);
}

// --- the smart calibration's board ---------------------------------------------------------------

// The smart calibration's pictures of the front camera (the board square to the car and turned
// 12 degrees): the crossings the detection library finds, paired with their floor points, and
// the start the library is given (2 degrees of yaw, 1.5 of pitch and 40 mm off).
struct SmartCase {
  Case k;
  TQVCamera camera;
  qvsvm_test::SizedDevice device{qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight};
  double truth_px = 0;  // the worst distance of the truth's projections from the picture's
};

SmartCase& Smart(int turned) {
  static SmartCase* cases = [] {
    auto* all = new SmartCase[2];
    for (int t = 0; t < 2; ++t) {
      mevra_test::Options o;
      o.board_angle_deg = t ? 12.0f : 0.0f;
      const mevra_test::Picture& p = mevra_test::picture(o);
      SmartCase& c = all[t];
      qvsvm_sample::PoseCamera(&c.camera, 0, &c.device.device);
      c.k.truth = ModelOf(c.camera);
      for (size_t i = 0; i < p.board.size(); ++i) {
        const float phy[3] = {p.board[i].phy_x, p.board[i].phy_y, p.board[i].phy_z};
        vec2_f32 at;
        c.camera.MapPhyToStdCoord(&at.x, 8, phy, 12, 1, 3);
        c.truth_px =
            std::max(c.truth_px, (double)std::hypot(at.x - p.board_truth[i].x, at.y - p.board_truth[i].y));
      }
      mevra_context* h = qvx_cal_smart_open();
      const QVX_CAL_SMART_IMAGE image = p.image();
      qvx_cal_smart_set_image(h, 0, &image, 0);
      std::vector<mevra_marker_point> board = p.board;
      int32_t found = 0;
      qvx_cal_smart_findchessboard(h, 0, {mevra_test::kColumns, mevra_test::kRows}, board.data(), &found, 0);
      qvx_cal_smart_close(h);
      // the library answers the board's points in place, all of them or none
      for (size_t i = 0; found == (int32_t)board.size() && i < board.size(); ++i) {
        MarkerPoint m{};
        m.phy = {board[i].phy_x, board[i].phy_y, board[i].phy_z};
        m.img = {board[i].img_x, board[i].img_y};
        c.k.pairs.push_back(m);
      }
      c.camera.pos.yaw += o.yaw_error_deg, c.camera.pos.pitch += o.pitch_error_deg;
      c.camera.pos.coord.x += o.x_error_mm;
      c.camera.Update();
      c.k.start = ModelOf(c.camera);
      c.k.start_state = cal_save_state(&c.camera);
    }
    return all;
  }();
  return cases[turned];
}

void CountSmart(benchmark::State& state, const SmartCase& c, const Model& fit) {
  const bench_lens::PoseError e = bench_lens::ErrorOf(c.k.truth, fit);
  state.counters["pairs"] = (double)c.k.pairs.size();
  state.counters["pos_mm"] = e.pos_mm, state.counters["rot_deg"] = e.rot_deg;
  state.counters["truth_px"] = c.truth_px;
}

void BM_SmartPairsFit_Core(benchmark::State& state) {
  SmartCase& c = Smart((int)state.range(0));
  if (c.k.pairs.empty()) return state.SkipWithError("the library did not find the board");
  CalParamMaskScope pose(0xFF);
  Model fit;
  for (auto _ : state) {
    cal_restore_state(&c.camera, c.k.start_state);
    srand(37);
    CalFitContext ctx;
    ctx.camera = &c.camera;
    cal_pairs_append(&ctx, c.k.pairs.data(), (int32_t)c.k.pairs.size());
    benchmark::DoNotOptimize(cal_lmdif_restart(&ctx, 0.5f, 30));
    cal_pairs_release(&ctx);
    fit = ModelOf(c.camera);
  }
  CountSmart(state, c, fit);
}

void BM_SmartPairsFit_OpenCV(benchmark::State& state) {
  const SmartCase& c = Smart((int)state.range(0));
  if (c.k.pairs.empty()) return state.SkipWithError("the library did not find the board");
  Model fit;
  for (auto _ : state) fit = OpenCvFit(c.k);
  CountSmart(state, c, fit);
}

BENCHMARK(BM_SmartPairsFit_Core)->ArgName("turned")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmartPairsFit_OpenCV)->ArgName("turned")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#define SWEEP_FIT_BENCH(fn)                                       \
  BENCHMARK_CAPTURE(fn, front, 0)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(fn, rear, 1)->Unit(benchmark::kMicrosecond);  \
  BENCHMARK_CAPTURE(fn, left, 2)->Unit(benchmark::kMicrosecond);  \
  BENCHMARK_CAPTURE(fn, right, 3)->Unit(benchmark::kMicrosecond)
SWEEP_FIT_BENCH(BM_SweepFit_Core);
SWEEP_FIT_BENCH(BM_SweepFit_OpenCV);

}  // namespace
