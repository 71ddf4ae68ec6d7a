#pragma once
// Parking-sensor zones: where the zone of each of the twelve sensors sits around the vehicle,
// how it is tilted and turned, and its colour by the measured distance. Pure functions; the
// vehicle renderer's DrawPdcs passes place and draw the zone meshes with them.
//
// Model frame of the vehicle renderer: millimetres, x to the right, y forward from the rear end,
// z up. Sensor 4g + k is index k of group g (0 front, 1 rear, 2 side):
//   front: left, centre left, centre right, right
//   rear:  left, centre left, centre right, right
//   side:  front left, front right, rear left, rear right
#include <cstddef>
#include <cstdint>

#include "qvsvm_api.h"
#include "qvsvm_vehicle.h"
#include "qvx_types.h"

// Per-sensor corrections of the built-in zone geometry; 300 little-endian bytes, the layout
// the calibration core caches.
struct QV_PDC_LAYOUT {
  vec3_f32 front_pos[4];  // mm
  vec3_f32 side_pos[4];
  vec3_f32 rear_pos[4];
  float front_path_dir[4];  // degrees
  float side_path_dir[4];
  float rear_path_dir[4];
  float front_model_dir[4];  // degrees
  float side_model_dir[4];
  float rear_model_dir[4];
  vec3_f32 scale_pdc[3];  // front, rear, side group
  uint8_t reserved[24];
};
static_assert(sizeof(QV_PDC_LAYOUT) == 300);
static_assert(offsetof(QV_PDC_LAYOUT, side_pos) == 48 && offsetof(QV_PDC_LAYOUT, rear_pos) == 96);
static_assert(offsetof(QV_PDC_LAYOUT, front_path_dir) == 144 &&
              offsetof(QV_PDC_LAYOUT, side_path_dir) == 160);
static_assert(offsetof(QV_PDC_LAYOUT, rear_path_dir) == 176 &&
              offsetof(QV_PDC_LAYOUT, front_model_dir) == 192);
static_assert(offsetof(QV_PDC_LAYOUT, side_model_dir) == 208 &&
              offsetof(QV_PDC_LAYOUT, rear_model_dir) == 224);
static_assert(offsetof(QV_PDC_LAYOUT, scale_pdc) == 240 && offsetof(QV_PDC_LAYOUT, reserved) == 276);

enum { PDC_GROUP_FRONT = 0, PDC_GROUP_REAR = 1, PDC_GROUP_SIDE = 2 };

// A zone at or beyond this distance (mm) is not drawn.
constexpr uint16_t kPdcHiddenDistance = 1200;

// Where one zone is drawn: the translation, the tilt about x (radians; 0 and not applied for
// side zones) and the turn about z (radians).
struct QV_PDC_PLACEMENT {
  float x, y, z;
  float tilt;
  float turn;
  bool tilted;
};

// Height term of the rear tilt: 0.5 in the three-dimensional views, 0.25 in the rear view.
constexpr float kPdcRearTiltFactor3D = 0.5f;
constexpr float kPdcRearTiltFactorRearView = 0.25f;

// Placement of the zone with the geometry of sensor `index` of `group`, pushed out by
// `distance`. false for a group or index out of range.
QVSVM_API bool PDC_ZonePlacement(const QV_VEHICLE_SPEC* spec, const QV_PDC_LAYOUT* layout, int group,
                                 int index, float distance, float rear_tilt_factor, QV_PDC_PLACEMENT* out);
// false when a zone at this distance is hidden.
QVSVM_API bool PDC_ZoneVisible(uint16_t distance);
// Red below 310 mm, orange below 650 mm, else green; alpha 0.5.
QVSVM_API tag_vec4_f32 PDC_ZoneColor(uint16_t distance);
