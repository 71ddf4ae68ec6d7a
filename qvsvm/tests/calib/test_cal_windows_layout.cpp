// The core's windows as a person meets them in qvsvm-host on the sample (window_script_support.h):
// where they open, and what the calibration buttons tell.
#include <algorithm>
#include <string>
#include <vector>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "frame/qvsvm_window_layout.h"
#include "host/qvsvm_log_ring.h"
#include "qvsvm_cal_windows.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"
#include "sample_test_support.h"
#include "window_script_support.h"

using namespace qvsvm_test::window_script;

namespace {

struct CoreWindowsOnTheSample : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(qvsvm_test::Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    gl_pin_driver();
    GetMasterCalStore()->ResetAll();
    CalUi() = CalUiState{};
    CalUi().now_ms = fake_ms;
    saved_operator = Operator();
  }
  void TearDown() override {
    GetMasterCalStore()->ResetAll();
    CalUi() = CalUiState{};
    Operator() = saved_operator;
  }
  // The sample on a display of another size.
  void UseDisplay(int w, int h) {
    qvsvm_test::WriteFile(dir + "/svm.cfg", qvsvm_sample::ConfigText(false, 0, w, h));
  }
  std::string dir;
  OperatorSettings saved_operator;
};

// No place saved from an earlier run: the windows open where they open the first time.
void forget_saved_places(Script& s) {
  s.Add("no saved places", [](TQVSVM* core) {
    hide_views(core);
    core->ui_window.store(false);
    ImGui::ClearIniSettings();
    return true;
  });
}

// The lines that arrived after the ring held `from` lines (the ring is cleared first).
std::vector<LogRingEntry> lines_since(int32_t from) {
  return CoreLogRing().CopyRows(from, CoreLogRing().size() - from);
}

std::string dump(const std::vector<LogRingEntry>& lines) {
  std::string out;
  for (const LogRingEntry& e : lines)
    out += std::string(1, e.level) + " " + e.message + " (" + e.function + ")\n";
  return out;
}

// Every shown top-level window lies inside the display, and no two of them overlap by more
// than a title bar's height.
void expect_tiled(const std::vector<const char*>& titles) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  std::vector<ImGuiWindow*> shown;
  for (const char* t : titles) {
    ImGuiWindow* w = window_named(t);
    EXPECT_TRUE(w && w->Active) << t << " is shown";
    if (!w || !w->Active) continue;
    shown.push_back(w);
    const ImRect r = w->Rect();
    EXPECT_GE(r.Min.x, 0) << t;
    EXPECT_GE(r.Min.y, 0) << t;
    EXPECT_LE(r.Max.x, display.x) << t;
    EXPECT_LE(r.Max.y, display.y) << t;
    EXPECT_GE(w->Size.x, 300) << t;
    EXPECT_GE(w->Size.y, 130) << t;
  }
  for (size_t a = 0; a < shown.size(); ++a)
    for (size_t b = a + 1; b < shown.size(); ++b) {
      ImRect both = shown[a]->Rect();
      both.ClipWithFull(shown[b]->Rect());
      const float across = std::max(0.0f, std::min(both.GetWidth(), both.GetHeight()));
      EXPECT_LE(across, shown[a]->TitleBarHeight()) << shown[a]->Name << " and " << shown[b]->Name;
    }
}

void open_engineering_tools(Script& s) {
  s.Add("engineering tools, log, calibration panel, evaluation", [](TQVSVM* core) {
    core->engineering_mode.store(true);
    core->log_window.store(true);
    core->camera_diagnosis.store(true);
    core->evaluation.store(true);
    return true;
  });
  s.Wait("laid out", 3);
}

void check_tiles(Script& s, const std::string& name) {
  forget_saved_places(s);
  open_engineering_tools(s);
  s.Add("tiled", [](TQVSVM*) {
    expect_tiled({"Quelvo SVM Engineering Tools", "Log", "Optimization Options", "Camera Information",
                  "Calibration Evaluation"});
    // the log's message column takes what the other five leave
    ImGuiWindow* log = window_named("Log");
    EXPECT_GE(log->Size.y, 140.0f) << "a few lines";
    EXPECT_GE(window_named("Log")->Size.x, ImGui::GetIO().DisplaySize.x) << "full width";
    return true;
  });
  s.Snapshot("core_windows_tools_" + name + ".png");
  s.Add("the master window instead of the calibration panel", [](TQVSVM* core) {
    core->camera_diagnosis.store(false);
    core->master_cal_panel.store(true);
    return true;
  });
  s.Wait("laid out", 3);
  s.Add("tiled", [](TQVSVM*) {
    expect_tiled({"Quelvo SVM Engineering Tools", "Log", "Calibration", "Calibration Evaluation"});
    return true;
  });
  s.Snapshot("core_windows_master_" + name + ".png");
}

TEST_F(CoreWindowsOnTheSample, WindowsOpenedTogetherTileTheSampleDisplay) {
  Script s;
  check_tiles(s, "1280x720");
  EXPECT_TRUE(s.Run(dir));
}

