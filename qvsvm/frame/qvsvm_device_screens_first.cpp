// The first build's per-frame screen refresh, setting windows, view panels, bird-view overlays,
// vehicle image and parking-sensor colour zones.
#include <algorithm>
#include <cstdio>
#include <string>

#include "driver/qvsvm_mcu_first.h"
#include "frame/qvsvm_device_ui_first.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_setting_pages.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvsvm_version_popups.h"
#include "qvsvm_view_layout.h"
#include "qvx/ui/qvx_imgui.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render_resources.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_first.h"
#include "view/qvsvm_view_modes_first.h"

// Keeps the state of the on-device UI in one shared object, created on first use, and draws from
// it the setting windows, view buttons, bird-view overlays and vehicle image. A frame starts with
// a refresh that turns the requested view, the gear and the side view into flags, which the
// drawing functions then read. Presses write the next requested view into UiState, and a second
// refresh after drawing brings the flags in line with it. Rectangles come from the layout table by
// label and stay in layout pixels until the UI scale is applied.
DeviceUiStateV1& DeviceUiV1() {
  static DeviceUiStateV1 state;
  return state;
}
// Going back to the defaults also means that the car-image cache is taken again on its next use.
void ResetDeviceUiV1() { DeviceUiV1() = DeviceUiStateV1{}; }

