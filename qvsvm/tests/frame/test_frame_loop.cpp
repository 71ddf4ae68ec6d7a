// The frame loop: the first-frame reply, the demo animation, the screen dumps around the swap,
// the clipboard copy of a view, the vehicle-image capture and the UI pass.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "frame/qvsvm_frame.h"
#include "frame/qvsvm_ui.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "log_capture.h"
#include "plat_svm_clipboard.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_view_mode_state.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_car_colours.h"

using qvsvm_test::ReadFile;
using qvx_test::LogCapture;

namespace {

uint32_t g_now = 500000;
uint32_t test_clock() { return g_now; }

std::string display_config(int w, int h, const std::string& options = "", const std::string& extra = "") {
  return "{ options: { ui_style: 0" + options +
         " }, display: { d: { desc: 'x', size: { width: " + std::to_string(w) +
         ", height: " + std::to_string(h) + " } } }" + extra + " }";
}

// Fills GL's rectangle (bottom-left origin) with one colour.
void paint(int x, int y, int w, int h, float r, float g, float b, float a = 1) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, w, h);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

struct FrameLoop : ::testing::Test {
  void SetUp() override {
    gl_pin_driver();
    dir = qvsvm_test::FreshDir();
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    plat_set_appdata_dir(dir.c_str());
    plat_set_device_root(dir.c_str());
    ResetDemo();
    ResetFrameRender();
    OperatorUi() = OperatorUiState{};
    UiPass() = UiPassState{};
    VehicleRenderer().shell.color = {0, 0, 0, 0};
    SetTweenClock(test_clock);
    plat_clipboard_empty();
    core = new TQVSVM();
    core->host = &host;
  }
  void TearDown() override {
    delete core;
    ClearTweens();
    SetTweenClock(nullptr);
    ResetFrameRender();
    ViewModes() = ViewModeState{};
    plat_clipboard_empty();
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
    if (cwd[0]) EXPECT_EQ(chdir(cwd), 0);
  }
  bool Start(const std::string& config) { return qvsvm_test::InitFromText(core, config, &host); }

  struct Seen {
    std::vector<uint32_t> replies;
    int frames_shown = 0;
  } seen;
  static void on_reply(void* user, uint32_t code, const void*, uint32_t) {
    static_cast<Seen*>(user)->replies.push_back(code);
  }
  static void on_pixels(void* user, int32_t, int32_t, int32_t, const void*) {
    ++static_cast<Seen*>(user)->frames_shown;
  }
  QVS_HOST host{on_reply, &seen, 0, nullptr, QVS_HOST_OFFSCREEN, on_pixels, 1};
  std::string dir;
  char cwd[PATH_MAX] = {};
  TQVSVM* core = nullptr;
};

TEST_F(FrameLoop, FirstFrameSendsReplyThreeEvenWhenItFails) {
  // One device on a driver that does not exist: every capture, so every frame, fails.
  const std::string capture =
      ", capture: { image_format: { f: { pixel_format: 'BGRA', planes: [ { size: { width: 8, height: 4 },"
      " bytes_per_line: 32 } ] } }, driver: { drv: { path: 'cap_none' } },"
      " device: { dev0: { driver: 'drv', dev_id: 'id0', image_format: 'f' } } }";
  ASSERT_TRUE(Start(display_config(32, 24, "", capture)));
  LogCapture log;
  EXPECT_EQ(core->CheckSingleFrame(), 1);
  EXPECT_EQ(core->CheckSingleFrame(), 1);
  EXPECT_EQ(seen.replies, std::vector<uint32_t>{kReplyFirstFrame});
  EXPECT_EQ(core->frame_counter.load(), 2);  // counted, not shown
  EXPECT_EQ(seen.frames_shown, 0);
  EXPECT_TRUE(log.contains('!', "CaptureCameras failed")) << log.dump();
  EXPECT_FALSE(log.contains_text('#', "First frame was displayed")) << log.dump();
}

