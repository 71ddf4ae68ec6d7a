// The view-tuning operations and the host's custom-layer, storage and reorder functions on a
// bare core: origins and angles, keys, the capture rules, in-place records read whole, the
// getters' conditions and buffers, the storage codes and the reorder cases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/qvsvm_api.h"
#include "log_capture.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_render_resources.h"
#include "view/qvsvm_view_tuning.h"
#include "view_test_support.h"

namespace {

using qvsvm_test::FileExists;
using qvsvm_test::Parse;
using qvsvm_test::ReadFile;
using qvsvm_test::WriteFile;

// The expected eye positions along y follow from this length: "Front" puts the top view's eye at
// 4975, "Center" at half of it, 2487.5, and "Rear" at 0.
constexpr float kLength = 4975;

// Writes a complete record, since the setter refuses a text such as "{}" with 22. The rectangle
// goes in as left, top, right, bottom, the same order as the ortho array of the stored entry.
std::string top_text(bool enable, const char* origin, float angle, float l, float t, float r, float b) {
  return std::string("{\"enable\": ") + (enable ? "true" : "false") +
         ", \"preserve_aspect_ratio\": false, \"rotate_origin\": \"" + origin +
         "\", \"rotate_angle\": " + std::to_string(angle) + ", \"ortho\": {\"left\": " + std::to_string(l) +
         ", \"top\": " + std::to_string(t) + ", \"right\": " + std::to_string(r) +
         ", \"bottom\": " + std::to_string(b) + "}}";
}

// Only the switch, the rotation and translate.y vary. With the scale fixed at 1 and translate.x at
// 0, the rotation alone decides whether the adjustment counts as neutral and asks for a capture.
std::string adjust_text(bool enable, float rotate, float ty = 0) {
  return std::string("{\"enable\": ") + (enable ? "true" : "false") +
         ", \"aspect\": false, \"translate\": {\"x\": 0, \"y\": " + std::to_string(ty) +
         "}, \"scale\": {\"x\": 1, \"y\": 1}, \"rotate\": " + std::to_string(rotate) + "}";
}

// Counts over the whole queue, which nothing empties during a test, so the number adds up: two
// accepted top-view setters in one test give 2.
size_t rebuilds() {
  size_t n = 0;
  for (const std::string& c : QueuedCoreCommands()) n += c == "RebuildProjSurfaces";
  return n;
}

// No loop runs on this core: queued commands stay queued where they can be counted, and a raised
// capture request stays raised unless the test clears it. A test picks its mode by writing
// view_mode directly.
struct ViewTuning : qvsvm_test::BareViewCore {
  // With initial false the text describes the current state, with true the initial values. The
  // true form is not a pure read, because it also overwrites the rectangle of an existing entry.
  std::string get_top(bool initial) {
    std::string text;
    EXPECT_TRUE(GetTopViewParams(core, initial, &text));
    return text;
  }
  // Stands in for the loop thread: clears the capture request as a frame of the mode would.
  std::thread take_capture_after_raise() {
    // Start this before the setter, which waits until the request is cleared. The polling covers
    // at least one second (5000 times 200 microseconds); after that the flag is cleared even if it
    // was never raised, so the thread always ends and can be joined.
    return std::thread([this] {
      for (int i = 0; i < 5000 && !core->tune.capture_2d.load(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      // The flag is cleared under the core mutex, so this also needs the setter to let go of the
      // mutex while it waits; otherwise the request could not be answered from another thread.
      std::lock_guard<CoreMutex> lock(core->mutex);
      core->tune.capture_2d.store(false);
    });
  }
};

// --- top view ---

TEST_F(ViewTuning, TopViewOriginsAndAngles) {
  struct Case {
    float eye_y;
    vec4_f32 up;
    const char* origin;
    float angle;
  };
  // The angles agree with atan2(-up.x, up.y): up (-1, 0) gives 90 and (1, 0) gives -90. Up (0, -1)
  // gives -180 rather than 180, because the negated zero is -0. The fourth row stands half a unit
  // short of the front and already counts as "Center", so the origin is not the nearest of the
  // three.
  for (const Case& c : std::vector<Case>{{kLength, {0, 1, 0, 0}, "Front", 0},
                                         {0, {0, 1, 0, 0}, "Rear", 0},
                                         {kLength / 2, {0, 1, 0, 0}, "Center", 0},
                                         {kLength - 0.5f, {-1, 0, 0, 0}, "Center", 90},
                                         {0, {1, 0, 0, 0}, "Rear", -90},
                                         {0, {0, -1, 0, 0}, "Rear", -180}}) {
    view(0)->eye.y = c.eye_y;
    view(0)->up = c.up;
    const auto j = Parse(get_top(false));
    EXPECT_EQ(j["rotate_origin"], c.origin) << c.eye_y;
    EXPECT_FLOAT_EQ(j["rotate_angle"].get<float>(), c.angle) << c.origin;
    EXPECT_EQ(j["enable"], false);
    EXPECT_EQ(j["preserve_aspect_ratio"], true);
  }
  EXPECT_TRUE(core->tune.top_views.empty()) << "nothing is stored without an entry";
  // A hidden top view makes the getter answer false instead of describing a view that is not
  // shown.
  view(0)->visible = 0;
  std::string text = "kept";
  EXPECT_FALSE(GetTopViewParams(core, false, &text));
}

// The reverse of the getter: origin and angle become eye, target and up vector. Eye and target
// receive the same y, so the view keeps looking straight down, and up becomes (-sin, cos) of the
// angle.
TEST_F(ViewTuning, TopViewRotation) {
  TQVView* top = view(0);
  ApplyTopViewRotation(core, "Front", 90);
  EXPECT_FLOAT_EQ(top->eye.y, kLength);
  EXPECT_FLOAT_EQ(top->target.y, kLength);
  // Compared with a tolerance because the cosine of 90 degrees does not come out as exactly 0 in
  // floating point.
  EXPECT_NEAR(top->up.x, -1, 1e-6);
  EXPECT_NEAR(top->up.y, 0, 1e-6);
  EXPECT_EQ(top->up.z, 0);
  ApplyTopViewRotation(core, "Center", 0);
  EXPECT_FLOAT_EQ(top->eye.y, kLength / 2);
  EXPECT_FLOAT_EQ(top->up.y, 1);
  ApplyTopViewRotation(core, "Rear", 0);
  EXPECT_EQ(top->target.y, 0);
  const vec4_f32 eye = top->eye, up = top->up;
  // An origin that is none of the three names leaves the whole view alone, the angle included: 45
  // degrees would otherwise have moved up.x to about -0.71.
  ApplyTopViewRotation(core, "", 45);
  EXPECT_EQ(top->eye.y, eye.y);
  EXPECT_EQ(top->up.x, up.x);
}

// Mode 45 shares key 1: the entry it stores is the one mode 12 reads.
TEST_F(ViewTuning, SetTopViewStoresUnderTheKey) {
  core->view_mode = 45;
  ASSERT_EQ(SetTopViewParams(core, top_text(true, "Front", 90, -2000, 8000, 2000, -1000).c_str()), 0);
  // The new rectangle is set on the view at once, while the camera surfaces are only queued for
  // rebuilding, one command for each accepted text.
  EXPECT_EQ(rebuilds(), 1u);
  ASSERT_EQ(core->tune.top_views.count(1), 1u);
  EXPECT_EQ(view(0)->ortho.top, 8000);
  EXPECT_FLOAT_EQ(view(0)->eye.y, kLength);
  core->view_mode = 12;
  auto j = Parse(get_top(false));
  EXPECT_EQ(j["enable"], true);
  EXPECT_EQ(j["rotate_origin"], "Front");
  EXPECT_FLOAT_EQ(j["rotate_angle"].get<float>(), 90);
  // the initial values: the base copies, written into the entry
  j = Parse(get_top(true));
  EXPECT_EQ(j["rotate_origin"], "Center");
  EXPECT_EQ(j["ortho"]["top"], 6000.0);
  // Asking for the initial values has a side effect: the stored top edge goes from 8000 back to
  // 6000, while the entry's enable flag stays set.
  EXPECT_EQ(core->tune.top_views[1].ortho[1], 6000);
  EXPECT_TRUE(core->tune.top_views[1].enable);
  core->view_mode = 44;
  EXPECT_EQ(Parse(get_top(false))["enable"], false) << "44 is a key of its own";
}

TEST_F(ViewTuning, DisabledTopViewRestoresTheBase) {
  ASSERT_EQ(SetTopViewParams(core, top_text(true, "Rear", 30, -1, 2, 3, -4).c_str()), 0);
  EXPECT_NE(view(0)->eye.y, 2487.5f);
  // The same values again with only enable changed, so what returns to the view must be the base
  // copy (eye at 2487.5, top edge 6000) and not anything from the text.
  ASSERT_EQ(SetTopViewParams(core, top_text(false, "Rear", 30, -1, 2, 3, -4).c_str()), 0);
  EXPECT_EQ(view(0)->eye.y, 2487.5f);
  EXPECT_EQ(view(0)->up.y, 1);
  EXPECT_EQ(view(0)->ortho.top, 6000);
  EXPECT_FALSE(core->tune.top_views.at(1).enable) << "the disabled record is stored";
  // The disabled text queues a rebuild as well, because putting the base back also changes the
  // view.
  EXPECT_EQ(rebuilds(), 2u);
  // a disabled record without an earlier entry leaves the view
  view(0)->ortho.top = 1234;
  // Mode 46 has no entry yet. The marker 1234 tells the two outcomes apart: a restore of the base
  // would have put 6000 there.
  core->view_mode = 46;
  ASSERT_EQ(SetTopViewParams(core, top_text(false, "", 0, 0, 0, 0, 0).c_str()), 0);
  EXPECT_EQ(view(0)->ortho.top, 1234);
}

TEST_F(ViewTuning, ApplyTopViewParamsForTheMode) {
  // The fields in order are enable, preserve_aspect_ratio, origin, angle and the rectangle as
  // left, top, right, bottom, so the top edge expected from this entry is 2.
  core->tune.top_views[44] = {true, false, "Front", 90, {-1, 2, 3, -4}};
  core->tune.top_views[1] = {false, false, "Rear", 0, {9, 9, 9, 9}};
  ApplyTopViewParams(core, 12);
  EXPECT_EQ(view(0)->ortho.top, 6000) << "a disabled entry changes nothing";
  ApplyTopViewParams(core, 44);
  EXPECT_EQ(view(0)->ortho.top, 2);
  EXPECT_FLOAT_EQ(view(0)->eye.y, kLength);
  view(0)->visible = 0;
  // Zeroed first, since the view already holds 2 from the call before and a second write of 2
  // would go unnoticed.
  view(0)->ortho.top = 0;
  ApplyTopViewParams(core, 44);
  EXPECT_EQ(view(0)->ortho.top, 0);
}

TEST_F(ViewTuning, BadTextsChangeNothing) {
  core->view_mode = 8;
  // An entry with a recognisable rotation is put in place first, so that both a half-applied text
  // and an entry created by a refused one would show up below.
  core->tune.views_2d[8].adjust.rotate = 3;
  const BlendAreaParams blend = core->tune.blend;
  for (const char* text : {"", "{", "{}", "[]", "null", "{\"enable\": 1}", "{\"enable\": true} x"}) {
    EXPECT_EQ(SetTopViewParams(core, text), 22) << text;
    EXPECT_EQ(Set2DViewParams(text), 22) << text;
    EXPECT_EQ(SetModelParams(core, text), 22) << text;
    EXPECT_EQ(Set3DViewParams(core, text), 22) << text;
    // These two setters answer 0 even for a text they refuse. The return value therefore says
    // nothing about success; only the unchanged record and a '!' line in the log do.
    EXPECT_EQ(SetBlendAreaParams(core, text), 0) << text;
    EXPECT_EQ(SetGuideLineParams(core, text), 0) << text;
  }
  EXPECT_TRUE(core->tune.top_views.empty());
  EXPECT_TRUE(core->tune.views_3d.empty());
  EXPECT_EQ(core->tune.views_2d.size(), 1u);
  EXPECT_EQ(core->tune.views_2d[8].adjust.rotate, 3);
  EXPECT_EQ(core->tune.blend.enable, blend.enable);
  EXPECT_EQ(rebuilds(), 0u);
  EXPECT_EQ(view(0)->ortho.top, 6000);
}

// --- 2D view ---

TEST_F(ViewTuning, TwoDimensionalCaptureRules) {
  core->view_mode = 8;
  core->tune.views_2d[8].projection.m[0] = 7;
  // an existing entry with a neutral adjustment (translate.y not tested) asks for a capture
  std::thread loop = take_capture_after_raise();
  // Rotation 0, scale 1 and translate.x 0 count as neutral although translate.y is 5. The call
  // returns 0 only because the other thread clears the request in time.
  EXPECT_EQ(Set2DViewParams(adjust_text(true, 0, 5).c_str()), 0);
  // Joined before the flag is read, so the check cannot run ahead of the thread's last write.
  loop.join();
  EXPECT_FALSE(core->tune.capture_2d.load());
  EXPECT_EQ(core->tune.views_2d[8].adjust.translate[1], 5);
  // a turned adjustment answers at once, no capture asked
  EXPECT_EQ(Set2DViewParams(adjust_text(true, 10).c_str()), 0);
  EXPECT_FALSE(core->tune.capture_2d.load());
  EXPECT_EQ(core->tune.views_2d[8].adjust.rotate, 10);
  EXPECT_EQ(core->tune.views_2d[8].projection.m[0], 7) << "the captured matrix stays";
  // disabled: the entry keeps its matrix; a mode without entry stores nothing
  EXPECT_EQ(Set2DViewParams(adjust_text(false, 20).c_str()), 0);
  EXPECT_FALSE(core->tune.views_2d[8].adjust.enable);
  core->view_mode = 1;
  EXPECT_EQ(Set2DViewParams(adjust_text(false, 20).c_str()), 0);
  EXPECT_EQ(core->tune.views_2d.count(1), 0u);
  // The getter answers only while the single-camera layer is switched on. For a mode without an
  // entry it then gives the neutral record, and asking does not need one to be stored.
  Resources().switches.single_camera_view = true;
  std::string text;
  ASSERT_TRUE(Get2DViewParams(core, &text));
  EXPECT_EQ(
      text,
      R"({"enable":false,"aspect":false,"translate":{"x":0.0,"y":0.0},"scale":{"x":1.0,"y":1.0},"rotate":0.0})");
}

// Nothing draws the mode's 2D view: about a second of checks, then 138; the entry stays and
// the request stays raised for the next frame that draws it.
TEST_F(ViewTuning, TwoDimensionalNotTakenAnswers138) {
  core->view_mode = 5;
  view(2)->visible = 0;
  // A steady clock, so that a change of the system time cannot falsify the measured wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Set2DViewParams(adjust_text(true, 0).c_str()), 138);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(core->tune.views_2d.count(5), 1u);
  EXPECT_TRUE(core->tune.capture_2d.load());
}

TEST_F(ViewTuning, TwoDimensionalGetterConditions) {
  core->view_mode = 8;
  // The order here is enable, aspect, rotate, scale, translate, which differs from the text, where
  // translate comes before scale: {2, 3} is the scale and {4, 5} the translation.
  core->tune.views_2d[8].adjust = {true, false, 10, {2, 3}, {4, 5}};
  std::string text;
  EXPECT_FALSE(Get2DViewParams(core, &text)) << "the layer switch is off";
  Resources().switches.single_camera_view = true;
  ASSERT_TRUE(Get2DViewParams(core, &text));
  EXPECT_EQ(
      text,
      R"({"enable":true,"aspect":false,"translate":{"x":4.0,"y":5.0},"scale":{"x":2.0,"y":3.0},"rotate":10.0})");
  // The captured matrix is part of the stored entry but is left out of the text given to the host.
  EXPECT_EQ(text.find("projectionMat"), std::string::npos);
  // Both conditions must hold: with the switch still on, hiding the view is enough to make the
  // getter answer false.
  view(2)->visible = 0;
  EXPECT_FALSE(Get2DViewParams(core, &text));
}

// --- model, blend areas, guide lines ---

TEST_F(ViewTuning, InPlaceRecordsChangeOnlyWhenWhole) {
  core->tune.model.scale[0] = 2;
  // The text lacks "scale". The translation that stands before the gap must not reach the record
  // either, so enable stays false and translate.x stays 0.
  EXPECT_EQ(
      SetModelParams(
          core, R"({"enable": true, "preserve_aspect_ratio": false, "translate": {"x": 5, "y": 6, "z": 7}})"),
      22);
  EXPECT_FALSE(core->tune.model.enable);
  EXPECT_EQ(core->tune.model.translate[0], 0);
  EXPECT_EQ(
      SetModelParams(
          core, R"({"enable": true, "preserve_aspect_ratio": false, "translate": {"x": 5, "y": 6, "z": 7},
                                    "scale": {"x": 1, "y": 1, "z": 0.5}})"),
      0);
  EXPECT_EQ(core->tune.model.scale[2], 0.5f);
  EXPECT_EQ(Parse(ModelParamsText(core))["translate"]["y"], 6.0);
  EXPECT_EQ(rebuilds(), 0u) << "the model queues nothing";
  qvx_test::LogCapture log;
  // A marker width: the incomplete text that follows must leave it alone, and the complete one
  // after that replaces it with 3.
  core->tune.guide_line.width = 1000;
  EXPECT_EQ(SetGuideLineParams(core, R"({"enable": true, "hidden": true, "dpgl_line_width": 3})"), 0);
  EXPECT_FALSE(core->tune.guide_line.enable);
  EXPECT_TRUE(log.contains_text('!', "SetGuideLineParams"));
  EXPECT_EQ(SetGuideLineParams(
                core, R"({"enable": true, "hidden": false, "dpgl_line_width": 3, "distance_line_width": 4,
                                        "offsetX": 1, "offsetY": 2, "width": 3, "height": 4})"),
            0);
  EXPECT_TRUE(core->tune.guide_line.enable);
  EXPECT_EQ(core->tune.guide_line.width, 3);
}

TEST_F(ViewTuning, BlendAreas) {
  qvx_test::LogCapture log;
  EXPECT_EQ(SetBlendAreaParams(core, "{}"), 0);
  EXPECT_EQ(rebuilds(), 0u);
  EXPECT_TRUE(log.contains_text('!', "SetBlendAreaParams"));
  // The record is copied into the surface settings as whole degrees and the fraction is cut, not
  // rounded: 25.9 becomes 25.
  EXPECT_EQ(SetBlendAreaParams(core, R"({"enable": true, "front_view_angle": 45, "front_blend_angle": 30,
                                        "rear_view_angle": 55, "rear_blend_angle": 25.9})"),
            0);
  EXPECT_EQ(ProjSurfaceSettings().front_view_angle, 45);
  EXPECT_EQ(ProjSurfaceSettings().rear_blend_angle, 25);
  EXPECT_EQ(rebuilds(), 1u);
  // Disabling puts 50, 40, 50 and 40 into the surface settings whatever angles the text carries.
  // It also leaves these process-wide settings untuned for the tests that follow.
  EXPECT_EQ(SetBlendAreaParams(core, R"({"enable": false, "front_view_angle": 45, "front_blend_angle": 30,
                                        "rear_view_angle": 55, "rear_blend_angle": 25})"),
            0);
  const QV_PROJ_SURFACE_SETTINGS& s = ProjSurfaceSettings();
  EXPECT_EQ(s.front_view_angle, 50);
  EXPECT_EQ(s.front_blend_angle, 40);
  EXPECT_EQ(s.rear_view_angle, 50);
  EXPECT_EQ(s.rear_blend_angle, 40);
  EXPECT_EQ(rebuilds(), 2u);
  EXPECT_EQ(Parse(BlendAreaParamsText(core))["rear_view_angle"], 55) << "the record keeps the angles";
}

