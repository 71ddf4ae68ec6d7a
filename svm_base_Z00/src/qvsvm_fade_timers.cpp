// The fade timers of the on-device overlays and the clock views of the 3D view.
#include "host/qvsvm_variant.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_setting_window.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_orbit.h"
#include "render/qvsvm_dpgl.h"

namespace {

constexpr int32_t kClockViewFirst = 21, kClockViewLast = 28;
constexpr int32_t kWideView = 12, kRearWideView = 20;
constexpr float kClockElevation = 23.31f;
// The azimuth of each clock view, 21 (twelve o'clock) to 28; 215, not 225, at seven.
constexpr float kClockAzimuth[8] = {90, 45, 360, 315, 270, 215, 180, 135};

void fade_to(float* alpha, float target, uint32_t duration_ms) {
  StartTween(alpha, duration_ms, QV_TWEEN_F32, &target);
}

// The alpha at once: a fade under way on it would overwrite the value, so it ends there too.
void set_alpha_now(float* alpha, float value) {
  *alpha = value;
  if (FindTween(alpha)) fade_to(alpha, value, 0);
}

// A deadline d ms after t; 0 means idle, so a sum that wraps onto 0 is moved on by one.
uint32_t deadline_after(uint32_t t, uint32_t d) {
  const uint32_t deadline = t + d;
  return deadline == 0 ? 1 : deadline;
}

// An overlay that fades in on its trigger unless it is already up; a trigger while it is
// visible only moves its deadline.
void trigger_overlay(UiFadeOverlay* overlay, uint32_t t, uint32_t visible_ms) {
  if (overlay->alpha == 0 || overlay->deadline == 0) fade_to(&overlay->alpha, 1, kFadeInMs);
  overlay->deadline = deadline_after(t, visible_ms);
}

// Whether the overlay's deadline passed: it then fades out and goes idle.
bool expire_overlay(float* alpha, uint32_t* deadline, uint32_t t, uint32_t fade_ms) {
  if (!FadeDeadlinePassed(*deadline, t)) return false;
  fade_to(alpha, 0, fade_ms);
  *deadline = 0;
  return true;
}

void run_key_overlay(QvUiState& ui, UiFadeState& fade, uint32_t t) {
  if (ui.key_activity) {
    ui.key_activity = false;
    trigger_overlay(&fade.key, t, kKeyOverlayVisibleMs);
    return;
  }
  expire_overlay(&fade.key.alpha, &fade.key.deadline, t, kKeyFadeOutMs);
}

void run_hold(QvUiState& ui, UiFadeState& fade, uint32_t t) {
  if (fade.hold_request) {
    fade.hold_request = false;
    fade.hold_deadline = deadline_after(t, kHoldMs);
    return;
  }
  if (!FadeDeadlinePassed(fade.hold_deadline, t)) return;
  ui.menu_action = false;
  fade.hold_deadline = 0;
}

void run_menu_overlay(QvUiState& ui, UiFadeState& fade, uint32_t t) {
  if (ui.menu_action) {
    ui.menu_action = false;
    trigger_overlay(&fade.menu_action, t, kMenuOverlayVisibleMs);
    fade.hold_request = true;
    return;
  }
  if (expire_overlay(&fade.menu_action.alpha, &fade.menu_action.deadline, t, kMenuFadeOutMs))
    fade.hold_request = false;
}

void run_cursor_overlay(QvUiState& ui, UiFadeState& fade, uint32_t t) {
  if (ui.cursor_request) {
    ui.cursor_request = false;
    if (ui.cursor_alpha == 0 || fade.cursor_deadline == 0) set_alpha_now(&ui.cursor_alpha, 1);
    fade.hold_request = true;
    fade.cursor_deadline = deadline_after(t, kCursorVisibleMs);
    return;
  }
  expire_overlay(&ui.cursor_alpha, &fade.cursor_deadline, t, kCursorFadeOutMs);
}

// The orbit's angles of a clock view (the azimuth only for 21 to 28).
void turn_to_clock_view(int32_t view) {
  OrbitState& orbit = Orbit();
  orbit.elevation = kClockElevation;
  if (view >= kClockViewFirst && view <= kClockViewLast)
    orbit.azimuth = kClockAzimuth[view - kClockViewFirst];
}

// Neither a drag nor a key that placed the pointer this frame turns the view.
bool clock_view_blocked() {
  const QvUiState& ui = UiState();
  return ui.button_mode == kButtonDragging || ui.key_activity;
}

}  // namespace

UiFadeState& UiFade() {
  static UiFadeState state;
  return state;
}

bool FadeDeadlinePassed(uint32_t deadline, uint32_t t) {
  return deadline != 0 && (int32_t)(t - deadline) > 0;
}

void UpdateUiFadeTimers() {
  PointerMoved();  // its answer is not needed here; it takes the frame's touch event
  QvUiState& ui = UiState();
  UiFadeState& fade = UiFade();
  const uint32_t t = TweenClockNow();
  // the hold runs before the overlays that request it: their request is served next frame
  run_key_overlay(ui, fade, t);
  run_hold(ui, fade, t);
  run_menu_overlay(ui, fade, t);
  run_cursor_overlay(ui, fade, t);
}

void SetKeyOverlayAlpha(float alpha) { set_alpha_now(&UiFade().key.alpha, alpha); }

void SetClockViewAngle(int32_t view) {
  QvUiState& ui = UiState();
  if (ui.current_view_mode < kClockViewFirst || ui.current_view_mode > kClockViewLast) return;
  if (clock_view_blocked() || ui.previous_view_id == view) return;
  turn_to_clock_view(view);
  ui.previous_view_id = ui.current_view_mode;
  if (ui.orbit_skip) PlaceBuildOrbitEye(nullptr, false, false);
}

void SetClockViewAngleFromWide(int32_t view) {
  QvUiState& ui = UiState();
  if (ui.current_view_mode != kWideView && ui.current_view_mode != kRearWideView) return;
  if (clock_view_blocked() || ui.previous_view_id == view) return;
  turn_to_clock_view(view);
  if (ui.orbit_skip) ResetBuildOrbit(nullptr, true);
}
