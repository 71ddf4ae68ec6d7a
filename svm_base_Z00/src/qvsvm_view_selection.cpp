/*
 * Chooses a view mode from the role's or the normal list, a typed request, a trigger or the
 * turn-signal bits, sets the layer switches and passes the mode to ApplyViewMode. List selection
 * and triggers look the layers up in row tables, while typed requests switch the 3D view by the
 * screen mode. The signal view of UI styles 1 and 2 goes to ApplyBvmLayout instead. The routes
 * share QvUiState, which holds the list positions, the remembered mode and the signal bits.
 * InitViewModes has to run before the Selection functions return records.
 */
#include "qvsvm_view_selection.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

#include "driver/korvana.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_timer_service.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_orbit.h"
#include "qvsvm_view_switch.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render_resources.h"
#include "startup/qvsvm_startup.h"

namespace {

// The core whose views InitViewModes started, with the records it was handed. The records
// are the core's own and are read through it, so a record the core replaces is never used
// after it was freed.
const TQVSVM* g_views_of = nullptr;

// The global is loaded anew on each call, so code that tests the core and then uses it has to keep
// one pointer in a local.
TQVSVM* core() { return g_core.load(); }
// The null test matters: without it, no core and no started views would compare equal.
bool started(const TQVSVM* c) { return c && c == g_views_of; }

constexpr ViewLayers kShowTop2D = {1, 0, 1}, kShowTop3D = {1, 1, 0}, kShow2D = {0, 0, 1};
constexpr ViewLayers kShowAll = {1, 1, 1}, kShowTop = {1, 0, 0}, kShow3D = {0, 1, 0}, kShowNone = {0, 0, 0};

// Rows of ids lo..hi with their layers; the first row holding an id decides.
struct LayerRow {
  int32_t lo, hi;
  ViewLayers layers;
};

// A miss leaves out untouched. In kModeLayers id 43 falls in the row 42 to 43 and gives the top
// and 2D layers, while id 2 has no row and returns false.
bool find_layers(std::span<const LayerRow> rows, int32_t id, ViewLayers* out) {
  for (const LayerRow& r : rows)
    if (id >= r.lo && id <= r.hi) {
      *out = r.layers;
      return true;
    }
  return false;
}

// The per-mode table.
constexpr LayerRow kModeLayers[] = {
    {0, 0, kShow2D},      {9, 9, kShow2D},    {12, 12, kShow2D},    {49, 50, kShow2D},
    {1, 1, kShowTop2D},   {8, 8, kShowTop2D}, {42, 43, kShowTop2D}, {45, 48, kShowTop2D},
    {51, 52, kShowTop2D}, {6, 7, kShowNone},  {13, 16, kShowTop3D}, {20, 20, kShow3D},
    {53, 53, kShow3D},    {41, 41, kShow2D},  {44, 44, kShowTop},
};
// The role lists' modes.
constexpr LayerRow kRoleLayers[] = {
    {1, 1, kShowTop2D},   {8, 8, kShowTop2D}, {42, 43, kShowTop2D}, {45, 48, kShowTop2D},
    {51, 52, kShowTop2D}, {14, 15, kShowAll}, {41, 41, kShow2D},    {44, 44, kShowTop},
};
// The normal list's first-list modes (screen mode 1); other modes keep their layers.
constexpr LayerRow kNormalFirstLayers[] = {
    {1, 1, kShowTop2D}, {45, 45, kShowTop2D}, {14, 15, kShowAll},   {41, 41, kShow2D}, {44, 44, kShowTop},
    {8, 8, kShowTop2D}, {46, 48, kShowTop2D}, {51, 52, kShowTop2D}, {49, 50, kShow2D},
};
// The normal list's second-list modes.
constexpr LayerRow kNormalSecondLayers[] = {
    {1, 1, kShowTop2D},   {8, 8, kShowTop2D}, {42, 43, kShowTop2D}, {45, 45, kShowTop2D},
    {49, 52, kShowTop2D}, {41, 41, kShow2D},  {44, 44, kShowTop},
};

// Indexed by the reorder code, so the position of a pair is its meaning: code 2 gives 14 with the
// 3D view and 42 without it. A pair inserted in the middle would shift the codes after it.
constexpr ViewModePair kReorderPairs[] = {{1, 1},   {8, 8},   {14, 42}, {15, 43}, {44, 44},
                                          {45, 45}, {9, 9},   {53, 53}, {50, 50}, {51, 51},
                                          {49, 49}, {52, 52}, {13, 13}, {16, 16}, {0, 0}};

void set_view_visible(int index, int8_t on) {
  TQVSVM* c = core();
  if (c && on >= 0 && c->scene_views[index]) c->scene_views[index]->visible = (uint8_t)on;
}

// The 2D switch is held twice, in the renderer's switches and in the core's layer_2d. Both are
// written here so that they agree, and -1 returns before either is touched.
void set_layers(ViewLayers l) {
  set_view_visible(0, l.top);
  set_view_visible(1, l.view_3d);
  if (l.cam_2d < 0) return;
  Resources().switches.single_camera_view = l.cam_2d != 0;
  if (TQVSVM* c = core()) c->layer_2d = l.cam_2d != 0;
}

void set_gear_letter(char letter) {
  if (QV_VEHICLE_INPUT* s = CoreVehicleStatus()) s->gear = letter;
}

// The screen mode of the settings: 0 the 2D main screen, 1 with the 3D view, 2 the trailer.
uint8_t screen_mode() { return UiState().settings.view_mode; }

void remember(int32_t mode) {
  if (!IsTransientViewMode(mode)) UiState().remembered_view_mode = mode;
}

// The switch comes first because SetFront3DView reads the remembered mode to learn where the view
// comes from. Remembered first, mode 13 would see itself (13 >= 11) and take every entry for a
// change from a 3D mode.
void apply_and_remember(int32_t mode) {
  ApplyViewMode(mode, CoreVehicleSpec());
  remember(mode);
}

// A position in a list of n entries: one further when advancing; at or beyond the end it
// starts again.
void step_position(int32_t& position, size_t n, bool advance) {
  if (advance) ++position;
  // With three entries, position 2 advances to 3 and wraps to 0. An empty list also gives 0, so
  // the callers still have to check the position against their list.
  if (position < 0 || (size_t)position >= n) position = 0;
}

void show_trailer_screen() {
  set_layers({1, 0, 1});
  apply_and_remember(46);
}

// The role's lists, when the role or the consumer has its own; false for the normal list.
bool role_lists(std::vector<int32_t>* first, std::vector<int32_t>* second) {
  // The role is tested before the consumer, so a tractor or trailer keeps its own list for any
  // consumer. In each branch both lists have the same length, which lets one position serve either
  // of them.
  const std::string role = VehicleRole();
  TQVSVM* c = core();
  if (role == "Tractor") {
    *first = *second = {46, 47, 48};
  } else if (role == "Trailer") {
    *first = *second = {44};
  } else if (c && c->tune.consumer == "Torvan") {
    *first = {1, 14, 15, 8, 44};
    *second = {1, 42, 43, 8, 44};
  } else {
    return false;
  }
  return true;
}

void select_from_role_list(const std::vector<int32_t>& first, const std::vector<int32_t>& second,
                           bool advance) {
  QvUiState& ui = UiState();
  // Stepped before the trailer check, so the position moves on even while the trailer screen is
  // what gets shown.
  step_position(ui.role_position, second.size(), advance);
  if (screen_mode() == 2) return show_trailer_screen();
  const std::vector<int32_t>& list = screen_mode() == 1 ? first : second;
  // For the "Torvan" lists, position 2 gives 15 in screen mode 1 and 43 in screen mode 0. A
  // position outside the chosen list falls back to mode 1.
  const int32_t mode = (size_t)ui.role_position < list.size() ? list[(size_t)ui.role_position] : 1;
  ViewLayers layers;
  if (find_layers(kRoleLayers, mode, &layers)) set_layers(layers);
  apply_and_remember(mode);
}

void select_from_normal_list(bool advance) {
  std::vector<int32_t> first, second;
  NormalViewLists(&first, &second);
  QvUiState& ui = UiState();
  step_position(ui.normal_position, second.size(), advance);
  const size_t at = (size_t)ui.normal_position;
  // With no enabled entries both lists are empty and the position is 0, so the pair {1, 1} stands
  // in and mode 1 is shown.
  const ViewModePair entry =
      at < second.size() && at < first.size() ? ViewModePair{first[at], second[at]} : ViewModePair{1, 1};
  if (screen_mode() == 2) return show_trailer_screen();
  const bool with_3d = screen_mode() == 1;
  const int32_t mode = with_3d ? entry.first : entry.second;
  ViewLayers layers;
  const std::span<const LayerRow> rows = with_3d ? std::span<const LayerRow>(kNormalFirstLayers)
                                                 : std::span<const LayerRow>(kNormalSecondLayers);
  // A mode without a row is still applied, but the layers stay as the previous view left them;
  // mode 13 from the first list is such a case.
  if (find_layers(rows, mode, &layers)) set_layers(layers);
  apply_and_remember(mode);
}

// The view request's mode with the 3D view (screen mode not 0) or without it.
void request_view(int32_t with_3d, int32_t without_3d) {
  const int32_t mode = screen_mode() != 0 ? with_3d : without_3d;
  ApplyViewMode(mode, CoreVehicleSpec());
  // Written after the switch for the same reason as in apply_and_remember. The callers pass 1, 6,
  // 7, 8 and 13 to 16, none of them transient, so no check is needed before remembering.
  UiState().current_view_mode = UiState().remembered_view_mode = mode;
}

// Reverse requested: the orbit ends, and while event recordings are listed the screens over
// the view close and the role's view comes back.
void leave_screens_for_reverse() {
  QvUiState& ui = UiState();
  ui.orbit_active = false;
  SetKeyOverlayAlpha(0);
  TQVSVM* c = core();
  if (!c || c->record_video_type != 1) return;
  if (RecordVideos().player_open)
    CloseVideoPlayer();
  else
    ui.main_menu_popup = false;
  ui.update_taps = 0;
  ui.settings_window_on = false;
  ui.settings_tab = 1;
  ui.qvu_found = false;
  ui.update_error = 0;
  ui.record_list_open = false;
  // Applies the role's current entry without stepping the list. SetViewModeByType then requests
  // mode 16 or 8, so the entry restored here is not the mode that stays.
  SelectRoleViewMode(false);
}

void trailer_up_vector_x(float x) {
  TQVSVM* c = core();
  if (c && c->scene_views[0]) c->scene_views[0]->up.x = x;
}

}  // namespace

