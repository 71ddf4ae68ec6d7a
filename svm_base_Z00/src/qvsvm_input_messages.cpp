/*
 * Turns device messages and the host's queued touches into changes of the UI state, the vehicle
 * inputs, the view mode and the 3D orbit. A queued touch is first packed as a touch message, so
 * both sources pass through the same length check and switch in DispatchInputEvent. A touch then
 * updates the gesture in UiState() before anything else, because Begin3DTouch and OrbitByTouch
 * decide by the button mode it leaves. Begin3DTouch must run before OrbitByTouch: it marks the
 * orbit active and sets the origin from which the drag step is measured.
 */
#include "qvsvm_input_messages.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_key_navigation.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_orbit.h"
#include "qvsvm_view_selection.h"
#include "qvsvm_view_switch.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_frame_render.h"
#include "startup/qvsvm_startup.h"

namespace {

TQVSVM* core() { return g_core.load(); }

TQVView* view_3d() {
  TQVSVM* c = core();
  return c ? c->scene_views[1] : nullptr;
}

// The cast to int16_t carries the sign: bytes FF 38 give -200, not 65336.
int32_t be16(const uint8_t* p) { return (int16_t)(uint16_t)(p[0] << 8 | p[1]); }

bool inside(const rect_i16& r, int32_t x, int32_t y) {
  // Right and bottom are exclusive, so an empty rectangle contains no point.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

void set_view_3d(bool visible) {
  if (TQVView* v = view_3d()) v->visible = visible ? 1 : 0;
}

// Requests of types 52 and 53: the mode, and whether it becomes the remembered one too.
void request_view(int32_t mode, bool remembered) {
  ApplyViewMode(mode, CoreVehicleSpec());
  QvUiState& ui = UiState();
  ui.current_view_mode = mode;
  if (remembered) ui.remembered_view_mode = mode;
}

void view_2d_request(uint8_t code) {
  // Runs before the code is looked at, so an unknown code still hides the 3D view and leaves only
  // the mode as it was.
  set_view_3d(false);
  switch (code) {
    case 1:
      return request_view(8, true);
    case 2:
      return request_view(9, false);
    case 3:
    case 10:
      return request_view(1, true);
    case 4:
      return request_view(0, false);
    case 5:
      return request_view(6, true);
    case 6:
      return request_view(7, true);
    default:
      return;
  }
}

void view_3d_request(uint8_t code) {
  set_view_3d(true);
  FrameRender().set[0] = 0;
  switch (code) {
    case 1:
      return request_view(16, true);
    case 2:
      return request_view(13, true);
    case 3:
      return request_view(14, true);
    case 4:
      return request_view(15, true);
    case 5:
      return request_view(12, false);
    default:
      return;
  }
}

void release() {
  QvUiState& ui = UiState();
  ui.button_mode = kButtonReleased;
  ui.touch_count = 0;
  ui.orbit_animate = true;
}

// The gesture: the first event after a release is the press; later events hold it, and one
// more than 3 pixels from the press drags until the release.
void track_gesture(int32_t x, int32_t y) {
  QvUiState& ui = UiState();
  ui.pointer_pos[0] = (float)x, ui.pointer_pos[1] = (float)y;
  const int32_t mode = ui.button_mode;
  // Keys write other values into button_mode too; whatever is not one of these three gesture
  // states counts as released, so the touch starts a new press.
  if (mode != kButtonPressed && mode != kButtonHeld && mode != kButtonDragging) {
    ui.press_pos[0] = (float)x, ui.press_pos[1] = (float)y;
    ui.button_mode = kButtonPressed;
    ui.touch_count = 0;
    return;
  }
  // Going back to 10 instead of 0 keeps a long hold from looking like a fresh press.
  if (++ui.touch_count > 254) ui.touch_count = 10;
  if (mode == kButtonDragging) return;
  const float dx = (float)x - ui.press_pos[0], dy = (float)y - ui.press_pos[1];
  // Squared distances: 3 across and 0 down gives 9 and still holds, 3 across and 1 down gives 10
  // and drags.
  ui.button_mode = dx * dx + dy * dy > 9 ? kButtonDragging : kButtonHeld;
}

void touch(int32_t x, int32_t y) {
  QvUiState& ui = UiState();
  // With this cleared, the next key in style 1 places the pointer afresh instead of moving on from
  // the old focus.
  if (UiStyle() != 2) ui.key_navigation = false;
  track_gesture(x, y);
  if (ui.screen_flag_b) {
    if (UiStyle() != 2) ApplyBvmLayout();
    return;
  }
  // A held touch does not turn the view. A press gets past Begin3DTouch only as a new origin for
  // an orbit that is already active.
  if ((ui.button_mode == kButtonPressed || ui.button_mode == kButtonDragging) && Core3dViewVisible()) {
    Begin3DTouch(x, y);
    OrbitByTouch(x, y);
  }
}

// The twelve distances are b0..b7, then b0, b3, b4, b7 again.
void parking_sensors(const uint8_t* b) {
  QvUiState& ui = UiState();
  static constexpr int kSource[12] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 3, 4, 7};
  TQVSVM* c = core();
  QV_VEHICLE_INPUT* s = CoreVehicleStatus();
  const bool shown = c && c->switches.pdc_3d;
  for (int i = 0; i < 12; ++i) {
    const uint8_t d = b[kSource[i]], old = ui.pdc_previous[i];
    ui.pdc_bytes[i] = d;
    if (shown && s) {
      // Byte 128 becomes 1280 and is reached over 200 ms when it changed; 129 becomes 1290 and is
      // written at once.
      const uint16_t value = (uint16_t)(d * 10);
      if (d >= 129)
        s->pdc_distance[i] = value;
      else if (d != old)
        StartTween(&s->pdc_distance[i], 200, QV_TWEEN_U16, &value);
    }
    ui.pdc_previous[i] = d;
  }
  for (int i = 0; i < 8; ++i) ui.pdc_levels[i] = (uint8_t)(b[i] >> 4);
}

void gear(uint8_t code) {
  static constexpr char kLetters[4] = {'P', 'R', 'N', 'D'};
  // Checked before the letter lookup, which has four entries; a larger code keeps the old gear.
  if (code > 3) return;
  UiState().gear = code;
  if (QV_VEHICLE_INPUT* s = CoreVehicleStatus()) s->gear = kLetters[code];
}

void key(uint8_t code) {
  if (UiStyle() == 1) HandleKeyEventStyle1(code);
  if (UiStyle() == 2) HandleKeyEventStyle2(code);
}

// The left button column of the screen layout table: its first and last rectangles.
rect_i16 layout_button_column(float s) {
  static uint8_t table[kScreenLayoutBytes];
  GetScreenLayoutTable(table);
  // Each entry is 16 bytes: x, y, width and height as 32-bit integers.
  const int first = UiStyle() == 0 ? 14 : 26, last = UiStyle() == 0 ? 19 : 31;
  int32_t a[4], b[4];
  memcpy(a, table + first * 16, sizeof a);
  memcpy(b, table + last * 16, sizeof b);
  const auto px = [s](int64_t v) {
    // Clamped while still 64 bits wide, so a huge edge stops at 32767 instead of wrapping to a
    // negative one.
    return (int16_t)std::clamp<int64_t>((int64_t)((float)v * s), -32768, 32767);
  };
  return {px(std::min(a[0], b[0])), px(a[1]), px(std::max((int64_t)a[0] + a[2], (int64_t)b[0] + b[2])),
          px((int64_t)b[1] + b[3])};
}

bool on_button_area(int32_t x, int32_t y) {
  const float s = DisplayScale();
  if (UiStyle() == 1 && !UiState().main_menu_popup)
    return x >= 0 && (float)x <= 52 * s && (float)y >= 239 * s && y <= (int32_t)(244 * s + 239 * s);
  return inside(layout_button_column(s), x, y);
}

// The pose the 3D view shows now becomes the current mode's 3D parameters.
void store_3d_pose(TQVSVM* c) {
  const TQVView* v = view_3d();
  const int32_t mode = c->view_mode.load();
  if (!v || mode < 0) return;  // before the first mode there is no entry to store into
  View3DParams& p = c->tune.views_3d[mode];
  p.enable = true;
  p.eye[0] = v->eye.x, p.eye[1] = v->eye.y, p.eye[2] = v->eye.z;
  p.fov = v->fov;
}

// A display position as the touch message carries it: 16 bits, never the release marker
// (high bytes 0xFF of both) for a press or move far off the display.
int16_t message_coordinate(int64_t v) {
  v = std::clamp<int64_t>(v, -32768, 32767);
  // -1 is 0xFFFF and -256 is 0xFF00, both with the marker's high byte; -257 is 0xFEFF and is the
  // nearest value below without it.
  if (v >= -256 && v < 0) v = -257;
  return (int16_t)v;
}

}  // namespace

