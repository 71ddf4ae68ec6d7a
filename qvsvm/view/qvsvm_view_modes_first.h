#pragma once
// The first build's view machinery where it differs from the second's: its 48 view-mode
// names, its view-tune file (version 2, five members, backups), its view-mode switch, the
// offset table keyed by the mode with eye and look-at offsets for the corner views, the two
// zoom steps and the custom view file they are saved to (at once or three seconds after the
// last zoom press), and the small view steps of its on-device UI.
//
// Loop thread, except the delayed save's callable (the timer service's worker). The offset
// table and the zoom steps are changed only under CustomViewLock(); the save copies them under
// it.
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "scene/qvsvm_classes.h"

class TQVSVM;
class TimerService;
struct QV_VEHICLE_SPEC;

// --- names (ids 0 to 47) ---
std::string ViewModeNameV1(int32_t id);         // "UNKNOWN_VIEW_MODE" outside the table
int32_t ViewModeIdV1(const std::string& name);  // -1 for any other text

// --- the offset table and the zoom steps ---
struct ViewOffsetEntryV1 {
  int32_t id = 0;
  float vp_origin[2] = {0, 0};  // added to the single-camera parameters' translation
  float scale[2] = {0, 0};
  float direction[2] = {0, 0};
  float eye[4] = {0, 0, 0, 0};  // added to the 3D view's and the top view's eye (mm)
  float at[4] = {0, 0, 0, 0};   // added to their look-at points (mm)
};
using ViewOffsetTableV1 = std::map<int32_t, ViewOffsetEntryV1>;  // by view-mode id

// Below this 2D zoom step the top view's extent would reach 0 (at -10) or turn negative.
constexpr int32_t kMinZoom2D = -9;

struct CustomViewTuneV1 {
  ViewOffsetTableV1 offsets;
  int32_t zoom_2d = 0;  // widens or narrows the top view, 10 % of the length a step
  int32_t zoom_3d = 0;  // degrees added to V3D_WIDEVIEW's field of view
};
// The table and zoom steps; writers hold CustomViewLock().
CustomViewTuneV1& CustomViewV1();
std::mutex& CustomViewLock();
// The entry of an id, created zeroed (id 0) when missing. Holds the lock for the lookup only.
ViewOffsetEntryV1& ViewOffsetV1(int32_t id);
// The 2D zoom step, held at kMinZoom2D or above.
void SetZoom2D(int32_t step);
void SetZoom3D(int32_t step);

// Entries 0 to 10 with zero offsets, both zoom steps 0; starts the timer service's worker.
void InitViewOriginTablesV1();

// --- view-tune file, version 2 ---
// Reset first, then the file read: "version", "top_view_params" (version 1 in the old form),
// "model_params", "2dview_params", "blend_area"; a failing member ends the read, what was read
// before it stays. Silent.
void LoadViewTuneV1(TQVSVM* core, const char* path);
// Version 2 and the four members (fewer than two members: the file is deleted); false when it
// could not be written, the old file then whole.
bool SaveViewTuneV1(TQVSVM* core, const char* path);
// The calibration-tools config into the directory; with with_copy also the configuration file,
// the old "qvsvm_view_tune.qvt" renamed to a backup name ".bak.<local time>" (".1", ".2", ...
// appended while that name is taken) and the view-tune file written. Always 1.
int32_t SaveViewTuneWithBackup(TQVSVM* core, const char* directory, bool with_copy);
// The local time the backup names are stamped with (tests inject a fixed one; null: the clock).
void SetBackupClock(std::time_t (*now)());

// --- custom view file ---
constexpr const char* kCustomViewFileV1 = "/home/root/viewtunningtool.cvt.qvs";
constexpr const char* kCustomViewPlainFileV1 = "/home/root/viewtunningtool.cvt";
// "WHD" for a display 1920 pixels wide, else "HD".
const char* CustomViewResolutionV1(TQVSVM* core);
// The document's text (four-space indentation) of a copy of the table and the zoom steps.
std::string CustomViewTextV1(const CustomViewTuneV1& tune, const char* resolution);
// Encrypted with the package key into the path (committed); on failure to create it,
// "custom view save file open error" on standard output.
void SaveCustomViewTune(const char* path, const char* resolution);
// The encrypted file (device path), with the core's resolution.
void SaveCustomViewTuneV1();
// Reads a plain document into the table and zoom steps: false after the error stream's line
// ("JSON Parsing Error : ", "exception: "). A failure inside "2d" keeps the table; "top" and
// "3d" come after "2d" has replaced it. resolution gets "resolution" or "XX".
bool ReadCustomViewTextV1(const std::string& text, std::string* resolution);
// One custom view file (a name ending in ".qvs" is decrypted): false when it does not open or
// read.
bool LoadViewModesV1(const char* path, std::string* resolution);
// The plain file, else the encrypted one (device paths); the encrypted one is deleted when its
// resolution is not the display's (what it held stays in use).
void ValidateCustomViewTuneV1();

// --- delayed save ---
// Registers a one-shot timer 3000 ms from the service's clock; answers its id.
uint64_t RegisterOneShotTimer(TimerService& service, std::function<void()> callable);
uint64_t RegisterOneShotTimer(std::function<void()> callable);
// Cancels a pending save and registers a new one: one save three seconds after the last call.
void ScheduleCustomViewSave();
uint64_t PendingCustomViewSave();

// --- view-mode switch ---
void SwitchViewModeV1(int32_t mode, const QV_VEHICLE_SPEC* spec);
void SetViewParamOfDefaultStateV1(float length, bool animate);
// E = min(L / 2 + 5300, L (1 + 0.1 z)) with z the 2D zoom step; the trailer framing for 45 to 47.
void SetTopViewExtentV1(int32_t framing, const QV_VEHICLE_SPEC* spec);
float TopViewExtentV1(float length, int32_t zoom_2d);
// The corner sets of 2 to 7 with the mode's eye and look-at offsets; both fields of view 45.
void Set3DViewOfModeV1(int32_t mode);
// One step of the view tuning panel on the requested view's entry, then the switch again.
void ApplyTuningStep(int32_t panel_mode, int32_t direction);

// The view selection state these steps read and write is FirstView() (view/qvsvm_view_first.h).

void ApplyGearViewV1(float length, bool turn_active);
void SetOrbitCameraV1(const QV_VEHICLE_SPEC* spec, bool rederive, bool animate);
void ResetToNormalViewV1();
rect_i16 UpdateViewViewport(int32_t index);
