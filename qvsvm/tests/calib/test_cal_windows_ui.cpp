// The two calibration windows in the core as qvsvm-host runs it, driven by desktop window
// messages on a copy of the sample (window_script_support.h).
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "capture/qvsvm_capture.h"
#include "capture_record_support.h"
#include "codec.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvsvm_cal_windows.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_view_mode_state.h"
#include "render/qvsvm_frame_render.h"
#include "sample.h"
#include "sample_test_support.h"
#include "test_dir.h"
#include "window_script_support.h"

using qvsvm_test::FileExists;
using qvsvm_test::Shell;
using namespace qvsvm_test::window_script;

namespace {

// Fixture for the calibration window tests. A test gets its own directory with a copy of the
// sample, and the global state it touches (calibration store, core commands, CalUi, operator
// settings) is reset or restored around it, so that one test's windows and edits don't reach the
// next.
struct CalibrationWindowsUi : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    // The "/." copies the sample's contents, hidden files included, into the existing directory
    // instead of nesting a folder in it. A failed copy ends SetUp, and the test body is then
    // skipped.
    ASSERT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    gl_pin_driver();
    GetMasterCalStore()->ResetAll();
    ClearCoreCommands();
    CalUi() = CalUiState{};
    // Has to follow the assignment above, which would replace the clock again.
    CalUi().now_ms = fake_ms;
    // The operator settings are saved, not reset, because the tests write marker_base_changed and
    // simple_mode into them.
    saved_operator = Operator();
  }
  void TearDown() override {
    ResetFrameRender();
    ViewModes() = ViewModeState{};
    GetMasterCalStore()->ResetAll();
    ClearCoreCommands();
    CalUi() = CalUiState{};
    Operator() = saved_operator;
  }
  // Opens the master window at a place of the screen with the method's records built.
  void OpenMaster(Script& s) {
    // Hides the other views and opens the master window by its flag, as the host would; the window
    // exists from a later frame on.
    s.Add("open the master window", [](TQVSVM* core) {
      hide_views(core);
      core->ui_window.store(false);
      core->master_cal_panel.store(true);
      CalUi().method_dirty = true;  // as a host's parameter read raises it
      return true;
    });
    // Relies on a step that returns false being run again, so it waits until the window exists.
    // The fixed place keeps the click points independent of where the window would open: from (10,
    // 10) it reaches to (1110, 710).
    s.Add("place it", [](TQVSVM*) {
      ImGuiWindow* w = window_named("Calibration");
      if (!w) return false;
      ImGui::SetWindowPos(w, ImVec2(10, 10));
      ImGui::SetWindowSize(w, ImVec2(1100, 700));
      return true;
    });
    s.Wait("placed", 2);
  }
  std::string dir;
  OperatorSettings saved_operator;
};

// The hidden button of the master window: the access entry's frames show it on the title row.
bool hidden_button_at(ImVec2* at) {
  // The point lies 105 pixels (117 - 12) left of the content's right edge and 9 below the
  // content's start. It is worked out from the window at the moment of the click, so it holds for
  // different window sizes.
  ImGuiWindow* w = window_named("Calibration");
  if (!w) return false;
  *at = ImVec2(w->ContentRegionRect.Max.x - 117 + 12, w->DC.CursorStartPos.y + 9);
  return true;
}

