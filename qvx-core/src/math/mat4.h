#pragma once
// Small linear algebra of the framework: column-major 4x4 float matrices (element of row r,
// column c at m[4c + r]; vectors are columns multiplied from the right), a matrix stack for
// nested transforms, quaternions stored as (x, y, z, w) with w the scalar part, and a few
// value functions on 16-bit rectangles and float vectors.
//
// Angles are radians. Everything is pure and allocation-free except the stack's growth.
#include <cstdint>

#include "qvx_api.h"
#include "qvx_types.h"

// --- matrices (a null output pointer means "in place") ---------------------------------
// Determinant, formed in single precision.
QVX_CORE_API double mat4_determinant(const tag_mat4_t* m);
// Adjugate over determinant. A singular matrix is not detected and yields infinities/NaNs.
// m and out may be the same matrix; out null writes the inverse over m.
QVX_CORE_API tag_mat4_t* mat4_inverse(const tag_mat4_t* m, tag_mat4_t* out);
// Right-handed rotation by angle about (axis.x, axis.y, axis.z); the axis length and its w do
// not matter.
QVX_CORE_API tag_mat4_t mat4_rotation(float angle, tag_vec4_f32 axis);
// out = m x rotation(angle, axis); the translation column of m is kept.
QVX_CORE_API tag_mat4_t* mat4_rotate(tag_mat4_t* m, float angle, tag_vec4_f32 axis, tag_mat4_t* out);
// out[i] = m x in[i] for i < n; in and out may coincide. Answers out (in when null).
QVX_CORE_API tag_vec4_f32* mat4_mul_vec4_n(const tag_mat4_t* m, tag_vec4_f32* in, int n, tag_vec4_f32* out);
// Each point (x, y, z, 1) is transformed and divided by its w. Input and output advance by the
// same stride in bytes (0 means packed triples, 12). Answers out (null when in place).
QVX_CORE_API float* mat4_mul_pnt3_ns(const tag_mat4_t* m, const float* points, int n, int stride, float* out);

// --- matrix stack ---------------------------------------------------------------------------
// The owner creates mats (an svec of tag_mat4_t, element size 64) with its bottom matrix at
// index 0. Entries above the top stay allocated.
struct MSTK {
  tag_mat4_t* mats;
  int32_t index;
};
// Duplicates the top matrix one level up (the array grows by doubling).
QVX_CORE_API void MSTK_push(MSTK* stack);
// Goes down one level; at the bottom logs "Matrix stack underflow!" and changes nothing.
QVX_CORE_API void MSTK_pop(MSTK* stack);

// --- quaternions (x, y, z, w); identity (0, 0, 0, 1) ------------------------------------
QVX_CORE_API tag_vec4_f32 quat_rotate_vec3(tag_vec4_f32 q, tag_vec4_f32 v);  // result w 0
QVX_CORE_API void quat_slerp_batch(const tag_vec4_f32* a, const tag_vec4_f32* b, const float* t,
                                   tag_vec4_f32* out, int n);
QVX_CORE_API void quat_normalize_batch(tag_vec4_f32* q, int n);
QVX_CORE_API tag_vec4_f32 quat_log(tag_vec4_f32 q);  // rotation vector, w 0
QVX_CORE_API tag_vec4_f32 quat_exp(tag_vec4_f32 v);  // from (v.x, v.y, v.z)
QVX_CORE_API float quat_angle_between(tag_vec4_f32 a, tag_vec4_f32 b);
QVX_CORE_API tag_vec4_f32 quat_squad(tag_vec4_f32 q0, tag_vec4_f32 q1, tag_vec4_f32 s0, tag_vec4_f32 s1,
                                     float t);
QVX_CORE_API void quat_squad_control_points(const tag_vec4_f32* p, const tag_vec4_f32* q,
                                            const tag_vec4_f32* n, tag_vec4_f32* a, tag_vec4_f32* b);
// Rotation of q (normalised) with the position as translation.
QVX_CORE_API tag_mat4_t quat_look_at(tag_vec4_f32 q, tag_vec3_f32 position);
QVX_CORE_API tag_vec4_f32 quat_average(const tag_vec4_f32* q, int n);
QVX_CORE_API tag_vec4_f32 quat_weighted_average(const tag_vec4_f32* q, const float* weights, int n);

// --- rectangles and vectors -------------------------------------------------------------
QVX_CORE_API tag_rect_i16 union_rect_i16(tag_rect_i16 a, tag_rect_i16 b);
QVX_CORE_API bool point_in_rect_i16(int16_t x, int16_t y, tag_rect_i16 r);
QVX_CORE_API float vec2_f32_sqdist(tag_vec2_f32 a, tag_vec2_f32 b);
QVX_CORE_API float vec3_f32_sqdist(tag_vec3_f32 a, tag_vec3_f32 b);
