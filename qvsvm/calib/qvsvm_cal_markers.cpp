// Marker shapes and the smart method's marker configurations read from the evaluated
// configuration into a master-calibration camera record.
#include "calib/qvsvm_cal_markers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "system/qvx_system.h"

namespace {

// Grid values closer than this are the same value.
constexpr float kSameValue = 1.1920929e-07f;
// Edges hold int16 point indices, so a record holds at most this many points.
constexpr int32_t kMaxRecordPoints = 32768;
constexpr float kShapeWeight = 1.0f, kShapeBlockSize = 100.0f;
constexpr uint8_t kShapeCode = 1;
// Far beyond any floor, and nx x ny plus the markers stays within kMaxRecordPoints.
constexpr int32_t kMaxCheckerSide = 128;
// A marker block size of 1125 stands for the 1056 mm markers.
constexpr float kLegacyMarkerBlock = 1125, kMarkerBlock = 1056;
// The single configuration a section without "selected_marker" holds itself.
const char kSingleConfigName[] = "Delvora-7730";

bool is_text(qv::qv_var_t v) {
  const int t = qv::var_get_type(v);
  return t == qv::QV_TYPE_TEXT || t == qv::QV_TYPE_STR;
}

qv::qv_var_t member(qv::qv_var_t obj, const char* key) {
  const qv::qv_var_t* m = qv::var_obj_find_key(&obj, key, -1);
  return m ? *m : qv::QV_UNDEFINED;
}

const qv::qv_var_t* array_items(qv::qv_var_t v, int32_t* count) {
  const qv::qv_var_t* items = qv::var_get_type(v) == qv::QV_TYPE_ARR ? qv::var_get_arr(v) : nullptr;
  *count = qv::rcm_length(items);
  return items;
}

// The points and edges of one reader call, collected first and appended to the record at
// once; edge indices are absolute positions in the record's point list.
struct Batch {
  int32_t base = 0;
  std::vector<MarkerPoint> points;
  std::vector<int16_t> edges;

  explicit Batch(const MasterCalCamera& record) : base(qv::rcm_length(record.points)) {}
  int32_t next() const { return base + (int32_t)points.size(); }
  MarkerPoint& add(vec3_f32 at) {
    MarkerPoint p{};
    p.phy = at;
    points.push_back(p);
    return points.back();
  }
  void edge(int32_t from, int32_t to) { edges.push_back((int16_t)from), edges.push_back((int16_t)to); }
  // Closes the outline of the count points from first.
  void outline(int32_t first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) edge(first + i, first + (i + 1) % count);
  }
  // Answers the number of points appended: none (logged) when the record would pass the points
  // that int16 edges address or memory is short.
  int32_t commit(MasterCalCamera* record) const;
};

bool fits_record(int64_t base, int64_t n) {
  if (base + n <= kMaxRecordPoints) return true;
  QVX_LOG('!', "%lld points would pass the %d a record holds", (long long)(base + n), kMaxRecordPoints);
  return false;
}

int32_t Batch::commit(MasterCalCamera* record) const {
  const auto n = (int32_t)points.size(), e = (int32_t)edges.size();
  if (n == 0 || !fits_record(base, n)) return 0;
  void* p = qv::rcm_insert(&record->points, base, n, sizeof(MarkerPoint));
  if (!p) return 0;
  memcpy(p, points.data(), sizeof(MarkerPoint) * (size_t)n);
  void* q =
      e > 0 ? qv::rcm_insert(&record->edges, qv::rcm_length(record->edges), e, sizeof(int16_t)) : nullptr;
  if (q) memcpy(q, edges.data(), sizeof(int16_t) * (size_t)e);
  return n;
}

// --- marker shapes ---

// "w" or "block_size": per point when the list covers every new point, else its first entry.
class PerPoint {
 public:
  PerPoint(qv::qv_var_t value, float fallback) : fallback_(fallback) {
    cal_read_float_list(&list_, value, 0, 0, 0);
  }
  ~PerPoint() { qv::rcm_free(&list_); }
  PerPoint(const PerPoint&) = delete;
  PerPoint& operator=(const PerPoint&) = delete;
  float at(int32_t i, int32_t n) const {
    const int32_t length = qv::rcm_length(list_);
    return length == 0 ? fallback_ : length >= n ? list_[i] : list_[0];
  }

