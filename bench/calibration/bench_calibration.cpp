// The calibration core's camera fit (cal_lmdif over the pair residual) beside OpenCV on the same
// noisy floor correspondences: the pose alone on a linear lens (r = k0 t, OpenCV's equidistant
// fisheye model with D = 0: undistortPoints, then solvePnP), and the pose with k0 and k2
// (fisheye::calibrate with f = k0 and D = (k2 / k0, 0, 0, 0) on one view of the floor points).
// Each row cycles through the same trials (noise sigma 0.3 px, the start pose 50 mm and 2 degrees
// off, k0 3 % off and k2 0 for the lens); its counters are the mean errors over the trials:
// camera position (mm), rotation (degrees), the RMS reprojection on the noisy points (px) and
// for the lens the focal error (px), all measured in double by one projection shared by both
// sides. solvePnP starts from the core's start pose ("Unaided": from its own initial guess);
// fisheye::calibrate takes the start k0 and k2 but finds its own start pose, and it fits fx and
// fy each on its own (its fisheye model cannot tie them). After the benchmarks, the ratios
// core / OpenCV.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_points.h"
#include "capture/qvsvm_capture.h"
#include "cpu_path.h"
#include "bench_lens_model.h"
#include "scene/qvsvm_camera.h"
#include "scene_test_support.h"

namespace {

using bench_lens::Model;
using bench_lens::ModelOf;
using bench_lens::Project;

constexpr double kPi = 3.14159265358979323846;
constexpr int kTrials = 32;
constexpr double kNoisePx = 0.3;
constexpr double kStartMm = 50, kStartDeg = 2, kStartK0 = 1.03;
constexpr float kK0 = 330;
constexpr float kK2 = -8;  // the lens case: D0 = k2 / k0
const cv::Size kImageSize(1280, 800);

using qvsvm_test::SizedDevice;  // a device that carries only the image size

// A camera of the sample vehicle and the floor checkerboard it sees (corners on z = 0).
struct Setup {
  const char* name;
  CAM_POS pos;
  vec2_f32 centre;
  float x0, x1, y0, y1;  // board corners every 300 mm
};
const Setup kSetups[] = {
    {"front", {{0, 4500, 650}, 0, -35, 0}, {640, 400}, -900, 900, 5300, 6500},
    {"left", {{-960, 2700, 1000}, 90, -62, 0}, {638, 402}, -2800, -1600, 1100, 3500},
};
constexpr int kSetupCount = sizeof kSetups / sizeof kSetups[0];

// World to camera (OpenCV's rvec / tvec as a matrix) with the lens: pixel = centre +
// (fx, fy) * g(t) * q.xy / |q.xy|, g(t) = t + a2 t^2 + a3 t^3 + a4 t^4, t the angle from the axis.

Model ModelOf(const cv::Vec3d& rvec, const cv::Vec3d& tvec, const cv::Matx33d& K, const cv::Vec4d& D) {
  Model m;
  cv::Rodrigues(rvec, m.R);
  m.t = tvec;
  m.cx = K(0, 2), m.cy = K(1, 2), m.fx = K(0, 0), m.fy = K(1, 1);
  m.a3 = D[0];  // D[1..3] (t^5 and beyond) stay 0 in these fits
  return m;
}

struct Errors {
  double pos_mm = 0, rot_deg = 0, rms_px = 0, f_px = 0;
  void Add(const Errors& e) { pos_mm += e.pos_mm, rot_deg += e.rot_deg, rms_px += e.rms_px, f_px += e.f_px; }
};

struct Trial {
  std::vector<MarkerPoint> points;  // img: noisy
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> image;  // the same noisy positions
  CalCameraState start;
  cv::Vec3d rvec, tvec;  // the start pose, world to camera
};

// One camera: the truth, the trials, and the camera the core fits (reset before each fit).
struct Case {
  SizedDevice device{1280, 800};
  TQVCamera camera;
  Model truth;
  std::vector<Trial> trials;
};

Errors Measure(const Model& truth, const Model& fit, const Trial& trial) {
  Errors e;
  e.pos_mm = cv::norm(fit.Position() - truth.Position());
  const cv::Matx33d d = fit.R * truth.R.t();
  const double c = std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2, -1.0, 1.0);
  e.rot_deg = std::acos(c) * 180 / kPi;
  double s = 0;
  for (size_t i = 0; i < trial.object.size(); ++i) {
    const cv::Point2d p = Project(fit, trial.object[i]) - trial.image[i];
    s += p.dot(p);
  }
  e.rms_px = std::sqrt(s / (double)trial.object.size());
  e.f_px = std::fabs((fit.fx + fit.fy) / 2 - truth.fx);
  return e;
}

