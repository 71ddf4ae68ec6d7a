// The view-tune records and their JSON forms.
#include "view/qvsvm_view_tune.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/qvsvm_surround.h"

namespace {

using json = ojson;

// Numbers go out as doubles: the library's shortest round-trip form (1.0, 0.30000001192092896).
double num(float v) { return (double)v; }

// Throws for a missing key and for 0 or 1 in place of false or true; read_num and read_int are
// lenient the other way round and turn a boolean into a number.
void read_bool(const json& j, const char* key, bool* out) { j.at(key).get_to(*out); }
// Any number, or a boolean as 0 or 1.
void read_num(const json& j, const char* key, float* out) { *out = JsonFloat(j.at(key)); }

void read_int(const json& j, const char* key, int32_t* out) { *out = JsonInt(j.at(key)); }

// A nested object with all its members.
const json& nested(const json& j, const char* key) {
  const json& n = j.at(key);
  if (!n.is_object()) throw json::type_error::create(302, std::string(key) + " is not an object", &n);
  return n;
}

// n is at most 3, the number of axis names. With 2, just x and y are needed and a z in the object
// is ignored; a missing y leaves v[0] already overwritten.
void read_xyz(const json& j, const char* key, float* v, int n) {
  static const char* kAxes[3] = {"x", "y", "z"};
  const json& o = nested(j, key);
  for (int i = 0; i < n; ++i) read_num(o, kAxes[i], &v[i]);
}

ojson xyz(const float* v, int n) {
  static const char* kAxes[3] = {"x", "y", "z"};
  ojson o = ojson::object();
  for (int i = 0; i < n; ++i) o[kAxes[i]] = num(v[i]);
  return o;
}

void read_ortho(const json& j, float ortho[4]) {
  const json& o = nested(j, "ortho");
  read_num(o, "left", &ortho[0]);
  read_num(o, "top", &ortho[1]);
  read_num(o, "right", &ortho[2]);
  read_num(o, "bottom", &ortho[3]);
}

}  // namespace

float JsonFloat(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
  // The negated comparison below also turns away NaN, for which <= is false; 1e39 fails it, 3e38
  // passes.
  const double d = v.get<double>();  // anything but a number throws
  // beyond the 32-bit range a number would be written back as null
  if (!(std::fabs(d) <= (double)std::numeric_limits<float>::max()))
    throw json::out_of_range::create(406, "number beyond the 32-bit float range", &v);
  return (float)d;
}

int32_t JsonInt(const json& v) {
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The ends are tested before the cast, since casting a double outside the int32_t range is
    // undefined: 3e9 gives 2147483647, -2.7 gives -2.
    return d <= lo ? INT32_MIN : d >= hi ? INT32_MAX : (int32_t)std::trunc(d);
  }
  // Must stand before is_number_integer, which is true for unsigned values as well: read as
  // int64_t, 18446744073709551615 would turn into -1 instead of clamping to INT32_MAX.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)u;
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    return i > INT32_MAX ? INT32_MAX : i < INT32_MIN ? INT32_MIN : (int32_t)i;
  }
  return v.get<int32_t>();  // a boolean as 0 or 1; anything else throws
}

// ViewTuneData starts with two copies, and the saver compares them to decide whether to write
// "reorders". The order of keys and entries counts in that comparison.
ReorderTable DefaultReorderTable() {
  return {
      {"normal", {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}}},
      {"rear", {{1, true}, {6, false}, {7, false}}},
      {"right", {{3, true}, {8, false}, {9, false}}},
      {"left", {{2, true}, {10, false}, {11, false}}},
      {"hazard", {{4, true}, {12, false}, {13, false}, {14, false}}},
  };
}

int32_t ViewModeId(const std::string& name) {
  // Ids 0 to 53 are tried in turn and the lowest match wins; a mode numbered 54 or above cannot be
  // found by name until this bound grows.
  for (int32_t id = 0; id < 54; ++id)
    if (ViewModeName(id) == name) return id;
  return -1;
}

