#pragma once
// The per-frame assembly of the parking guide lines: which grids the gear asks for, their
// profiles, the turning radius and the front wheel angles, the swept path of the vehicle's
// outline and the origins each grid is filled from. The geometry functions need no GL; the
// assembly itself fills and uploads the line and sweep renderers (render thread, display 0's
// context current).
#include <cstdint>
#include <vector>

#include "host/qvsvm_records.h"
#include "qvx_types.h"

class TQVSVM;
class TDPGL;
struct FrameRenderState;
struct GuideLineParams;

// The gear's guide-line flags; 0 means not built, the sign is the direction of travel.
struct GuideLineFlags {
  int8_t rear = 0;
  int8_t wheel_track = 0;
  bool static_side = false;
  int8_t axle = 0;
};
// Gear 'D', 'N', 'P' and 'R' set them; any other gear leaves them.
void SetGuideLineFlags(GuideLineFlags& flags, char gear);

// Which way the wheel-track lines are placed: reverse for 'R' and for 'N' after 'R', forward
// for 'D' and 'N' after 'D', else none.
enum class TravelSense : uint8_t { kNone, kReverse, kForward };
TravelSense WheelTrackSense(char gear, char gear_before);
// The gear that came before the current one, also in the frame in which it changed.
char GearBefore(const FrameRenderState& st, char gear);

// Front wheel angles (radians) for the turning radius: R < 0 inner then outer, R > 0 the
// negated outer then inner, R = 0 both 0; finite for any description.
struct FrontWheelAngles {
  float first = 0, second = 0;
};
FrontWheelAngles FrontWheelAnglesFor(float radius, const QV_VEHICLE_SPEC& spec);
// The turning radius of the steering angle, 0 where the description gives none.
float GuideTurnRadius(float steering, const QV_VEHICLE_SPEC& spec);

// The swept path's lateral edges (mm from the centre line) for the turning radius and the
// vehicle's outline; without an outline the description's rectangle stands in for it.
struct SweepEdges {
  float inner = 0, outer = 0;
};
SweepEdges SweepEdgesFor(float radius, const vec2_f32* outline, int32_t count, const QV_VEHICLE_SPEC& spec);

// The host's lateral offset o, length offset d and half gap g, or all 0 while its tuning is off.
struct GuideOffsets {
  float o = 0, d = 0, g = 0;
};
GuideOffsets GuideOffsetsFrom(const GuideLineParams& live, const GuideLineParams& defaults);

// Origins of the wheel-track lines in the order they are filled (s the steering-wheel angle).
std::vector<vec2_f32> WheelTrackOrigins(TravelSense sense, float steering, const QV_VEHICLE_SPEC& spec,
                                        const GuideOffsets& off);
// Origins of the two static side lines at the front wheels.
std::vector<vec2_f32> StaticSideOrigins(const QV_VEHICLE_SPEC& spec, const GuideOffsets& off);

// One grid of the line renderer and where it is filled from.
struct GuidePlacement {
  TDPGL* grid;
  vec2_f32 origin;
  int enable_byte;  // switch byte of the frame renderer's second copy that draws it; -1 always
};
// The line renderer's grids in the order they are added and filled, for the frame's flags,
// gear history and switches (set: the second switch copy).
std::vector<GuidePlacement> GuidePlacements(const GuideLineFlags& flags, TravelSense sense, float steering,
                                            const uint8_t set[], const QV_VEHICLE_SPEC& spec,
                                            const GuideOffsets& off);

// Step 11 of Render: flags from the gear, the parking-sensor record, the grids and their
// renderers, the wheel angles and the sweep.
void AssembleGuideLines(TQVSVM* core, FrameRenderState& st);
// The draw switches of the line renderer's commands follow the second switch copy.
void MirrorGuideLineEnables(const uint8_t set[]);
