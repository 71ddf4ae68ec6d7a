// The smart calibration of the sample's four cameras on their rendered pictures, each camera
// from its camera type's pose moved by 20 mm and 1 degree: the whole calibration, the library's
// detection alone (board, completion and markers) and the fitting alone (the library answering
// the exact positions). Counters: the worst position and angle error against the truth.
#include <benchmark/benchmark.h>
#include <duktape.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_camera_types.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mevra_impl.h"
#include "calib/qvsvm_smart_first.h"
#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_script.h"
#include "mevra_truth.h"
#include "sample.h"
#include "scene.h"

namespace {

constexpr int kCameras = qvsvm_sample::kCameraCount;
constexpr int kW = qvsvm_sample::kDeviceWidth, kH = qvsvm_sample::kDeviceHeight;
// The order matters: the index of a name is also the index of its pose in the sample, its device,
// its record and its slot in the library.
const char* const kNames[kCameras] = {"front", "rear", "left", "right"};

// Everything the rows share. The devices point at format and at the bgra buffers, and the cameras
// are posed with the devices, so the object has to stay where it was built and the buffers must
// keep their size.
struct SmartSetup {
  TQVSVM core;
  QV_IMAGE format{};
  TQVVideoCaptureDevice devices[kCameras];
  std::vector<uint8_t> bgra[kCameras];
  TQVCamera* cameras[kCameras] = {};
  MasterCalCamera* records[kCameras] = {};

  SmartSetup() {
    // the camera type read as the core reads it, from a folder of its own
    char folder[] = "/tmp/qvsvm-smart-bench-XXXXXX";
    // mkdtemp writes the chosen name into the array it is given and returns that array. The slash
    // is added because file names are appended directly to base.
    const std::string base = std::string(mkdtemp(folder)) + "/";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before LoadCamTypeInfo runs below.
    std::ofstream(base + qvsvm_sample::kCameraTypeName + ".camconfig") << qvsvm_sample::CameraTypeText();
    const std::string text = "svm=" + qvsvm_sample::ConfigText();
    EvaluateScript(core.script, text.data(), text.size());
    // Leaves the value on top of the script stack, where index -1 reads it; the pop afterwards
    // balances the stack again.
    duk_get_global_string(core.script, "svm");
    core.root = ConfigValueFromDuk(core.script, -1);
    duk_pop(core.script);
    core.vehicle->length = qvsvm_sample::kVehicleLength;
    core.vehicle->width = qvsvm_sample::kVehicleWidth;
    qv::rcm_strdup(&core.base_dir, base.c_str());
    qv::rcm_strdup(&core.camera_config, qvsvm_sample::kCameraTypeName);
    format.plane_count = 1;
    format.planes[0].size = {kW, kH};
    const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
    for (int i = 0; i < kCameras; ++i) {
      devices[i].image_format = &format;
      cameras[i] = new TQVCamera;
      FillCameraFromVar(cameras[i],
                        qv::var_find_dotted(core.root, (std::string("camera.") + kNames[i]).c_str(), -1));
      qvsvm_sample::PoseCamera(cameras[i], i, &devices[i]);
      qv::rcm_named_add(&core.cameras, kNames[i], cameras[i]);
      QVX_IMAGE image = qvx_scene::size_only_image(kW, kH);
      qvx_scene::Scene scene;
      qvx_scene::render(qvsvm_sample::SceneCameraOf(*cameras[i], &image), floor, &scene);
      bgra[i].resize((size_t)kW * kH * 4);
      // The renderer gives three bytes a pixel, red first; the frame takes four, blue first. Pixel
      // 2 reads bytes 6 to 8 and writes 8 to 11, with byte 8 taken from byte 8 (blue) and byte 11
      // set to 255.
      for (size_t p = 0; p < (size_t)kW * kH; ++p)
        bgra[i][4 * p] = scene.rgb[3 * p + 2], bgra[i][4 * p + 1] = scene.rgb[3 * p + 1],
                    bgra[i][4 * p + 2] = scene.rgb[3 * p], bgra[i][4 * p + 3] = 255;
      QV_IMAGE& frame = devices[i].image;
      frame.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | (uint32_t)'A' << 24;
      frame.plane_count = 1;
      // The plane borrows the buffer's memory without a copy; a row is kW * 4 bytes with no
      // padding.
      frame.planes[0] = {{kW, kH}, kW * 4, bgra[i].data()};
    }
    g_core.store(&core);  // the camera type and the store's records belong to this core
    GetMasterCalStore()->Reset();
    LoadCamTypeInfo();
    for (int i = 0; i < kCameras; ++i) {
      records[i] = GetMasterCalCamera(GetMasterCalStore(), i);
      records[i]->pattern_name = "Smart";
      cal_load_pattern_points(records[i], "Smart", kNames[i]);
      RebuildMarkerPoints(records[i]);
    }
    core.mevra = qvx_cal_smart_open();
  }
  mevra_context* library() { return static_cast<mevra_context*>(core.mevra); }

