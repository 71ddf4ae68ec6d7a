// The second smart variant against the scripted detection library: the paths through its
// calls, read back from the library's call log, on the sample's cameras and pictures. Every
// path leaves the caller's parameter mask as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_smart_first.h"
#include "mevra_script.h"
#include "sample_test_support.h"
#include "smart_test_support.h"

#include <stb/stb_image.h>

namespace {

using qvsvm_sample::kCameraCount;
using Calls = std::vector<std::string>;

constexpr uint32_t kCallerMask = 0x1234;

size_t count_of(const Calls& calls, const std::string& entry) {
  return (size_t)std::count(calls.begin(), calls.end(), entry);
}
size_t count_prefix(const Calls& calls, const std::string& head) {
  return (size_t)std::count_if(calls.begin(), calls.end(),
                               [&](const std::string& c) { return c.rfind(head, 0) == 0; });
}

// The weights of a run of points, each value once in order of appearance ("0.0001 1").
std::string weights_of(const MarkerPoint* points, int32_t count) {
  std::vector<float> seen;
  std::string out;
  for (int32_t i = 0; i < count; ++i)
    if (std::find(seen.begin(), seen.end(), points[i].weight) == seen.end()) {
      seen.push_back(points[i].weight);
      char text[32];
      snprintf(text, sizeof text, "%s%g", out.empty() ? "" : " ", points[i].weight);
      out += text;
    }
  return out;
}

// Every fit of the variant enters the library's call log where it starts, with the weights of
// the working board crossings and marker points: "fit coarse board 0.0001 markers 1".
void log_fit(const SmartV2Fit& fit) {
  mevra::log_call(std::string("fit ") + fit.stage + " board " + weights_of(fit.working, fit.board_points) +
                  " markers " + weights_of(fit.working + fit.board_points, fit.marker_points));
}

// The fine runs of each attempt: the fits after the attempt's marker registration, up to its
// next marker search or the closing update.
std::vector<size_t> fine_runs_per_attempt(const Calls& calls) {
  std::vector<size_t> runs;
  bool counting = false;
  for (const std::string& c : calls) {
    if (c.rfind("regRectMarkerContour ", 0) == 0 && !counting) runs.push_back(0), counting = true;
    if (c.rfind("findmarker ", 0) == 0 || c.rfind("updateRectMarker ", 0) == 0) counting = false;
    if (counting && c.rfind("fit fine ", 0) == 0) ++runs.back();
  }
  return runs;
}

class SmartCalibrationV2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string sample = qvsvm_test::SharedSample();
    sample_ = new std::string(sample);
    pictures_ = new std::vector<uint8_t>[kCameraCount];
    for (int i = 0; i < kCameraCount; ++i) {
      int w = 0, h = 0, n = 0;
      uint8_t* rgb = stbi_load((sample + "/cam" + std::to_string(i) + ".png").c_str(), &w, &h, &n, 3);
      ASSERT_NE(rgb, nullptr);
      pictures_[i] = qvsvm_test::bgra_of(std::vector<uint8_t>(rgb, rgb + (size_t)w * h * 3));
      stbi_image_free(rgb);
    }
  }
  static void TearDownTestSuite() {
    delete[] pictures_;
    delete sample_;
  }
  void SetUp() override { CalSmart_v2_observe(log_fit); }
  void TearDown() override {
    CalSmart_v2_observe(nullptr);
    mevra::set_script(nullptr);
    cal_smart_fix_seed(std::nullopt);
  }

  // A run of camera i on the script: the core is made after the script is set, so that its
  // handle answers from it; the log holds the variant's calls only.
  struct Run {
    float result = -1;
    Calls calls;
    uint32_t mask_after = 0;
    std::vector<uint32_t> display_tags;
    vec4_f32 curve{};
    float z = 0;
  };
  Run RunOn(const mevra::Script& script, int i,
            const std::function<void(qvsvm_test::SmartCore&)>& prepare = {}) {
    mevra::set_script(&script);
    std::vector<uint8_t>* pictures[kCameraCount];
    for (int k = 0; k < kCameraCount; ++k) pictures[k] = &pictures_[k];
    qvsvm_test::SmartCore s(*sample_, pictures);
    if (prepare) prepare(s);
    mevra::set_script(&script);  // the log from here on
    cal_param_mask = kCallerMask;
    Run run;
    run.result = CalSmart_v2(s.records[i], s.cameras[i]);
    run.mask_after = cal_param_mask;
    run.calls = mevra::script_calls();
    const CAL_V0* cal = GetCAL_V0(s.cameras[i]);
    for (int32_t k = 0; k < qv::rcm_length(cal->display); ++k)
      run.display_tags.push_back(cal->display[k].colour);
    run.curve = s.cameras[i]->lens.crv;
    run.z = s.cameras[i]->pos.coord.z;
    return run;
  }
  static int32_t BoardPoints() {
    std::vector<uint8_t>* pictures[kCameraCount];
    for (int k = 0; k < kCameraCount; ++k) pictures[k] = &pictures_[k];
    qvsvm_test::SmartCore s(*sample_, pictures);
    return s.records[0]->checker_points;
  }

  static std::string* sample_;
  static std::vector<uint8_t>* pictures_;
};
std::string* SmartCalibrationV2::sample_ = nullptr;
std::vector<uint8_t>* SmartCalibrationV2::pictures_ = nullptr;

