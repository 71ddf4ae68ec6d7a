// The first build's menu bars, option pop-up, warning banner, settings apply and UI style 2's
// version texts.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/qvsvm_mcu_first.h"
#include "frame/qvsvm_device_ui_first.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvsvm_usb_update.h"
#include "qvsvm_version_popups.h"
#include "render/qvsvm_dpgl.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_first.h"
#include "view/qvsvm_view_modes_first.h"
#include "qvx/ui/qvx_imgui.h"

namespace {

// Draws the menu bars of UI styles 0 and 2, the option pop-up, the warning banner and the version
// texts, and turns button presses into view requests. Buttons find their rectangles by label, and
// a press ends in HandleMenuActionStyle0V1 or in HandleMenuAction. The actions write to the shared
// UiState, FirstView and DeviceUiV1, and the refresh of the frame then derives the wide, dual and
// guide flags from the requested view. A negative requested view means that there is nothing to
// switch to.
const ImVec4 kHoverColour(0.7f, 0.7f, 0.7f, 1.0f);
constexpr int32_t kMenuStateOrange = 8;  // the cursor's confirmed look

bool scaled_style() { return UiStyle() == 1 || UiStyle() == 2; }

// Each field is cut to a whole pixel on its own, so a right edge can fall short: at scale 1.5, x 5
// and width 5 become 7 and 7, which ends at 14 and not at 15.
ScreenRect times_scale(const ScreenRect& r) {
  const float s = UiState().ui_scale;
  return {(int32_t)((float)r.x * s), (int32_t)((float)r.y * s), (int32_t)((float)r.width * s),
          (int32_t)((float)r.height * s)};
}

// The left and top edges count as inside and the right and bottom edges do not, so two boxes that
// touch never both claim the pointer. dx and dy move the pointer, and m moves the horizontal range
// to the left.
bool pointer_in(const ScreenRect& r, float dx = 0, float dy = 0, float m = 0) {
  const QvUiState& ui = UiState();
  const float px = ui.pointer_pos[0] + dx, py = ui.pointer_pos[1] + dy;
  return (float)r.x - m <= px && px < (float)(r.x + r.width) - m && (float)r.y <= py &&
         py < (float)(r.y + r.height);
}

// A tool button at a screen box: the menu state is its look while the pointer is inside, and only
// then does a press count (and set orbit_skip).
bool hover_tool_button(const char* label, ImTextureID texture, ImVec2 pos, ImVec2 size, ImVec2 uv0,
                       ImVec2 uv1, bool inside) {
  QvUiState& ui = UiState();
  // A negative size means a mirrored button: the corner moves to the other edge and the texture
  // ends swap. Position 100 with width -40 becomes position 60 with width 40, so the widget gets a
  // positive size and the picture stays flipped.
  if (size.x < 0) pos.x += size.x, size.x = -size.x, std::swap(uv0.x, uv1.x);
  if (size.y < 0) pos.y += size.y, size.y = -size.y, std::swap(uv0.y, uv1.y);
  ImGui::SetCursorPos(pos);
  const bool pressed = qv::ImageToolButton(label, texture, size, uv0, uv1, ImVec4(1, 1, 1, ui.style_alpha),
                                           inside ? ui.button_mode : 0, kHoverColour);
  if (!pressed || !inside) return false;
  ui.orbit_skip = true;
  return true;
}

TQVView* view_3d() { return First3dView(); }
bool view_3d_enabled() {
  const TQVView* v = view_3d();
  return v && v->visible;
}
// The view's own flag decides what view_3d_enabled answers, while view3d_on is the copy that the
// option pop-up shows, so both must change together. Without a 3D view only the copy changes.
void set_view_3d(bool on) {
  if (TQVView* v = view_3d()) v->visible = on ? 1 : 0;
  UiState().view3d_on = on;
}

// Label rectangles of image `index` (the alternate set when asked), empty when the table lacks it.
UiLabelRects label_rects(const char* label, int32_t index = 0, bool alternate = false) {
  UiLabelRects r{{0, 0, 0, 0}, {0, 0, 0, 0}};
  if (!ResolveUiLabel(UiState().layout.data(), label, index, alternate, &r))
    r = UiLabelRects{{0, 0, 0, 0}, {0, 0, 0, 0}};
  return r;
}

ImTextureID ui_atlas() { return qv::ImGuiTexture(CurrentUiAtlas().texture); }

// --- UI style 0's bar ---

// Atlas sets of the twelve buttons: 2D normal, 2D front-active, 2D rear-active, 3D normal, 3D on.
enum Style0Set { kSet2dNormal, kSet2dFront, kSet2dRear, kSet3dNormal, kSet3dOn };

// Requested views 0 to 4 make a button front-active, 5 to 9 rear-active.
int32_t active_button_2d(int32_t view, bool* front) {
  // Both tables map a view to its button and must agree with the pairs in style0_action_2d: view 8
  // reads kRear[3], which is button 2, and button 2 toggles views 1 and 8.
  static const int32_t kFront[5] = {3, 2, 5, 6, 4}, kRear[5] = {4, 5, 6, 2, 3};
  *front = view >= 0 && view <= 4;
  if (*front) return kFront[view];
  if (view >= 5 && view <= 9) return kRear[view - 5];
  return -1;
}

// The result serves as the image index of the button's label, so the order of Style0Set must match
// the layout table.
Style0Set style0_button_set(int32_t i, bool in3d) {
  const DeviceUiStateV1& d = DeviceUiV1();
  const FirstViewState& fv = FirstView();
  if (in3d) {
    const bool on = (i == 4 && d.guide_3d_rear) || (i == 3 && fv.clock_view_mode) || (i == 11 && d.wide_view);
    return on ? kSet3dOn : kSet3dNormal;
  }
  bool front = false;
  if (active_button_2d(UiState().current_view_mode, &front) != i) return kSet2dNormal;
  return front ? kSet2dFront : kSet2dRear;
}

// Whether button i is drawn disabled; false for button 11 without the 3D view (not drawn).
bool style0_button_disabled(int32_t i, bool in3d, bool button11_disabled) {
  if (i == 11) return in3d && button11_disabled;
  if (in3d) return i == 1 || (i >= 5 && i <= 8);
  return i == 1 || i == 7 || i == 8;
}

// The 2D pair toggles: b when the requested or previous view is a, else a.
int32_t pair_toggle(int32_t a, int32_t b) {
  // With a = 1 and b = 8, views 1 and 8 alternate, and any other view leads to 1 unless the
  // previous view was 1. HandleMenuActionStyle0V1 stores the requested view as the previous one
  // after each press; without that, a previous view of 1 would keep answering 8.
  const QvUiState& ui = UiState();
  return ui.current_view_mode == a || ui.previous_view_id == a ? b : a;
}

void request_2d(int32_t view) {
  UiState().current_view_mode = view;
  FirstView().panel_fade = 0;
}

void style0_action_3d(int32_t i) {
  QvUiState& ui = UiState();
  FirstViewState& fv = FirstView();
  DeviceUiStateV1& d = DeviceUiV1();
  switch (i) {
    case 0:
      set_view_3d(false);
      ui.current_view_mode = 1;
      fv.panel_fade = 0;
      break;
    case 2:
      ui.current_view_mode = 13;
      fv.panel_fade = 0;
      break;
    case 3:
      fv.clock_view_mode = !fv.clock_view_mode;
      break;
    case 4:
      ui.current_view_mode = 17;
      // Coming from the clock mode the button turns the trailer flag on; otherwise it toggles it.
      // View 17 is requested either way.
      if (fv.clock_view_mode) {
        fv.clock_view_mode = false;
        d.trailer_3d = true;
      } else {
        d.trailer_3d = !d.trailer_3d;
      }
      break;
    case 11:
      if (!d.wide_view) {
        ui.current_view_mode = 12;
      } else if (d.trailer_3d) {
        ui.current_view_mode = 17;
        // The refresh of UI style 0 leaves wide_view alone for view 17, so it has to be cleared
        // here. View 13 in the branch below needs no such step, since the refresh clears the flag
        // for it.
        d.wide_view = false;
        fv.wide_view = 0;
      } else {
        ui.current_view_mode = 13;
      }
      break;
    default:
      break;
  }
}

void style0_action_2d(int32_t i) {
  switch (i) {
    case 0:
      set_view_3d(true);
      UiState().current_view_mode = 13;
      break;
    case 2:
      request_2d(pair_toggle(1, 8));
      break;
    case 3:
      request_2d(pair_toggle(0, 9));
      break;
    case 4:
      request_2d(pair_toggle(4, 5));
      break;
    case 5:
      request_2d(pair_toggle(2, 6));
      break;
    case 6:
      request_2d(pair_toggle(3, 7));
      break;
    default:
      break;
  }
}

// --- the six-button bar ---

constexpr float kBarHidden = -150, kBarRightEdge = 300;
const ScreenRect kArrowHoverRect{0, 239, 52, 244};
const AtlasRect kArrowAtlas{300, 868, 326, 1112};

// The bar and the arrow slide to their targets over 100 ms, each only when not already there.
void slide_to(float* value, float target) {
  if (*value != target) StartTween(value, 100, QV_TWEEN_F32, &target);
}

// Step 1: the bar's background while it is open, else its slide off to the left.
void bar_background() {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  const TQVSVM* core = g_core.load();
  const uint8_t side = Trigger().turn_side;
  // These states force the bar shut before it is drawn: the dual or wide view, a gear change, and
  // a turn to either side while the signal view is on.
  if (d.dual_view || d.wide_view || (core && core->gear_changed) ||
      (ui.signal_view_on && (side == 1 || side == 2)))
    ui.main_menu_popup = false;
  if (ui.main_menu_popup) {
    ui.style_alpha = 1;
    ImageAtRect("main menu bg", {0, 0, 300, 720}, {1222, 5934, 1522, 6654}, ImVec4(1, 1, 1, 1));
    // Opening jumps straight to the end position and only closing slides. arrow_offset also tells
    // DrawViewButtonStyle2V1 how far from the left edge view buttons stay hidden: 150 layout
    // pixels are 225 at scale 1.5.
    d.bar_offset = 0;
    d.arrow_offset = 150 * ui.ui_scale;
  } else {
    slide_to(&d.bar_offset, kBarHidden * ui.ui_scale);
    slide_to(&d.arrow_offset, 0);
  }
}

// Step 2: the arrow that opens the bar, and a tap right of the open bar that closes it.
void bar_arrow(bool area_disabled) {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  const FirstViewState& fv = FirstView();
  if (!d.dual_view && !d.wide_view && !ui.main_menu_popup && !fv.clock_view_mode) {
    const UiLabelRects arrow = label_rects("enable menu Button");
    ImageAtRectHover("enable menu Button", arrow.screen, kArrowAtlas, ImVec4(1, 1, 1, 1), true, true,
                     kArrowHoverRect);
    if (ImageButtonScaledAtRectHover("enable menu button area", area_disabled, kArrowHoverRect,
                                     AtlasRect{0, 0, 0, 0}, ui_atlas(), 1, 1)) {
      ui.main_menu_popup = true;
      d.menu_interaction = true;
    }
    return;
  }
  const int32_t state = ui.button_mode;  // the touch gesture: pressed, dragging, held
  if (state != 1 && state != 3 && state != 5) return;
  // Touches left of the edge lie on the bar itself and must not close it. At scale 1.5 the closing
  // range runs from 450 to 1920 pixels, both ends included.
  const float x = ui.pointer_pos[0];
  if (x >= kBarRightEdge * ui.ui_scale && x <= 1280 * ui.ui_scale) ui.main_menu_popup = false;
}

// Step 3: the six buttons; a press runs the second build's menu action of its number.
void bar_buttons(bool buttons_only) {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  const TQVSVM* core = g_core.load();
  const bool calibrating = core && core->user_cal_open.load();
  char label[32];
  for (int32_t i = 0; i < 6; ++i) {
    snprintf(label, sizeof label, "default Button%d", (int)i);
    const bool second = (i == 2 && view_3d_enabled()) || (i == 3 && ui.parking_guide_on);
    UiLabelRects r = label_rects(label, 0, second);
    if (!buttons_only) r.screen.x = (int32_t)d.bar_offset;  // the bar slides as one
    // While the user calibration is open none of the six can be pressed; button 0 is also blocked
    // whenever only the buttons are drawn.
    const bool disabled = (i == 0 && buttons_only) || calibrating;
    if (!ImageButtonScaledAtRectHover(label, disabled, r.screen, r.atlas, ui_atlas(), 1, 1)) continue;
    QVX_LOG('#', "menu bar button %d", (int)i);
    HandleMenuAction(i);
    d.popup_button = i;
    d.ui_activity = true;
  }
}

// The pop-up's option flags in their order.
bool option_flag(int32_t i) {
  const QvUiState& ui = UiState();
  switch (i) {
    case 0:
      return ui.main_menu_popup;
    case 1:
      return ui.command_option;
    case 2:
      return ui.view3d_on;
    case 3:
      return ui.parking_guide_on;
    case 4:
      return ui.option_flag;
    case 5:
      return ui.settings_window_on;
    case 6:
      return ui.signal_view_on;
    default:
      return true;
  }
}

}  // namespace