// The shell colour tweens towards the next palette entry on frames 299, 599, ...; the steering
// runs 4 degrees a frame between the description's limits.
TEST_F(FrameLoop, DemoColoursAndSteering) {
  ASSERT_TRUE(Start(display_config(32, 24, ", demo_mode: true")));
  const tag_vec4_f32 start = VehicleRenderer().shell.color;
  std::vector<float> steering;
  auto run_to = [&](int frame) {
    while (core->frame_counter.load() < frame) {
      core->CheckSingleFrame();
      steering.push_back(core->input->steering);
    }
    g_now += 1000;  // past every tween
    StepTweens();
  };
  run_to(298);
  EXPECT_EQ(VehicleRenderer().shell.color.x, start.x);
  EXPECT_EQ(Demo().palette_index, 0);
  for (int entry = 0; entry < 2; ++entry) {
    run_to(299 + 300 * entry);
    const tag_vec4_f32 c = VehicleRenderer().shell.color;
    const tag_vec4_f32 p = kCarColours[entry];
    EXPECT_FLOAT_EQ(c.x, p.x) << entry;
    EXPECT_FLOAT_EQ(c.y, p.y) << entry;
    EXPECT_FLOAT_EQ(c.z, p.z) << entry;
    EXPECT_FLOAT_EQ(c.w, p.w) << entry;
    EXPECT_EQ(Demo().palette_index, entry + 1);
  }
  const struct {
    int frame;
    float steering;
  } kSteering[] = {{1, 4}, {2, 8}, {135, 540}, {136, 540}, {137, 536}, {406, -540}, {407, -540}, {408, -536}};
  for (const auto& c : kSteering) EXPECT_FLOAT_EQ(steering[(size_t)c.frame - 1], c.steering) << c.frame;
  EXPECT_EQ(core->gear_changed, false);
  EXPECT_EQ(core->input->gear, 'R');  // frames 300 to 599
}

TEST_F(FrameLoop, DemoGearsSensorsAndOrbit) {
  ASSERT_TRUE(Start(display_config(16, 16, ", demo_mode: true")));
  const char* kGears = "PRNDTDNRP";
  for (int i = 0; i < 9; ++i) {
    for (int frame : {i * 300, i * 300 + 299}) {
      core->frame_counter.store(frame);
      RunDemoVehicle(core);
      EXPECT_EQ(core->input->gear, kGears[i]) << frame;
    }
  }
  // the sensor distance runs from 1 in steps of 4 and turns back once above 1700
  ResetDemo();
  std::vector<int> distances;
  for (int i = 0; i < 430; ++i) {
    RunDemoVehicle(core);
    distances.push_back(core->input->pdc_distance[11]);
    EXPECT_EQ(core->input->pdc_distance[0], core->input->pdc_distance[11]);
  }
  EXPECT_EQ(distances[0], 1);
  EXPECT_EQ(distances[1], 5);
  EXPECT_EQ(distances[425], 1701);
  EXPECT_EQ(distances[426], 1697);
  EXPECT_EQ(distances[427], 1693);
  // scene view 1 orbits the vehicle's middle, except in demo scene 4
  TQVView* view = core->scene_views[1];
  ASSERT_NE(view, nullptr);
  g_now += 2000;
  StepTweens();
  const double a = Demo().orbit_angle * M_PI / 180.0;
  const float half = core->vehicle->length / 2;
  EXPECT_NEAR(view->eye.x, 5677.1 * std::cos(a), 0.1);
  EXPECT_NEAR(view->eye.y, 5677.1 * std::sin(a) + half, 0.1);
  EXPECT_FLOAT_EQ(view->eye.z, 3309);
  EXPECT_FLOAT_EQ(view->target.y, half);
  EXPECT_FLOAT_EQ(view->target.z, 460);
  FrameRender().demo_scene = 4;
  const int tweens = TweenCount();
  RunDemoVehicle(core);
  EXPECT_EQ(TweenCount(), tweens);
}

