// The view-tune file "qvsvm_view_tune.qvt": the core's view tuning as one JSON document.
// Directories are file-system paths (device paths already resolved).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "qvsvm_view_selection.h"
#include "scene/qvsvm_surround.h"
#include "stream.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_tune.h"

namespace {

using json = ojson;

// Written whatever version was loaded, so the tuning of a version 1 file is saved as version 6,
// with the rotation members added.
constexpr int32_t kWrittenVersion = 6;
constexpr uint64_t kMaxFileBytes = 16u << 20;

std::string file_path(const char* directory, const char* name) {
  return std::string(directory ? directory : "") + "/" + name;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// {"view_mode": name, "param": record} for each entry the filter takes.
template <class Map, class Take>
ojson entries(const Map& table, Take take, ViewModeNamer name = ViewModeName) {
  ojson list = ojson::array();
  for (const auto& [id, record] : table) {
    if (!take(record)) continue;
    ojson e;
    e["view_mode"] = name(id);
    e["param"] = ToJson(record);
    list.push_back(std::move(e));
  }
  return list;
}

ojson custom_top_view_entries(const ViewTuneData& t) {
  ojson list = ojson::array();
  for (const auto& [key, layer] : t.custom_top_views) {
    // A layer that is off is still written, unlike the records filtered by enable, so its off
    // state survives a reload.
    if (!layer.present) continue;
    ojson e;
    e["view_mode"] = ViewModeName(key);
    e["enable"] = layer.enable;
    list.push_back(std::move(e));
  }
  return list;
}

// Each member but the version is added only when there is something to keep, because
// WriteViewTuneDocument deletes the file for a document of one member. With a vehicle role set
// there are at least four members, so the file is written.
ojson view_tune_document(const ViewTuneData& t) {
  ojson doc;
  doc["version"] = kWrittenVersion;
  if (!t.consumer.empty()) doc["Consumer"] = t.consumer;
  AddSharedViewTuneMembers(doc, t, ViewModeName);
  if (t.guide_line.enable) doc["guide_line"] = ToJson(t.guide_line);
  const ojson v3d = entries(t.views_3d, [](const View3DParams& p) { return p.enable; });
  if (!v3d.empty()) doc["3dview_params"] = v3d;
  if (t.custom_vehicle_present) doc["CustomVehicleLayer"] = t.custom_vehicle_enable;
  const ojson layers = custom_top_view_entries(t);
  if (!layers.empty()) doc["CustomTopViewLayer"] = layers;
  const std::string role = VehicleRole();
  if (!role.empty()) {
    doc["VehicleRole"] = role;
    doc["TrailerViewSplitEnabled"] = t.trailer_split;
    doc["TrailerViewSplitRatio"] = (double)t.trailer_split_ratio;
  }
  // Compared by value, order included; the reader takes a missing "reorders" as the default table.
  if (t.reorder != t.default_reorder) doc["reorders"] = ToJson(t.reorder);
  return doc;
}

// --- reading, in the file's fixed order; a failing member throws and ends the load ---

// Each element with a known "view_mode": its "param" read by read into a new record.
template <class Record, class Read>
void read_entries(const json& doc, const char* key, std::map<int32_t, Record>* table, Read read,
                  ViewModeLookup lookup = ViewModeId) {
  if (!doc.contains(key)) return;
  table->clear();
  for (const json& e : doc.at(key)) {
    const int32_t id = lookup(e.at("view_mode").get<std::string>());
    // Skipped before "param" is touched, so a bad record under an unknown name does not end the
    // load.
    if (id < 0) continue;
    // A fresh record per element: one that fails midway never reaches the table, while the
    // elements before it stay. For a repeated mode the last one wins.
    Record r;
    read(e.at("param"), &r);
    (*table)[id] = std::move(r);
  }
}

void read_blend(const json& doc, ViewTuneData& t) {
  if (!doc.contains("blend_area")) return;
  FromJson(doc.at("blend_area"), &t.blend);
  if (!t.blend.enable) return;
  QV_PROJ_SURFACE_SETTINGS& s = ProjSurfaceSettings();
  s.front_view_angle = t.blend.front_view_angle;
  s.front_blend_angle = t.blend.front_blend_angle;
  s.rear_view_angle = t.blend.rear_view_angle;
  s.rear_blend_angle = t.blend.rear_blend_angle;
}

void read_custom_layers(const json& doc, ViewTuneData& t, const char* directory) {
  if (doc.contains("CustomVehicleLayer")) {
    t.custom_vehicle_enable = doc.at("CustomVehicleLayer").get<bool>();
    // The flag comes from the document, but whether an image exists is looked up on disk; if the
    // file is gone, the next save drops the member.
    t.custom_vehicle_present = file_exists(CustomVehicleFilePath(directory));
  } else {
    t.custom_vehicle_enable = false;
  }
  auto& layers = t.custom_top_views;
  layers.clear();
  if (!doc.contains("CustomTopViewLayer")) return;
  for (const json& e : doc.at("CustomTopViewLayer")) {
    const int32_t id = ViewModeId(e.at("view_mode").get<std::string>());
    if (id < 0) continue;
    // The entry enters the table before "enable" is read. If that read throws, a new entry stays
    // with present false, and custom_top_view_entries leaves it out.
    CustomTopViewLayer& layer = layers[id];
    layer.image.reset();
    layer.enable = e.at("enable").get<bool>();
    layer.present = file_exists(CustomTopviewFilePath(id, directory));
  }
}

void read_role(const json& doc, ViewTuneData& t) {
  if (!doc.contains("VehicleRole")) return;
  // The role lives outside ViewTuneData, so it stays set when a split member below fails to read.
  SetVehicleRole(doc.at("VehicleRole").get<std::string>().c_str());
  if (doc.contains("TrailerViewSplitEnabled"))
    t.trailer_split = doc.at("TrailerViewSplitEnabled").get<bool>();
  if (doc.contains("TrailerViewSplitRatio"))
    t.trailer_split_ratio = JsonFloat(doc.at("TrailerViewSplitRatio"));
}

void read_document(const json& doc, ViewTuneData& t, const char* directory) {
  // Set first, because ReadSharedViewTuneMembers picks the top-view form by it. A document that is
  // not an object, such as [1], gives version 0 and nothing more.
  t.loaded_version = doc.is_object() && doc.contains("version") ? JsonInt(doc.at("version")) : 0;
  if (!doc.is_object()) return;
  t.consumer = doc.contains("Consumer") ? doc.at("Consumer").get<std::string>() : "";
  ReadSharedViewTuneMembers(doc, t, ViewModeId);
  if (doc.contains("guide_line")) FromJson(doc.at("guide_line"), &t.guide_line);
  read_entries(doc, "3dview_params", &t.views_3d, [](const json& j, View3DParams* p) { FromJson(j, p); });
  read_custom_layers(doc, t, directory);
  read_role(doc, t);
  if (doc.contains("reorders")) {
    ReorderTable read;
    FromJson(doc.at("reorders"), &read);
    t.reorder = std::move(read);
  } else {
    t.reorder = t.default_reorder;
  }
}

}  // namespace

void AddSharedViewTuneMembers(ojson& doc, const ViewTuneData& t, ViewModeNamer name) {
  const ojson top = entries(
      t.top_views, [](const TopViewParams& p) { return p.enable; }, name);
  if (!top.empty()) doc["top_view_params"] = top;
  if (t.model.enable) doc["model_params"] = ToJson(t.model);
  // Filtered by adjust.enable, so a captured projection without an enabled adjustment is not
  // saved.
  const ojson v2d = entries(
      t.views_2d, [](const View2DTune& p) { return p.adjust.enable; }, name);
  if (!v2d.empty()) doc["2dview_params"] = v2d;
  if (t.blend.enable) doc["blend_area"] = ToJson(t.blend);
}

void ReadSharedViewTuneMembers(const ojson& doc, ViewTuneData& t, ViewModeLookup lookup) {
  // The caller must have stored loaded_version from this same document; only version 1 selects the
  // form without rotation.
  const bool v1 = t.loaded_version == 1;
  read_entries(
      doc, "top_view_params", &t.top_views,
      [v1](const json& j, TopViewParams* p) {
        if (v1)
          FromJsonV1(j, p);
        else
          FromJson(j, p);
      },
      lookup);
  if (doc.contains("model_params")) FromJson(doc.at("model_params"), &t.model);
  read_entries(
      doc, "2dview_params", &t.views_2d, [](const json& j, View2DTune* p) { FromJson(j, p); }, lookup);
  read_blend(doc, t);
}

bool ReadViewTuneDocument(const std::string& path, ojson* doc) {
  if (!file_exists(path)) return false;
  uint64_t size = 0;
  uint8_t* bytes = file_read_bounded(path.c_str(), kMaxFileBytes, "view-tune file", &size);
  if (!bytes) return false;
  *doc = json::parse(bytes, bytes + size, nullptr, false);
  // The parser has copied its text into doc, so the buffer can go before the result is tested. On
  // a syntax error *doc is overwritten with the discarded value.
  free(bytes);
  return !doc->is_discarded();
}

bool WriteViewTuneDocument(TQVSVM* core, const std::string& path, ojson (*build)(const ViewTuneData&)) {
  if (!core) return false;
  std::string text;
  bool serialised = false;
  {
    // The lock covers the building, the delete and the dump, and ends before file_save_bytes, so
    // other threads do not wait for the file to be written.
    std::lock_guard<CoreMutex> lock(core->mutex);
    const ojson doc = build(core->tune);
    if (doc.size() < 2) {
      // nothing tuned leaves no file
      unlink(path.c_str());
      return true;
    }
    // dump throws on text that is not valid UTF-8, such as a badly encoded consumer; the old file
    // is then left untouched.
    try {
      text = doc.dump(4);
      serialised = true;
    } catch (const nlohmann::json::exception& e) {
      QVX_LOG('!', "view tuning not saved to %s: %s", path.c_str(), e.what());
    }
  }
  if (!serialised) return false;
  // serialised first and committed whole: a failed write keeps the old file
  if (file_save_bytes(path.c_str(), text.data(), text.size())) return true;
  QVX_LOG('!', "view tuning not saved to %s", path.c_str());
  return false;
}

// LoadViewTune holds the mutex already and so calls the overload for the record, not this one.
void ResetViewTuneData(TQVSVM* core) {
  if (!core) return;
  std::lock_guard<CoreMutex> lock(core->mutex);
  ResetViewTuneData(core->tune);
}

bool SaveViewTune(TQVSVM* core, const char* directory) {
  return WriteViewTuneDocument(core, file_path(directory, "qvsvm_view_tune.qvt"), view_tune_document);
}

void LoadViewTune(TQVSVM* core, const char* directory, const char* file_name) {
  if (!core) return;
  std::lock_guard<CoreMutex> lock(core->mutex);
  // Done before the file is looked for, so the reset takes effect even when there is no readable
  // document.
  ResetViewTuneData(core->tune);
  json doc;
  // A null file_name gives the directory with a trailing slash, which is not a regular file, so
  // the call ends after the reset.
  if (!ReadViewTuneDocument(file_path(directory, file_name ? file_name : ""), &doc)) return;
  try {
    read_document(doc, core->tune, directory);
  } catch (const nlohmann::json::exception&) {
    // the load stops at the failing member; what was read before it stays
  }
}

int32_t ViewTuneFileVersion() {
  // 0 stands both for no core and for a document without a version.
  TQVSVM* core = g_core.load();
  return core ? core->tune.loaded_version : 0;
}