// Chooses a "Font size" entry (its size in pixels) through the combo's popup list: a click on
// the combo's arrow opens it; the wheel over the list brings the entry into view; a click on its
// text takes it. The combo is on the title row, 3 x font pixels wide, 5 x font pixels before the
// window's content edge: its label has the rest of the row and runs past the edge at large sizes.
void choose_font_size(Script& s, int pixels) {
  const std::string entry = std::to_string(pixels);
  // The combo begins 5 font sizes before the content edge and is 3 wide, so it ends 2 before it:
  // at size 36 it spans from 180 to 72 pixels before the edge. The click lands 8 pixels inside
  // that end, on the arrow.
  s.Click("open the font sizes", [](TQVSVM*, ImVec2* at) {
    ImGuiWindow* w = window_named("Calibration");
    if (!w) return false;
    const float combo_right = w->ContentRegionRect.Max.x - 2 * CalFontPixels(CalUi().font_size_index);
    EXPECT_LE(combo_right, w->InnerClipRect.Max.x) << "the whole combo in the window";
    *at = ImVec2(combo_right - 8,
                 w->DC.CursorStartPos.y + ImGui::GetStyle().FramePadding.y + w->CalcFontSize() / 2);
    return true;
  });
  // Shared between the steps below, which run long after this function has returned; a reference
  // to a local would dangle.
  auto at = std::make_shared<ImVec2>();
  s.Add("the entry in view", [=](TQVSVM*) {
    const std::vector<ImGuiWindow*> lists = windows_of("##Combo_");
    if (lists.empty()) return false;
    const ImRect shown = lists[0]->InnerClipRect;
    ImVec2 centre;
    // A box of 4 x 12 pixels round the text's centre must be inside the visible part of the list,
    // otherwise a half scrolled entry would be clicked at its clipped edge.
    if (find_label(lists[0]->Name, entry.c_str(), &centre) &&
        shown.Contains(ImRect(centre - ImVec2(2, 6), centre + ImVec2(2, 6)))) {
      *at = centre;
      move(*at);
      return true;
    }
    // Entries run from 16 pixels in steps of 2, so 48 is index 16. Coming from size 36 (index 10)
    // it lies further down, which gives -1; size 20 (index 2) gives +1.
    const int steps = (pixels - 16) / 2 > CalUi().font_size_index ? -1 : 1;  // -1 scrolls down
    move(shown.GetCenter());
    wheel(steps, shown.GetCenter());
    // One wheel notch for each try: the step comes back after the list has scrolled and looks for
    // the entry again.
    return false;
  });
  // Press and release are separate steps, so that ImGui draws a frame with the button down and
  // sees a real click.
  s.Add("press", [=](TQVSVM*) {
    left_down(*at);
    return true;
  });
  s.Add("release", [=](TQVSVM*) {
    left_up(*at);
    return true;
  });
  s.Add("chosen", [=](TQVSVM*) {
    EXPECT_FLOAT_EQ(CalFontPixels(CalUi().font_size_index), (float)pixels);
    return true;
  });
  // A popup left open would be the list that the next call finds, and it would take clicks meant
  // for the window.
  s.Add("the list closed", [](TQVSVM*) {
    EXPECT_TRUE(windows_of("##Combo_").empty());
    return true;
  });
}

// Plays the access gesture: pick the entry font size, press the hidden button the given number of
// times, then pick another size, which makes the window act on the count. The tests below see 3
// presses flip expert_mode and 5 switch on engineering_mode.
void gesture(Script& s, int presses) {
  // CalAccess().entry is an index into the font sizes, turned into pixels here: index 4 would be
  // 24.
  choose_font_size(s, 16 + 2 * CalAccess().entry);
  s.Wait("the button shows", 2);
  for (int i = 0; i < presses; ++i)
    s.Click("press the hidden button", [](TQVSVM*, ImVec2* at) { return hidden_button_at(at); });
  // Read before the size changes, while the presses are still being counted.
  s.Add("count the presses", [presses](TQVSVM*) {
    EXPECT_EQ(CalUi().hidden_tap_count, presses);
    return true;
  });
  // 36 is also the size the master window opens with, so content heights measured before and after
  // a gesture can be compared.
  choose_font_size(s, 36);  // another size: the count is evaluated
  s.Wait("evaluated", 2);
}

// Height of the window's content without regard to its scrolling or clipping; 0 while the window
// doesn't exist.
float content_height() {
  ImGuiWindow* w = window_named("Calibration");
  return w ? w->ContentSize.y : 0;
}

