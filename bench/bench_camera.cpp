// Fisheye projection of one million floor points: QVX_CAMERA_MapPhyToStdCoord against the
// same formula as a plain loop in double precision (the floor for the arithmetic), and
// OpenCV's fisheye projectPoints for the same pose and an equivalent odd polynomial
// (r = k0 t + k2 t^3 here, fx (t + k1' t^3) there). Goal: no slower than either. Each
// call reads and writes sets of points that are not in cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qvx_camera.h"

#ifdef QVX_BENCH_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int kPoints = 1000000;
// Input and output sets the runs rotate through: 4 x 16 MB, past the last-level cache, so that
// every call reads and writes memory as a frame's worth of new points would.
constexpr int kSets = 4;

struct CameraScene {
  QVX_IMAGE img;
  QVX_CAMERA cam;
  std::vector<float> floor_xy[kSets];  // packed (x, y), z = 0
  std::vector<float> out[kSets];

  CameraScene() {
    memset(&img, 0, sizeof img);
    img.plane_count = 1;
    img.planes[0].size.width = 1280;
    img.planes[0].size.height = 800;
    QVX_CAMERA_Init(&cam);
    cam.image = &img;
    cam.k[0] = 330.0f;  // odd terms only, so that OpenCV's model is the same curve
    cam.k[1] = 0.0f;
    cam.k[2] = -2.0f;
    cam.k[3] = 0.0f;
    cam.pos = {3800, 0, 650};
    cam.pitch = 35;
    QVX_CAMERA_Update(&cam);
    for (int set = 0; set < kSets; ++set) {
      floor_xy[set].reserve(2 * kPoints);
      for (int i = 0; i < 1000; ++i)
        for (int j = 0; j < 1000; ++j) {
          floor_xy[set].push_back(3900.0f + 8.0f * i + set);
          floor_xy[set].push_back(-4000.0f + 8.0f * j + 0.5f * set);
        }
      out[set].resize(2 * kPoints);
    }
  }
};

CameraScene& scene() {
  static CameraScene s;
  return s;
}

// Times project(out, in) over the rotating sets.
template <typename Project>
void run(benchmark::State& state, Project project) {
  CameraScene& s = scene();
  int set = 0;
  for (auto _ : state) {
    project(s.out[set].data(), s.floor_xy[set].data());
    benchmark::DoNotOptimize(s.out[set].data());
    benchmark::ClobberMemory();
    set = (set + 1) % kSets;
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void project_qvx(float* out, const float* in) {
  QVX_CAMERA_MapPhyToStdCoord(&scene().cam, out, 8, in, 8, kPoints, 2);
}

// Largest difference between the project's result and another model's on set 0.
template <typename Project>
double worst_difference(Project project) {
  CameraScene& s = scene();
  std::vector<float> ours(2 * kPoints), theirs(2 * kPoints);
  project_qvx(ours.data(), s.floor_xy[0].data());
  project(theirs.data(), s.floor_xy[0].data());
  double worst = 0;
  for (int i = 0; i < kPoints; ++i)
    worst = std::max(
        worst, std::hypot(double(ours[2 * i]) - theirs[2 * i], double(ours[2 * i + 1]) - theirs[2 * i + 1]));
  return worst;
}

void BM_FisheyeProject_qvx(benchmark::State& state) { run(state, project_qvx); }
BENCHMARK(BM_FisheyeProject_qvx)->Unit(benchmark::kMillisecond);

// The projection written out once per point in double: pose, angle from the axis, the lens
// polynomial, scale and offset onto the image (the default area, so no mirroring). Compiled
// with the project's flags, on the same sets.
void BM_FisheyeProject_plaindouble(benchmark::State& state) {
  CameraScene& s = scene();
  tag_vec2_f32 scale, offset;
  QVX_CAMERA_CalcLensCalibConstants(&s.cam, &scale, &offset, nullptr);
  const float* m = s.cam.world_to_cam.m;
  const double w = s.img.planes[0].size.width, h = s.img.planes[0].size.height;
  const double k0 = s.cam.k[0], k1 = s.cam.k[1], k2 = s.cam.k[2], k3 = s.cam.k[3];
  auto project = [&](float* out, const float* in) {
    for (int i = 0; i < kPoints; ++i) {
      const double x = in[2 * i], y = in[2 * i + 1];
      const double qx = m[0] * x + m[4] * y + m[12], qy = m[1] * x + m[5] * y + m[13];
      const double qz = m[2] * x + m[6] * y + m[14], qw = m[3] * x + m[7] * y + m[15];
      const double rho = std::sqrt(qx * qx + qy * qy);
      double u = offset.x, v = offset.y;
      if (rho > 0) {
        const double t =
            std::acos(std::clamp(qz / std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw), -1.0, 1.0));
        const double r = ((k2 * t * t * t + k3 * t * t * t * t) + k1 * t * t) + k0 * t;
        u += qx / rho * r * scale.x;
        v += qy / rho * r * scale.y;
      }
      out[2 * i] = float(u * w);
      out[2 * i + 1] = float(v * h);
    }
  };
  state.counters["max_diff_px"] = worst_difference(project);
  run(state, project);
}
BENCHMARK(BM_FisheyeProject_plaindouble)->Unit(benchmark::kMillisecond);

#ifdef QVX_BENCH_HAVE_OPENCV
// One thread, as the project projects on its caller's thread only.
void BM_FisheyeProject_opencv(benchmark::State& state) {
  CameraScene& s = scene();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  std::vector<cv::Point3f> obj[kSets];
  for (int set = 0; set < kSets; ++set) {
    obj[set].resize(kPoints);
    for (int i = 0; i < kPoints; ++i)
      obj[set][i] = cv::Point3f(s.floor_xy[set][2 * i], s.floor_xy[set][2 * i + 1], 0.0f);
  }
  // the same world-to-camera pose
  const float* m = s.cam.world_to_cam.m;
  cv::Matx33d R(m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]);
  cv::Vec3d rvec, tvec(m[12], m[13], m[14]);
  cv::Rodrigues(R, rvec);
  const double k0 = s.cam.k[0];
  cv::Matx33d K(k0, 0, 640, 0, k0, 400, 0, 0, 1);
  cv::Vec4d D(s.cam.k[2] / k0, 0, 0, 0);
  std::vector<cv::Point2f> img[kSets];
  for (auto& i : img) i.resize(kPoints);
  // the two models must agree, or the comparison means nothing; what differs (a few
  // hundredths of a pixel next to the optical axis) is the homogeneous w that our norm takes
  state.counters["max_diff_px"] = worst_difference([&](float* out, const float*) {
    cv::fisheye::projectPoints(obj[0], img[0], rvec, tvec, K, D);
    memcpy(out, img[0].data(), sizeof(float) * 2 * kPoints);
  });
  int set = 0;
  for (auto _ : state) {
    cv::fisheye::projectPoints(obj[set], img[set], rvec, tvec, K, D);
    benchmark::DoNotOptimize(img[set].data());
    benchmark::ClobberMemory();
    set = (set + 1) % kSets;
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  cv::setNumThreads(threads);
}
BENCHMARK(BM_FisheyeProject_opencv)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
