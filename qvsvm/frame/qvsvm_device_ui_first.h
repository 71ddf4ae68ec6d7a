#pragma once
// The first build's on-device screens: its menu bars (UI style 0's twelve-button bar and the
// six-button bar of UI styles 1 and 2), the option pop-up, the warning banner, the version texts
// of UI style 2, the per-frame refresh of the screen's overlay flags, the setting windows, the
// view panels with their common buttons, the bird-view overlays, the vehicle image over the top
// view and the parking-sensor colour zones. Loop thread, inside the on-device UI window that the
// first build's UI pass has begun; the widgets place atlas images by label (qvsvm_ui_labels.h).
#include <imgui.h>

#include <array>
#include <cstdint>

#include "qvsvm_qv_config.h"
#include "qvx_types.h"
#include "qvsvm_ui_labels.h"

struct VehicleImageSprite;

// The vehicle image's cache (taken once per run): display 0's centre, and for the top view [0]
// and the 3D view [1] the screen rectangle and the texture window (normalised viewport corners,
// vertical axis flipped).
struct CarImageCacheV1 {
  bool taken = false;
  int32_t centre[2] = {0, 0};
  rect_i16 screen[2] = {};
  ImVec2 uv0[2] = {}, uv1[2] = {};
};

// What these screens keep between frames, process-wide. Kept elsewhere: the requested, previous
// and last views (UiState()'s current_view_mode, previous_view_id, remembered_view_mode), the
// clock-view mode flag, the button-panel fade, the menu state and the main menu's visibility
// (FirstView()), the settings-window flag (`settings_window_on`), the menu-bar-open flag
// (`main_menu_popup`) and the option flags of the second build's menu actions.
struct DeviceUiStateV1 {
  // overlay flags, recomputed by the refresh every frame
  bool dual_view = false;
  bool wide_view = false;  // copied to FirstView().wide_view, which the view switch reads
  bool side_view_overlay = false;
  bool guide_2d = false;
  bool guide_3d_rear = false, guide_3d_front = false;
  bool trailer_3d = false;      // toggled by UI style 0's button 4
  bool parking_colour = false;  // the colour zones are computed and drawn this frame
  bool four_channel = false;    // view 41 is shown
  // the setting window
  bool settings_shown = false;
  bool settings_side_mark = false;  // opened while the side-view flag was set
  uint8_t tab_style0 = 1;           // 0 to 3
  uint8_t tab_style2 = 1;           // 0 to 2
  uint8_t settings_row = 6;         // UI style 0's settings row; 6 none
  // the view panels
  bool panel_touched = false;
  ScreenRect common_area{0, 0, 0, 0};  // where the common button was drawn
  // the bars and the pop-up
  bool menu_interaction = false;
  bool ui_activity = false;  // a bar button was pressed: the fade timers show the overlays
  float bar_offset = 0, arrow_offset = 0;
  int32_t popup_button = 0;  // the last pressed bar button
  float popup_alpha = 0;
  // the last two gear letters: 'N' right after 'R' or 'D' counts as that gear
  char gear_last = 0, gear_before = 0;
  // the parking-sensor display: 0 none, 1 green, 2 yellow, 3 red
  std::array<int32_t, 6> colour_zones{};
  bool top_view_covered = false;  // a bird-view overlay lies over the top view
  CarImageCacheV1 car_cache;
  // what the log last told of these screens (LogDeviceScreenChangesV1)
  struct Logged {
    int32_t view = -2;
    bool bar_open = false, window = false, popup = false, option_popup = false;
    int32_t tab = -1;
  } logged;
};
DeviceUiStateV1& DeviceUiV1();
void ResetDeviceUiV1();

// --- menus and pop-ups ---
// ImageAtRect with the cursor highlight (UI styles 1 and 2): one pixel smaller and tinted while
// `hover` is on and the pointer lies in the (own or scaled) rectangle.
void ImageAtRectHover(const char* label, const ScreenRect& rect, const AtlasRect& atlas, const ImVec4& tint,
                      bool hover, bool own_hover_rect, const ScreenRect& hover_rect);
// Buttons that answer a press only while the pointer lies inside them; the menu state is their
// look there.
bool ImageButtonAtRectHover(const char* label, ImTextureID texture, const ScreenRect& rect,
                            const AtlasRect& atlas, float sx, float sy);
bool ImageButtonScaledAtRectHover(const char* label, bool disabled, const ScreenRect& rect,
                                  const AtlasRect& atlas, ImTextureID texture, float sx, float sy);
void DrawMainMenuStyle0V1(bool button11_disabled);
struct MenuActionResultV1 {
  uint8_t bytes[16] = {};
};
MenuActionResultV1 HandleMenuActionStyle0V1(int32_t button);
void DrawMainMenuStyle2V1(bool area_disabled, bool buttons_only);
void DrawOptionPopupV1();
void DrawWarningMessageV1(bool side_view, bool dual_view, bool wide_view);
// The first build's settings apply: as the second build's when `changed` is set, then the
// requested view again (instead of the role view).
void ApplyQvConfigAndViewV1(QvConfig* settings);
// UI style 2's version texts: the header's two, or the nine info lines. True when drawn.
bool DrawVersionPopupV3(bool header);

// --- setting window, view panels, bird view, parking-sensor display ---
void RefreshUiStateStyle0V1();
void RefreshUiStateStyle2V1();
void DrawSettingWindowStyle0V1();
void DrawSettingWindowStyle2V1();
void DrawCommonButtonsV1(bool in3d);
// The requested view after the panel's buttons, or -1 when the panel draws nothing.
int32_t DrawViewPanelStyle0V1(bool in3d);
int32_t DrawViewPanelStyle2V1(bool in3d);
// One view button; true when pressed (the press switches to the view at once).
bool DrawViewButtonStyle0V1(bool selected, int32_t view, const ScreenRect& rect, const uint8_t* layout,
                            const char* label);
bool DrawViewButtonStyle2V1(bool selected, int32_t view, const ScreenRect& rect, const uint8_t* layout,
                            const char* label);
// The vehicle image over the top view (refresh false), or the cache's re-layout after the
// top-view side changed (refresh true, draws nothing).
void InsteadRenderCarImage(const VehicleImageSprite& record, bool refresh);
// Where refresh false draws the image: not drawn when the overlay flags and the record's
// top-view flag leave no place.
struct CarImagePlacementV1 {
  bool drawn = false;
  ImVec2 pos, size, uv0, uv1;
};
CarImagePlacementV1 PlaceCarImage(const VehicleImageSprite& record);
void DrawBirdViewOverlayA();
void DrawBirdViewOverlayB();
// The bird-view overlay the side-view mark and the BVM setting choose (B for 0, A for 1);
// false when neither applies and the caller draws its view panel instead.
bool DrawChosenBirdViewOverlay(bool side_view_overlay);
// A run's log of these screens: the requested view, UI style 1's bar opening and closing, the
// setting window, its tab and a settings pop-up, and the option pop-up, each once per change.
void LogDeviceScreenChangesV1();
// The six display zones from the MCU's eight zone levels.
void UpdateParkingColourZones();
// One zone level (level / 16 of the MCU's) as its colour: 0 none, 1 green, 2 yellow, 3 red.
int32_t ParkingZoneColour(int32_t zone_level);
