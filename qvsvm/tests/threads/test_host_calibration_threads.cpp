// The host's calibration calls from real host threads while the loop renders the sample: four
// threads make thousands of mixed calls (setters, getters, calibration requests, state save and
// restore, saves and exports), a reply callback calls back into the core, and a master
// calibration saved first loads in the middle of it. Built also with ThreadSanitizer; a
// watchdog ends the run when the loop or a host thread stands still for 10 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_mastercal.h"
#include "gl_headless.h"
#include "host/qvsvm_api.h"
#include "host_loop_support.h"
#include "sample_test_support.h"

using qvsvm_test::WriteFile;

namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 4;
constexpr int kCallsPerThread = 600;

struct HostCalibrationThreads : qvsvm_test::FreshSample {
  void SetUp() override {
    FreshSample::SetUp();
    if (HasFatalFailure()) return;
    // a small display: the frames the calls wait for come quickly also under the sanitizer
    ASSERT_TRUE(qvsvm_test::UseDisplaySize(dir, 320, 180));
    // Mesa's driver stays loaded: the sanitizer's view of it must not go while the run lasts
    gl_pin_driver();
    stick = dir + "/root/run/media/sda1/";
    WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
    WriteFile(stick + "tools-v5.mcs", "{\"support_view_tune_file_version\": 5}");
  }
  std::string stick;
};

// The loop and every host thread each move within the watchdog's limit.
qvsvm_test::Watchdog WatchLoopAndHostThreads(qvsvm_test::HostLoop& loop,
                                             std::atomic<uint64_t> (&progress)[kThreads]) {
  return qvsvm_test::Watchdog(
      [&] {
        std::vector<uint64_t> counters = {loop.Progress()};
        for (const auto& p : progress) counters.push_back(p.load());
        return counters;
      },
      qvsvm_test::Watchdog::kStallLimit);
}

// One host thread's calls: sixteen kinds in turn (shifted by the thread's index), the ones that
// queue work for the loop or write files only in some rounds. A call whose answer is not one of
// its codes is a failure. Answers the number of calls made.
int HostThread(int t, const std::string& tools_file, std::atomic<uint64_t>* progress) {
  static const char* const kBadTexts[] = {"not json", "[1]", "null", ""};
  int calls = 0;
  for (int i = 0; i < kCallsPerThread; ++i, ++calls, ++*progress) {
    // a host between two calls of its own: four threads calling back to back would keep the
    // core mutex from the loop (its lock is not fair), which no host does
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int kind = (i + t) % 16, round = i / 16;
    switch (kind) {
      case 0:
      case 1: {
        const char* text = qvsGetCalibrationParams(700, 700);
        EXPECT_NE(text, nullptr);
        if (text) {
          EXPECT_TRUE(nlohmann::json::accept(text)) << text;
        }
        break;
      }
      case 2:
        EXPECT_EQ(qvsSetCalibrationParams(kBadTexts[round % 4]), 22);
        break;
      case 3:
        if (round % 4 == 0) {
          EXPECT_EQ(qvsSetCalibrationParams("{\"cliprect_left\": -1200, \"calibmat_config_select\": 0}"), 0);
        }
        break;
      case 4:
        EXPECT_EQ(qvsSaveCalibrationState(), 0);
        break;
      case 5:
        if (round % 4 == 1) {
          EXPECT_EQ(qvsRestoreCalibrationState(), 0);
        }
        break;
      case 6:
        EXPECT_EQ(qvsManualCalibration(t, "{\"points\": 5"), 122);
        break;
      case 7:
        EXPECT_EQ(qvsAutoTune("{\"marker_dist_front\": 700}"), 122);
        break;
      case 8:
        if (round == t) {  // one scored request a thread, of a camera the core lacks: answered at once
          EXPECT_EQ(qvsManualCalibration(7, "{\"marker_dist_front\": 700, \"marker_dist_rear\": 700}"), 0);
        }
        break;
      case 9:
        if (round % 8 == 2) {
          EXPECT_EQ(qvsResetCal(t), 0);
        }
        break;
      case 10:
        EXPECT_EQ(qvsSetMasterName("M"), 0);
        break;
      case 11:
        if (round % 10 == 3) {
          EXPECT_EQ(qvsSaveMasterFile("/run/media/sda1"), 0);
        }
        break;
      case 12:
        if (round % 10 == 4) {
          // the model file to copy is not there: the export answers that copy's error
          const int32_t rc = qvsExportMasterFile(("/run/media/sda1/E" + std::to_string(t)).c_str(), "E");
          EXPECT_TRUE(rc == 0 || rc == EEXIST || rc == ENOENT) << rc;
        }
        break;
      case 13:
        if (round % 6 == 5) {  // waits for the next frame
          EXPECT_NE(qvsGetTopViewParams(0), nullptr);
          EXPECT_EQ(qvsSetTopViewParams(nullptr), 3);
        }
        break;
      case 14:
        EXPECT_EQ(qvsSetCustomVehicleLayer(i & 1), 0);
        EXPECT_GE(qvsGetCustomVehicleLayer(), 0);
        break;
      default:
        EXPECT_EQ(qvsIsValidJsonFile(tools_file.c_str()), 0);
        break;
    }
  }
  return calls;
}

