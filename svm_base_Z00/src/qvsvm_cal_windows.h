#pragma once
// The calibration windows' process-wide state as far as the host's calibration requests use
// it, and the steps those requests share with the windows: widening the clip area to the
// vehicle, rescaling the model to the vehicle length, the confidence score of one camera and
// the auto-tune of the vehicle length. Loop thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "frame/qvsvm_action_outcome.h"
#include "qvx/image/qvx_rect_marker.h"
#include "qvx_types.h"

class TQVCamera;
class TQVSVM;
struct MarkerPoint;
struct MasterCalCamera;

constexpr int32_t kCalWindowCameras = 4;
constexpr int32_t kServiceMarkerSlots = 10;

// Calibration status codes of a camera, shown under its image.
enum : int32_t {
  kCalStatusIdle = 0,
  kCalStatusCalibrating = 1,
  kCalStatusPassed = 99,
  kCalStatusSucceeded = 100,
  kCalStatusCaptured = 101,
  kCalStatusFailed = -1,
  kCalStatusRejected = -2,
};

// A left press on a camera view: when (ms, 0 none) and where (image pixels).
struct CalPress {
  uint32_t time = 0;
  vec2_f32 position{0, 0};
};

// The calibration windows' state. The calibration method, the Ox4 base length and the
// selected model are the master-calibration store's (method, base_length_index,
// selected_source); "Service Manual" and the marker-positions-dirty flag are Operator()'s.
struct CalUiState {
  int32_t service_camera = -1;  // the camera whose service panel replaces the tabs; -1 none
  // Apply the calibration method again on the next frame. Written whole by the host's
  // threads, read by the loop thread.
  bool method_dirty = false;
  // Calibration status of each camera shown under its image (kCalStatus...).
  int32_t camera_status[4] = {0, 0, 0, 0};
  int32_t cal_tab = 0;           // 0 "Cam view", 1 "Params"
  int32_t font_size_index = 10;  // into "16", "18", .. "48"
  bool expert_mode = false;
  int32_t grid_columns = 2;
  int32_t user_capture_request = 0;    // 0 none, 1 raw capture, 2 auto tune, served next frame
  uint32_t last_calibration_mask = 0;  // failed cameras of the last "Detect" or capture, bit each
  int32_t blink[3] = {0, 0, 0};        // frames drawn with status 1, -1, -2
  int32_t hidden_tap_count = -1;
  bool first_open_done = false;
  bool snap_to_corner = true;
  bool zoom_open = false;
  CalPress user_press, master_press;
  bool zoom_dragging = false;  // the left button was held over the zoom image last frame
  bool camera_view_hovered = false;
  qv::rect_candidate service_markers[kCalWindowCameras][kServiceMarkerSlots] = {};
  int32_t service_marker_count[kCalWindowCameras] = {0, 0, 0, 0};
  // What the last button of a "Cam view" tab or service panel ended in, shown in its window.
  ActionOutcome action;
  // The user tab's marker state as last logged: it is logged when it changes.
  std::string user_marker_state;
  // The panels' millisecond clock; null: tick_now.
  uint32_t (*now_ms)() = nullptr;
};
CalUiState& CalUi();
uint32_t CalNow();

// --- the gesture that opens the expert sections and the engineering window ---

// Build settings with a run-time override (QVSVM_CAL_ACCESS_ENTRY, QVSVM_CAL_EXPERT_PRESSES,
// QVSVM_CAL_ENGINEERING_PRESSES); never logged. The entry is an index of the font-size list.
struct CalAccessSettings {
  int32_t entry;
  int32_t expert_presses;
  int32_t engineering_presses;
};
const CalAccessSettings& CalAccess();

// --- shared by the windows' units ---

// The cameras the windows show: at most four; 0 without a core.
int32_t CalCameraCount(const TQVSVM* core);
TQVCamera* CalCameraAt(const TQVSVM* core, int32_t i);
std::string CalUpper(const char* text);
// The record's projected positions of n points' physical positions, sized to n.
void CalProjectPoints(MasterCalCamera* rec, TQVCamera* cam, const MarkerPoint* points, int32_t n);

// --- the windows' decisions, apart from the drawing ---

constexpr int32_t kFontSizeCount = 17;
// Pixels of font-size entry i: 16 + 2 i.
inline float CalFontPixels(int32_t index) { return 16.0f + 2.0f * (float)index; }
inline float CalFontScale(int32_t index) { return CalFontPixels(index) / 18.0f; }
// Base length in millimetres of entry i: 400 + 200 i.
inline float CalBaseLength(int32_t index) { return (float)(index * 200 + 400); }