TEST_F(ViewTuning, GuideLineGetterByGear) {
  // The defaults belong to the process and not to the core. The 70 lets the test see which source
  // the getter used: true reads these defaults, false gives -1.
  DefaultGuideLineParams().dpgl_line_width = 70;
  std::string text;
  core->input->gear = 'D';
  // In forward gear there is nothing to report and the getter answers false, even when only the
  // defaults are asked for.
  EXPECT_FALSE(GetGuideLineParams(core, true, &text));
  core->input->gear = 'R';
  ASSERT_TRUE(GetGuideLineParams(core, true, &text));
  EXPECT_EQ(Parse(text)["dpgl_line_width"], 70.0);
  ASSERT_TRUE(GetGuideLineParams(core, false, &text));
  EXPECT_EQ(Parse(text)["dpgl_line_width"], -1.0);
  core->input->gear = 'P';
  // Put back because the changed default would otherwise be seen by later tests.
  DefaultGuideLineParams() = GuideLineParams{};
}

// --- 3D view ---

TEST_F(ViewTuning, ThreeDimensionalView) {
  core->view_mode = 12;
  // The fields are enable, eye, look-at point and field of view. This is what the view shows
  // whenever the mode's own record is disabled or absent.
  core->tune.default_3d = {false, {10, 20, 30}, {1, 2, 3}, 50};
  // The nines go into the entry but not onto the view: a disabled record is stored while the view
  // takes the default, eye y 20 and field of view 50.
  ASSERT_EQ(Set3DViewParams(core, R"({"enable": false, "lookeye_x": 9, "lookeye_y": 9, "lookeye_z": 9,
                                     "lookat_x": 9, "lookat_y": 9, "lookat_z": 9, "fov_deg": 9})"),
            0);
  EXPECT_EQ(view(1)->eye.y, 20) << "disabled: the default 3D view";
  EXPECT_EQ(view(1)->fov, 50);
  std::string text;
  ASSERT_TRUE(Get3DViewParams(core, false, &text));
  EXPECT_EQ(Parse(text)["enable"], false);
  EXPECT_EQ(Parse(text)["lookeye_y"], 9.0) << "the stored record";
  ASSERT_EQ(Set3DViewParams(core, R"({"enable": true, "lookeye_x": 100, "lookeye_y": 200, "lookeye_z": 300,
                                     "lookat_x": 4, "lookat_y": 5, "lookat_z": 6, "fov_deg": 35})"),
            0);
  EXPECT_EQ(view(1)->eye.z, 300);
  EXPECT_EQ(view(1)->target.x, 4);
  // The initial values come from the default 3D view, so eye y is 20 although the view itself now
  // stands at 200.
  ASSERT_TRUE(Get3DViewParams(core, true, &text));
  EXPECT_EQ(Parse(text)["lookeye_y"], 20.0);
  core->view_mode = 13;
  ASSERT_TRUE(Get3DViewParams(core, false, &text));
  EXPECT_EQ(Parse(text)["fov_deg"], 50.0) << "no entry: the default view";
  view(1)->visible = 0;
  EXPECT_FALSE(Get3DViewParams(core, false, &text));
}