namespace {

// A row below 4 counts as an open page in refresh_popup_open, so this value stands for closed.
constexpr uint8_t kNoSettingsRow = 6;
constexpr int kTopViewMark = 1;  // the settings-marks index of `top_view`

bool scaled_style() { return UiStyle() == 1 || UiStyle() == 2; }
bool clock_view(int32_t v) { return v >= 21 && v <= 28; }
// Wide, dual and clock views are never remembered as the last view.
bool transient_view(int32_t v) {
  return v == 0 || v == 4 || v == 5 || v == 9 || v == 12 || (v >= 20 && v <= 28);
}

TQVSVM* core() { return g_core.load(); }
char gear_letter() {
  // Without a core or its input the gear counts as 'P', which keeps the guides of view 12 off and
  // lets the setting window open.
  const TQVSVM* c = core();
  return c && c->input ? c->input->gear : 'P';
}
bool gear_changed() {
  const TQVSVM* c = core();
  return c && c->gear_changed;
}
bool user_calibration_open() {
  const TQVSVM* c = core();
  return c && c->user_cal_open.load();
}

// The gear letter, with 'N' right after 'R' or 'D' counting as that letter.
bool gear_is(char letter) {
  // Example: after R to N the gear is N. In the frame of the change gear_last is still R; later
  // gear_last is N and gear_before is R, so gear_is('R') holds both times. After P to N it does
  // not.
  const DeviceUiStateV1& d = DeviceUiV1();
  const char gear = gear_letter();
  if (gear == letter) return true;
  // the history moves at the end of the refresh: in the frame of the change the last letter is
  // still the one before
  const char before = d.gear_last == 'N' ? d.gear_before : d.gear_last;
  return gear == 'N' && before == letter;
}

void switch_and_remember(int32_t view) {
  UiState().current_view_mode = view;
  SwitchAndRememberV1(view);
}
void apply_clock_angle(int32_t view) {
  if (view >= 12 && view <= 28 && FirstViewOps().set_clock_view_angle)
    FirstViewOps().set_clock_view_angle(view);
}

UiLabelRects label_rects(const char* label, int32_t index = 0, bool alternate = false) {
  UiLabelRects r{{0, 0, 0, 0}, {0, 0, 0, 0}};
  if (!ResolveUiLabel(UiState().layout.data(), label, index, alternate, &r))
    r = UiLabelRects{{0, 0, 0, 0}, {0, 0, 0, 0}};
  return r;
}
void label_image(const char* label, int32_t index = 0, bool alternate = false,
                 const ImVec4& tint = ImVec4(1, 1, 1, 1)) {
  const UiLabelRects r = label_rects(label, index, alternate);
  ImageAtRect(label, r.screen, r.atlas, tint);
}

// --- the refresh ---

void set_3d_guides(bool rear, bool front) {
  DeviceUiV1().guide_3d_rear = rear;
  DeviceUiV1().guide_3d_front = front;
}

// The rear 3D guide of view 17 and the front one of view 18, the same in both styles except the
// rear guide's value in 'R'.
void trailer_guides(int32_t view, bool rear_in_reverse) {
  // View 17 leaves wide_view as it is, while view 18 clears it, so for 17 the flag has to be
  // cleared elsewhere. Each view switches the other one's guide off, so only one 3D guide can be
  // on afterwards.
  DeviceUiStateV1& d = DeviceUiV1();
  const bool guides = UiState().parking_guide_on;
  if (view == 17) {
    d.guide_3d_rear = guides && gear_is('R') ? rear_in_reverse : false;
    d.guide_3d_front = false;
    d.dual_view = false;
  } else {
    d.guide_3d_rear = false;
    d.guide_3d_front = guides && gear_is('D');
    DeviceUiV1().wide_view = false;
    d.dual_view = false;
  }
}

// Each branch writes just some of the flags and the rest keep their value from earlier frames, for
// instance trailer_3d through view 12. The last branch is the one that clears wide, dual and
// trailer together.
void refresh_views_style0(int32_t view) {
  DeviceUiStateV1& d = DeviceUiV1();
  const bool guides = UiState().parking_guide_on;
  d.guide_2d = guides;
  if (view == 0 || view == 9 || view == 20) {
    d.wide_view = true;
    set_3d_guides(false, false);
  } else if (clock_view(view)) {
    set_3d_guides(false, false);
  } else if (view == 4 || view == 5) {
    d.dual_view = true;
    d.guide_2d = false;
    set_3d_guides(false, false);
  } else if (view == 12) {
    d.wide_view = true;
    // The front guide can only be kept here, not switched on: it survives from the view before
    // while the gear is not P and the guides are on. The rear one follows the trailer flag under
    // the same condition.
    const bool rear = gear_letter() != 'P' && guides;
    set_3d_guides(rear ? d.trailer_3d : false, rear ? d.guide_3d_front : false);
  } else if (view == 17 || view == 18) {
    trailer_guides(view, d.trailer_3d);
  } else {
    d.wide_view = false;
    d.dual_view = false;
    d.trailer_3d = false;
    set_3d_guides(false, false);
  }
}

// Views 0 and 1 switch the front 3D guide on without looking at the gear or the parking guide
// option.
void refresh_views_style2(int32_t view) {
  DeviceUiStateV1& d = DeviceUiV1();
  const bool guides = UiState().parking_guide_on;
  d.guide_2d = guides;
  if (view == 0) {
    d.wide_view = true;
    set_3d_guides(false, true);
  } else if (view == 9 || view == 20) {
    d.wide_view = true;
    set_3d_guides(false, false);
  } else if (view == 1) {
    set_3d_guides(false, true);
    d.dual_view = false;
    d.wide_view = false;
  } else if (view == 4 || view == 5) {
    d.dual_view = true;
    d.guide_2d = false;
    set_3d_guides(false, false);
  } else if (view == 12) {
    d.wide_view = true;
    // With the gear out of P and the guides on, view 12 keeps the 3D guides of the view before it.
    if (gear_letter() == 'P' || !guides) set_3d_guides(false, false);
  } else if (view == 17 || view == 18) {
    trailer_guides(view, true);
    if (view == 17) d.wide_view = false;
  } else {
    d.dual_view = false;
    d.wide_view = false;
    set_3d_guides(false, false);
  }
}

// Both flags go at once, so the drawing after this refresh already leaves the window out, and the
// next refresh resets the menu rows.
void close_settings_window() {
  UiState().settings_window_on = false;
  DeviceUiV1().settings_shown = false;
}

// The setting window's rules, in their order.
void refresh_settings_window(bool style0) {
  // settings_window_on is the wish and settings_shown the answer. At this point settings_shown
  // still holds the result of the refresh before, which is how a window being opened is told from
  // one already open.
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  if (!ui.settings_window_on) {
    d.settings_shown = false;
    if (style0) {
      d.settings_row = kNoSettingsRow;
    } else {
      ui.style1_menu_item = 5;
      ui.style2_menu_item = 10;
    }
    return;
  }
  const char gear = gear_letter();
  if (!style0 && !d.settings_shown && gear == 'R') {
    ui.settings_window_on = false;  // opened in reverse: gone in the same frame
    return;
  }
  if (gear_changed() && (gear == 'R' || gear == 'D')) {
    close_settings_window();
    return;
  }
  // A window opened during a side view gets the mark and stays. One that was already open when the
  // side view began has no mark and is closed. Leaving the side view clears the mark, so the next
  // side view closes the window.
  if (!FirstView().side_view) {
    d.settings_side_mark = false;
    d.settings_shown = true;
  } else if (!d.settings_shown) {
    d.settings_shown = true;
    d.settings_side_mark = true;
  } else if (!d.settings_side_mark) {
    close_settings_window();
  }
}

void refresh_popup_open() {
  QvUiState& ui = UiState();
  switch (UiStyle()) {
    case 0:
      ui.popup_open = DeviceUiV1().settings_row < 4;
      break;
    case 1:
      ui.popup_open = ui.style1_menu_item < 5;
      break;
    case 2:
      ui.popup_open = ui.style2_menu_item >= 5 && ui.style2_menu_item <= 9;
      break;
    default:
      break;
  }
}

// The letters move only when the gear differs from the last one, so the second refresh of a frame
// changes nothing. R, N, D leaves N as the letter before and D as the last.
void remember_gear() {
  DeviceUiStateV1& d = DeviceUiV1();
  const char gear = gear_letter();
  if (!gear_changed() || gear == d.gear_last) return;
  d.gear_before = d.gear_last;
  d.gear_last = gear;
}

// The order matters: the view refresh must already have set the wide and dual flags, the parking
// colour needs the side overlay, and the pop-up flag needs the rows that refresh_settings_window
// may have reset. remember_gear runs after the view refresh so that gear_is could still see the
// old letter.
void refresh_common(bool style0) {
  DeviceUiStateV1& d = DeviceUiV1();
  FirstViewState& fv = FirstView();
  d.side_view_overlay = fv.side_view && UiState().signal_view_on && Operator().backplane;
  if (d.side_view_overlay && style0) fv.clock_view_mode = false;
  d.parking_colour = !d.dual_view && !d.wide_view && !d.side_view_overlay;
  fv.wide_view = d.wide_view ? 1 : 0;
  d.four_channel = UiState().current_view_mode == 41;
  refresh_settings_window(style0);
  refresh_popup_open();
  remember_gear();
  // the first build's display switches carry the two 3D guide flags after the eight
  FrameRender().set[8] = d.guide_3d_rear ? 1 : 0;
  FrameRender().set[9] = d.guide_3d_front ? 1 : 0;
}

// --- the setting windows ---

const char* const kTabLabel = "setting window button %d";

// The first build's form of UI style 0's settings page: the background of the tab's number, then
// tab 1's view-mode and parking rows or tab 2's vehicle colour row.
void draw_settings_page_v1(int32_t tab) {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  char label[40];
  snprintf(label, sizeof label, "setting window line %d", (int)tab);
  const UiLabelRects back = label_rects(label);
  ImageAtRect(label, back.screen, back.atlas, ImVec4(1, 1, 1, 1));
  struct Row {
    int32_t row, value_row, first, count;
  };
  // Tab 2 has one row, which reads value row 3 and draws checkboxes 4 to 10. The row numbers 0 to
  // 2 are all below 4, so refresh_popup_open keeps the page open.
  static const Row kTab1[] = {{0, 0, 0, 2}, {1, 1, 2, 2}}, kTab2[] = {{2, 3, 4, 7}};
  const Row* rows = tab == 1 ? kTab1 : kTab2;
  const int n = tab == 1 ? 2 : 1;
  if (!ui.popup_open) {
    d.settings_row = (uint8_t)rows[0].row;  // the page is up: its rows show from the next frame
    return;
  }
  for (int k = 0; k < n; ++k) {
    ApplyChangedQvConfigStyle0();
    const uint8_t value = GetQvConfigRowValue(rows[k].value_row);
    for (int32_t i = rows[k].first; i < rows[k].first + rows[k].count; ++i)
      ui.settings = CheckboxItemStyle0(i, rows[k].value_row, value, ui.layout.data(), rows[k].first);
    d.settings_row = (uint8_t)rows[k].row;
  }
}

// settings_shown is left to the refresh at the end of the frame. The tabs go back to 1 because a
// stored tab 0 would close the window again as soon as it opened.
void close_from_tab0() {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  ui.settings_window_on = false;
  d.tab_style0 = d.tab_style2 = 1;
  ui.update_taps = 0;
  ui.update_error = 0;
  ui.qvu_found = false;
}

// The tabs of a setting window; answers the selected one.
uint8_t draw_tabs(int32_t count, bool hover_buttons, uint8_t selected) {
  // A press changes the selection during the loop, so the page and the later tabs follow in this
  // frame, while an earlier tab keeps its selected look until the next. Only the hover variant
  // blocks the tabs while a pop-up is open.
  QvUiState& ui = UiState();
  char label[40];
  for (int32_t i = 0; i < count; ++i) {
    snprintf(label, sizeof label, kTabLabel, (int)i);
    const UiLabelRects r = label_rects(label, 0, i == selected);
    const bool pressed = hover_buttons
                             ? ImageButtonScaledAtRectHover(label, ui.popup_open, r.screen, r.atlas,
                                                            qv::ImGuiTexture(CurrentUiAtlas().texture), 1, 1)
                             : ImageButtonAtRect(label, r.screen, r.atlas, 1, 1);
    if (pressed) selected = (uint8_t)i;
  }
  return selected;
}

void draw_style_page() {
  std::string label;
  const uint8_t* layout = UiState().layout.data();
  switch (UiStyle()) {
    case 0:
      draw_settings_page_v1(1);
      break;
    case 1:
      DrawSettingPageStyle1(layout, &label);
      break;
    default:
      DrawSettingPageStyle2(layout, &label);
      break;
  }
}

// --- view panels ---

int32_t panel_shift(int32_t ui_style) { return ui_style == 2 ? 1200 : 770; }

// The view buttons' shift applies while the dual-view flag is clear and the top view is on the
// left (or in UI style 0).
bool view_button_shifted() {
  return !DeviceUiV1().dual_view && (UiState().settings.top_view == 0 || UiStyle() == 0);
}

// An area without width contains no point, so a cleared common_area hides no view button.
bool in_area(const ScreenRect& a, float x, float y) {
  return a.width > 0 && (float)a.x <= x && x < (float)(a.x + a.width) && (float)a.y <= y &&
         y < (float)(a.y + a.height);
}

// Transient views must not overwrite the remembered one, since the back button returns to it:
// pressing 14 stores 14, pressing 12 keeps it, and back then leads to 14.
void press_view(int32_t view, bool remember) {
  QvUiState& ui = UiState();
  DeviceUiV1().panel_touched = true;
  ui.current_view_mode = view;
  if (FirstViewOps().switch_view) FirstViewOps().switch_view(view);
  if (remember && !transient_view(view)) ui.remembered_view_mode = view;
}

// The buttons of views first to last: the requested one selected (or the dual button), the
// others only while the dual-view flag is clear.
void draw_view_range(int32_t first, int32_t last, bool style0) {
  QvUiState& ui = UiState();
  // The view is read once, so a press during the loop moves the selected look only in the next
  // frame. The press is not returned: press_view stores it in current_view_mode, and the panels
  // answer with that.
  const int32_t requested = ui.current_view_mode;
  char label[40];
  for (int32_t i = first; i <= last; ++i) {
    const bool dual = DeviceUiV1().dual_view;
    if (i == requested && dual) {
      snprintf(label, sizeof label, "dual Button %d", (int)i);
      const UiLabelRects r = label_rects(label);
      ui.style_alpha = 1;
      if (ImageButtonAtRect(label, r.screen, r.atlas, 1, 1)) switch_and_remember(requested == 4 ? 5 : 4);
      continue;
    }
    if (i != requested && dual) continue;
    snprintf(label, sizeof label, i == requested ? "Enable Button%d" : "Button%d", (int)i);
    const UiLabelRects r = label_rects(label);
    if (style0)
      DrawViewButtonStyle0V1(i == requested, i, r.screen, ui.layout.data(), label);
    else
      DrawViewButtonStyle2V1(i == requested, i, r.screen, ui.layout.data(), label);
    if (i == requested) apply_clock_angle(requested);
  }
}

// The common button's rectangle with its shift (layout pixels).
ScreenRect common_button_rect(const char* label) {
  ScreenRect r = label_rects(label).screen;
  const int32_t view = UiState().current_view_mode;
  // These views keep the layout position. For the others the shift is 1200 in UI style 2 and 770
  // otherwise, unless the dual flag is set or UI styles 1 and 2 have a top_view other than 0.
  const bool unshifted =
      view == 0 || view == 4 || view == 5 || view == 9 || view == 12 || view == 20 || view == 41;
  const bool none = DeviceUiV1().dual_view || (scaled_style() && UiState().settings.top_view != 0);
  if (!unshifted && !none) r.x -= panel_shift(UiStyle());
  return r;
}

void press_clock_button(bool in3d) {
  QvUiState& ui = UiState();
  FirstViewState& fv = FirstView();
  fv.clock_view_mode = !fv.clock_view_mode;
  // Taken before the next line overwrites the view, so that the back button can return to it. A
  // clock view is not stored, or back would lead to a clock view again.
  if (!clock_view(ui.current_view_mode)) ui.remembered_view_mode = ui.current_view_mode;
  if (in3d) ui.current_view_mode = 25;
  apply_clock_angle(ui.current_view_mode);
}

void press_back_button() {
  QvUiState& ui = UiState();
  FirstViewState& fv = FirstView();
  fv.panel_fade = 0;
  DeviceUiV1().panel_touched = false;
  // Clock views 21 to 28 end the clock mode and go to the remembered view. View 20 goes to 25
  // while that mode is on and to the remembered view otherwise, as do 0, 4, 5, 9 and 12. Any other
  // view is requested again as it is.
  const int32_t view = ui.current_view_mode;
  int32_t next = ui.remembered_view_mode;
  if (clock_view(view)) {
    fv.clock_view_mode = false;
  } else if (view == 20 && fv.clock_view_mode) {
    next = 25;  // the clock mode's view
  } else if (view != 20 && view != 0 && view != 4 && view != 5 && view != 9 && view != 12) {
    next = view;
  }
  switch_and_remember(next);
  ui.previous_view_id = next;
}

// --- the vehicle image ---

rect_i16 screen_rect(const TQVView* v) { return v ? v->viewport : rect_i16{0, 0, 0, 0}; }
// The v coordinate runs the other way from the layout: a top of 0.25 becomes 0.75. Without a view
// both corners are the same point.
void texture_window(const TQVView* v, ImVec2* uv0, ImVec2* uv1) {
  const rect_f32 l = v ? v->layout : rect_f32{0, 0, 0, 0};
  *uv0 = ImVec2(l.left, 1 - l.top);
  *uv1 = ImVec2(l.right, 1 - l.bottom);
}

void take_car_cache() {
  CarImageCacheV1& c = DeviceUiV1().car_cache;
  if (c.taken) return;
  const TQVSVM* k = core();
  const QV_DISPLAY* d0 = k ? k->Display0() : nullptr;
  // Without a display the cache is not marked as taken, so a later call tries again.
  if (!d0) return;
  c.taken = true;
  c.centre[0] = d0->width / 2;
  c.centre[1] = d0->height / 2;
  const TQVView* views[2] = {FirstTopView(), First3dView()};
  for (int i = 0; i < 2; ++i) {
    c.screen[i] = screen_rect(views[i]);
    texture_window(views[i], &c.uv0[i], &c.uv1[i]);
  }
}

// The side of the top view changed: the NORMAL layout's texture windows and rectangles.
void refresh_car_cache() {
  CarImageCacheV1& c = DeviceUiV1().car_cache;
  TQVView* views[2] = {FirstTopView(), First3dView()};
  if (!UiState().settings_marks[kTopViewMark] || !views[0] || !views[1]) return;
  // ApplyViewLayout changes the layouts of the views themselves, so they are kept here and put
  // back at the end; the NORMAL values are needed only while the cache is filled.
  const rect_f32 kept[2] = {views[0]->layout, views[1]->layout};
  ApplyViewLayout("NORMAL  ");
  for (int i = 0; i < 2; ++i) {
    texture_window(views[i], &c.uv0[i], &c.uv1[i]);
    c.screen[i] = UpdateViewViewport(i);
  }
  for (int i = 0; i < 2; ++i) views[i]->layout = kept[i];
}

// --- the bird view ---

void draw_mirrored_background(bool second_set) {
  const UiLabelRects r = label_rects("BVM_background", 0, second_set);
  ImageAtRect("BVM_background", r.screen, r.atlas, ImVec4(1, 1, 1, 1));
  // The second half starts at the far right and runs back to the left: with x 100 and width 400 it
  // starts at 900 with width -400 and meets the first half at 500.
  const ScreenRect mirror{r.screen.x + 2 * r.screen.width, r.screen.y, -r.screen.width, r.screen.height};
  ImageAtRect("BVM_background mirrored", mirror, r.atlas, ImVec4(1, 1, 1, 1));
}

void draw_numbered(int32_t n, bool alternate = false) {
  char label[32];
  snprintf(label, sizeof label, "bvm draw %d", (int)n);
  label_image(label, 0, alternate);
}

}  // namespace

