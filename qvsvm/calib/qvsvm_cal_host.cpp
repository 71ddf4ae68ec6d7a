// The host's calibration calls: loading a master calibration, the calibration parameters as
// JSON, manual calibration and auto-tune requests, camera reset, the calibration-state snapshot
// and the view-parameter pairs. They run on the host's threads: waits for frames come first,
// then the host-call lock (the core object stays), then the core mutex for the records.
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "view/qvsvm_view_tuning.h"
#include "system/qvx_system.h"

namespace {

using json = nlohmann::json;

// Result codes for the host, with 0 for success. An unusable text is 22 in qvsSetCalibrationParams
// but 122 in the manual and auto-tune calls.
constexpr int32_t kInvalid = 22, kRequestUnusable = 122, kNoCore = 126, kStateMismatch = 127;
// The view setters answer these for a missing core as well as for a missing text, so the host
// cannot tell the two apart by the code.
constexpr int32_t kViewTextMissing = 3, kModelTextMissing = 129;
constexpr int32_t kMaxCameras = 4;

// The core may hold more cameras than this answers; loops over the calibration records stop at
// four.
int32_t camera_count(const TQVSVM* core) { return std::min(qv::rcm_length(core->cameras), kMaxCameras); }
// The index is not checked here: callers keep it at 0 or more and below the length of the core's
// camera list.
TQVCamera* camera_at(const TQVSVM* core, int32_t i) { return static_cast<TQVCamera*>(core->cameras[i].data); }

// --- waits, before any lock ---

int32_t frame_now() { return HostFrameNow(); }

void sleep_1ms() {
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
}

// qvsLoadMasterFile's wait for frame 101, at most about a second.
void wait_for_frame_101() {
  // A negative frame number means there is nothing to wait for; qvsLoadMasterFile answers kNoCore
  // for it. A call that finds frame 100 or later goes on at once, one that starts at frame 40
  // waits until 101 shows.
  int32_t frame = frame_now();
  if (frame < 0 || frame >= 100) return;
  // The bound counts rounds, not time, so a frame counter that stands still cannot hold the host's
  // thread for good. A counter that turns negative on the way ends the wait too.
  for (int i = 0; i < 1000 && frame >= 0 && frame <= 100; ++i) {
    sleep_1ms();
    frame = frame_now();
  }
}

// Returned texts: one per getter and calling thread, valid until that thread's next call of
// the same getter.
const char* keep(std::string& slot, std::string text) {
  // The answer must point into the slot, not into text, which is gone when this returns. The
  // assignment ends the life of the pointer handed out before.
  slot = std::move(text);
  return slot.c_str();
}

// --- JSON values ---

const json* member(const json& object, const char* key) {
  // Anything but an object reads as "key absent", so callers can chain lookups without testing
  // types. A key whose value is JSON null still gives a pointer. The pointer leads into the parsed
  // document and is good only as long as that lives.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The script engine's integer conversion: fraction cut toward zero, NaN and non-numbers 0,
// values beyond the 32-bit range clamped.
int32_t to_i32(double v) {
  // NaN has to go first: it fails both range comparisons and would reach the cast, which is
  // undefined for it. Examples: 2.9 gives 2, -2.9 gives -2, 3e9 gives 2147483647.
  if (std::isnan(v)) return 0;
  if (v >= (double)INT32_MAX) return INT32_MAX;
  if (v <= (double)INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}
// An absent key, a text and a boolean all read as 0, so callers for whom absence matters test the
// pointer before they call this.
int32_t script_int(const json* v) { return v && v->is_number() ? to_i32(v->get<double>()) : 0; }
float number_or_nan(const json& v) { return v.is_number() ? v.get<float>() : NAN; }

// The last argument turns exceptions off: malformed text gives a discarded value, for which
// is_object() is false. The exports' single is_object() test therefore covers bad syntax, a wrong
// top-level type and a null text, which they pass as "".
json parse(const char* text) { return json::parse(text, nullptr, false); }

// --- parameters ---

json point_list(const vec2_f32* points, int32_t count, size_t stride) {
  // Starting from an explicit array makes an empty list come out as [] and not as null; points may
  // be null when count is 0.
  json list = json::array();
  for (int32_t i = 0; i < count; ++i) {
    // The stride is in bytes, so the same loop walks plain pairs and the img members inside larger
    // marker points.
    const vec2_f32* p =
        reinterpret_cast<const vec2_f32*>(reinterpret_cast<const char*>(points) + stride * (size_t)i);
    list.push_back({p->x, p->y});
  }
  return list;
}

// The host's distances as every record's overrides; a change rebuilds the points.
void apply_marker_distances(MasterCalStore& store, MasterCalCamera* record, float front, float rear) {
  // Exact comparison is enough: the distances passed in are whole numbers turned to float, or the
  // record's own values handed back. Equal ones skip the rebuild, which keeps points set by hand
  // in place.
  if (record->front_marker_override == front && record->rear_marker_override == rear) return;
  record->front_marker_override = front;
  record->rear_marker_override = rear;
  // The rebuild below brings the points up to date, so a pending one is settled with it. Point
  // positions have to be written after this call, not before it.
  store.markers_stale = false;
  ApplyCalMethod(store);
}

// One record as the host reads it, the marker points re-projected through its camera.
nlohmann::ordered_json camera_params(const TQVSVM* core, MasterCalCamera* record, int32_t i) {
  const int32_t count = qv::rcm_length(record->points);
  // The first element's address is taken, so an empty list must not get here. The projections land
  // in the record itself: reading the parameters replaces image positions set earlier.
  if (count > 0)
    camera_at(core, i)->MapPhyToStdCoord(&record->points[0].img.x, sizeof(MarkerPoint),
                                         &record->points[0].phy.x, sizeof(MarkerPoint), count, 3);
  // The ordered variant writes the keys in the order they are added here, not alphabetically.
  nlohmann::ordered_json c;
  // A null name becomes an empty text, since a JSON string cannot be built from a null pointer.
  c["camera_name"] = core->cameras[i].name ? core->cameras[i].name : "";
  c["marker_shape"] = record->marker_shape ? record->marker_shape : "";
  c["marker_cross_num"] = record->checker_points;
  c["marker_vertices_num"] = record->marker_points;
  c["marker_points"] = point_list(count ? &record->points[0].img : nullptr, count, sizeof(MarkerPoint));
  // The key must stay spelled as set_cameras_user_markers reads it. A NaN coordinate is written as
  // null and reads back as NaN.
  c["user_marker_vertics"] =
      point_list(record->user_markers, qv::rcm_length(record->user_markers), sizeof(vec2_f32));
  return c;
}

// Needs the core mutex held by the caller. Although it serves a getter it changes the store: it
// settles a pending rebuild, takes over the distances and re-projects the points.
std::string calibration_params(TQVSVM* core, float front, float rear) {
  MasterCalStore& store = *GetMasterCalStore();
  if (store.markers_stale) {
    store.markers_stale = false;
    ApplyCalMethod(store);
  }
  // Without a vehicle a zeroed copy stands in, so the keys are still present with 0 values.
  const QV_VEHICLE_SPEC spec = core->vehicle ? *core->vehicle : QV_VEHICLE_SPEC{};
  nlohmann::ordered_json out;
  out["cliprect_left"] = spec.cliprect.left;
  out["cliprect_top"] = spec.cliprect.top;
  out["cliprect_right"] = spec.cliprect.right;
  out["cliprect_bottom"] = spec.cliprect.bottom;
  out["vehicle_length"] = spec.length;
  out["camera_config_list"] = core->camera_type_names;
  out["camera_config_select"] = core->camera_type_selected;
  out["calibmat_config_list"] = core->marker_config_names;
  out["calibmat_config_select"] = core->marker_config_selected;
  // Cut to whole numbers like the setters' distances: 850.7 becomes 850, and asking again with the
  // same values causes no further rebuild.
  const float f = (float)to_i32(front), r = (float)to_i32(rear);
  nlohmann::ordered_json cameras = nlohmann::ordered_json::object();
  for (int32_t i = 0; i < camera_count(core); ++i) {
    MasterCalCamera* record = GetMasterCalCamera(&store, i);
    // The first missing record ends the list, so the text may name fewer cameras than the core
    // has.
    if (!record) break;
    apply_marker_distances(store, record, f, r);
    // The record is looked up anew because applying the distances may just have rebuilt the
    // store's data.
    cameras[std::to_string(i)] = camera_params(core, GetMasterCalCamera(&store, i), i);
  }
  out["camera"] = cameras;
  const MasterCalCamera* first = camera_count(core) > 0 ? GetMasterCalCamera(&store, 0) : nullptr;
  // Camera 0 speaks for all of them. The margins are read after the loop, which may have rebuilt
  // them.
  out["front_marker_dist"] = first ? to_i32(first->front_margin) : 0;
  out["rear_marker_dist"] = first ? to_i32(first->rear_margin) : 0;
  // Compact output. The replace handler substitutes bytes that are not valid UTF-8, for instance
  // in a camera name; the default handler would throw out of the exported call.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The four edges the text gives (absent ones keep theirs); an edge at the unset marker 2^31
// puts all four at the vehicle's defaults.
void set_clip_rect(QV_VEHICLE_SPEC* v, const json& params) {
  float* edges[] = {&v->cliprect.left, &v->cliprect.top, &v->cliprect.right, &v->cliprect.bottom};
  const char* keys[] = {"cliprect_left", "cliprect_top", "cliprect_right", "cliprect_bottom"};
  bool unset = false;
  for (int k = 0; k < 4; ++k) {
    if (const json* e = member(params, keys[k])) *edges[k] = (float)script_int(e);
    // script_int clamps large values to 2147483647, which as a float rounds up to 2147483648, so
    // any number from there up counts as the marker. An edge the text leaves out is tested too, by
    // the value it already has.
    unset = unset || *edges[k] == 2147483648.0f;
  }
  // For a width of 1900 and a length of 4800 this gives left -1150, top 5000, right 1150 and
  // bottom -200.
  if (unset) v->cliprect = {-v->width / 2 - 200, v->length + 200, v->width / 2 + 200, -200};
}

// The index is stored even when it is out of range; the configuration name then keeps its previous
// text.
void select_camera_config(TQVSVM* core, int32_t index) {
  core->camera_type_selected = index;
  if (index >= 0 && index < (int32_t)core->camera_type_names.size()) {
    qv::rcm_free(&core->camera_config);  // the copy does not release what it replaces
    qv::rcm_strdup(&core->camera_config, core->camera_type_names[(size_t)index].c_str());
  }
}

// Elements that are no arrays are dropped, and a missing or non-numeric coordinate becomes NaN:
// [[1,2],[3],"x"] yields (1,2) and (3,NaN).
void set_user_markers(MasterCalCamera* record, const json& vertices) {
  std::vector<vec2_f32> pairs;
  for (const json& e : vertices)
    if (e.is_array())
      pairs.push_back({e.size() > 0 ? number_or_nan(e[0]) : NAN, e.size() > 1 ? number_or_nan(e[1]) : NAN});
  // The old markers go before the size is looked at, so an empty list clears the record.
  qv::rcm_free(&record->user_markers);
  if (pairs.empty()) return;
  record->user_markers =
      static_cast<vec2_f32*>(qv::rcm_resize(&record->user_markers, (int32_t)pairs.size(), sizeof(vec2_f32)));
  if (record->user_markers) memcpy(record->user_markers, pairs.data(), pairs.size() * sizeof(vec2_f32));
}

// Cameras come either as an object with the keys "0", "1" and so on, as the getter writes them, or
// as an array by position. A camera without a vertex array keeps its markers, while an empty array
// clears them.
void set_cameras_user_markers(TQVSVM* core, const json& cameras) {
  if (!cameras.is_object() && !cameras.is_array()) return;
  MasterCalStore& store = *GetMasterCalStore();
  for (int32_t i = 0; i < camera_count(core); ++i) {
    const json* entry = cameras.is_object() ? member(cameras, std::to_string(i).c_str())
                                            : (i < (int32_t)cameras.size() ? &cameras[(size_t)i] : nullptr);
    const json* vertices = entry ? member(*entry, "user_marker_vertics") : nullptr;
    MasterCalCamera* record = GetMasterCalCamera(&store, i);
    if (vertices && vertices->is_array() && record) set_user_markers(record, *vertices);
  }
}

void set_calibration_params(TQVSVM* core, const json& params) {
  if (core->vehicle) set_clip_rect(core->vehicle, params);
  PushCoreCommand("RebuildProjSurfaces");
  // An absent selection reads as 0 and so picks the first camera type, unlike the marker
  // configuration below, where absence gives -1 and JSON null gives 0.
  select_camera_config(core, script_int(member(params, "camera_config_select")));
  const json* marker_config = member(params, "calibmat_config_select");
  core->marker_config_selected = marker_config ? script_int(marker_config) : -1;
  if (const json* cameras = member(params, "camera")) set_cameras_user_markers(core, *cameras);
}

// --- manual calibration ---

// "x,y" cut to 63 characters, empty pieces skipped, missing ones 0.
vec2_f32 manual_point(const std::string& text) {
  // Lenient, unlike guide_point: "12.5,,40" gives (12.5, 40), "7" gives (7, 0), and a piece that
  // is no number counts as 0.
  const std::vector<std::string> fields = SplitCommand(text.substr(0, 63));
  std::vector<std::string> pieces;
  for (const std::string& f : fields)
    if (!f.empty()) pieces.push_back(f);
  return {pieces.size() > 0 ? (float)atof(pieces[0].c_str()) : 0.0f,
          pieces.size() > 1 ? (float)atof(pieces[1].c_str()) : 0.0f};
}

// The marker vertices (after the chequerboard crossings) from element j on; what does not fit
// the record is left out.
void set_manual_points(MasterCalCamera* record, const json& points) {
  const int32_t count = qv::rcm_length(record->points);
  for (size_t j = 0; j < points.size(); ++j) {
    // With 48 crossings, element 2 goes to point 50. An element that is no text leaves its point
    // alone but still uses up its position. The 64-bit sum cannot overflow.
    const int64_t at = (int64_t)record->checker_points + (int64_t)j;
    if (at >= count) break;
    if (points[j].is_string()) record->points[at].img = manual_point(points[j].get<std::string>());
  }
}

// Absent distances keep the record's; an absent or non-positive length keeps the vehicle's.
void set_manual_request(TQVSVM* core, MasterCalCamera* record, const json& params) {
  MasterCalStore& store = *GetMasterCalStore();
  const json* length = member(params, "vehicle_length");
  // The vehicle length is taken even when the camera has no record.
  if (length && script_int(length) > 0 && core->vehicle) core->vehicle->length = (float)script_int(length);
  if (!record) return;
  const json* front = member(params, "marker_dist_front");
  const json* rear = member(params, "marker_dist_rear");
  // An absent distance hands the record its own value, so a request without distances compares
  // equal and rebuilds nothing. The points follow afterwards because a rebuild would overwrite
  // them.
  apply_marker_distances(store, record, front ? (float)script_int(front) : record->front_marker_override,
                         rear ? (float)script_int(rear) : record->rear_marker_override);
  const json* points = member(params, "points");
  if (points && points->is_array()) set_manual_points(record, *points);
}

// --- auto-tune ---

struct AutoTuneRequest {
  int32_t front = 0, rear = 0, length = 0;
  // Points into the parsed request, which must outlive this struct; null when the key is absent.
  const json* guide_points = nullptr;
};

// The three required numbers; false (logged) when one is absent or not a number.
bool read_auto_tune(const json& params, AutoTuneRequest* r) {
  // The two tables are matched by index, so a new number needs an entry in both and a higher loop
  // bound.
  int32_t* out[] = {&r->front, &r->rear, &r->length};
  const char* keys[] = {"marker_dist_front", "marker_dist_rear", "vehicle_length"};
  for (int k = 0; k < 3; ++k) {
    const json* v = member(params, keys[k]);
    if (!v || !v->is_number()) {
      QVX_LOG('!', "JSON parsing error: \"%s\" is no number", keys[k]);
      return false;
    }
    *out[k] = to_i32(v->get<double>());
  }
  r->guide_points = member(params, "guide_points");
  return true;
}

// The number before, respectively after the first comma; false when one does not read.
bool guide_point(const std::string& text, vec2_f32* at) {
  // The caller has made sure there is a comma. Without one, comma + 1 would wrap to 0 and both
  // parts would be the whole text.
  const size_t comma = text.find(',');
  const std::string parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  float v[2];
  for (int k = 0; k < 2; ++k) {
    char* end = nullptr;
    v[k] = strtof(parts[k].c_str(), &end);
    // strtof leaves end at the start when it reads nothing. Text after a number is ignored, so
    // "3,4,5" gives 3 and 4. The target is written only once both numbers have been read.
    if (end == parts[k].c_str()) {
      QVX_LOG('!', "Error in qvsAutoTune: no number in \"%s\"", parts[k].c_str());
      return false;
    }
  }
  *at = {v[0], v[1]};
  return true;
}

// One camera's guide points into its record's marker vertices; false at a wrong entry.
bool set_guide_points(MasterCalCamera* record, const json& points) {
  // Entries ahead of a wrong one are already in the record when this answers false.
  const int32_t count = qv::rcm_length(record->points);
  for (size_t i = 0; i < points.size(); ++i) {
    if (!points[i].is_string()) {
      QVX_LOG('!', "JSON parsing error: guide point %zu is no text", i);
      return false;
    }
    const std::string text = points[i].get<std::string>();
    const int64_t at = (int64_t)record->checker_points + (int64_t)i;
    // An empty text, one without a comma, or one past the record's points leaves things as they
    // are and the loop goes on, so a host can send "" for a vertex it does not want to move.
    if (text.empty() || text.find(',') == std::string::npos || at >= count) continue;
    if (!guide_point(text, &record->points[at].img)) return false;
  }
  return true;
}

// The caller holds the core mutex and has checked that there is a vehicle and that the length is
// positive. Length and distances are applied before the guide points are examined, so they stay
// applied when a wrong entry ends the call; the command is then not queued.
int32_t apply_auto_tune(TQVSVM* core, const AutoTuneRequest& r) {
  MasterCalStore& store = *GetMasterCalStore();
  core->vehicle->length = (float)r.length;
  // This must come before the guide points are written, since changed distances rebuild the
  // points.
  if (MasterCalCamera* first = camera_count(core) > 0 ? GetMasterCalCamera(&store, 0) : nullptr)
    apply_marker_distances(store, first, (float)r.front, (float)r.rear);
  const json* gp = r.guide_points;
  if (gp && !gp->is_null() && !gp->is_array()) {
    QVX_LOG('!', "JSON parsing error: \"guide_points\" is no array");
    return kRequestUnusable;
  }
  // JSON null has size 0 and so acts like an absent key. The size is capped before it is narrowed
  // to 32 bits: six entries with three cameras give min(4, 3) = 3.
  const int32_t cameras =
      std::min(gp ? (int32_t)std::min<size_t>(gp->size(), kMaxCameras) : 0, camera_count(core));
  for (int32_t i = 0; i < cameras; ++i) {
    const json& entry = (*gp)[(size_t)i];
    // Null keeps a camera's place in the array without touching its points.
    if (entry.is_null()) continue;
    MasterCalCamera* record = GetMasterCalCamera(&store, i);
    if (!entry.is_array()) {
      QVX_LOG('!', "JSON parsing error: guide points of camera %d are no array", i);
      return kRequestUnusable;
    }
    if (record && !set_guide_points(record, entry)) return kRequestUnusable;
  }
  // The tuning itself is only queued here, for example as "AutoTune,850,900"; the 0 below means
  // accepted, not finished.
  PushCoreCommand("AutoTune," + std::to_string(r.front) + "," + std::to_string(r.rear));
  return 0;
}

// --- calibration state ---

struct CalibrationState {
  // Filled and read back by position, in the order of state_members.
  float v[19];
};
static_assert(sizeof(CalibrationState) == 19 * sizeof(float));

struct CalibrationSnapshot {
  std::vector<CalibrationState> cameras;
  rect_f32 cliprect{};
};
// One snapshot for the whole process: each save replaces the one before.
CalibrationSnapshot& Snapshot() {
  static CalibrationSnapshot snapshot;  // the core mutex guards it
  return snapshot;
}

// The camera's members in the state's order.
std::vector<float*> state_members(TQVCamera* c) {
  // Saving and restoring both go through this list, which keeps their order the same. Its length
  // must match the state's array: 3 position, 3 angles, 2 centre, 1 fov, 4 axis, 4 curve and 2
  // scale values make 19. The pointers lead into the live camera.
  return {&c->pos.coord.x, &c->pos.coord.y,   &c->pos.coord.z,   &c->pos.yaw,    &c->pos.pitch,
          &c->pos.roll,    &c->lens.center.x, &c->lens.center.y, &c->lens.fov,   &c->lens.axis.x,
          &c->lens.axis.y, &c->lens.axis.z,   &c->lens.axis.w,   &c->lens.crv.x, &c->lens.crv.y,
          &c->lens.crv.z,  &c->lens.crv.w,    &c->scale.x,       &c->scale.y};
}

}  // namespace

// An item callback for a list of names, with a side effect: each name fetched also becomes the
// core's camera configuration. It takes no lock itself, and the text it hands out belongs to the
// list.
bool CameraConfigItemGetter(void* list, int32_t index, const char** out) {
  const auto* names = static_cast<const std::vector<std::string>*>(list);
  if (!names || index < 0 || index >= (int32_t)names->size()) return false;
  TQVSVM* core = g_core.load();
  if (core) {
    qv::rcm_free(&core->camera_config);
    qv::rcm_strdup(&core->camera_config, (*names)[(size_t)index].c_str());
  }
  if (out) *out = (*names)[(size_t)index].c_str();
  return true;
}

// --- exports ---

QVS_API int32_t qvsLoadMasterFile(const char* directory, const char* tools_path) {
  if (!directory || !tools_path) {
    QVX_LOG('!', "qvsLoadMasterFile without a directory or tools path");
    return kInvalid;
  }
  // Tested before the wait, so a host without a running core gets its answer at once.
  if (frame_now() < 0) return kNoCore;
  wait_for_frame_101();
  // Taken after the wait, so no lock is held while frames pass, and before the core pointer is
  // read, so the core cannot go away between reading and using it.
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  MasterCalStore& store = *GetMasterCalStore();
  // The paths are in the store before the load command is queued, so whoever runs the command
  // finds them set.
  store.master_file = std::string(directory) + "/" + kMasterFileName;
  store.master_folder = std::string(directory) + "/";
  PushCoreCommand("LoadMasterFile");
  PushCoreCommand(std::string("LoadCalibrationToolsConfig,") + tools_path);
  return 0;
}

QVS_API const char* qvsGetCalibrationParams(float front, float rear) {
  static thread_local std::string text;
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return nullptr;
  std::lock_guard<CoreMutex> lock(core->mutex);
  return keep(text, calibration_params(core, front, rear));
}

QVS_API int32_t qvsSetCalibrationParams(const char* text) {
  // Parsing needs nothing from the core, so it is done before any lock is taken.
  const json params = parse(text ? text : "");
  if (!params.is_object()) {
    QVX_LOG('!', "Failed to parse JSON or JSON is not an object!");
    return kInvalid;
  }
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  set_calibration_params(core, params);
  return 0;
}

QVS_API int32_t qvsManualCalibration(int32_t camera, const char* text) {
  const json params = parse(text ? text : "");
  if (!params.is_object()) {
    QVX_LOG('!', "qvsManualCalibration: the request is no JSON object");
    return kRequestUnusable;
  }
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  // Without a record only the vehicle length is taken from the request; the command is queued all
  // the same, with the camera number as given.
  set_manual_request(core, camera_count(core) > 0 ? GetMasterCalCamera(GetMasterCalStore(), camera) : nullptr,
                     params);
  PushCoreCommand("ManualCalibration," + std::to_string(camera));
  return 0;
}

QVS_API int32_t qvsAutoTune(const char* text) {
  const json params = parse(text ? text : "");
  AutoTuneRequest request;
  if (!params.is_object()) {
    QVX_LOG('!', "JSON parsing error: the request is no JSON object");
    return kRequestUnusable;
  }
  if (!read_auto_tune(params, &request)) return kRequestUnusable;
  // The length has been cut to a whole number by now, so 0.9 counts as 0 and is refused.
  if (request.length <= 0) {
    QVX_LOG('!', "qvsAutoTune: vehicle length %d refused", request.length);
    return kRequestUnusable;
  }
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  // Only the lock makes this test meaningful; apply_auto_tune uses the vehicle without checking it
  // again.
  if (!core->vehicle) return kRequestUnusable;
  return apply_auto_tune(core, request);
}

QVS_API int32_t qvsResetCal(int32_t camera) {
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  const int32_t n = qv::rcm_length(core->cameras);
  // Negative numbers count from the end: with 4 cameras, -1 is camera 3, while -5 becomes -1 and
  // is ignored. A number that fits no camera still answers 0.
  const int32_t index = camera < 0 ? camera + n : camera;
  if (camera < camera_count(core) && index >= 0 && index < n) cal_load_camera_params(camera_at(core, index));
  return 0;
}

QVS_API int32_t qvsSaveCalibrationState() {
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  CalibrationSnapshot& s = Snapshot();
  s.cameras.clear();
  for (int32_t i = 0; i < camera_count(core); ++i) {
    CalibrationState state{};
    const std::vector<float*> m = state_members(camera_at(core, i));
    for (size_t k = 0; k < m.size(); ++k) state.v[k] = *m[k];
    s.cameras.push_back(state);
  }
  // Without a vehicle the rectangle of an earlier save stays in the snapshot.
  if (core->vehicle) s.cliprect = core->vehicle->cliprect;
  return 0;
}

QVS_API int32_t qvsRestoreCalibrationState() {
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  const CalibrationSnapshot& s = Snapshot();
  // Tested before anything is written, so a mismatch changes nothing. With cameras present but no
  // save made yet, the empty snapshot ends here too.
  if ((int32_t)s.cameras.size() != camera_count(core)) return kStateMismatch;
  if (core->vehicle) core->vehicle->cliprect = s.cliprect;
  for (int32_t i = 0; i < camera_count(core); ++i) {
    TQVCamera* camera = camera_at(core, i);
    const std::vector<float*> m = state_members(camera);
    for (size_t k = 0; k < m.size(); ++k) *m[k] = s.cameras[(size_t)i].v[k];
    // Called once all 19 values are in, so that what the camera derives from them never mixes old
    // and new ones.
    camera->Update();
  }
  PushCoreCommand("RebuildProjSurfaces");
  return 0;
}

// --- view parameters ---
// The setters take the core mutex themselves and let go of it before they queue or wait.

QVS_API const char* qvsGetTopViewParams(int32_t flag) {
  static thread_local std::string text;
  // The frame wait comes before the host-call lock, as in the other view getters, so other host
  // calls are not held up by it.
  WaitForNextFrame();
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  return GetTopViewParams(core, flag != 0, &text) ? text.c_str() : nullptr;
}

QVS_API int32_t qvsSetTopViewParams(const char* text) {
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!text || !core) return kViewTextMissing;
  return SetTopViewParams(core, text);
}

QVS_API const char* qvsGetModelParams() {
  static thread_local std::string text;
  WaitForNextFrame();
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return nullptr;
  return keep(text, ModelParamsText(core));
}

QVS_API int32_t qvsSetModelParams(const char* text) {
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!text || !core) return kModelTextMissing;
  return SetModelParams(core, text);
}

QVS_API const char* qvsGet2DViewParams() {
  static thread_local std::string text;
  WaitForNextFrame();
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  return Get2DViewParams(core, &text) ? text.c_str() : nullptr;
}

QVS_API int32_t qvsSet2DViewParams(const char* text) {
  // the setter waits for the loop thread to take the values: no lock is held for it
  if (!text || frame_now() < 0) return kViewTextMissing;
  return Set2DViewParams(text);
}

QVS_API const char* qvsGetBlendAreaParams() {
  static thread_local std::string text;
  WaitForNextFrame();
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!core) return nullptr;
  std::lock_guard<CoreMutex> lock(core->mutex);
  const auto shown = [](const TQVView* v) { return v && v->visible; };
  // One visible view of the first two is enough; with both missing or hidden the host gets null,
  // just as without a core.
  if (!shown(core->scene_views[0]) && !shown(core->scene_views[1])) return nullptr;
  return keep(text, BlendAreaParamsText(core));
}

QVS_API int32_t qvsSetBlendAreaParams(const char* text) {
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  if (!text || !core) return kViewTextMissing;
  return SetBlendAreaParams(core, text);
}
