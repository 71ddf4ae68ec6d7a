/*
 * Guide lines pass through here from sorted position lists to an indexed triangle grid:
 * AddGuideProfilePoint fills the lists, SetMaxEdge subdivides them and writes indices and texture
 * coordinates, and FillVertexCoords then computes straight or bent positions on demand. The tweens
 * share one list and one frame time, which StepTweens refreshes and StartTween counts from, so
 * stepping has to come before starting within a frame. The ground grid is a separate pair of
 * functions, one counting the lines and one writing them into a buffer the caller sized from that
 * count.
 */
#include "render/qvsvm_dpgl.h"

#include <cmath>
#include <climits>
#include <cstring>

#include "qvx/qvx_core.h"
#include "system/qvx_system.h"

// ---------------------------------------------------------------------------------------------
// Guide-line lists
// ---------------------------------------------------------------------------------------------

void AddGuideProfilePoint(DPGL_MAP** list, float position, int16_t texel, float texel_scale) {
  const float t = (float)texel * texel_scale;
  const int32_t n = qv::rcm_length(*list);
  int32_t at = n;
  // The scan stops at the first larger position, so adding 20 to -100, 0, 50 inserts at index 2.
  // With no larger one the index stays n and the line is appended.
  for (int32_t i = 0; i < n; ++i) {
    if ((*list)[i].position == position) {
      // rcm_resize to the same length unshares a list another holder still reads
      DPGL_MAP* own = static_cast<DPGL_MAP*>(qv::rcm_resize(list, n, sizeof(DPGL_MAP)));
      if (own) own[i].texcoord = t;
      return;
    }
    if ((*list)[i].position > position) {
      at = i;
      break;
    }
  }
  auto* slot = static_cast<DPGL_MAP*>(qv::rcm_insert(list, at, 1, sizeof(DPGL_MAP)));
  if (slot) *slot = {position, t};
}

namespace {

// Entries a subdivided list holds at most: one gap split to the limit and both its ends.
constexpr int32_t kMaxGridLines = 65537;

// Inner lines of the gap from a to b: none unless it is wider than the edge.
int32_t inner_lines(const DPGL_MAP& a, const DPGL_MAP& b, float inv, float max_edge) {
  const float gap = b.position - a.position;
  // Written as a negated comparison so that a NaN gap also yields no inner lines.
  if (!(gap > max_edge)) return 0;
  // The small bias, subtracted in double, keeps a gap of exactly k edges at k - 1 inner
  // lines (in float it would vanish against the rounded product).
  const double parts = (double)(inv * gap) - 0.0000001;
  // A gap beyond any mesh the u16 indices can hold is not split further.
  return parts < 65536.0f ? (int32_t)parts : 65535;
}

}  // namespace

// The caller owns the returned list. An edge that is zero, negative or NaN gives null, as does a
// failed allocation.
DPGL_MAP* SubdivideDpglMap(const DPGL_MAP* list, float max_edge) {
  const int32_t n = qv::rcm_length(list);
  if (n == 0 || !(max_edge > 0)) return nullptr;
  const float inv = 1.0f / max_edge;
  // Sized once: the list never grows past what one grid can index, the lines still to come
  // keeping their room.
  int32_t total = n;
  // The loop below repeats this walk with the same inner_lines results, so the total counted here
  // is exactly the number of entries written there.
  for (int32_t i = 0; i + 1 < n; ++i) {
    const int32_t room = kMaxGridLines - total;
    const int32_t k = inner_lines(list[i], list[i + 1], inv, max_edge);
    total += k < room ? k : (room > 0 ? room : 0);
  }
  DPGL_MAP* out = nullptr;
  auto* slot = static_cast<DPGL_MAP*>(qv::rcm_resize(&out, total, sizeof(DPGL_MAP)));
  if (!slot) return nullptr;
  // The inner lines granted above are handed out in list order: early gaps get their full number,
  // and once the budget is used up later gaps keep only their end points.
  int32_t extra = total - n;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const DPGL_MAP a = list[i], b = list[i + 1];
    *slot++ = a;
    int32_t k = inner_lines(a, b, inv, max_edge);
    if (k > extra) k = extra;
    extra -= k;
    const float gap = b.position - a.position;
    // k inner lines cut the gap into k + 1 equal pieces. A gap of 1000 with edge 300 gives 3.33,
    // so 3 inner lines at 250, 500 and 750; the texture coordinate is interpolated in the same
    // steps.
    for (int32_t m = 1; m <= k; ++m)
      *slot++ = {a.position + (float)m * gap / (float)(k + 1),
                 a.texcoord + (float)m * (b.texcoord - a.texcoord) / (float)(k + 1)};
  }
  *slot = list[n - 1];
  return out;
}