// The view flags come first because refresh_common derives the parking colours, the wide flag of
// FirstView and the two 3D guide switches from them. A frame calls this before and after drawing,
// the second time to take in what the presses changed.
void RefreshUiStateStyle0V1() {
  refresh_views_style0(UiState().current_view_mode);
  refresh_common(true);
}

void RefreshUiStateStyle2V1() {
  refresh_views_style2(UiState().current_view_mode);
  refresh_common(false);
}

void DrawSettingWindowStyle0V1() {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  ui.style_alpha = 1;
  label_image("setting window back ground UI");
  d.tab_style0 = draw_tabs(4, false, d.tab_style0);
  switch (d.tab_style0) {
    case 0:
      close_from_tab0();
      break;
    case 1:
    case 2:
      draw_settings_page_v1(d.tab_style0);
      break;
    default:
      DrawSwInfoPage();
      break;
  }
}

void DrawSettingWindowStyle2V1() {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  // Cleared before anything is drawn, so that afterwards the marks tell only of this pass;
  // refresh_car_cache reads one of them right after the window.
  std::fill(std::begin(ui.settings_marks), std::end(ui.settings_marks), 0);
  ui.style_alpha = 1;
  label_image("setting window back ground UI");
  d.tab_style2 = draw_tabs(3, true, d.tab_style2);
  if (UiStyle() == 2)
    ImageAtRect("Draw Background line", {550, 118, 1334, 2}, {8, 2976, 1342, 2978}, ImVec4(1, 1, 1, 1));
  switch (d.tab_style2) {
    case 0:
      close_from_tab0();
      break;
    case 1:
      draw_style_page();
      break;
    default:
      DrawSwInfoPage();
      break;
  }
}