// The time the tweens see. A test moves it by assignment, so a transition runs to its end without
// any waiting.
uint32_t g_tween_now = 1000;
uint32_t tween_clock() { return g_tween_now; }

TEST_F(ViewTuning, ThreeDimensionalTransitionTowardsTheEntry) {
  SetTweenClock(tween_clock);
  g_tween_now = 1000;
  // A step at the starting time before the transition begins, so that the tweens have already seen
  // 1000 when the clock jumps to 1200.
  StepTweens();
  core->view_mode = 12;
  core->tune.views_3d[12] = {true, {100, 200, 300}, {1, 2, 3}, 35};
  const float eye[3] = {7, 8, 9}, at[3] = {0, 0, 0};
  // The mode's entry is enabled and wins as the goal: eye y ends at 200 and not at the 8 passed
  // here. The arguments are still kept as the new default view.
  Start3DViewTransition(core, eye, at, 60);
  EXPECT_EQ(core->tune.default_3d.eye[1], 8) << "the arguments are the defaults";
  EXPECT_FALSE(core->tune.default_3d.enable);
  g_tween_now = 1200;
  StepTweens();
  EXPECT_FLOAT_EQ(view(1)->eye.y, 200);
  EXPECT_FLOAT_EQ(view(1)->fov, 35);
  // With the entry disabled the same call heads for its own arguments, eye y 8 and field of view
  // 60.
  core->tune.views_3d[12].enable = false;
  Start3DViewTransition(core, eye, at, 60);
  g_tween_now = 1400;
  StepTweens();
  EXPECT_FLOAT_EQ(view(1)->eye.y, 8);
  EXPECT_FLOAT_EQ(view(1)->fov, 60);
  // Tween list and clock are set without a core, so they outlive this test; left alone, later
  // tests would run on the frozen clock.
  ClearTweens();
  SetTweenClock(nullptr);
}

