// The host's custom-layer, tune-storage, consumer and reorder functions. They run on the host's
// threads: the host-call lock keeps the core object while they use it, the core mutex guards
// the flags and tables the frame reads; file copies run outside the core mutex. Without a core
// they answer 126 (texts null).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_boundary.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "plat_svm_device.h"
#include "scene/qvsvm_toolfiles.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_tune.h"
#include "view/qvsvm_view_tuning.h"

namespace {

constexpr int32_t kNoCore = 126, kInvalid = 22, kUnsupportedKind = 129;
constexpr int32_t kNoSource = 2, kDenied = 13, kIoError = 5;
constexpr int32_t kTopViewImageKind = 1;

// Runs f(core) under the host-call lock and the core mutex; 126 without a core.
template <class F>
int32_t with_core(const char* what, F f) {
  return AtHostBoundary(what, kInvalid, [&] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return kNoCore;
    std::lock_guard<CoreMutex> lock(core->mutex);
    return f(core);
  });
}

// The host frees path texts with the desktop's task allocator; here that is malloc.
char* host_text(const std::string& s) {
  char* out = static_cast<char*>(malloc(s.size() + 1));
  if (out) memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// The code of a copy that did not take: 13 when the source cannot be read or the target's
// folder not written for lack of permission, else 5.
int32_t copy_failure(const std::string& source, const std::string& target) {
  // not blocking: a pipe at the source would wait for a writer that never comes
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES ? kDenied : kIoError;
  close(fd);
  const size_t cut = target.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : target.substr(0, cut);
  if (access(folder.c_str(), W_OK) != 0 && errno == EACCES) return kDenied;
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0 && errno == EACCES)
    return kDenied;
  return kIoError;
}

int32_t add_tune_file(const char* path, int32_t kind) {
  if (!path || !*path) return kInvalid;
  if (kind != kTopViewImageKind) return kUnsupportedKind;
  std::string target;
  {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return kNoCore;
    std::lock_guard<CoreMutex> lock(core->mutex);
    target = plat_device_path(CustomTopviewFilePath(TopViewKey(core->view_mode), nullptr).c_str());
  }
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT ? kNoSource : errno == EACCES ? kDenied : kIoError;
  // a pipe or device would hold the copy (and the loop's host calls) waiting for its writer
  if (!S_ISREG(st.st_mode)) {
    QVX_LOG('!', "qvsAddTuneFileToStorage: %s is no regular file", path);
    return kIoError;
  }
  // committed whole: a failed copy keeps the old image
  if (CopyFileCommit(path, target.c_str())) return 0;
  return copy_failure(path, target);
}

}  // namespace

void SetCustomTopviewLayer(TQVSVM* core, bool on) {
  CustomTopViewLayer& layer = core->tune.custom_top_views[TopViewKey(core->view_mode)];
  layer.enable = on;
  if (on) layer.present = true;
}

QVS_API int32_t qvsGetLoadMasterState() {
  return with_core("qvsGetLoadMasterState", [](TQVSVM* core) { return core->frame_rendered.load() ? 1 : 0; });
}

QVS_API int32_t qvsSetCustomVehicleLayer(int32_t on) {
  return with_core("qvsSetCustomVehicleLayer", [on](TQVSVM* core) {
    core->tune.custom_vehicle_enable = on != 0;
    if (on) core->tune.custom_vehicle_present = true;
    return 0;
  });
}

QVS_API int32_t qvsGetCustomVehicleLayer() {
  return with_core("qvsGetCustomVehicleLayer",
                   [](TQVSVM* core) { return core->tune.custom_vehicle_enable ? 1 : 0; });
}

QVS_API int32_t qvsCopyTopViewToClipboard() {
  return with_core("qvsCopyTopViewToClipboard", [](TQVSVM* core) {
    core->clipboard_request.store(1);
    return 0;
  });
}