// Only UI styles 1 and 2 have the hover look; elsewhere, and while the pointer is outside, the
// plain image is drawn from the unscaled rectangle. The scaled copy serves the pointer test and
// the direct ImGui placement.
void ImageAtRectHover(const char* label, const ScreenRect& rect, const AtlasRect& atlas, const ImVec4& tint,
                      bool hover, bool own_hover_rect, const ScreenRect& hover_rect) {
  if (!scaled_style()) {
    ImageAtRect(label, rect, atlas, tint);
    return;
  }
  const ScreenRect r = times_scale(rect);
  const ScreenRect test = own_hover_rect ? hover_rect : r;
  if (!hover || !pointer_in(test)) {
    ImageAtRect(label, rect, atlas, tint);
    return;
  }
  ImVec4 t = tint;
  if (UiState().button_mode == kMenuStateOrange) {
    t.y *= 0.647f, t.z = 0, t.w *= tint.w;
  } else {
    t.x *= 0.7f, t.y *= 0.7f, t.z *= 0.7f;
  }
  // one pixel smaller on each side
  ImVec2 uv0, uv1;
  AtlasUv(atlas, &uv0, &uv1);
  ImGui::SetCursorPos(ImVec2((float)r.x + 1, (float)r.y + 1));
  ImageLabeled(label, ui_atlas(), ImVec2((float)r.width - 1, (float)r.height - 1), uv0, uv1, t);
}

