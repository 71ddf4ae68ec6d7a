// The first build's automatic calibration worker and the rectangle-marker quality pass.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_camera_types.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "calib/qvsvm_mevra_impl.h"
#include "calib/qvsvm_smart_first.h"
#include "host/qvsvm_core.h"
#include "platform/mevra/mevra.h"
#include "qvsvm_cal_windows.h"
#include "system/qvx_system.h"

namespace {

constexpr int32_t kMaxCameras = 4;

// One run at a time for the one core of the process: its state and its worker.
struct SmartWorker {
  std::atomic<int32_t> state{kSmartIdle};
  // until the worker's last step: a run the window took over early may still be in its reply,
  // and a start waits for no thread while the loop holds the core mutex
  std::atomic<bool> alive{false};
  std::mutex lock;  // the thread handle
  std::thread thread;
};

SmartWorker& Worker() {
  static SmartWorker worker;
  return worker;
}

mevra_context* library(const TQVSVM* core) { return static_cast<mevra_context*>(core->mevra); }

int32_t camera_count(const TQVSVM* core) { return std::min(qv::rcm_length(core->cameras), kMaxCameras); }
TQVCamera* camera_at(const TQVSVM* core, int32_t i) { return static_cast<TQVCamera*>(core->cameras[i].data); }

// The camera's current 8-bit picture to the library.
void hand_picture(mevra_context* handle, int32_t index, TQVCamera* camera) {
  const uint32_t size = cal_get_gray_image(camera);
  const QVX_CAL_SMART_IMAGE image = {GetCAL_V0(camera)->gray, (int32_t)(size >> 16), (int32_t)(size & 0xFFFF),
                                     1};
  qvx_cal_smart_set_image(handle, index, &image, 0);
}

// The worker holds the core mutex for the whole calibration and lets go of it before each
// camera: the loop renders a frame (and the host's calls waiting go first) between cameras,
// and no frame sees a camera half fitted.
CalMethod smart_method(TQVSVM* core, int32_t selector) {
  CalMethod method;
  method.name = "Smart";
  auto variant = selector == 1 ? CalSmart_v1_impl : CalSmart_v2;
  method.calibrate = [core, variant](MasterCalCamera* record, TQVCamera* camera) {
    { CoreMutexRelease between(core->mutex); }
    return variant(record, camera);
  };
  method.retries = 0;
  method.fit_clip = true;
  method.mode = 0;
  return method;
}

// The model follows the vehicle length and the method's markers are rebuilt (core mutex held).
void prepare_model(TQVSVM* core) {
  // an unchanged length reloads nothing, but the method's markers are rebuilt all the same
  if (!ApplyVehicleLengthToModel()) ApplyCalMethod(*GetMasterCalStore());
  core->frame_rendered.store(false);
}

// The end of every run: finished, reply 5 with no lock held, idle once the host has it.
void finish_run(TQVSVM* core) {
  SmartWorker& w = Worker();
  w.state.store(kSmartFinished);
  HostReply(core, kReplySmartCalibrationFinished, "", 0);
  int32_t finished = kSmartFinished;
  w.state.compare_exchange_strong(finished, kSmartIdle);
}

}  // namespace

int32_t SmartCalibrationStateNow() { return Worker().state.load(); }

void StartSmartCalibration(TQVSVM* core, int32_t camera_count_in, const int32_t* selector) {
  SmartWorker& w = Worker();
  if (!core || w.state.load() != kSmartIdle || w.alive.load()) return;
  JoinSmartCalibration();  // the last run's thread has ended: it only returns after idle
  if (core->mevra) qvx_cal_smart_close(library(core));
  LoadCamTypeInfo();
  core->mevra = qvx_cal_smart_open();
  w.state.store(kSmartRunning);
  if (core->mevra) {
    const int32_t n = std::min(camera_count_in, camera_count(core));
    for (int32_t i = 0; i < n; ++i) {
      CalUi().camera_status[i] = 0;
      hand_picture(library(core), i, camera_at(core, i));
    }
  }
  const int32_t chosen = selector ? *selector : 1;
  std::lock_guard<std::mutex> hold(w.lock);
  w.alive.store(true);
  try {
    w.thread = std::thread([core, chosen] {
      RunSmartCalibrationThread(core, chosen);
      Worker().alive.store(false);
    });
  } catch (const std::system_error&) {
    QVX_LOG('!', "pthread_event create error : mevra_proc");
    w.alive.store(false);
    finish_run(core);
  }
}

int32_t RunSmartCalibrationThread(TQVSVM* core, int32_t selector) {
  {
    std::lock_guard<CoreMutex> hold(core->mutex);
    if (core->mevra) {
      const CalMethod method = smart_method(core, selector);
      prepare_model(core);
      CalibrateAllCameras(&method);
    }
  }
  finish_run(core);
  return 0;
}

void JoinSmartCalibration() {
  SmartWorker& w = Worker();
  std::thread ended;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    ended = std::move(w.thread);
  }
  if (ended.joinable() && ended.get_id() != std::this_thread::get_id()) ended.join();
  if (ended.joinable()) ended.detach();
}

bool ConsumeFinishedSmartCalibration(TQVSVM* core) {
  int32_t finished = kSmartFinished;
  if (!core || !Worker().state.compare_exchange_strong(finished, kSmartIdle)) return false;
  core->frame_rendered.store(false);
  core->RebuildProjSurfaces();
  return true;
}

void RefreshRectMarkers(MasterCalCamera* record, TQVCamera* camera) {
  if (!record || !camera) return;
  const int32_t first = record->checker_points, count = record->marker_points;
  if (first < 0 || count <= 0 || (int64_t)first + count > qv::rcm_length(record->points)) return;
  std::vector<MarkerPoint> markers(record->points + first, record->points + first + count);
  std::vector<float> weights = {1.0f};
  cal_smart_processRectMarker(camera, markers.data(), count, "reg", &weights, 1.8f);
  cal_smart_processRectMarker(camera, markers.data(), count, "update", &weights, 1.44f);
}

void ComputeBlendQualityScores(TQVSVM* core) {
  if (!core) return;
  if (!core->mevra) core->mevra = qvx_cal_smart_open();
  const int32_t n = camera_count(core);
  MasterCalStore& store = *GetMasterCalStore();
  for (uint8_t i = 0; i < n; ++i) {
    TQVCamera* camera = camera_at(core, i);
    hand_picture(library(core), i, camera);
    qvx_cal_smart_load_camconfig(library(core), i, core->camera_type_script ? core->camera_type_script : "");
    RefreshRectMarkers(GetMasterCalCamera(&store, i), camera);
  }
  // one zeroed result a camera; the answer and the results are the library's to keep
  std::vector<uint64_t> results((size_t)std::max(n, 1), 0);
  qvx_cal_smart_validateRectMarker(library(core), results.data(), n);
}