int32_t InputPayloadSize(uint8_t type) {
  switch (type) {
    case kInputTouch:
    case kInputRelease:
      return 4;
    case kInputView2D:
    case kInputView3D:
    case kInputGear:
    case kInputSignal:
    case kInputKey:
    case kInputMenuAction:
      return 1;
    case kInputSteering:
      return 2;
    case kInputParking:
      return 8;
    case kInputGuideLinesOff:
      return 0;
    default:
      return -1;
  }
}

void DispatchInputEvent(const uint8_t* message, size_t length) {
  if (!message || length < 2) return;
  const uint8_t type = message[1];
  const int32_t payload = InputPayloadSize(type);
  // The sign is tested first because -1 cast to size_t would wrap and let the message through.
  // Bytes beyond the payload are ignored.
  if (payload < 0 || length < 2 + (size_t)payload) return;
  const uint8_t* p = message + 2;
  // The size test comes first so that p[0] and p[2] are read only when the payload has them.
  const bool release_marker = payload == 4 && p[0] == 0xFF && p[2] == 0xFF;
  switch (type) {
    case kInputTouch:
      if (release_marker)
        release();
      else
        touch(be16(p), be16(p + 2));
      break;
    case kInputRelease:
      if (release_marker) release();
      break;
    case kInputView2D:
      view_2d_request(p[0]);
      break;
    case kInputView3D:
      view_3d_request(p[0]);
      break;
    case kInputSteering:
      // Unsigned, unlike the touch coordinates: 540 gives 0 and 0 gives -540.
      if (QV_VEHICLE_INPUT* s = CoreVehicleStatus())
        s->steering = (float)((uint16_t)(p[0] << 8 | p[1]) - 540);
      break;
    case kInputParking:
      parking_sensors(p);
      break;
    case kInputGear:
      gear(p[0]);
      break;
    case kInputSignal:
      SetTurnSignalView(p[0]);
      break;
    case kInputKey:
      key(p[0]);
      break;
    case kInputMenuAction:
      HandleMenuAction(p[0]);
      break;
    case kInputGuideLinesOff:
      FrameRender().set[0] = 0;
      break;
    default:
      break;
  }
}

