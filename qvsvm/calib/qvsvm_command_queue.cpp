// The host's command queue and the per-frame command processor: host threads append text
// commands, the loop thread takes one a frame and answers the host.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_device.h"
#include "qvsvm_cal_windows.h"
#include "view/qvsvm_view_tuning.h"
#include "system/qvx_system.h"

namespace {

constexpr int32_t kSupportedViewTuneVersion = 6;

// The queue is the core mutex's record; its own lock only keeps the container whole for
// appends made while no core exists (before the loop starts), and is never held across a call.
struct CoreCommandQueue {
  std::mutex lock;
  std::deque<std::string> entries;
};

CoreCommandQueue& Queue() {
  static CoreCommandQueue queue;
  return queue;
}

bool take_front(std::string* text) {
  CoreCommandQueue& q = Queue();
  std::lock_guard<std::mutex> hold(q.lock);
  if (q.entries.empty()) return false;
  *text = std::move(q.entries.front());
  q.entries.pop_front();
  return true;
}

// The leading base-10 integer of a field, clamped to 32 bits; false without one.
bool leading_integer(const std::string& field, int32_t* out) {
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = strtoll(begin, &end, 10);
  if (end == begin) return false;
  *out = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
  return true;
}

bool leading_float(const std::string& field, float* out) {
  const char* begin = field.c_str();
  char* end = nullptr;
  *out = strtof(begin, &end);
  return end != begin;
}

void reply_text(TQVSVM* core, uint32_t code, const std::string& text) {
  HostReply(core, code, text.c_str(), (uint32_t)text.size() + 1);
}

// Reply 1 also after a failed load: the host reads its three members.
void load_master_file(TQVSVM* core) {
  MasterCalStore& store = *GetMasterCalStore();
  if (!LoadMasterCalibration(store))
    QVX_LOG('!', "the master calibration of %s did not load", store.master_folder.c_str());
  core->user_cal_open.store(false);
  nlohmann::json reply = nlohmann::json::object();  // members in byte order of their keys
  reply["loadedViewTuneFileVersion"] = ViewTuneFileVersion();
  reply["model"] = store.model_name.value_or("");
  reply["supportedViewTuneFileVersion"] = SupportedViewTuneFileVersion();
  reply_text(core, kReplyMasterFileLoaded,
             reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The path is all after the first comma: a path may hold commas. Only a file that was read
// can warn about its version.
void load_tools_config(TQVSVM* core, const std::string& path) {
  MasterCalStore& store = *GetMasterCalStore();
  if (!ParseCalibrationToolsConfig(store, plat_device_path(path.c_str()).c_str())) return;
  const int32_t version = store.tools_version;
  if (version < 0 || version >= kSupportedViewTuneVersion) return;
  char text[1024];
  snprintf(text, sizeof text,
           "The loaded calibration tools config file version (%d) is lower than the supported version (%d). "
           "Some features may not work properly.",
           version, kSupportedViewTuneVersion);
  reply_text(core, kReplyToolsVersion, text);
}

void manual_calibration(TQVSVM* core, const std::vector<std::string>& fields) {
  int32_t camera = 0;
  if (fields.size() < 2 || !leading_integer(fields[1], &camera)) return;
  char text[32];
  snprintf(text, sizeof text, "%.2f", ComputeConfidenceScore(camera));
  reply_text(core, kReplyManualCalibration, text);
}

void auto_tune(TQVSVM* core, const std::vector<std::string>& fields) {
  float front = 0, rear = 0;
  if (fields.size() < 3 || !leading_float(fields[1], &front) || !leading_float(fields[2], &rear)) return;
  reply_text(core, kReplyAutoTune, RunAutoTune(front, rear));  // also the empty text: one byte
}

void run_command(TQVSVM* core, const std::string& text, const std::vector<std::string>& fields) {
  const std::string& name = fields[0];
  if (name == "LoadMasterFile") {
    load_master_file(core);
  } else if (name == "LoadCalibrationToolsConfig") {
    const size_t comma = text.find(',');
    if (comma != std::string::npos) load_tools_config(core, text.substr(comma + 1));
  } else if (name == "RebuildProjSurfaces") {
    core->RebuildProjSurfaces();
  } else if (name == "ManualCalibration") {
    manual_calibration(core, fields);
  } else if (name == "AutoTune") {
    auto_tune(core, fields);
  } else if (!RunVariantCommand(core, fields)) {
    QVX_LOG('!', "unknown host command %s dropped", name.c_str());
  }
}

}  // namespace

void PushCoreCommand(std::string text) {
  CoreCommandQueue& q = Queue();
  std::lock_guard<std::mutex> hold(q.lock);
  q.entries.push_back(std::move(text));
}

void ClearCoreCommands() {
  CoreCommandQueue& q = Queue();
  std::lock_guard<std::mutex> hold(q.lock);
  q.entries.clear();
}

std::vector<std::string> QueuedCoreCommands() {
  CoreCommandQueue& q = Queue();
  std::lock_guard<std::mutex> hold(q.lock);
  return {q.entries.begin(), q.entries.end()};
}

std::vector<std::string> SplitCommand(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return fields;
}

void ProcessQueuedCommand(TQVSVM* core) {
  if (!core) return;
  std::lock_guard<CoreMutex> frame(core->mutex);  // the loop holds it already: one level more
  std::string text;
  if (!take_front(&text)) return;
  const std::vector<std::string> fields = SplitCommand(text);
  if (fields.empty()) return;
  run_command(core, text, fields);
}
