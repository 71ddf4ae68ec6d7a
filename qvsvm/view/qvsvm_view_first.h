#pragma once
// The first build's view requests: the view state it starts with, view selection by request
// type, triggered view modes, leaving a trigger view and the menu cursor. Loop thread, except
// the host's requests, which hold the core mutex for the whole call.
//
// What other parts of the core own is reached through FirstViewHooks, which start on this
// build's view switch and default state (or nothing where the core has no counterpart yet);
// tests put recorders in.
#include <cstdint>
#include <functional>

#include "qvx_types.h"

class TQVSVM;
class TQVView;
struct QV_VEHICLE_INPUT;
struct QV_VEHICLE_SPEC;

// First-build view ids used here.
enum : int32_t {
  kV1Front2d = 1,
  kV1RearLeft2d = 6,
  kV1RearRight2d = 7,
  kV1Rear2d = 8,
  kV1WideRear2d = 9,
  kV1Front3d = 13,
  kV1Left3d = 14,
  kV1Right3d = 15,
  kV1Rear3d = 16,
  kV1Left2d = 42,
  kV1Right2d = 43,
  kV1TopWide3d = 44,
  kV1TrailerAligned = 45,
  kV1TrailerLeft = 46,
  kV1TrailerRight = 47
};

struct FirstViewHooks {
  std::function<void(int32_t id)> switch_view;              // the first build's view-mode switch
  std::function<void(int32_t second)> apply_default_state;  // default state, second: animate
  std::function<void()> select_signal_view;                 // the turn signal's view
  std::function<void(int32_t id)> set_clock_view_angle;     // clock views 12 to 28
  std::function<void(int32_t key)> key_event_style1;        // front-panel keys, UI style 1
  std::function<void(int32_t key)> key_event_style2;        // UI style 2
  std::function<void(int32_t item)> place_menu_cursor;      // the on-device menu's cursor
  std::function<void(const uint8_t* message, size_t length)> dispatch_input;  // input messages
};
FirstViewHooks& FirstViewOps();
// Back to the defaults.
void ResetFirstViewOps();

// The first build's view selection state, process-wide: what the view requests, the gear view,
// the orbit and the on-device screens keep. The requested and last views are the UI state's
// current_view_mode and remembered_view_mode, the device setting `view_mode` (0 the 2D member
// of a view pair, else the 3D one) is its settings', the CAN gear index is Mcu()'s, the trigger
// state Trigger()'s, and the 3D view's enabled flag is its visible flag.
struct FirstViewState {
  // the view context InitViewStateV1 stores
  TQVSVM* core = nullptr;
  QV_VEHICLE_INPUT* status = nullptr;
  QV_VEHICLE_SPEC* spec = nullptr;  // null: the view switch takes the core's vehicle spec
  TQVView** views = nullptr;        // top view, 3D view
  bool initialised = false;
  bool main_menu_visible = true;
  bool side_view = false;
  bool clock_view_mode = false;
  float panel_fade = 1.0f;  // the 3D button panel
  bool render_flag = true;  // also cleared by a view request of type 3
  int32_t wide_view = 0;    // style 0 shows the clock views WIDE while 1
  // the on-device menu of the cursor sync
  int32_t menu_type = 0, last_menu_type = 0;
  int32_t menu_state = 0;
  float menu_fade = 0;
  bool menu_open = false;
  int32_t menu_cursor = 0;
};
FirstViewState& FirstView();

// Switches to v and remembers it as the last view unless the trigger state is 1 or v is a wide,
// dual or clock view.
void SwitchAndRememberV1(int32_t v);
int32_t SetViewModeByTypeV1(uint8_t type);
int32_t OnTriggerViewMode(int32_t v);
// The first build's host requests (their core mutex held by the caller).
int32_t SetTrigerViewModeV1(TQVSVM* core, int32_t code, int32_t variant);
int32_t SetViewModeV1(TQVSVM* core, int32_t type, int32_t screen);
int32_t LeaveTriggerViewV1();
void InitViewStateV1(TQVSVM* core, QV_VEHICLE_INPUT* status, QV_VEHICLE_SPEC* spec, TQVView** views);
void SyncMenuCursorV1();
// Four blanks with up to four characters of text over them, first character lowest; 1.
int32_t pixel_format_from_text(uint32_t* out, const char* text);

// The two scene views of the stored context (null before InitViewStateV1).
TQVView* FirstTopView();
TQVView* First3dView();