// Each dump bit appends one image of display 0 to the one file in the frame, and is cleared.
TEST_F(FrameLoop, DumpBitsGiveOneImageEach) {
  ASSERT_TRUE(Start(display_config(16, 8)));
  const size_t image = 16 * 8 * 4;
  const struct {
    uint32_t bits;
    size_t images;
  } kCases[] = {{kDumpAfterRender, 1},
                {kDumpBeforeSwap, 1},
                {kDumpAfterSwap, 1},
                {kDumpBeforeSwap | kDumpAfterSwap, 2},
                {kDumpAfterRender | kDumpBeforeSwap | kDumpAfterSwap, 3}};
  int n = 0;
  for (const auto& c : kCases) {
    const std::string path = dir + "/dump" + std::to_string(n++) + "_%d.raw";
    RequestScreenDump(core, path.c_str(), c.bits);
    core->CheckSingleFrame();
    const std::string bytes = ReadFile(dir + "/dump" + std::to_string(n - 1) + "_0.raw");
    EXPECT_EQ(bytes.size(), c.images * image) << c.bits;
    EXPECT_EQ(core->dump_request, 0u);
  }
  // no request: no file written
  core->CheckSingleFrame();
  EXPECT_FALSE(qvsvm_test::FileExists(dir + "/dump5_0.raw"));
  // only "%d" takes the number; a pattern with another conversion writes nothing
  const struct {
    const char* pattern;
    const char* file;  // null: none written
  } kPatterns[] = {
      {"/p%%_%d.raw", "/p%_0.raw"}, {"/q%s.raw", nullptr}, {"/r%n.raw", nullptr}, {"/s%", nullptr}};
  for (const auto& c : kPatterns) {
    EXPECT_EQ(SaveScreenRaw(core, (dir + c.pattern).c_str(), false), 1) << c.pattern;
    if (c.file) EXPECT_EQ(ReadFile(dir + c.file).size(), image) << c.pattern;
  }
  EXPECT_EQ(qvsvm_test::Shell("ls '" + dir + "' | grep -c -e '^q' -e '^r' -e '^s'"), 1);  // none
}

