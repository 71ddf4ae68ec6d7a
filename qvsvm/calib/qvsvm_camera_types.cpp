// Camera types (".camconfig" files, plain or encrypted) read into the cameras and listed for
// the operator, and the model files a master calibration installs.
#include "calib/qvsvm_camera_types.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_mastercal.h"
#include "codec.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_file_bounds.h"
#include "model/qvsvm_model.h"
#include "plat_desktop.h"
#include "plat_svm_device.h"
#include "scene/qvsvm_toolfiles.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "stream_io.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

// The USB stick, where encrypted camera types and the master files arrive.
constexpr const char* kStickFolder = "/run/media/sda1/";
constexpr const char* kModelCachePath = "/home/root/qvsvm0110.qvs";
constexpr const char* kPdcCacheName = "qvsvm0120.qvs";

std::string master_folder() { return plat_device_path(MasterFileFolder().c_str()); }

// The core's base directory with its separator; empty without one (the working directory).
std::string base_folder(const TQVSVM* core) {
  std::string dir = core->base_dir ? core->base_dir : "";
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// --- reading a camera-type file ---

bool within_limit(QVX_STREAM* in, const std::string& path) {
  const int64_t size = stream_get_size(in);
  if (size >= 0 && size <= kCamConfigMaxBytes) return true;
  QVX_LOG('!', "%s is no camera type: %lld bytes", path.c_str(), (long long)size);
  return false;
}

// The plain file written encrypted beside itself; a failed write leaves an old copy whole.
void write_encrypted_copy(QVX_STREAM* in, const std::string& target) {
  QVX_STREAM* out = new_file_stream(target.c_str(), "wb");
  const int64_t size = stream_get_size(in);
  bool ok = out && aes_encrypt(out, PackageKey(), in) == (uint64_t)size;
  if (out) ok = delete_stream(out) == 0 && ok;
  if (!ok) QVX_LOG('!', "cannot write %s", target.c_str());
  in->ops->seek(in->ctx, 0, 0);
}

bool read_rest(QVX_STREAM* in, std::string* text) {
  const int64_t size = stream_get_size(in);
  text->resize(size > 0 ? (size_t)size : 0);
  return qvx_io::read_full(in, text->data(), text->size()) == text->size();
}

// 1 read, 0 opened but not read, -1 did not open.
int read_plain(const std::string& path, std::string* text) {
  QVX_STREAM* in = new_file_stream(path.c_str(), "rb");
  if (!in) return -1;
  bool ok = within_limit(in, path);
  if (ok) write_encrypted_copy(in, path + kEncryptedEnding);
  ok = ok && read_rest(in, text);
  delete_stream(in);
  return ok ? 1 : 0;
}

int read_encrypted(const std::string& path, std::string* text) {
  QVX_STREAM* in = new_file_stream(path.c_str(), "rb");
  if (!in) return -1;
  bool ok = within_limit(in, path);
  void* plain = nullptr;
  QVX_STREAM* mem = ok ? new_memory_stream(&plain) : nullptr;
  ok = mem && aes_decrypt(mem, PackageKey(), in) > 0;
  if (ok) text->assign(static_cast<const char*>(plain), svec_length(plain));
  if (mem) delete_stream(mem);
  svec_free(&plain);
  delete_stream(in);
  if (!ok) QVX_LOG('!', "cannot decrypt %s", path.c_str());
  return ok ? 1 : 0;
}

// The first candidate that opens: 1 read, 0 not read (logged), -1 none opens.
int read_camera_type(const TQVSVM* core, const std::string& name, std::string* text, std::string* from) {
  for (const std::string& folder : {master_folder(), base_folder(core)}) {
    *from = folder + name + kCamConfigEnding;
    const int plain = read_plain(*from, text);
    if (plain >= 0) return plain;
    *from += kEncryptedEnding;
    const int encrypted = read_encrypted(*from, text);
    if (encrypted >= 0) return encrypted;
  }
  return -1;
}

// --- the records ---

// The reflection reader converts any number, so a value beyond the float range arrives as
// infinity; it reads as 0, like a value that is absent.
void zero_non_finite(CAM_MODEL* record) {
  float values[sizeof(CAM_MODEL) / sizeof(float)];
  memcpy(values, record, sizeof values);
  for (float& v : values)
    if (!std::isfinite(v)) v = 0;
  memcpy(record, values, sizeof values);
}

// Each listed camera named in the type takes its record.
void copy_records(TQVSVM* core, qv::qv_var_t types, const std::string& from) {
  for (int32_t i = 0; i < qv::rcm_length(core->cameras); ++i) {
    const qv::rcm_named_entry& entry = core->cameras[i];
    qv::qv_var_t* member = qv::var_obj_find_key(&types, entry.name, -1);
    if (!member) continue;
    const int type = qv::var_get_type(*member);
    if (type != qv::QV_TYPE_OBJ && type != qv::QV_TYPE_ARR) {
      QVX_LOG('!', "%s: camera.%s is no record", from.c_str(), entry.name);
      continue;
    }
    CAM_MODEL record{};
    qv::var_fill_struct(&record, *member, &kCamModelTypeInfo);
    zero_non_finite(&record);
    auto* camera = static_cast<TQVCamera*>(entry.data);
    camera->cam_model = record;
    camera->cam_model_read = true;
  }
}

// The "camera" object of the text; false (logged) when the text does not parse or has none.
// The text is an object literal as a script would read it: comments, unquoted keys, single
// quotes and a comma after the last member or element.
bool apply_camera_type(TQVSVM* core, const std::string& text, const std::string& from) {
  const std::string literal = StripJsonComments(text);
  // The reader takes whatever follows the top-level value as more of it, so trailing blanks
  // are cut: the padding of the encrypted form then reads like the plain file.
  const size_t end = literal.find_last_not_of(" \t\r\n");
  const int32_t length = end == std::string::npos ? 0 : (int32_t)end + 1;
  qv::qv_var_t root = qv::var_parse_json(literal.data(), length);
  qv::qv_var_t* types = qv::var_obj_find_key(&root, "camera", -1);
  const bool ok = types && qv::var_get_type(*types) == qv::QV_TYPE_OBJ;
  if (const qv::qv_error_block* error = qv::var_get_error(root))
    QVX_LOG('!', "%s: %s", from.c_str(), error->message);
  else if (!ok)
    QVX_LOG('!', "%s has no object \"camera\"", from.c_str());
  if (ok) copy_records(core, *types, from);
  qv::var_release(&root);
  return ok;
}

}  // namespace