// Columns of the camera grid for n cameras in a W x H space, the first camera of aspect a
// (width / height; not positive or not finite counts as 1): the first c of the largest
// min(H / ceil(n / c), W / c / a).
int32_t CalGridColumns(int32_t n, float width, float height, float aspect);
// Aspect of a camera's area in pixels; 1 for a camera without pixels yet.
float CalCameraAspect(const TQVCamera* camera);
// Text appended to a camera name for a status, and the status colour (R, G, B packed as UI
// colour); blinking statuses count their counter up and show the text in alternate runs of 15.
struct CalStatusLook {
  const char* text;
  uint32_t colour;
};
CalStatusLook CalStatusLookOf(int32_t status, int32_t* counters, bool engineering);
// The search rectangle of exclusion ratios (left, top, right, bottom) over an iw x ih image:
// x0, y0, x1, y1 in image pixels, each side an even count.
rect_f32 CalSearchRect(const float ratios[4], float iw, float ih);
// The steering-limit row: the counter-clockwise limit, the current angle and the clockwise
// limit edited as one; writes back what changed.
void CalSteeringRowApply(const float row[3], float* ccw, float* current, float* cw);
// The gesture's count in a frame without the button: expert mode or the engineering switch
// inverted on the matching count; the count back to -1.
void CalEvaluateTapCount(int32_t* count, bool* expert, bool* engineering);
// The long press: over 500 ms with a point picked, the picked point takes the press position
// (snap on) or snaps to its corner (snap off); true when it fired (the press is then over).
bool CalLongPressDue(const CalPress& press, uint32_t now, int32_t picked);
void CalApplyLongPress(MasterCalCamera* record, CalPress* press, uint32_t now, bool snap);
// Mouse-wheel zoom keeping the image point under the pointer: new scale and pan.
struct CalPanZoom {
  float scale;
  vec2_f32 pan;
};
CalPanZoom CalWheelZoomAbout(CalPanZoom view, vec2_f32 pointer_in_view, float wheel);
// The zoom window's texture rectangle around the press position: (p - 0.2 zoom) / image, held
// to 0, and (p + 0.2 zoom) / image, held to 1.
rect_f32 CalZoomTextureRect(vec2_f32 press, vec2_f32 zoom_size, vec2_f32 image_size);
// Fine adjustment: the press position moved by 0.4 x (mouse - zoom image centre).
vec2_f32 CalFineAdjust(vec2_f32 press, vec2_f32 mouse, vec2_f32 centre);
// Resolved camera index of a number (negative counted from the end); -1 when it names none.
int32_t CalResolveCamera(int32_t index, int32_t count);

// --- calibration of all cameras ---

struct CalMethod {
  std::string name;
  std::function<float(MasterCalCamera*, TQVCamera*)> precheck;   // optional; 0: cannot calibrate
  std::function<float(MasterCalCamera*, TQVCamera*)> calibrate;  // the fit error in pixels
  int32_t retries = 0;                                           // below 1 counts as 1
  bool fit_clip = false;
  float extra_length = 0;
  int32_t mode = 0;  // 0, 2 calibrate; 0, 1 pre-check
};
struct CalResult {
  uint8_t first = 0, last = 0, failure_mask = 0, success = 0;
  float errors[4] = {0, 0, 0, 0};
  float seconds[4] = {0, 0, 0, 0};
};
// The smart library's marker validation as the calibration calls it (tests replace it).
using CalValidateFn = int32_t (*)(void* handle, uint64_t* results, int32_t count);
extern CalValidateFn g_cal_validate_rect_markers;
CalResult CalibrateAllCameras(const CalMethod* method);

// --- the service marker ---

// The service marker's rectangle in the camera's grey picture: up to 10 candidates into table
// with their count; true when the best lies in the lower half and its sizes add to at least
// the rectangle minimum size (else count 0). Its corners are refined to sub-pixel first.
bool DetectServiceMarker(TQVCamera* camera, qv::rect_candidate* table, int32_t* count);

// --- the windows ---

void DrawCalibrationParamsTab(float scale);
void DrawMasterCamViewTab();
void DrawUserCamViewTab();
void DrawUserServicePanel(float scale);
void DrawMasterServicePanel();

// Grows the vehicle description's clip rectangle evenly on both sides until it spans at least
// the vehicle's width and length.
void FitClipAreaToVehicle();
// Rescales the vehicle model to the description's length; on a change applies the calibration
// method, reloads the store's model caches and refills the view presets. false when the
// length is unchanged (nothing reloaded) or there is no model.
bool ApplyVehicleLengthToModel();

// Fits ("Smart": matches) camera index (negative: from the end of the camera list) to its
// record's marker points and answers the error, lower is better; 10000 without that camera.
// The store's current camera and the service panel become that camera.
float ComputeConfidenceScore(int32_t index);
// Measures the vehicle length on the two side cameras' markers at the given distances, rescales
// the model and re-fits every camera: "<length %.0f>" then ",<score %.2f>" per camera; the empty
// text when the current method is not "Smart".
std::string RunAutoTune(float front, float rear);