TEST_F(CoreWindowsOnTheSample, WindowsOpenedTogetherTileAFullHdDisplay) {
  UseDisplay(1920, 1080);
  Script s;
  s.Add("the display", [](TQVSVM*) {
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 1920);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 1080);
    return true;
  });
  check_tiles(s, "1920x1080");
  EXPECT_TRUE(s.Run(dir));
}

// "Inline Calibrate" on the sample: the outcome under the buttons, one log line.
TEST_F(CoreWindowsOnTheSample, InlineCalibrateTellsItsOutcomeOnce) {
  Script s;
  forget_saved_places(s);
  open_engineering_tools(s);
  auto before = std::make_shared<int32_t>(0);
  s.Add("no outcome yet", [=](TQVSVM*) {
    ImVec2 at;
    EXPECT_FALSE(find_label("Camera Information", "Inline Calibrate:", &at));
    CoreLogRing().Clear();
    return true;
  });
  s.Click("press", [=](TQVSVM*, ImVec2* at) {
    *before = CoreLogRing().size();
    return find_label("Camera Information", "Inline Calibrate", at);
  });
  s.Wait("drawn", 3);
  s.Add("the outcome", [=](TQVSVM*) {
    ImVec2 at, button;
    EXPECT_TRUE(find_label("Camera Information", "Inline Calibrate:", &at)) << "the outcome text";
    EXPECT_TRUE(find_label("Camera Information", "cameras found their markers", &at))
        << "success on the sample";
    find_label("Camera Information", "Inline Calibrate", &button);
    // the calibration's own steps may log theirs; the panel writes one line for the press
    std::vector<LogRingEntry> lines;
    for (const LogRingEntry& e : lines_since(*before))
      if (e.file.find("qvsvm_cal_ui_draw") != std::string::npos) lines.push_back(e);
    EXPECT_EQ(lines.size(), 1u) << dump(lines_since(*before));
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].level, '#');
      EXPECT_NE(lines[0].message.find("Inline Calibrate: 4 of 4 cameras"), std::string::npos)
          << lines[0].message;
    }
    return true;
  });
  s.Snapshot("core_windows_inline_calibrate.png");
  EXPECT_TRUE(s.Run(dir));
}

// The user window tells its marker state on screen and logs it once, not every frame.
TEST_F(CoreWindowsOnTheSample, UserWindowLogsItsMarkerStateOnce) {
  Script s;
  s.Add("open the user window", [](TQVSVM* core) {
    hide_views(core);
    core->ui_window.store(false);
    CoreLogRing().Clear();
    core->user_cal_open.store(true);
    return true;
  });
  s.Wait("many frames", 60);
  s.Add("one line", [](TQVSVM*) {
    const std::vector<LogRingEntry> lines = lines_since(0);
    int32_t state = 0;
    for (const LogRingEntry& e : lines) {
      EXPECT_NE(e.function, "UpdateUserMarkerPoints") << e.message;
      if (e.message.find("arkers") != std::string::npos) ++state;
    }
    EXPECT_EQ(state, 1) << dump(lines);
    EXPECT_LE(lines.size(), 3u) << dump(lines);
    ImVec2 at;
    EXPECT_TRUE(find_label("Calibration", "No markers on 4 of 4 cameras", &at) ||
                find_label("Calibration", "Markers shown on", &at))
        << "the state in the window";
    return true;
  });
  s.Snapshot("core_windows_user_state.png");
  EXPECT_TRUE(s.Run(dir));
}

// "Reset Cal" of the service panel lies away from where "Close" was on the screen before.
TEST_F(CoreWindowsOnTheSample, ResetCalIsNotWhereCloseWas) {
  Script s;
  s.Add("open the user window", [](TQVSVM* core) {
    hide_views(core);
    core->ui_window.store(false);
    core->user_cal_open.store(true);
    return true;
  });
  s.Wait("open", 2);
  auto close = std::make_shared<ImRect>();
  s.Add("close", [=](TQVSVM*) {
    ImVec2 at;
    return find_label("Calibration", "Close", &at, close.get());
  });
  s.Click("front picture", [](TQVSVM* core, ImVec2* at) {
    ImRect r;
    if (!find_picture("Calibration", camera_texture(core, 0), &r)) return false;
    *at = r.GetCenter();
    return true;
  });
  s.Add("reset cal", [=](TQVSVM*) {
    EXPECT_EQ(CalUi().service_camera, 0);
    ImVec2 at;
    ImRect reset;
    if (!find_label("Calibration", "Reset Cal", &at, &reset)) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row =
        window_named("Calibration")->CalcFontSize() + 2 * style.FramePadding.y + style.ItemSpacing.y;
    const ImVec2 c = close->GetCenter();
    // within a row and a half above or below, and where the button "Close" reached (its label
    // lies within a few glyphs of its first one)
    const bool same_place = std::abs(at.y - c.y) < 1.5f * row && at.x < c.x + 6 * close->GetWidth();
    EXPECT_FALSE(same_place) << "Reset Cal at " << at.x << "," << at.y << ", Close at " << c.x << "," << c.y;
    // on the other side of the window from "Close" and "Back"
    EXPECT_GT(at.x, window_named("Calibration")->Rect().GetCenter().x);
    return true;
  });
  s.Snapshot("core_windows_service_panel.png");
  EXPECT_TRUE(s.Run(dir));
}

}  // namespace