 private:
  float* list_ = nullptr;
  float fallback_;
};

// "shape": one character per point, its first for all when shorter than the new points; a
// number is the one code; anything else (an empty text too) the default code.
class ShapeCodes {
 public:
  explicit ShapeCodes(qv::qv_var_t value) {
    float v = 0;
    if (is_text(value)) {
      text_ = qv::var_as_cstr(value);
      length_ = text_ ? (int32_t)strlen(text_) : 0;
    } else if (cal_read_number(value, &v)) {
      // the code is the integer's low byte; held inside int's range, past which the
      // conversion is undefined
      code_ = (uint8_t)(int32_t)std::clamp(v, -1e9f, 1e9f);
    }
  }
  uint8_t at(int32_t i, int32_t n) const {
    if (length_ == 0) return code_;
    return (uint8_t)(length_ >= n ? text_[i] : text_[0]);
  }

 private:
  const char* text_ = nullptr;
  int32_t length_ = 0;
  uint8_t code_ = kShapeCode;
};

void add_rectangle(Batch* b, float x0, float y0, float x1, float y1) {
  const int32_t first = b->next();
  b->add({x0, y0, 0}), b->add({x1, y0, 0}), b->add({x1, y1, 0}), b->add({x0, y1, 0});
  b->outline(first, 4);
}

// "pt2s" (dims 2, z = 0) or "pt3s" (dims 3); a trailing incomplete point is dropped.
void add_polygon(Batch* b, const float* values, int32_t count, int32_t dims) {
  const int32_t first = b->next(), n = count / dims;
  for (int32_t i = 0; i < n; ++i)
    b->add({values[dims * i], values[dims * i + 1], dims == 3 ? values[dims * i + 2] : 0.0f});
  b->outline(first, n);
}

bool listed(const float* list, float v) {
  for (int32_t i = 0; i < qv::rcm_length(list); ++i)
    if (v - list[i] > -kSameValue && v - list[i] < kSameValue) return true;
  return false;
}

// The value lists of a grid shape: "x", "y", "z" sorted (at least the value 0 each) and the
// exclusions, each of which counts only when it holds a value.
struct GridLists {
  float* axis[3] = {};
  float* ex[3] = {};
  explicit GridLists(qv::qv_var_t shape) {
    static const char *const kAxes[3] = {"x", "y", "z"}, *const kEx[3] = {"ex_x", "ex_y", "ex_z"};
    for (int k = 0; k < 3; ++k) {
      cal_read_float_list(&axis[k], member(shape, kAxes[k]), 1, 0, 1);
      cal_read_float_list(&ex[k], member(shape, kEx[k]), 0, 0, 0);
    }
  }
  ~GridLists() {
    for (int k = 0; k < 3; ++k) qv::rcm_free(&axis[k]), qv::rcm_free(&ex[k]);
  }
  GridLists(const GridLists&) = delete;
  GridLists& operator=(const GridLists&) = delete;
  int32_t size(int k) const { return qv::rcm_length(axis[k]); }
  // Without "ex_x" nothing is excluded; "ex_y" and "ex_z" narrow the exclusion when given.
  bool excluded(float x, float y, float z) const {
    return qv::rcm_length(ex[0]) > 0 && listed(ex[0], x) &&
           (qv::rcm_length(ex[1]) == 0 || listed(ex[1], y)) &&
           (qv::rcm_length(ex[2]) == 0 || listed(ex[2], z));
  }
};

// Every grid position but the excluded, z outer, x inner; each point gets an edge from its
// kept neighbour at the previous x, y and z value.
void add_grid(Batch* b, qv::qv_var_t shape) {
  const GridLists g(shape);
  const int32_t nx = g.size(0), ny = g.size(1), nz = g.size(2);
  const int64_t positions = (int64_t)nx * ny * nz;
  if (!fits_record(b->base, positions)) return;
  const uint8_t plane = nx == 1 ? 'x' : ny == 1 ? 'y' : 'z';
  std::vector<int32_t> index((size_t)positions, -1);
  const auto at = [&](int32_t i, int32_t j, int32_t k) { return ((size_t)k * ny + j) * nx + i; };
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        const float x = g.axis[0][i], y = g.axis[1][j], z = g.axis[2][k];
        if (g.excluded(x, y, z)) continue;
        const int32_t self = index[at(i, j, k)] = b->next();
        b->add({x, y, z}).plane = plane;
        const int32_t neighbours[3] = {i > 0 ? index[at(i - 1, j, k)] : -1,
                                       j > 0 ? index[at(i, j - 1, k)] : -1,
                                       k > 0 ? index[at(i, j, k - 1)] : -1};
        for (int32_t from : neighbours)
          if (from >= 0) b->edge(from, self);
      }
}