bool ViewModeLayers(int32_t id, ViewLayers* out) { return find_layers(kModeLayers, id, out); }

bool IsTransientViewMode(int32_t id) {
  return id == 0 || id == 4 || id == 5 || id == 9 || id == 12 || (id >= 20 && id <= 28);
}

bool ReorderCodePair(int32_t code, ViewModePair* out) {
  // The code is used directly as an array index, so both ends are checked. An unknown code leaves
  // out unwritten.
  if (code < 0 || code >= (int32_t)(sizeof kReorderPairs / sizeof kReorderPairs[0])) return false;
  *out = kReorderPairs[code];
  return true;
}

void NormalViewLists(std::vector<int32_t>* first, std::vector<int32_t>* second) {
  first->clear();
  second->clear();
  if (TQVSVM* c = core())
    for (const auto& [key, entries] : c->tune.reorder) {
      if (key != "normal") continue;
      for (const ReorderEntry& e : entries) {
        ViewModePair pair;
        // A skipped entry is left out of both lists at once. That keeps them equally long and
        // aligned, which select_from_normal_list needs because it reads both at one index.
        if (!e.enable || !ReorderCodePair(e.type, &pair)) continue;
        first->push_back(pair.first);
        second->push_back(pair.second);
      }
      break;
    }
  // Added at the end, so the positions of the configured entries don't shift when the player
  // opens. With no configured entries, 41 becomes position 0.
  if (RecordVideos().player_open) {
    first->push_back(41);
    second->push_back(41);
  }
}