void DrawCommonButtonsV1(bool in3d) {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  // Empty until a button is placed below. DrawViewButtonStyle2V1 hides view buttons whose corner
  // lies in this area, and an old area would keep hiding them.
  d.common_area = ScreenRect{0, 0, 0, 0};
  const int32_t view = ui.current_view_mode;
  if (!in3d && view != 0 && view != 4 && view != 5 && view != 9) return;
  // Button 2 leads back and button 1 toggles the clock mode. Outside 3D there is only the back
  // button, and only for views 0, 4, 5 and 9.
  const bool back = !in3d || view == 12 || (view >= 20 && view <= 28);
  char label[32];
  snprintf(label, sizeof label, "common button %d", back ? 2 : 1);
  const ScreenRect r = common_button_rect(label);
  const float s = ui.ui_scale;
  d.common_area = ScreenRect{(int32_t)((float)r.x * s), (int32_t)((float)r.y * s),
                             (int32_t)((float)r.width * s), (int32_t)((float)r.height * s)};
  ui.style_alpha = 1;
  if (!ImageButtonScaledAtRect(label, ui.main_menu_popup, r, label_rects(label).atlas, 1, 1)) return;
  if (back)
    press_back_button();
  else
    press_clock_button(in3d);
}

// The answer -1 means that there is no view to follow. Otherwise it is the requested view even
// when nothing was pressed, so the caller has to decide whether a press took place.
int32_t DrawViewPanelStyle0V1(bool in3d) {
  if (!in3d) return -1;
  FirstView().panel_fade = 1;
  DeviceUiV1().panel_touched = true;
  const int32_t view = UiState().current_view_mode;
  if (view == 12 || view == 20 || user_calibration_open()) return -1;
  draw_view_range(13, 16, true);
  return UiState().current_view_mode;
}