// Takes no lock itself: the callers hold the core mutex. consumer, loaded_version, default_3d and
// both reorder tables keep their values here; LoadViewTune sets the version, consumer and reorder
// table from the document it reads.
void ResetViewTuneData(ViewTuneData& t) {
  t.top_views.clear();
  t.views_2d.clear();
  t.views_3d.clear();
  t.model = ModelParams{};
  const QV_PROJ_SURFACE_SETTINGS& s = ProjSurfaceSettings();
  // The angles come from the current surface settings, not from the 50 and 40 of BlendAreaParams;
  // those that read_blend stored there come back here unless changed since.
  t.blend = {false, s.front_view_angle, s.front_blend_angle, s.rear_view_angle, s.rear_blend_angle};
  GuideLineParams& g = t.guide_line;
  // Offsets, width and height of the guide lines are left as they were.
  g.enable = g.hidden = 0;
  g.dpgl_line_width = g.distance_line_width = -1;
  t.capture_2d.store(false);
  t.custom_vehicle_present = t.custom_vehicle_enable = false;
  t.custom_top_views.clear();
  t.trailer_split = false;
  t.trailer_split_ratio = 0.3f;
}

// --- to JSON ---

ojson ToJson(const TopViewParams& p) {
  // The null value becomes an object at the first [], and ordered_json keeps insertion order, so
  // the order of these assignments is the member order in the text.
  ojson j;
  j["enable"] = p.enable;
  j["preserve_aspect_ratio"] = p.preserve_aspect_ratio;
  j["rotate_origin"] = p.rotate_origin;
  j["rotate_angle"] = num(p.rotate_angle);
  ojson o;
  o["left"] = num(p.ortho[0]);
  o["top"] = num(p.ortho[1]);
  o["right"] = num(p.ortho[2]);
  o["bottom"] = num(p.ortho[3]);
  j["ortho"] = std::move(o);
  return j;
}

ojson ToJson(const ModelParams& p) {
  ojson j;
  j["enable"] = p.enable;
  j["preserve_aspect_ratio"] = p.preserve_aspect_ratio;
  j["translate"] = xyz(p.translate, 3);
  j["scale"] = xyz(p.scale, 3);
  return j;
}

ojson ToJson(const View2DParams& p) {
  ojson j;
  j["enable"] = p.enable;
  j["aspect"] = p.aspect;
  j["translate"] = xyz(p.translate, 2);
  j["scale"] = xyz(p.scale, 2);
  j["rotate"] = num(p.rotate);
  return j;
}

ojson ToJson(const View2DTune& p) {
  ojson j;
  ojson m = ojson::array();
  for (float v : p.projection.m) m.push_back(num(v));
  j["projectionMat"] = std::move(m);
  j["adjust_param"] = ToJson(p.adjust);
  return j;
}

ojson ToJson(const BlendAreaParams& p) {
  ojson j;
  j["enable"] = p.enable;
  j["front_view_angle"] = p.front_view_angle;
  j["front_blend_angle"] = p.front_blend_angle;
  j["rear_view_angle"] = p.rear_view_angle;
  j["rear_blend_angle"] = p.rear_blend_angle;
  return j;
}

ojson ToJson(const GuideLineParams& p) {
  ojson j;
  // The fields are kept as numbers, but read_bool accepts just true and false, so a plain 1
  // written here could not be read back.
  j["enable"] = p.enable != 0;
  j["hidden"] = p.hidden != 0;
  j["dpgl_line_width"] = num(p.dpgl_line_width);
  j["distance_line_width"] = num(p.distance_line_width);
  j["offsetX"] = num(p.offset_x);
  j["offsetY"] = num(p.offset_y);
  j["width"] = num(p.width);
  j["height"] = num(p.height);
  return j;
}

ojson ToJson(const View3DParams& p) {
  ojson j;
  j["enable"] = p.enable;
  j["lookeye_x"] = num(p.eye[0]);
  j["lookeye_y"] = num(p.eye[1]);
  j["lookeye_z"] = num(p.eye[2]);
  j["lookat_x"] = num(p.look_at[0]);
  j["lookat_y"] = num(p.look_at[1]);
  j["lookat_z"] = num(p.look_at[2]);
  j["fov_deg"] = num(p.fov);
  return j;
}

ojson ToJson(const ReorderTable& t) {
  // An explicit object, so that an empty table is written as {} and not as null.
  ojson j = ojson::object();
  for (const auto& [key, list] : t) {
    ojson entries = ojson::array();
    for (const ReorderEntry& e : list) {
      ojson o;
      o["reorder_type"] = e.type;
      o["enable"] = e.enable;
      entries.push_back(std::move(o));
    }
    j[key] = std::move(entries);
  }
  return j;
}

// --- from JSON ---

void FromJson(const json& j, TopViewParams* p) {
  read_bool(j, "enable", &p->enable);
  read_bool(j, "preserve_aspect_ratio", &p->preserve_aspect_ratio);
  j.at("rotate_origin").get_to(p->rotate_origin);
  read_num(j, "rotate_angle", &p->rotate_angle);
  read_ortho(j, p->ortho);
}