// The cases of one lens: crv (k0, 0, k2, 0); with_lens perturbs k0 and clears k2 at the start.
std::vector<Case>* MakeCases(float k2, bool with_lens) {
  auto* cases = new std::vector<Case>(kSetupCount);
  std::mt19937 rng(20240611u + (with_lens ? 1 : 0));
  std::normal_distribution<double> noise(0, kNoisePx), unit(0, 1);
  std::bernoulli_distribution coin(0.5);
  for (int s = 0; s < kSetupCount; ++s) {
    const Setup& setup = kSetups[s];
    Case& c = (*cases)[s];
    TQVCamera& cam = c.camera;
    cam.device = &c.device.device;
    cam.area = {0, 0, 1, 1};
    cam.pos = setup.pos;
    cam.lens.center = setup.centre;
    cam.lens.fov = 190;
    cam.lens.axis = {0, 0, 1, 0};
    cam.lens.crv = {kK0, 0, k2, 0};
    cam.scale = {1, 1};
    cam.Update();
    c.truth = ModelOf(cam);
    std::vector<MarkerPoint> board;
    for (float y = setup.y0; y <= setup.y1 + 1; y += 300)
      for (float x = setup.x0; x <= setup.x1 + 1; x += 300) {
        MarkerPoint p{};
        p.phy = {x, y, 0};
        board.push_back(p);
      }
    const int n = (int)board.size();
    cam.MapPhyToStdCoord(&board[0].img.x, sizeof(MarkerPoint), &board[0].phy.x, sizeof(MarkerPoint), n, 3);
    const CalCameraState truth_state = cal_save_state(&cam);
    for (int t = 0; t < kTrials; ++t) {
      Trial trial;
      trial.points = board;
      for (MarkerPoint& p : trial.points) {
        p.img.x = (float)(p.img.x + noise(rng));
        p.img.y = (float)(p.img.y + noise(rng));
        trial.object.emplace_back(p.phy.x, p.phy.y, p.phy.z);
        trial.image.emplace_back(p.img.x, p.img.y);
      }
      cv::Vec3d dir(unit(rng), unit(rng), unit(rng));
      dir *= kStartMm / cv::norm(dir);
      CalCameraState start = truth_state;
      start.pos.coord.x += (float)dir[0], start.pos.coord.y += (float)dir[1],
          start.pos.coord.z += (float)dir[2];
      start.pos.yaw += (float)(coin(rng) ? kStartDeg : -kStartDeg);
      start.pos.pitch += (float)(coin(rng) ? kStartDeg : -kStartDeg);
      start.pos.roll += (float)(coin(rng) ? kStartDeg : -kStartDeg);
      if (with_lens) start.crv = {(float)(kK0 * kStartK0), 0, 0, 0};
      trial.start = start;
      cal_restore_state(&cam, start);
      const Model m = ModelOf(cam);
      cv::Rodrigues(m.R, trial.rvec);
      trial.tvec = m.t;
      c.trials.push_back(std::move(trial));
    }
    cal_restore_state(&cam, truth_state);
  }
  return cases;
}

std::vector<Case>& LinearCases() {
  static std::vector<Case>* cases = MakeCases(0, false);
  return *cases;
}
std::vector<Case>& LensCases() {
  static std::vector<Case>* cases = MakeCases(kK2, true);
  return *cases;
}

// The shared projection against both models it stands for, on the truth: the core's own
// MapPhyToStdCoord and OpenCV's fisheye::projectPoints. A convention slip would show here; the
// core projects in float (some 2e-3 px at these distances), far below the noise.
bool CheckModels(std::vector<Case>& cases, double* worst) {
  *worst = 0;
  for (Case& c : cases) {
    const Trial& trial = c.trials[0];
    std::vector<vec2_f32> core(trial.points.size());
    c.camera.MapPhyToStdCoord(&core[0].x, sizeof(vec2_f32), &trial.points[0].phy.x, sizeof(MarkerPoint),
                              (int)core.size(), 3);
    cv::Vec3d rvec;
    cv::Rodrigues(c.truth.R, rvec);
    const cv::Matx33d K(c.truth.fx, 0, c.truth.cx, 0, c.truth.fy, c.truth.cy, 0, 0, 1);
    std::vector<cv::Point2d> cv_points;
    cv::fisheye::projectPoints(trial.object, cv_points, rvec, c.truth.t, K, cv::Vec4d(c.truth.a3, 0, 0, 0));
    for (size_t i = 0; i < core.size(); ++i) {
      const cv::Point2d p = Project(c.truth, trial.object[i]);
      *worst =
          std::max({*worst, cv::norm(p - cv::Point2d(core[i].x, core[i].y)), cv::norm(p - cv_points[i])});
    }
  }
  return *worst < 1e-2;
}