// --- vehicle role ---

namespace {

template <class F>
auto under_core_mutex(F f) {
  // Without a core there is no mutex to take, and f runs unlocked. Otherwise the lock is held
  // until the result of f has been built.
  TQVSVM* c = core();
  if (!c) return f();
  std::lock_guard<CoreMutex> lock(c->mutex);
  return f();
}

}  // namespace

void SetVehicleRole(const char* role) {
  under_core_mutex([role] {
    UiState().vehicle_role = role ? role : "";
    return 0;
  });
}

std::string VehicleRole() {
  // Returns a copy made under the lock, so the caller's string doesn't change when another thread
  // sets the role.
  return under_core_mutex([] { return UiState().vehicle_role; });
}

// --- selection ---

void InitViewModes(QV_VEHICLE_SPEC*, QV_VEHICLE_INPUT*, QV_DISPLAY*) {
  // Marks the process core as started, which is what the Selection functions test. The parameters
  // are unused because the records are read through this core.
  g_views_of = core();
  OrbitState& orbit = Orbit();
  orbit.azimuth = 270;
  orbit.elevation = 30;
  orbit.radius = 8000;
  CamView2DState& cam = CamView2D();
  strncpy(cam.camera, "front", sizeof cam.camera - 1);
  // strncpy writes no terminator when the text fills the given length, so the last byte is set by
  // hand.
  cam.camera[sizeof cam.camera - 1] = 0;
  cam.mirror = 0;
  QvUiState& ui = UiState();
  std::fill(std::begin(ui.pdc_bytes), std::end(ui.pdc_bytes), 0);
  std::fill(std::begin(ui.pdc_previous), std::end(ui.pdc_previous), 0);
  std::fill(std::begin(ui.pdc_levels), std::end(ui.pdc_levels), 0);
  ApplyViewLayout("NORMAL  ");
  ui.current_view_mode = Core3dViewVisible() ? 13 : 1;
  if (UiStyle() == 2)
    InitViewPresetsStyle2();
  else
    InitViewPresets();
  ViewModeState& modes = ViewModes();
  modes.previous = 0;
  // Cleared before the first selection, because BeginViewModeSwitch raises the flag again.
  // Clearing it afterwards would lose the change to the start-up view.
  modes.changed = false;
  SelectRoleViewMode(false);
  GetTimerService().Start();
}

