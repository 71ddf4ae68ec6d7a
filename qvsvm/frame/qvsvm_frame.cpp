// One frame of the core: CheckSingleFrame around RunSingleFrame, the demo animation and the
// per-frame rules.
#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <cmath>

#include "calib/qvsvm_mastercal.h"
#include "frame/qvsvm_frame.h"
#include "frame/qvsvm_ui.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "host/qvsvm_mutex.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_swap.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_windows.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_car_colours.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

// Runs one frame of the core under its mutex: camera capture, drawing of display 0, the UI pass,
// then the poll callback, the swap and the frame timing. In demo mode the RunDemo functions first
// overwrite steering, gear and sensor distances in the core's input and start tweens on the shell
// colour and the second scene view, all stepping one shared DemoState. The drawing code thus sees
// demo values as ordinary input, which is why they are written before the change flags are
// computed.
DemoState& Demo() {
  static DemoState state;
  return state;
}

void ResetDemo() { Demo() = DemoState{}; }

namespace {

void make_current(const QV_DISPLAY* d) {
  if (d) eglMakeCurrent(d->rc.display, d->rc.surface, d->rc.surface, d->rc.context);
}

// Keeps a running sum over a ring of samples: the oldest leaves the sum before its slot is
// overwritten, so no loop is needed. The unsigned subtraction survives a tick wrap: from
// 0xFFFFFFF0 to 0x10 gives 32.
void add_frame_time(QV_FRAME_TIMES* t, uint32_t now) {
  t->sum -= t->samples[t->next];
  uint32_t duration = now - t->last_tick;
  t->last_tick = now;
  t->sum += duration;
  t->samples[t->next] = duration;
  t->average_ms = (float)t->sum / (float)QV_FRAME_TIMES::kSamples;
  t->next = (t->next + 1) % QV_FRAME_TIMES::kSamples;
}

bool option_on(const qv::qv_var_t* value) { return value && *value == qv::QV_TRUE; }

void tween_to(float* target, uint32_t duration, float end) {
  StartTween(target, duration, QV_TWEEN_F32, &end);
}

// The dump bit's image, once; the bit is cleared.
void dump_if_requested(TQVSVM* core, uint32_t bit) {
  if (!(core->dump_request & bit)) return;
  SaveScreenRaw(core, core->dump_path, core->dump_append);
  // Clears just this bit, so dumps requested for the frame's other points stay pending.
  core->dump_request &= ~bit;
}

void apply_ui_style() {
  TQVVehicleRenderer* renderer = &VehicleRenderer();
  const int32_t style = UiStyle();
  if (style == 0)
    ApplyQvConfigStyle0(renderer);
  else
    ApplyQvConfigStyle1(renderer);
  if (style == 1) SyncMenuCursor();
  float* point = OperatorUi().reference_point;
  if (style == 2) point[0] = 1400, point[1] = 650;
  if (style == 1) point[0] = 795, point[1] = 650;
}

// Display 0 cleared to the clear colour and drawn; the renderer reports no failure.
bool render_display0(TQVSVM* core) {
  QV_DISPLAY* d0 = core->Display0();
  // Without a display 0 the frame still counts as rendered, so the UI pass runs.
  if (!d0) return true;
  glViewport(0, 0, d0->width, d0->height);
  glClearColor(core->clear_colour[0], core->clear_colour[1], core->clear_colour[2], core->clear_colour[3]);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  Render(core, 0);
  return true;
}

void steer_demo(TQVSVM* core) {
  DemoState& demo = Demo();
  float& steering = core->input->steering;
  // The larger and smaller limit are sorted out here, so either turning direction may carry the
  // negative sign.
  const float high = std::fmax(core->vehicle->steering_wheel_cw, core->vehicle->steering_wheel_ccw);
  const float low = std::fmin(core->vehicle->steering_wheel_cw, core->vehicle->steering_wheel_ccw);
  steering += demo.steering_step;
  if (steering > high || steering < low) {
    // Clamps before reversing: with a limit of 500 and a step of 7, 498 becomes 505, is set to
    // 500, and the next frame gives 493.
    steering = steering > high ? high : low;
    demo.steering_step = -demo.steering_step;
  }
}

void sensor_demo(TQVSVM* core) {
  DemoState& demo = Demo();
  // Negative distances become 0, as the cast to 16 unsigned bits would turn them into large ones.
  for (uint16_t& d : core->input->pdc_distance)
    d = (uint16_t)(demo.sensor_distance < 0 ? 0 : demo.sensor_distance);
  if (demo.sensor_distance > 1700 || demo.sensor_distance < 1) demo.sensor_step = -demo.sensor_step;
  demo.sensor_distance += demo.sensor_step;
}

// Moves the eye on a circle of radius 5677.1 around the point half a vehicle length along y, which
// is also the target. At 90 degrees the eye's goal is x 0, y 5677.1 plus that half.
void orbit_demo(TQVSVM* core) {
  TQVView* view = core->scene_views[1];
  if (FrameRender().demo_scene == 4 || !view) return;
  const float half = core->vehicle->length / 2;
  const double a = Demo().orbit_angle * M_PI / 180.0;
  tween_to(&view->target.x, 1000, 0);
  tween_to(&view->target.y, 1000, half);
  tween_to(&view->target.z, 1000, 460);
  tween_to(&view->eye.x, 500, (float)(5677.1 * std::cos(a)));
  tween_to(&view->eye.y, 500, (float)(5677.1 * std::sin(a)) + half);
  tween_to(&view->eye.z, 500, 3309);
}

}  // namespace

