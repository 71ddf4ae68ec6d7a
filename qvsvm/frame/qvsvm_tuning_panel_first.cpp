// UI style 1's screen of the first build: the menu bar, the view panel, the hidden 3 x 3 tap grid
// over the 3D view whose code opens the view tuning panels, the two panels and the zoom buttons.
#include <imgui.h>

#include <algorithm>

#include "frame/qvsvm_device_frame_first.h"
#include "frame/qvsvm_device_ui_first.h"
#include "host/qvsvm_core.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvsvm_view_selection.h"
#include "qvx/gl/qvx_gles2.h"
#include "qvx/qvx_core.h"
#include "render/qvsvm_render_resources.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_first.h"
#include "view/qvsvm_view_modes_first.h"

namespace {

constexpr int32_t kZoom3dStep = 3, kZoom3dLimit = 15;

TQVSVM* core() { return g_core.load(); }

// The panel's image, loaded on first use.
struct PanelTexture {
  TGLTexture2D texture;
  bool tried = false;
};
PanelTexture& panel_image() {
  static PanelTexture* image = new PanelTexture;  // GL names go with ReleaseTuningPanelTexture
  return *image;
}

const QV_VEHICLE_SPEC* core_spec() {
  TQVSVM* c = core();
  return c ? c->vehicle : nullptr;
}

int32_t requested_view() { return UiState().current_view_mode; }

bool top_view_left() { return UiState().settings.top_view == 1; }

// --- the hidden tap grid ---

bool tap_view(int32_t v) { return (v >= 1 && v <= 3) || (v >= 6 && v <= 8) || (v >= 13 && v <= 16); }

// The grid rectangle from the 3D view's viewport; a width or height of 0 takes the remembered one.
void remember_grid(TapPatternState& s, const rect_i16& vp) {
  s.x = vp.left, s.y = vp.top;
  const int32_t w = vp.right - vp.left, h = vp.bottom - vp.top;
  if (w != 0) s.w = w;
  if (h != 0) s.h = h;
}

// --- the tuning panels ---

struct PanelButton {
  const char* label;
  ScreenRect rect;
  AtlasRect atlas;
};

ImTextureID panel_texture() { return (ImTextureID)(uintptr_t)TuningPanelTexture(); }

// The hover buttons take their texture corners from the UI atlas's size: a rectangle of the
// panel's image is handed over in the UI atlas's pixels.
AtlasRect in_ui_atlas_pixels(const AtlasRect& a) {
  const UiAtlas& ui = CurrentUiAtlas();
  const size2_i16 size = panel_image().texture.image.planes[0].size;
  if (size.width <= 0 || size.height <= 0) return a;
  const float kx = (float)ui.width / (float)size.width, ky = (float)ui.height / (float)size.height;
  return {a.x0 * kx, a.y0 * ky, a.x1 * kx, a.y1 * ky};
}

bool panel_button(const PanelButton& b) {
  return ImageButtonAtRectHover(b.label, panel_texture(), b.rect, in_ui_atlas_pixels(b.atlas), 1, 1);
}

// "view save", "view exit", the two mode buttons: the second mode button is "view scale" or
// "view angle" with its atlas column.
void draw_panel_row(int32_t* mode, const char* second_label, float second_x0) {
  const bool left = top_view_left();
  const int32_t s = left ? -510 : 0, shift = left ? 766 : 0;
  const PanelButton save{"view save", {24 + shift, 618, 160, 82}, {618, 8, 778, 90}};
  const PanelButton exit{"view exit", {314 + shift, 618, 160, 82}, {786, 8, 946, 90}};
  const float y_pos = *mode == 0 ? 98.0f : 8.0f, y_second = *mode == 1 ? 98.0f : 8.0f;
  const PanelButton position{"view postion", {888 + s, 618, 160, 82}, {954, y_pos, 1114, y_pos + 82}};
  const PanelButton second{
      second_label, {1080 + s, 618, 160, 82}, {second_x0, y_second, second_x0 + 160, y_second + 82}};
  if (panel_button(save)) SaveCustomViewTuneV1();
  if (panel_button(exit)) TuningPanel().open = false;
  if (panel_button(position)) *mode = 0;
  if (panel_button(second)) *mode = 1;
}

// The direction cross: up, down, left, right as the tuning step's directions 0 to 3.
void draw_panel_cross(int32_t mode) {
  const int32_t s = top_view_left() ? -510 : 0;
  const PanelButton cross[4] = {
      {"view up", {672 + s, 330, 114, 110}, {130, 8, 244, 118}},
      {"view down", {672 + s, 590, 114, 110}, {374, 8, 488, 118}},
      {"view left", {538 + s, 460, 114, 110}, {8, 8, 122, 118}},
      {"view right", {806 + s, 460, 114, 110}, {496, 8, 610, 118}},
  };
  for (int32_t direction = 0; direction < 4; ++direction)
    if (panel_button(cross[direction])) ApplyTuningStep(mode, direction);
}

// --- the zoom buttons ---

bool zoom_2d_view(int32_t v) {
  return (v >= 1 && v <= 3) || (v >= 6 && v <= 8) || (v >= 13 && v <= 18) || (v >= 21 && v <= 28);
}

constexpr AtlasRect kZoomInAtlas{676, 4760, 754, 4838}, kZoomOutAtlas{762, 4760, 840, 4838};

void change_zoom_2d(int32_t step) {
  SetZoom2D(CustomViewV1().zoom_2d + step);
  SetTopViewExtentV1(0, core_spec());
  ScheduleCustomViewSave();
}

void change_zoom_3d(int32_t step) {
  SetZoom3D(std::clamp(CustomViewV1().zoom_3d + step, -kZoom3dLimit, kZoom3dLimit));
  SwitchViewModeV1(12, core_spec());
  ScheduleCustomViewSave();
}

void draw_zoom_2d() {
  const int32_t x = top_view_left() ? 1181 : 415;
  if (ImageButtonAtRect("zoom in", {x, 462, 78, 78}, kZoomInAtlas, 1, 1)) change_zoom_2d(-1);
  if (ImageButtonAtRect("zoom out", {x, 560, 78, 78}, kZoomOutAtlas, 1, 1)) change_zoom_2d(1);
}

void draw_zoom_3d() {
  if (ImageButtonAtRect("3D Zoom in", {1181, 462, 78, 78}, kZoomInAtlas, 1, 1)) change_zoom_3d(-kZoom3dStep);
  if (ImageButtonAtRect("3D Zoom out", {1181, 560, 78, 78}, kZoomOutAtlas, 1, 1)) change_zoom_3d(kZoom3dStep);
}

// --- UI style 1's screen, steps 3 to 5 ---

void draw_menu_or_car_image(bool disabled) {
  TQVSVM* c = core();
  if (c && !c->user_cal_open.load()) {
    FirstView().main_menu_visible = true;
    DrawMainMenuStyle2V1(disabled, false);
  } else {
    FirstView().main_menu_visible = false;
    InsteadRenderCarImage(Resources().vehicle_image, false);
  }
}

void draw_tuning_panel() {
  UiState().style_alpha = 0.5f;
  const int32_t v = requested_view();
  if (v == 0 || v == 1 || v == 8 || v == 9)
    DrawViewTuningPanelScale();
  else if (v >= 2 && v <= 7)
    DrawViewTuningPanelAngle();
}

void draw_view_panel() {
  const TQVView* v3d = First3dView();
  const bool in3d = v3d && v3d->visible;
  const int32_t v = DrawViewPanelStyle2V1(in3d);
  if (v >= 0 && requested_view() >= 0 && FirstView().menu_state == 7) SwitchAndRememberV1(v);
  if (TuningPanel().open) {
    draw_tuning_panel();
    return;
  }
  if (!in3d) DrawHiddenTapButton();
  DrawZoomButtons();
}

void draw_overlays() {
  const DeviceUiStateV1& d = DeviceUiV1();
  if (!DrawChosenBirdViewOverlay(d.side_view_overlay)) draw_view_panel();
  DrawWarningMessageV1(d.side_view_overlay, d.dual_view, d.wide_view);
  if (d.popup_alpha > 0) DrawOptionPopupV1();
}

// Step 8: with the operator menu closed a cursor state of 7 ends with the pointer at the
// origin; with it open the cursor follows the screen.
void settle_menu_cursor() {
  QvUiState& ui = UiState();
  if (ui.menu_mode || ui.menu_open) {
    SyncMenuCursor();
    return;
  }
  FirstViewState& v = FirstView();
  if (v.menu_state != 7) return;
  v.menu_state = 0;
  ui.pointer_pos[0] = ui.pointer_pos[1] = 0;
}

}  // namespace

