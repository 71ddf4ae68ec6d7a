// The host's calibration calls end to end: the core runs its loop on a fresh sample in this
// process, a master calibration of the model "M" lies on the sample's USB folder, and the calls
// come from the test's thread as a host's would, their answers through the reply callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "host_loop_support.h"
#include "render/qvsvm_frame_render.h"
#include "qvsvm_view_mode_state.h"
#include "sample.h"
#include "master_stick_sample.h"
#include "sample_test_support.h"

using qvsvm_test::FileExists;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

using namespace std::chrono_literals;

constexpr float kDistance = 700;  // the sample's markers ahead of and behind the bumpers
constexpr float kExtraLength = 120;

struct Pose {
  CAM_POS pos;
  LENS_PARAM lens;
  vec2_f32 scale;
};

// Every camera's pose, lens and scale, read under the core mutex as the frame leaves them.
std::vector<Pose> Poses() {
  std::vector<Pose> out;
  TQVSVM* core = g_core.load();
  std::lock_guard<CoreMutex> lock(core->mutex);
  for (int32_t i = 0; i < qv::rcm_length(core->cameras); ++i) {
    const auto* c = static_cast<const TQVCamera*>(core->cameras[i].data);
    out.push_back({c->pos, c->lens, c->scale});
  }
  return out;
}

bool SameBits(const std::vector<Pose>& a, const std::vector<Pose>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(Pose)) == 0;
}

std::string PointText(const nlohmann::json& xy) {
  return std::to_string(xy[0].get<double>()) + "," + std::to_string(xy[1].get<double>());
}

// The image positions where side camera k sees its marker vertices on the floor whose targets
// ahead of the car lie the extra length further forward (the sample's own camera, not the
// core's), as the guide-point texts of an auto-tune.
nlohmann::json LongerGuidePoints(int k) {
  nlohmann::json texts = nlohmann::json::array();
  TQVSVM* core = g_core.load();
  std::lock_guard<CoreMutex> lock(core->mutex);
  const MasterCalCamera* r = GetMasterCalCamera(GetMasterCalStore(), k);
  const auto* camera = static_cast<const TQVCamera*>(core->cameras[k].data);
  TQVCamera truth;
  qvsvm_sample::PoseCamera(&truth, k, camera->device);
  for (int32_t j = r->checker_points; j < qv::rcm_length(r->points); ++j) {
    const MarkerPoint& p = r->points[j];
    const float moved[3] = {p.phy.x,
                            p.phy.y > qvsvm_sample::kVehicleLength ? p.phy.y + kExtraLength : p.phy.y, 0};
    vec2_f32 img{};
    truth.MapPhyToStdCoord(&img.x, sizeof img, moved, sizeof moved, 1, 3);
    texts.push_back(std::to_string(img.x) + "," + std::to_string(img.y));
  }
  return texts;
}

struct HostCalibration : qvsvm_test::MasterStickSample {
  void SetUp() override {
    MasterStickSample::SetUp();
    if (HasFatalFailure()) return;
    gl_pin_driver();
    WriteFile(stick + "tools-v5.mcs", "{\"support_view_tune_file_version\": 5}");
  }
  // The model caches the start-up built, as the master calibration's own.
  void CopyCaches() {
    const std::string home = dir + "/root/home/root/";
    ASSERT_TRUE(FileExists(home + "qvsvm0110.qvs")) << "the start-up built the model cache";
    ASSERT_EQ(Shell("cp '" + home + "qvsvm0110.qvs' '" + stick + "M.qvs'"), 0);
    for (const std::string& pdc : {home + "qvsvm0120.qvs", dir + "/qvsvm0120.qvs"})
      if (FileExists(pdc)) {
        ASSERT_EQ(Shell("cp '" + pdc + "' '" + stick + "M_pdc.qvs'"), 0);
      }
  }
  // Waits for a reply of the code after the replies seen so far.
  qvsvm_test::HostReplyRecord Await(uint32_t code) {
    qvsvm_test::HostReplyRecord r{};
    EXPECT_TRUE(loop.WaitForReply(code, seen, 60s, &r)) << "no reply " << code;
    seen = loop.Replies().size();
    return r;
  }

  size_t seen = 0;
};

