/*
 * Places images and buttons cut from a single atlas texture in an ImGui window. A widget turns its
 * layout rectangle into pixels, gets the texture corners from AtlasUv, has normalised turn a
 * negative size into a mirrored box, sets the cursor and submits the item. Buttons that follow the
 * pointer end in tool_button, and the label helpers resolve their rectangles before calling the
 * same widgets. Scale, transparency, pointer position and button look are read from the shared UI
 * state during each call, so they must be current by then.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "qvsvm_ui_widgets.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstring>

#include "host/qvsvm_core.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_ui_state.h"
#include "qvx/ui/qvx_imgui.h"
#include "startup/qvsvm_startup.h"

namespace {

const ImVec4 kHoverColour(0.7f, 0.7f, 0.7f, 1.0f);

// A rectangle times the UI scale, truncated to whole pixels.
ScreenRect scaled(const ScreenRect& r) {
  // The four values are cut separately, so a right edge can fall short: x 3 and width 3 at scale
  // 1.5 give 4 and 4, an edge at 8 rather than 9.
  const float s = UiState().ui_scale;
  return {(int32_t)((float)r.x * s), (int32_t)((float)r.y * s), (int32_t)((float)r.width * s),
          (int32_t)((float)r.height * s)};
}

bool scaled_style() { return UiStyle() == 1 || UiStyle() == 2; }

// The drawn box from a position and a size that may be negative (a mirrored image): the box
// then lies on the other side of the position and the texture corners swap.
struct Box {
  ImVec2 pos, size, uv0, uv1;
};
Box normalised(ImVec2 pos, ImVec2 size, ImVec2 uv0, ImVec2 uv1) {
  // The position moves before the sign flips, since it needs the negative size: x 100 with width
  // -40 becomes x 60 with width 40, and the horizontal texture corners trade places.
  if (size.x < 0) pos.x += size.x, size.x = -size.x, std::swap(uv0.x, uv1.x);
  if (size.y < 0) pos.y += size.y, size.y = -size.y, std::swap(uv0.y, uv1.y);
  return {pos, size, uv0, uv1};
}

// Whether the point lies in [x - m, x + w - m) × [y, y + h).
bool inside(float px, float py, const ScreenRect& r, float m) {
  // The margin shifts both edges left. A button mirrored with sx -1 passes its full width, so x
  // 100 and width 40 accept 60 up to but not including 100, which is where its box is drawn.
  return (float)r.x - m <= px && px < (float)(r.x + r.width) - m && (float)r.y <= py &&
         py < (float)(r.y + r.height);
}

// The tool button in the key-navigation look while the pointer is inside, else in look 0; a
// press sets orbit_skip.
bool tool_button(const char* label, const Box& box, bool pointer_inside) {
  QvUiState& ui = UiState();
  ImGui::SetCursorPos(box.pos);
  const ImVec4 tint(1, 1, 1, ui.style_alpha);
  const bool pressed =
      qv::ImageToolButton(label, qv::ImGuiTexture(CurrentUiAtlas().texture), box.size, box.uv0, box.uv1, tint,
                          pointer_inside ? ui.button_mode : 0, kHoverColour);
  // The press is reported either way; the pointer test decides just the look and this flag.
  if (pressed && pointer_inside) ui.orbit_skip = true;
  return pressed;
}

QvConfig checkbox_item(int32_t index, int32_t field, uint8_t value, const uint8_t* layout, int32_t first,
                       uint8_t QvConfig::*const* fields, int32_t field_count) {
  // Works on a copy: the shared settings stay as they are here, and a press takes effect when the
  // caller stores the returned value.
  QvConfig settings = UiState().settings;
  char label[32];
  snprintf(label, sizeof label, "checkbox %d", (int)index);
  // With first 3, index 5 stands for value 2: the box takes its alternate image while value is 2,
  // and a press writes 2.
  const bool selected = (int32_t)value == index - first;
  UiLabelRects r;
  if (!ResolveUiLabel(layout, label, 0, selected, &r)) return settings;
  if (!ImageButtonAtRect(label, r.screen, r.atlas, 1, 1)) return settings;
  // A field number outside the table leaves the copy as it was, changed included, even though the
  // button was pressed.
  if (field >= 0 && field < field_count) {
    settings.*fields[field] = (uint8_t)(index - first);
    settings.changed = 1;
  }
  return settings;
}

// Whether a position lies on display 0.
bool on_display(float x, float y) {
  const TQVSVM* core = g_core.load();
  const QV_DISPLAY* d = core ? core->Display0() : nullptr;
  return d && x >= 0 && y >= 0 && x < (float)d->width && y < (float)d->height;
}

}  // namespace

UiAtlas& CurrentUiAtlas() {
  static UiAtlas atlas;
  return atlas;
}

void AtlasUv(const AtlasRect& a, ImVec2* uv0, ImVec2* uv1) {
  const UiAtlas& atlas = CurrentUiAtlas();
  if (atlas.width == 0 || atlas.height == 0) {
    *uv0 = *uv1 = ImVec2(0, 0);
    return;
  }
  const float w = atlas.width, h = atlas.height;
  *uv0 = ImVec2(a.x0 / w, a.y0 / h);
  *uv1 = ImVec2(a.x1 / w, a.y1 / h);
}

void ImageLabeled(const char* label, ImTextureID texture, const ImVec2& size, const ImVec2& uv0,
                  const ImVec2& uv1, const ImVec4& tint) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  // The pushed label enters the hash of "#image", so that images with different labels get their
  // own ids.
  ImGui::PushID(label);
  const ImGuiID id = window->GetID("#image");
  ImGui::PopID();
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(bb);
  // ItemSize has already advanced the layout, so an image that is clipped away still takes up its
  // place.
  if (!ImGui::ItemAdd(bb, id)) return;
  ImVec4 colour = tint;
  colour.w *= UiState().style_alpha;
  if (colour.w <= 0) return;
  window->DrawList->AddImage(texture, bb.Min, bb.Max, uv0, uv1, ImGui::ColorConvertFloat4ToU32(colour));
}

ScreenRect PlacedRect(const ScreenRect& rect) { return scaled_style() ? scaled(rect) : rect; }

void ImageAtRect(const char* label, const ScreenRect& rect, const AtlasRect& atlas, const ImVec4& tint) {
  const ScreenRect r = PlacedRect(rect);
  ImVec2 uv0, uv1;
  AtlasUv(atlas, &uv0, &uv1);
  const Box box =
      normalised(ImVec2((float)r.x, (float)r.y), ImVec2((float)r.width, (float)r.height), uv0, uv1);
  ImGui::SetCursorPos(box.pos);
  ImageLabeled(label, qv::ImGuiTexture(CurrentUiAtlas().texture), box.size, box.uv0, box.uv1, tint);
}

bool ImageButtonAtRect(const char* label, const ScreenRect& rect, const AtlasRect& atlas, float sx,
                       float sy) {
  (void)sy;  // the height stays the rectangle's
  const ScreenRect r = scaled(rect);
  // trunc drops the fraction: 1.9 still gives one width, -1 a mirrored box of one width, and
  // anything between -1 and 1 a width of zero.
  const float w = (float)r.width * std::trunc(sx);
  ImVec2 uv0, uv1;
  AtlasUv(atlas, &uv0, &uv1);
  const Box box = normalised(ImVec2((float)r.x, (float)r.y), ImVec2(w, (float)r.height), uv0, uv1);
  const QvUiState& ui = UiState();
  const float m = sx < 0 ? (float)r.width : 0;
  return tool_button(label, box, inside(ui.pointer_pos[0], ui.pointer_pos[1], r, m));
}

bool ImageModeButtonAtRect(const char* label, const ScreenRect& rect, const AtlasRect& atlas, int32_t type,
                           float sx, float sy) {
  (void)sy;
  const ScreenRect r = scaled(rect);
  ImVec2 uv0, uv1;
  AtlasUv(atlas, &uv0, &uv1);
  const Box box = normalised(ImVec2((float)r.x, (float)r.y),
                             ImVec2((float)r.width * std::trunc(sx), (float)r.height), uv0, uv1);
  ImGui::SetCursorPos(box.pos);
  const int look = type == 1 ? 1 : type == 2 ? 7 : 0;
  return qv::ImageToolButton(label, qv::ImGuiTexture(CurrentUiAtlas().texture), box.size, box.uv0, box.uv1,
                             ImVec4(1, 1, 1, UiState().style_alpha), look, kHoverColour);
}

bool ImageButtonScaledAtRect(const char* label, bool disabled, const ScreenRect& rect, const AtlasRect& atlas,
                             float sx, float sy) {
  if (disabled) {
    ImageAtRect(label, rect, atlas, ImVec4(1, 1, 1, UiState().style_alpha));
    return false;
  }
  const ScreenRect r = scaled(rect);
  // Half of the lost size goes on each side: a width of 100 at sx 0.8 gives a shift of 10 and a
  // box of 80.
  const float dx = (1 - sx) * (float)r.width / 2, dy = (1 - sy) * (float)r.height / 2;
  const float w = std::trunc(sx * (float)r.width), h = std::trunc(sy * (float)r.height);
  ImVec2 uv0, uv1;
  AtlasUv(atlas, &uv0, &uv1);
  const Box box = normalised(ImVec2((float)r.x + dx, (float)r.y + dy), ImVec2(w, h), uv0, uv1);
  const QvUiState& ui = UiState();
  const float m = sx < 0 ? w : 0;
  return tool_button(label, box, inside(ui.pointer_pos[0] + dx, ui.pointer_pos[1] + dy, r, m));
}

QvConfig CheckboxItemStyle0(int32_t index, int32_t field, uint8_t value, const uint8_t* layout,
                            int32_t first) {
  // checkbox_item indexes this table by field, so its order gives the numbers their meaning, and
  // the count passed along must match its length.
  static uint8_t QvConfig::*const kFields[] = {&QvConfig::view_mode, &QvConfig::parking,
                                               &QvConfig::top_view,  &QvConfig::vehicle_color,
                                               &QvConfig::bvm,       &QvConfig::language};
  return checkbox_item(index, field, value, layout, first, kFields, 6);
}

QvConfig CheckboxItemStyle1(int32_t index, int32_t field, uint8_t value, const uint8_t* layout,
                            int32_t first) {
  static uint8_t QvConfig::*const kFields[] = {&QvConfig::view_mode, &QvConfig::top_view,
                                               &QvConfig::vehicle_color, &QvConfig::bvm, &QvConfig::language};
  return checkbox_item(index, field, value, layout, first, kFields, 5);
}

bool PointerMoved() {
  QvUiState& ui = UiState();
  const ImVec2 mouse = ImGui::GetCurrentContext() ? ImGui::GetIO().MousePos : ImVec2(-1, -1);
  const float pointer[2] = {ui.pointer_pos[0], ui.pointer_pos[1]};
  bool moved = true;
  if (on_display(mouse.x, mouse.y))
    moved = mouse.x != ui.mouse_previous[0] || mouse.y != ui.mouse_previous[1];
  // Runs second, so when both positions are on the display the pointer's result replaces the
  // mouse's; when neither is, moved stays true.
  if (on_display(pointer[0], pointer[1]))
    moved = pointer[0] != ui.pointer_previous[0] || pointer[1] != ui.pointer_previous[1];
  // Stored even when off the display, so the next call compares with the positions of this one.
  ui.mouse_previous[0] = mouse.x, ui.mouse_previous[1] = mouse.y;
  ui.pointer_previous[0] = pointer[0], ui.pointer_previous[1] = pointer[1];
  Drain3DTouchEvents();
  return moved;
}

void ReleaseUiButtonLayout(UiButtonLayout* pp) {
  QV_ASSERT(pp != NULL);
  if (pp->shared) qv::rcm_free(&pp->shared);
}

void InitUiGlyphs() {
  QvUiState& ui = UiState();
  GetScreenLayoutTable(ui.layout.data());
  UiLabelRects r;
  // Needs the table filled just above; if the label is not found, the earlier rectangles stay.
  if (FindUiLabel(ui.layout.data(), "format info", 0, false, &r)) {
    ui.format_info_rect = r.screen;
    ui.format_info_atlas = r.atlas;
  }
}

void LabelImage(const uint8_t* layout, const char* label, int32_t index, bool alternate, const ImVec4& tint) {
  UiLabelRects r;
  if (ResolveUiLabel(layout, label, index, alternate, &r)) ImageAtRect(label, r.screen, r.atlas, tint);
}

bool LabelButton(const uint8_t* layout, const char* label, int32_t index, bool alternate, float sx,
                 float sy) {
  UiLabelRects r;
  // The short circuit keeps r from being read before the label is resolved, so false means either
  // no label or no press.
  return ResolveUiLabel(layout, label, index, alternate, &r) &&
         ImageButtonAtRect(label, r.screen, r.atlas, sx, sy);
}

bool PointerInRect(const ScreenRect& rect) {
  const QvUiState& ui = UiState();
  return inside(ui.pointer_pos[0], ui.pointer_pos[1], scaled(rect), 0);
}
