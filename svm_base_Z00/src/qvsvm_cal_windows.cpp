// The steps the calibration windows share with the host's calibration requests.
#include "qvsvm_cal_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_camera_types.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "calib/qvsvm_mevra_impl.h"
#include "host/qvsvm_core.h"
#include "platform/mevra/mevra.h"
#include "model/qvsvm_model.h"
#include "qvsvm_view_layout.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

constexpr int32_t kMaxCameras = 4;

int32_t camera_count(const TQVSVM* core) { return std::min(qv::rcm_length(core->cameras), kMaxCameras); }

// Camera index of the core's list, a negative one counted from the end; -1 when none.
int32_t resolve_camera(const TQVSVM* core, int32_t index) {
  return CalResolveCamera(index, qv::rcm_length(core->cameras));
}

TQVCamera* camera_at(const TQVSVM* core, int32_t i) { return static_cast<TQVCamera*>(core->cameras[i].data); }

bool is_smart(const MasterCalCamera* record) {
  return record && record->pattern_name && !strcmp(record->pattern_name, "Smart");
}

// A fresh handle of the detection library each request, and the camera types read anew.
void reopen_smart_library(TQVSVM* core) {
  if (core->mevra) qvx_cal_smart_close(static_cast<mevra_context*>(core->mevra));
  core->mevra = qvx_cal_smart_open();
  LoadCamTypeInfo();
}

// The state a score or tune starts from: no aspect fit, aspect 1, nothing picked, status 0.
void reset_for_fit(MasterCalCamera* record, TQVCamera* camera, int32_t index) {
  cal_param_mask &= ~(uint32_t)CAL_SCALE;
  camera->scale = {1.0f, 1.0f};
  record->active_point = -1;
  if (index >= 0 && index < kMaxCameras) CalUi().camera_status[index] = 0;
}

int32_t point_count(const MasterCalCamera* record) { return qv::rcm_length(record->points); }

std::vector<vec2_f32> image_positions(const MasterCalCamera* record) {
  std::vector<vec2_f32> out;
  for (int32_t i = 0; i < point_count(record); ++i) out.push_back(record->points[i].img);
  return out;
}

void put_back(MasterCalCamera* record, const std::vector<vec2_f32>& saved) {
  const int32_t n = std::min(point_count(record), (int32_t)saved.size());
  for (int32_t i = 0; i < n; ++i) record->points[i].img = saved[(size_t)i];
}

// The marker vertices follow the chequerboard crossings in a record's points.
const MarkerPoint* marker_points(const MasterCalCamera* record) {
  return point_count(record) > record->checker_points ? record->points + record->checker_points : nullptr;
}
int32_t marker_count(const MasterCalCamera* record) {
  return std::max(0, point_count(record) - record->checker_points);
}

float smart_match(MasterCalCamera* record, TQVCamera* camera) {
  return CalSmartMatching_v1_impl(record, camera, marker_points(record), marker_count(record));
}

// Both marker-distance overrides of a record at whole millimetres; a change rebuilds the
// points from the method.
void set_marker_distances(MasterCalStore& store, MasterCalCamera* record, float front, float rear) {
  const float f = std::trunc(front), r = std::trunc(rear);
  if (record->front_marker_override == f && record->rear_marker_override == r) return;
  record->front_marker_override = f;
  record->rear_marker_override = r;
  CalUi().method_dirty = false;
  ApplyCalMethod(store);
}

// The smart score of one camera: the model follows a changed length first, and the clip area
// the vehicle after.
float smart_confidence(TQVSVM* core, MasterCalStore& store, MasterCalCamera* record, TQVCamera* camera,
                       int32_t index) {
  reopen_smart_library(core);
  MasterCalCamera* own = GetMasterCalCamera(&store, index);
  if (!own) return kCalNoResult;
  const std::vector<vec2_f32> saved = image_positions(record);
  const bool changed = ApplyVehicleLengthToModel();
  if (changed) {
    if ((size_t)point_count(record) == saved.size()) put_back(record, saved);
    cal_set_pattern_base("Smart", 0, true);
  }
  const float error =
      CalSmartMatching_v1_impl(own, camera, record->points ? record->points + own->checker_points : nullptr,
                               std::max(0, point_count(record) - own->checker_points));
  if (changed) FitClipAreaToVehicle();
  return error;
}

// One side camera's length measurement from its saved marker positions; adds its length to d.
void measure_side_camera(TQVSVM* core, MasterCalStore& store, int32_t k, float front, float rear,
                         const std::vector<vec2_f32>& saved, float* d) {
  MasterCalCamera* record = GetMasterCalCamera(&store, k);
  if (!record || k >= camera_count(core)) return;
  set_marker_distances(store, record, front, rear);
  record = GetMasterCalCamera(&store, k);
  TQVCamera* camera = camera_at(core, k);
  reset_for_fit(record, camera, k);
  put_back(record, saved);
  cal_set_pattern_base("Smart", 0, true);
  float length = 0;
  record->score =
      CalSmart_v2_detect_vehicle_length_impl(camera, marker_points(record), marker_count(record), &length);
  if (std::isfinite(length)) *d += length;
}