// Whether a tab bar was begun in the last frame (the windows have one at most).
bool tab_bar_shown() {
  // ImGui keeps tab bars in its pool after they are no longer drawn, so finding one proves
  // nothing; the frame it was last visible in decides. Free slots of the pool give null.
  for (int n = 0; n < GImGui->TabBars.GetMapSize(); ++n)
    if (ImGuiTabBar* bar = GImGui->TabBars.TryGetMapData(n))
      if (bar->CurrFrameVisible == GImGui->FrameCount) return true;
  return false;
}

// One long session in the master window: dirty flag, font gestures, simple mode, then the front
// camera's service panel with zoom, point drag and deselection. The calls here just queue steps;
// they run in s.Run at the end, each building on the state the earlier ones left.
TEST_F(CalibrationWindowsUi, MasterWindowFontGestureTabsAndServicePanel) {
  Script s;
  // Content heights carried from step to step: h0 is the plain "Params" tab, h1 the same tab with
  // the expert sections.
  auto h0 = std::make_shared<float>(0), h1 = std::make_shared<float>(0);
  // the marker-positions-dirty flag waits while no window is drawn
  s.Add("raise the dirty flag", [](TQVSVM*) {
    Operator().marker_base_changed = true;
    return true;
  });
  s.Wait("no window", 3);
  s.Add("still raised", [](TQVSVM*) {
    EXPECT_TRUE(Operator().marker_base_changed);
    return true;
  });
  OpenMaster(s);
  s.Add("consumed by the first window frame", [](TQVSVM*) {
    EXPECT_FALSE(Operator().marker_base_changed);
    EXPECT_TRUE(CalUi().first_open_done);
    ImGuiWindow* w = window_named("Calibration");
    // Size 36 at scale 2 means a base font of 18 pixels.
    EXPECT_FLOAT_EQ(w->FontWindowScale, 2.0f) << "size 36";
    EXPECT_EQ(CalUi().font_size_index, 10);
    return true;
  });
  s.Snapshot("calibration_master_cam_view.png");
  s.ClickLabel("Calibration", "Params");
  s.Wait("laid out", 2);
  s.Add("the params tab", [h0](TQVSVM*) {
    EXPECT_EQ(CalUi().cal_tab, 1);
    EXPECT_TRUE(tab_bar_shown());
    *h0 = content_height();
    return true;
  });
  // Three presses turn the expert parameters on, and the same gesture further down turns them off
  // again.
  gesture(s, 3);
  s.Add("expert parameters shown", [h0, h1](TQVSVM*) {
    EXPECT_TRUE(CalUi().expert_mode);
    *h1 = content_height();
    EXPECT_GT(*h1, *h0 + 300) << "the expert sections";
    return true;
  });
  s.Snapshot("calibration_master_params_expert.png");
  gesture(s, 3);
  s.Add("hidden again", [h0](TQVSVM* core) {
    EXPECT_FALSE(CalUi().expert_mode);
    // Exact equality works because the gesture ends at the font size h0 was measured with.
    EXPECT_FLOAT_EQ(content_height(), *h0);
    EXPECT_FALSE(core->engineering_mode.load());
    return true;
  });
  // Five presses reach the engineering switch and must not flip expert_mode on the way.
  gesture(s, 5);
  s.Add("the engineering window switched on", [](TQVSVM* core) {
    EXPECT_TRUE(core->engineering_mode.load());
    EXPECT_FALSE(CalUi().expert_mode);
    return true;
  });
  // Puts the engineering window away again, so that it can't cover the calibration window for the
  // clicks that follow.
  s.Add("and off again", [](TQVSVM* core) {
    core->engineering_mode.store(false);
    Operator().simple_mode = true;
    return true;
  });
  s.Wait("simple mode", 1);
  s.Add("the last tab without tab bar", [h0](TQVSVM*) {
    EXPECT_FALSE(tab_bar_shown());
    EXPECT_EQ(CalUi().cal_tab, 1);
    // The content must shrink, but by less than four rows: more would mean that parts of the tab
    // itself had gone with the tab bar.
    EXPECT_LT(content_height(), *h0);
    EXPECT_GT(content_height(), *h0 - 4 * ImGui::GetFrameHeightWithSpacing()) << "only the tab bar went";
    // The tab bar has to come back, since the next click is on one of its tabs.
    Operator().simple_mode = false;
    return true;
  });
  s.Wait("tabs back", 1);
  s.ClickLabel("Calibration", "Cam view");
  // the front camera's picture opens its service panel
  s.Click("front picture", [](TQVSVM* core, ImVec2* at) {
    ImRect r;
    if (!find_picture("Calibration", camera_texture(core, 0), &r)) return false;
    *at = r.GetCenter();
    return true;
  });
  s.Add("the service panel", [](TQVSVM*) {
    EXPECT_EQ(CalUi().service_camera, 0);
    EXPECT_EQ(CalUi().cal_tab, 0);
    return true;
  });
  // wheel +1 over the view: 5 % larger, the point under the pointer stays
  auto before = std::make_shared<CalPanZoom>();
  auto pointer = std::make_shared<ImVec2>();
  s.Add("point into the view", [=](TQVSVM* core) {
    ImRect r;
    if (!find_picture("Calibration/camview", camera_texture(core, 0), &r)) return false;
    std::vector<ImGuiWindow*> views = windows_of("Calibration/camview");
    if (views.empty()) return false;
    *pointer = views[0]->Pos + ImVec2(300, 150);
    move(*pointer);
    return true;
  });
  // Scale and pan are copied before the wheel message is sent, as the next step compares against
  // them.
  s.Add("wheel", [=](TQVSVM*) {
    const MasterCalCamera* rec = GetMasterCalCamera(GetMasterCalStore(), 0);
    *before = {rec->draw_scale, rec->pan};
    wheel(1, *pointer);
    return true;
  });
  // The image point under the pointer is (pan + position in the view) / scale. With pan 0, scale 1
  // and the pointer at 300 that is 300; at scale 1.05 the pan must become 15, as (15 + 300) / 1.05
  // is 300 again.
  s.Add("zoomed about the pointer", [=](TQVSVM*) {
    const MasterCalCamera* rec = GetMasterCalCamera(GetMasterCalStore(), 0);
    const ImVec2 in_view = *pointer - windows_of("Calibration/camview")[0]->Pos;
    EXPECT_FLOAT_EQ(rec->draw_scale, before->scale * 1.05f);
    EXPECT_NEAR((rec->pan.x + in_view.x) / rec->draw_scale, (before->pan.x + in_view.x) / before->scale,
                1e-3);
    EXPECT_NEAR((rec->pan.y + in_view.y) / rec->draw_scale, (before->pan.y + in_view.y) / before->scale,
                1e-3);
    return true;
  });
  // The picture's rectangle is read next to find points on the screen, so the view first gets time
  // to settle at its new scroll position.
  s.Wait("scrolled", 2);
  // a 501 ms press: with "Snap to Corner" on the point stays where pressed
  auto point = std::make_shared<int32_t>(-1);
  auto original = std::make_shared<vec2_f32>();
  auto press = std::make_shared<ImVec2>();
  auto origin = std::make_shared<ImVec2>();
  // Makes a step that moves the pointer to the chosen crossing plus an offset in image pixels. The
  // first run picks the crossing and keeps its position in original; later runs reuse both, so the
  // second press is also measured from the untouched crossing, not from where the first drag put
  // the point.
  const auto press_near_point = [=](vec2_f32 offset) {
    return [=](TQVSVM* core) {
      ImRect r;
      if (!find_picture("Calibration/camview", camera_texture(core, 0), &r)) return false;
      std::vector<ImGuiWindow*> views = windows_of("Calibration/camview");
      const ImRect shown = views[0]->InnerClipRect;
      MasterCalCamera* rec = GetMasterCalCamera(GetMasterCalStore(), 0);
      const float sc = rec->draw_scale;
      *origin = r.Min;
      if (*point < 0)
        for (int32_t j = 0; j < rec->checker_points && j < qv::rcm_length(rec->points); ++j) {
          const ImVec2 p = r.Min + ImVec2(rec->points[j].img.x, rec->points[j].img.y) * sc;
          // A margin of 40 screen pixels on each side keeps the press, offset included, well
          // inside the visible part of the view.
          if (shown.Contains(ImRect(p - ImVec2(40, 40), p + ImVec2(40, 40)))) {
            *point = j;
            *original = rec->points[j].img;
            break;
          }
        }
      EXPECT_GE(*point, 0) << "a crossing in the view";
      // Returns true so that the script goes on with the failure recorded instead of repeating the
      // step.
      if (*point < 0) return true;
      *press = ImFloor(r.Min + ImVec2(original->x + offset.x, original->y + offset.y) * sc);
      move(*press);
      return true;
    };
  };
  // Queues one long press on the clock of the test: down at 1000 ms, still held at 1400, and at
  // 1501 past half a second. The argument is the state of "Snap to Corner": with true the point is
  // expected at the press, with false at the crossing.
  const auto hold = [=, &s](bool snap) {
    s.Add("press", [=](TQVSVM*) {
      g_ms = 1000;
      left_down(*press);
      return true;
    });
    s.Add("held 400 ms", [=](TQVSVM*) {
      const MasterCalCamera* rec = GetMasterCalCamera(GetMasterCalStore(), 0);
      // The press alone selects the point, before the hold time is over.
      EXPECT_EQ(rec->active_point, *point);
      g_ms = 1400;
      return true;
    });
    s.Add("held 501 ms", [=](TQVSVM*) {
      g_ms = 1501;
      return true;
    });
    s.Add("released", [=](TQVSVM*) {
      // Checked while the button is still down: it is the hold time that moves the point, not the
      // release.
      const MasterCalCamera* rec = GetMasterCalCamera(GetMasterCalStore(), 0);
      const float sc = rec->draw_scale;
      const vec2_f32 at = rec->points[*point].img;
      // Back from screen to image coordinates. It starts from the floored press position, because
      // original plus offset can differ from it by a fraction of a pixel.
      const vec2_f32 pressed{(press->x - origin->x) / sc, (press->y - origin->y) / sc};
      if (snap) {
        EXPECT_NEAR(at.x, pressed.x, 1e-3);
        EXPECT_NEAR(at.y, pressed.y, 1e-3);
      } else {
        // The press is about 3.6 image pixels from the crossing, so a point more than 1 from the
        // press and less than 1.5 from the crossing has clearly moved to the crossing.
        EXPECT_GT(std::hypot(at.x - pressed.x, at.y - pressed.y), 1.0) << "snapped";
        EXPECT_LT(std::hypot(at.x - original->x, at.y - original->y), 1.5) << "to the crossing";
      }
      left_up(*press);
      return true;
    });
  };
  s.Add("near a crossing", press_near_point({4, 3}));
  hold(true);
  s.ClickLabel("Calibration", "Snap to Corner");
  s.Add("snap off", [](TQVSVM*) {
    EXPECT_FALSE(CalUi().snap_to_corner);
    return true;
  });
  // The point now sits at about (4, 3) from the crossing, so this press is some 5 image pixels
  // away from it and must still select it.
  s.Add("near it again", press_near_point({3, -2}));
  hold(false);
  s.Snapshot("calibration_master_service_panel.png");
  s.Add("right button", [=](TQVSVM*) {
    right_down(*press);
    return true;
  });
  // Looked at before the right button goes up: the press itself deselects.
  s.Add("deselects", [=](TQVSVM*) {
    EXPECT_EQ(GetMasterCalCamera(GetMasterCalStore(), 0)->active_point, -1);
    right_up(*press);
    return true;
  });
  s.ClickLabel("Calibration", "Back");
  s.Add("back to the tabs", [](TQVSVM*) {
    EXPECT_EQ(CalUi().service_camera, -1);
    return true;
  });
  EXPECT_TRUE(s.Run(dir));
}

