#include "qvsvm_setting_window.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/qvsvm_core.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_record_videos.h"
#include "qvsvm_setting_pages.h"
#include "qvsvm_system_menu.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_version_popups.h"
#include "qvx/qvx_core.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

// The window's and the list's background: one image (the label tables give both one place).
constexpr const char* kBackground = "setting window back ground UI";

// UI style 2's separator under the tabs: fixed atlas rows and place, times the UI scale.
constexpr ScreenRect kSeparatorRect{550, 118, 1334, 2};
constexpr AtlasRect kSeparatorAtlas{8, 2976, 1342, 2978};

std::string tab_label(int32_t tab) { return "setting window button " + std::to_string(tab); }

// The recorded-video tab needs the car standing: gear P or N.
bool gear_allows_record_list() {
  const TQVSVM* core = g_core.load();
  const char gear = core && core->input ? core->input->gear : 0;
  return gear == 'P' || gear == 'N';
}

const std::vector<RecordListEntry>& record_list_entries() {
  static const std::vector<RecordListEntry> entries = [] {
    static const char* const kNames[] = {
        "2022-03-03 AM 12:01:11", "2022-03-04 AM 13:02:11", "2022-03-05 AM 14:03:11",
        "2022-03-06 AM 15:04:11", "2022-03-07 AM 16:05:11", "2022-03-08 AM 17:06:12",
        "2022-03-09 AM 18:07:12", "2022-03-06 AM 19:08:12", "2022-03-07 AM 20:09:12",
        "2022-03-08 AM 21:10:12", "2022-03-09 AM 22:11:13"};
    std::vector<RecordListEntry> list;
    for (int32_t i = 0; i < 11; ++i) list.push_back({i + 1, kNames[i]});
    return list;
  }();
  return entries;
}

void draw_settings_page(const uint8_t* layout, std::string* label) {
  switch (UiStyle()) {
    case 0:
      DrawSettingPageStyle0(layout, label);
      break;
    case 1:
      DrawSettingPageStyle1(layout, label);
      break;
    case 2:
      DrawSettingPageStyle2(layout, label);
      break;
    default:
      break;
  }
}

// The page of a tab; `leave` says what tab 0 does: leave the menu mode, or (drawn once more
// before the list opens) only reset what leaving resets.
void draw_tab_page(uint8_t tab, const uint8_t* layout, std::string* label, bool leave) {
  switch (tab) {
    case kTabSettings:
      draw_settings_page(layout, label);
      break;
    case kTabSystem:
      DrawSystemMenuPage();
      break;
    case kTabSoftware:
      DrawSwInfoPage();
      break;
    case kTabLeave:
      if (leave)
        ToggleMenuMode();
      else
        ResetMenuLeavingFields();
      break;
    default:
      break;  // the list is drawn from the next frame on
  }
}

void draw_record_list_tab(const uint8_t* layout) {
  UiState().style_alpha = 1;
  if (UiStyle() == 2) LabelImage(layout, "draw set back ground ");
  LabelImage(layout, kBackground);
  DrawRecordVideoList(record_list_entries());
}

// Whether a tab other than the current one can be pressed.
bool tab_enabled(int32_t tab) {
  const QvUiState& ui = UiState();
  if (ui.popup_open) return false;
  return tab != kTabRecordList || gear_allows_record_list();
}

// The five tab buttons; a press makes its tab current (the recorded-video tab also opens the
// list and draws the page it leaves once more).
void draw_tabs(const UiButtonLayout& row, const uint8_t* layout, std::string* label) {
  QvUiState& ui = UiState();
  const auto* rects = static_cast<const UiLabelRects*>(row.shared);
  for (int32_t tab = 0; tab < row.values[0]; ++tab) {
    const bool current = tab == ui.settings_tab;
    UiLabelRects selected;
    if (current && !ResolveUiLabel(layout, tab_label(tab).c_str(), 0, true, &selected)) continue;
    const UiLabelRects& r = current ? selected : rects[tab];
    if (r.screen.width == 0 && r.screen.height == 0) continue;  // unresolved
    const bool disabled = current ? ui.popup_open : !tab_enabled(tab);
    if (!ImageButtonScaledAtRect(tab_label(tab).c_str(), disabled, r.screen, r.atlas, 1, 1) || current)
      continue;
    const uint8_t left = ui.settings_tab;
    ui.settings_tab = (uint8_t)tab;
    QVX_LOG('#', "settings tab %d", (int)tab);
    if (tab == kTabRecordList) {
      ui.record_list_open = true;
      draw_tab_page(left, layout, label, false);
    }
  }
}

}  // namespace

UiButtonLayout* CopyUiButtonLayout(UiButtonLayout* destination, const UiButtonLayout* source) {
  if (destination == source) return destination;
  void* shared = source->shared ? qv::rcm_ref(source->shared) : nullptr;
  if (destination->shared) qv::rcm_free(&destination->shared);
  memcpy(destination->words, source->words, sizeof destination->words);
  memcpy(destination->values, source->values, sizeof destination->values);
  destination->shared = shared;
  return destination;
}

UiButtonLayout BuildSettingTabLayout(const uint8_t* layout, uint8_t current_tab) {
  UiButtonLayout row;
  const uintptr_t screens = (uintptr_t)layout, atlas = (uintptr_t)(layout + kLayoutScreenBytes);
  row.words[0] = row.words[1] = screens;
  row.words[2] = row.words[3] = atlas;
  row.shared = qv::rcm_data(qv::rcm_alloc(kSettingTabCount, (uint16_t)sizeof(UiLabelRects)));
  if (!row.shared) return row;  // no memory: a row of no tabs
  auto* rects = static_cast<UiLabelRects*>(row.shared);
  for (int32_t tab = 0; tab < kSettingTabCount; ++tab) {
    rects[tab] = UiLabelRects{};
    ResolveUiLabel(layout, tab_label(tab).c_str(), 0, false, &rects[tab]);
  }
  row.values[0] = kSettingTabCount;
  row.values[1] = current_tab;
  return row;
}

void DrawSettingWindow() {
  QvUiState& ui = UiState();
  memset(ui.settings_marks, 0, sizeof ui.settings_marks);
  const uint8_t* layout = ui.layout.data();
  if (ui.settings_tab == kTabRecordList) {
    draw_record_list_tab(layout);
    return;
  }
  LabelImage(layout, kBackground);
  if (UiStyle() == 2)
    ImageAtRect("Draw Background line", kSeparatorRect, kSeparatorAtlas, ImVec4(1, 1, 1, 1));
  ui.style_alpha = 1;
  static std::string label;  // reused by the pages from frame to frame
  UiButtonLayout row = BuildSettingTabLayout(layout, ui.settings_tab);
  draw_tabs(row, layout, &label);
  draw_tab_page(ui.settings_tab, layout, &label, true);
  ReleaseUiButtonLayout(&row);
  label.clear();
}