TapPatternState& tap_pattern_state() {
  static TapPatternState state = [] {
    TapPatternState s;
    s.expected = TuningPanelCode();
    s.callback = ShowViewTuningPanel;
    return s;
  }();
  return state;
}

TuningPanelState& TuningPanel() {
  static TuningPanelState state;
  return state;
}

void ResetTuningPanel() { TuningPanel() = TuningPanelState{}; }

int32_t TapGridDigit(int32_t x, int32_t y, int32_t w, int32_t h, int32_t px, int32_t py) {
  // a grid narrower or lower than three pixels has cells of no size
  if (w < 3 || h < 3) return 0;
  if (px < x || py < y || px - x >= w || py - y >= h) return 0;
  const int32_t column = std::min((px - x) / (w / 3), 2), row = std::min((py - y) / (h / 3), 2);
  return column + 3 * row + 1;
}

void PushTapDigit(int32_t digit) {
  if (digit < 1 || digit > 9) return;
  TapPatternState& s = tap_pattern_state();
  s.tapped.push_back((char)('0' + digit));
  while (s.tapped.size() > s.expected.size()) s.tapped.pop_front();
  check_tap_pattern();
}

void check_tap_pattern() {
  TapPatternState& s = tap_pattern_state();
  const std::string t(s.tapped.begin(), s.tapped.end());
  if (t != s.expected) return;
  printf("pattern detected! call function\n");
  fflush(stdout);
  if (s.callback) s.callback();
  s.tapped.clear();
}