// A short click on a marker point in the user window's service panel selects it and opens the zoom
// window; "Back" must undo both and leave the panel.
TEST_F(CalibrationWindowsUi, UserServicePanelZoomAndBack) {
  Script s;
  s.Add("open the user window", [](TQVSVM* core) {
    hide_views(core);
    core->ui_window.store(false);
    core->user_cal_open.store(true);
    CalUi().method_dirty = true;
    return true;
  });
  s.Wait("open", 2);
  s.Click("rear picture", [](TQVSVM* core, ImVec2* at) {
    ImRect r;
    if (!find_picture("Calibration", camera_texture(core, 1), &r)) return false;
    *at = r.GetCenter();
    return true;
  });
  auto press = std::make_shared<ImVec2>();
  s.Add("point at a marker point", [=](TQVSVM* core) {
    EXPECT_EQ(CalUi().service_camera, 1);
    ImRect r;
    if (!find_picture("Calibration/camview", camera_texture(core, 1), &r)) return false;
    const MasterCalCamera* rec = GetMasterCalCamera(GetMasterCalStore(), 1);
    EXPECT_GT(qv::rcm_length(rec->points), 0);
    if (qv::rcm_length(rec->points) == 0) return true;
    // Points below checker_points are the checker crossings, so this index is the first one after
    // them; with none after them it falls back to the last point. With 12 crossings, 16 points
    // give index 12 and 12 points give 11.
    const int32_t j = std::min(rec->checker_points, qv::rcm_length(rec->points) - 1);
    *press = ImFloor(r.Min + ImVec2(rec->points[j].img.x + 1, rec->points[j].img.y + 1) * rec->draw_scale);
    move(*press);
    return true;
  });
  s.Add("press", [=](TQVSVM*) {
    left_down(*press);
    return true;
  });
  s.Add("release", [=](TQVSVM*) {
    left_up(*press);
    return true;
  });
  s.Add("the zoom window", [](TQVSVM*) {
    EXPECT_TRUE(CalUi().zoom_open);
    EXPECT_GE(GetMasterCalCamera(GetMasterCalStore(), 1)->active_point, 0);
    ImGuiWindow* zoom = window_named("zoom");
    EXPECT_TRUE(zoom && zoom->Active);
    return true;
  });
  s.Snapshot("calibration_user_service_zoom.png");
  s.ClickLabel("Calibration", "Back");
  s.Add("closed and deselected", [](TQVSVM*) {
    EXPECT_FALSE(CalUi().zoom_open);
    EXPECT_EQ(CalUi().service_camera, -1);
    EXPECT_EQ(GetMasterCalCamera(GetMasterCalStore(), 1)->active_point, -1);
    ImGuiWindow* zoom = window_named("zoom");
    // ImGui keeps the object of a window that is no longer drawn, so a closed zoom window may
    // still be found but isn't active.
    EXPECT_TRUE(!zoom || !zoom->Active);
    return true;
  });
  EXPECT_TRUE(s.Run(dir));
}

