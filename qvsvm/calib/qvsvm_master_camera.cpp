// The master-calibration camera records: their store, the rebuilding of their target points
// from the pattern or the smart marker configurations, the user markers moved by the
// vehicle-length offsets, the operator's editing of a point and the outline drawing.
#include "calib/qvsvm_master_camera.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calib/qvsvm_cal_markers.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_settings.h"
#include "qvx/image/qvx_corner.h"
#include "system/qvx_system.h"

namespace {

constexpr int32_t kMaxRecords = 4;
constexpr float kPickRadius2 = 100;  // 10 pixels
constexpr float kSmartBaseWidth = 2000;

// Checks only the upper end; callers pass an index that is not negative. GetMasterCalCamera brings
// its index into range first.
TQVCamera* listed_camera(const TQVSVM* core, int32_t i) {
  return i < qv::rcm_length(core->cameras) ? static_cast<TQVCamera*>(core->cameras[i].data) : nullptr;
}

int32_t point_count(const MasterCalCamera* record) { return qv::rcm_length(record->points); }

// Maps count floor positions (stride bytes apart) with the record's camera into the projected
// points, sized to count first.
void project_into(MasterCalCamera* record, const float* phy, int32_t stride, int32_t count) {
  // An empty request drops the old list, so DrawMarkerPoints cannot show positions of points that
  // are gone.
  if (count <= 0) {
    qv::rcm_free(&record->projected);
    return;
  }
  if (!qv::rcm_resize(&record->projected, count, sizeof(vec2_f32))) {
    QVX_LOG('!', "no memory for %d projected points", count);
    return;
  }
  // The record must have a camera here; both callers check that. The final 3 is for input with a
  // height, x, y and z, and stride lets the same call read whole MarkerPoint records or bare
  // vectors.
  record->camera->MapPhyToStdCoord(&record->projected[0].x, sizeof(vec2_f32), phy, stride, count, 3);
}

// --- pattern parts ---

// A part's floor frame: (x, y, z) lies at (x u - y v + ox, x v + y u + oy, z).
struct PartFrame {
  // With axis (0, 1) and origin (100, 200), the part's point (10, 5) goes to (95, 210): a quarter
  // turn, then the shift.
  vec2_f32 origin = {0, 0};
  vec2_f32 axis = {1, 0};  // unit length
  vec2_f32 at(float x, float y) const {
    return {x * axis.x - y * axis.y + origin.x, x * axis.y + y * axis.x + origin.y};
  }
};

// A value that is no object and a missing key both give undefined, so lookups can be nested
// without a test at each level.
qv::qv_var_t member(qv::qv_var_t obj, const char* key) {
  const qv::qv_var_t* m =
      qv::var_get_type(obj) == qv::QV_TYPE_OBJ ? qv::var_obj_find_key(&obj, key, -1) : nullptr;
  return m ? *m : qv::QV_UNDEFINED;
}

// Without "coord" the identity. A single number reads as (value, 0); an axis that has no
// direction (zero or not finite) stays (1, 0).
PartFrame read_part_frame(qv::qv_var_t part) {
  PartFrame f;
  const qv::qv_var_t coord = member(part, "coord");
  if (qv::var_get_type(coord) != qv::QV_TYPE_OBJ) return f;
  cal_read_floats(member(coord, "origin"), &f.origin.x, 2);
  vec2_f32 axis = {1, 0};
  cal_read_floats(member(coord, "x_axis"), &axis.x, 2);
  const float length = std::hypot(axis.x, axis.y);
  // The axis must have length 1, or at() would scale the part as well as turn it: (3, 4) becomes
  // (0.6, 0.8).
  if (length > 0 && std::isfinite(length)) f.axis = {axis.x / length, axis.y / length};
  const vec2_f32 shift = cal_pattern_anchor_shift(member(coord, "anchor"));
  // The anchor shift is added to the origin as it is, in floor directions; the part's axis does
  // not turn it.
  f.origin.x += shift.x, f.origin.y += shift.y;
  return f;
}

// Widens the vehicle's clip rectangle to hold the marks' "clip" point; true when it changed.
bool widen_clip(qv::qv_var_t marks, const PartFrame& frame) {
  TQVSVM* core = g_core.load();
  vec2_f32 clip;
  if (!core || !core->vehicle || !cal_read_floats(member(marks, "clip"), &clip.x, 2)) return false;
  // The clip point is given in the part's own coordinates, like the marks, and has to go through
  // the frame before it meets the vehicle's rectangle.
  const vec2_f32 p = frame.at(clip.x, clip.y);
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return cal_widen_clip_rect(&core->vehicle->cliprect, p);
}

// Appends one part's points, moved into its frame; true when it widened the clip rectangle.
bool load_part(MasterCalCamera* record, qv::qv_var_t part) {
  const PartFrame frame = read_part_frame(part);
  // Remembers where this part begins. The loop at the end moves only points from here on; those of
  // earlier parts are already in floor coordinates and would be moved twice.
  const int32_t first = point_count(record);
  bool clip_changed = false;
  const qv::qv_var_t marks = member(part, "marks");
  if (qv::var_get_type(marks) == qv::QV_TYPE_OBJ) {
    cal_load_marker_shapes(record, marks);
    clip_changed = widen_clip(marks, frame);
  }
  const qv::qv_var_t checkers = member(part, "checkers");
  if (qv::var_get_type(checkers) == qv::QV_TYPE_ARR) {
    const qv::qv_var_t* shapes = qv::var_get_arr(checkers);
    for (int32_t i = 0; i < qv::rcm_length(shapes); ++i) cal_load_marker_shapes(record, shapes[i]);
  }
  for (int32_t i = first; i < point_count(record); ++i) {
    vec3_f32& p = record->points[i].phy;
    const vec2_f32 moved = frame.at(p.x, p.y);
    // Only x and y change; the height stays as loaded.
    p.x = moved.x, p.y = moved.y;
  }
  return clip_changed;
}

// The camera's array of parts in the pattern, undefined when there is none.
qv::qv_var_t pattern_parts(const char* pattern_name, const char* camera_name) {
  const qv::qv_var_t pattern = cal_panel_get(pattern_name);
  if (qv::var_get_type(pattern) == qv::QV_TYPE_UNDEF || !camera_name) return qv::QV_UNDEFINED;
  const qv::qv_var_t parts = member(pattern, "parts");
  // Accepts two layouts: the cameras' arrays inside a "parts" object, or directly in the pattern
  // when there is no such object.
  const qv::qv_var_t parts_of_camera =
      member(qv::var_get_type(parts) == qv::QV_TYPE_OBJ ? parts : pattern, camera_name);
  return qv::var_get_type(parts_of_camera) == qv::QV_TYPE_ARR ? parts_of_camera : qv::QV_UNDEFINED;
}

int32_t load_pattern_parts(MasterCalCamera* record, const char* pattern_name, const char* camera_name) {
  const qv::qv_var_t parts = pattern_parts(pattern_name, camera_name);
  if (qv::var_get_type(parts) != qv::QV_TYPE_ARR) return 0;
  // Comes after the check of the parts, so a pattern without an array for this camera returns 0
  // and leaves the record's lists as they were.
  cal_release_point_lists(record);
  const qv::qv_var_t* items = qv::var_get_arr(parts);
  bool clip_changed = false;
  // The compound |= calls load_part for every item, whereas a short-circuit || would stop loading
  // after the first part that widened the rectangle.
  for (int32_t i = 0; i < qv::rcm_length(items); ++i) clip_changed |= load_part(record, items[i]);
  // the surfaces follow the clip rectangle; a core without scene views has none to rebuild
  TQVSVM* core = g_core.load();
  // Done once after the last part, so several widened clips cost a single rebuild.
  if (clip_changed && core) core->RebuildProjSurfaces();
  return point_count(record);
}

// --- editing ---

bool valid_active(const MasterCalCamera* record) {
  return record->active_point >= 0 && record->active_point < point_count(record);
}

}  // namespace

