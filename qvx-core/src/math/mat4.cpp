/*
 * Does 4x4 matrix and quaternion arithmetic in single precision, with a growable matrix stack and
 * a few rectangle and distance helpers. Matrices are column-major, so m[12..14] is the
 * translation. Determinant and inverse both go through the adjugate, computed in scalar code, in
 * 128-bit vectors or, for the inverse on a CPU that allows it, in 256-bit vectors. The matrix
 * functions with an out pointer work in place when it is null, and copy or load what they still
 * need before they overwrite it. The quaternion functions are built from the small q_ helpers, and
 * interpolation runs through q_slerp.
 */
#include "math/mat4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "cpu_path.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

// q_normalize compares this with a squared length, so it cuts off at a length of 0.001; quat_log,
// quat_exp and the weight total compare it with the plain quantity.
constexpr float kTiny = 1e-6f;

#if !defined(__SSE2__)
// Cofactor matrix transposed (the adjugate), in single precision. The formula is symmetric
// under transposition, so it serves column-major storage unchanged.
void adjugate(const float* m, float* inv) {
  // Each entry is a signed 3 x 3 minor written out as six products. m is read until the last
  // entry, so inv must not overlap it.
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
}

inline float det_from_adjugate(const float* m, const float* inv) {
  // Expansion along the first stored vector, using the first entry of each stored vector of the
  // adjugate. No division is involved, so it also holds for a singular matrix.
  return m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
}

#else
// The same adjugate four entries at a time. With the stored vectors as the rows (a b c d),
// (e f g h), (i j k l), (m n o p) of A, the twelve 2 x 2 minors of the row pairs (0, 1) and
// (2, 3) give every cofactor: s0..s5 = af-eb, ag-ec, ah-ed, bg-fc, bh-fd, ch-gd and c0..c5
// = in-mj, io-mk, ip-ml, jo-nk, jp-nl, kp-ol. Column j of adj(A) is a signed combination of
// one row with the minors of the other pair; the stored result is adj(A) transposed, which
// is the adjugate of the column-major matrix.
template <int x, int y, int z, int w>
inline __m128 lanes(__m128 v) {
  // The template arguments name the source lanes in memory order, while _MM_SHUFFLE takes the
  // highest lane first. lanes<1, 0, 0, 0> of (a, b, c, d) is (b, a, a, a).
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(w, z, y, x));
}

// The numbers in the field note are minor indices with their sign, so -0 means minor 0 negated.
// One set of terms serves both rows of the opposite pair.
struct MinorTerms {
  __m128 a, b, c;  // (5, -5, 4, -3), (-4, 2, -2, 1), (3, -1, 0, -0) of the six minors
};

// Minors of rows p and q: p0 q1 - q0 p1 and the like.
inline MinorTerms minor_terms(__m128 p, __m128 q) {
  // Minors 0 to 3 in lane order. For p = (1, 2, ...) and q = (3, 4, ...) lane 0 is 1 * 4 - 3 * 2 =
  // -2.
  const __m128 m03 = _mm_sub_ps(_mm_mul_ps(lanes<0, 0, 0, 1>(p), lanes<1, 2, 3, 2>(q)),
                                _mm_mul_ps(lanes<0, 0, 0, 1>(q), lanes<1, 2, 3, 2>(p)));
  // Minors 4 and 5 in lanes 0 and 1; the upper two lanes merely repeat them.
  const __m128 m45 = _mm_sub_ps(_mm_mul_ps(lanes<1, 2, 1, 2>(p), lanes<3, 3, 3, 3>(q)),
                                _mm_mul_ps(lanes<1, 2, 1, 2>(q), lanes<3, 3, 3, 3>(p)));
  // Sign-bit masks: odd negates lanes 1 and 3, even lanes 0 and 2. _mm_set_epi32 lists the highest
  // lane first.
  const __m128 odd = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, int(0x80000000u), 0));
  const __m128 even = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
  MinorTerms t;
  t.a = _mm_xor_ps(lanes<0, 0, 1, 2>(_mm_shuffle_ps(m45, m03, _MM_SHUFFLE(3, 3, 0, 1))), odd);
  t.b = _mm_xor_ps(lanes<0, 3, 3, 2>(_mm_shuffle_ps(m45, m03, _MM_SHUFFLE(2, 1, 0, 0))), even);
  t.c = _mm_xor_ps(lanes<3, 1, 0, 0>(m03), odd);
  return t;
}