  // Begins from the camera type's pose, not the current one, so whatever an earlier fit left in
  // the camera has no effect on the next start.
  void Start(int i) {
    TQVCamera* c = cameras[i];
    c->pos = c->cam_model.pos, c->lens = c->cam_model.lens, c->scale = c->cam_model.scale;
    // Odd cameras are moved the other way in x, y, yaw and roll. Camera 1 gets x - 20, y + 20, z +
    // 20 and -1 degree on all three angles; 20 mm on each axis makes about 34.6 mm in all.
    const float s = i % 2 ? -1.0f : 1.0f;
    c->pos.coord.x += 20 * s, c->pos.coord.y -= 20 * s, c->pos.coord.z += 20;
    c->pos.yaw += s, c->pos.pitch -= 1, c->pos.roll += s;
    c->Update();
    // The height is in the upper 16 bits and the width in the lower: 1280 by 720 would be
    // 0x02D00500. Zero would give an empty image.
    const uint32_t size = cal_get_gray_image(c);
    const QVX_CAL_SMART_IMAGE image = {GetCAL_V0(c)->gray, (int32_t)(size >> 16), (int32_t)(size & 0xFFFF),
                                       1};
    qvx_cal_smart_set_image(library(), i, &image, 0);
  }
  // The exact image positions of the camera's crossings and marker corners (empty: detection).
  void Feed(int i, bool exact) {
    std::vector<mevra_vec2> board, markers;
    if (exact) {
      // A camera of its own at the true pose, so that the moved start in cameras[i] is left alone.
      TQVCamera truth;
      qvsvm_sample::PoseCamera(&truth, i, &devices[i]);
      for (int32_t k = 0; k < qv::rcm_length(records[i]->points); ++k) {
        mevra_vec2 at;
        truth.MapPhyToStdCoord(&at.x, sizeof at, &records[i]->points[k].phy.x, sizeof(MarkerPoint), 1, 3);
        (k < records[i]->checker_points ? board : markers).push_back(at);
      }
    }
    mevra::feed_truth(library(), i, board, markers);
  }
  // Takes the worst of the four cameras from the poses they hold now, that is, after the last
  // iteration.
  void Count(benchmark::State& state) {
    double mm = 0, deg = 0;
    for (int i = 0; i < kCameras; ++i) {
      const CAM_POS& a = cameras[i]->pos;
      const CAM_POS& t = qvsvm_sample::kCameras[i].pos;
      mm = std::max(mm,
                    (double)std::hypot(a.coord.x - t.coord.x, a.coord.y - t.coord.y, a.coord.z - t.coord.z));
      // The remainder folds whole turns away: a difference of 359.5 degrees counts as 0.5.
      for (const double d : {a.yaw - t.yaw, a.pitch - t.pitch, a.roll - t.roll})
        deg = std::max(deg, std::fabs(std::remainder(d, 360.0)));
    }
    state.counters["max_pos_mm"] = mm, state.counters["max_rot_deg"] = deg;
  }
};

// The smart calls reach the core and its master-calibration store through the process's
// core: the Ox4 rows keep a core of their own, so this one is made current on every use.
SmartSetup& Setup() {
  static SmartSetup* s = new SmartSetup;  // kept for the process
  g_core.store(&s->core);
  return *s;
}

using SmartVariant = float (*)(MasterCalCamera*, TQVCamera*);

void RunCalibration(benchmark::State& state, bool exact, SmartVariant variant = CalSmart_v1_impl) {
  SmartSetup& s = Setup();
  for (auto _ : state) {
    state.PauseTiming();
    // Seeded again in every iteration, so that each repeats the same work from the same starts.
    cal_smart_fix_seed(7u);
    for (int i = 0; i < kCameras; ++i) s.Start(i), s.Feed(i, exact);
    state.ResumeTiming();
    for (int i = 0; i < kCameras; ++i) variant(s.records[i], s.cameras[i]);
  }
  // Gives up the fixed seed, so that it does not carry over into the rows that run later in this
  // process.
  cal_smart_fix_seed(std::nullopt);
  s.Count(state);
}

void BM_SmartFourCameras_Core(benchmark::State& state) { RunCalibration(state, false); }
void BM_SmartFitting_Core(benchmark::State& state) { RunCalibration(state, true); }
// the first build's second variant on the same pictures and starts
void BM_SmartV2FourCameras_Core(benchmark::State& state) { RunCalibration(state, false, CalSmart_v2); }

void BM_SmartDetection_Core(benchmark::State& state) {
  SmartSetup& s = Setup();
  int32_t boards = 0, markers = 0;
  for (auto _ : state) {
    boards = markers = 0;
    for (int i = 0; i < kCameras; ++i) {
      state.PauseTiming();
      s.Start(i), s.Feed(i, false);
      const MasterCalCamera* r = s.records[i];
      // A copy, since the projection below and the library's calls work on these points and the
      // record's own must stay as loaded.
      std::vector<MarkerPoint> p(r->points, r->points + qv::rcm_length(r->points));
      // Projects the points through the moved camera, so the image positions handed to the library
      // are off by the start's error.
      s.cameras[i]->MapPhyToStdCoord(&p[0].img.x, sizeof(MarkerPoint), &p[0].phy.x, sizeof(MarkerPoint),
                                     (int32_t)p.size(), 3);
      auto* points = reinterpret_cast<mevra_marker_point*>(p.data());
      const mevra_grid_dims dims = {r->checker_columns, r->checker_rows};
      state.ResumeTiming();
      int32_t found = 0;
      // The completion is only run on a partly found board, and updates the same count; a whole
      // board or none skips it.
      if (qvx_cal_smart_findchessboard(s.library(), i, dims, points, &found, 0) == MEVRA_BOARD_SOME)
        qvx_cal_smart_estimate_chessboard(s.library(), i, dims, points, &found, 0);
      // Adds one for a camera only when its whole board was found, so 4 is the best either counter
      // can reach.
      boards += found == r->checker_points;
      markers +=
          qvx_cal_smart_findmarker(s.library(), i, points + r->checker_points, r->marker_points) == MEVRA_OK;
    }
  }
  state.counters["boards"] = boards, state.counters["markers"] = markers;
}

}  // namespace

BENCHMARK(BM_SmartFourCameras_Core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartDetection_Core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartFitting_Core)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartV2FourCameras_Core)->Unit(benchmark::kMillisecond);