TEST_F(HostCalibration, LoadManualCalibrationAutoTuneAndRestoreOnTheSample) {
  ASSERT_TRUE(loop.Start(dir));
  CopyCaches();
  ASSERT_EQ(qvsSaveMasterFile("/run/media/sda1"), 0);
  ASSERT_TRUE(FileExists(stick + "M.mastercal"));
  const std::vector<Pose> saved = Poses();
  ASSERT_EQ(saved.size(), 4u);
  {
    TQVSVM* core = g_core.load();
    std::lock_guard<CoreMutex> lock(core->mutex);
    auto* c = static_cast<TQVCamera*>(core->cameras[1].data);
    c->pos.yaw += 1.5f, c->pos.coord.x += 20;
    c->Update();
  }

  // load: reply 1 names the model, reply 6 the older tools file on the next frame, and the
  // cameras are the master calibration's
  seen = loop.Replies().size();
  ASSERT_EQ(qvsLoadMasterFile("/run/media/sda1", "/run/media/sda1/tools-v5.mcs"), 0);
  const qvsvm_test::HostReplyRecord loaded = Await(1);
  ASSERT_FALSE(loaded.bytes.empty());
  EXPECT_EQ(loaded.bytes.back(), '\0');
  const nlohmann::json reply = nlohmann::json::parse(loaded.bytes.c_str(), nullptr, false);
  EXPECT_EQ(reply["model"], "M") << loaded.bytes;
  EXPECT_EQ(reply["supportedViewTuneFileVersion"], 6) << loaded.bytes;
  EXPECT_TRUE(reply["loadedViewTuneFileVersion"].is_number_integer()) << loaded.bytes;
  const qvsvm_test::HostReplyRecord tools = Await(6);
  EXPECT_EQ(tools.frame, loaded.frame + 1);
  EXPECT_NE(tools.bytes.find("version (5)"), std::string::npos) << tools.bytes;
  EXPECT_TRUE(SameBits(Poses(), saved)) << "the load put back the master calibration";
  ASSERT_EQ(qvsSaveCalibrationState(), 0);

  // a manual calibration of the front camera on the marker points the host read
  const char* text = qvsGetCalibrationParams(kDistance, kDistance);
  ASSERT_NE(text, nullptr);
  const nlohmann::json params = nlohmann::json::parse(text);
  const nlohmann::json& front = params["camera"]["0"];
  const size_t crossings = front["marker_cross_num"].get<size_t>();
  ASSERT_GT(front["marker_points"].size(), crossings);
  nlohmann::json request = {{"marker_dist_front", kDistance}, {"marker_dist_rear", kDistance}};
  request["points"] = nlohmann::json::array();
  for (size_t j = crossings; j < front["marker_points"].size(); ++j)
    request["points"].push_back(PointText(front["marker_points"][j]));
  ASSERT_EQ(qvsManualCalibration(0, request.dump().c_str()), 0);
  const qvsvm_test::HostReplyRecord score = Await(2);
  const double error = atof(score.bytes.c_str());
  EXPECT_GE(error, 0.0) << score.bytes;
  EXPECT_LT(error, 1.00) << score.bytes;

  // an auto-tune on the side cameras' view of the targets moved forward: the length grows by it
  const float length = params["vehicle_length"].get<float>();
  nlohmann::json tune = {
      {"marker_dist_front", kDistance}, {"marker_dist_rear", kDistance}, {"vehicle_length", length}};
  tune["guide_points"] = {nullptr, nullptr, LongerGuidePoints(2), LongerGuidePoints(3)};
  ASSERT_EQ(qvsAutoTune(tune.dump().c_str()), 0);
  const qvsvm_test::HostReplyRecord tuned = Await(4);
  const std::vector<std::string> fields = SplitCommand(tuned.bytes.c_str());
  ASSERT_EQ(fields.size(), 5u) << tuned.bytes;  // the length, then each camera's score
  EXPECT_NEAR(atof(fields[0].c_str()) - length, kExtraLength, 10) << tuned.bytes;
  EXPECT_FALSE(SameBits(Poses(), saved)) << "the calibrations moved the cameras";

  // the snapshot taken after the load brings every camera back
  ASSERT_EQ(qvsRestoreCalibrationState(), 0);
  EXPECT_TRUE(SameBits(Poses(), saved));
}

}  // namespace