int32_t DrawViewPanelStyle2V1(bool in3d) {
  QvUiState& ui = UiState();
  FirstViewState& fv = FirstView();
  // This has to come first: it sets the area that the view buttons keep clear of, and its press
  // can change the view and the clock mode read below.
  DrawCommonButtonsV1(in3d);
  const int32_t view = ui.current_view_mode;
  if (user_calibration_open()) return -1;
  if (!in3d && (view == 0 || view == 9 || view == 41)) return -1;
  if (in3d && (view == 12 || view == 20)) return -1;
  int32_t first = 0, last = 9;
  if (in3d && fv.clock_view_mode) {
    first = 20, last = 28;
    UiLabelRects ring = label_rects("default rotation ring UI");
    if (view_button_shifted()) ring.screen.x -= (int32_t)((float)panel_shift(UiStyle()) / ui.ui_scale);
    ImageAtRect("default rotation ring UI", ring.screen, ring.atlas, ImVec4(1, 1, 1, 0.7f));
    fv.panel_fade = 1;
  } else if (in3d) {
    first = 12, last = 18;
  }
  draw_view_range(first, last, false);
  return ui.current_view_mode;
}

bool DrawViewButtonStyle0V1(bool selected, int32_t view, const ScreenRect& rect, const uint8_t* layout,
                            const char* label) {
  QvUiState& ui = UiState();
  const int32_t style = UiStyle();
  UiLabelRects found{{0, 0, 0, 0}, {0, 0, 0, 0}};
  FindUiLabel(layout, label, 0, selected, &found);
  AtlasRect atlas = found.atlas;
  ScreenRect r = rect;
  int32_t shift = panel_shift(style);
  if (view == 12 || view == 20) {
    shift = style == 2 ? 598 : 514;
    if (!selected && ui.settings.top_view != 1) atlas = AtlasRect{8, 862, 86, 940};
  }
  // the shift is in screen pixels: the widget multiplies the rectangle by the UI scale
  if (view_button_shifted()) r.x -= (int32_t)((float)shift / ui.ui_scale);
  ui.style_alpha = selected ? 1 : FirstView().panel_fade;
  if (!ImageButtonScaledAtRect(label, false, r, atlas, 0.8f, 0.8f)) return false;
  // Unlike in UI style 2 the press is not remembered, so the target of the back button stays as it
  // was.
  press_view(view, false);
  return true;
}