// --- host functions of the custom layers, storage and reorder map ---

TEST_F(ViewTuning, HostGetterBuffers) {
  const char* first = qvsGetTopViewParams(0);
  ASSERT_NE(first, nullptr);
  // A copy is needed, because the next call writes its text over the one the first pointer leads
  // to.
  const std::string seen = first;
  view(0)->eye.y = 0;
  const char* second = qvsGetTopViewParams(0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(std::string(second), seen) << "the second call's text replaces the first";
  EXPECT_NE(std::string(second).find("\"Rear\""), std::string::npos);
  EXPECT_EQ(qvsSetTopViewParams(nullptr), 3);
  // The null answers are not uniform: the model setter gives 129 where the other three give 3.
  EXPECT_EQ(qvsSetModelParams(nullptr), 129);
  EXPECT_EQ(qvsSet2DViewParams(nullptr), 3);
  EXPECT_EQ(qvsSetBlendAreaParams(nullptr), 3);
  view(2)->visible = 0;
  EXPECT_EQ(qvsGet2DViewParams(), nullptr);
}

TEST_F(ViewTuning, CustomVehicleLayerKeepsPresent) {
  EXPECT_EQ(qvsSetCustomVehicleLayer(1), 0);
  EXPECT_EQ(qvsGetCustomVehicleLayer(), 1);
  EXPECT_EQ(qvsSetCustomVehicleLayer(0), 0);
  EXPECT_EQ(qvsGetCustomVehicleLayer(), 0);
  // Switching the layer off does not clear the present flag, and the flag is what makes the save
  // write the layer as false rather than leave it out.
  EXPECT_TRUE(core->tune.custom_vehicle_present);
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  EXPECT_NE(ReadFile(root + "/qvsvm_view_tune.qvt").find("\"CustomVehicleLayer\": false"), std::string::npos);
}

TEST_F(ViewTuning, CustomTopViewLayerByKey) {
  // Modes 12 and 45 share key 1, so the layer switched on here reads as on in mode 45, while mode
  // 44 has its own key and stays off.
  core->view_mode = 12;
  EXPECT_EQ(qvsSetCustomTopviewLayer(1), 0);
  ASSERT_EQ(core->tune.custom_top_views.count(1), 1u);
  EXPECT_TRUE(core->tune.custom_top_views.at(1).present);
  core->view_mode = 45;
  EXPECT_EQ(qvsGetCustomTopviewLayer(), 1);
  core->view_mode = 44;
  EXPECT_EQ(qvsGetCustomTopviewLayer(), 0);
  EXPECT_EQ(qvsGetCustomTopviewFile(), nullptr) << "no entry for 44";
  // Switching off a mode without an entry still creates one, marked not present. That is enough
  // for the file getter to return a path, but not for the save to write it.
  EXPECT_EQ(qvsSetCustomTopviewLayer(0), 0);
  EXPECT_FALSE(core->tune.custom_top_views.at(44).present);
  char* path = qvsGetCustomTopviewFile();
  ASSERT_NE(path, nullptr) << "the entry exists";
  EXPECT_STREQ(path, "/run/media/sda1/qvsvm_topview_v3d_top_wide.png");
  // Each returned path is a separate allocation which the caller owns and releases with free().
  free(path);
  core->view_mode = 47;
  EXPECT_EQ(qvsSetCustomTopviewLayer(1), 0);
  path = qvsGetCustomTopviewFile();
  EXPECT_STREQ(path, "/run/media/sda1/qvsvm_topview_v2d_trailer_left.png");
  free(path);
  path = qvsGetCustomVehicleFile();
  EXPECT_STREQ(path, "/run/media/sda1//qvsvm_vehicle.png") << "the doubled /";
  free(path);
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  const std::string saved = ReadFile(root + "/qvsvm_view_tune.qvt");
  EXPECT_EQ(saved.find("V3D_TOP_WIDE"), std::string::npos) << "an entry not present is not saved";
  EXPECT_NE(saved.find("V2D_TRAILER_LEFT"), std::string::npos);
}

TEST_F(ViewTuning, AddTuneFileToStorage) {
  // The stick's path is taken below the test root, so the copies land inside the test's own
  // folder.
  const std::string usb = root + "/run/media/sda1";
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + usb + "'"), 0);
  const std::string source = root + "/picture.png";
  qvsvm_test::WritePng(source, 8, 8);
  EXPECT_EQ(qvsAddTuneFileToStorage("", 1), 22);
  EXPECT_EQ(qvsAddTuneFileToStorage(nullptr, 1), 22);
  // The same missing file gives different answers: 129 with 2 as the second argument, and 2, the
  // value of ENOENT, with 1.
  EXPECT_EQ(qvsAddTuneFileToStorage((root + "/none.png").c_str(), 2), 129);
  EXPECT_EQ(qvsAddTuneFileToStorage((root + "/none.png").c_str(), 1), 2);
  // The mode chooses the name on the stick: the source is called picture.png, the copy gets the
  // trailer-left name of mode 47.
  core->view_mode = 47;
  EXPECT_EQ(qvsAddTuneFileToStorage(source.c_str(), 1), 0);
  EXPECT_EQ(ReadFile(usb + "/qvsvm_topview_v2d_trailer_left.png"), ReadFile(source));
  EXPECT_TRUE(core->tune.custom_top_views.empty()) << "the table is not changed";
  // a folder as the target: the copy fails and the call answers 5
  core->view_mode = 48;
  // A folder that already bears the target's name cannot be opened for writing, even by root, so
  // this failure does not depend on the user running the test.
  ASSERT_EQ(mkdir((usb + "/qvsvm_topview_v2d_trailer_right.png").c_str(), 0755), 0);
  EXPECT_EQ(qvsAddTuneFileToStorage(source.c_str(), 1), 5);
}

