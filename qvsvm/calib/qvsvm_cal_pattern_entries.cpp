// The Ox4 pattern entries of one camera: floor frames, marks, clip points and checker grids,
// each entry inheriting what it leaves out from the one before.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "calib/qvsvm_cal_pattern.h"
#include "qvsvm_operator_settings.h"
#include "system/qvx_system.h"

namespace {

constexpr vec2_f32 kMarkSize = {260, 260};
constexpr float kExcludeEpsilon = 1.1920929e-7f;

// A floor frame: frame point (u, v) lies at origin + u X + v Y, Y = (-X.y, X.x).
struct Frame {
  vec2_f32 origin, x_axis;
  vec2_f32 at(vec2_f32 uv) const {
    return {origin.x + uv.x * x_axis.x - uv.y * x_axis.y, origin.y + uv.x * x_axis.y + uv.y * x_axis.x};
  }
};

// What an entry inherits from the one before it. The origin is kept before its entry's anchor
// shift, so an anchor moves only the entry that names it.
struct Inherited {
  vec2_f32 origin = {0, 0}, x_axis = {1, 0};
  vec2_f32 mark_size = kMarkSize, mark_origin = {0, 0};
  float *xs = nullptr, *ys = nullptr, *ex_x = nullptr, *ex_y = nullptr;  // rcm lists
  Inherited() = default;
  Inherited(const Inherited&) = delete;
  Inherited& operator=(const Inherited&) = delete;
  ~Inherited() {
    for (float** list : {&xs, &ys, &ex_x, &ex_y}) qv::rcm_free(list);
  }
};

bool finite_point(vec2_f32 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

qv::qv_var_t member(qv::qv_var_t obj, const char* key) { return qv::var_find_dotted(obj, key, -1); }

// Without "coord" the entry lies in the vehicle frame, which the next entry inherits.
Frame read_frame(qv::qv_var_t entry, Inherited* state) {
  const qv::qv_var_t coord = member(entry, "coord");
  if (qv::var_get_type(coord) != qv::QV_TYPE_OBJ) {
    state->origin = {0, 0};
    state->x_axis = {1, 0};
    return {state->origin, state->x_axis};
  }
  cal_read_floats(member(coord, "origin"), &state->origin.x, 2);
  cal_read_floats(member(coord, "x_axis"), &state->x_axis.x, 2);
  const vec2_f32 shift = cal_pattern_anchor_shift(member(coord, "anchor"));
  return {{state->origin.x + shift.x, state->origin.y + shift.y}, state->x_axis};
}

void read_marks(qv::qv_var_t entry, const Frame& frame, Inherited* state, CalOx4Pattern* out) {
  const qv::qv_var_t marks = member(entry, "marks");
  if (qv::var_get_type(marks) != qv::QV_TYPE_OBJ) return;
  cal_read_floats(member(marks, "size"), &state->mark_size.x, 2);
  cal_read_floats(member(marks, "origin"), &state->mark_origin.x, 2);
  const float u = state->mark_origin.x, v = state->mark_origin.y;
  const float w = state->mark_size.x, h = state->mark_size.y;
  const vec2_f32 corners[4] = {{u, v}, {u + w, v}, {u + w, v - h}, {u, v - h}};
  for (int i = 0; i < 4; ++i) out->marks[i] = frame.at(corners[i]);
  out->has_marks = true;
  vec2_f32 clip;
  if (cal_read_floats(member(marks, "clip"), &clip.x, 2) && finite_point(frame.at(clip)))
    out->clips.push_back(frame.at(clip));
}

bool listed(const float* list, float value) {
  for (int32_t i = 0; i < qv::rcm_length(list); ++i)
    if (std::fabs(list[i] - value) < kExcludeEpsilon) return true;
  return false;
}

// false once the pattern is full.
bool append_grid(const Frame& frame, const Inherited& state, CalOx4Pattern* out) {
  for (int32_t j = 0; j < qv::rcm_length(state.ys); ++j)
    for (int32_t i = 0; i < qv::rcm_length(state.xs); ++i) {
      const float x = state.xs[i], y = state.ys[j];
      if (listed(state.ex_y, y) && listed(state.ex_x, x)) continue;
      const vec2_f32 p = frame.at({x, y});
      if (!finite_point(p)) continue;  // a frame far out overflows: no floor point
      if ((int32_t)out->checkers.size() >= kCalMaxCheckerPoints) return false;
      out->checkers.push_back(p);
    }
  return true;
}

// false once the pattern is full.
bool read_checkers(qv::qv_var_t entry, const Frame& frame, Inherited* state, CalOx4Pattern* out) {
  const qv::qv_var_t checkers = member(entry, "checkers");
  if (qv::var_get_type(checkers) != qv::QV_TYPE_ARR) return true;
  const qv::qv_var_t* grids = qv::var_get_arr(checkers);
  for (int32_t g = 0; g < qv::rcm_length(grids); ++g) {
    if (qv::var_get_type(grids[g]) != qv::QV_TYPE_OBJ) continue;
    // a list key the grid leaves out keeps the list the previous grid had
    cal_read_float_list(&state->xs, member(grids[g], "x"), 0, 0, 0);
    cal_read_float_list(&state->ys, member(grids[g], "y"), 0, 0, 0);
    cal_read_float_list(&state->ex_x, member(grids[g], "ex_x"), 0, 0, 0);
    cal_read_float_list(&state->ex_y, member(grids[g], "ex_y"), 0, 0, 0);
    if (!append_grid(frame, *state, out)) return false;
  }
  return true;
}

}  // namespace

CalOx4Pattern cal_read_ox4_pattern(qv::qv_var_t entries) {
  CalOx4Pattern out;
  if (qv::var_get_type(entries) != qv::QV_TYPE_ARR) return out;
  const qv::qv_var_t* items = qv::var_get_arr(entries);
  out.entries = qv::rcm_length(items);
  Inherited state;
  bool room = true;
  for (int32_t e = 0; e < out.entries; ++e) {
    const Frame frame = read_frame(items[e], &state);
    read_marks(items[e], frame, &state, &out);
    if (room && !read_checkers(items[e], frame, &state, &out)) {
      QVX_LOG('!', "more than %d checker points: the rest are left out", kCalMaxCheckerPoints);
      room = false;
    }
  }
  return out;
}

vec2_f32 cal_pattern_anchor_shift(qv::qv_var_t anchor) {
  const int type = qv::var_get_type(anchor);
  if (type != qv::QV_TYPE_TEXT && type != qv::QV_TYPE_STR) return {0, 0};
  const char* text = qv::var_as_cstr(anchor);
  const OperatorSettings& s = Operator();
  if (text && !strcmp(text, "fr")) return {s.anchor_fr[0], s.anchor_fr[1]};
  if (text && !strcmp(text, "bk")) return {s.anchor_bk[0], s.anchor_bk[1]};
  return {0, 0};
}

bool cal_widen_clip_rect(rect_f32* clip, vec2_f32 p) {
  const rect_f32 before = *clip;
  clip->left = std::min(clip->left, p.x);
  clip->right = std::max(clip->right, p.x);
  clip->top = std::max(clip->top, p.y);  // front edge
  clip->bottom = std::min(clip->bottom, p.y);
  return memcmp(&before, clip, sizeof before) != 0;
}

rect_f32 cal_inset_clip_rect(float width, float length) {
  constexpr float kInset = 200;
  return {-width / 2 + kInset, length - kInset, width / 2 - kInset, kInset};
}