// ---------------------------------------------------------------------------------------------
// TDPGL
// ---------------------------------------------------------------------------------------------

TDPGL::TDPGL() = default;

TDPGL::~TDPGL() { Clear(); }

// Only the arrays are released; radius, origin, pivot, texel scales and change flags keep their
// values.
void TDPGL::Clear() {
  qv::rcm_free(&lateral);
  qv::rcm_free(&longitudinal);
  qv::rcm_free(&sub_lateral);
  qv::rcm_free(&sub_longitudinal);
  qv::rcm_free(&positions);
  qv::rcm_free(&texcoords);
  qv::rcm_free(&indices);
}

// Positions are only sized here, not written, so FillVertexCoords has to run afterwards. Lines
// added to the plain lists later need another call, since the arrays keep the size computed here.
int32_t TDPGL::SetMaxEdge(float lateral_edge, float longitudinal_edge) {
  qv::rcm_free(&sub_lateral);
  qv::rcm_free(&sub_longitudinal);
  if (lateral_edge != 0 || longitudinal_edge != 0) {
    sub_lateral = lateral_edge > 0 ? SubdivideDpglMap(lateral, lateral_edge)
                                   : static_cast<DPGL_MAP*>(qv::rcm_ref(lateral));
    sub_longitudinal = longitudinal_edge > 0 ? SubdivideDpglMap(longitudinal, longitudinal_edge)
                                             : static_cast<DPGL_MAP*>(qv::rcm_ref(longitudinal));
  } else {
    sub_lateral = static_cast<DPGL_MAP*>(qv::rcm_ref(lateral));
    sub_longitudinal = static_cast<DPGL_MAP*>(qv::rcm_ref(longitudinal));
  }
  // The product is tested in 64 bits because two lists of up to 65537 entries each would overflow
  // a 32-bit one.
  const int32_t L = qv::rcm_length(sub_lateral), N = qv::rcm_length(sub_longitudinal);
  // 16-bit indices address 65536 vertices: a larger grid is not built at all.
  if ((int64_t)L * N > 65536) {
    log_line('!', __FILE__, "SetMaxEdge", __LINE__, "Guide-line grid of %d x %d lines past the index range",
             L, N);
    qv::rcm_free(&sub_lateral);
    qv::rcm_free(&sub_longitudinal);
    qv::rcm_free(&positions);
    qv::rcm_free(&texcoords);
    qv::rcm_free(&indices);
    return 0;
  }
  const int32_t count = L * N;
  qv::rcm_resize(&positions, count * 2, sizeof(float));
  qv::rcm_resize(&texcoords, count * 2, sizeof(float));
  // Cells need two lines in both directions; a 3 x 4 grid has 12 vertices and 2 x 3 cells, hence
  // 36 indices.
  const int32_t index_count = L > 1 && N > 1 ? 6 * (N - 1) * (L - 1) : 0;
  uint16_t* idx = static_cast<uint16_t*>(qv::rcm_resize(&indices, index_count, sizeof(uint16_t)));
  if (idx) {
    for (int32_t i = 0; i + 1 < L; ++i)
      for (int32_t j = 0; j + 1 < N; ++j) {
        // With N = 4, cell (1, 2) has a = 6 and b = 10, giving the triangles 6, 10, 11 and 6, 11,
        // 7. The size limit above keeps the largest index at 65535.
        const uint16_t a = (uint16_t)(i * N + j), b = (uint16_t)((i + 1) * N + j);
        const uint16_t six[6] = {a, b, (uint16_t)(b + 1), a, (uint16_t)(b + 1), (uint16_t)(a + 1)};
        memcpy(idx, six, sizeof six);
        idx += 6;
      }
  }
  if (texcoords) FillTexCoords(texcoords, 8);
  return count;
}