bool ImageButtonAtRectHover(const char* label, ImTextureID texture, const ScreenRect& rect,
                            const AtlasRect& atlas, float sx, float sy) {
  const ScreenRect r = times_scale(rect);
  const float dx = (1 - sx) * (float)r.width / 2, dy = (1 - sy) * (float)r.height / 2;
  const float w = std::trunc(sx * (float)r.width), h = std::trunc(sy * (float)r.height);
  ImVec2 uv0, uv1;
  AtlasUv(atlas, &uv0, &uv1);
  // Keeps the pointer test on the drawn box of a mirrored button. With sx = -1 and width 100, dx
  // is 100 and w and m are -100: the test becomes r.x + 100 <= p + 100 < r.x + 200, so p has to
  // lie between r.x and r.x + 100, where the flipped button is drawn.
  const float m = sx < 0 ? w : 0;
  return hover_tool_button(label, texture, ImVec2((float)r.x + dx, (float)r.y + dy), ImVec2(w, h), uv0, uv1,
                           pointer_in(r, dx, dy, m));
}

bool ImageButtonScaledAtRectHover(const char* label, bool disabled, const ScreenRect& rect,
                                  const AtlasRect& atlas, ImTextureID texture, float sx, float sy) {
  // A disabled button is only an image, so it can neither be pressed nor set orbit_skip.
  if (disabled) {
    ImageAtRect(label, rect, atlas, ImVec4(1, 1, 1, UiState().style_alpha));
    return false;
  }
  return ImageButtonAtRectHover(label, texture, rect, atlas, sx, sy);
}