// Permission denied, as an unprivileged user sees it: a child process dropped to nobody.
TEST_F(ViewTuning, AddTuneFileToStorageDenied) {
  // Root passes over file permission bits, so the denial can only be seen by a process that has
  // given root up, and only root can switch to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const std::string usb = root + "/run/media/sda1";
  // The folders on the way stay open to everybody, so that the child reaches the stick and is
  // stopped by its missing write permission alone.
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + usb + "' && chmod 755 '" + root + "' '" + root + "/run' '" +
                              root + "/run/media' && chmod 555 '" + usb + "'"),
            0);
  const std::string secret = root + "/secret.png", open_png = root + "/open.png";
  qvsvm_test::WritePng(secret, 4, 4);
  qvsvm_test::WritePng(open_png, 4, 4);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  // Readable by all, so that the second call gets past its source and must fail at the target.
  ASSERT_EQ(chmod(open_png.c_str(), 0644), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is dropped the process may no longer change its
    // group. Exit code 100 tells a failed drop from a wrong answer.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const int unreadable = qvsAddTuneFileToStorage(secret.c_str(), 1);
    const int unwritable = qvsAddTuneFileToStorage(open_png.c_str(), 1);
    // Leaves by _exit so that the forked copy runs none of the parent's exit handlers. The result
    // travels in the exit code: 0 when both calls gave 13, otherwise 10 plus the first answer, so
    // 23 means that only the second was wrong.
    _exit(unreadable == 13 && unwritable == 13 ? 0 : 10 + unreadable);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(FileExists(usb + "/qvsvm_topview_v2d_front.png"));
  chmod(usb.c_str(), 0755);
}

