// The first build of the core (qvsvm_core) beside the second: each build in a process of its
// own under the test host, both libraries in this process, the exports only the first build
// has; then the first build's host functions in-process on the sample: the GPU pause, the
// tuning text, the automatic-calibration request and its run against the scripted detection
// library, and the quality pass.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "calib/qvsvm_mevra_impl.h"
#include "calib/qvsvm_smart_first.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_api_first.h"
#include "host/qvsvm_variant.h"
#include "host_loop_support.h"
#include "log_capture.h"
#include "mevra_script.h"
#include "qvsvm_cal_windows.h"
#include "sample.h"
#include "sample_pose_support.h"
#include "sample_test_support.h"

using qvsvm_test::ReadFile;
using qvsvm_test::Shell;

namespace {

using namespace std::chrono_literals;

const char* const kFirstOnly[] = {"qvsAcquireGpuLock", "qvsReleaseGpuLock", "qvsGetTuningInfo",
                                  "qvsAutoCalibration", "qvsComputeBlendQualityScores"};
// This build's methods are "Ox4" and "Smart".
constexpr int32_t kSmartMethod = 1;
const char* const kTuningText =
    "{\"avm_core_tuning_model\":\"KOVI_Q52\",\"avm_core_tuning_version\":\"1.0.8\"}";

// The defined dynamic symbols of a library.
std::set<std::string> exports_of(const std::string& library) {
  const std::string list = qvsvm_test::FreshDir() + "/exports.txt";
  EXPECT_EQ(Shell("nm -D --defined-only --format=just-symbols '" + library + "' > '" + list + "'"), 0);
  std::set<std::string> names;
  const std::string text = ReadFile(list);
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) names.insert(text.substr(at, end - at));
  }
  return names;
}

