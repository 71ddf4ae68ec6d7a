// The sample's core for the smart calibration's tests: its configuration, camera type and four
// cameras on the sample's pictures, the smart records of each camera and the library handle.
#pragma once

#include <duktape.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_camera_types.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mevra_impl.h"
#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_script.h"
#include "mevra_truth.h"
#include "sample.h"
#include "scene_test_support.h"

namespace qvsvm_test {

inline constexpr const char* kNames[qvsvm_sample::kCameraCount] = {"front", "rear", "left", "right"};

// One fixed draw per camera inside the type's scatter (pos_std, in thousandths): the start
// the calibration works from.
struct Start {
  float dx, dy, dz, dyaw, dpitch, droll;
};

// The restarts' seed of every run.
inline constexpr uint32_t kSmartSeed = 20261216u;

inline std::vector<uint8_t> bgra_of(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out(rgb.size() / 3 * 4);
  for (size_t i = 0; i < rgb.size() / 3; ++i)
    out[4 * i] = rgb[3 * i + 2], out[4 * i + 1] = rgb[3 * i + 1], out[4 * i + 2] = rgb[3 * i],
            out[4 * i + 3] = 255;
  return out;
}

struct SmartCore {
  static constexpr int kCameraCount = qvsvm_sample::kCameraCount;
  static constexpr int kW = qvsvm_sample::kDeviceWidth, kH = qvsvm_sample::kDeviceHeight;

  TQVSVM core;
  QV_IMAGE format{};
  TQVVideoCaptureDevice devices[kCameraCount];
  TQVCamera* cameras[kCameraCount] = {};
  MasterCalCamera* records[kCameraCount] = {};

  SmartCore(const std::string& sample, std::vector<uint8_t>* const pictures[kCameraCount]) {
    const std::string text = "svm=" + qvsvm_sample::ConfigText();
    EXPECT_TRUE(EvaluateScript(core.script, text.data(), text.size()));
    duk_get_global_string(core.script, "svm");
    core.root = ConfigValueFromDuk(core.script, -1);
    duk_pop(core.script);
    core.vehicle->length = qvsvm_sample::kVehicleLength;
    core.vehicle->width = qvsvm_sample::kVehicleWidth;
    qv::rcm_strdup(&core.base_dir, (sample + "/").c_str());
    qv::rcm_strdup(&core.camera_config, qvsvm_sample::kCameraTypeName);
    format.plane_count = 1;
    format.planes[0].size = {kW, kH};
    for (int i = 0; i < kCameraCount; ++i) {
      QV_IMAGE& frame = devices[i].image;
      devices[i].image_format = &format;
      frame.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | (uint32_t)'A' << 24;
      frame.plane_count = 1;
      frame.planes[0] = {{kW, kH}, kW * 4, pictures[i]->data()};
      cameras[i] = new TQVCamera;
      FillCameraFromVar(cameras[i],
                        qv::var_find_dotted(core.root, (std::string("camera.") + kNames[i]).c_str(), -1));
      qvsvm_sample::PoseCamera(cameras[i], i, &devices[i]);
      qv::rcm_named_add(&core.cameras, kNames[i], cameras[i]);
    }
    EXPECT_TRUE(LoadCamTypeInfo());
    GetMasterCalStore()->Reset();
    for (int i = 0; i < kCameraCount; ++i) {
      records[i] = GetMasterCalCamera(GetMasterCalStore(), i);
      records[i]->pattern_name = "Smart";
      EXPECT_EQ(cal_load_pattern_points(records[i], "Smart", kNames[i]), 23);
      RebuildMarkerPoints(records[i]);
    }
    core.mevra = qvx_cal_smart_open();
    EXPECT_NE(core.mevra, nullptr);
    // the core seeded rand() from the clock: the runs repeat only from a fixed seed
    cal_smart_fix_seed(kSmartSeed);
  }
  ~SmartCore() {
    qvx_cal_smart_close(static_cast<mevra_context*>(core.mevra));
    core.mevra = nullptr;
    GetMasterCalStore()->Reset();
  }
  mevra_context* library() const { return static_cast<mevra_context*>(core.mevra); }

  // The camera at its type's nominal pose and lens, moved by the start.
  void StartFrom(int i, const Start& s) {
    TQVCamera* c = cameras[i];
    const CAM_MODEL& m = c->cam_model;
    c->pos = m.pos;
    c->lens = m.lens;
    c->scale = m.scale;
    c->pos.coord.x += s.dx, c->pos.coord.y += s.dy, c->pos.coord.z += s.dz;
    c->pos.yaw += s.dyaw, c->pos.pitch += s.dpitch, c->pos.roll += s.droll;
    c->Update();
  }
  // The camera's 8-bit picture in its working record, and the library's copy of it.
  void GiveImage(int i) {
    const uint32_t size = cal_get_gray_image(cameras[i]);
    const QVX_CAL_SMART_IMAGE image = {GetCAL_V0(cameras[i])->gray, (int32_t)(size >> 16),
                                       (int32_t)(size & 0xFFFF), 1};
    qvx_cal_smart_set_image(library(), i, &image, 0);
  }
  // The record's points with the true projections as their image positions.
  std::vector<MarkerPoint> TruePoints(int i) const {
    TQVCamera truth;
    qvsvm_sample::PoseCamera(&truth, i, cameras[i]->device);
    const MarkerPoint* p = records[i]->points;
    std::vector<MarkerPoint> out(p, p + qv::rcm_length(p));
    truth.MapPhyToStdCoord(&out[0].img.x, sizeof(MarkerPoint), &out[0].phy.x, sizeof(MarkerPoint),
                           (int32_t)out.size(), 3);
    return out;
  }
  // Feeds the library the exact image positions of the camera's crossings and marker corners.
  void FeedTruth(int i) {
    const std::vector<MarkerPoint> truth = TruePoints(i);
    std::vector<mevra_vec2> board, markers;
    for (size_t k = 0; k < truth.size(); ++k)
      ((int32_t)k < records[i]->checker_points ? board : markers).push_back({truth[k].img.x, truth[k].img.y});
    ASSERT_TRUE(mevra::feed_truth(library(), i, board, markers));
  }
};

}  // namespace qvsvm_test