void RunDemoColours(TQVSVM* core) {
  // The counter was already raised for this frame, so the first colour change comes at count 299
  // and the next at 599.
  if (!option_on(core->demo_mode) || (core->frame_counter.load() + 1) % 300 != 0) return;
  DemoState& demo = Demo();
  tag_vec4_f32& shell = VehicleRenderer().shell.color;
  const tag_vec4_f32& colour = kCarColours[demo.palette_index];
  tween_to(&shell.x, 500, colour.x);
  tween_to(&shell.y, 500, colour.y);
  tween_to(&shell.z, 500, colour.z);
  tween_to(&shell.w, 500, colour.w);
  demo.palette_index = (demo.palette_index + 1) % kCarColourCount;
}

void RunDemoVehicle(TQVSVM* core) {
  if (!option_on(core->demo_mode)) return;
  steer_demo(core);
  // Each letter lasts 300 frames: count 650 gives index 2, 'N'. The string starts over after 2400
  // frames.
  core->input->gear = "PRNDTDNR"[(core->frame_counter.load() / 300) % 8];
  Demo().orbit_angle += 0.5f;
  sensor_demo(core);
  orbit_demo(core);
}

bool IsFactoryMode() { return UiStyle() == 3 || VariantFactoryMode(); }

int32_t TQVSVM::CheckSingleFrame() {
  // RunSingleFrame raises the counter even when capture fails, so this reply goes out before the
  // first attempt only.
  if (frame_counter.load() == 0) {
    HostReply(this, kReplyFirstFrame, nullptr, 0);
    QVX_LOG('#', "First frame render begins");
  }
  std::lock_guard<CoreMutex> lock(mutex);
  QV_DISPLAY* d0 = Display0();
  make_current(d0);
  // A failed frame skips callback, swap, dumps and timing, yet the caller still gets 1.
  if (!RunSingleFrame()) return 1;
  if (poll_callback) poll_callback(this);
  dump_if_requested(this, kDumpBeforeSwap);
  if (d0) {
    // The UI pass and the callback have run since the last call, so the swap must not rely on the
    // context they left current.
    make_current(d0);
    plat_svm_swap(host, frame_counter.load(), d0->rc.display, d0->rc.surface, d0->width, d0->height,
                  &d0->frame_fence);
  }
  if (frame_counter.load() == 1) QVX_LOG('#', "First frame was displayed");
  add_frame_time(&frame_times, tick_now());
  dump_if_requested(this, kDumpAfterSwap);
  return 1;
}

int32_t TQVSVM::RunSingleFrame() {
  ++frame_counter;
  if (!CaptureCameras()) {
    ReleaseCaptureFrames();
    QVX_LOG('!', "CaptureCameras failed");
    return 0;
  }
  RunDemoColours(this);
  apply_ui_style();
  RunDemoVehicle(this);
  // Compares with the input of the last rendered frame; a failed frame leaves previous_input
  // alone, so its change is still noticed later.
  steering_changed = input->steering != previous_input.steering;
  gear_changed = input->gear != previous_input.gear;
  QV_DISPLAY* d0 = Display0();
  make_current(d0);
  if (!render_display0(this)) {
    ReleaseCaptureFrames();
    return 0;
  }
  frame_rendered.store(true);
  dump_if_requested(this, kDumpAfterRender);
  // Reading and clearing in one atomic step keeps a request that arrives during the copy for the
  // next frame.
  if (clipboard_request.exchange(0)) CopyViewToClipboard(this, scene_views[0]);
  make_current(d0);
  previous_input = *input;
  // logged as the console's way in is, once, when the mode goes on
  if (d0 && (d0->flags.load() & QV_DISPLAY_TAB_RELEASED)) EnterEngineeringMode(this);
  RunUiPass(this);
  // Capture frames are held until drawing and the UI pass are over; the failure exits release them
  // too.
  ReleaseCaptureFrames();
  return 1;
}