inline __m128 cofactor_column(__m128 r, const MinorTerms& t) {
  // Lane 0 for r = (e, f, g, h) and the lower minors is f c5 - g c4 + h c3, the cofactor of a. The
  // other lanes likewise leave out one element of r each.
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(lanes<1, 0, 0, 0>(r), t.a), _mm_mul_ps(lanes<2, 2, 1, 1>(r), t.b)),
                    _mm_mul_ps(lanes<3, 3, 3, 2>(r), t.c));
}

// Answers the determinant; adj receives the four stored vectors of the adjugate.
inline float adjugate_sse(const float* m, __m128 adj[4]) {
  const __m128 r0 = _mm_loadu_ps(m), r1 = _mm_loadu_ps(m + 4), r2 = _mm_loadu_ps(m + 8),
               r3 = _mm_loadu_ps(m + 12);
  // A row's cofactors never use the row itself: rows 0 and 1 need the minors of rows 2 and 3, and
  // the other way round.
  const MinorTerms lower = minor_terms(r2, r3), upper = minor_terms(r0, r1);
  const __m128 neg = _mm_set1_ps(-0.0f);
  adj[0] = cofactor_column(r1, lower);
  // Cofactor signs alternate like a chessboard, so columns 1 and 3 are the negated form of what
  // cofactor_column gives.
  adj[1] = _mm_xor_ps(cofactor_column(r0, lower), neg);
  adj[2] = cofactor_column(r3, upper);
  adj[3] = _mm_xor_ps(cofactor_column(r2, upper), neg);
  // det = row 0 . cofactors of row 0 (column 0 of adj(A))
  const __m128 p = _mm_mul_ps(r0, adj[0]);
  // Sums the four lanes in two steps: (1, 2, 3, 4) plus its swapped pairs is (3, 3, 7, 7), and
  // lane 0 plus lane 2 gives 10.
  const __m128 s = _mm_add_ps(p, lanes<1, 0, 3, 2>(p));
  const float det = _mm_cvtss_f32(_mm_add_ss(s, lanes<2, 3, 0, 1>(s)));
  // This must follow the determinant, which needs adj[0] while it is still column 0 of adj(A).
  _MM_TRANSPOSE4_PS(adj[0], adj[1], adj[2], adj[3]);
  return det;
}

// The inverse as above with both row pairs in one 256-bit register: the same operations in
// the same order (no fused multiply-add), so the same bits, in half the shuffles, which bound
// the 128-bit form. Lane halves: minors of rows (2, 3) | (0, 1), cofactor columns 0 | 2 and
// 1 | 3.
#define QVX_MAT4_256 __attribute__((target("avx2")))

template <int x, int y, int z, int w>
QVX_MAT4_256 inline __m256 lanes256(__m256 v) {
  // The 256-bit shuffle picks within each 128-bit half, so one pattern serves both row pairs.
  return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(w, z, y, x));
}

// Two stored vectors as the halves of one register: broadcast loads and a blend keep the
// shuffle port, which the rest saturates, free of the inserts.
QVX_MAT4_256 inline __m256 pair256(const float* lo, const float* hi) {
  // Mask 0xf0 takes lanes 4 to 7 from hi and the rest from lo.
  return _mm256_blend_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(lo)),
                         _mm256_broadcast_ps(reinterpret_cast<const __m128*>(hi)), 0xf0);
}

struct MinorTerms256 {
  __m256 a, b, c;
};