TEST_F(ViewTuning, ReorderMap) {
  const char* text = qvsGetReorderMap();
  ASSERT_NE(text, nullptr);
  // The ordered parser keeps the keys as written; the default one would sort them and put "hazard"
  // first.
  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"normal", "rear", "right", "left", "hazard"}));
  EXPECT_EQ(qvsSetReorderMap("["), 22);
  EXPECT_EQ(core->tune.reorder, DefaultReorderTable());
  EXPECT_EQ(qvsSetReorderMap(R"({"a": [{"reorder_type": 1}], "b": [{"enable": true}]})"), 22);
  EXPECT_EQ(core->tune.reorder, DefaultReorderTable()) << "a table read in part is not swapped in";
  EXPECT_EQ(qvsSetReorderMap(nullptr), 22);
  // Here "{}" is a valid text that empties the table, unlike in the view setters, which refuse it
  // with 22.
  EXPECT_EQ(qvsSetReorderMap("{}"), 0);
  EXPECT_TRUE(core->tune.reorder.empty());
  const char* again = qvsGetReorderMap();
  // Compares the addresses and not the contents. From here on the first pointer reads the new
  // text, which is why the keys were copied out above.
  EXPECT_EQ(again, text) << "one buffer: the first text is gone";
  EXPECT_STREQ(again, "{}");
  ASSERT_TRUE(SaveViewTune(core, root.c_str()));
  EXPECT_NE(ReadFile(root + "/qvsvm_view_tune.qvt").find("\"reorders\": {}"), std::string::npos);
  EXPECT_EQ(qvsSetReorderMap(R"({"rear": [{"reorder_type": 6, "enable": false}]})"), 0);
  EXPECT_STREQ(qvsGetReorderMap(), R"({"rear":[{"reorder_type":6,"enable":false}]})");
}