bool DrawViewButtonStyle2V1(bool selected, int32_t view, const ScreenRect& rect, const uint8_t* layout,
                            const char* label) {
  QvUiState& ui = UiState();
  const DeviceUiStateV1& d = DeviceUiV1();
  const FirstViewState& fv = FirstView();
  const int32_t style = UiStyle();
  UiLabelRects found{{0, 0, 0, 0}, {0, 0, 0, 0}};
  FindUiLabel(layout, label, 0, selected, &found);
  AtlasRect atlas = found.atlas;
  const float scale = (style == 0 || style == 2) && view != 12 && view < 19 ? 0.8f : 1.0f;
  int32_t shift = panel_shift(style);
  if (view == 12 || view == 20) {
    shift = style == 2 ? 598 : -514;
    if (style != 2)
      atlas = AtlasRect{8, 862, 86, 940};
    else
      atlas = ui.settings.top_view == 1 ? AtlasRect{2020, 10, 2048, 256} : AtlasRect{2020, 270, 2048, 516};
  }
  ScreenRect r = rect;
  // At scale 1.5 a shift of 1200 screen pixels is 800 layout pixels.
  if (view_button_shifted()) r.x -= (int32_t)((float)shift / ui.ui_scale);
  const float x = (float)r.x * ui.ui_scale, y = (float)r.y * ui.ui_scale;
  // A button is dropped when its top left corner lies left of the arrow offset or in the common
  // button's area; the rest of its box is not tested. With the bar open at scale 1.5, corners left
  // of 225 go.
  if (x < d.arrow_offset || in_area(d.common_area, x, y)) return false;
  if (selected) {
    // Once the panel has faded out, the selected button stays visible at 0.7 for views 1 to 3, 6
    // to 8, 10 and 13 to 18; other selected views keep full alpha.
    const bool dimmed =
        fv.panel_fade == 0 &&
        ((view >= 13 && view <= 18) || (view >= 1 && view <= 10 && view != 4 && view != 5 && view != 9));
    ui.style_alpha = dimmed ? 0.7f : 1;
  } else {
    ui.style_alpha = view == 12 ? 1 : fv.panel_fade;
  }
  if (!ImageButtonScaledAtRect(label, ui.main_menu_popup, r, atlas, scale, scale)) return false;
  press_view(view, true);
  return true;
}

