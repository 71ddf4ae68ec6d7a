#pragma once
// Vehicle description: the 76-byte record the calibration files carry, a small axle, wheel and
// tire model of one vehicle unit with statistics over its axles, the steering-wheel mapping,
// a bounding box helper and the reader of the V1 calibration file.
//
// Unit frame: millimetres, x forward with the front axle at 0, y to the left, z up; the rear
// end lies at x = origin. Records are the caller's; only the axle and wheel lists (svec) are
// allocated here and owned by the unit.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvx_camera.h"
#include "qvx_types.h"
#include "stream.h"

// Little-endian nineteen 32-bit fields, millimetres and degrees.
struct QV_VEHICLE_SPEC {
  float length;
  float width;
  float height;
  float wheelbase;
  float rear_overhang;
  float front_wheel_track;
  float rear_wheel_track;
  float steering_wheel_cw;
  float steering_wheel_ccw;
  float frontwheel_inner_angle;
  float frontwheel_outer_angle;
  float tire_width;
  rect_f32 cliprect;  // left and right lateral, top (front) and bottom measured from the rear end
  vec2_f32 anchor_block;
  float anchor_y;
};
static_assert(sizeof(QV_VEHICLE_SPEC) == 76);

// Largest number of axles a unit holds (the statistics record has one entry per axle).
#define VEH_MAX_AXLES 10

struct VEH_TIRE {
  char size_text[30];  // zero-terminated, at most 29 characters
  float width;         // mm
  float aspect_ratio;  // sidewall height in percent of the width
  float rim_diameter;  // inches
};

struct VEH_WHEEL {
  VEH_TIRE* tire;  // not owned; may be null
  float offset;    // lateral position of the wheel centre, left positive
  float reserved;
};

struct VEH_AXLE {
  float position;  // x in the unit frame
  float lift;
  VEH_WHEEL* wheels;  // svec, owned; null without wheels
  float inner_angle, outer_angle;
  uint8_t steered;
  uint8_t flag_b;
  uint8_t flag_c;
};

struct VEH_UNIT {
  float length, width, height;
  uint32_t reserved;
  VEH_AXLE* axles;  // svec, owned, in insertion order
  float steering_wheel_cw, steering_wheel_ccw;
  rect_f32 rect;  // {left, top (front), right, bottom (rear)} in the unit frame
  float origin;   // x of the rear end
  float origin_ref;
};

struct VEH_AXLE_STAT {
  uint8_t reserved[60];
  uint8_t lifted;  // set by the caller: a lifted axle with lift > 0 is not counted
  uint8_t reserved2[3];
};

struct VEH_UNIT_STAT {
  VEH_UNIT* unit;  // not owned
  uint32_t reserved[8];
  float wheelbase;
  float rear_overhang;
  float fixed_center;
  int32_t steered_index;  // -1: none
  uint32_t reserved2[4];
  VEH_AXLE_STAT axle_stats[VEH_MAX_AXLES];
};

struct VEH_ITER {
  VEH_UNIT* unit;  // set by the caller before VEH_ITER_Init
  VEH_AXLE* axle;
  VEH_UNIT_STAT* stat;
  VEH_AXLE_STAT* axle_stat;
  int32_t axle_index, wheel_index, axle_count, wheel_count;
};

// Reads four camera records (file record 0 into slot 1, record 1 into slot 0, then 2 and 3)
// and, with a unit, the optional vehicle record. size: packed (height << 16) | width; camera
// slot s at cameras + s * stride bytes (0: consecutive QVX_CAMERA records). 0, -301 for no
// cameras or an empty size, -1 for a cut record (camera or vehicle) or a value that is no
// finite number. The whole file is read and checked before the cameras and the unit change:
// a failure leaves both as they were. The camera matrices are not updated.
QVSVM_API int LoadV1CalFile(QVX_STREAM* stream, uint32_t size, QVX_CAMERA* cameras, VEH_UNIT* unit,
                            VEH_TIRE* front_tire, VEH_TIRE* rear_tire, int stride);

// The unit gets a fresh axle list (an existing one is not released: free the unit first).
QVSVM_API void VEH_UNIT_InitWithQV_VEHICLE_SPEC(VEH_UNIT* unit, const QV_VEHICLE_SPEC* spec,
                                                VEH_TIRE* front_tire, VEH_TIRE* rear_tire);
QVSVM_API void VEH_UNIT_Init(VEH_UNIT* unit, float length, float width, float height, float origin);
QVSVM_API void VEH_UNIT_Free(VEH_UNIT* unit);
// Null for a null unit, a wheel count below 1, a unit that already has VEH_MAX_AXLES axles or
// when memory runs out.
QVSVM_API VEH_AXLE* VEH_UNIT_AddAxle(VEH_UNIT* unit, float position, VEH_TIRE* tire, int wheel_count,
                                     uint8_t steered, uint8_t flag_b, float lift, float margin, float gap);
QVSVM_API void VEH_UNIT_DeleteAxle(VEH_UNIT* unit, int index);

QVSVM_API int VEH_AXLE_Init(VEH_AXLE* axle, float position, VEH_TIRE* tire, int wheel_count, uint8_t steered,
                            uint8_t flag_b, float lift);
QVSVM_API void VEH_AXLE_Free(VEH_AXLE* axle);
QVSVM_API float VEH_AXLE_GetWheelTrack(const VEH_AXLE* axle);

// Parses "width/aspectRrim"; a longer text is cut to the field. 0, or -1.
QVSVM_API int VEH_TIRE_Init(VEH_TIRE* tire, const char* size_text);
QVSVM_API float VEH_TIRE_CalcDiameter(const VEH_TIRE* tire);

// limits {clockwise, counter-clockwise}: the counter-clockwise limit maps to +max, the
// clockwise one to -max, linear in between and beyond; 0 when the limits are equal.
QVSVM_API float STEERING_WHEEL_MapAngle(const float limits[2], float input, float max_angle);

QVSVM_API void VEH_UNIT_STAT_Init(VEH_UNIT_STAT* stat, VEH_UNIT* unit);
QVSVM_API void VEH_UNIT_STAT_Update(VEH_UNIT_STAT* stat);
QVSVM_API float VEH_UNIT_STAT_GetEffectiveRearOverhang(const VEH_UNIT_STAT* stat);
QVSVM_API float VEH_UNIT_STAT_GetEffectiveFrontOverhang(const VEH_UNIT_STAT* stat);
QVSVM_API float VEH_UNIT_STAT_GetEffectiveWheelbase(const VEH_UNIT_STAT* stat);
QVSVM_API bool VEH_UNIT_STAT_CalcFixedAxlesCenter(VEH_UNIT_STAT* stat, const VEH_UNIT* unit);
QVSVM_API void VEH_UNIT_STAT_SetSteeringWheelInput(VEH_UNIT_STAT* stat, float input);

QVSVM_API void VEH_ITER_Init(VEH_ITER* it, VEH_UNIT_STAT* stat);
QVSVM_API bool VEH_ITER_Next(VEH_ITER* it);
QVSVM_API bool VEH_ITER_NextAxle(VEH_ITER* it);

// Extends box {min x, min y, min z, max x, max y, max z} by count points of three floats,
// stride bytes apart.
QVSVM_API void CalcClipCuboid(float box[6], const void* points, int count, int stride);