// Frees the lists the record owns. The camera is only pointed to: it comes from the core's list
// and is not released here.
MasterCalCamera::~MasterCalCamera() {
  qv::rcm_free(&expanded_points);
  qv::rcm_free(&projected);
  qv::rcm_free(&points);
  qv::rcm_free(&edges);
  qv::rcm_free(&status_text);
  qv::rcm_free(&user_markers);
  qv::rcm_free(&marker_shape);
}

MasterCalStore::~MasterCalStore() {
  Reset();
  qv::var_release(&master_value);
}

// Goes further than Reset, which drops only the camera records: this also returns the loaded
// master data, the tools configuration and the operator's choices to their starting values.
void MasterCalStore::ResetAll() {
  Reset();
  qv::var_release(&master_value);
  // The released value is replaced at once, because the destructor and a later ResetAll release
  // this member again.
  master_value = qv::QV_UNDEFINED;
  // A default-constructed store supplies the initial values, so the defaults of these members stay
  // in one place, their declaration.
  const MasterCalStore fresh_values;
  model_cache_path = pdc_cache_path = "";
  markers_stale = true;
  simple_mode = 0;
  method = 0;
  base_length_index = fresh_values.base_length_index;
  selected_source = 0;
  sources_seen = -1;
  model_name.reset();
  tools_display = tools_config = "";
  tools_marker_front = tools_marker_rear = tools_version = 0;
  user_markers.clear();
  master_folder = fresh_values.master_folder;
  master_file = fresh_values.master_file;
}

