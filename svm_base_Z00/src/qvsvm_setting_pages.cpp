/*
 * Draws the settings pages and turns presses on them into changed settings. Styles 1 and 2 share
 * draw_page, which works from a StyleSpec: entries records the pressed item, popup finds the menu
 * from it and draws its checkboxes, and confirm applies and saves on OK. Style 0 has no such popup
 * and applies changes as it draws its two rows. All of them edit the one `settings` copy in the UI
 * state, and the popup_open flag, which is only read here, decides what is shown and which entries
 * react.
 */
#include "qvsvm_setting_pages.h"

#include <cmath>
#include <cstdio>

#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvsvm_qv_config.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvx/qvx_core.h"
#include "qvx/ui/qvx_imgui.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "system/qvx_system.h"

namespace {

constexpr int kVehicleMenu = 2, kSignalMenu = 3, kLanguageMenu = 4, kNoMenu = 5;
constexpr int kLanguageField = 4;  // its change mark

// The result refers to *label itself, so the next call with the same label overwrites it; use a
// name before numbering another.
const std::string& numbered(std::string* label, const char* format, int n) {
  char text[64];
  snprintf(text, sizeof text, format, n);
  *label = text;
  return *label;
}

// What differs between UI styles 1 and 2: the entries, the item and step fields, the text spot.
struct StyleSpec {
  int first_entry, entries;  // entry numbers first_entry .. + entries - 1
  uint8_t QvUiState::*menu_item;
  uint8_t QvUiState::*popup_menu;
  int32_t QvUiState::*step;
  uint8_t no_item;
  bool entry_frames;  // the entries show a frame image (hover or normal)
  ImVec2 shadow, text;
};
// no_item lies just past the last possible menu: 5 - 0 here and 10 - 5 in kStyle2 both give 5,
// which open_menu answers as kNoMenu.
const StyleSpec kStyle1 = {0,
                           3,
                           &QvUiState::style1_menu_item,
                           &QvUiState::style1_popup_menu,
                           &QvUiState::style1_transparency_step,
                           5,
                           false,
                           {1031, 335},
                           {1030, 334}};
const StyleSpec kStyle2 = {5,
                           5,
                           &QvUiState::style2_menu_item,
                           &QvUiState::style2_popup_menu,
                           &QvUiState::style2_transparency_step,
                           10,
                           true,
                           {1379, 340},
                           {1378, 339}};

// The menu of the style's open item (0 to 4 from the first entry on); kNoMenu out of range.
int open_menu(const StyleSpec& s) {
  // In style 2, item 7 gives 7 - 5 = 2, the vehicle menu.
  const int menu = UiState().*s.menu_item - s.first_entry;
  return menu >= 0 && menu < kNoMenu ? menu : kNoMenu;
}

// A settings field's value for a popup menu (0xFF, matching no checkbox, for none).
uint8_t menu_value(int menu) {
  const QvConfig& c = UiState().settings;
  // The order must follow the menu numbers: index 2 serves kVehicleMenu, 3 kSignalMenu and 4
  // kLanguageMenu.
  const uint8_t values[5] = {c.view_mode, c.top_view, c.vehicle_color, c.bvm, c.language};
  return menu >= 0 && menu < 5 ? values[menu] : 0xFF;
}

void background(const uint8_t* layout, std::string* label) {
  for (int i = 0; i <= 3; ++i) LabelImage(layout, numbered(label, "setting window line %d", i).c_str());
  LabelImage(layout, numbered(label, "setting window line %d", 3).c_str(), 1);
}

// The menu entries: invisible buttons over the rows (disabled under a popup) and the value
// image of each row.
void entries(const StyleSpec& s, const uint8_t* layout, std::string* label) {
  QvUiState& ui = UiState();
  for (int e = 0; e < s.entries; ++e) {
    const int number = s.first_entry + e;
    const std::string& name = numbered(label, "arror ui %d", number);
    UiLabelRects r;
    if (!ResolveUiLabel(layout, name.c_str(), 0, false, &r)) continue;
    if (ImageButtonScaledAtRect(name.c_str(), ui.popup_open, r.screen, AtlasRect{}, 1, 1)) {
      ui.*s.menu_item = (uint8_t)number;
      ui.*s.popup_menu = (uint8_t)e;
      // Adding half a step before truncating rounds to the nearest tenth: 0.68 gives 7.3 and so
      // step 7. An alpha below 0.05 gives step 0.
      if (e == kVehicleMenu) ui.*s.step = (int32_t)std::trunc((VehicleTransparency() + 0.05f) * 10);
    }
    if (s.entry_frames) LabelImage(layout, name.c_str(), 0, PointerInRect(r.screen));
  }
  // A second pass, so the value images are drawn after the entry frames.
  for (int row = 0; row < s.entries; ++row) {
    const std::string& name = numbered(label, "select mode menu %d", row);
    UiLabelRects r;
    if (!ResolveUiLabel(layout, name.c_str(), 0, false, &r)) continue;
    LabelImage(layout, name.c_str(), ui.row_item[row], PointerInRect(r.screen));
  }
}

// OK: the popup ends, the settings are compared with the file, applied and saved; a language
// change stops the core; the vehicle menu stores the chosen transparency.
void confirm(const StyleSpec& s, int menu) {
  QvUiState& ui = UiState();
  ui.*s.menu_item = s.no_item;
  CompareQvConfigWithFile();
  ApplyQvConfigAndView(&ui.settings);
  // DrawSettingWindow clears the marks at the start of each frame, so a mark seen here was set
  // during this one. The steps below still run after the quit request.
  if (menu == kLanguageMenu && ui.settings_marks[kLanguageField])
    if (TQVSVM* core = g_core.load()) core->RequestQuit();
  ComputeRowItems(ui.settings, ui.row_item);
  // Step 7 is stored as 0.7; step 10 gives 1, the highest value StoreVehicleTransparency takes.
  if (menu == kVehicleMenu) StoreVehicleTransparency((float)(ui.*s.step) * 0.1f);
}

void checkboxes(int menu, const uint8_t* layout) {
  // The vehicle menu owns checkboxes 5 to 12 and the signal menu 2 to 4; the other menus share 0
  // and 1 and differ by the menu number passed along.
  const int first = menu == kVehicleMenu ? 5 : menu == kSignalMenu ? 2 : 0;
  const int last = menu == kVehicleMenu ? 12 : menu == kSignalMenu ? 4 : 1;
  // The menu's value is read again for each checkbox, so a change made by one is seen by those
  // after it.
  for (int item = first; item <= last; ++item)
    UiState().settings = CheckboxItemStyle1(item, menu, menu_value(menu), layout, first);
}

// The vehicle menu's transparency step, its text and its two buttons.
void transparency(const StyleSpec& s, const uint8_t* layout) {
  QvUiState& ui = UiState();
  // A reference into the UI state: the buttons change the step only, and the paint keeps its alpha
  // until confirm stores it.
  int32_t& step = ui.*s.step;
  const std::string text = std::to_string(step);
  const float size = 50 * ui.ui_scale;
  qv::DrawTextSized(s.shadow, size, IM_COL32(0, 0, 0, 200), text.c_str());
  qv::DrawTextSized(s.text, size, IM_COL32(227, 235, 241, 255), text.c_str());
  if (LabelButton(layout, "opacity_up") && step < 10) ++step;
  // The buttons keep the step within 1 to 10. A step of 0 from a very low alpha can be raised but
  // not reached again. The text above was made before the press, so it shows the new step in the
  // next frame.
  if (LabelButton(layout, "opacity_down") && step > 1) --step;
}

void popup(const StyleSpec& s, const uint8_t* layout, std::string* label) {
  // Read once: confirm resets the menu item, yet the rest of this frame still draws the menu that
  // was open.
  const int menu = open_menu(s);
  LabelImage(layout, "pop up back ground1");
  LabelImage(layout, "pop up back ground ");
  const std::string& title = numbered(label, "title %d", menu);
  LabelImage(layout, title.c_str(), 0);
  LabelImage(layout, title.c_str(), 1);
  if (LabelButton(layout, "OK btn")) confirm(s, menu);
  checkboxes(menu, layout);
  if (menu == kVehicleMenu) transparency(s, layout);
}

void draw_page(const StyleSpec& s, const uint8_t* layout, std::string* label) {
  background(layout, label);
  entries(s, layout, label);
  if (UiState().popup_open) popup(s, layout, label);
}

}  // namespace