TEST_F(ViewTuning, ConsumerAndLoadState) {
  EXPECT_EQ(qvsSetConsumer(nullptr), 22);
  EXPECT_EQ(qvsSetConsumer("Fleet"), 0);
  EXPECT_EQ(core->tune.consumer, "Fleet");
  // The state turns from 0 to 1 with the flag for the first rendered frame; setting the flag by
  // hand replaces the frame here.
  EXPECT_EQ(qvsGetLoadMasterState(), 0);
  core->frame_rendered.store(true);
  EXPECT_EQ(qvsGetLoadMasterState(), 1);
  EXPECT_EQ(qvsCopyTopViewToClipboard(), 0);
  // The call only leaves a request on the core and answers 0 at once; no picture has been copied
  // at this point.
  EXPECT_EQ(core->clipboard_request.load(), 1);
}

TEST_F(ViewTuning, CopyCustomImagesToHome) {
  const std::string usb = root + "/stick", home = root + "/home/root";
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + usb + "' '" + home + "'"), 0);
  qvsvm_test::WritePng(usb + "/qvsvm_topview_v2d_front.png", 4, 4);
  // Old content in the target shows whether a copy whose source is missing would empty or remove
  // the file first.
  WriteFile(home + "/qvsvm_vehicle.png", "old");
  core->view_mode = 1;
  SetCustomTopviewLayer(core, true);
  core->view_mode = 44;
  SetCustomTopviewLayer(core, false);
  core->tune.custom_vehicle_enable = true;  // its image is missing on the stick
  qvx_test::LogCapture log;
  // The stick is named without the test root, which is put in front of it as well as of the home
  // folder.
  CopyCustomImagesToHome(core, "/stick");
  EXPECT_EQ(ReadFile(home + "/qvsvm_topview_v2d_front.png"), ReadFile(usb + "/qvsvm_topview_v2d_front.png"));
  EXPECT_FALSE(FileExists(home + "/qvsvm_topview_v3d_top_wide.png"));
  EXPECT_EQ(ReadFile(home + "/qvsvm_vehicle.png"), "old") << "a failed copy keeps the old image";
  EXPECT_TRUE(log.contains_text('!', "qvsvm_vehicle.png"));
}