void ShowViewTuningPanel() { TuningPanel().open = true; }

void DrawHiddenTapButton() {
  const TQVView* v3d = First3dView();
  if (!v3d || !tap_view(requested_view())) return;
  QvUiState& ui = UiState();
  const rect_i16& vp = v3d->viewport;
  // the widget scales layout rectangles: the viewport is in display pixels already
  const float k = ui.ui_scale > 0 ? ui.ui_scale : 1;
  const ScreenRect grid{(int32_t)(vp.left / k), (int32_t)(vp.top / k), (int32_t)((vp.right - vp.left) / k),
                        (int32_t)((vp.bottom - vp.top) / k)};
  const float alpha = ui.style_alpha;
  ui.style_alpha = 0;  // the grid is never seen
  const bool pressed = ImageButtonAtRect("hidden", grid, {0, 0, 4, 4}, 1, 1);
  ui.style_alpha = alpha;
  if (!pressed) return;
  TapPatternState& s = tap_pattern_state();
  remember_grid(s, vp);
  PushTapDigit(TapGridDigit(s.x, s.y, s.w, s.h, (int32_t)ui.pointer_pos[0], (int32_t)ui.pointer_pos[1]));
}

void DrawViewTuningPanelScale() {
  TuningPanelState& p = TuningPanel();
  draw_panel_row(&p.scale_mode, "view scale", 1122);
  draw_panel_cross(p.scale_mode);
}

void DrawViewTuningPanelAngle() {
  TuningPanelState& p = TuningPanel();
  draw_panel_row(&p.angle_mode, "view angle", 1820);
  draw_panel_cross(p.angle_mode);
}

void DrawZoomButtons() {
  UiState().style_alpha = 0.5f;
  const int32_t v = requested_view();
  if (zoom_2d_view(v))
    draw_zoom_2d();
  else if (v == 12 || v == 20)
    draw_zoom_3d();
}

int32_t DrawDeviceUiStyle1V1(bool disabled) {
  RefreshUiStateStyle2V1();
  TQVSVM* c = core();
  if (!c || !c->ui_window.load()) return 0;
  if (DeviceUiV1().settings_shown) {
    DrawSettingWindowStyle2V1();
    InsteadRenderCarImage(Resources().vehicle_image, true);
  } else {
    draw_menu_or_car_image(disabled);
    if (DeviceUiV1().parking_colour) UpdateParkingColourZones();
    draw_overlays();
  }
  settle_menu_cursor();
  RefreshUiStateStyle2V1();
  return 0;
}

// --- the panel's image ---

uint32_t TuningPanelTexture() {
  PanelTexture& p = panel_image();
  TQVSVM* c = core();
  if (!p.tried && c) {
    p.tried = true;
    char* text = nullptr;
    qv::rcm_strdup(&text, kTuningPanelImage);
    char* path = c->JoinBasePath(text);
    if (!path || !LoadImageToTexture(&p.texture, path, -1))
      QVX_LOG('!', "Cannot find file %s", kTuningPanelImage);
    qv::rcm_free(&path);
  }
  return p.tried && p.texture.image.planes[0].size.width > 0 ? p.texture.GetHandle() : 0;
}

void ReleaseTuningPanelTexture() {
  PanelTexture& p = panel_image();
  p.texture = TGLTexture2D();
  p.tried = false;
}
