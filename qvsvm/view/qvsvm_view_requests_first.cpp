// The first build's view requests: selection by request type, triggered view modes, leaving a
// trigger view, the start-up view state and the menu cursor.
#include <cstring>

#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "host/qvsvm_records.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_key_navigation.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_modes.h"
#include "qvsvm_view_orbit.h"
#include "qvsvm_view_selection.h"
#include "qvsvm_view_switch.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "view/qvsvm_view_first.h"
#include "view/qvsvm_view_modes_first.h"

namespace {

void set_visible(TQVView* v, bool on) {
  if (v) v->visible = on ? 1 : 0;
}

void set_3d(bool on) { set_visible(First3dView(), on); }

void set_gear_letter(char g) {
  if (QV_VEHICLE_INPUT* s = FirstView().status) s->gear = g;
}

void set_2d_flag(bool on) {
  if (TQVSVM* core = FirstView().core) core->layer_2d = on;
}

// The 3D view starts on the three-dimensional member of a view pair.
bool three_d() { return UiState().settings.view_mode != 0; }

// These ids are shown but never become the remembered view. SwitchAndRememberV1(9), for example,
// switches to 9 and leaves remembered_view_mode as it was.
bool transient_view(int32_t v) {
  return v == 0 || v == 4 || v == 5 || v == 9 || v == 12 || (v >= 20 && v <= 28);
}

// The turn side's view in UI style 0 (left 2, right 1).
void select_signal_view_style0() {
  // Only turn sides 1 and 2 select a view; with any other value the current view stays.
  if (UiStyle() != 0) return;
  const uint8_t side = Trigger().turn_side;
  if (side == 1) SetViewModeByTypeV1(2);
  if (side == 2) SetViewModeByTypeV1(1);
}

// The lambdas read FirstView().spec when they are called, not when the table is built, so the
// table may exist before InitViewStateV1 has stored the spec.
FirstViewHooks default_hooks() {
  FirstViewHooks h;
  h.switch_view = [](int32_t id) { SwitchViewModeV1(id, FirstView().spec); };
  h.apply_default_state = [](int32_t second) {
    // Without a spec there is no length to derive the default state from, so the call does
    // nothing.
    if (const QV_VEHICLE_SPEC* spec = FirstView().spec)
      SetViewParamOfDefaultStateV1(spec->length, second != 0);
  };
  h.select_signal_view = select_signal_view_style0;
  // the MCU's front-panel keys and input messages go to the shared key handling and dispatcher
  h.key_event_style1 = HandleKeyEventStyle1;
  h.key_event_style2 = HandleKeyEventStyle2;
  h.dispatch_input = DispatchInputEvent;
  return h;
}

// Switches in this file go through the hook table, so a replaced hook sees each of them and an
// empty one turns the switch into a no-op.
void switch_to(int32_t id) {
  if (FirstViewOps().switch_view) FirstViewOps().switch_view(id);
}

void apply_default_state(int32_t second) {
  if (FirstViewOps().apply_default_state) FirstViewOps().apply_default_state(second);
}

}  // namespace

// The table is built on the first call. Callers get a reference to the one shared instance, so an
// assignment through it affects all later switches.
FirstViewHooks& FirstViewOps() {
  static FirstViewHooks hooks = default_hooks();
  return hooks;
}

void ResetFirstViewOps() { FirstViewOps() = default_hooks(); }

FirstViewState& FirstView() {
  static FirstViewState state;
  return state;
}

// Null until InitViewStateV1 has stored the view array, so callers must check the result.
TQVView* FirstTopView() { return FirstView().views ? FirstView().views[0] : nullptr; }
TQVView* First3dView() { return FirstView().views ? FirstView().views[1] : nullptr; }

// While the trigger state is 1 the remembered view stays untouched, so a view shown for a trigger
// cannot replace the one chosen before it.
void SwitchAndRememberV1(int32_t v) {
  switch_to(v);
  if (Trigger().state != 1 && !transient_view(v)) UiState().remembered_view_mode = v;
}

// Sets the menu, gear letter, 3D visibility and side flag first, then picks the view. A type
// outside 1 to 5 still changes those four but switches nothing. The answer is the type itself, not
// the view id.
int32_t SetViewModeByTypeV1(uint8_t type) {
  FirstViewState& v = FirstView();
  v.main_menu_visible = true;
  set_gear_letter(type == 3 ? 'R' : 'P');
  if (type == 3) {
    v.clock_view_mode = false;
    v.panel_fade = 0;
  }
  // Type 5 has only a 2D view here, so the 3D view is hidden for it even when the 3D member of the
  // pairs is selected.
  set_3d(type != 5 && three_d());
  v.side_view = type == 1 || type == 2 || type == 5;
  int32_t id = -1;
  switch (type) {
    case 1:
      id = three_d() ? kV1Right3d : kV1RearRight2d;
      break;
    case 2:
      id = three_d() ? kV1Left3d : kV1RearLeft2d;
      break;
    case 3:
      // The default state rewrites the layout and the camera set, so it must come before the
      // switch below, which then puts the rear view on top of it.
      apply_default_state(1);
      id = three_d() ? kV1Rear3d : kV1Rear2d;
      break;
    case 4:
      id = three_d() ? kV1Front3d : kV1Front2d;
      break;
    case 5:
      // Returns before the common ending, so this branch sets the current view but does not itself
      // write remembered_view_mode.
      switch_to(kV1WideRear2d);
      UiState().current_view_mode = kV1WideRear2d;
      return type;
    default:
      return type;
  }
  switch_to(id);
  QvUiState& ui = UiState();
  ui.current_view_mode = id;
  if (Trigger().state != 1) ui.remembered_view_mode = id;
  return type;
}