QVX_MAT4_256 inline MinorTerms256 minor_terms256(__m256 p, __m256 q) {
  const __m256 m03 = _mm256_sub_ps(_mm256_mul_ps(lanes256<0, 0, 0, 1>(p), lanes256<1, 2, 3, 2>(q)),
                                   _mm256_mul_ps(lanes256<0, 0, 0, 1>(q), lanes256<1, 2, 3, 2>(p)));
  const __m256 m45 = _mm256_sub_ps(_mm256_mul_ps(lanes256<1, 2, 1, 2>(p), lanes256<3, 3, 3, 3>(q)),
                                   _mm256_mul_ps(lanes256<1, 2, 1, 2>(q), lanes256<3, 3, 3, 3>(p)));
  // As 64-bit patterns the masks repeat every two lanes: the top bit of each pair's upper float
  // for odd, of its lower float for even.
  const __m256 odd = _mm256_castsi256_ps(_mm256_set1_epi64x(int64_t(0x8000000000000000ull)));
  const __m256 even = _mm256_castsi256_ps(_mm256_set1_epi64x(int64_t(0x80000000ull)));
  MinorTerms256 t;
  t.a = _mm256_xor_ps(lanes256<0, 0, 1, 2>(_mm256_shuffle_ps(m45, m03, _MM_SHUFFLE(3, 3, 0, 1))), odd);
  t.b = _mm256_xor_ps(lanes256<0, 3, 3, 2>(_mm256_shuffle_ps(m45, m03, _MM_SHUFFLE(2, 1, 0, 0))), even);
  t.c = _mm256_xor_ps(lanes256<3, 1, 0, 0>(m03), odd);
  return t;
}

QVX_MAT4_256 inline __m256 cofactor_column256(__m256 r, const MinorTerms256& t) {
  return _mm256_add_ps(
      _mm256_add_ps(_mm256_mul_ps(lanes256<1, 0, 0, 0>(r), t.a), _mm256_mul_ps(lanes256<2, 2, 1, 1>(r), t.b)),
      _mm256_mul_ps(lanes256<3, 3, 3, 2>(r), t.c));
}

// Answers out, so that mat4_inverse ends in a jump here.
QVX_MAT4_256 __attribute__((noinline)) tag_mat4_t* inverse256(const float* m, tag_mat4_t* out) {
  // Any change to the arithmetic here or in the helpers must be made in the 128-bit form as well,
  // or results will differ from one CPU to another.
  const MinorTerms256 t = minor_terms256(pair256(m + 8, m), pair256(m + 12, m + 4));
  const __m256 r02 = pair256(m, m + 8);
  const __m256 adj02 = cofactor_column256(pair256(m + 4, m + 12), t);
  const __m256 adj13 = _mm256_xor_ps(cofactor_column256(r02, t), _mm256_set1_ps(-0.0f));
  // Only the low halves take part, row 0 and its cofactors, summed as in adjugate_sse.
  const __m128 p = _mm_mul_ps(_mm256_castps256_ps128(r02), _mm256_castps256_ps128(adj02));
  const __m128 s = _mm_add_ps(p, lanes<1, 0, 3, 2>(p));
  const float det = _mm_cvtss_f32(_mm_add_ss(s, lanes<2, 3, 0, 1>(s)));
  // The reciprocal is taken in double and then narrowed, as on the other paths. A zero determinant
  // makes it infinite and leaves no finite entry in the result.
  const __m256 r = _mm256_set1_ps(float(1.0 / double(det)));
  // the transpose: unpacking pairs columns 0, 1 and 2, 3 per half; the 64-bit permute then
  // gathers each row's halves
  const __m256 lo = _mm256_unpacklo_ps(adj02, adj13), hi = _mm256_unpackhi_ps(adj02, adj13);
  // With columns a, b, c, d, lo holds a0 b0 a1 b1 | c0 d0 c1 d1. Swapping the middle 64-bit
  // quarters gives a0 b0 c0 d0 | a1 b1 c1 d1, the first two stored vectors.
  const __m256 rows01 =
      _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(lo), _MM_SHUFFLE(3, 1, 2, 0)));
  const __m256 rows23 =
      _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(hi), _MM_SHUFFLE(3, 1, 2, 0)));
  // Everything read from m is in registers by now, so out may be m.
  _mm256_storeu_ps(out->m, _mm256_mul_ps(rows01, r));
  _mm256_storeu_ps(out->m + 8, _mm256_mul_ps(rows23, r));
  return out;
}

__attribute__((noinline)) tag_mat4_t* inverse128(const float* m, tag_mat4_t* out) {
  __m128 adj[4];
  const __m128 r = _mm_set1_ps(float(1.0 / double(adjugate_sse(m, adj))));
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(out->m + 4 * i, _mm_mul_ps(adj[i], r));
  return out;
}

// Chosen when the library loads: a guard test in every call costs more than the choice saves.
const bool kInverse256 = CpuPathAllows(CpuPath::Avx2);
#endif

