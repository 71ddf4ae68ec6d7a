// The master-calibration store's files: reading master files, the source lists of the
// calibration windows, the choice of the selected model's files, load, save, install and
// reset, the calibration method and the user calibration.
#include "calib/qvsvm_mastercal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_ox4.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_camera_types.h"
#include "calib/qvsvm_master_camera.h"
#include "frame/qvsvm_frame.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "host/qvsvm_mutex.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_modes.h"
#include "render/qvsvm_frame_render.h"
#include "stream.h"
#include "stream_io.h"
#include "system/qvx_system.h"

namespace {

// A master file names a model in a few bytes; larger files are refused unread.
constexpr long kMasterFileMaxBytes = 1 << 20;
constexpr int32_t kMaxCameras = 4;

std::string dev(const std::string& path) { return plat_device_path(path.c_str()); }

// Follows symbolic links and answers true for a directory as well; callers that need a folder use
// is_dir.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without a model name this is empty, so a path built from it keeps only its suffix, such as
// ".mastercal" directly behind the folder.
std::string model_of(const MasterCalStore& store) { return store.model_name.value_or(""); }

// The core's base directory joined to a file name.
std::string base_path(TQVSVM* core, const char* name) {
  char* text = nullptr;
  qv::rcm_strdup(&text, name);
  char* joined = core->JoinBasePath(text);
  std::string out = joined ? joined : name;
  qv::rcm_free(&joined);
  return out;
}

// A path as a printf pattern that formats back to itself.
std::string escape_percent(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

// The core may list more cameras than there are records, so the loops here stop at kMaxCameras.
int32_t camera_count(const TQVSVM* core) { return std::min(qv::rcm_length(core->cameras), kMaxCameras); }

TQVCamera* camera_at(const TQVSVM* core, int32_t i) { return static_cast<TQVCamera*>(core->cameras[i].data); }

// --- master file ---

std::string master_path(const MasterCalStore& store) { return dev(store.master_file); }

bool master_or_tools_exists(const MasterCalStore& store) {
  return exists(master_path(store)) || exists(dev(kToolsFilePath));
}

// The master file, else the tools file, into the store; false when neither reads.
bool read_master_file(MasterCalStore& store) {
  // The store owns this value, so it is released before being overwritten. A file that cannot be
  // opened or is empty then leaves the value undefined, while model_name survives, since only
  // ReadMasterFileText clears it.
  qv::var_release(&store.master_value);
  store.master_value = qv::QV_UNDEFINED;
  const std::string master = master_path(store), tools = dev(kToolsFilePath);
  const std::string& path = exists(master) ? master : tools;
  std::string text;
  const int read = ReadSmallFile(path, kMasterFileMaxBytes, &text);
  if (read < 0) {
    QVX_LOG('!', "stream open fail : %s , %s", master.c_str(), tools.c_str());
    return false;
  }
  // An empty file fails without a log line; only an unreadable one is reported above.
  if (read == 0) return false;
  return ReadMasterFileText(store, text);
}

// --- source lists ---

void start_source_lists(TQVSVM* core) {
  // The three lists run in parallel and must grow together. Entry 0 is the current model, which is
  // why ChooseMasterModelPaths treats a selection of 0 or below as the core's own files.
  core->source_models.assign(1, core->vehicle_model_name ? core->vehicle_model_name : "");
  core->source_labels.assign(1, "Current Model");
  core->source_dirs.assign(1, core->db_model_text ? core->db_model_text : "");
}

// One source per model folder of a "Master_Files" directory; true when any was added.
bool add_model_folders(MasterCalStore& store, const char* label, const std::string& directory) {
  const std::string listed = dev(directory);
  if (!is_dir(listed)) return false;
  std::vector<std::string> names;
  ListFolderFiles(listed, &names, "");
  bool added = false;
  for (const std::string& name : names) {
    // Names are appended without a separator, so the directory passed in has to end in "/".
    if (!is_dir(listed + name)) continue;  // a plain file holds no master calibration
    // The call stands left of the || so that it runs for every folder; the other way round, the
    // first success would skip the rest.
    added = AddCalibrationSource(store, label, (directory + name + "/").c_str()) || added;
  }
  return added;
}

// Steps 1 to 4 of the scan: the lists anew; true when any source was added.
bool rebuild_source_lists(MasterCalStore& store, TQVSVM* core) {
  start_source_lists(core);
  bool result = AddCalibrationSource(store, "USB", kUsbRoot);
  // As above, the call comes before "|| result", so a source found on USB does not keep the later
  // directories from being listed.
  result = add_model_folders(store, "USB", kUsbMasterFilesDir) || result;
  result = add_model_folders(store, "Mem", kDeviceMasterFilesDir) || result;
  return result;
}

// Without a master calibration, a lone "qvsvm.cal" in the master-file folder is simple mode.
bool settle_simple_mode(MasterCalStore& store, bool found) {
  if (found) {
    store.simple_mode = 0;
    return true;
  }
  if (!exists(dev(store.master_folder + "qvsvm.cal"))) return false;
  store.simple_mode = 1;
  return true;
}

// Either branch may change simple_mode and the model name, so this has to run before
// ChooseMasterModelPaths, which picks the files by both.
bool read_master_settings(MasterCalStore& store, TQVSVM* core) {
  return core->switches.list_mode ? ScanCalibrationSources(store) : OpenMastercalControlSettings(store);
}

// --- load ---

void rebuild_camera_points(MasterCalStore& store, TQVSVM* core) {
  // For each camera the master record is rebuilt first, then the camera's own calibration points,
  // whose old array is released before cal_build_points makes the new one. Without cameras the
  // loop does not run.
  for (int32_t i = camera_count(core) - 1; i >= 0; --i) {
    if (MasterCalCamera* record = GetMasterCalCamera(&store, i)) RebuildMarkerPoints(record);
    TQVCamera* camera = camera_at(core, i);
    if (CAL_V0* cal = GetCAL_V0(camera)) qv::rcm_free(&cal->points);
    cal_build_points(camera);
  }
}

// "/run/media/sda1/" becomes "/run/media/sda1"; the size test keeps a lone "/" from turning into
// an empty path.
std::string without_trailing_separator(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// --- calibration method ---

// A record's points built anew from its pattern, also when it has none yet.
void rebuild_from_pattern(MasterCalCamera* record) {
  // RebuildMarkerPoints leaves a record without points as it is, so the first points must be
  // loaded here. The camera name is an rcm text owned by this block and freed after use.
  if (record->camera && !record->points) {
    char* name = cal_camera_name(record->camera);
    cal_load_pattern_points(record, record->pattern_name, name);
    qv::rcm_free(&name);
  }
  RebuildMarkerPoints(record);
}

}  // namespace

// The caller must hold the core mutex. It is given up while the host's callback runs, so that the
// callback can make calls that lock it; core state read before a reply may therefore have changed
// afterwards. Without a core, host or callback nothing happens.
void HostReply(TQVSVM* core, uint32_t code, const void* data, uint32_t length) {
  if (!core || !core->host || !core->host->reply) return;
  CoreMutexRelease unlocked(core->mutex);
  core->host->reply(core->host->user, code, data, length);
}

// --- locations and names ---

std::string MasterFileFolder() { return GetMasterCalStore()->master_folder; }

std::string CustomVehicleFilePath(const char* directory) {
  return (directory ? std::string(directory) : MasterFileFolder()) + "/qvsvm_vehicle.png";
}

// Only the file name is lowered, and only its ASCII letters; the directory is joined afterwards
// and keeps its case. A given directory comes without the trailing "/", whereas the master folder
// already has one.
std::string CustomTopviewFilePath(int32_t view_mode, const char* directory) {
  std::string file = "qvsvm_topview_" + ViewModeName(view_mode) + ".png";
  for (char& c : file)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return directory ? std::string(directory) + "/" + file : MasterFileFolder() + file;
}

// The name becomes the stem of files inside a folder, so separators, control characters and any
// ".." are refused, even inside a name such as "a..b". The bytes are compared as unsigned char, so
// UTF-8 bytes from 0x80 up pass; as signed values they would fall below 0x20.
bool IsSafeModelName(const std::string& name) {
  bool safe = !name.empty() && name.find("..") == std::string::npos;
  for (unsigned char c : name) safe = safe && c != '/' && c != '\\' && c >= 0x20 && c != 0x7F;
  if (!safe) QVX_LOG('!', "model name \"%s\" refused: it would leave its folder", name.c_str());
  return safe;
}

// Answers 1 with the content in text, 0 for an empty file and -1 on failure. After -1 text may
// already have been resized, so its content must not be used.
int ReadSmallFile(const std::string& path, int64_t max_bytes, std::string* text) {
  QVX_STREAM* in = new_file_stream(path.c_str(), "rb");
  if (!in) return -1;
  // a file above the bound is refused by its size (with its own line) before any of it is read
  const int64_t size = stream_size_within(in, uint64_t(max_bytes), path.c_str(), "calibration tool file");
  const bool above = size < 0;
  // A stream that cannot tell its size also counts as unreadable. Being above the bound is kept
  // apart because that case has already been logged.
  bool ok = !above && stream_get_size(in) >= 0;
  if (ok) {
    text->resize((size_t)size);
    ok = qvx_io::read_full(in, text->data(), text->size()) == text->size();
  }
  delete_stream(in);
  if (!ok) {
    if (!above) QVX_LOG('!', "%s is unreadable", path.c_str());
    return -1;
  }
  return size > 0 ? 1 : 0;
}

// --- master file and sources ---

bool ReadMasterFileText(MasterCalStore& store, const std::string& text) {
  // Value and name are cleared before parsing, so a text that is no object leaves nothing of the
  // previous master file behind.
  qv::var_release(&store.master_value);
  store.master_value = qv::QV_UNDEFINED;
  store.model_name.reset();
  // Trailing blanks and line ends are cut before parsing. strchr also finds the terminator of its
  // search string, so trailing NUL bytes go too.
  std::string trimmed = text;
  while (!trimmed.empty() && strchr(" \t\r\n", trimmed.back())) trimmed.pop_back();
  qv::qv_var_t value = qv::var_parse_json(trimmed.c_str(), (int32_t)trimmed.size());
  if (qv::var_get_type(value) != qv::QV_TYPE_OBJ) {
    QVX_LOG('!', "the master file is no object text");
    qv::var_release(&value);
    return false;
  }
  // The store takes over the parsed value; it is released by the next read.
  store.master_value = value;
  const char* model = qv::var_as_cstr(qv::var_find_dotted(value, "model", -1));
  // A missing or refused name still counts as a successful read: the answer is true and model_name
  // stays unset.
  if (model && IsSafeModelName(model)) store.model_name = model;
  return true;
}

// A successful read also replaces the store's master value and model name. Label "USB" with model
// "X1" is listed as "USB.X1".
bool AddCalibrationSource(MasterCalStore& store, const char* label, const char* directory) {
  TQVSVM* core = g_core.load();
  if (!core || !master_or_tools_exists(store) || !read_master_file(store)) return false;
  const std::string model = model_of(store);
  core->source_models.push_back(model);
  core->source_labels.push_back(std::string(label ? label : "") + "." + model);
  core->source_dirs.push_back(directory ? directory : "");
  return true;
}

bool OpenMastercalControlSettings(MasterCalStore& store) {
  if (!master_or_tools_exists(store)) return settle_simple_mode(store, false);
  if (!read_master_file(store)) return false;
  store.simple_mode = 0;
  return true;
}

// sources_seen starts at -1, so the first call counts as a change whether or not a file is
// present. After that the lists are rebuilt only when presence flips between 0 and 1. Unlike
// ScanCalibrationSources this leaves simple_mode alone.
bool RescanCalibrationSources(MasterCalStore& store) {
  TQVSVM* core = g_core.load();
  const int32_t present = master_or_tools_exists(store) ? 1 : 0;
  const bool changed = present != store.sources_seen;
  store.sources_seen = present;
  if (!changed || !core) return false;
  return rebuild_source_lists(store, core);
}

bool ScanCalibrationSources(MasterCalStore& store) {
  TQVSVM* core = g_core.load();
  if (!core) return false;
  return settle_simple_mode(store, rebuild_source_lists(store, core));
}

// Simple mode wins over any list selection. Otherwise a listed source with directory "/a/" and
// model "X1" gives "/a/X1.qvs", "/a/X1_pdc.qvs" and "/a/X1.mastercal". Call it after the settings
// are read, as it relies on simple_mode, the model name and the source lists.
MasterModelPaths ChooseMasterModelPaths(MasterCalStore& store) {
  TQVSVM* core = g_core.load();
  const std::string dir = store.master_folder;
  const int32_t n = store.selected_source;
  const bool listed = core && core->switches.list_mode;
  MasterModelPaths p;
  if (store.simple_mode) {
    p = {dev(dir + "qvsvm0110.qvs"), dev(dir + "qvsvm0120.qvs"), dev(dir + "qvsvm.cal")};
  } else if (listed && n <= 0) {
    p = {base_path(core, "qvsvm0110.qvs"), base_path(core, "qvsvm0120.qvs"), base_path(core, "qvsvm.cal")};
  } else if (listed && n < (int32_t)core->source_dirs.size() && n < (int32_t)core->source_models.size()) {
    const std::string stem = core->source_dirs[(size_t)n] + core->source_models[(size_t)n];
    p = {dev(stem + ".qvs"), dev(stem + "_pdc.qvs"), dev(stem + ".mastercal")};
  } else {
    // also a selection past the lists, which a rescan may have shortened
    const std::string stem = dir + model_of(store);
    p = {dev(stem + ".qvs"), dev(stem + "_pdc.qvs"), dev(stem + ".mastercal")};
  }
  store.model_cache_path = p.model_cache;
  store.pdc_cache_path = p.pdc_cache;
  return p;
}

// --- operations ---

bool LoadMasterCalibration(MasterCalStore& store) {
  TQVSVM* core = g_core.load();
  if (!core) return false;
  // Raised before the settings are read, so a load that fails there still asks for the vehicle
  // image to be refreshed.
  FrameRender().vehicle_image_refresh = true;
  if (!read_master_settings(store, core)) return false;
  const MasterModelPaths p = ChooseMasterModelPaths(store);
  // The results of this and the following file reads are not looked at: true from this function
  // means the settings were found, not that each file loaded.
  core->ReadCalibrationFileFrom(p.calibration.c_str());
  LoadBuildViewTune(core, without_trailing_separator(dev(store.master_folder)).c_str());
  LoadVehicleModelFile(p.model_cache.c_str(), false);
  LoadPdcModelFile(p.pdc_cache.c_str(), false);
  // Comes after the calibration file is read, because the points are mapped with the camera.
  rebuild_camera_points(store, core);
  core->frame_rendered.store(false);
  FrameRender().vehicle_image_mark = false;
  return true;
}

bool SaveMasterCalibration(MasterCalStore& store, bool with_dumps) {
  TQVSVM* core = g_core.load();
  // The settings are read again, so the model name comes from the master file on disk and not from
  // what the store held. That is why export_files writes the target's master file before it calls
  // this.
  if (!core || !read_master_settings(store, core) || store.simple_mode) return false;
  const std::string folder = dev(store.master_folder), model = model_of(store);
  if (!is_dir(folder)) {
    QVX_LOG('!', "no master-file folder %s", folder.c_str());
    return false;
  }
  if (!core->WriteCalibrationFile((folder + model + ".mastercal").c_str())) return false;
  if (with_dumps) {
    // Folder and model end up inside printf patterns, so a "%" in them is doubled, "a%b" becoming
    // "a%%b"; only the "%d" added below remains a conversion.
    const std::string dir = escape_percent(folder), name = escape_percent(model);
    core->DumpCaptureFrames((dir + "mcal.cap.d-%d." + name + ".raw").c_str());
    const std::string display = dir + "mcal.disp.d-%d" + name + ".raw";
    RequestScreenDump(core, display.c_str(), 4);
    RequestScreenDump(core, display.c_str(), 16);
  }
  return true;
}

bool SaveCalibrationToModelFiles(MasterCalStore& store) {
  TQVSVM* core = g_core.load();
  if (!core) return false;
  bool ok = core->WriteCalibrationFileToHome(true, "qvsvm.cal");
  const MasterModelPaths p = ChooseMasterModelPaths(store);
  // Each call stands before "&& ok", so both model files are handled even when an earlier step
  // failed; the answer is true only if all three succeeded.
  ok = LoadVehicleModelFile(p.model_cache.c_str(), true) == 1 && ok;
  ok = LoadPdcModelFile(p.pdc_cache.c_str(), true) == 1 && ok;
  return ok;
}

bool ResetCalibrationFile() {
  TQVSVM* core = g_core.load();
  if (!core) return false;
  // The result is ignored, so a calibration file that is already absent does not count as a
  // failure.
  std::remove(base_path(core, "qvsvm.cal").c_str());
  cal_load_all_camera_params();
  return true;
}

// --- calibration method ---

int32_t CalMethodCount() {
  int32_t count = 0;
  BuildCalMethods(&count);
  return count;
}

const char* CalMethodEntry(int32_t index) {
  int32_t count = 0;
  const char* const* names = BuildCalMethods(&count);
  return index >= 0 && index < count ? names[index] : nullptr;
}

// An entry reads "label##pattern" or just the pattern: "A##B" gives "B", "A" gives "A". The result
// points into the method table, and ApplyCalMethod stores it in the records without copying, so
// the table's texts must outlive them.
const char* CalMethodPatternName(int32_t index) {
  const char* entry = CalMethodEntry(index);
  if (!entry) return nullptr;
  const char* cut = strstr(entry, "##");
  return cut ? cut + 2 : entry;
}

void ApplyCalMethod(MasterCalStore& store) {
  const bool first = store.method == 0;
  // The default index 4 gives 4 x 200 + 400 = 1200 mm of extra length.
  if (first)
    cal_set_ox4_base((float)(store.base_length_index * 200 + 400), false);
  else
    cal_set_pattern_base(nullptr, 0, false);
  const char* pattern = CalMethodPatternName(store.method);
  for (int32_t i = 0; i < kMaxCameras; ++i) {
    MasterCalCamera* record = GetMasterCalCamera(&store, i);
    // Null means the index is past the last camera, so the loop ends early with fewer than four.
    if (!record) break;
    // Must be set before the rebuild, which loads a record's first points by this name.
    record->pattern_name = pattern;
    rebuild_from_pattern(record);
  }
  if (pattern && !strcmp(pattern, "Smart")) {
    RefreshCameraConfigList();
    LoadCamTypeInfo();
  }
}

bool IsSmartCalMethod() {
  const char* pattern = CalMethodPatternName(GetMasterCalStore()->method);
  return pattern && !strcmp(pattern, "Smart");
}

// Closing always answers false and clears list mode only when neither master-files directory is
// there.
bool OpenUserCalibration(TQVSVM* core, bool open) {
  if (!core) return false;
  std::lock_guard<CoreMutex> lock(core->mutex);
  MasterCalStore& store = *GetMasterCalStore();
  const bool usb = is_dir(dev(kUsbMasterFilesDir)), mem = is_dir(dev(kDeviceMasterFilesDir));
  if (!open) {
    if (!usb && !mem) core->switches.list_mode = 0;
    return false;
  }
  // Has to be settled before read_master_settings, which chooses between scanning all sources and
  // opening the one master file by this switch.
  core->switches.list_mode = usb || mem ? 1 : 0;
  if (master_or_tools_exists(store)) ApplyViewLayout("NORMAL  ");
  return read_master_settings(store, core);
}
