#pragma once
// Small value records shared by every library of the framework. Plain data, no behaviour.
#include <cstdint>

typedef struct tag_vec2_f32 {
  float x, y;
} vec2_f32;
typedef struct tag_vec3_f32 {
  float x, y, z;
} vec3_f32;
typedef struct tag_vec4_f32 {
  float x, y, z, w;
} vec4_f32;
typedef struct tag_vec4_u8 {
  uint8_t x, y, z, w;
} vec4_u8;

// Column-major 4x4 matrix: element (row r, column c) lives at m[4 * c + r]; vectors are
// columns multiplied from the right.
typedef struct tag_mat4_t {
  float m[16];
} mat4_t;

// i16 edges, y growing downwards; covers left <= x < right and top <= y < bottom.
// Passed by value as one 64-bit word: left bits 0-15, top 16-31, right 32-47, bottom 48-63.
typedef struct tag_rect_i16 {
  int16_t left, top, right, bottom;
} rect_i16;

// A 16-bit size travels packed as (height << 16) | width.
typedef struct tag_size2_i16 {
  int16_t width, height;
} size2_i16;
typedef struct tag_size2_f32 {
  float width, height;
} size2_f32;

typedef struct tag_rect_f32 {
  float left, top, right, bottom;
} rect_f32;

// Plane stride {pixel step, row step} in bytes travels packed as (y << 16) | x like size2_i16.
typedef struct tag_vec2_i16 {
  int16_t x, y;
} vec2_i16;
typedef struct tag_vec2_i32 {
  int32_t x, y;
} vec2_i32;

static_assert(sizeof(vec2_f32) == 8 && sizeof(vec3_f32) == 12 && sizeof(vec4_f32) == 16);
static_assert(sizeof(vec4_u8) == 4 && sizeof(mat4_t) == 64);
static_assert(sizeof(rect_i16) == 8 && sizeof(size2_i16) == 4 && sizeof(size2_f32) == 8);
static_assert(sizeof(rect_f32) == 16 && sizeof(vec2_i16) == 4 && sizeof(vec2_i32) == 8);