// The right half of a 1280 x 720 display: a 640 x 720 BGRA bitmap, top row first.
TEST_F(FrameLoop, ClipboardGetsTheViewsShareTopRowFirst) {
  ASSERT_TRUE(Start(display_config(1280, 720)));
  paint(0, 0, 1280, 720, 1, 0, 0);   // red
  paint(640, 0, 640, 720, 0, 0, 1);  // right half blue
  paint(640, 719, 640, 1, 0, 1, 0);  // its top row green
  TQVView view;
  view.layout = {0.5f, 0, 1, 1};
  ASSERT_EQ(CopyViewToClipboard(core, &view), 0);
  PlatBitmap b;
  ASSERT_TRUE(plat_clipboard_bitmap(&b));
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(b.height, 720);
  auto px = [&](int x, int y) {
    return std::vector<uint8_t>(&b.bgra[(y * 640 + x) * 4], &b.bgra[(y * 640 + x) * 4 + 4]);
  };
  EXPECT_EQ(px(0, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(px(639, 1), (std::vector<uint8_t>{255, 0, 0, 255}));  // blue as B, G, R, A
  EXPECT_EQ(px(0, 719), (std::vector<uint8_t>{255, 0, 0, 255}));
  // A view of no area makes no bitmap: 12, and the clipboard keeps the last one.
  view.layout = {0.5f, 0.5f, 0.5f, 1};
  EXPECT_EQ(CopyViewToClipboard(core, &view), 12);
  ASSERT_TRUE(plat_clipboard_bitmap(&b));
  EXPECT_EQ(b.width, 640);
  // The host's request copies scene view 0 on the next frame and is cleared.
  plat_clipboard_empty();
  core->clipboard_request.store(1);
  core->CheckSingleFrame();
  EXPECT_EQ(core->clipboard_request.load(), 0);
  EXPECT_TRUE(plat_clipboard_bitmap(&b));
}

// Opaque black turns transparent, the rows flip, and the file holds B, G, R, A.
TEST_F(FrameLoop, VehicleImageAlphaFlipAndByteOrder) {
  ASSERT_TRUE(Start(display_config(32, 16)));
  paint(0, 0, 32, 16, 0, 0, 0);                               // opaque black
  paint(0, 4, 32, 1, 1, 0, 0);                                // GL row 4: red, the image's first row
  paint(0, 1, 32, 1, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f);  // GL row 1: its last row
  // the caller keeps the texture name in the core, as the frame renderer does
  const uint32_t name = core->vehicle_image_texture = SaveVehImages(0, 0, 8, 4);
  ASSERT_NE(name, 0u);
  const std::string file = ReadFile(dir + "/8x4_pf=BGRA_" + std::to_string(name) + ".raw");
  ASSERT_EQ(file.size(), 8u * 4 * 4);
  auto at = [&](int x, int y) {
    const size_t i = ((size_t)y * 8 + (size_t)x) * 4;
    return std::vector<uint8_t>(file.begin() + (long)i, file.begin() + (long)i + 4);
  };
  EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(at(7, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(at(3, 2), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(at(7, 3), (std::vector<uint8_t>{30, 20, 10, 255}));
  // the texture keeps GL's RGBA, first row first
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
  EXPECT_EQ(gl_read_pixel(0, 0), rgba_word(255, 0, 0, 255));
  EXPECT_EQ(gl_read_pixel(5, 3), rgba_word(10, 20, 30, 255));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  // with the mark set the texture name is kept, without it the texture is made anew
  FrameRender().vehicle_image_mark = true;
  EXPECT_EQ(SaveVehImages(0, 0, 8, 4), name);
  FrameRender().vehicle_image_mark = false;
  const uint32_t renewed = core->vehicle_image_texture = SaveVehImages(0, 0, 8, 4);
  EXPECT_TRUE(glIsTexture(renewed));
  if (renewed != name) EXPECT_FALSE(glIsTexture(name));
}

// The UI pass: the video player's position, engineering mode from the tab key, and the user
// calibration's views.
TEST_F(FrameLoop, UiPassAdvancesThePlayerAndFollowsTheFlags) {
  ASSERT_TRUE(Start(display_config(64, 48)));
  RecordVideos() = RecordVideoState{};
  RecordVideos().player_open = true;
  RecordVideos().player_elapsed_ms = 4970;
  core->CheckSingleFrame();
  EXPECT_EQ(RecordVideos().player_elapsed_ms, 5000);
  core->CheckSingleFrame();
  EXPECT_EQ(RecordVideos().player_elapsed_ms, 0);  // starts over from 5000
  RecordVideos() = RecordVideoState{};
  EXPECT_NE(OperatorUi().blink_start[0], 0u);

  core->Display0()->flags.fetch_or(QV_DISPLAY_TAB_RELEASED);
  core->CheckSingleFrame();
  EXPECT_TRUE(core->engineering_mode.load());

  ASSERT_NE(core->scene_views[1], nullptr);
  core->scene_views[0]->visible = 0;
  core->view_mode = 8;  // as a view-mode switch leaves it
  core->user_cal_open.store(true);
  core->CheckSingleFrame();
  EXPECT_EQ(core->scene_views[0]->visible, 1);
  EXPECT_EQ(core->scene_views[1]->visible, 0);
  EXPECT_EQ(UiPass().remembered_view_mode, 8);
  core->user_cal_open.store(false);
  core->CheckSingleFrame();
  EXPECT_EQ(UiPass().remembered_view_mode, -1);

  // the custom view-tune file on the media opens the custom-view window and hides view 1
  core->scene_views[1]->visible = 1;
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + dir + "/run/media/sda1' && touch '" + dir +
                              "/run/media/sda1/.quelvo.ctv'"),
            0);
  core->CheckSingleFrame();
  EXPECT_TRUE(core->custom_view_window);
  EXPECT_EQ(core->scene_views[1]->visible, 0);
  core->CheckSingleFrame();
  EXPECT_FALSE(UiPass().custom_view_closed);
}

}  // namespace

namespace {

// With the option on, view 0's eye x follows 4 x the steering in 'R', -4 x in 'D', 0 otherwise.
TEST_F(FrameLoop, ViewFollowsTheSteeringWithTheOptionOn) {
  ASSERT_TRUE(
      Start("{ options: { ui_style: 0, 'Sync steernig wheel to viewpoint': true }, display: { d: "
            "{ size: { width: 16, height: 16 } } } }"));
  TQVView* view = core->scene_views[0];
  ASSERT_NE(view, nullptr);
  const struct {
    char gear;
    uint32_t ms;  // the tween's length
    float eye_x;
  } kCases[] = {{'R', 300, 400}, {'D', 300, -400}, {'N', 800, 0}, {'P', 800, 0}};
  for (const auto& c : kCases) {
    view->eye.x = 50;
    core->input->gear = c.gear;
    core->input->steering = 100;
    StepTweens();  // the frame time the tween counts from
    SyncViewToSteering();
    g_now += c.ms / 2;
    StepTweens();
    EXPECT_NEAR(view->eye.x, (50 + c.eye_x) / 2, 1.0f) << c.gear;  // half way
    g_now += c.ms / 2;
    StepTweens();
    EXPECT_FLOAT_EQ(view->eye.x, c.eye_x) << c.gear;
  }
}

TEST_F(FrameLoop, ViewStaysWithTheOptionOff) {
  ASSERT_TRUE(Start(display_config(16, 16)));
  core->scene_views[0]->eye.x = 50;
  core->input->gear = 'R';
  core->input->steering = 100;
  SyncViewToSteering();
  g_now += 1000;
  StepTweens();
  EXPECT_FLOAT_EQ(core->scene_views[0]->eye.x, 50);
}

}  // namespace
