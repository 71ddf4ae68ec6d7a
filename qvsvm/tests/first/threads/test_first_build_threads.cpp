// The first build's host functions from real host threads while the loop renders the sample
// and the automatic-calibration worker runs: pause and resume, the tuning text, requests good
// and bad, the quality pass and the calibration getters at once. Built also with
// ThreadSanitizer; a watchdog ends the run when the loop or a host thread stands still.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "calib/qvsvm_mastercal.h"
#include "calib/qvsvm_smart_first.h"
#include "gl_headless.h"
#include "host/qvsvm_api_first.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_mutex.h"
#include "host_loop_support.h"
#include "mevra_script.h"
#include "sample_test_support.h"

using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 3;
constexpr int kCallsPerThread = 30;
const char* const kRequest =
    R"({"marker_dist_front":500,"marker_dist_rear":700,"calib_mat":"","vehicle_length":4975})";

struct FirstBuildThreads : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    // a small display: frames come quickly also under the sanitizer
    ASSERT_EQ(Shell("'" QVSVM_PACK_PATH "' decrypt '" + dir + "/svm.cfg.qvs' '" + dir + "/svm.cfg'"), 0);
    std::string config = ReadFile(dir + "/svm.cfg");
    const std::string size = "size: { width: 1280, height: 720 }";
    const size_t at = config.find(size);
    ASSERT_NE(at, std::string::npos) << config;
    WriteFile(dir + "/svm.cfg", config.replace(at, size.size(), "size: { width: 320, height: 180 }"));
    gl_pin_driver();
    // every camera's calibration ends after its board search: the runs are short, and many
    mevra::Script script;
    script.board_result = MEVRA_BOARD_ERROR;
    mevra::set_script(&script);
  }
  void TearDown() override { mevra::set_script(nullptr); }
  std::string dir;
};

int HostThread(int t, std::atomic<uint64_t>* progress) {
  int calls = 0;
  for (int i = 0; i < kCallsPerThread; ++i, ++calls, ++*progress) {
    std::this_thread::sleep_for(2ms);
    switch ((i + t) % 6) {
      case 0:
        EXPECT_EQ(qvsAutoCalibration(kRequest), 0);
        break;
      case 1:
        EXPECT_EQ(qvsAutoCalibration("{\"marker_dist_front\": 1"), 122);
        break;
      case 2:
        EXPECT_STREQ(qvsGetTuningInfo(),
                     "{\"avm_core_tuning_model\":\"KOVI_Q52\",\"avm_core_tuning_version\":\"1.0.8\"}");
        break;
      case 3:
        qvsComputeBlendQualityScores();
        break;
      case 4:
        EXPECT_NE(qvsGetCalibrationParams(500, 700), nullptr);
        break;
      case 5:
        if (t == 0) {
          qvsAcquireGpuLock();
          std::this_thread::sleep_for(5ms);
          qvsReleaseGpuLock();
        }
        break;
    }
  }
  return calls;
}

TEST_F(FirstBuildThreads, ExportsWorkerAndLoopAtOnce) {
  qvsvm_test::HostLoop loop;
  ASSERT_TRUE(loop.Start(dir));
  std::atomic<uint64_t> progress[kThreads];
  for (auto& p : progress) p.store(0);
  qvsvm_test::Watchdog watchdog(
      [&] {
        std::vector<uint64_t> c = {loop.Progress()};
        for (auto& p : progress) c.push_back(p.load());
        return c;
      },
      qvsvm_test::Watchdog::kStallLimit);
  std::vector<std::thread> threads;
  std::atomic<int> total{0};
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { total += HostThread(t, &progress[t]); });
  for (std::thread& th : threads) th.join();
  for (auto& p : progress) p.store(qvsvm_test::Watchdog::kDone);
  EXPECT_EQ(total.load(), kThreads * kCallsPerThread);
  // the loop took the requests: at least one run ended in its reply
  EXPECT_TRUE(loop.WaitForCount(kReplySmartCalibrationFinished, 1, 30s));
  EXPECT_EQ(loop.Stop(), 0);
  EXPECT_EQ(SmartCalibrationStateNow(), kSmartIdle);
}

// The guide-line commands from a host thread while the frames read the switch and the gear they
// set (a race here is ThreadSanitizer's to find); the last one sent is what the frames then see.
TEST_F(FirstBuildThreads, GuideLineCommandsBesideTheFrames) {
  qvsvm_test::HostLoop loop;
  ASSERT_TRUE(loop.Start(dir));
  std::atomic<uint64_t> progress{0};
  qvsvm_test::Watchdog watchdog(
      [&] {
        return std::vector<uint64_t>{loop.Progress(), progress.load()};
      },
      qvsvm_test::Watchdog::kStallLimit);
  std::thread host([&] {
    for (int i = 0; i < 200; ++i, ++progress) {
      EXPECT_EQ(qvsSendCommand(i % 2 ? "guideline_off" : "guideline_on"), 0);
      std::this_thread::sleep_for(1ms);
    }
    progress = qvsvm_test::Watchdog::kDone;
  });
  host.join();
  // two more frames: the last command has reached them (the watchdog guards the wait)
  const int32_t after = loop.Frames();
  while (loop.Frames() < after + 2) std::this_thread::sleep_for(1ms);
  {
    std::lock_guard<CoreMutex> lock(g_core.load()->mutex);
    EXPECT_EQ(g_core.load()->input->gear, 'D');
    EXPECT_EQ(g_core.load()->switches.dynamic, 0);
  }
  EXPECT_EQ(loop.Stop(), 0);
}

}  // namespace