QV_VEHICLE_SPEC* SelectionSpec() {
  TQVSVM* c = core();
  return started(c) ? c->vehicle : nullptr;
}

bool ViewsSelectable(const TQVSVM* core) {
  // The last condition tests the process core, not the argument: it holds once InitViewModes has
  // started that core and it has a spec.
  return core && core->scene_views[0] && core->scene_views[1] && core->vehicle && core->input &&
         SelectionSpec();
}

const QV_VEHICLE_SPEC* CoreVehicleSpec() {
  TQVSVM* c = core();
  return c ? c->vehicle : nullptr;
}

QV_VEHICLE_INPUT* CoreVehicleStatus() {
  TQVSVM* c = core();
  return c ? c->input : nullptr;
}

bool Core3dViewVisible() {
  TQVSVM* c = core();
  return c && c->scene_views[1] && c->scene_views[1]->visible;
}

QV_VEHICLE_INPUT* SelectionStatus() {
  TQVSVM* c = core();
  return started(c) ? c->input : nullptr;
}
QV_DISPLAY* SelectionDisplay() {
  TQVSVM* c = core();
  return started(c) ? c->Display0() : nullptr;
}

void ResetViewSelection() { g_views_of = nullptr; }

void ApplyViewModeLayers(int32_t id) {
  ViewLayers layers;
  // An id without a row changes neither the layers nor the mode nor the remembered mode.
  if (!ViewModeLayers(id, &layers)) return;
  set_layers(layers);
  apply_and_remember(id);
}

int32_t SelectRoleViewMode(bool advance) {
  std::vector<int32_t> first, second;
  if (role_lists(&first, &second))
    select_from_role_list(first, second, advance);
  else
    select_from_normal_list(advance);
  return 1;
}

int32_t SetViewModeByType(int32_t type) {
  set_gear_letter(type == 3 ? 'R' : 'P');
  if (type == 3) leave_screens_for_reverse();
  // Has to follow leave_screens_for_reverse, whose role selection may set the layers itself. Type
  // 5 hides the 3D view in any screen mode.
  set_view_visible(1, type == 5 ? 0 : screen_mode() != 0 ? 1 : 0);
  switch (type) {
    case 1:
      request_view(15, 7);
      break;
    case 2:
      request_view(14, 6);
      break;
    case 3: {
      const QV_VEHICLE_SPEC* s = CoreVehicleSpec();
      // Without a spec the length 0 is passed, which SetViewParamOfDefaultState logs and rejects,
      // leaving the switches and the layout alone.
      SetViewParamOfDefaultState(s ? s->length : 0);
      request_view(16, 8);
      break;
    }
    case 4:
      request_view(13, 1);
      break;
    case 5:
      ApplyViewMode(9, CoreVehicleSpec());
      // Mode 9 is transient, so just the current mode is set and the remembered one survives for
      // the way back.
      UiState().current_view_mode = 9;
      break;
    case 6:
      // Replaces the 3D visibility set above: type 6 shows the top and 2D layers in any screen
      // mode.
      set_layers(kShowTop2D);
      ApplyViewMode(45, CoreVehicleSpec());
      UiState().current_view_mode = UiState().remembered_view_mode = 45;
      break;
    // An unknown type selects no mode, but the gear letter and the 3D visibility have already been
    // changed above.
    default:
      break;
  }
  return type;
}