bool LoadCamTypeInfo() {
  TQVSVM* core = g_core.load();
  if (!core || qv::rcm_length(core->camera_config) == 0) return false;
  const std::string name = core->camera_config;
  std::string text, from;
  const int read = read_camera_type(core, name, &text, &from);
  if (read < 0) QVX_LOG('!', "cannot open file: camera_config(%s)", name.c_str());
  if (read <= 0 || !apply_camera_type(core, text, from)) return false;
  // the detection library takes the type as the script assignment it was written for
  qv::rcm_free(&core->camera_type_script);
  qv::rcm_printf(&core->camera_type_script, "svm=%s", text.c_str());
  return true;
}

bool GetCamTypeValues(const TQVCamera* camera, CalCameraTypeValues* out) {
  if (!camera || !out || !camera->cam_model_read) return false;
  out->pos = camera->cam_model.pos;
  out->lens = camera->cam_model.lens;
  out->scale = camera->cam_model.scale;
  return true;
}

// --- the list of camera types ---

void ListFolderFiles(const std::string& folder, std::vector<std::string>* names, const char* ending) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir || !names) {
    if (dir) closedir(dir);
    return;
  }
  const std::string end = ending ? ending : "";
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (ends_with(name, end)) names->push_back(name);
  }
  closedir(dir);
}

