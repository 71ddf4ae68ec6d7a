// The on-device overlays whose alphas the fade timers keep: the key overlay frames the item the
// keys focus, the cursor overlay marks the pointer, the menu-action overlay names the view the
// last menu action applied. Each is drawn only while its alpha is above 0, at that alpha, over
// the on-device pieces of the frame.
#include <imgui.h>

#include <cfloat>
#include <string>
#include <vector>

#include "host/qvsvm_core.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_screen_tables.h"
#include "qvsvm_setting_window.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_mode_state.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"

namespace {

constexpr float kFocusFrameWidth = 4, kCursorRadius = 14, kCursorWidth = 3, kBannerPadding = 10;
constexpr float kBannerTop = 20, kBannerFontSize = 32;
constexpr int32_t kKeyFocusMode = 8;  // `button_mode` while an item has the keys' focus

ImU32 colour(int r, int g, int b, float alpha) { return IM_COL32(r, g, b, (int)(alpha * 255.0f + 0.5f)); }

// The horizontal moves the keys give an item's pointer while the top view is on the left, in
// table pixels (qvsvm_menu_screens.cpp); 0 for none.
constexpr float kStyle2Moves[] = {0, -1200, -598}, kStyle1Moves[] = {0, -770, 514};

// Whether the pointer stands where the keys put it for the table rectangle: a touch that moved
// it elsewhere leaves the item without its frame.
bool pointer_on_item(const QvUiState& ui, int32_t style, const ScreenRect& r, float scale) {
  if (ui.pointer_pos[1] != (float)r.y * scale) return false;
  for (float move : style == 1 ? kStyle1Moves : kStyle2Moves)
    if (ui.pointer_pos[0] == ((float)r.x + move) * scale) return true;
  return false;
}

// The rectangle of the item the keys focus on the screen shown, at the pointer (the keys' place
// for it, shifts included) and in screen pixels; false without a keyed screen or item, or while
// the pointer stands elsewhere.
bool focused_item_rect(const QvUiState& ui, ImVec2* min, ImVec2* max) {
  const int32_t style = UiStyle();
  if ((style != 1 && style != 2) || !ui.key_navigation || ui.button_mode != kKeyFocusMode) return false;
  const QvUiState::KeyFocus& keys = style == 1 ? ui.style1_keys : ui.style2_keys;
  const int32_t stride = ScreenItemStride(style);
  // the keys remember the screen only from their second press on; the first one wakes the cursor
  const int32_t m = style == 1 ? CurrentMenuTypeStyle1() : CurrentMenuType();
  if (m < 0 || m >= kMaxScreens || keys.focus_item < 0 || keys.focus_item >= stride) return false;
  const std::vector<ScreenRect>& rects = ScreenTables(style).rects;
  const size_t r = (size_t)(kScreenSharedRects + stride * m + keys.focus_item);
  if (r >= rects.size()) return false;
  const float scale = style == 1 ? DisplayScale() : 1.0f;  // as the style's pointer positions
  if (!pointer_on_item(ui, style, rects[r], scale)) return false;
  *min = ImVec2(ui.pointer_pos[0], ui.pointer_pos[1]);
  *max = ImVec2(min->x + (float)rects[r].width * scale, min->y + (float)rects[r].height * scale);
  return true;
}

void draw_key_overlay(ImDrawList* list, const QvUiState& ui, float alpha) {
  ImVec2 min, max;
  if (!focused_item_rect(ui, &min, &max)) return;
  list->AddRect(min, max, colour(28, 97, 255, alpha), 0, 0, kFocusFrameWidth);
}

void draw_cursor_overlay(ImDrawList* list, const QvUiState& ui, float alpha) {
  const ImVec2 at(ui.pointer_pos[0], ui.pointer_pos[1]);
  // a white ring in a dark rim, seen on the bright and the dark parts of the views
  list->AddCircle(at, kCursorRadius, colour(0, 0, 0, alpha), 0, kCursorWidth + 2);
  list->AddCircle(at, kCursorRadius, colour(255, 255, 255, alpha), 0, kCursorWidth);
}

// The view mode's name on a dark plate, centred at the top of the core's first view.
void draw_menu_action_overlay(ImDrawList* list, float alpha) {
  const TQVSVM* core = g_core.load();
  const TQVView* top = core ? core->scene_views[0] : nullptr;
  const rect_i16 v = top ? top->viewport : rect_i16{0, 0, 0, 0};
  const int32_t mode = CurrentViewModeId();
  if (mode < 0) return;  // no view applied
  const std::string name = ViewModeName(mode);
  ImFont* font = ImGui::GetFont();
  const ImVec2 size = font->CalcTextSizeA(kBannerFontSize, FLT_MAX, 0, name.c_str());
  const ImVec2 text((float)(v.left + v.right) / 2 - size.x / 2, (float)v.top + kBannerTop);
  list->AddRectFilled(ImVec2(text.x - kBannerPadding, text.y - kBannerPadding),
                      ImVec2(text.x + size.x + kBannerPadding, text.y + size.y + kBannerPadding),
                      colour(0, 0, 0, alpha * 0.6f), kBannerPadding);
  list->AddText(font, kBannerFontSize, text, colour(255, 255, 255, alpha), name.c_str());
}

}  // namespace

void DrawUiOverlays() {
  const QvUiState& ui = UiState();
  const UiFadeState& fade = UiFade();
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (fade.menu_action.alpha > 0) draw_menu_action_overlay(list, fade.menu_action.alpha);
  if (fade.key.alpha > 0) draw_key_overlay(list, ui, fade.key.alpha);
  if (ui.cursor_alpha > 0) draw_cursor_overlay(list, ui, ui.cursor_alpha);
}
