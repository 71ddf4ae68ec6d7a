#pragma once
// The on-device widgets: each places one image of the UI atlas (atlas B) at a screen rectangle
// of the layout table and, for buttons, tests the on-device pointer (`pointer_pos`) and takes the
// key-navigation look (`button_mode`). None keeps state of its own; the label is the item's
// identity. Loop thread only, inside a UI window. The label helpers at the end look the
// rectangles up in the label table first (qvsvm_ui_labels.h); an unresolved label draws nothing.
#include <imgui.h>

#include <cstdint>

#include "qvsvm_qv_config.h"
#include "qvsvm_ui_labels.h"

// The UI atlas as the widgets draw from it: its GL name and size (0 before it loads).
struct UiAtlas {
  uint32_t texture = 0;
  uint16_t width = 0, height = 0;
};
UiAtlas& CurrentUiAtlas();
// Texture corners of an atlas rectangle in the current atlas (zero for an atlas of no size).
void AtlasUv(const AtlasRect& atlas, ImVec2* uv0, ImVec2* uv1);

// An image at the cursor: the item id is "#image" seeded with the label; the tint's alpha is
// multiplied by `style_alpha`; nothing is drawn when the window skips items or the colour is
// fully transparent.
void ImageLabeled(const char* label, ImTextureID texture, const ImVec2& size, const ImVec2& uv0,
                  const ImVec2& uv1, const ImVec4& tint);
// A screen rectangle as the images place it: times `ui_scale` (whole pixels) in UI styles 1
// and 2, as it is in the others.
ScreenRect PlacedRect(const ScreenRect& rect);
// An atlas image at a screen rectangle (times `ui_scale` in UI styles 1 and 2).
void ImageAtRect(const char* label, const ScreenRect& rect, const AtlasRect& atlas, const ImVec4& tint);
// An image button at a screen rectangle times `ui_scale`, width w × trunc(sx); a negative sx
// mirrors it (the pointer counts left of x). Inside it draws in the look `button_mode` and a
// press sets `orbit_skip`; outside in look 0. Answers pressed.
bool ImageButtonAtRect(const char* label, const ScreenRect& rect, const AtlasRect& atlas, float sx, float sy);
// As ImageButtonAtRect with no pointer test: look 1 for type 1, 7 for type 2, else 0.
bool ImageModeButtonAtRect(const char* label, const ScreenRect& rect, const AtlasRect& atlas, int32_t type,
                           float sx, float sy);
// An image button scaled by (sx, sy) about its rectangle's centre; disabled it is a plain image
// and answers false.
bool ImageButtonScaledAtRect(const char* label, bool disabled, const ScreenRect& rect, const AtlasRect& atlas,
                             float sx, float sy);

// The settings fields a checkbox sets, UI style 0: 0 view_mode, 1 parking, 2 top_view,
// 3 vehicle_color, 4 bvm, 5 language; UI styles 1 and 2: 0 view_mode, 1 top_view,
// 2 vehicle_color, 3 bvm, 4 language. Other types change nothing.
// A settings checkbox "checkbox <index>": selected when value == index - first; a press sets the
// field of the type to index - first and `changed`. Answers the settings with the change.
QvConfig CheckboxItemStyle0(int32_t index, int32_t field, uint8_t value, const uint8_t* layout,
                            int32_t first);
QvConfig CheckboxItemStyle1(int32_t index, int32_t field, uint8_t value, const uint8_t* layout,
                            int32_t first);

// Whether the UI mouse or the on-device pointer moved since the last frame (true on the first
// call; a position off display 0 does not count), then the frame's queued 3D-view touch event.
bool PointerMoved();

// A row of buttons' layout record (the settings window's tabs): table references and values and
// a shared array; ReleaseUiButtonLayout drops the array's reference, freeing it at the last.
struct UiButtonLayout {
  uintptr_t words[14] = {};
  void* shared = nullptr;  // an rcm array (qv::rcm_*), or null
  int32_t values[2] = {};
};
void ReleaseUiButtonLayout(UiButtonLayout* layout);

// Copies the current UI style's screen layout into `layout` of the UI state (the renderer calls
// it once the UI atlas has loaded), with the memory-format popup's "format info" rectangles.
void InitUiGlyphs();

// Label helpers: image `index` of a label, from its alternate set when `alternate`, in the
// given layout table.
void LabelImage(const uint8_t* layout, const char* label, int32_t index = 0, bool alternate = false,
                const ImVec4& tint = ImVec4(1, 1, 1, 1));
bool LabelButton(const uint8_t* layout, const char* label, int32_t index = 0, bool alternate = false,
                 float sx = 1, float sy = 1);
// Whether the pointer lies in a screen rectangle times `ui_scale`.
bool PointerInRect(const ScreenRect& rect);