// Pointers obtained from GetMasterCalCamera die here and must be fetched again afterwards. The
// count goes to 0 along with the array, and the next lookup creates new records.
void MasterCalStore::Reset() {
  delete[] records;
  records = nullptr;
  records_core = nullptr;
  record_count = 0;
  current_camera = 0;
}

MasterCalStore* GetMasterCalStore() {
  static MasterCalStore store;
  return &store;
}

// Creates the records on first use and binds each one to its camera when it is first asked for.
// The result is null without a core, without cameras, for an index past the records, and remains
// valid only until the store is reset.
MasterCalCamera* GetMasterCalCamera(MasterCalStore* store, int32_t index) {
  TQVSVM* core = g_core.load();
  const int32_t cameras = core ? qv::rcm_length(core->cameras) : 0;
  if (!store || cameras == 0) return nullptr;
  // The records hold pointers to the cameras of the core they were made for, so a change of core
  // discards them all.
  if (store->records && store->records_core != core) store->Reset();  // another core's cameras
  if (!store->records) {
    // The count is fixed when the records are made: cameras added to the same core later get none
    // until a Reset.
    store->record_count = std::min(cameras, kMaxRecords);
    store->records = new MasterCalCamera[(size_t)store->record_count];
    store->records_core = core;
  }
  const int32_t c = store->record_count;
  // -1 means the current camera, so it cannot count from the end as other negative values do. With
  // four records, -2 gives 2 and -4 gives 0, while -5 lies before the start and is set to 0.
  if (index == -1) index = store->current_camera;
  if (index < -c) index = 0;
  if (index < 0) index += c;
  if (index >= c) return nullptr;
  MasterCalCamera* record = &store->records[index];
  // A record whose camera was not available stays unbound, and the next call tries again.
  if (!record->camera) {
    record->camera = listed_camera(core, index);
    if (record->camera) RebuildMarkerPoints(record);
  }
  return record;
}

// Points and edges go together, because the edges are indices into the points.
void cal_release_point_lists(MasterCalCamera* record) {
  if (!record) return;
  qv::rcm_free(&record->points);
  qv::rcm_free(&record->edges);
}

void RebuildMarkerPoints(MasterCalCamera* record) {
  // Refreshes only a record that already holds points; an empty one stays empty and is not filled
  // from the pattern here.
  if (!record || point_count(record) == 0) return;
  cal_release_point_lists(record);
  char* name = cal_camera_name(record->camera);
  // Both lists were released just above, so when nothing loads the record ends up empty instead of
  // keeping its old points.
  cal_load_pattern_points(record, record->pattern_name, name);
  qv::rcm_free(&name);
  const int32_t n = point_count(record);
  if (!record->camera || n == 0) {
    qv::rcm_free(&record->projected);
    return;
  }
  MarkerPoint* p = record->points;
  // Reads phy and writes img inside the same array, hence the equal strides. Picture positions the
  // operator had moved are replaced by the projected ones.
  record->camera->MapPhyToStdCoord(&p[0].img.x, sizeof *p, &p[0].phy.x, sizeof *p, n, 3);
  project_into(record, &p[0].phy.x, sizeof *p, n);
}

// "Smart" takes its points from the marker configurations and needs a camera name; other names,
// and a null one, go to the pattern's parts.
int32_t cal_load_pattern_points(MasterCalCamera* record, const char* pattern_name, const char* camera_name) {
  if (!record) return 0;
  if (pattern_name && !strcmp(pattern_name, "Smart"))
    return camera_name ? cal_load_marker_configs(record, pattern_name, camera_name) : 0;
  return load_pattern_parts(record, pattern_name, camera_name);
}

MarkerOffsets cal_marker_offsets(const TQVCamera* camera) {
  if (!camera) return {};
  return {camera->length_dx1, camera->length_dy1, camera->length_dx2, camera->length_dy2};
}