void Drain3DTouchEvents() {
  TQVSVM* c = core();
  if (!c) return;
  std::lock_guard<CoreMutex> lock(c->mutex);
  if (c->touch_events.empty()) return;
  QV_TOUCH_EVENT e = c->touch_events.front();
  c->touch_events.pop_front();
  // A move followed by another event gives way to it, whatever its kind: move, move, release
  // yields just the release.
  while (e.kind == 2 && !c->touch_events.empty()) {
    e = c->touch_events.front();
    c->touch_events.pop_front();
  }
  // Starts out as the release marker; only a press or a move overwrites it.
  uint8_t message[6] = {0, kInputTouch, 0xFF, 0xFF, 0xFF, 0xFF};
  const TQVView* v = view_3d();
  const bool pointing = e.kind == 1 || e.kind == 2;
  if (pointing && v) {
    const rect_i16& vp = v->viewport;
    // Event positions count from the viewport's centre: with a viewport from 100 to 500, x = -50
    // becomes 250.
    const int16_t x = message_coordinate((int64_t)vp.left + (vp.right - vp.left) / 2 + e.x);
    const int16_t y = message_coordinate((int64_t)vp.top + (vp.bottom - vp.top) / 2 + e.y);
    message[2] = (uint8_t)((uint16_t)x >> 8), message[3] = (uint8_t)x;
    message[4] = (uint8_t)((uint16_t)y >> 8), message[5] = (uint8_t)y;
  } else if (pointing) {
    return;  // no 3D view to point into
  }
  DispatchInputEvent(message, sizeof message);
  if (!pointing) store_3d_pose(c);
}