void DrawMainMenuStyle0V1(bool button11_disabled) {
  QvUiState& ui = UiState();
  ui.style_alpha = 1;
  for (int32_t x : {0, 640})
    ImageAtRect("main menu bg", {x, 600, 640, 120}, {648, 5980, 1288, 6100}, ImVec4(1, 1, 1, 1));
  // The mode is read once, so all buttons of this pass come from the same set even when button 0
  // switches the 3D view during the loop.
  const bool in3d = view_3d_enabled();
  char label[32];
  for (int32_t i = 0; i < 12; ++i) {
    if (i == 11 && !in3d) continue;
    snprintf(label, sizeof label, "default Button%d", (int)i);
    UiLabelRects r = label_rects(label, style0_button_set(i, in3d));
    if (i == 11 && DeviceUiV1().wide_view) r.screen.x -= 478;
    if (!ImageButtonScaledAtRect(label, style0_button_disabled(i, in3d, button11_disabled), r.screen, r.atlas,
                                 1, 1))
      continue;
    QVX_LOG('#', "menu bar button %d", (int)i);
    HandleMenuActionStyle0V1(i);
    DeviceUiV1().ui_activity = true;
  }
}

MenuActionResultV1 HandleMenuActionStyle0V1(int32_t button) {
  QvUiState& ui = UiState();
  // Buttons 9 and 10 act the same in 2D and 3D, so they are taken before the split.
  if (button == 9) {
    ui.settings_window_on = !ui.settings_window_on;
  } else if (button == 10) {
    ui.command_option = !ui.command_option;
    QueueKrvnMenuCommand();
  } else if (view_3d_enabled()) {
    style0_action_3d(button);
  } else {
    style0_action_2d(button);
  }
  // This runs for every button, so after 9 or 10 the unchanged view is requested again. Storing it
  // as the previous view afterwards is what pair_toggle relies on.
  if (ui.current_view_mode >= 0) SwitchAndRememberV1(ui.current_view_mode);
  ui.previous_view_id = ui.current_view_mode;
  return {};
}