TEST_F(HostCalibrationThreads, ThousandsOfMixedCallsBesideTheLoop) {
  qvsvm_test::HostLoop loop;
  std::atomic<int> callbacks_read{0};
  // the host's window procedure reads and sets the parameters while it handles a reply
  loop.on_reply = [&](const qvsvm_test::HostReplyRecord& r) {
    if (r.code == 3) return;
    const char* text = qvsGetCalibrationParams(700, 700);
    EXPECT_NE(text, nullptr);
    if (text && nlohmann::json::accept(text)) ++callbacks_read;
    EXPECT_EQ(qvsSetCalibrationParams("{\"calibmat_config_select\": 0}"), 0);
  };
  ASSERT_TRUE(loop.Start(dir));
  // the master calibration the load below reads: the running one as the model "M"
  EXPECT_EQ(qvsSaveMasterFile("/run/media/sda1"), 0);

  std::atomic<uint64_t> progress[kThreads] = {};
  qvsvm_test::Watchdog watchdog = WatchLoopAndHostThreads(loop, progress);
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      made += HostThread(t, stick + "tools-v5.mcs", &progress[t]);
      progress[t] = qvsvm_test::Watchdog::kDone;
    });

  // the load from a further host thread: it returns once frame 101 was counted, or after about
  // a second of waiting; replies 1 and 6 follow on consecutive frames
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qvsLoadMasterFile("/run/media/sda1", "/run/media/sda1/tools-v5.mcs"), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  const int32_t frame = g_core.load()->frame_counter.load();
  EXPECT_TRUE(frame > 100 || waited >= 1000ms) << "frame " << frame;
  qvsvm_test::HostReplyRecord one{}, six{};
  EXPECT_TRUE(loop.WaitForReply(1, 0, 60s, &one));
  EXPECT_TRUE(loop.WaitForReply(6, 0, 60s, &six));
  EXPECT_EQ(six.frame, one.frame + 1);

  for (std::thread& t : threads) t.join();
  const int32_t joined = loop.Frames();
  EXPECT_EQ(made.load(), kThreads * kCallsPerThread);
  // every scored request is answered: a request never waits forever
  EXPECT_TRUE(loop.WaitForCount(2, kThreads, 60s));
  printf("[ threads  ] %d calls; frame %d: load returned, %d: reply 1, %d: calls done, %d: all answered\n",
         made.load(), frame, one.frame, joined, loop.Frames());
  EXPECT_EQ(loop.Stop(), 0);
  EXPECT_GE(callbacks_read.load(), 2 + kThreads);
}

// llvmpipe's own rasteriser threads, as `make run` and a device build draw (the tests pin them
// off): frames that pile up there once held a single frame, and every call waiting on it, for
// seconds.
struct HostCallsBesideThreadedFrames : HostCalibrationThreads {
  void SetUp() override {
    const char* pinned = getenv("LP_NUM_THREADS");
    if (pinned) saved_ = pinned;
    had_ = pinned != nullptr;
    unsetenv("LP_NUM_THREADS");  // before the first display of this process is made
    HostCalibrationThreads::SetUp();
  }
  void TearDown() override {
    if (had_) setenv("LP_NUM_THREADS", saved_.c_str(), 1);
  }
  std::string saved_;
  bool had_ = false;
};

