#pragma once
// The view-tune records of the core: per view mode the tuned top view, 2D and 3D views, and
// the vehicle-model placement, blend areas, custom layers, consumer, trailer split and reorder
// table, with their JSON forms. One JSON form serves the view-tune file and the host texts.
//
// Reading follows the JSON library's conversions: every listed member must be present, a bool
// member must be a JSON boolean, a number member takes any number or a boolean (0 or 1), an
// integer member truncates toward zero (clamped to its range); a number beyond the 32-bit float
// range does not read. A read that fails throws the library's error; a record read in place
// keeps the fields assigned before the failing one.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_modes.h"

using ojson = nlohmann::ordered_json;
class TQVSVM;

struct TopViewParams {
  bool enable = false;
  bool preserve_aspect_ratio = false;  // carried only
  std::string rotate_origin;           // "Front", "Rear", else the centre; "" leaves the camera
  float rotate_angle = 0;              // degrees about the vertical axis
  float ortho[4] = {0, 0, 0, 0};       // left, top, right, bottom
};

struct ModelParams {
  bool enable = false;
  bool preserve_aspect_ratio = false;
  float translate[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
};

struct View2DParams {
  bool enable = false;
  bool aspect = false;  // carried only
  float rotate = 0;     // degrees about z
  float scale[2] = {1, 1};
  float translate[2] = {0, 0};
};

struct View2DTune {
  mat4_t projection = {};  // the base projection the render loop captured (column-major)
  View2DParams adjust;
};

struct BlendAreaParams {
  bool enable = false;
  int32_t front_view_angle = 50, front_blend_angle = 40, rear_view_angle = 50, rear_blend_angle = 40;
};

struct View3DParams {
  bool enable = false;
  float eye[3] = {0, 0, 0};
  float look_at[3] = {0, 0, 0};
  float fov = 0;
};

// The custom top-view image of one top-view key: drawn over the whole top view while enabled.
// The vehicle view loads the image on its first draw and releases it when the layer is off.
struct CustomTopViewLayer {
  bool present = false;  // an image is known for the key: the entry is saved
  bool enable = false;
  CustomImageHolder image;
};

struct ReorderEntry {
  int32_t type = 0;
  bool enable = true;
  bool operator==(const ReorderEntry&) const = default;
};
// Keys in insertion order; a key read again replaces its list in place.
using ReorderTable = std::vector<std::pair<std::string, std::vector<ReorderEntry>>>;
// "normal", "rear", "right", "left", "hazard".
ReorderTable DefaultReorderTable();

// The view-tune members of the core object. The host's threads and the loop thread reach
// them under the core mutex, the 2D capture request but also between frames.
struct ViewTuneData {
  std::map<int32_t, TopViewParams> top_views;  // by top-view key
  std::map<int32_t, View2DTune> views_2d;      // by view-mode id
  std::map<int32_t, View3DParams> views_3d;    // by view-mode id
  View3DParams default_3d;                     // the view-mode switch's eye; enable stays false
  ModelParams model;
  BlendAreaParams blend;
  // The host's guide-line tuning (the drawer reads it; a reset sets the line widths to -1).
  GuideLineParams guide_line;
  std::atomic<bool> capture_2d{false};
  bool custom_vehicle_present = false, custom_vehicle_enable = false;
  std::map<int32_t, CustomTopViewLayer> custom_top_views;  // by top-view key
  bool trailer_split = false;
  float trailer_split_ratio = 0.3f;
  std::string consumer;
  int32_t loaded_version = 0;
  ReorderTable default_reorder = DefaultReorderTable();
  ReorderTable reorder = DefaultReorderTable();
};

// An integer member's value: truncated toward zero, held at the 32-bit range's ends, a boolean
// as 0 or 1; throws for anything else.
int32_t JsonInt(const ojson& v);
// A number member's value as a 32-bit float, a boolean as 0 or 1; throws for anything else and
// for a number beyond the float range (it could not be written back).
float JsonFloat(const ojson& v);

// The id of a mode name, byte for byte; -1 for any other text.
int32_t ViewModeId(const std::string& name);

// Every member to its reset value; the blend record takes the projection surfaces' angles.
void ResetViewTuneData(ViewTuneData& tune);

// --- JSON forms (members in their written order) ---
ojson ToJson(const TopViewParams& p);
ojson ToJson(const ModelParams& p);
ojson ToJson(const View2DParams& p);
ojson ToJson(const View2DTune& p);
ojson ToJson(const BlendAreaParams& p);
ojson ToJson(const GuideLineParams& p);
ojson ToJson(const View3DParams& p);
ojson ToJson(const ReorderTable& t);

// Reads in place in the members' reading order (throws the library's exception). Objects are
// read in their text's member order.
void FromJson(const ojson& j, TopViewParams* p);
// The older form of file version 1: enable, preserve_aspect_ratio and ortho; no rotation.
void FromJsonV1(const ojson& j, TopViewParams* p);
void FromJson(const ojson& j, ModelParams* p);
void FromJson(const ojson& j, View2DParams* p);
void FromJson(const ojson& j, View2DTune* p);
void FromJson(const ojson& j, BlendAreaParams* p);
void FromJson(const ojson& j, GuideLineParams* p);
void FromJson(const ojson& j, View3DParams* p);
// Empties the table, then reads key by key (an array's elements take the keys "0", "1", ...).
void FromJson(const ojson& j, ReorderTable* t);

// Reads a whole record from the text into a copy and stores it only when all of it read:
// false (the record as it was) on a syntax or reading error.
template <class Record>
bool ReadWhole(const char* text, Record* record) {
  const ojson j = ojson::parse(text ? text : "", nullptr, false);
  if (j.is_discarded()) return false;
  Record copy = *record;
  try {
    FromJson(j, &copy);
  } catch (const ojson::exception&) {
    return false;
  }
  *record = std::move(copy);
  return true;
}

// The members both builds' view-tune files share, in their file order ("top_view_params",
// "model_params", "2dview_params", "blend_area"), with the build's own view-mode table. The
// reader throws at the first failing member; an enabled blend area sets the surfaces' angles.
using ViewModeNamer = std::string (*)(int32_t);
using ViewModeLookup = int32_t (*)(const std::string&);
void AddSharedViewTuneMembers(ojson& doc, const ViewTuneData& t, ViewModeNamer name);
void ReadSharedViewTuneMembers(const ojson& doc, ViewTuneData& t, ViewModeLookup lookup);
// The document of a view-tune file; false when it is missing, unreadable or no JSON.
bool ReadViewTuneDocument(const std::string& path, ojson* doc);
// The document the builder makes of the core's records (under the core mutex), written through
// the committed path; with fewer than two members the file is deleted. False when it could not
// be written (the old file then whole).
bool WriteViewTuneDocument(TQVSVM* core, const std::string& path, ojson (*build)(const ViewTuneData&));

// Compact text of a JSON value; false when a text member is not valid UTF-8.
bool DumpCompact(const ojson& j, std::string* out);