QVS_API int32_t qvsSetCustomTopviewLayer(int32_t on) {
  return with_core("qvsSetCustomTopviewLayer", [on](TQVSVM* core) {
    SetCustomTopviewLayer(core, on != 0);
    return 0;
  });
}

QVS_API int32_t qvsGetCustomTopviewLayer() {
  return with_core("qvsGetCustomTopviewLayer", [](TQVSVM* core) {
    const auto& layers = core->tune.custom_top_views;
    const auto it = layers.find(TopViewKey(core->view_mode));
    return it != layers.end() && it->second.enable ? 1 : 0;
  });
}

QVS_API int32_t qvsAddTuneFileToStorage(const char* path, int32_t kind) {
  return AtHostBoundary("qvsAddTuneFileToStorage", kIoError, [&] { return add_tune_file(path, kind); });
}

QVS_API char* qvsGetCustomVehicleFile() {
  return AtHostBoundary("qvsGetCustomVehicleFile", (char*)nullptr, [] {
    auto call = LockHostCall();
    if (!g_core.load()) return (char*)nullptr;
    return host_text(CustomVehicleFilePath(nullptr));
  });
}

QVS_API char* qvsGetCustomTopviewFile() {
  return AtHostBoundary("qvsGetCustomTopviewFile", (char*)nullptr, [] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return (char*)nullptr;
    std::lock_guard<CoreMutex> lock(core->mutex);
    const int32_t key = TopViewKey(core->view_mode);
    if (!core->tune.custom_top_views.count(key)) return (char*)nullptr;
    return host_text(CustomTopviewFilePath(key, nullptr));
  });
}

QVS_API int32_t qvsSetConsumer(const char* text) {
  if (!text) return with_core("qvsSetConsumer", [](TQVSVM*) { return kInvalid; });
  return with_core("qvsSetConsumer", [text](TQVSVM* core) {
    core->tune.consumer = text;
    return 0;
  });
}

QVS_API const char* qvsGetReorderMap() {
  static thread_local std::string text;
  return AtHostBoundary("qvsGetReorderMap", (const char*)nullptr, [] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return (const char*)nullptr;
    std::lock_guard<CoreMutex> lock(core->mutex);
    if (!DumpCompact(ToJson(core->tune.reorder), &text)) return (const char*)nullptr;
    return text.c_str();
  });
}

QVS_API int32_t qvsSetReorderMap(const char* text) {
  if (!text) return with_core("qvsSetReorderMap", [](TQVSVM*) { return kInvalid; });
  // read whole before the swap: a failing entry leaves the table as it was
  ReorderTable read;
  if (!ReadWhole(text, &read)) return with_core("qvsSetReorderMap", [](TQVSVM*) { return kInvalid; });
  return with_core("qvsSetReorderMap", [&read](TQVSVM* core) {
    core->tune.reorder = std::move(read);
    return 0;
  });
}

void CopyCustomImagesToHome(TQVSVM* core, const char* directory) {
  if (!core) return;
  const std::string dir = directory ? directory : "";
  const std::string home = plat_device_path("/home/root");
  std::vector<std::pair<std::string, std::string>> copies;
  {
    std::lock_guard<CoreMutex> lock(core->mutex);
    for (const auto& [key, layer] : core->tune.custom_top_views)
      if (layer.enable)
        copies.emplace_back(plat_device_path(CustomTopviewFilePath(key, dir.c_str()).c_str()),
                            CustomTopviewFilePath(key, home.c_str()));
    if (core->tune.custom_vehicle_enable)
      copies.emplace_back(plat_device_path(CustomVehicleFilePath(dir.c_str()).c_str()),
                          CustomVehicleFilePath(home.c_str()));
  }
  for (const auto& [from, to] : copies)
    if (!CopyFileCommit(from.c_str(), to.c_str()))
      QVX_LOG('!', "cannot copy %s to %s", from.c_str(), to.c_str());
}