// The first form present: "origin" with "size", "xywh", "rect", "pt2s", "pt3s", else a grid.
void add_shape_points(Batch* b, qv::qv_var_t shape) {
  float r[4] = {0, 0, 0, 0};
  if (cal_read_floats(member(shape, "origin"), r, 2) && cal_read_floats(member(shape, "size"), r + 2, 2))
    return add_rectangle(b, r[0], r[1], r[0] + r[2], r[1] - r[3]);
  if (cal_read_floats(member(shape, "xywh"), r, 4))
    return add_rectangle(b, r[0], r[1], r[0] + r[2], r[1] - r[3]);
  if (cal_read_floats(member(shape, "rect"), r, 4)) return add_rectangle(b, r[0], r[1], r[2], r[3]);
  static const char* const kPolygons[2] = {"pt2s", "pt3s"};
  for (int32_t k = 0; k < 2; ++k) {
    float* values = nullptr;
    const int32_t count = cal_read_float_list(&values, member(shape, kPolygons[k]), 0, 0, 0);
    if (count > 0) add_polygon(b, values, count, k + 2);
    qv::rcm_free(&values);
    if (count > 0) return;
  }
  add_grid(b, shape);
}

// --- marker configurations ---

// A layout value: a number, the first element of an array, decimal text (0 without a leading
// number, and for text such as "nan" or "inf" that reads as no finite number) or a boolean as
// 1 or 0. false, nothing written, for anything else (an object, an empty array, absent) and
// for a number that is not finite.
bool read_layout_scalar(qv::qv_var_t value, float* out) {
  const int type = qv::var_get_type(value);
  if (type == qv::QV_TYPE_UNDEF || type == qv::QV_TYPE_OBJ || type == qv::QV_TYPE_ARR) return false;
  int ok = 0;
  const float v = qv::var_as_f32(value, &ok);
  if (is_text(value)) {
    *out = ok && std::isfinite(v) ? v : 0.0f;
    return true;
  }
  if (!ok || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool read_layout_number(qv::qv_var_t value, float* out) {
  int32_t count = 0;
  const qv::qv_var_t* items = array_items(value, &count);
  if (items) return count > 0 && read_layout_scalar(items[0], out);
  return read_layout_scalar(value, out);
}

void read_layout_key(qv::qv_var_t obj, const char* key, float* out) {
  read_layout_number(member(obj, key), out);
}

int32_t checker_side(float v) {
  const float side = std::clamp(std::trunc(v), 0.0f, (float)kMaxCheckerSide);
  if (side != std::trunc(v)) QVX_LOG('!', "checker side %g held to %g", v, side);
  return (int32_t)side;
}

// "checker_dims": columns and rows; a single value gives the columns only.
void read_checker_dims(qv::qv_var_t value, MasterCalCamera* record) {
  int32_t count = 0;
  const qv::qv_var_t* items = array_items(value, &count);
  float v = 0;
  if (!items) {
    if (read_layout_scalar(value, &v)) record->checker_columns = checker_side(v);
    return;
  }
  if (count > 0 && read_layout_scalar(items[0], &v)) record->checker_columns = checker_side(v);
  if (count > 1 && read_layout_scalar(items[1], &v)) record->checker_rows = checker_side(v);
}

void reset_layout(MasterCalCamera* record) {
  const MasterCalCamera defaults;
  qv::rcm_free(&record->marker_shape);
  qv::rcm_strdup(&record->marker_shape, "rect");
  record->marker_block_size = defaults.marker_block_size;
  record->checker_columns = defaults.checker_columns, record->checker_rows = defaults.checker_rows;
  record->checker_block_size = defaults.checker_block_size;
  record->checker_points = defaults.checker_points, record->marker_points = defaults.marker_points;
  record->front_margin = defaults.front_margin, record->rear_margin = defaults.rear_margin;
  record->left_marker = defaults.left_marker, record->right_marker = defaults.right_marker;
  record->left_marker_y_offset = defaults.left_marker_y_offset;
  record->right_marker_y_offset = defaults.right_marker_y_offset;
  record->left_marker_to_checker = defaults.left_marker_to_checker;
  record->right_marker_to_checker = defaults.right_marker_to_checker;
  record->front_pattern_offset = defaults.front_pattern_offset;
  record->rear_pattern_offset = defaults.rear_pattern_offset;
}

void read_pattern(qv::qv_var_t pattern, MasterCalCamera* record) {
  if (qv::var_get_type(pattern) != qv::QV_TYPE_OBJ) return;
  const qv::qv_var_t shape = member(pattern, "marker_shape");
  if (is_text(shape) && qv::var_as_cstr(shape) && *qv::var_as_cstr(shape)) {
    qv::rcm_free(&record->marker_shape);
    qv::rcm_strdup(&record->marker_shape, qv::var_as_cstr(shape));
  }
  read_layout_key(pattern, "marker_blocksize", &record->marker_block_size);
  if (record->marker_block_size == kLegacyMarkerBlock) record->marker_block_size = kMarkerBlock;
  read_checker_dims(member(pattern, "checker_dims"), record);
  read_layout_key(pattern, "checker_blocksize", &record->checker_block_size);
}

void read_align(qv::qv_var_t align, MasterCalCamera* record) {
  if (qv::var_get_type(align) != qv::QV_TYPE_OBJ) return;
  read_layout_key(align, "front_margin", &record->front_margin);
  read_layout_key(align, "rear_margin", &record->rear_margin);
  read_layout_key(align, "left_marker", &record->left_marker);
  read_layout_key(align, "right_marker", &record->right_marker);
  read_layout_key(align, "left_marker_y_offset", &record->left_marker_y_offset);
  read_layout_key(align, "right_marker_y_offset", &record->right_marker_y_offset);
  read_layout_key(align, "left_marker_to_checker", &record->left_marker_to_checker);
  read_layout_key(align, "right_marker_to_checker", &record->right_marker_to_checker);
}

// Rebuilds the core's name list and answers the configuration object (undefined: none, the
// defaults stay). An index that addresses no entry takes entry 0; without entries it is -1.
qv::qv_var_t choose_config(TQVSVM* core, qv::qv_var_t section) {
  std::vector<std::string>& names = core->marker_config_names;
  names.clear();
  const qv::qv_var_t wanted = member(section, "selected_marker");
  if (!is_text(wanted)) {
    names.emplace_back(kSingleConfigName);
    core->marker_config_selected = 0;
    return section;
  }
  const char* name = qv::var_as_cstr(wanted);
  const std::string wanted_name = name ? name : "";
  const qv::qv_var_t configs = member(section, "marker_configs");
  const qv::qv_member* m = qv::var_get_type(configs) == qv::QV_TYPE_OBJ ? qv::var_get_obj(configs) : nullptr;
  const int32_t count = qv::rcm_length(m);
  for (int32_t i = 0; i < count; ++i) {
    names.emplace_back(m[i].key ? m[i].key : "", (size_t)qv::rcm_length(m[i].key));
    if (core->marker_config_selected == -1 && names.back() == wanted_name) core->marker_config_selected = i;
  }
  if (count == 0) {
    core->marker_config_selected = -1;
    return qv::QV_UNDEFINED;
  }
  if (core->marker_config_selected < 0 || core->marker_config_selected >= count) {
    QVX_LOG('!', "marker configuration %d of %d not listed, \"%s\" taken", core->marker_config_selected,
            count, names[0].c_str());
    core->marker_config_selected = 0;
  }
  return m[core->marker_config_selected].value;
}

// The layout in the numbers the positions are written in.
struct Layout {
  double bs, h, cb;
  int32_t nx, ny;
  double L, F, R, lm, rm, ly, ry, lc, rc;
  bool triangle;
};

Layout layout_of(const MasterCalCamera& r, float vehicle_length) {
  Layout l{};
  l.triangle = r.marker_shape && strcmp(r.marker_shape, "triangle") == 0;
  l.bs = r.marker_block_size;
  l.h = l.triangle ? std::sqrt(l.bs * l.bs - (l.bs / 2) * (l.bs / 2)) : l.bs;
  l.cb = r.checker_block_size;
  l.nx = r.checker_columns, l.ny = r.checker_rows;
  l.L = vehicle_length, l.F = r.front_margin, l.R = r.rear_margin;
  l.lm = r.left_marker, l.rm = r.right_marker;
  l.ly = r.left_marker_y_offset, l.ry = r.right_marker_y_offset;
  l.lc = r.left_marker_to_checker, l.rc = r.right_marker_to_checker;
  return l;
}

enum class View { front, rear, left, right };

bool view_of(const char* name, View* view) {
  static const struct {
    const char* name;
    View view;
  } kViews[] = {{"front", View::front}, {"rear", View::rear}, {"left", View::left}, {"right", View::right}};
  for (const auto& v : kViews)
    if (name && strcmp(name, v.name) == 0) return *view = v.view, true;
  return false;
}

// The camera's frame: u from its left to its right as it looks outward, v away from the car.
struct UV {
  double u, v;
};
UV to_camera(View view, double x, double y) {
  switch (view) {
    case View::front:
      return {x, y};
    case View::rear:
      return {-x, -y};
    case View::left:
      return {y, -x};
    default:
      return {-y, x};
  }
}
vec3_f32 to_vehicle(View view, UV p) {
  switch (view) {
    case View::front:
      return {(float)p.u, (float)p.v, 0};
    case View::rear:
      return {(float)-p.u, (float)-p.v, 0};
    case View::left:
      return {(float)-p.v, (float)p.u, 0};
    default:
      return {(float)p.v, (float)-p.u, 0};
  }
}

// A marker's extent in the vehicle frame.
struct Box {
  double x0, x1, y0, y1;
};

// The first (camera-left) and second marker of the camera.
void markers_of(View view, const Layout& l, Box out[2]) {
  const double front = l.L + l.F, bs = l.bs, h = l.h;
  const Box front_left = {-(l.lm + bs), -l.lm, front + l.ly, front + l.ly + h};
  const Box front_right = {l.rm, l.rm + bs, front + l.ry, front + l.ry + h};
  switch (view) {
    case View::front:
      out[0] = front_left, out[1] = front_right;
      break;
    case View::rear:
      out[0] = {l.lm, l.lm + bs, -(l.R + l.ly + h), -(l.R + l.ly)};
      out[1] = {-(l.rm + bs), -l.rm, -(l.R + l.ry + h), -(l.R + l.ry)};
      break;
    case View::left:
      out[0] = {-(l.lm + bs), -l.lm, -(l.R + l.ry + h), -(l.R + l.ry)};
      out[1] = front_left;
      break;
    case View::right:
      out[0] = front_right;
      out[1] = {l.rm, l.rm + bs, -(l.R + l.ly + h), -(l.R + l.ly)};
      break;
  }
}

// Chequerboard crossing (c, r): rows near to far, columns from the camera's left.
vec3_f32 checker_point(View view, const Layout& l, int32_t c, int32_t r) {
  const double s = l.nx % 2 ? -(l.nx / 2) : -(l.nx / 2 - 0.5);
  const double front = l.L + l.F, out = (r + 1) * l.cb;
  switch (view) {
    case View::front:
      return {(float)((c + s) * l.cb), (float)(front + out), 0};
    case View::rear:
      return {(float)(-(c + s) * l.cb), (float)-(l.R + out), 0};
    case View::left:
      return {(float)-(l.lm + out), (float)(front - l.lc - (l.nx - c) * l.cb), 0};
    default:
      return {(float)(l.rm + out), (float)(front - l.rc - (c + 1) * l.cb), 0};
  }
}

void add_config_point(Batch* b, vec3_f32 at, const Layout& l) {
  MarkerPoint& p = b->add(at);
  p.shape = 1, p.plane = 'z', p.block_size = (float)l.bs, p.weight = 1.0f;
}

void add_checkers(Batch* b, View view, const Layout& l) {
  const bool edges = view == View::front || view == View::rear;
  for (int32_t r = 0; r < l.ny; ++r)
    for (int32_t c = 0; c < l.nx; ++c) {
      const int32_t self = b->next();
      add_config_point(b, checker_point(view, l, c, r), l);
      if (edges && c > 0) b->edge(self - 1, self);
      if (edges && r > 0) b->edge(self - l.nx, self);
    }
}

// One marker in the camera's frame: four corners, or a triangle whose base lies on the edge
// nearer the car and whose apex points away from it along the car.
void add_marker(Batch* b, View view, const Layout& l, const Box& box, bool second) {
  const UV a = to_camera(view, box.x0, box.y0), c = to_camera(view, box.x1, box.y1);
  const double left = std::min(a.u, c.u), right = std::max(a.u, c.u), near = std::min(a.v, c.v),
               far = std::max(a.v, c.v), mid_u = (left + right) / 2, mid_v = (near + far) / 2;
  const bool across = view == View::front || view == View::rear;
  const int32_t first = b->next();
  std::vector<UV> corners;
  if (!l.triangle)
    corners = {{left, near}, {right, near}, {left, far}, {right, far}};
  else if (across)
    corners = second ? std::vector<UV>{{left, near}, {mid_u, far}, {right, near}}
                     : std::vector<UV>{{right, near}, {left, near}, {mid_u, far}};
  else
    corners = second ? std::vector<UV>{{left, near}, {left, far}, {right, mid_v}}
                     : std::vector<UV>{{right, near}, {left, mid_v}, {right, far}};
  for (const UV& p : corners) add_config_point(b, to_vehicle(view, p), l);
  if (l.triangle) return b->outline(first, 3);
  b->edge(first, first + 1), b->edge(first, first + 2), b->edge(first + 2, first + 3),
      b->edge(first + 1, first + 3);
}

// Replaces the points with the chequerboard, then the first and the second marker; the edges
// go with the points they index (the caller clears both before).
void generate_points(MasterCalCamera* record, View view, const Layout& l) {
  qv::rcm_free(&record->points);
  qv::rcm_free(&record->edges);
  Batch b(*record);
  add_checkers(&b, view, l);
  Box boxes[2];
  markers_of(view, l, boxes);
  add_marker(&b, view, l, boxes[0], false);
  add_marker(&b, view, l, boxes[1], true);
  b.commit(record);
}

}  // namespace

int32_t cal_load_marker_shapes(MasterCalCamera* record, qv::qv_var_t shape) {
  if (!record || qv::var_get_type(shape) != qv::QV_TYPE_OBJ) return 0;
  Batch b(*record);
  add_shape_points(&b, shape);
  const PerPoint weights(member(shape, "w"), kShapeWeight),
      blocks(member(shape, "block_size"), kShapeBlockSize);
  const ShapeCodes codes(member(shape, "shape"));
  const auto n = (int32_t)b.points.size();
  for (int32_t i = 0; i < n; ++i) {
    MarkerPoint& p = b.points[(size_t)i];
    p.weight = weights.at(i, n), p.block_size = blocks.at(i, n), p.shape = codes.at(i, n);
  }
  return b.commit(record);
}

int32_t cal_load_marker_configs(MasterCalCamera* record, const char* section, const char* camera_name) {
  TQVSVM* core = g_core.load();
  const qv::qv_var_t panel = cal_panel_get(section);
  if (!record || !core || qv::var_get_type(panel) != qv::QV_TYPE_OBJ) return 0;
  reset_layout(record);
  const qv::qv_var_t config = choose_config(core, panel);
  read_pattern(member(config, "pattern"), record);
  read_align(member(config, "align"), record);
  const auto overridden = [](float v) { return v != kMarkerDistanceNotSet && std::isfinite(v); };
  if (overridden(record->front_marker_override)) record->front_margin = record->front_marker_override;
  if (overridden(record->rear_marker_override)) record->rear_margin = record->rear_marker_override;
  View view;
  if (!view_of(camera_name, &view)) {
    // no generated points: the counts claim none of what the list holds
    record->checker_points = record->marker_points = 0;
    return qv::rcm_length(record->points);
  }
  generate_points(record, view, layout_of(*record, core->vehicle ? core->vehicle->length : 0.0f));
  record->checker_points = record->checker_columns * record->checker_rows;
  record->marker_points = qv::rcm_length(record->points) - record->checker_points;
  return qv::rcm_length(record->points);
}