void DrawMainMenuStyle2V1(bool area_disabled, bool buttons_only) {
  // With buttons_only set, the background, the arrow and the slide are left out and the buttons
  // keep their layout x.
  if (!buttons_only) {
    bar_background();
    bar_arrow(area_disabled);
  }
  bar_buttons(buttons_only);
}

void DrawOptionPopupV1() {
  const DeviceUiStateV1& d = DeviceUiV1();
  const int32_t i = d.popup_button;
  const bool on = option_flag(i);
  const ImVec4 tint(1, 1, 1, d.popup_alpha);
  for (const char* label : {"pop up back", "pop up text", "pop up icon"}) {
    // Back, text and icon are drawn in this order so that the later ones lie on top. The
    // background looks the same for on and off, so it never takes the alternate set.
    const bool alternate = on && std::strcmp(label, "pop up back") != 0;
    const UiLabelRects r = label_rects(label, i, alternate);
    ImageAtRect(label, r.screen, r.atlas, tint);
  }
}

void DrawWarningMessageV1(bool side_view, bool dual_view, bool wide_view) {
  // images of the banner label: side view, dual or wide view, right top view, left top view
  int32_t place = -1;
  // The first match wins: a side view beats the wide, dual and four-channel views, and these beat
  // the top view setting. With top_view 1, UI styles 1 and 2 use image 2 and the others image 3;
  // with a value other than 0 or 1 no banner is drawn.
  if (side_view)
    place = 0;
  else if (wide_view || dual_view || DeviceUiV1().four_channel)
    place = 1;
  else if (UiState().settings.top_view == 1)
    place = scaled_style() ? 2 : 3;
  else if (UiState().settings.top_view == 0)
    place = 3;
  if (place < 0) return;  // an empty rectangle
  const UiLabelRects r = label_rects("Warning msg UI", place);
  ImageAtRect("Warning msg UI", r.screen, r.atlas, ImVec4(1, 1, 1, 0.5f));
}

void ApplyQvConfigAndViewV1(QvConfig* settings) { ApplyQvConfigAndView(settings); }

// The shared settings apply (every settings page's) ends here in this build: the requested view
// again instead of the role view.
int32_t ReapplyBuildSettingsView() {
  const int32_t view = UiState().current_view_mode;
  if (view >= 0) SwitchAndRememberV1(view);
  return 0;
}

// One call draws one part: the model name and package version with header set, else the nine
// information lines. These start at 406, 438 and so on down to 662 layout pixels, multiplied by
// the UI scale.
bool DrawVersionPopupV3(bool header) {
  QvUiState& ui = UiState();
  const float s = ui.ui_scale;
  const uint32_t colour = IM_COL32(23, 23, 25, 255);
  if (header) {
    const std::string package = PackageVersionText(1);  // " %d.%02d", with the leading blank
    DrawScreenText(790 * s, 155 * s, 50 * s, colour, kModelName, false);
    DrawScreenText(800 * s, 213 * s, 50 * s, colour, package.c_str(), false);
    return true;
  }
  ui.mcu_version_text = Mcu().version;
  FormatVersionInfoLines();
  for (int32_t i = 0; i < 9; ++i)
    DrawScreenText(630 * s, (406 + 32 * (float)i) * s, 30 * s, colour, ui.info_lines[i], false);
  return true;
}