// --- quaternion helpers ---
inline tag_vec4_f32 q_add(tag_vec4_f32 a, tag_vec4_f32 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline tag_vec4_f32 q_sub(tag_vec4_f32 a, tag_vec4_f32 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline tag_vec4_f32 q_scale(tag_vec4_f32 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline tag_vec4_f32 q_neg(tag_vec4_f32 a) { return {-a.x, -a.y, -a.z, -a.w}; }
inline float q_dot(tag_vec4_f32 a, tag_vec4_f32 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// For a unit quaternion this is also the inverse; quat_squad_control_points relies on that.
inline tag_vec4_f32 q_conj(tag_vec4_f32 a) { return {-a.x, -a.y, -a.z, a.w}; }

// Hamilton product: (aw bv + bw av + av x bv, aw bw - av . bv)
inline tag_vec4_f32 q_mul(tag_vec4_f32 a, tag_vec4_f32 b) {
  // The order matters: as a rotation the product applies b first, then a.
  return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
          a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

inline tag_vec4_f32 q_normalize(tag_vec4_f32 q) {
  float n2 = q_dot(q, q);
  // A quaternion too short to have a dependable direction becomes the identity instead of being
  // divided by almost nothing.
  if (n2 < kTiny) return {0, 0, 0, 1};
  return q_scale(q, 1.0f / std::sqrt(n2));
}

// Expects unit quaternions, since the dot product is taken as the cosine of the angle between
// them.
tag_vec4_f32 q_slerp(tag_vec4_f32 a, tag_vec4_f32 b, float t) {
  float d = q_dot(a, b);
  // Take the short way first: the near-parallel test then also covers b close to -a, where
  // sin(theta) would vanish and the weights would divide by zero.
  if (d < 0) {
    // b and -b are the same rotation, so the flip changes the path and not the goal.
    b = q_neg(b);
    d = -d;
  }
  // Beyond 0.9995 the angle is below about 0.032 radians and its sine a poor divisor; a straight
  // blend, normalized again, is close enough to the arc.
  if (d > 0.9995f) return q_normalize(q_add(a, q_scale(q_sub(b, a), t)));
  d = std::clamp(d, -1.0f, 1.0f);
  float theta = std::acos(d);
  float s1 = std::sin(theta * t) / std::sin(theta);
  // This equals sin((1 - t) theta) / sin(theta) without another sine. At d = 0 and t = 0.5 both
  // weights are 0.7071, so the result keeps unit length without normalizing.
  float s0 = std::cos(theta * t) - d * s1;
  return q_add(q_scale(a, s0), q_scale(b, s1));
}

}  // namespace

// The work is done in single precision; the double return type only widens the result.
double mat4_determinant(const tag_mat4_t* m) {
#if defined(__SSE2__)
  __m128 adj[4];
  return adjugate_sse(m->m, adj);
#else
  float inv[16];
  adjugate(m->m, inv);
  return det_from_adjugate(m->m, inv);
#endif
}

tag_mat4_t* mat4_inverse(const tag_mat4_t* m, tag_mat4_t* out) {
  // In-place use writes through the const pointer, so m must then point at a matrix that may be
  // modified.
  if (!out) out = const_cast<tag_mat4_t*>(m);
#if defined(__SSE2__)
  return kInverse256 ? inverse256(m->m, out) : inverse128(m->m, out);
#else
  float inv[16];
  adjugate(m->m, inv);
  float det = det_from_adjugate(m->m, inv);
  float r = float(1.0 / double(det));
  for (int i = 0; i < 16; ++i) out->m[i] = inv[i] * r;
  return out;
#endif
}

// The axis need not have unit length, and its w is ignored, but a zero axis divides zero by zero
// and yields NaN. A quarter turn about +z gives m[1] = 1 and m[4] = -1, up to rounding, so x turns
// into y.
tag_mat4_t mat4_rotation(float angle, tag_vec4_f32 axis) {
  float s = float(std::sin(double(angle)));
  float c = float(std::cos(double(angle)));
  float t = 1.0f - c;
  float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  float x = axis.x / len, y = axis.y / len, z = axis.z / len;
  tag_mat4_t r;
  r.m[0] = t * x * x + c;
  r.m[1] = t * x * y + z * s;
  r.m[2] = t * x * z - y * s;
  r.m[3] = 0;
  r.m[4] = t * x * y - z * s;
  r.m[5] = t * y * y + c;
  r.m[6] = t * y * z + x * s;
  r.m[7] = 0;
  r.m[8] = t * x * z + y * s;
  r.m[9] = t * y * z - x * s;
  r.m[10] = t * z * z + c;
  r.m[11] = 0;
  r.m[12] = 0;
  r.m[13] = 0;
  r.m[14] = 0;
  r.m[15] = 1;
  return r;
}

// Answers m times the rotation, so a transformed vector is rotated first and then goes through m.
tag_mat4_t* mat4_rotate(tag_mat4_t* m, float angle, tag_vec4_f32 axis, tag_mat4_t* out) {
  if (!out) out = m;
  const tag_mat4_t r = mat4_rotation(angle, axis);
  // The copy lets out be m: every output column needs the first three columns as they were.
  const tag_mat4_t a = *m;
  for (int j = 0; j < 3; ++j) {
    // R[i][j] (row i, column j) is r.m[4j + i]
    float r0 = r.m[4 * j + 0], r1 = r.m[4 * j + 1], r2 = r.m[4 * j + 2];
    for (int row = 0; row < 4; ++row)
      out->m[4 * j + row] = a.m[row] * r0 + a.m[4 + row] * r1 + a.m[8 + row] * r2;
  }
  // The rotation has no translation, so the fourth column carries over unchanged.
  for (int row = 0; row < 4; ++row) out->m[12 + row] = a.m[12 + row];
  return out;
}

tag_vec4_f32* mat4_mul_vec4_n(const tag_mat4_t* m, tag_vec4_f32* in, int n, tag_vec4_f32* out) {
  if (!out) out = in;
  if (n <= 0) return out;
  // Copied so that the results may be written over the matrix itself; each vector is likewise read
  // whole before its slot is written.
  const tag_mat4_t a = *m;
  for (int i = 0; i < n; ++i) {
    const tag_vec4_f32 v = in[i];
    tag_vec4_f32 r;
    r.x = a.m[0] * v.x + a.m[4] * v.y + a.m[8] * v.z + a.m[12] * v.w;
    r.y = a.m[1] * v.x + a.m[5] * v.y + a.m[9] * v.z + a.m[13] * v.w;
    r.z = a.m[2] * v.x + a.m[6] * v.y + a.m[10] * v.z + a.m[14] * v.w;
    r.w = a.m[3] * v.x + a.m[7] * v.y + a.m[11] * v.z + a.m[15] * v.w;
    out[i] = r;
  }
  return out;
}

float* mat4_mul_pnt3_ns(const tag_mat4_t* m, const float* points, int n, int stride, float* out) {
  // The answer is out as passed, so an in-place call returns null, unlike mat4_mul_vec4_n, which
  // returns its input array.
  float* result = out;
  float* dst = out ? out : const_cast<float*>(points);
  // Zero means tightly packed points of three floats. The stride is in bytes and applies to source
  // and target alike; bytes between the points are left as they are.
  if (stride == 0) stride = 12;
  const tag_mat4_t a = *m;
  const char* src = reinterpret_cast<const char*>(points);
  char* d = reinterpret_cast<char*>(dst);
  for (int i = 0; i < n; ++i, src += stride, d += stride) {
    float p[3];
    // memcpy because an arbitrary byte stride may leave a point unaligned for float access.
    std::memcpy(p, src, sizeof p);
    // The point is taken with w = 1 and divided by the resulting w, so projections work; for an
    // affine matrix w is 1.
    float w = a.m[3] * p[0] + a.m[7] * p[1] + a.m[11] * p[2] + a.m[15];
    float r[3] = {(a.m[0] * p[0] + a.m[4] * p[1] + a.m[8] * p[2] + a.m[12]) / w,
                  (a.m[1] * p[0] + a.m[5] * p[1] + a.m[9] * p[2] + a.m[13]) / w,
                  (a.m[2] * p[0] + a.m[6] * p[1] + a.m[10] * p[2] + a.m[14]) / w};
    std::memcpy(d, r, sizeof r);
  }
  return result;
}

void MSTK_push(MSTK* stack) {
  if (!stack) return;
  // A negative index is treated as level 0.
  int32_t d = stack->index < 0 ? 0 : stack->index;
  uint64_t have = svec_length(stack->mats);
  // The push writes level d + 1, so d + 2 entries are needed. With d = 3 and four entries the
  // stack grows to eight. If that fails, the index stays where it was.
  if (have <= uint64_t(d) + 1) {
    if (!svec_set_length(&stack->mats, 2 * (uint64_t(d) + 1), sizeof(tag_mat4_t))) {
      QVX_LOG('X', "Out of memory for matrix stack");
      return;
    }
    // A stack handed over shorter than its index gets identities for the missing levels.
    static const tag_mat4_t identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // From length 0 and index 0, level 0 becomes the identity and is then copied to level 1.
    // Levels above d + 1 are not initialized here.
    for (uint64_t i = have; i <= uint64_t(d); ++i) stack->mats[i] = identity;
  }
  svec_make_unique(&stack->mats);
  stack->mats[d + 1] = stack->mats[d];
  stack->index = d + 1;
}

void MSTK_pop(MSTK* stack) {
  if (!stack) return;
  // Level 0 is the base and cannot be popped.
  if (stack->index <= 0) {
    log_line('X', __FILE__, "MSTK_pop", __LINE__, "Matrix stack underflow!");
    return;
  }
  // The popped matrix stays in storage until a later push overwrites it.
  stack->index -= 1;
}

// Expects a unit quaternion and ignores v.w. For q = (0, 0, 0.7071, 0.7071) and v = (1, 0, 0), tv
// is (0, 1.4142, 0) and the result (0, 1, 0).
tag_vec4_f32 quat_rotate_vec3(tag_vec4_f32 q, tag_vec4_f32 v) {
  // tv = 2 (u x v); v + w tv + u x tv
  float tx = 2 * (q.y * v.z - q.z * v.y);
  float ty = 2 * (q.z * v.x - q.x * v.z);
  float tz = 2 * (q.x * v.y - q.y * v.x);
  return {v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
          v.z + q.w * tz + (q.x * ty - q.y * tx), 0};
}

void quat_slerp_batch(const tag_vec4_f32* a, const tag_vec4_f32* b, const float* t, tag_vec4_f32* out,
                      int n) {
  // Both inputs are passed by value before the store, so out may be a or b.
  for (int i = 0; i < n; ++i) out[i] = q_slerp(a[i], b[i], t[i]);
}

void quat_normalize_batch(tag_vec4_f32* q, int n) {
  for (int i = 0; i < n; ++i) q[i] = q_normalize(q[i]);
}

tag_vec4_f32 quat_log(tag_vec4_f32 q) {
  tag_vec4_f32 n = q_normalize(q);
  // Rounding can leave w slightly beyond 1, where acos would give NaN. theta is half the rotation
  // angle: a quarter turn about z yields (0, 0, 0.7854, 0).
  float theta = std::acos(std::clamp(n.w, -1.0f, 1.0f));
  float s = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // With almost no vector part there is no axis to scale, so the logarithm is taken as zero.
  if (s < kTiny) return {0, 0, 0, 0};
  float k = theta / s;
  return {n.x * k, n.y * k, n.z * k, 0};
}

// Reverses quat_log for a vector of axis times half angle; v.w is ignored. The small-angle exit
// avoids dividing zero by zero.
tag_vec4_f32 quat_exp(tag_vec4_f32 v) {
  float theta = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (theta < kTiny) return {0, 0, 0, 1};
  float k = std::sin(theta) / theta;
  return {v.x * k, v.y * k, v.z * k, std::cos(theta)};
}

float quat_angle_between(tag_vec4_f32 a, tag_vec4_f32 b) {
  // The absolute value treats q and -q as one rotation, which keeps the answer between 0 and pi.
  float d = std::fabs(q_dot(q_normalize(a), q_normalize(b)));
  if (d > 1.0f) d = 1.0f;
  return 2.0f * std::acos(d);
}

tag_vec4_f32 quat_squad(tag_vec4_f32 q0, tag_vec4_f32 q1, tag_vec4_f32 s0, tag_vec4_f32 s1, float t) {
  // The outer weight is 0 at both ends and 0.5 at t = 0.5, so the curve meets the rotations q0 and
  // q1 and is only drawn towards s0 and s1 between them.
  return q_slerp(q_slerp(q0, q1, t), q_slerp(s0, s1, t), 2.0f * t * (1.0f - t));
}

void quat_squad_control_points(const tag_vec4_f32* p, const tag_vec4_f32* q, const tag_vec4_f32* n,
                               tag_vec4_f32* a, tag_vec4_f32* b) {
  tag_vec4_f32 l1 = quat_log(q_mul(q_conj(*p), *q));
  tag_vec4_f32 l2 = quat_log(q_mul(q_conj(*q), *n));
  tag_vec4_f32 e = {-(l1.x + l2.x) / 4, -(l1.y + l2.y) / 4, -(l1.z + l2.z) / 4, 0};
  tag_vec4_f32 ex = quat_exp(e);
  // Both products are finished before either output is stored, so a and b may point at the inputs.
  tag_vec4_f32 ra = q_mul(*q, ex);
  tag_vec4_f32 rb = q_mul(*n, ex);
  *a = ra;
  *b = rb;
}

// Builds the transform that rotates by q and then moves by position; q is normalized first because
// the formulas below hold only for unit length.
tag_mat4_t quat_look_at(tag_vec4_f32 q, tag_vec3_f32 position) {
  tag_vec4_f32 n = q_normalize(q);
  float x = n.x, y = n.y, z = n.z, w = n.w;
  tag_mat4_t r;
  r.m[0] = 1 - 2 * (y * y + z * z);
  r.m[1] = 2 * (x * y + w * z);
  r.m[2] = 2 * (x * z - w * y);
  r.m[3] = 0;
  r.m[4] = 2 * (x * y - w * z);
  r.m[5] = 1 - 2 * (x * x + z * z);
  r.m[6] = 2 * (y * z + w * x);
  r.m[7] = 0;
  r.m[8] = 2 * (x * z + w * y);
  r.m[9] = 2 * (y * z - w * x);
  r.m[10] = 1 - 2 * (x * x + y * y);
  r.m[11] = 0;
  r.m[12] = position.x;
  r.m[13] = position.y;
  r.m[14] = position.z;
  r.m[15] = 1;
  return r;
}

tag_vec4_f32 quat_average(const tag_vec4_f32* q, int n) {
  if (n <= 0) return {0, 0, 0, 1};
  if (n == 1) return q_normalize(q[0]);
  tag_vec4_f32 sum = {0, 0, 0, 0};
  // Each quaternion is added with the sign that puts it on q[0]'s side. Without that, q and -q,
  // the same rotation, would cancel out.
  for (int i = 0; i < n; ++i) sum = q_dot(q[i], q[0]) < 0 ? q_sub(sum, q[i]) : q_add(sum, q[i]);
  return q_normalize(sum);
}

tag_vec4_f32 quat_weighted_average(const tag_vec4_f32* q, const float* weights, int n) {
  if (n <= 0) return {0, 0, 0, 1};
  if (n == 1) return q_normalize(q[0]);
  tag_vec4_f32 sum = {0, 0, 0, 0};
  float total = 0;
  for (int i = 0; i < n; ++i) {
    float w = weights[i];
    // Written this way round so that a NaN weight is skipped along with zero and negative ones.
    if (!(w > 0)) continue;
    total += w;
    tag_vec4_f32 s = q_scale(q[i], w);
    // q[0] sets the side even if its own weight is skipped.
    sum = q_dot(q[i], q[0]) < 0 ? q_sub(sum, s) : q_add(sum, s);
  }
  if (total < kTiny) return {0, 0, 0, 1};
  // Dividing by the total first keeps small weights usable: two equal quaternions weighted 0.0001
  // sum to a squared length of 4e-8, which q_normalize would turn into the identity.
  return q_normalize(q_scale(sum, 1.0f / total));
}

tag_rect_i16 union_rect_i16(tag_rect_i16 a, tag_rect_i16 b) {
  // Empty rectangles get no special treatment: one at (0, 0, 0, 0) still stretches the union to
  // the origin.
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

bool point_in_rect_i16(int16_t x, int16_t y, tag_rect_i16 r) {
  // Right and bottom edges are outside, so rectangles that share an edge never both hold a point,
  // and one of zero width holds none.
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

float vec2_f32_sqdist(tag_vec2_f32 a, tag_vec2_f32 b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  // The square root is left out, so compare with a squared distance: (0, 0) to (3, 4) gives 25.
  return dx * dx + dy * dy;
}

float vec3_f32_sqdist(tag_vec3_f32 a, tag_vec3_f32 b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