// --- the core ---------------------------------------------------------------------------------

// Residual evaluations of the core's fits, for the rows' "evals" counter.
long g_evaluations = 0;

int CountedResidual(void* context, int m, int n, const double* x, double* fvec, int iflag) {
  ++g_evaluations;
  return cal_residual_pairs(context, m, n, x, fvec, iflag);
}

Model FitCore(Case& c, const Trial& trial) {
  cal_restore_state(&c.camera, trial.start);
  CalFitContext ctx;
  ctx.camera = &c.camera;
  cal_pairs_append(&ctx, trial.points.data(), (int32_t)trial.points.size());
  benchmark::DoNotOptimize(cal_lmdif(&ctx, CountedResidual));
  cal_pairs_release(&ctx);
  return ModelOf(c.camera);
}

void RunCore(benchmark::State& state, std::vector<Case>& cases, int index, uint32_t mask) {
  CalParamMaskScope scope(mask);
  Case& c = cases[index];
  size_t i = 0;
  for (auto _ : state) FitCore(c, c.trials[i++ % kTrials]);
  Errors sum;
  g_evaluations = 0;
  for (const Trial& trial : c.trials) sum.Add(Measure(c.truth, FitCore(c, trial), trial));
  state.counters["evals"] = (double)g_evaluations / kTrials;
  state.counters["pos_mm"] = sum.pos_mm / kTrials;
  state.counters["rot_deg"] = sum.rot_deg / kTrials;
  state.counters["rms_px"] = sum.rms_px / kTrials;
  if (mask & CAL_K0) state.counters["f_px"] = sum.f_px / kTrials;
}

// --- OpenCV -----------------------------------------------------------------------------------

// The linear lens is the equidistant model with D = 0: its points straightened to the
// normalised pinhole plane, then the pose by solvePnP (from the start pose when guided).
Model FitOpenCvPnp(const Case& c, const Trial& trial, bool guided) {
  const cv::Matx33d K(kK0, 0, c.truth.cx, 0, kK0, c.truth.cy, 0, 0, 1);
  const cv::Vec4d D(0, 0, 0, 0);
  std::vector<cv::Point2d> normalised;
  cv::fisheye::undistortPoints(trial.image, normalised, K, D);
  cv::Vec3d rvec = trial.rvec, tvec = trial.tvec;
  cv::solvePnP(trial.object, normalised, cv::Matx33d::eye(), cv::noArray(), rvec, tvec, guided,
               cv::SOLVEPNP_ITERATIVE);
  return ModelOf(rvec, tvec, K, D);
}

Model FitOpenCvFisheye(const Case& c, const Trial& trial) {
  const std::vector<std::vector<cv::Point3d>> object{trial.object};
  const std::vector<std::vector<cv::Point2d>> image{trial.image};
  const float k0 = trial.start.crv.x;
  cv::Mat K = (cv::Mat_<double>(3, 3) << k0, 0, c.truth.cx, 0, k0, c.truth.cy, 0, 0, 1);
  cv::Mat D = (cv::Mat_<double>(4, 1) << trial.start.crv.z / k0, 0, 0, 0);
  std::vector<cv::Vec3d> rvecs, tvecs;
  const int flags = cv::fisheye::CALIB_USE_INTRINSIC_GUESS | cv::fisheye::CALIB_FIX_PRINCIPAL_POINT |
                    cv::fisheye::CALIB_FIX_K2 | cv::fisheye::CALIB_FIX_K3 | cv::fisheye::CALIB_FIX_K4 |
                    cv::fisheye::CALIB_FIX_SKEW | cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC;
  cv::fisheye::calibrate(object, image, kImageSize, K, D, rvecs, tvecs, flags);
  return ModelOf(rvecs[0], tvecs[0], cv::Matx33d(K), cv::Vec4d(D));
}

template <class Fit>
void RunOpenCv(benchmark::State& state, std::vector<Case>& cases, int index, bool lens, Fit fit) {
  Case& c = cases[index];
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fit(c, c.trials[i++ % kTrials]));
  Errors sum;
  for (const Trial& trial : c.trials) sum.Add(Measure(c.truth, fit(c, trial), trial));
  state.counters["pos_mm"] = sum.pos_mm / kTrials;
  state.counters["rot_deg"] = sum.rot_deg / kTrials;
  state.counters["rms_px"] = sum.rms_px / kTrials;
  if (lens) state.counters["f_px"] = sum.f_px / kTrials;
}

// --- the rows ---------------------------------------------------------------------------------