CarImagePlacementV1 PlaceCarImage(const VehicleImageSprite& record) {
  take_car_cache();
  const CarImageCacheV1& c = DeviceUiV1().car_cache;
  const DeviceUiStateV1& d = DeviceUiV1();
  const OperatorSettings& op = Operator();
  float s = op.texture_offset_ratio, o = (float)op.texture_offset_pos;
  const float dev = (float)op.texture_offset_deviation;
  const bool style2 = UiStyle() == 2;
  // The raised ratio also scales the moved offset: ratio 1 and offset 0 give 1.5 * -150 = -225
  // pixels, so the picture moves up.
  if (d.side_view_overlay && style2) s *= 1.5f, o -= 150;
  const int32_t w = (int32_t)((float)(c.screen[1].right - c.screen[1].left) * s);
  const int32_t h = (int32_t)((float)(c.screen[1].bottom - c.screen[1].top) * s);
  CarImagePlacementV1 p;
  p.size = ImVec2((float)w, (float)h);
  p.uv0 = c.uv0[1], p.uv1 = c.uv1[1];
  const float left = (float)(c.centre[0] - w / 2), top = (float)(c.centre[1] - h / 2);
  if (d.side_view_overlay) {
    p.pos = ImVec2(left, top + (float)(int32_t)(dev + o * s));
  } else if (d.dual_view) {
    p.pos = ImVec2(left + (style2 ? 75.0f : 0.0f), top + dev);
  } else if (record.visible) {
    const rect_i16& t = c.screen[0];
    p.pos = ImVec2(t.left, t.top);
    p.size = ImVec2((float)(t.right - t.left), (float)(t.bottom - t.top));
    p.uv0 = c.uv0[0], p.uv1 = c.uv1[0];
  } else {
    return CarImagePlacementV1{};
  }
  p.drawn = true;
  return p;
}

// With refresh set nothing is drawn and only the cache is renewed. The first take is needed in
// both cases, because refresh_car_cache may return without writing.
void InsteadRenderCarImage(const VehicleImageSprite& record, bool refresh) {
  take_car_cache();
  if (refresh) {
    refresh_car_cache();
    return;
  }
  const CarImagePlacementV1 p = PlaceCarImage(record);
  if (!p.drawn) {
    QVX_LOG('!', "sw %d, top_visible %d, enable_dual, %d, enable_bvm ", 0, 0, 0);
    return;
  }
  ImGui::SetCursorPos(p.pos);
  ImGui::Image(qv::ImGuiTexture(record.texture), p.size, p.uv0, p.uv1, ImVec4(1, 1, 1, 1),
               ImVec4(0, 0, 0, 0));
}