// The stride lets the pair go into a tightly packed array (8) or into larger interleaved vertices.
// The vertex order has to match the i x N + j numbering the indices use.
int32_t TDPGL::FillTexCoords(void* out, int32_t stride) const {
  const DPGL_MAP* lat = GridLateral();
  const DPGL_MAP* lon = GridLongitudinal();
  const int32_t L = qv::rcm_length(lat), N = qv::rcm_length(lon);
  char* p = static_cast<char*>(out);
  for (int32_t i = 0; i < L; ++i)
    for (int32_t j = 0; j < N; ++j, p += stride) {
      const float uv[2] = {lat[i].texcoord, lon[j].texcoord};
      memcpy(p, uv, sizeof uv);
    }
  return L * N;
}

// Rows of constant longitudinal position: with a radius each is a ray from the point reached
// along the circle about the turning centre, pointing towards that centre.
int32_t TDPGL::FillVertexCoords(void* out, int32_t stride) const {
  const DPGL_MAP* lat = GridLateral();
  const DPGL_MAP* lon = GridLongitudinal();
  const int32_t L = qv::rcm_length(lat), N = qv::rcm_length(lon);
  float e = 1, h = 0, f = 0;
  if (radius != 0) {
    const float dx = pivot_x + radius - origin_x, dy = origin_y - pivot_y;
    // f is the distance from the origin to the turning centre, carrying the sign of the radius.
    // With origin and pivot at the same point that makes e 1 for either direction, so positive
    // lateral positions stay on the right-hand side in left turns too.
    f = std::sqrt(dx * dx + dy * dy);
    if (radius < 0) f = -f;
    // An origin on the turning centre leaves no direction: the grid stays straight there.
    if (f != 0) e = dx / f, h = dy / f;
  }
  for (int32_t j = 0; j < N; ++j) {
    float X = origin_x, Y = origin_y + lon[j].position, ux = 1, uy = 0;
    if (f != 0) {
      // The longitudinal position is an arc length, so dividing by f gives the angle. With origin
      // and pivot at 0, radius 1000 and position 1570.8, the point is (1000, 1000) and the lateral
      // direction (0, -1), towards the centre (1000, 0). With a negative radius that direction
      // points away from the centre.
      const float phi = -lon[j].position / f;
      const float c = std::cos(phi), s = std::sin(phi);
      const float l = -f * s, m = (1 - c) * f;
      X = h * l + e * m + origin_x;
      Y = -h * m + e * l + origin_y;
      ux = e * c + h * s;
      uy = -h * c + e * s;
    }
    // The sine and cosine are needed once per row, so the rows form the outer loop, while the
    // target offset still follows the i x N + j order.
    for (int32_t i = 0; i < L; ++i) {
      const float xy[2] = {X + ux * lat[i].position, Y + uy * lat[i].position};
      memcpy(static_cast<char*>(out) + (int64_t)(i * N + j) * stride, xy, sizeof xy);
    }
  }
  return L * N;
}

// ---------------------------------------------------------------------------------------------
// Tweens
// ---------------------------------------------------------------------------------------------

