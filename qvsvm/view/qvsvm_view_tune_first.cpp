// The first build's view-mode names and its view-tune file: version 2 with the five members
// both builds share, read from and written to one full path, and written by the calibration
// window after the old file was moved to a time-stamped backup name.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_device.h"
#include "qvsvm_view_mode_state.h"
#include "scene/qvsvm_toolfiles.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_modes_first.h"
#include "view/qvsvm_view_tune.h"

namespace {

constexpr int32_t kWrittenVersion = 2;

std::time_t (*g_backup_clock)() = nullptr;

std::time_t backup_now() { return g_backup_clock ? g_backup_clock() : std::time(nullptr); }

ojson view_tune_document(const ViewTuneData& t) {
  ojson doc;
  doc["version"] = kWrittenVersion;
  AddSharedViewTuneMembers(doc, t, ViewModeNameV1);
  return doc;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Renames without replacing: a name already taken gets ".1", ".2", ... A file system that
// cannot refuse a replacement is asked whether the name exists first.
void move_to_backup(const std::string& path) {
  char stamp[32];
  const std::time_t now = backup_now();
  std::tm local{};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  const std::string base = path + ".bak." + stamp;
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n ? base + "." + std::to_string(n) : base;
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return;  // a failed rename is ignored
    if (exists(name)) continue;
    rename(path.c_str(), name.c_str());
    return;
  }
}

// The configuration file copied into the directory under its own name.
void copy_configuration(TQVSVM* core, const std::string& dir) {
  const ToolFileNames names = ToolFileNamesOf(core->package_path, UiStyle());
  if (!CopyFileCommit(core->package_path, (dir + names.package).c_str()))
    QVX_LOG('!', "cannot copy %s to %s", core->package_path ? core->package_path : "", dir.c_str());
}

}  // namespace

// The first build's 48 modes are the second build's first 48 without its mirror view (45).
std::string ViewModeNameV1(int32_t id) {
  constexpr int32_t kMirror = 45, kCount = 48;
  if (id < 0 || id >= kCount) return "UNKNOWN_VIEW_MODE";
  return ViewModeName(id < kMirror ? id : id + 1);
}

int32_t ViewModeIdV1(const std::string& name) {
  for (int32_t i = 0; i < 48; ++i)
    if (name == ViewModeNameV1(i)) return i;
  return -1;
}

void LoadViewTuneV1(TQVSVM* core, const char* path) {
  if (!core) return;
  std::lock_guard<CoreMutex> lock(core->mutex);
  ResetViewTuneData(core->tune);
  ojson doc;
  if (!path || !ReadViewTuneDocument(path, &doc)) return;
  ViewTuneData& t = core->tune;
  try {
    t.loaded_version = doc.is_object() && doc.contains("version") ? JsonInt(doc.at("version")) : 0;
    if (doc.is_object()) ReadSharedViewTuneMembers(doc, t, ViewModeIdV1);
  } catch (const nlohmann::json::exception&) {
    // the load stops at the failing member; what was read before it stays
  }
}

bool SaveViewTuneV1(TQVSVM* core, const char* path) {
  return path && WriteViewTuneDocument(core, path, view_tune_document);
}

void SetBackupClock(std::time_t (*now)()) { g_backup_clock = now; }

int32_t SaveViewTuneWithBackup(TQVSVM* core, const char* directory, bool with_copy) {
  if (!core) return 1;
  const std::string dir = directory ? directory : "";  // used as given: it ends with its separator
  const ToolFileNames names = ToolFileNamesOf(core->package_path, UiStyle());
  SaveCalibrationToolsConfig(core, dir.c_str(), names.display.c_str(), names.config.c_str());
  if (!with_copy) return 1;
  copy_configuration(core, dir);
  const std::string path = dir + "/qvsvm_view_tune.qvt";
  if (exists(path)) move_to_backup(path);
  SaveViewTuneV1(core, path.c_str());
  return 1;
}

// --- the first build's side of the view-tune variant points ---

int32_t SupportedViewTuneFileVersion() { return kWrittenVersion; }

std::string ToolsConfigBuildMembers() {
  // the values qvsGetTuningInfo reports
  return ",\"avm_unit_tuning_model\":\"KOVI_Q52\",\"avm_unit_tuning_version\":\"1.0.8\"";
}

int32_t SaveBuildToolFiles(TQVSVM* core, const char* directory, bool copy) {
  return SaveViewTuneWithBackup(core, directory, copy);
}

void LoadBuildViewTune(TQVSVM* core, const char* directory) {
  LoadViewTuneV1(core, (std::string(directory ? directory : "") + "/qvsvm_view_tune.qvt").c_str());
}