TEST_F(SmartCalibrationV2, ClosedLibraryAnswersZeroAndCallsNothing) {
  const Run run = RunOn(mevra::Script{}, 0, [](qvsvm_test::SmartCore& s) {
    qvx_cal_smart_close(s.library());
    s.core.mevra = nullptr;
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.calls.empty()) << run.calls.size();
  EXPECT_EQ(run.mask_after, kCallerMask);
}

// The board search's error ends the run after its first three calls; a camera whose k1 to k3
// were all 0 was reset from the configuration before.
TEST_F(SmartCalibrationV2, BoardErrorEndsTheRunAfterTheReset) {
  mevra::Script script;
  script.board_result = MEVRA_BOARD_ERROR;
  const Run run = RunOn(script, 0, [](qvsvm_test::SmartCore& s) {
    s.cameras[0]->lens.crv.y = s.cameras[0]->lens.crv.z = s.cameras[0]->lens.crv.w = 0;
  });
  EXPECT_EQ(run.result, 0);
  ASSERT_EQ(run.calls.size(), 3u);
  EXPECT_EQ(run.calls[0], "load_camconfig 0");
  EXPECT_EQ(run.calls[1].rfind("sendData 0 {\"snapshot_file\" : \"", 0), 0u) << run.calls[1];
  EXPECT_EQ(run.calls[2], "findchessboard 0");
  EXPECT_FALSE(run.curve.y == 0 && run.curve.z == 0 && run.curve.w == 0);
  EXPECT_TRUE(run.display_tags.empty());
  EXPECT_EQ(run.mask_after, kCallerMask);
}

// Paths through a whole run, one table: each row's script, then what its log shows.
TEST_F(SmartCalibrationV2, PathsThroughTheCalls) {
  cal_smart_fix_seed(qvsvm_test::kSmartSeed);
  const int32_t r = BoardPoints();
  ASSERT_GT(r, 0);
  struct Row {
    const char* what;
    int camera;
    std::function<void(mevra::Script*)> script;
    std::function<void(const Run&)> check;
  };
  const Row rows[] = {
      {"a good board: one attempt, candidate 0, every display point tagged", 0, [](mevra::Script*) {},
       [&](const Run& run) {
         // the script's crossings and cloud lie where the camera maps them: a perfect fit
         EXPECT_GE(run.result, 0);
         EXPECT_LT(run.result, 1.5);
         EXPECT_EQ(count_of(run.calls, "findchessboard 0"), 1u);
         EXPECT_EQ(count_of(run.calls, "estimate_chessboard 0"), 0u);
         EXPECT_EQ(count_prefix(run.calls, "findmarker 0"), 1u);
         EXPECT_EQ(count_of(run.calls, "regRectMarkerContour 0 0"), 1u);
         EXPECT_EQ(count_of(run.calls, "getMappingScore 0 0"), 1u);
         EXPECT_FALSE(run.display_tags.empty());
         for (uint32_t tag : run.display_tags) EXPECT_EQ(tag, 0x80F0C000u);
         // a found board: crossings weigh 0.2 and markers 3 in the candidate's fit; three fine runs
         EXPECT_EQ(count_of(run.calls, "fit coarse board 0.2 markers 3"), 1u);
         EXPECT_EQ(fine_runs_per_attempt(run.calls), std::vector<size_t>{3});
       }},
      {"three candidates: only candidate 0 is asked", 0, [](mevra::Script* s) { s->candidates = 3; },
       [&](const Run& run) {
         EXPECT_EQ(count_prefix(run.calls, "getMappingPoint 0 1 "), 0u);
         EXPECT_EQ(count_prefix(run.calls, "getMappingPoint 0 2 "), 0u);
         EXPECT_GT(count_prefix(run.calls, "getMappingPoint 0 0 "), 0u);
         EXPECT_EQ(count_prefix(run.calls, "getMappingScore 0 "), count_of(run.calls, "getMappingScore 0 0"));
       }},
      {"fewer crossings than the board: estimated, then taken as not found; no edge near the cloud", 0,
       [r](mevra::Script* s) {
         s->board_result = MEVRA_BOARD_SOME, s->board_found = r - 1;
         s->edges = false;  // the fine error stays high: no run ends the fit early
       },
       [&](const Run& run) {
         EXPECT_EQ(count_of(run.calls, "estimate_chessboard 0"), 1u);
         EXPECT_GT(count_prefix(run.calls, "findmarker 0"), 0u);
         // no board fit; crossings weigh 0.0001 and markers 1 in the candidate's fit
         EXPECT_EQ(count_prefix(run.calls, "fit board"), 0u);
         EXPECT_GT(count_prefix(run.calls, "fit coarse"), 0u);
         EXPECT_EQ(count_prefix(run.calls, "fit coarse"),
                   count_of(run.calls, "fit coarse board 0.0001 markers 1"));
         // six fine runs in each attempt
         EXPECT_EQ(fine_runs_per_attempt(run.calls), (std::vector<size_t>{6, 6}));
         // the board's predicted crossings and the markers are displayed
         EXPECT_GE(run.display_tags.size(), (size_t)r);
       }},
      {"markers found at the third height: 2000 mm", 0,
       [](mevra::Script* s) {
         s->marker_results = {MEVRA_NOT_FOUND, MEVRA_NOT_FOUND, MEVRA_NOT_FOUND, MEVRA_OK};
       },
       [&](const Run& run) {
         const auto first_count = std::find(run.calls.begin(), run.calls.end(), "getCandidateCount 0");
         ASSERT_NE(first_count, run.calls.end());
         Calls searches;
         for (auto c = run.calls.begin(); c != first_count; ++c)
           if (c->rfind("findmarker 0", 0) == 0) searches.push_back(*c);
         ASSERT_EQ(searches.size(), 4u);
         // each height shows the markers elsewhere in the picture
         for (size_t k = 1; k < searches.size(); ++k) EXPECT_NE(searches[k], searches[k - 1]);
       }},
      {"markers at no height: both attempts search eight times and end", 0,
       [](mevra::Script* s) { s->marker_results.assign(16, MEVRA_NOT_FOUND); },
       [&](const Run& run) {
         EXPECT_EQ(count_prefix(run.calls, "findmarker 0"), 16u);
         EXPECT_EQ(count_of(run.calls, "getCandidateCount 0"), 0u);
         EXPECT_EQ(count_prefix(run.calls, "regRectMarkerContour 0 "), 0u);
         EXPECT_EQ(run.result, 10000);
       }},
      {"a board no pose can follow: the fine error stays high and attempt 1 runs", 0,
       [](mevra::Script* s) { s->board_scatter = 25; },
       [&](const Run& run) {
         EXPECT_EQ(count_prefix(run.calls, "findmarker 0"), 2u);
         EXPECT_EQ(count_of(run.calls, "regRectMarkerContour 0 0"), 2u);
         EXPECT_EQ(count_of(run.calls, "findchessboard 0"), 1u);
       }},
      {"a side camera takes its neighbours' offsets and finishes", 2, [](mevra::Script*) {},
       [&](const Run& run) {
         EXPECT_GE(run.result, 0);
         EXPECT_LT(run.result, 10000);
         EXPECT_EQ(count_of(run.calls, "findchessboard 2"), 1u);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    mevra::Script script;
    script.cloud = {{0, 2000, 0}, {500, 2000, 0}};
    row.script(&script);
    const Run run = RunOn(script, row.camera);
    row.check(run);
    EXPECT_EQ(run.mask_after, kCallerMask);
    // the update comes last but for nothing: once a run
    EXPECT_LE(count_prefix(run.calls, "updateRectMarker "), 4u);
  }
}

}  // namespace