// Four host threads calling the view and calibration getters and get-then-set pairs back to back
// beside the frames, for a fixed run: a call may wait for the core mutex and for a frame, but
// whatever the other threads do, no call waits for long and no frame stands still under them (a
// frame once held every call for seconds). The bounds are in this run's own frames, their count
// and their mean time, with a floor of 5 s, so a slow or busy machine draws slower frames, not
// failing calls; they sit far above what a call takes (a few frames) and far below a stall. The
// times are reported.
TEST_F(HostCallsBesideThreadedFrames, NoCallWaitsLongWhileOthersCall) {
  qvsvm_test::HostLoop loop;
  ASSERT_TRUE(loop.Start(dir));
  constexpr auto kRun = 30s;
  constexpr int kManyFrames = 100;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> progress[kThreads] = {};
  qvsvm_test::Watchdog watchdog = WatchLoopAndHostThreads(loop, progress);
  struct Call {
    double ms;
    int frames;
    int kind, first_frame;
  };
  std::vector<Call> calls[kThreads];
  auto timed = [&](int t, int kind, auto f) {
    const int32_t before = loop.Frames();
    const auto start = std::chrono::steady_clock::now();
    f();
    calls[t].push_back(
        {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
         loop.Frames() - before, kind, before});
    ++progress[t];
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; !stop.load(); ++i) {
        switch (i % 6) {
          case 0:
            timed(t, 0, [] { EXPECT_NE(qvsGetCalibrationParams(700, 700), nullptr); });
            break;
          case 1:
            timed(t, 1, [] { qvsGetBlendAreaParams(); });
            break;
          case 2:
            timed(t, 2, [] {
              const char* text = qvsGetTopViewParams(0);
              if (text) qvsSetTopViewParams(std::string(text).c_str());
            });
            break;
          case 3:
            timed(t, 3, [] {
              const char* text = qvsGet3DViewParams(0);
              if (text) qvsSet3DViewParams(std::string(text).c_str());
            });
            break;
          case 4:
            timed(t, 4, [] {
              const char* text = qvsGetModelParams();
              if (text) qvsSetModelParams(std::string(text).c_str());
            });
            break;
          default:
            timed(t, 5, [i] { qvsSendCommand(i % 12 < 6 ? "guideline_on" : "guideline_off"); });
            break;
        }
      }
      progress[t] = qvsvm_test::Watchdog::kDone;
    });
  const int32_t first = loop.Frames();
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kRun);  // the run's length, not a measure of anything
  stop = true;
  for (std::thread& t : threads) t.join();
  const int32_t frames = loop.Frames() - first;
  const double mean_frame_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count() /
      std::max(frames, 1);
  EXPECT_EQ(loop.Stop(), 0);

  std::vector<Call> all;
  for (const auto& c : calls) all.insert(all.end(), c.begin(), c.end());
  ASSERT_FALSE(all.empty());
  std::sort(all.begin(), all.end(), [](const Call& a, const Call& b) { return a.ms < b.ms; });
  const Call longest = all.back(), p99 = all[all.size() * 99 / 100];
  int most_frames = 0;
  for (const Call& c : all) most_frames = std::max(most_frames, c.frames);
  printf(
      "[ threads  ] %zu calls beside %d frames of %.1f ms: longest %.1f ms (call kind %d from frame %d), "
      "99th percentile %.1f ms, most frames %d\n",
      all.size(), frames, mean_frame_ms, longest.ms, longest.kind, longest.first_frame, p99.ms, most_frames);
  EXPECT_GT(frames, 0);
  EXPECT_LE(most_frames, kManyFrames);
  EXPECT_LE(longest.ms, std::max(5000.0, kManyFrames * mean_frame_ms));
  for (const auto& c : calls) EXPECT_FALSE(c.empty()) << "a host thread made no call";
}

}  // namespace
