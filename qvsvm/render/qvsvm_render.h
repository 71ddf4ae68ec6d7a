#pragma once
// The vehicle renderer's helpers that need no model: the turning radius of a steering angle,
// the flat-ground and backdrop mesh, and where and in which colour the parking-sensor zones
// stand.
#include <cstdint>

#include "host/qvsvm_records.h"

class TGLAttribBuffer;

// Turning radius in millimetres for a steering-wheel angle in degrees; 0 when straight. The
// sign follows the steering.
float SteeringToTurnRadius(float steering_angle, const QV_VEHICLE_SPEC* spec);

// The backdrop walls' extent: the engineering window's "x,y,z,blend".
struct BackplaneExtent {
  float x = 78000, y = 15000, z = 34000, blend = -25000;
};
extern BackplaneExtent g_backplane_extent;

struct GroundMaskVertex {
  vec3_f32 position;  // "in_position"
  vec4_u8 color;      // "in_color", white, alpha 255 or 0
};
static_assert(sizeof(GroundMaskVertex) == 16);
constexpr int kGroundMaskVertexCount = 48;  // six strips of eight: front, rear, left, right, two walls

void FillGroundMaskVertices(const QV_VEHICLE_SPEC* spec, const BackplaneExtent& backdrop,
                            GroundMaskVertex out[kGroundMaskVertexCount]);
// The process-wide buffer the frame renderer binds to "proj_to_phy".
TGLAttribBuffer* GroundMaskBuffer();
// Fills the ground-mask buffer for the description and uploads it; the upload's result.
int BuildGroundMaskMesh(const QV_VEHICLE_SPEC* spec);

// Parking-sensor zones. Groups: 0 front, 1 rear, 2 side; four sensors each.
constexpr int kPdcGroupCount = 3;
constexpr float kPdcHiddenDistance = 1200;  // a zone shows only closer than this

vec4_f32 PdcZoneColor(float distance);
bool PdcZoneVisible(float distance);
// Sensor `sensor` of zone group `group` as drawn: false when hidden; its colour the build's
// parking colour zone where the build keeps one, else its distance's.
bool PdcZoneShown(int group, int sensor, float distance, vec4_f32* colour);
// Sensor i of group g: its distance slot in the vehicle input.
int PdcDistanceIndex(int group, int sensor);
// Zone centre in the vehicle frame for sensor i of group g at distance d.
vec3_f32 PdcZonePosition(const QV_VEHICLE_SPEC* spec, const QV_PDC_LAYOUT* layout, int group, int sensor,
                         float distance);
// Turn about z and tilt about x, radians.
float PdcZoneTurn(const QV_PDC_LAYOUT* layout, int group, int sensor);
float PdcZoneTilt(const QV_VEHICLE_SPEC* spec, int group, float zone_y);
float PdcRearViewZoneTilt(const QV_VEHICLE_SPEC* spec, float zone_y);