int32_t ApplyTriggerViewMode(int32_t trigger) {
  const uint8_t screen = screen_mode();
  // The triggers are single bits, compared as whole values, so a combination such as 3 matches no
  // case. Trigger 2 gives mode 14 in screen mode 1, 47 in 2 and 42 otherwise.
  switch (trigger) {
    case 1:
      if (screen == 2) trailer_up_vector_x(0.002f);
      ApplyViewModeLayers(screen == 1 ? 15 : screen == 2 ? 48 : 43);
      break;
    case 2:
      if (screen == 2) trailer_up_vector_x(-0.002f);
      ApplyViewModeLayers(screen == 1 ? 14 : screen == 2 ? 47 : 42);
      break;
    case 4:
      // Leaves before the gear letter is set, so on the trailer screen this trigger has no effect
      // at all.
      if (screen == 2) break;
      set_gear_letter('R');
      ApplyViewModeLayers(8);
      break;
    case 8:
      ApplyViewModeLayers(screen == 2 ? 46 : 44);
      break;
    case 16:
      if (screen == 2) break;
      set_gear_letter('D');
      ApplyViewModeLayers(1);
      break;
    default:
      break;
  }
  return trigger;
}

void QueueTurnSignalCommand(uint8_t state) {
  // The last byte is the low 8 bits of the sum of bytes 2 to 5; the first two bytes are not
  // counted. For state 1 that is 0x12 + 0x25 + 0x01 = 0x38.
  const uint8_t sum = (uint8_t)(0x12 + 0x25 + state + 0x00);
  const uint8_t command[7] = {0x94, 0x05, 0x12, 0x25, state, 0x00, sum};
  SerialPort(kPortKrvn1).queue_send(command, sizeof command);
  SerialPort(kPortKrvn2).queue_send(command, sizeof command);
}

void SetTurnSignalView(int32_t signal) {
  QvUiState& ui = UiState();
  if (!ui.signal_view_on) return;
  if (signal == 0) {
    QueueTurnSignalCommand(0);
    // Signal 0 clears both direction bits, while 1 and 2 each add their own. Left followed by
    // right without an off between them leaves 3, which SelectSignalView treats as hazard.
    ui.signal_bits &= (uint8_t)~3u;
  } else if (signal == 1) {
    QueueTurnSignalCommand(1);
    ui.signal_bits |= 2;
  } else if (signal == 2) {
    QueueTurnSignalCommand(1);
    ui.signal_bits |= 1;
  }
  if (ui.gear != 1) SelectSignalView();
}

void SelectSignalView() {
  QvUiState& ui = UiState();
  const uint8_t bits = ui.signal_bits;
  const bool hazard = (bits & 3) == 3;
  if (UiStyle() == 0) {
    if (hazard || !(bits & 0x0B)) return;
    // Bit 2 is tested before bit 1, and type 4 is left for bit 8 alone. Signal 1 sets bit 2 and so
    // requests type 2: mode 14 with the 3D view, mode 6 without.
    SetViewModeByType(bits & 2 ? 2 : bits & 1 ? 1 : 4);
    return;
  }
  if (UiStyle() != 1 && UiStyle() != 2) return;
  if (!ui.signal_view_on || (bits & 4) || hazard || !(bits & 3)) return;
  // Comes before ApplyBvmLayout, which returns early while the 3D view is hidden. The -1 keeps the
  // 2D layer as it is.
  set_layers({1, 1, -1});
  static constexpr uint8_t kSignalCopies[kFrameSwitchCount] = {0, 0, 0, 0, 1, 0, 0, 1, 0, 0};
  std::copy(std::begin(kSignalCopies), std::end(kSignalCopies), FrameRender().set);
  ApplyBvmLayout();
}

void SyncGuideLineFlags() {
  if (TQVSVM* c = core()) SyncDisplaySwitches(c, FrameRender(), kSyncedSwitchCount);
}
