// The first build's host functions and its side of the variant points: the GPU pause, the
// tuning information, the automatic calibration request and the quality pass.
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "calib/qvsvm_smart_first.h"
#include "driver/qvsvm_mcu_first.h"
#include "frame/qvsvm_device_frame_first.h"
#include "host/qvsvm_api_first.h"
#include "host/qvsvm_boundary.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_cal_windows.h"
#include "render/qvsvm_textures_first.h"
#include "system/qvx_system.h"

namespace {

using json = nlohmann::json;

constexpr int32_t kRequestUnusable = 122, kNoCore = 126;
constexpr auto kPauseStep = std::chrono::milliseconds(10);

// Written by the host's lock calls, read by the loop; it outlives every core.
std::atomic<uint8_t> g_gpu_paused{0};
std::atomic<uint32_t> g_gpu_pause_steps{0};

struct AutoCalibrationRequest {
  int32_t front = 0, rear = 0;
  float length = 0;
};

// An integer member: a number whose whole part fits 32 bits, the fraction dropped.
bool whole_member(const json& request, const char* key, int32_t* out, std::string* error) {
  const auto v = request.find(key);
  if (v == request.end() || !v->is_number()) {
    *error = std::string(key) + (v == request.end() ? " is missing" : " is not a number");
    return false;
  }
  const double d = v->get<double>();
  if (!(std::fabs(d) < 2147483648.0)) {
    *error = std::string(key) + " is out of range";
    return false;
  }
  *out = (int32_t)d;
  return true;
}

// The request's members, or why it is none. Parsed without exceptions: a refused text is an
// everyday answer, not an unwinding.
bool read_request(const char* text, AutoCalibrationRequest* r, std::string* error) {
  const json request = json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    *error = request.is_discarded() ? "the text does not parse" : "the text is no object";
    return false;
  }
  if (!whole_member(request, "marker_dist_front", &r->front, error) ||
      !whole_member(request, "marker_dist_rear", &r->rear, error))
    return false;
  const auto calib_mat = request.find("calib_mat");
  if (calib_mat == request.end() || !calib_mat->is_string()) {
    *error = "calib_mat is no text";
    return false;
  }
  const auto length = request.find("vehicle_length");
  if (length == request.end() || !length->is_number()) {
    *error = "vehicle_length is no number";
    return false;
  }
  r->length = length->get<float>();
  // a length the model cannot be scaled to is no request
  if (!std::isfinite(r->length) || !(r->length > 0)) {
    *error = "vehicle_length is no positive length";
    return false;
  }
  return true;
}

int32_t smart_method_index() {
  for (int32_t i = 0; i < CalMethodCount(); ++i)
    if (const char* name = CalMethodPatternName(i); name && std::string(name) == "Smart") return i;
  return 0;
}

// Under the core mutex: the length, the smart method and the current camera's distances.
void apply_request(TQVSVM* core, const AutoCalibrationRequest& r) {
  if (core->vehicle) core->vehicle->length = r.length;
  MasterCalStore& store = *GetMasterCalStore();
  const int32_t smart = smart_method_index();
  if (store.method != smart || CalUi().method_dirty) {
    CalUi().method_dirty = false;
    store.method = smart;
    ApplyCalMethod(store);
  }
  if (MasterCalCamera* record = GetMasterCalCamera(&store, -1)) {
    record->front_marker_override = (float)r.front;
    record->rear_marker_override = (float)r.rear;
  }
}

int32_t AutoCalibration(const char* text) {
  AutoCalibrationRequest request;
  std::string error;
  if (!read_request(text ? text : "", &request, &error)) {
    QVX_LOG('!', "JSON parsing error: %s", error.c_str());
    return kRequestUnusable;
  }
  {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return kNoCore;
    std::lock_guard<CoreMutex> lock(core->mutex);
    apply_request(core, request);
  }
  PushCoreCommand("AutoCalibration");
  return 0;
}

}  // namespace

QVS_API void qvsAcquireGpuLock() { g_gpu_paused.store(1); }

QVS_API void qvsReleaseGpuLock() { g_gpu_paused.store(0); }

QVS_API const char* qvsGetTuningInfo() {
  // the same two members every call: one text made once serves every caller and thread
  static const std::string text = [] {
    json info = json::object();  // keys in byte order: the model first
    info["avm_core_tuning_model"] = "KOVI_Q52";
    info["avm_core_tuning_version"] = "1.0.8";
    return info.dump();
  }();
  return text.c_str();
}

QVS_API int32_t qvsAutoCalibration(const char* text) {
  return AtHostBoundary("qvsAutoCalibration", kRequestUnusable, [&] { return AutoCalibration(text); });
}

QVS_API void qvsComputeBlendQualityScores() {
  AtHostBoundary("qvsComputeBlendQualityScores", 0, [] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return 0;
    std::lock_guard<CoreMutex> lock(core->mutex);
    ComputeBlendQualityScores(core);
    return 0;
  });
}

// --- the variant points ---

bool CoreLoopPaused() {
  if (!g_gpu_paused.load()) return false;
  const auto now = std::chrono::steady_clock::now();
  const auto latest = std::chrono::steady_clock::time_point::max();
  std::this_thread::sleep_until(latest - now > kPauseStep ? now + kPauseStep : latest);
  g_gpu_pause_steps.fetch_add(1);
  return true;
}

uint32_t CoreLoopPauseSteps() { return g_gpu_pause_steps.load(); }

bool RunVariantCommand(TQVSVM* core, const std::vector<std::string>& fields) {
  if (fields.empty() || fields[0] != "AutoCalibration") return false;
  const int32_t selector = 1;
  StartSmartCalibration(core, qv::rcm_length(core->cameras), &selector);
  return true;
}

void EndCoreVariant(TQVSVM* core) {
  JoinSmartCalibration();
  EndDeviceLinkV1(core);
  DropVehiclePicturePreload();
  WaitVehiclePngWriters();
  EndDeviceUiV1();
}

// the four-rectangle method first: "Smart" is method 1
const char* const* BuildCalMethods(int32_t* count) {
  static const char* const kCalMethods[] = {"Ox4", "Smart"};
  *count = (int32_t)(sizeof kCalMethods / sizeof kCalMethods[0]);
  return kCalMethods;
}

const char* UserCaptureButtonLabel(int32_t method) { return method == 1 ? " Cal " : " Raw Capture "; }

bool StartWindowSmartCalibration(TQVSVM* core, int32_t selector) {
  StartSmartCalibration(core, qv::rcm_length(core->cameras), &selector);
  return true;
}

void PollWindowSmartCalibration(TQVSVM* core) { ConsumeFinishedSmartCalibration(core); }