// 0xFF and 0x50FF as the console sets them (bits 3 and 7 select nothing)
constexpr uint32_t kPoseMask = CAL_POS_X | CAL_POS_Y | CAL_POS_Z | CAL_YAW | CAL_PITCH | CAL_ROLL;
constexpr uint32_t kPoseLensMask = kPoseMask | CAL_K0 | CAL_K2;

void BM_PoseLinearLens_Core(benchmark::State& state, int index) {
  RunCore(state, LinearCases(), index, kPoseMask);
}
void BM_PoseLinearLens_OpenCV(benchmark::State& state, int index) {
  RunOpenCv(state, LinearCases(), index, false,
            [](const Case& c, const Trial& t) { return FitOpenCvPnp(c, t, true); });
}
void BM_PoseLinearLens_OpenCVUnaided(benchmark::State& state, int index) {
  RunOpenCv(state, LinearCases(), index, false,
            [](const Case& c, const Trial& t) { return FitOpenCvPnp(c, t, false); });
}
void BM_PoseWithLens_Core(benchmark::State& state, int index) {
  RunCore(state, LensCases(), index, kPoseLensMask);
}
void BM_PoseWithLens_OpenCV(benchmark::State& state, int index) {
  RunOpenCv(state, LensCases(), index, true, FitOpenCvFisheye);
}

#define CAL_BENCH(fn)                                             \
  BENCHMARK_CAPTURE(fn, front, 0)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(fn, left, 1)->Unit(benchmark::kMicrosecond)
CAL_BENCH(BM_PoseLinearLens_Core);
CAL_BENCH(BM_PoseLinearLens_OpenCV);
CAL_BENCH(BM_PoseLinearLens_OpenCVUnaided);
CAL_BENCH(BM_PoseWithLens_Core);
CAL_BENCH(BM_PoseWithLens_OpenCV);

// --- the ratio table --------------------------------------------------------------------------

struct Row {
  double time_us = 0;
  std::map<std::string, double> counters;
  bool median = false;
};

// The console output as usual, and each row's real time (the median of repetitions when
// there are some) and counters kept for the table.
class Recorder : public benchmark::ConsoleReporter {
 public:
  explicit Recorder(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}
  std::map<std::string, Row> rows;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Row& row = rows[run.run_name.function_name];
      if (row.median && !median) continue;
      row.median = median;
      row.time_us = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
      for (const auto& [name, counter] : run.counters) row.counters[name] = counter.value;
    }
  }
};

void PrintRatios(const Recorder& r) {
  printf("\ncore / OpenCV (below 1: the core is faster or closer)\n");
  printf("%-22s %9s %9s %7s %7s %7s %7s %7s %9s %9s\n", "fit/camera", "core us", "cv us", "time", "pos",
         "rot", "rms", "f", "core rms", "cv rms");
  for (const char* fit : {"PoseLinearLens", "PoseWithLens"})
    for (const Setup& s : kSetups) {
      const std::string suffix = std::string("/") + s.name;
      const auto a = r.rows.find(std::string("BM_") + fit + "_Core" + suffix);
      const auto b = r.rows.find(std::string("BM_") + fit + "_OpenCV" + suffix);
      if (a == r.rows.end() || b == r.rows.end()) continue;
      auto value = [](const Row& row, const char* k) {
        const auto v = row.counters.find(k);
        return v == row.counters.end() ? NAN : v->second;
      };
      auto ratio = [&](const char* k) { return value(a->second, k) / value(b->second, k); };
      char f[16] = "-";  // the pose fits hold the focal length
      if (std::isfinite(ratio("f_px"))) snprintf(f, sizeof f, "%.3f", ratio("f_px"));
      printf("%-22s %9.1f %9.1f %7.3f %7.3f %7.3f %7.3f %7s %9.4f %9.4f\n", (fit + suffix).c_str(),
             a->second.time_us, b->second.time_us, a->second.time_us / b->second.time_us, ratio("pos_mm"),
             ratio("rot_deg"), ratio("rms_px"), f, value(a->second, "rms_px"), value(b->second, "rms_px"));
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("processor paths", CpuPathDescription());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // the core's fits, detections and corner steps run on their caller's thread: so does OpenCV
  cv::setNumThreads(1);
  double worst_linear = 0, worst_lens = 0;
  const bool ok = CheckModels(LinearCases(), &worst_linear) && CheckModels(LensCases(), &worst_lens);
  printf("shared projection against MapPhyToStdCoord and fisheye::projectPoints: worst %.2g px\n",
         std::max(worst_linear, worst_lens));
  if (!ok) return 1;
  Recorder recorder(isatty(fileno(stdout)));
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  PrintRatios(recorder);
  return 0;
}