struct FirstBuildHost : ::testing::Test {
  void TearDown() override {
    mevra::set_script(nullptr);
    loop.Stop();
    cal_smart_fix_seed(std::nullopt);
  }
  // The test host on a copy of the sample with the core; out receives what it printed.
  int Host(const char* core, const std::string& options) {
    dir = qvsvm_test::FreshDir();
    EXPECT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    const std::string cmd = "cd '" + dir + "' && env -u DISPLAY " + qvsvm_test::kHostSanitizerEnv +
                            " QVSVM_DEVICE_ROOT='" + dir + "/root' QVSVM_APPDATA='" + dir +
                            "/app' " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " + core + " " + options +
                            " -- svm.cfg < /dev/null > out.txt 2> err.txt";
    const int rc = Shell(cmd);
    out = ReadFile(dir + "/out.txt");
    return rc;
  }
  // The first build in this process on a copy of the sample.
  // Waits until the paused loop has waited `steps` more pause steps: a frame under way when the
  // pause was asked has then ended.
  static void WaitPauseSteps(uint32_t steps) {
    const uint32_t from = CoreLoopPauseSteps();
    const auto asked = std::chrono::steady_clock::now();
    while (CoreLoopPauseSteps() - from < steps &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(CoreLoopPauseSteps() - from, steps);
  }
  void StartLoop() {
    gl_pin_driver();
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    ASSERT_TRUE(loop.Start(dir));
  }
  // Waits until the loop has rendered more frames than now.
  void NextFrames(int32_t n) {
    const int32_t seen = loop.Frames();
    const auto asked = std::chrono::steady_clock::now();
    while (loop.Frames() < seen + n && std::chrono::steady_clock::now() - asked < 60s)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(loop.Frames(), seen + n);
  }
  std::string dir, out;
  qvsvm_test::HostLoop loop;
};

TEST_F(FirstBuildHost, EachBuildStartsHeadlessRepliesAndEndsInItsOwnProcess) {
  for (const char* core : {QVSVM_CORE_PATH, QVSVM_FIRST_CORE_PATH}) {
    SCOPED_TRACE(core);
    const bool first = std::string(core) == QVSVM_FIRST_CORE_PATH;
    ASSERT_EQ(Host(core, "--call qvsGetTuningInfo --exit-after 3"), 0) << out;
    EXPECT_NE(out.find("reply 3 length 0"), std::string::npos) << out;
    EXPECT_NE(out.find(first ? std::string("call qvsGetTuningInfo: text ") + kTuningText
                             : std::string("call qvsGetTuningInfo: the core lacks it")),
              std::string::npos)
        << out;
  }
}

// The first build exports what the second does and the five of its own, nothing else; both
// load into one process, each answering from its own copy of the code.
TEST_F(FirstBuildHost, BothBuildsLoadIntoOneProcessWithTheirOwnExports) {
  const std::set<std::string> second = exports_of(QVSVM_CORE_PATH), first = exports_of(QVSVM_FIRST_CORE_PATH);
  std::set<std::string> added;
  for (const std::string& name : first)
    if (!second.count(name)) added.insert(name);
  EXPECT_EQ(added, std::set<std::string>(std::begin(kFirstOnly), std::end(kFirstOnly)));
  for (const std::string& name : second) EXPECT_TRUE(first.count(name)) << name;
  // nothing but the host functions (and the linker's section marks) leaves either library
  for (const std::set<std::string>* names : {&second, &first})
    for (const std::string& name : *names)
      EXPECT_TRUE(name.rfind("qvs", 0) == 0 || name == "__bss_start" || name == "_edata" || name == "_end")
          << name;
  void* a = dlopen(QVSVM_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
  void* b = dlopen(QVSVM_FIRST_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(a, nullptr) << dlerror();
  ASSERT_NE(b, nullptr) << dlerror();
  for (const std::string& name : second) EXPECT_NE(dlsym(a, name.c_str()), dlsym(b, name.c_str())) << name;
  for (const char* name : kFirstOnly) {
    EXPECT_EQ(dlsym(a, name), nullptr) << name;
    EXPECT_NE(dlsym(b, name), nullptr) << name;
  }
  // no core runs in either: each answers from its own state
  using send_fn = int32_t (*)(const char*);
  EXPECT_EQ(reinterpret_cast<send_fn>(dlsym(a, "qvsSendCommand"))("exit"), 1);
  EXPECT_EQ(reinterpret_cast<send_fn>(dlsym(b, "qvsSendCommand"))("exit"), 1);
  using text_fn = const char* (*)();
  EXPECT_STREQ(reinterpret_cast<text_fn>(dlsym(b, "qvsGetTuningInfo"))(), kTuningText);
  dlclose(b);
  dlclose(a);
}

TEST_F(FirstBuildHost, TuningTextByteForByteAndReadByPython) {
  const std::string text = qvsGetTuningInfo();
  EXPECT_EQ(text, kTuningText);
  EXPECT_EQ(std::string(qvsGetTuningInfo()), text);
  const std::string file = qvsvm_test::FreshDir() + "/tuning.json";
  qvsvm_test::WriteFile(file, text);
  EXPECT_EQ(Shell("python3 -c \"import json,sys; d=json.load(open('" + file +
                  "')); sys.exit(0 if d == {'avm_core_tuning_model': 'KOVI_Q52', 'avm_core_tuning_version': "
                  "'1.0.8'} else 1)\""),
            0);
}

// Paused, the loop renders nothing and takes no command, yet "exit" still ends it at once.
TEST_F(FirstBuildHost, PausedLoopRendersNothingButEndsOnExit) {
  StartLoop();
  NextFrames(1);
  qvsAcquireGpuLock();
  qvsAcquireGpuLock();  // calls do not nest
  ASSERT_NO_FATAL_FAILURE(WaitPauseSteps(1));
  const int32_t frames = loop.Frames();
  PushCoreCommand("RebuildProjSurfaces");
  ASSERT_NO_FATAL_FAILURE(WaitPauseSteps(10));
  EXPECT_EQ(loop.Frames(), frames);
  EXPECT_EQ(QueuedCoreCommands().size(), 1u);
  const auto asked = std::chrono::steady_clock::now();
  qvsSendCommand("exit");
  while (!loop.Ended() && std::chrono::steady_clock::now() - asked < 5s) std::this_thread::sleep_for(1ms);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  printf("[ paused   ] the loop ended %lld ms after \"exit\"\n", (long long)took.count());
  EXPECT_TRUE(loop.Ended());
  EXPECT_EQ(loop.Frames(), frames);
  qvsReleaseGpuLock();
}

struct RequestCase {
  const char* what;
  const char* text;
  int32_t code;
  float length, front, rear;  // what the core holds afterwards
};

// Paused, so that the queued command stays in the queue to be seen.
TEST_F(FirstBuildHost, AutoCalibrationRequests) {
  EXPECT_EQ(qvsAutoCalibration("{\"marker_dist_front\":500,\"marker_dist_rear\":700,\"calib_mat\":\"\","
                               "\"vehicle_length\":4500}"),
            126);
  StartLoop();
  qvsAcquireGpuLock();
  ASSERT_NO_FATAL_FAILURE(WaitPauseSteps(1));
  const RequestCase cases[] = {
      {"the whole request",
       R"({"marker_dist_front":500,"marker_dist_rear":700,"calib_mat":"","vehicle_length":4500})", 0, 4500,
       500, 700},
      {"no calib_mat", R"({"marker_dist_front":600,"marker_dist_rear":800,"vehicle_length":4600})", 122, 4500,
       500, 700},
      {"calib_mat a number",
       R"({"marker_dist_front":600,"marker_dist_rear":800,"calib_mat":1,"vehicle_length":4600})", 122, 4500,
       500, 700},
      {"a fraction",
       R"({"marker_dist_front":500.7,"marker_dist_rear":700,"calib_mat":"m","vehicle_length":4700})", 0, 4700,
       500, 700},
      {"a text for a distance",
       R"({"marker_dist_front":"5","marker_dist_rear":700,"calib_mat":"","vehicle_length":1})", 122, 4700,
       500, 700},
      {"a distance beyond 32 bits",
       R"({"marker_dist_front":1e300,"marker_dist_rear":700,"calib_mat":"","vehicle_length":1})", 122, 4700,
       500, 700},
      {"broken JSON", R"({"marker_dist_front":500,)", 122, 4700, 500, 700},
      {"no text", nullptr, 122, 4700, 500, 700},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClearCoreCommands();
    qvx_test::LogCapture log;
    EXPECT_EQ(qvsAutoCalibration(c.text), c.code);
    const std::vector<std::string> queued = QueuedCoreCommands();
    if (c.code == 0) {
      EXPECT_EQ(queued, std::vector<std::string>{"AutoCalibration"});
    } else {
      EXPECT_TRUE(queued.empty());
      EXPECT_TRUE(log.contains_text('!', "JSON parsing error")) << log.dump();
    }
    TQVSVM* core = g_core.load();
    ASSERT_NE(core, nullptr);
    std::lock_guard<CoreMutex> hold(core->mutex);
    EXPECT_EQ(core->vehicle->length, c.length);
    MasterCalCamera* record = GetMasterCalCamera(GetMasterCalStore(), -1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->front_marker_override, c.front);
    EXPECT_EQ(record->rear_marker_override, c.rear);
    EXPECT_TRUE(IsSmartCalMethod());
  }
  ClearCoreCommands();
  qvsReleaseGpuLock();
}

// Two requests in a row: the second comes while the first run is on and changes nothing.
// The state goes 0, 1, 7, 0; the one reply 5 comes with an empty payload.
TEST_F(FirstBuildHost, TwoRequestsMakeOneRunAndOneReply) {
  mevra::Script script;
  script.board_result = MEVRA_BOARD_ERROR;  // every camera ends at once
  mevra::set_script(&script);
  std::vector<int32_t> states;
  std::mutex states_lock;
  loop.on_reply = [&](const qvsvm_test::HostReplyRecord& r) {
    if (r.code != kReplySmartCalibrationFinished) return;
    {
      std::lock_guard<std::mutex> hold(states_lock);
      states.push_back(SmartCalibrationStateNow());
    }
    // the worker waits here until the loop has taken the second request
    for (int i = 0; i < 60000 && !QueuedCoreCommands().empty(); ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
  };
  StartLoop();
  EXPECT_EQ(SmartCalibrationStateNow(), kSmartIdle);
  qvsAcquireGpuLock();
  ASSERT_NO_FATAL_FAILURE(WaitPauseSteps(1));
  PushCoreCommand("AutoCalibration");
  PushCoreCommand("AutoCalibration");
  qvsReleaseGpuLock();
  ASSERT_TRUE(loop.WaitForCount(kReplySmartCalibrationFinished, 1, 20s));
  for (int i = 0; i < 60000 && SmartCalibrationStateNow() != kSmartIdle; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(SmartCalibrationStateNow(), kSmartIdle);
  NextFrames(3);
  size_t fives = 0;
  for (const qvsvm_test::HostReplyRecord& r : loop.Replies())
    if (r.code == kReplySmartCalibrationFinished) {
      ++fives;
      EXPECT_EQ(r.length, 0u);
    }
  EXPECT_EQ(fives, 1u);
  EXPECT_EQ(states, std::vector<int32_t>{kSmartFinished});
  const std::vector<std::string> calls = mevra::script_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"), 1);
  for (const char* search : {"findchessboard 0", "findchessboard 1", "findchessboard 2", "findchessboard 3"})
    EXPECT_LE(std::count(calls.begin(), calls.end(), search), 1) << search;  // one run: once a camera
  EXPECT_GT(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("findchessboard ", 0) == 0; }),
            0);
}

// Without the library the run ends at once: reply 5, every camera's status 0.
TEST_F(FirstBuildHost, AbsentLibraryRepliesAtOnce) {
  mevra::Script script;
  script.absent = true;
  mevra::set_script(&script);
  for (int32_t& status : CalUi().camera_status) status = 0;  // what earlier runs left
  StartLoop();
  EXPECT_EQ(qvsAutoCalibration(
                R"({"marker_dist_front":500,"marker_dist_rear":700,"calib_mat":"","vehicle_length":4975})"),
            0);
  ASSERT_TRUE(loop.WaitForCount(kReplySmartCalibrationFinished, 1, 20s));
  EXPECT_EQ(mevra::script_calls(), std::vector<std::string>{"open absent"});
  NextFrames(1);
  TQVSVM* core = g_core.load();
  std::lock_guard<CoreMutex> hold(core->mutex);
  for (int32_t s : CalUi().camera_status) EXPECT_EQ(s, 0);
}

// The quality pass: each camera's picture, camera type and markers, then one validation of
// every camera; without cameras the validation counts none.
TEST_F(FirstBuildHost, QualityPassCallsInOrder) {
  mevra::Script script;
  mevra::set_script(&script);
  {
    TQVSVM empty;
    ComputeBlendQualityScores(&empty);
    EXPECT_EQ(mevra::script_calls(), (std::vector<std::string>{"open", "validateRectMarker 0"}));
    qvx_cal_smart_close(static_cast<mevra_context*>(empty.mevra));
    empty.mevra = nullptr;
  }
  StartLoop();
  std::vector<std::string> expected = {"open"};
  {
    TQVSVM* core = g_core.load();
    std::lock_guard<CoreMutex> hold(core->mutex);
    GetMasterCalStore()->method = kSmartMethod;
    ApplyCalMethod(*GetMasterCalStore());  // every record has its points
    int32_t markers = 0;
    for (int i = 0; i < 4; ++i) {
      const std::string cam = std::to_string(i);
      expected.push_back("set_image " + cam);
      expected.push_back("load_camconfig " + cam);
      const MasterCalCamera* record = GetMasterCalCamera(GetMasterCalStore(), i);
      const bool whole = qv::rcm_length(record->points) >= record->checker_points + record->marker_points;
      const int32_t rectangles = whole ? record->marker_points / 4 : 0;
      markers += rectangles;
      for (int32_t m = 0; m < rectangles; ++m)
        expected.push_back("regRectMarkerContour " + cam + " " + std::to_string(m));
      for (int32_t m = 0; m < rectangles; ++m)
        expected.push_back("updateRectMarker " + cam + " " + std::to_string(m) + " 1");
    }
    EXPECT_GT(markers, 0);
  }
  expected.push_back("validateRectMarker 4");
  mevra::set_script(&script);
  qvsComputeBlendQualityScores();
  EXPECT_EQ(mevra::script_calls(), expected);
}

// The calibration window's buttons start the variant of their selector: the first hands each
// camera's picture to the library itself, the second finds it handed over by the start.
TEST_F(FirstBuildHost, WindowSelectorsPickTheVariant) {
  mevra::Script script;
  script.board_result = MEVRA_BOARD_ERROR;  // every camera ends after its board search
  StartLoop();
  for (int32_t selector : {1, 2}) {
    SCOPED_TRACE(selector);
    mevra::set_script(&script);
    const size_t before = loop.Replies().size();
    {
      TQVSVM* core = g_core.load();
      std::lock_guard<CoreMutex> hold(core->mutex);  // as the loop thread holds it in the UI pass
      GetMasterCalStore()->method = kSmartMethod;    // the buttons' method
      EXPECT_TRUE(StartWindowSmartCalibration(core, selector));
    }
    ASSERT_TRUE(loop.WaitForReply(kReplySmartCalibrationFinished, before, 20s));
    for (int i = 0; i < 60000 && SmartCalibrationStateNow() != kSmartIdle; ++i)
      std::this_thread::sleep_for(1ms);
    const std::vector<std::string> calls = mevra::script_calls();
    // the first camera that came to its board search (one whose record has no points ends before)
    const auto board = std::find_if(calls.begin(), calls.end(),
                                    [](const std::string& c) { return c.rfind("findchessboard ", 0) == 0; });
    ASSERT_NE(board, calls.end());
    ASSERT_GE(board - calls.begin(), 3);
    const std::string cam = board->substr(board->rfind(' ') + 1);
    EXPECT_EQ(*(board - 1) == "set_image " + cam, selector == 1) << *(board - 1);
    EXPECT_EQ((board - 1)->rfind("sendData " + cam + " ", 0) == 0, selector == 2) << *(board - 1);
  }
}

// On the sample's rendered pictures with the library detecting: the request ends in reply 5
// with every camera fitted near its true pose (the smart calibration's figures; the left
// camera's own search ends a little wider, as there) and validated by the library (100).
TEST_F(FirstBuildHost, AutoCalibrationOnRenderedPicturesCalibratesEveryCamera) {
  for (int32_t& status : CalUi().camera_status) status = 0;
  StartLoop();
  cal_smart_fix_seed(20261216u);  // the restarts repeat: the core seeded from the clock when made
  NextFrames(2);
  const size_t before = loop.Replies().size();
  const std::string request =
      R"({"marker_dist_front":700,"marker_dist_rear":700,"calib_mat":"","vehicle_length":)" +
      std::to_string((int)qvsvm_sample::kVehicleLength) + "}";
  ASSERT_EQ(qvsAutoCalibration(request.c_str()), 0);
  ASSERT_TRUE(loop.WaitForReply(kReplySmartCalibrationFinished, before, 120s));
  TQVSVM* core = g_core.load();
  std::lock_guard<CoreMutex> hold(core->mutex);
  for (int i = 0; i < qvsvm_sample::kCameraCount; ++i) {
    SCOPED_TRACE(i);
    const TQVCamera* c = static_cast<TQVCamera*>(core->cameras[i].data);
    const qvsvm_test::PoseError e = qvsvm_test::SamplePoseError(c, i);
    printf("[ auto cal ] camera %d status %d position %.2f mm angles %.3f deg\n", i, CalUi().camera_status[i],
           e.mm, e.deg);
    EXPECT_EQ(CalUi().camera_status[i], kCalStatusSucceeded) << "fitted";
    EXPECT_LT(e.mm, 15);
    EXPECT_LT(e.deg, i == 2 ? 0.35 : 0.3);
  }
  // this build's smart method is method 1, which the calibration does not have the library
  // validate; asked, the library scores both rectangle markers of every fitted camera above
  // the bars of the second build's validation (0.3 front and rear, 0.5 sides)
  uint64_t pairs[4] = {};
  ASSERT_EQ(qvx_cal_smart_validateRectMarker(static_cast<mevra_context*>(core->mevra), pairs, 4), MEVRA_OK);
  for (int k = 0; k < 4; ++k) {
    float score[2];
    memcpy(score, &pairs[k], sizeof score);
    printf("[ auto cal ] camera %d marker scores %.3f %.3f\n", k, score[0], score[1]);
    EXPECT_GT(score[0], k < 2 ? 0.3f : 0.5f) << k;
    EXPECT_GT(score[1], k < 2 ? 0.3f : 0.5f) << k;
  }
}

}  // namespace
