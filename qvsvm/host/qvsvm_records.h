#pragma once
// Plain records the core object holds: the display, the vehicle description, the vehicle
// input, the parking-sensor layout and the operator UI input.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qvx_gl.h"
#include "qvx_types.h"

typedef intptr_t (*qv_wndproc_t)(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Bits of QV_DISPLAY::flags.
constexpr uint32_t QV_DISPLAY_QUIT = 1u << 0;
constexpr uint32_t QV_DISPLAY_TAB_RELEASED = 1u << 28;

struct QV_DISPLAY {
  char* desc;  // rcm text: window title
  // Written whole by the console and host threads, read by the loop thread each frame.
  std::atomic<uint32_t> flags;
  uint32_t pixel_format;  // four-character code
  uint16_t width, height;
  QVX_RENDER_CONTEXT rc;
  qv_wndproc_t extra_wndproc;  // the UI's message handler once the UI exists
  char* renderer;              // rcm text
  int32_t no;                  // framebuffer number
  uint16_t configured_width, configured_height;
  // What the platform made for display 0: the core's own window or an off-screen surface.
  uintptr_t own_window;
  uintptr_t offscreen_window;
  // The fence of the last frame swapped (an EGLSync; null before the first): the next swap waits
  // for it, so that the loop stays one frame ahead of the drawing at most.
  void* frame_fence;
};

// Millimetres and degrees; 19 float32, in this order.
struct QV_VEHICLE_SPEC {
  float length, width, height, wheelbase, rear_overhang, front_wheel_track, rear_wheel_track;
  float steering_wheel_cw, steering_wheel_ccw, frontwheel_inner_angle, frontwheel_outer_angle, tire_width;
  rect_f32 cliprect;  // top = front edge, bottom = rear edge
  float anchor_block[2];
  float anchor_y;
};
static_assert(sizeof(QV_VEHICLE_SPEC) == 76);

// The clip rectangle of a description from its length and width.
void SetDefaultClipRect(QV_VEHICLE_SPEC* spec);
void SetDefaultVehicleSpec(QV_VEHICLE_SPEC* spec);

struct QV_VEHICLE_INPUT {
  float steering;  // steering-wheel angle
  char gear;
  float second;           // kept beside the angle; 10000 in the previous-frame copy at start
  float wheel_angles[6];  // radians: FL, FR steering; FL, FR, RL, RR roll
  uint16_t pdc_distance[12];
};

// Parking-sensor layout: 300 little-endian bytes, also the element of the parking-sensor
// cache's layout block, so the offsets are fixed. Sensors of a group of four: front and rear
// left, centre left, centre right, right; side front left, front right, rear left, rear right.
// Millimetres and degrees.
struct QV_PDC_LAYOUT {
  vec3_f32 front_pos[4];  // sensor offsets
  vec3_f32 side_pos[4];
  vec3_f32 rear_pos[4];
  float front_path_dir[4];  // path-direction angles
  float side_path_dir[4];
  float rear_path_dir[4];
  float front_model_dir[4];  // turn of the zone meshes
  float side_model_dir[4];
  float rear_model_dir[4];
  vec3_f32 scale_pdc[3];  // zone-mesh scale: front, rear, side
  vec3_f32 front_2d_lookat_offset;
  vec3_f32 rear_2d_lookat_offset;
};
static_assert(sizeof(QV_PDC_LAYOUT) == 300);
static_assert(offsetof(QV_PDC_LAYOUT, side_pos) == 48 && offsetof(QV_PDC_LAYOUT, rear_pos) == 96 &&
              offsetof(QV_PDC_LAYOUT, front_path_dir) == 144 &&
              offsetof(QV_PDC_LAYOUT, side_path_dir) == 160 &&
              offsetof(QV_PDC_LAYOUT, rear_path_dir) == 176 &&
              offsetof(QV_PDC_LAYOUT, front_model_dir) == 192 &&
              offsetof(QV_PDC_LAYOUT, side_model_dir) == 208 &&
              offsetof(QV_PDC_LAYOUT, rear_model_dir) == 224 && offsetof(QV_PDC_LAYOUT, scale_pdc) == 240 &&
              offsetof(QV_PDC_LAYOUT, front_2d_lookat_offset) == 276 &&
              offsetof(QV_PDC_LAYOUT, rear_2d_lookat_offset) == 288);

// What the console's serial mouse and the host feed to the UI.
struct QV_UI_INPUT {
  float mouse_x, mouse_y;
  float wheel;
  bool buttons[3];
};
