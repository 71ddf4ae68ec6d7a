// The host's master-calibration calls: the JSON check, save, model name and export. They run
// on the host's thread and hold the core mutex while they use the store and the cameras.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_device.h"
#include "qvsvm_view_mode_state.h"
#include "scene/qvsvm_toolfiles.h"
#include "stream.h"
#include "system/qvx_system.h"

namespace {

constexpr int32_t kNoCore = 126;
constexpr int32_t kSaveFailed = 5;
constexpr int32_t kInvalid = 22;

std::string dev(const std::string& path) { return plat_device_path(path.c_str()); }

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int failure_code() { return errno ? errno : EIO; }

// Copies an existing source over the target, committed; 0 or the errno.
int copy_over(const std::string& source, const std::string& target) {
  errno = 0;
  return CopyFileCommit(source.c_str(), target.c_str()) ? 0 : failure_code();
}

// The master file naming the model, committed; 0 or the errno.
int write_master_text(const std::string& path, const std::string& model) {
  const std::string text =
      "{  \"model\": " +
      nlohmann::json(model).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "     }";
  errno = 0;
  QVX_STREAM* out = new_file_stream(path.c_str(), "wb");
  if (!out) return failure_code();
  const bool wrote = out->ops->write(out->ctx, text.data(), text.size()) == text.size();
  errno = 0;
  const bool closed = delete_stream(out) == 0;
  return wrote && closed ? 0 : failure_code();
}

// The master location and model name, kept across an export.
struct MasterLocation {
  std::string file, folder;
  std::optional<std::string> model;
};

MasterLocation location_of(const MasterCalStore& store) {
  return {store.master_file, store.master_folder, store.model_name};
}

void restore(MasterCalStore& store, const MasterLocation& kept) {
  store.master_file = kept.file;
  store.master_folder = kept.folder;
  store.model_name = kept.model;
}

std::string directory_part(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

// --- save ---

// The master file and the model cache of the current folder copied into the target; only
// files that are there are copied.
int copy_master_files(const MasterCalStore& store, const std::string& target) {
  const std::string model = store.model_name.value_or("");
  for (const std::string& name : {std::string(kMasterFileName), model + ".qvs"}) {
    const std::string source = dev(store.master_folder + name);
    if (!exists(source)) continue;
    if (const int e = copy_over(source, dev(target + name))) {
      QVX_LOG('!', "cannot copy %s into %s", source.c_str(), target.c_str());
      return e;
    }
  }
  return 0;
}

int save_master_file(TQVSVM* core, MasterCalStore& store, const std::string& directory) {
  const std::string target = directory + "/";
  if (!SaveMasterCalibration(store, false)) return kSaveFailed;
  if (SaveBuildToolFiles(core, dev(target).c_str(), false) != 1) return kSaveFailed;
  if (target == store.master_folder) return 0;
  if (copy_master_files(store, target) != 0) return kSaveFailed;
  store.master_file = directory + "/" + kMasterFileName;
  store.master_folder = target;
  return 0;
}

// --- export ---

// The view tuning and the custom images that are switched on, copied beside the export.
int copy_view_files(const std::string& source_dir, const std::string& target) {
  const std::string tune = dev(source_dir + "/qvsvm_view_tune.qvt"),
                    tune_to = dev(target + "/qvsvm_view_tune.qvt");
  if (exists(tune) && !same_file(tune, tune_to))
    if (const int e = copy_over(tune, tune_to)) return e;
  const TQVSVM* core = g_core.load();
  if (core && core->tune.custom_vehicle_enable)
    if (const int e = copy_over(dev(CustomVehicleFilePath(source_dir.c_str())),
                                dev(CustomVehicleFilePath(target.c_str()))))
      return e;
  if (!core) return 0;
  for (const auto& [key, layer] : core->tune.custom_top_views) {
    if (!layer.enable) continue;
    const std::string from = dev(CustomTopviewFilePath(key, source_dir.c_str()));
    if (const int e = copy_over(from, dev(CustomTopviewFilePath(key, target.c_str())))) return e;
  }
  return 0;
}

// With the store already moved to the target: the model file, the master file, the master
// calibration, then the view files; the first failure's code.
int export_files(MasterCalStore& store, const std::string& source_dir, const std::string& old_model,
                 const std::string& target, const std::string& model) {
  const std::string source_model = dev(source_dir + "/" + old_model + ".qvs");
  const std::string target_model = dev(target + "/" + model + ".qvs");
  if (same_file(source_model, target_model)) return kInvalid;
  // a model file already in the target is another vehicle's: never overwritten
  if (const int e = CopyFileExclusive(source_model.c_str(), target_model.c_str())) return e;
  if (const int e = write_master_text(dev(target + "/" + kMasterFileName), model)) return e;
  if (!SaveMasterCalibration(store, false)) return EIO;
  return copy_view_files(source_dir, target);
}

}  // namespace

QVS_API int32_t qvsIsValidJsonFile(const char* path) { return IsValidJsonFile(path); }

QVS_API int32_t qvsSaveMasterFile(const char* directory) {
  if (!directory) return kInvalid;
  auto call = LockHostCall();  // the core object stays while it is used
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  return save_master_file(core, *GetMasterCalStore(), directory);
}

QVS_API int32_t qvsSetMasterName(const char* name) {
  if (name && !IsSafeModelName(name)) return kInvalid;
  auto call = LockHostCall();  // the core object stays while it is used
  TQVSVM* core = g_core.load();
  std::unique_lock<CoreMutex> lock;
  std::unique_lock<std::mutex> coreless;
  if (core)
    lock = std::unique_lock<CoreMutex>(core->mutex);
  else
    coreless = LockCorelessCall();
  MasterCalStore& store = *GetMasterCalStore();
  if (name)
    store.model_name = name;
  else
    store.model_name.reset();
  return 0;
}

QVS_API int32_t qvsExportMasterFile(const char* directory, const char* name) {
  if (!directory || !name || !IsSafeModelName(name)) return kInvalid;
  auto call = LockHostCall();  // the core object stays while it is used
  TQVSVM* core = g_core.load();
  if (!core) return kNoCore;
  std::lock_guard<CoreMutex> lock(core->mutex);
  MasterCalStore& store = *GetMasterCalStore();
  const MasterLocation kept = location_of(store);
  const std::string source_dir = directory_part(store.master_file), target = directory;
  store.master_file = target + "/" + kMasterFileName;
  store.master_folder = target + "/";
  store.model_name = name;
  const int result = export_files(store, source_dir, kept.model.value_or(""), target, name);
  if (result) QVX_LOG('!', "export of %s into %s failed: %s", name, directory, strerror(result));
  restore(store, kept);
  return result;
}
