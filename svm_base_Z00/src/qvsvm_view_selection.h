#pragma once
// Which named view mode the core shows when something other than the operator's menu asks:
// the host's view requests and triggers, the turn signals and the gear, the vehicle role and
// the consumer's view lists. The choice goes to the view-mode switch (ApplyViewMode) together
// with the three layer switches: T the top view, D the 3D view, S the 2D camera view. Loop
// thread; a host thread holds the core mutex for the whole call.
#include <cstdint>
#include <string>
#include <vector>

struct QV_DISPLAY;
struct QV_VEHICLE_INPUT;
struct QV_VEHICLE_SPEC;
class TQVSVM;

// --- tables ---

// The layer switches of a view mode; a switch of -1 keeps its value.
struct ViewLayers {
  int8_t top, view_3d, cam_2d;
  bool operator==(const ViewLayers&) const = default;
};
// The layers of the per-mode table; false for an id the table lacks.
bool ViewModeLayers(int32_t id, ViewLayers* out);
// The views 0, 4, 5, 9, 12 and 20 to 28: they are shown but never remembered.
bool IsTransientViewMode(int32_t id);
// The pair of view modes a reorder code adds (first list: screen mode 1; second: otherwise);
// false for an unknown code.
struct ViewModePair {
  int32_t first, second;
};
bool ReorderCodePair(int32_t code, ViewModePair* out);
// The two lists of the reorder table's "normal" key (enabled entries in order), with 41 added
// to both while the video player is open.
void NormalViewLists(std::vector<int32_t>* first, std::vector<int32_t>* second);

// --- the vehicle role ("Single", "Tractor", "Trailer"; empty reads as "Single") ---
// Under the core mutex when a core exists.
void SetVehicleRole(const char* role);
std::string VehicleRole();

// --- selection (loop thread) ---

// Once when the views are first rendered: the orbit, the 2D camera, the NORMAL layout, the
// start-up mode, the presets, the role's view, the timer service. The records are the
// process core's spec, status and display 0; the selection reads them through the core.
void InitViewModes(QV_VEHICLE_SPEC* spec, QV_VEHICLE_INPUT* status, QV_DISPLAY* display);
// The core's records once InitViewModes started its views (null before, for another core, or
// after ResetViewSelection).
QV_VEHICLE_SPEC* SelectionSpec();
QV_VEHICLE_INPUT* SelectionStatus();
QV_DISPLAY* SelectionDisplay();
// Forgets the kept records (a core that goes away, tests).
void ResetViewSelection();
// The core has its views, spec and status and InitViewModes has run: views can be selected.
bool ViewsSelectable(const TQVSVM* core);
// The process core's vehicle spec and status, and whether its 3D view is shown (null or false
// without a core).
const QV_VEHICLE_SPEC* CoreVehicleSpec();
QV_VEHICLE_INPUT* CoreVehicleStatus();
bool Core3dViewVisible();

// The layers of the table, then the switch for the listed ids; nothing for another id.
void ApplyViewModeLayers(int32_t id);
// The current entry of the role's list, or of the normal list (advanced first when advance is
// set); always 1.
int32_t SelectRoleViewMode(bool advance);
// A host view request or the signal view of UI style 0; answers the type.
int32_t SetViewModeByType(int32_t type);
// A host trigger; answers the trigger.
int32_t ApplyTriggerViewMode(int32_t trigger);
// Input message 58: 0 off, 1 left, 2 right. The turn-signal command goes to both KRVN links
// while the signal view is on.
void SetTurnSignalView(int32_t signal);
void SelectSignalView();
// The turn-signal command on the KRVN links: state 1 on, 0 off.
void QueueTurnSignalCommand(uint8_t state);

// Two-way sync of the engine's first eight display switches with the on-device UI's copies
// (the renderer's switch copies): a change of the copy wins while the engine's value stands
// still, a change of the engine's value goes to the copy.
void SyncGuideLineFlags();