void FromJsonV1(const json& j, TopViewParams* p) {
  read_bool(j, "enable", &p->enable);
  read_bool(j, "preserve_aspect_ratio", &p->preserve_aspect_ratio);
  p->rotate_origin.clear();
  p->rotate_angle = 0;
  read_ortho(j, p->ortho);
}

void FromJson(const json& j, ModelParams* p) {
  read_bool(j, "enable", &p->enable);
  read_bool(j, "preserve_aspect_ratio", &p->preserve_aspect_ratio);
  read_xyz(j, "translate", p->translate, 3);
  read_xyz(j, "scale", p->scale, 3);
}

void FromJson(const json& j, View2DParams* p) {
  read_bool(j, "enable", &p->enable);
  read_bool(j, "aspect", &p->aspect);
  read_xyz(j, "translate", p->translate, 2);
  read_xyz(j, "scale", p->scale, 2);
  read_num(j, "rotate", &p->rotate);
}

void FromJson(const json& j, View2DTune* p) {
  const json& m = j.at("projectionMat");
  if (!m.is_array()) throw json::type_error::create(302, "projectionMat is not an array", &m);
  // The const [] below does no range check, so a short array must be stopped here; elements after
  // the sixteenth are ignored.
  if (m.size() < 16) throw json::out_of_range::create(401, "projectionMat has fewer than 16 elements", &m);
  for (size_t i = 0; i < 16; ++i) p->projection.m[i] = JsonFloat(m[i]);
  // When this throws, the new projection is already stored. read_entries and ReadWhole keep such
  // half-read records out by reading into a separate one.
  FromJson(j.at("adjust_param"), &p->adjust);
}

void FromJson(const json& j, BlendAreaParams* p) {
  read_bool(j, "enable", &p->enable);
  read_int(j, "front_view_angle", &p->front_view_angle);
  read_int(j, "front_blend_angle", &p->front_blend_angle);
  read_int(j, "rear_view_angle", &p->rear_view_angle);
  read_int(j, "rear_blend_angle", &p->rear_blend_angle);
}

void FromJson(const json& j, GuideLineParams* p) {
  bool b = false;
  read_bool(j, "enable", &b);
  p->enable = b;
  read_bool(j, "hidden", &b);
  p->hidden = b;
  read_num(j, "dpgl_line_width", &p->dpgl_line_width);
  read_num(j, "distance_line_width", &p->distance_line_width);
  read_num(j, "offsetX", &p->offset_x);
  read_num(j, "offsetY", &p->offset_y);
  read_num(j, "width", &p->width);
  read_num(j, "height", &p->height);
}

void FromJson(const json& j, View3DParams* p) {
  read_bool(j, "enable", &p->enable);
  read_num(j, "lookeye_x", &p->eye[0]);
  read_num(j, "lookeye_y", &p->eye[1]);
  read_num(j, "lookeye_z", &p->eye[2]);
  read_num(j, "lookat_x", &p->look_at[0]);
  read_num(j, "lookat_y", &p->look_at[1]);
  read_num(j, "lookat_z", &p->look_at[2]);
  read_num(j, "fov_deg", &p->fov);
}

void FromJson(const json& j, ReorderTable* t) {
  // The old table is gone before the first key is read, so a throw leaves a partial one;
  // read_document therefore reads into a local table and moves it in.
  t->clear();
  for (const auto& item : j.items()) {
    std::vector<ReorderEntry> list;
    // A null value yields an empty list, while a lone number is visited as a single element and
    // fails the object test.
    for (const json& e : item.value()) {
      if (!e.is_object()) throw json::type_error::create(302, "a reorder entry is not an object", &e);
      ReorderEntry entry;
      // "enable" may be absent and is then true, the default of ReorderEntry: {"reorder_type": 6}
      // becomes {6, true}.
      if (e.contains("enable")) read_bool(e, "enable", &entry.enable);
      read_int(e, "reorder_type", &entry.type);
      list.push_back(entry);
    }
    const std::string key = item.key();
    auto same = std::find_if(t->begin(), t->end(), [&](const auto& kv) { return kv.first == key; });
    if (same != t->end())
      same->second = std::move(list);
    else
      t->emplace_back(key, std::move(list));
  }
}

bool DumpCompact(const ojson& j, std::string* out) {
  // out is assigned only after dump() has returned, so it keeps its old text on failure.
  try {
    *out = j.dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}