namespace {

// The list owns its malloc'd records; the targets they point to belong to others and have to
// outlive their tween.
ValueTween** g_tweens = nullptr;  // rcm, in order of creation
// Changes only in StepTweens, so tweens started within one frame share the same start time.
uint32_t g_frame_time = 0;
uint32_t (*g_clock)() = tick_now;

// Copying bytes avoids any alignment or aliasing demand on the target address.
template <class T>
T load(const void* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void store(void* p, T v) {
  memcpy(p, &v, sizeof v);
}

// Truncation toward zero that stays defined for values out of range (NaN gives 0).
int64_t trunc_i64(float f) {
  if (!(f == f)) return 0;
  // In float this literal rounds to 2^63, so anything below it fits the cast; casting a value
  // outside the range would be undefined.
  if (f >= 9.2233720e18f) return INT64_MAX;
  if (f <= -9.2233720e18f) return INT64_MIN;
  return (int64_t)f;
}
// Keeps the low 32 bits, so values out of range wrap instead of clamping.
int32_t trunc_i32(float f) { return (int32_t)(uint32_t)(uint64_t)trunc_i64(f); }

uint64_t to_u64(float f) {
  if (!(f > 0)) return (uint64_t)trunc_i64(f);
  const float two63 = 9223372036854775808.0f;
  if (f >= 18446744073709551616.0f) return UINT64_MAX;
  // Values from 2^63 up do not fit a signed cast, so 2^63 is taken off first and put back as the
  // top bit.
  if (f >= two63) return (uint64_t)(int64_t)(f - two63) | (1ull << 63);
  return (uint64_t)(int64_t)f;
}

}  // namespace

// Everything passes through f32, so integers above 2^24 may lose low bits: 16777217 reads as
// 16777216.
float TweenReadValue(const void* v, uint8_t type) {
  switch (type) {
    case QV_TWEEN_F32:
      return load<float>(v);
    case QV_TWEEN_F64:
      return (float)load<double>(v);
    case QV_TWEEN_U8:
      return (float)load<uint8_t>(v);
    case QV_TWEEN_U16:
      return (float)load<uint16_t>(v);
    case QV_TWEEN_U32:
      return (float)load<uint32_t>(v);
    case QV_TWEEN_U64:
      return (float)load<uint64_t>(v);
    case QV_TWEEN_I8:
      return (float)load<int8_t>(v);
    case QV_TWEEN_I16:
      return (float)load<int16_t>(v);
    case QV_TWEEN_I32:
      return (float)load<int32_t>(v);
    case QV_TWEEN_I64:
      return (float)load<int64_t>(v);
    default:
      return 0;
  }
}

// Integer targets drop the fraction towards zero, and the small ones wrap: 2.9 stores 2, and 300
// stores 44 in a u8.
void TweenWriteValue(void* t, uint8_t type, float f) {
  switch (type) {
    case QV_TWEEN_F32:
      store(t, f);
      break;
    case QV_TWEEN_F64:
      store(t, (double)f);
      break;
    case QV_TWEEN_U8:
      store(t, (uint8_t)trunc_i32(f));
      break;
    case QV_TWEEN_U16:
      store(t, (uint16_t)trunc_i32(f));
      break;
    case QV_TWEEN_U32:
      store(t, (uint32_t)(uint64_t)trunc_i64(f));
      break;
    case QV_TWEEN_U64:
      store(t, to_u64(f));
      break;
    case QV_TWEEN_I8:
      store(t, (int8_t)trunc_i32(f));
      break;
    case QV_TWEEN_I16:
      store(t, (int16_t)trunc_i32(f));
      break;
    case QV_TWEEN_I32:
      store(t, trunc_i32(f));
      break;
    case QV_TWEEN_I64:
      store(t, trunc_i64(f));
      break;
    default:
      break;
  }
}

// The end value is read at once, so it may be a temporary. A restart takes the target's present
// value as its start, which avoids a jump. The returned record is valid until StepTweens finishes
// it or ClearTweens runs; null means an allocation failed and no tween was added.
ValueTween* StartTween(void* target, uint32_t duration, uint8_t type, const void* end) {
  ValueTween* tw = const_cast<ValueTween*>(FindTween(target));
  if (!tw) {
    tw = static_cast<ValueTween*>(malloc(sizeof(ValueTween)));
    if (!tw) return nullptr;
    auto** slot = static_cast<ValueTween**>(qv::rcm_insert(&g_tweens, INT32_MAX, 1, sizeof(ValueTween*)));
    if (!slot) {
      free(tw);
      return nullptr;
    }
    *slot = tw;
  }
  tw->target = target;
  tw->start_time = g_frame_time;
  tw->end_time = g_frame_time + duration;
  tw->count = 1;
  tw->type = type;
  tw->spare = 0;
  tw->start_value = TweenReadValue(target, type);
  tw->end_value = TweenReadValue(end, type);
  return tw;
}

void StepTweens() {
  const uint32_t now = g_clock();
  g_frame_time = now;
  // Runs backwards because deleting an entry moves the later ones down. A tween of duration 0 ends
  // here, so it does not reach the division by its span below.
  for (int32_t i = qv::rcm_length(g_tweens) - 1; i >= 0; --i) {
    ValueTween* tw = g_tweens[i];
    if (now < tw->end_time) continue;
    TweenWriteValue(tw->target, tw->type, tw->end_value);
    free(tw);
    qv::rcm_delete(&g_tweens, i);
  }
  for (int32_t i = 0; i < qv::rcm_length(g_tweens); ++i) {
    ValueTween* tw = g_tweens[i];
    const float span = (float)(uint32_t)(tw->end_time - tw->start_time);
    const float done = (float)(uint32_t)(now - tw->start_time);
    // Computed from the stored start value, not from the target, so integer truncation does not
    // add up. From 0 to 10 over 1000 ms, 250 ms in gives 2.5.
    TweenWriteValue(tw->target, tw->type, (tw->end_value - tw->start_value) / span * done + tw->start_value);
  }
}

const ValueTween* FindTween(const void* target) {
  for (int32_t i = 0; i < qv::rcm_length(g_tweens); ++i)
    if (g_tweens[i]->target == target) return g_tweens[i];
  return nullptr;
}

int32_t TweenCount() { return qv::rcm_length(g_tweens); }

// The targets stay at whatever value the last step wrote.
void ClearTweens() {
  for (int32_t i = 0; i < qv::rcm_length(g_tweens); ++i) free(g_tweens[i]);
  qv::rcm_free(&g_tweens);
}

void SetTweenClock(uint32_t (*clock)()) { g_clock = clock ? clock : tick_now; }

uint32_t TweenClockNow() { return g_clock(); }

// ---------------------------------------------------------------------------------------------
// Ground grid
// ---------------------------------------------------------------------------------------------

int32_t GridLineCount(const TQVGrid* g) {
  // Widened to 64 bits so that extreme cell limits cannot overflow. The default range of -1 to 1
  // both ways gives 3 + 3 = 6 lines.
  const int64_t columns = (int64_t)g->right - g->left + 1, rows = (int64_t)g->front - g->rear + 1;
  const int64_t n = (columns > 0 ? columns : 0) + (rows > 0 ? rows : 0);
  return n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

int32_t BuildGridLines(const TQVGrid* g, float* out) {
  const float ox = g->origin_x, oy = g->origin_y, cw = g->cell_width, cd = g->cell_depth;
  int32_t n = 0;
  // The 64-bit counter lets the loop end even when the limit is INT32_MAX. Lines of constant x
  // come first, four floats each; by default the first runs from (-500, -500) to (-500, 500).
  for (int64_t i = g->left; i <= g->right; ++i, ++n) {
    const float x = ox + (float)i * cw;
    const float line[4] = {x, oy + (float)g->rear * cd, x, oy + (float)g->front * cd};
    memcpy(out + 4 * n, line, sizeof line);
  }
  for (int64_t i = g->rear; i <= g->front; ++i, ++n) {
    const float y = oy + (float)i * cd;
    const float line[4] = {ox + (float)g->left * cw, y, ox + (float)g->right * cw, y};
    memcpy(out + 4 * n, line, sizeof line);
  }
  return n;
}