namespace {

void append_new(std::vector<std::string>* list, const std::string& name) {
  if (!name.empty() && std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
}

// The folder's camera-type names, plain files first, without their endings; with
// encrypted_only, only the names of encrypted files.
std::vector<std::string> camera_types_in(const std::string& folder, bool encrypted_only) {
  const std::string plain = kCamConfigEnding, encrypted = plain + kEncryptedEnding;
  std::vector<std::string> files, names;
  if (!encrypted_only) ListFolderFiles(folder, &files, plain.c_str());
  ListFolderFiles(folder, &files, encrypted.c_str());
  for (const std::string& file : files) {
    const size_t cut = ends_with(file, encrypted) ? encrypted.size() : plain.size();
    append_new(&names, file.substr(0, file.size() - cut));
  }
  return names;
}

}  // namespace

void RefreshCameraConfigList() {
  TQVSVM* core = g_core.load();
  if (!core) return;
  std::vector<std::string>& list = core->camera_type_names;
  list.clear();
  for (const std::string& name : camera_types_in(base_folder(core), false)) append_new(&list, name);
  for (const std::string& name : camera_types_in(master_folder(), false)) append_new(&list, name);
  for (const std::string& name : camera_types_in(plat_device_path(kStickFolder), true))
    append_new(&list, name);
  if (!core->camera_config) return;
  const auto at = std::find(list.begin(), list.end(), std::string(core->camera_config));
  if (at != list.end()) core->camera_type_selected = (int32_t)(at - list.begin());
}

// --- model files ---

namespace {

typedef int64_t (*CacheReader)(TQVVehicle*, QVX_STREAM*);

// Reads the cache file into the core's model after a trial read into a scratch model, so that
// a file that turns out broken halfway leaves the core's model as it was.
bool read_model_file(TQVSVM* core, const char* path, CacheReader reader) {
  if (!path || !core->vehicle_model || !plat_path_exists(path)) return false;
  QVX_STREAM* in = new_file_stream(path, "rb");
  if (!in) return false;
  if (stream_get_size(in) < 0 || stream_size_within(in, kMaxModelFileBytes, path, "model file") < 0) {
    delete_stream(in);
    return false;
  }
  QV_VEHICLE_SPEC spec = *core->vehicle;
  QV_VEHICLE_INPUT input = *core->input;
  QV_PDC_LAYOUT layout = *core->pdc_layout;
  bool ok;
  {
    TQVVehicle scratch(&spec, &input, &layout);
    ok = reader(&scratch, in) > 0;
  }
  ok = ok && in->ops->seek(in->ctx, 0, 0) == 0 && reader(core->vehicle_model, in) > 0;
  delete_stream(in);
  if (!ok) QVX_LOG('!', "%s is no readable model file", path);
  return ok;
}

void copy_model_file(const char* path, const std::string& target) {
  if (!CopyFileCommit(path, target.c_str())) QVX_LOG('!', "cannot copy %s to %s", path, target.c_str());
}

}  // namespace

int32_t LoadVehicleModelFile(const char* path, bool copy) {
  TQVSVM* core = g_core.load();
  if (!core || !read_model_file(core, path, LoadFromCache)) return 0;
  core->GiveModelToRenderers();
  if (copy) copy_model_file(path, plat_device_path(kModelCachePath));
  return 1;
}

int32_t LoadPdcModelFile(const char* path, bool copy) {
  TQVSVM* core = g_core.load();
  if (!core || !path) return 0;
  if (!plat_path_exists(path)) {
    // a master calibration without parking-sensor zones shows none
    const std::string stick = plat_device_path(kStickFolder);
    if (plat_path_exists((stick + ".quelvo.mcs").c_str()) ||
        plat_path_exists((stick + ".calibrationtool.mcs").c_str()))
      core->switches.pdc_3d = 0;
    return 0;
  }
  if (!read_model_file(core, path, LoadFromPdcCache)) return 0;
  core->GiveModelToRenderers();
  if (copy) copy_model_file(path, base_folder(core) + kPdcCacheName);
  return 1;
}