// Ids outside the accepted set change nothing, yet the answer is 1 either way, so a caller cannot
// tell a refusal from it. An id that passes on the third comparison alone gets both the 3D view
// and the 2D layer switched off, leaving the top view visible.
int32_t OnTriggerViewMode(int32_t v) {
  const bool two_d = v == 1 || v == 8 || v == 42 || v == 43 || (v >= 45 && v <= 47);
  const bool surround = v >= 13 && v <= 16;
  if (!two_d && !surround && v != kV1TopWide3d) return 1;
  set_visible(FirstTopView(), true);
  set_3d(surround);
  set_2d_flag(two_d);
  SwitchAndRememberV1(v);
  return 1;
}

namespace {

// Both request functions answer 1 and change nothing until the core has its first view and
// InitViewStateV1 has stored a non-null status.
bool view_context_ready(TQVSVM* core) {
  const FirstViewState& v = FirstView();
  return core && core->scene_views[0] && v.initialised && v.status;
}

// The view of a trigger code in a request variant, -1 for a code outside the variant's list.
int32_t trigger_view(int32_t code, int32_t variant, char* gear, float* up_x, bool* side) {
  *side = false;
  // Variant 2 knows only codes 1, 2 and 8; code 4, a rear view in the other variants, gives -1
  // here. gear and up_x are written only by the codes that need them, so the caller must
  // initialise both.
  if (variant == 2) {
    if (code == 1 || code == 2) {
      *side = true;
      *up_x = code == 1 ? 0.002f : -0.002f;
      return code == 1 ? kV1TrailerRight : kV1TrailerLeft;
    }
    return code == 8 ? kV1TrailerAligned : -1;
  }
  switch (code) {
    case 1:
      *side = true;
      // Variant 1 alone selects the 3D side views; any other variant that gets this far takes the
      // 2D one.
      return variant == 1 ? kV1Right3d : kV1Right2d;
    case 2:
      *side = true;
      return variant == 1 ? kV1Left3d : kV1Left2d;
    case 4:
      *gear = 'R';
      return kV1Rear2d;
    case 8:
      return kV1TopWide3d;
    case 16:
      *gear = 'D';
      return kV1Front2d;
    default:
      return -1;
  }
}

}  // namespace

// The variant is stored and the main menu hidden before the code is judged, so an unknown code
// still has these two effects. Once the context is ready, the answer is the code, known or not.
int32_t SetTrigerViewModeV1(TQVSVM* core, int32_t code, int32_t variant) {
  if (!view_context_ready(core)) return 1;
  FirstViewState& v = FirstView();
  UiState().settings.view_mode = (uint8_t)variant;
  char gear = 0;
  float up_x = 0;
  bool side = false;
  const int32_t view = trigger_view(code, variant, &gear, &up_x, &side);
  v.main_menu_visible = false;
  if (view < 0) return code;
  if (side) v.side_view = true;
  if (gear) set_gear_letter(gear);
  // Only the two trailer side codes give a nonzero tilt; every other code leaves up.x at its last
  // value.
  if (up_x != 0) core->scene_views[0]->up.x = up_x;
  OnTriggerViewMode(view);
  return code;
}

int32_t SetViewModeV1(TQVSVM* core, int32_t type, int32_t screen) {
  if (!view_context_ready(core)) return 1;
  set_3d(false);
  set_2d_flag(true);
  // Must be stored before the call below, which reads it through three_d() to choose between 2D
  // and 3D. That call can also show the 3D view hidden two lines earlier.
  UiState().settings.view_mode = (uint8_t)(screen & 0xFF);
  // Only the low eight bits of the type count: 259 acts as type 3, and 3 is returned.
  return SetViewModeByTypeV1((uint8_t)type);
}

// The second build defines a function of the same name and signature, so a program can link only
// one of the two files.
int32_t HostSetViewMode(TQVSVM* core, int32_t type, int32_t screen) {
  return SetViewModeV1(core, type, screen);
}

int32_t HostSetTriggerViewMode(TQVSVM* core, int32_t trigger, int32_t screen) {
  return SetTrigerViewModeV1(core, trigger, screen);
}