// Without a core every function answers 126, the texts null.
TEST(ViewTuningNoCore, Answers126) {
  // This test uses no fixture. A core left behind by another test would make each call below act
  // on it, so the test stops here in that case.
  ASSERT_EQ(g_core.load(), nullptr);
  EXPECT_EQ(qvsGetLoadMasterState(), 126);
  EXPECT_EQ(qvsSetCustomVehicleLayer(1), 126);
  // The on/off getters can also answer 126, so a caller must not take every value other than 0 as
  // on.
  EXPECT_EQ(qvsGetCustomVehicleLayer(), 126);
  EXPECT_EQ(qvsCopyTopViewToClipboard(), 126);
  EXPECT_EQ(qvsSetCustomTopviewLayer(1), 126);
  EXPECT_EQ(qvsGetCustomTopviewLayer(), 126);
  EXPECT_EQ(qvsAddTuneFileToStorage("/x", 1), 126);
  EXPECT_EQ(qvsGetCustomVehicleFile(), nullptr);
  EXPECT_EQ(qvsGetCustomTopviewFile(), nullptr);
  EXPECT_EQ(qvsSetConsumer("x"), 126);
  // The missing core is noticed before the null argument: with a core the same call answers 22.
  EXPECT_EQ(qvsSetConsumer(nullptr), 126);
  EXPECT_EQ(qvsGetReorderMap(), nullptr);
  EXPECT_EQ(qvsSetReorderMap("{}"), 126);
  EXPECT_EQ(qvsGetTopViewParams(0), nullptr);
  // The exception to the rule above: this setter answers 3 without a core, the same code it gives
  // for a null text.
  EXPECT_EQ(qvsSetTopViewParams("{}"), 3);
}

}  // namespace