// The dispatcher clears top_view_covered before each pass, so an overlay has to set it anew each
// time. In UI style 2, side 1 draws pictures 36 and 38 and side 2 draws 37 and 39; other styles
// use 31 to 34 in the same way. The vehicle comes last so that it lies on top.
void DrawBirdViewOverlayA() {
  DeviceUiV1().top_view_covered = true;
  const bool style2 = UiStyle() == 2;
  draw_mirrored_background(style2);
  const int32_t first = style2 ? 36 : 31;
  const uint8_t side = Trigger().turn_side;
  if (side == 1 || side == 2) {
    draw_numbered(first + side - 1);
    draw_numbered(first + side + 1);
  }
  InsteadRenderCarImage(Resources().vehicle_image, false);
}

// The tiles and rings are drawn for any turn side, the numbered pictures and the glow only for
// side 1 or 2. Side 2 uses the alternate set of the same numbers 23 to 26.
void DrawBirdViewOverlayB() {
  DeviceUiV1().top_view_covered = true;
  for (int32_t i = 0; i < 8; ++i) label_image("BVM_tile", i);
  for (int32_t i = 0; i < 2; ++i) label_image("BVM_ring", i);
  const uint8_t side = Trigger().turn_side;
  if (side == 1 || side == 2) {
    for (int32_t n = 23; n <= 26; ++n) draw_numbered(n, side == 2);
    label_image("BVM_glow", side - 1);
  }
  InsteadRenderCarImage(Resources().vehicle_image, false);
}

// The answer true tells the caller that an overlay takes the place of the view panel. Only bvm 0
// and 1 name an overlay; with other values the panel stays in use.
bool DrawChosenBirdViewOverlay(bool side_view_overlay) {
  const uint8_t bvm = UiState().settings.bvm;
  if (side_view_overlay && bvm == 0)
    DrawBirdViewOverlayB();
  else if (side_view_overlay && bvm == 1)
    DrawBirdViewOverlayA();
  else
    return false;
  return true;
}

// Each value is compared with its copy in logged and written out only when it differs, so a steady
// screen logs nothing.
void LogDeviceScreenChangesV1() {
  const QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  DeviceUiStateV1::Logged& seen = d.logged;
  if (ui.current_view_mode != seen.view) {
    seen.view = ui.current_view_mode;
    QVX_LOG('#', "requested view %d", (int)seen.view);
  }
  if (UiStyle() == 1 && ui.main_menu_popup != seen.bar_open) {
    seen.bar_open = ui.main_menu_popup;
    QVX_LOG('#', "menu bar %s", seen.bar_open ? "open" : "closed");
  }
  // The tab counts as -1 while the window is closed, so each opening logs its tab again.
  const int32_t tab = d.settings_shown ? (UiStyle() == 0 ? d.tab_style0 : d.tab_style2) : -1;
  if (d.settings_shown != seen.window) {
    seen.window = d.settings_shown;
    QVX_LOG('#', "setting window %s", seen.window ? "open" : "closed");
  }
  if (tab != seen.tab) {
    seen.tab = tab;
    if (tab >= 0) QVX_LOG('#', "setting window tab %d", (int)tab);
  }
  // UI style 0's rows are no pop-up: its page shows them in place
  const bool popup = UiStyle() != 0 && d.settings_shown && ui.popup_open;
  if (popup != seen.popup) {
    seen.popup = popup;
    if (popup)
      QVX_LOG('#', "settings popup open: menu item %d",
              UiStyle() == 2 ? (int)ui.style2_menu_item : (int)ui.style1_menu_item);
    else
      QVX_LOG('#', "settings popup closed");
  }
  const bool option = UiStyle() != 0 && d.popup_alpha > 0;
  if (option != seen.option_popup) {
    seen.option_popup = option;
    QVX_LOG('#', "option pop-up %s: button %d", option ? "shown" : "gone", (int)d.popup_button);
  }
}

// Smaller levels give larger colours: 1 gives 3, 4 gives 2, 8 gives 1 and 9 gives 0.
int32_t ParkingZoneColour(int32_t level) {
  if (level <= 1) return 3;
  if (level <= 4) return 2;
  if (level <= 8) return 1;
  return 0;
}

// Eight sensor levels become six zones, three for each row of four: levels 9, 5, 2, 1 become 0,
// max(1, 2) = 2 and 3. BuildPdcZoneColour reads the array as 3 * group + zone, so this order must
// stay.
void UpdateParkingColourZones() {
  const int32_t* z = Mcu().pdc_zone;
  auto c = [&](int i) { return ParkingZoneColour(z[i]); };
  // two sensors in one zone show the worse (larger) colour
  DeviceUiV1().colour_zones = {c(0), std::max(c(1), c(2)), c(3), c(4), std::max(c(5), c(6)), c(7)};
}