// out needs room for count entries and stays untouched when the count is refused.
void cal_smart_marker_corners(vec3_f32* out, const MarkerPoint* markers, int32_t count,
                              const MarkerOffsets& offsets) {
  if (count != 8 && count != 6) {
    QVX_LOG('!', "%d marker vertices: two markers have 6 or 8", count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    // The first half belongs to the first marker: of 8 vertices, 0 to 3 take dx1 and dy1 and 4 to
    // 7 take dx2 and dy2; of 6, the split lies after vertex 2.
    const bool first = i < count / 2;
    out[i] = markers[i].phy;
    out[i].x += first ? offsets.dx1 : offsets.dx2;
    out[i].y += first ? offsets.dy1 : offsets.dy2;
  }
}

void cal_smart_offset_points(int32_t camera_index, vec3_f32* out, const MarkerPoint* points, int32_t count,
                             const MarkerOffsets& offsets) {
  // Only camera indices 2 and 3 shift their points, by the mean of the two offsets: dx1 = 10 and
  // dx2 = 20 move them by 15. For other cameras the points are copied unchanged.
  const bool side = camera_index == 2 || camera_index == 3;
  const float dx = side ? (offsets.dx1 + offsets.dx2) / 2 : 0;
  const float dy = side ? (offsets.dy1 + offsets.dy2) / 2 : 0;
  for (int32_t i = 0; i < count; ++i) {
    out[i] = points[i].phy;
    out[i].x += dx, out[i].y += dy;
  }
}

// An empty text means the record is usable. UpdateUserMarkerPoints asks this first and relies on
// it for its index arithmetic.
std::string UserMarkerPointsProblem(const MasterCalCamera* record) {
  if (!record || !record->camera) return "no camera";
  const int32_t total = point_count(record), n = record->checker_points, m = record->marker_points;
  char text[96] = "";
  if (m != 6 && m != 8)
    snprintf(text, sizeof text, "%d marker points: two markers have 6 or 8", m);
  else if (n < 0 || n > total - m)
    snprintf(text, sizeof text, "%d checker and %d marker points in a list of %d", n, m, total);
  return text;
}

// The list holds n checker points, then m marker points, and may go on after them. The check
// guarantees at least 6 points, so the first element used below exists.
void UpdateUserMarkerPoints(MasterCalCamera* record, int32_t camera_index) {
  if (!record || !record->camera) return;
  const int32_t total = point_count(record), n = record->checker_points, m = record->marker_points;
  if (const std::string problem = UserMarkerPointsProblem(record); !problem.empty()) {
    QVX_LOG('!', "%s", problem.c_str());
    return;
  }
  vec3_f32* moved = static_cast<vec3_f32*>(qv::rcm_data(qv::rcm_alloc(total, sizeof(vec3_f32))));
  if (!moved) {
    QVX_LOG('!', "no memory for %d points", total);
    return;
  }
  // Copies every position first, so points after the checkers and markers are projected too,
  // without an offset.
  for (int32_t i = 0; i < total; ++i) moved[i] = record->points[i].phy;
  const MarkerOffsets offsets = cal_marker_offsets(record->camera);
  // Offsets are added to the record's stored positions, not to earlier results, so repeated calls
  // do not accumulate. Only the projected list changes; the points keep their floor and picture
  // positions.
  cal_smart_marker_corners(moved + n, record->points + n, m, offsets);
  cal_smart_offset_points(camera_index, moved, record->points, n, offsets);
  project_into(record, &moved[0].x, sizeof(vec3_f32), total);
  qv::rcm_free(&moved);
}

int32_t cal_nearest_marker_point(vec2_f32 at, const MarkerPoint* points, int32_t count) {
  const int32_t length = qv::rcm_length(points);
  // A negative count means the whole list, and a count that is too large is cut to its length:
  // with 12 points, -1 and 50 both search 12.
  const int32_t n = count < 0 ? length : std::min(count, length);
  int32_t nearest = -1;
  float best = kPickRadius2;
  // Searching downwards with a strict test gives the higher index on equal distance and leaves out
  // a point exactly 10 pixels away.
  for (int32_t i = n - 1; i >= 0; --i) {
    const float dx = points[i].img.x - at.x, dy = points[i].img.y - at.y;
    const float d2 = dx * dx + dy * dy;
    if (d2 < best) best = d2, nearest = i;
  }
  return nearest;
}

// Answers 1 when another point became active, 0 when the click hit nothing and no point was
// active, and 2 after a move. A missing record or an empty list also gives 2.
int32_t PickOrMoveMarkerPoint(MasterCalCamera* record, vec2_f32 at, int32_t limit, bool snap) {
  if (!record || point_count(record) == 0) return 2;
  const int32_t k = cal_nearest_marker_point(at, record->points, limit);
  // The active point itself does not count as a new pick, so a click close to it moves it.
  if (k >= 0 && k != record->active_point) {
    record->active_point = k;
    return 1;
  }
  // an index the last rebuild left behind is no active point
  if (!valid_active(record)) return 0;
  // The limit restricts picking only: an active point with a higher index is still moved.
  record->points[record->active_point].img = at;
  if (snap) SnapToCorner(record);
  return 2;
}

void SnapToCorner(MasterCalCamera* record) {
  if (!record || !record->camera) return;
  // Asked for before the gray pointer is read below, the same order as in the evaluation. The
  // packed result holds the width in the low half and the height in the high half.
  const uint32_t packed = cal_get_gray_image(record->camera);
  if (!valid_active(record)) {
    QVX_LOG('!', "Invalid active_marker_index %d", record->active_point);
    return;
  }
  const uint8_t* gray = GetCAL_V0(record->camera)->gray;
  const qv::size2_i16 size = {(int16_t)(packed & 0xFFFF), (int16_t)(packed >> 16)};
  if (!gray || size.width < 1 || size.height < 1) return;
  // A reference, so the refined position assigned at the end lands in the record itself. The
  // projected list is not touched.
  vec2_f32& img = record->points[record->active_point].img;
  // the refinement works in pixel indices
  qv::vec2_f32 p = {PositionToPixelIndex(img.x), PositionToPixelIndex(img.y)};
  const qv::term_criteria stop = {qv::QV_TERM_EPS, 0, 0.001f};
  qv::FindCornerSubPix(gray, size, {1, size.width}, &p, 1, {3, 3}, {1, 1}, &stop, nullptr);
  img = {PixelIndexToPosition(p.x), PixelIndexToPosition(p.y)};
}

void DrawMarkerPoints(const MasterCalCamera* record, vec2_f32 origin, uint32_t colour, float scale,
                      bool projected) {
  // drawing needs a window of a running UI frame
  if (!record || !ImGui::GetCurrentContext() || !ImGui::GetCurrentWindowRead()) return;
  // Two indices make one edge, and a lone index at the end is dropped by the division.
  const int32_t edges = qv::rcm_length(record->edges) / 2;
  if (edges == 0) return;
  // 0 stands for the record's own scale, so a caller cannot ask for a scale of zero.
  if (scale == 0) scale = record->draw_scale;
  // The edges were built for the points, while the projected list can be shorter or empty. The
  // bounds follow the list actually drawn, and edges that reach past it are skipped.
  const int32_t n = projected ? qv::rcm_length(record->projected) : point_count(record);
  auto position = [&](int32_t i) {
    const vec2_f32 p = projected ? record->projected[i] : record->points[i].img;
    return ImVec2(origin.x + scale * p.x, origin.y + scale * p.y);
  };
  ImDrawList* list = ImGui::GetWindowDrawList();
  for (int32_t e = 0; e < edges; ++e) {
    const int32_t from = record->edges[2 * e], to = record->edges[2 * e + 1];
    if (from < 0 || from >= n || to < 0 || to >= n) continue;
    list->AddLine(position(from), position(to), colour, 1.0f);
  }
}

// The name and the number are ignored; only the clip flag has an effect. Answers 1 when the base
// was placed and 0 without a vehicle.
int32_t cal_set_pattern_base(const char*, float, bool set_clip) {
  TQVSVM* core = g_core.load();
  if (!core || !core->vehicle) {
    QVX_LOG('!', "no vehicle to place the marker base on");
    return 0;
  }
  QV_VEHICLE_SPEC* v = core->vehicle;
  v->anchor_block[0] = kSmartBaseWidth, v->anchor_block[1] = v->length;
  v->anchor_y = 0;
  OperatorSettings& s = Operator();
  // The front anchor is put at the vehicle's length and the rear one at 0: a length of 4800 gives
  // 4800 and 0, matching the anchor block set above.
  s.anchor_fr[1] = v->length;
  s.anchor_bk[1] = 0;
  // Replaces the clip rectangle outright, so any widening done by pattern parts is lost. Without
  // the flag it stays as it is.
  if (set_clip) v->cliprect = cal_inset_clip_rect(v->width, v->length);
  s.marker_base_changed = true;
  return 1;
}