void Begin3DTouch(int32_t x, int32_t y) {
  TQVSVM* c = core();
  const QV_DISPLAY* d = c ? c->Display0() : nullptr;
  if (!d || x < 0 || y < 0 || x >= d->width || y >= d->height) return;
  const TQVView* v = view_3d();
  QvUiState& ui = UiState();
  if (!v || !v->visible || !inside(v->viewport, x, y) || on_button_area(x, y)) return;
  if (ui.button_mode != kButtonDragging || ui.menu_open || CornerViewFlags() != 0) return;
  if (!ui.orbit_active) {
    // the drag turns the view from where it was pressed, not from the last drag's end
    ui.orbit_last[0] = (int32_t)ui.press_pos[0];
    ui.orbit_last[1] = (int32_t)ui.press_pos[1];
  }
  ui.orbit_active = true;
  // Only the UI's mode number changes here. SetClockViewAngleFromWide accepts 20 as it does 12,
  // while 25 lies in the range SetClockViewAngle works on.
  if (ui.current_view_mode == 12) ui.current_view_mode = 20;
  if (ui.current_view_mode == 13) ui.current_view_mode = 25;
}

void OrbitByTouch(int32_t x, int32_t y) {
  QvUiState& ui = UiState();
  if (!ui.orbit_active) return;
  if (UiStyle() == 0 && !Core3dViewVisible()) return;
  const TQVView* v = view_3d();
  // orbit_last stays put outside the viewport, so the first step back inside covers the whole
  // distance since the last one.
  if (!v || !inside(v->viewport, x, y)) {
    ui.orbit_animate = true;
    return;
  }
  if (ui.orbit_skip) {
    ui.orbit_skip = false;
    ui.orbit_animate = true;
    return;
  }
  // The orbit stays active after a release, so without this a new press would turn the view by the
  // gap between the two touches.
  if (ui.button_mode == kButtonPressed) ui.orbit_last[0] = x, ui.orbit_last[1] = y;
  OrbitState& o = Orbit();
  if (x != ui.orbit_last[0]) {
    // Dragging 100 pixels to the right lowers the azimuth by 28.125 degrees.
    o.azimuth += (float)(ui.orbit_last[0] - x) * 0.28125f;
    if (o.azimuth >= 360)
      o.azimuth = 0;
    else if (o.azimuth <= 0)
      o.azimuth = 360;
  }
  // A clock view's elevation of 23.31 lies below this range, so the first vertical step lifts it
  // to 35.
  if (y != ui.orbit_last[1])
    o.elevation = std::clamp(o.elevation + (float)(y - ui.orbit_last[1]) * 0.15f, 35.0f, 85.0f);
  ui.orbit_last[0] = x, ui.orbit_last[1] = y;
  PlaceBuildOrbitEye(CoreVehicleSpec(), false, ui.orbit_animate);
  // Only the first placement after a release, a skipped step or a return to the viewport passes
  // true.
  ui.orbit_animate = false;
}