void DrawSettingPageStyle0(const uint8_t* layout, std::string* label) {
  LabelImage(layout, numbered(label, "setting window line %d", 0).c_str());
  if (!UiState().popup_open) return;
  for (int row = 0; row < 2; ++row) {
    // Runs before each row's value is read, so a change made in row 0 is handled before row 1 is
    // drawn, and one made in row 1 at the next drawing.
    ApplyChangedQvConfigStyle0();
    const uint8_t value = GetQvConfigRowValue(row);
    // Row 0 has items 0 and 1, row 1 has items 2 and 3; both items of a row are compared with the
    // same value.
    for (int item = 2 * row; item < 2 * row + 2; ++item)
      UiState().settings = CheckboxItemStyle0(item, row, value, layout, 2 * row);
  }
}

void DrawSettingPageStyle1(const uint8_t* layout, std::string* label) { draw_page(kStyle1, layout, label); }
void DrawSettingPageStyle2(const uint8_t* layout, std::string* label) { draw_page(kStyle2, layout, label); }

float VehicleTransparency() { return VehicleRenderer().shell.color.w; }

bool StoreVehicleTransparency(float t) {
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  if (!(t >= 0 && t <= 1)) return false;
  VehicleRenderer().shell.color.w = t;
  const std::string path = plat_device_path(kVehicleTransparencyPath);
  if (!qv::write_float_file(path.c_str(), t))
    QVX_LOG('!', "vehicle transparency not saved to %s", path.c_str());
  return true;
}