// Every camera re-fitted to its saved marker positions; the scores appended to the text.
void refit_all_cameras(TQVSVM* core, MasterCalStore& store, float front, float rear,
                       const std::vector<std::vector<vec2_f32>>& saved, std::string* text) {
  for (int32_t k = 0; k < (int32_t)saved.size(); ++k) {
    MasterCalCamera* record = GetMasterCalCamera(&store, k);
    if (!record) continue;
    set_marker_distances(store, record, front, rear);
    record = GetMasterCalCamera(&store, k);
    put_back(record, saved[(size_t)k]);
    cal_set_pattern_base("Smart", 0, true);
    const float score = smart_match(record, camera_at(core, k));
    record->score = score;
    char part[48];
    snprintf(part, sizeof part, ",%.2f", score);
    *text += part;
  }
}

}  // namespace

CalUiState& CalUi() {
  static CalUiState state;
  return state;
}

uint32_t CalNow() {
  const CalUiState& ui = CalUi();
  return ui.now_ms ? ui.now_ms() : tick_now();
}

void FitClipAreaToVehicle() {
  TQVSVM* core = g_core.load();
  if (!core || !core->vehicle) return;
  QV_VEHICLE_SPEC& v = *core->vehicle;
  rect_f32& c = v.cliprect;  // top is the front edge, bottom the rear one
  const float dx = ((c.right - c.left) - v.width) / 2;
  if (dx < 0) c.right -= dx, c.left += dx;
  const float dy = ((c.top - c.bottom) - v.length) / 2;
  if (dy < 0) c.top -= dy, c.bottom += dy;
}

bool ApplyVehicleLengthToModel() {
  TQVSVM* core = g_core.load();
  TQVVehicle* model = core ? core->vehicle_model : nullptr;
  if (!model || !core->vehicle) return false;
  if (qv::rcm_length(model->own_description) == 0) {
    qv::rcm_free(&model->own_description);
    qv::rcm_header* block = qv::rcm_alloc(1, sizeof(QV_VEHICLE_SPEC));
    if (!block) return false;
    model->own_description = static_cast<QV_VEHICLE_SPEC*>(qv::rcm_data(block));
    *model->own_description = *core->vehicle;
  }
  if (!model->ScaleToLength(core->vehicle->length)) return false;
  model->description = model->own_description;
  MasterCalStore& store = *GetMasterCalStore();
  ApplyCalMethod(store);
  LoadVehicleModelFile(store.model_cache_path.c_str(), false);
  LoadPdcModelFile(store.pdc_cache_path.c_str(), false);
  if (UiStyle() == 2)
    InitViewPresetsStyle2();
  else
    InitViewPresets();
  return true;
}

float ComputeConfidenceScore(int32_t index) {
  TQVSVM* core = g_core.load();
  const int32_t i = core ? resolve_camera(core, index) : -1;
  MasterCalStore& store = *GetMasterCalStore();
  if (i < 0 || i >= kMaxCameras) {
    // a number naming no camera opens no panel
    QVX_LOG('!', "no camera %d to score", index);
    return kCalNoResult;
  }
  CalUi().service_camera = i;
  TQVCamera* camera = camera_at(core, i);
  // the host set the points of this camera's record: it is the one scored
  store.current_camera = i;
  MasterCalCamera* record = GetMasterCalCamera(&store, -1);
  if (!record) return kCalNoResult;
  reset_for_fit(record, camera, i);
  if (is_smart(record))
    record->score = smart_confidence(core, store, record, camera, i);
  else
    record->score = cal_fit_drop_outliers(camera, record->points, point_count(record));
  qv::rcm_printf(&record->status_text, "Confidence Score : %.2f [low=good]", record->score);
  return record->score;
}

std::string RunAutoTune(float front, float rear) {
  TQVSVM* core = g_core.load();
  MasterCalStore& store = *GetMasterCalStore();
  if (!core || !core->vehicle || !is_smart(GetMasterCalCamera(&store, -1))) return "";
  reopen_smart_library(core);
  std::vector<std::vector<vec2_f32>> saved;
  for (int32_t k = 0; k < camera_count(core); ++k) {
    const MasterCalCamera* record = GetMasterCalCamera(&store, k);
    saved.push_back(record ? image_positions(record) : std::vector<vec2_f32>());
  }
  ApplyVehicleLengthToModel();
  float d = 0;
  for (int32_t k : {2, 3})
    if (k < (int32_t)saved.size()) measure_side_camera(core, store, k, front, rear, saved[(size_t)k], &d);
  core->vehicle->length += d / 2;
  ApplyVehicleLengthToModel();
  char length[48];
  snprintf(length, sizeof length, "%.0f", core->vehicle->length);
  std::string text = length;
  refit_all_cameras(core, store, front, rear, saved, &text);
  FitClipAreaToVehicle();
  return text;
}
