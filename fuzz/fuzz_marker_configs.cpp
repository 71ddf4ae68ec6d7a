// Reads arbitrary bytes as a host-chosen marker-configuration index and marker-distance
// overrides (the first two bytes) and the configuration text of "cal_panel" -> "Smart" (the
// rest); builds every camera's targets from it and reads every object of the text as a marker
// shape. Whatever the bytes: no crash and nothing leaks; the configuration reader answers the
// record's point count, which is the checker count (columns x rows) plus two markers of 3 or
// 4 vertices for the four cameras and claims no points for any other name; the chosen index
// addresses an entry of the rebuilt name list (-1 only for an empty one); every reader's edges
// come in pairs of indices into the record's points; a shape reader appends exactly the points
// it answers, never past the int16 index range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "calib/qvsvm_cal_markers.h"
#include "host/qvsvm_core.h"

namespace {

constexpr int32_t kMaxShapeObjects = 64;

TQVSVM* core() {
  static TQVSVM* c = new TQVSVM;
  return c;
}

void check_edges(const MasterCalCamera& r) {
  const int32_t n = qv::rcm_length(r.points), e = qv::rcm_length(r.edges);
  if (e % 2) abort();
  for (int32_t i = 0; i < e; ++i)
    if (r.edges[i] < 0 || r.edges[i] >= n) abort();
}

void check_selection(const TQVSVM& c) {
  const auto names = (int32_t)c.marker_config_names.size();
  if (names == 0 ? c.marker_config_selected != -1
                 : c.marker_config_selected < 0 || c.marker_config_selected >= names)
    abort();
}

void load_configs(bool section, int8_t index, uint8_t overrides) {
  TQVSVM* c = core();
  c->marker_config_selected = index;
  c->marker_config_names.clear();
  if (!section) {
    MasterCalCamera r;
    if (cal_load_marker_configs(&r, "Smart", "front") != 0 || r.points || c->marker_config_selected != index)
      abort();
    return;
  }
  for (const char* name : {"front", "rear", "left", "right"}) {
    MasterCalCamera r;
    if (overrides & 1) r.front_marker_override = (float)(overrides >> 2) * 100 - 1000;
    if (overrides & 2) r.rear_marker_override = (float)(overrides >> 2) * -50;
    const int32_t n = cal_load_marker_configs(&r, "Smart", name);
    if (n != qv::rcm_length(r.points)) abort();
    if (r.checker_points != r.checker_columns * r.checker_rows) abort();
    if (r.checker_points + r.marker_points != n) abort();
    if (r.marker_points != 6 && r.marker_points != 8) abort();
    check_edges(r);
    check_selection(*c);
  }
  MasterCalCamera other;
  if (cal_load_marker_configs(&other, "Smart", "centre") != 0) abort();
  if (other.checker_points != 0 || other.marker_points != 0) abort();
}

void load_shapes(qv::qv_var_t tree) {
  MasterCalCamera r;
  std::vector<qv::qv_var_t> pending{tree};
  for (int32_t seen = 0; !pending.empty() && seen < kMaxShapeObjects;) {
    const qv::qv_var_t v = pending.back();
    pending.pop_back();
    const int type = qv::var_get_type(v);
    if (type == qv::QV_TYPE_ARR) {
      const qv::qv_var_t* items = qv::var_get_arr(v);
      for (int32_t i = 0; i < qv::rcm_length(items); ++i) pending.push_back(items[i]);
    }
    if (type != qv::QV_TYPE_OBJ) continue;
    ++seen;
    const qv::qv_member* m = qv::var_get_obj(v);
    for (int32_t i = 0; i < qv::rcm_length(m); ++i) pending.push_back(m[i].value);
    const int32_t before = qv::rcm_length(r.points);
    const int32_t n = cal_load_marker_shapes(&r, v);
    if (n < 0 || qv::rcm_length(r.points) != before + n || qv::rcm_length(r.points) > 32768) abort();
    for (int32_t i = before; i < before + n; ++i) {
      const uint8_t plane = r.points[i].plane;
      if (plane != 0 && plane != 'x' && plane != 'y' && plane != 'z') abort();
    }
    check_edges(r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TQVSVM* c = core();
  c->vehicle->length = 4600;
  const qv::qv_var_t smart = qv::var_parse_json(reinterpret_cast<const char*>(data + 2), (int32_t)(size - 2));
  qv::qv_var_t panel = qv::QV_EMPTY_OBJ;
  qv::var_obj_add(&panel, "Smart", smart);
  c->root = qv::QV_EMPTY_OBJ;
  qv::var_obj_add(&c->root, "cal_panel", panel);
  load_shapes(smart);
  load_configs(qv::var_get_type(smart) == qv::QV_TYPE_OBJ, (int8_t)data[0], data[1]);
  qv::var_release(&c->root);
  return 0;
}