// The capture records of a dump file, each plane decoded by liblz4.
std::vector<qvsvm_test::CapturePlanes> capture_records(const std::string& path) {
  // A file that doesn't pass as whole fails the test here, yet its records are returned, so
  // callers check the count before they index.
  bool whole = false;
  const size_t frame = (size_t)qvsvm_sample::kDeviceWidth * qvsvm_sample::kDeviceHeight * 4;
  auto records = qvsvm_test::ReadLz4CaptureRecords(qvsvm_test::ReadFile(path), frame, &whole);
  EXPECT_TRUE(whole) << path;
  return records;
}

// "Detect" on the sample's Ox4 floor calibrates every camera and dumps the capture frames and
// two display images; " Raw Capture " under the smart method shows 101, and the next frame
// writes the dumps and the tool files and resets the statuses. The sample's image format is
// configured with the "LZ4 " codec here: each dump is one LZ4 record a device.
TEST_F(CalibrationWindowsUi, DetectAndRawCaptureOnTheSample) {
  const std::string stick = dir + "/root/run/media/sda1/";
  // the sample's configuration in plain text beside its package, which the core then takes
  std::string config = qvsvm_sample::ConfigText();
  // Takes the first "planes:" after "image_format", so one further up is left alone. If either is
  // missing the result is npos, and the assertion below stops the test.
  const size_t planes = config.find("planes:", config.find("image_format"));
  ASSERT_NE(planes, std::string::npos);
  config.insert(planes, "codec: 'LZ4 ', ");
  qvsvm_test::WriteFile(dir + "/svm.cfg", config);
  // Bytes of one decoded device frame, at 4 bytes a pixel.
  const size_t frame = (size_t)qvsvm_sample::kDeviceWidth * qvsvm_sample::kDeviceHeight * 4;
  Script s;
  OpenMaster(s);
  s.ClickLabel("Calibration", "Detect");
  s.Wait("dumps served", 3);
  s.Add("four cameras calibrated", [=](TQVSVM* core) {
    EXPECT_EQ(CalUi().last_calibration_mask, 0u);
    const auto* d = static_cast<TQVVideoCaptureDevice*>(core->capture_devices[0].data);
    EXPECT_EQ(d->image.codec, QVX_CODEC_LZ4);
    for (int i = 0; i < 4; ++i) {
      const auto records = capture_records(stick + "ical.cap.d-" + std::to_string(i) + ".raw");
      // One record so far; the raw capture later appends a second to the same file, which the end
      // of the test counts.
      EXPECT_EQ(records.size(), 1u) << i;
      if (records.size() != 1) continue;
      EXPECT_EQ(records[0].size(), 1u) << "one BGRA plane";
      EXPECT_EQ(records[0][0].size(), frame) << i;
      // More than 100 different byte values of the 256 possible rule out a blank or
      // single-coloured frame.
      const std::set<uint8_t> values(records[0][0].begin(), records[0][0].end());
      EXPECT_GT(values.size(), 100u) << "a picture: " << i;
    }
    EXPECT_EQ(qvsvm_test::ReadFile(stick + "ical.disp.d-0.raw").size(),
              2u * qvsvm_sample::kDisplayWidth * qvsvm_sample::kDisplayHeight * 4);
    // Both windows carry the title "Calibration", so the master window closes as the user window
    // opens, and lookups by title then mean the user window.
    core->master_cal_panel.store(false);
    core->user_cal_open.store(true);
    return true;
  });
  s.Wait("the user window", 2);
  // The spaces belong to the button's label and are part of the search.
  s.Click("raw capture", [](TQVSVM*, ImVec2* at) { return find_label("Calibration", " Raw Capture ", at); });
  s.Add("capture requested", [](TQVSVM*) {
    // the press came in this frame; the request is served in the next
    for (int k = 0; k < 4; ++k) EXPECT_EQ(CalUi().camera_status[k], kCalStatusCaptured) << k;
    EXPECT_EQ(CalUi().user_capture_request, 1);
    return true;
  });
  s.Wait("served", 1);
  s.Add("dumps, tool files, statuses back", [=](TQVSVM*) {
    EXPECT_EQ(CalUi().user_capture_request, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(CalUi().camera_status[k], kCalStatusIdle) << k;
    EXPECT_TRUE(FileExists(stick + ".calibrationtool.mcs"));
    return true;
  });
  EXPECT_TRUE(s.Run(dir));
  // Read after the script has ended. The counts are asserted because the lines after them index
  // the second record.
  for (int i = 0; i < 4; ++i) {
    const auto records = capture_records(stick + "ical.cap.d-" + std::to_string(i) + ".raw");
    ASSERT_EQ(records.size(), 2u) << "two captures of device " << i;
    ASSERT_EQ(records[1].size(), 1u);
    EXPECT_EQ(records[1][0].size(), frame);
  }
}

}  // namespace