// Undoes what a trigger view changed. In gear index 1 only the turn flag is cleared and the view
// stays.
int32_t LeaveTriggerViewV1() {
  McuSignals& m = Mcu();
  m.turn_active = 0;
  if (m.gear_index == 1) return 0;
  FirstViewState& v = FirstView();
  TriggerState& t = Trigger();
  v.main_menu_visible = true;
  v.side_view = false;
  apply_default_state(0);
  set_gear_letter(m.gear_index == 2 ? 'N' : m.gear_index == 3 ? 'D' : 'P');
  // In state 1 the view saved for the trigger is restored; in any other state the current view is
  // simply applied again.
  if (t.state == 1) {
    UiState().current_view_mode = t.saved_view;
    v.clock_view_mode = t.saved_clock_view;
  }
  const int32_t id = UiState().current_view_mode;
  // Id 11 matches neither test, so the 3D view keeps its visibility.
  if (id > 11) set_3d(true);
  if (id < 11) set_3d(false);
  if (TQVView* view3d = First3dView()) {
    // Must follow apply_default_state, whose preset places the 3D camera and would overwrite the
    // restored eye and target.
    memcpy(&view3d->eye, t.saved_eye, sizeof t.saved_eye);
    memcpy(&view3d->target, t.saved_target, sizeof t.saved_target);
  }
  if (id >= 12 && id <= 28 && FirstViewOps().set_clock_view_angle) FirstViewOps().set_clock_view_angle(id);
  SwitchAndRememberV1(id);
  // Set after the switch on purpose of order: while the state is still 1, SwitchAndRememberV1 does
  // not touch the remembered view.
  t.state = 4;
  return 0;
}

// The pointers are stored, not copied, so the objects and the view array must outlive their use
// through FirstView(). Entry 0 of the array serves as the top view and entry 1 as the 3D view.
void InitViewStateV1(TQVSVM* core, QV_VEHICLE_INPUT* status, QV_VEHICLE_SPEC* spec, TQVView** views) {
  FirstViewState& v = FirstView();
  v.core = core;
  v.status = status;
  v.spec = spec;
  v.views = views;
  v.initialised = true;
  Orbit() = OrbitState{270, 30, 8000};
  snprintf(CamView2D().camera, sizeof CamView2D().camera, "%s", "front");
  ApplyViewLayout("NORMAL  ");
  const TQVView* view3d = First3dView();
  UiState().current_view_mode = view3d && view3d->visible ? kV1Front3d : kV1Front2d;
  if (UiStyle() == 2)
    InitViewPresetsStyle2();
  else
    InitViewPresets();
  ClearDecodedCanState();
  const std::string role = VehicleRole();
  const bool tractor = role == "Tractor", trailer = role == "Trailer";
  // Only the two roles of a coupled vehicle go on to switch to a start view here; for any other
  // role the function ends with the state set above.
  if (!tractor && !trailer) return;
  set_visible(FirstTopView(), true);
  set_3d(false);
  set_2d_flag(tractor);
  const int32_t id = tractor ? kV1TrailerAligned : kV1TopWide3d;
  switch_to(id);
  if (Trigger().state != 1) UiState().remembered_view_mode = id;
}

namespace {

// t is the menu type being entered, p the one being left. Where from_sub is tested it wins: t 5
// gives 3 after p 9, 1 after p 4, 11 after p 1 and otherwise 4.
int32_t default_menu_item(int32_t t, int32_t p) {
  const bool from_sub = p >= 8 && p <= 14;
  switch (t) {
    case 0:
      return from_sub ? 3 : (p == 5 || p == 6) ? 1 : 4;
    case 2:
      return 1;
    case 4:
      return from_sub ? 3 : (p == 5 || p == 6) ? 1 : 0;
    case 5:
      return from_sub ? 3 : p == 4 ? 1 : p == 1 ? 11 : 4;
    case 6:
      return from_sub ? 3 : p == 4 ? 1 : p == 1 ? 4 : 5;
    case 7:
      return 4;
    case 8:
      return p == 9 ? 3 : p == 10 ? 4 : p == 11 ? 5 : p == 12 ? 6 : p == 14 ? 1 : 0;
    case 14:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

void SyncMenuCursorV1() {
  FirstViewState& v = FirstView();
  if (v.menu_type != v.last_menu_type) {
    const int32_t item = default_menu_item(v.menu_type, v.last_menu_type);
    // Updated only after the lookup, which needs the previous type; later calls with the same type
    // then leave the cursor where the user moved it.
    v.last_menu_type = v.menu_type;
    v.menu_cursor = item;
    if (FirstViewOps().place_menu_cursor) FirstViewOps().place_menu_cursor(item);
  }
  // State 7 moves to 8 when the menu is open, and 8 falls to 0 once the fade has run out. The else
  // keeps both steps from happening in one call. In clock view mode state 7 goes straight to 0.
  if (v.menu_state == 8 && v.menu_fade <= 0) {
    v.menu_state = 0;
  } else if (v.menu_state == 7) {
    v.menu_state = v.menu_open ? 8 : 0;
    if (v.clock_view_mode) v.menu_state = 0;
  }
}

// Packs up to four characters with the first in the lowest byte and pads with spaces: "NV12" gives
// 0x3231564E, and null text gives 0x20202020. Characters after the fourth are ignored.
int32_t pixel_format_from_text(uint32_t* out, const char* text) {
  uint8_t c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && text && text[i]; ++i) c[i] = (uint8_t)text[i];
  if (out) *out = (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24;
  return 1;
}
