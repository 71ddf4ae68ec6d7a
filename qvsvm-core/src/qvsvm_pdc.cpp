/*
 * Turns a sensor's group, index and measured distance into the position, tilt and turn of its zone
 * mesh. The group picks one set of corrections from the layout and one row of the rule table; the
 * rule gives x and y, from which the tilt of front and rear zones follows. Visibility and colour
 * are separate tests on the distance alone, and nothing here keeps state between calls.
 */
#include "qvsvm_pdc.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kZoneHeight = 366.0f;  // mm above the ground, before the z correction

float rad(float degrees) { return (float)((double)degrees * kPi / 180.0); }

struct Corrections {
  const vec3_f32* pos;
  const float* path;
  const float* model;
};

// The pointers lead into the layout, so they last only as long as it does. A group that is neither
// front nor rear lands on the side set, which is why the caller checks the range first.
Corrections group_corrections(const QV_PDC_LAYOUT* layout, int group) {
  switch (group) {
    case PDC_GROUP_FRONT:
      return {layout->front_pos, layout->front_path_dir, layout->front_model_dir};
    case PDC_GROUP_REAR:
      return {layout->rear_pos, layout->rear_path_dir, layout->rear_model_dir};
    default:
      return {layout->side_pos, layout->side_path_dir, layout->side_model_dir};
  }
}

// One sensor of the zone table: x = track_factor * track + push_x * D sin(a) + px_sign * px,
// y = line + line_offset + push_y * D cos(a) + py with a = rad(path + angle); a centre sensor
// (angle 0) moves straight: y = line + push_y * D + py.
struct SensorRule {
  double track_factor;
  bool rear_track;  // rear wheel track, else front
  bool rear_line;   // rear line R, else front line F
  double line_offset;
  double push_x, push_y;
  double px_sign;
  float angle;  // degrees added to the path correction; 0 for a centre sensor
};

// The first index is the PDC_GROUP value and the second the sensor index, so the rows must stay in
// the order of both.
constexpr SensorRule kRules[3][4] = {
    {{-0.5, false, false, -100, -1, 1, -1, 45},
     {-0.2, false, false, 0, 0, 1, -1, 0},
     {0.2, false, false, 0, 0, 1, -1, 0},
     {0.5, false, false, -100, 1, 1, -1, 45}},
    {{-0.5, true, true, 100, -1, -1, -1, 45},
     {-0.2, true, true, 0, 0, -1, -1, 0},
     {0.2, true, true, 0, 0, -1, 1, 0},
     {0.5, true, true, 100, 1, -1, 1, 45}},
    {{-0.7, false, false, -700, -1, 1, -1, 90},
     {0.7, false, false, -700, 1, 1, -1, 90},
     {-0.65, true, true, 500, -1, -1, 1, 90},
     {0.65, true, true, 500, 1, -1, -1, 90}},
};

// The sign mirrors a correction between left and right: with m = 5, front sensor 0 turns to -60 -
// 5 = -65 degrees and sensor 3 to 60 + 5 = 65. Side zones have no base angle.
float zone_turn(int group, int k, const float* m) {
  static const float kFront[4][2] = {{-60, -1}, {-90, -1}, {90, 1}, {60, 1}};  // base, sign of m
  static const float kRear[4][2] = {{60, 1}, {90, 1}, {-90, -1}, {-60, -1}};
  if (group == PDC_GROUP_SIDE) return rad(m[k]);
  const float(*t)[2] = group == PDC_GROUP_FRONT ? kFront : kRear;
  return rad(t[k][1] > 0 ? m[k] + t[k][0] : t[k][0] - m[k]);
}

}  // namespace

bool PDC_ZonePlacement(const QV_VEHICLE_SPEC* spec, const QV_PDC_LAYOUT* layout, int group, int index,
                       float distance, float rear_tilt_factor, QV_PDC_PLACEMENT* out) {
  // The range test must come before the table lookups; on false, out is left unwritten.
  if (!spec || !layout || !out || group < 0 || group > 2 || index < 0 || index > 3) return false;
  const double F = (double)(spec->length + 0.3f * spec->tire_width);
  const double R = (double)(-0.5f * spec->tire_width);
  const double fw = spec->front_wheel_track, rw = spec->rear_wheel_track;
  const Corrections c = group_corrections(layout, group);
  const SensorRule& rule = kRules[group][index];
  const double track = rule.rear_track ? rw : fw, line = rule.rear_line ? R : F;
  const vec3_f32& pos = c.pos[index];
  const double D = distance;
  double x = rule.track_factor * track + rule.px_sign * pos.x;
  double y = line + rule.line_offset + pos.y;
  if (rule.angle == 0) {
    y += rule.push_y * D;
  } else {
    // With no path correction and D = 1000, front sensor 0 moves about 707 mm left and 707 mm
    // forward, while a side sensor at 90 degrees moves only sideways.
    const double a = rad(c.path[index] + rule.angle);
    x += rule.push_x * D * std::sin(a);
    y += rule.push_y * D * std::cos(a);
  }

  QV_PDC_PLACEMENT p{};
  p.x = (float)x;
  p.y = (float)y;
  p.z = c.pos[index].z + kZoneHeight;
  p.tilted = group != PDC_GROUP_SIDE;
  if (group == PDC_GROUP_FRONT) {
    // The tilt flattens with distance: y = 700 gives atan(800 / 800), a tilt of -45 degrees.
    p.tilt = (float)-std::atan((double)(800.0f / (p.y + 100.0f)));
  } else if (group == PDC_GROUP_REAR) {
    // With F = 4700 and factor 0.5, H is 2250; a zone at y = -950 then tilts by atan(800 / 3200),
    // about 0.245 rad.
    const float H = rear_tilt_factor * (float)F - 100.0f;
    p.tilt = (float)std::atan((double)(800.0f / (H - p.y)));
  }
  p.turn = zone_turn(group, index, c.model);
  *out = p;
  return true;
}

bool PDC_ZoneVisible(uint16_t distance) { return distance < kPdcHiddenDistance; }

tag_vec4_f32 PDC_ZoneColor(uint16_t distance) {
  // The limits are exclusive, so 310 is already orange and 650 already green.
  if (distance < 310) return {1.0f, 0.0f, 0.0f, 0.5f};
  if (distance < 650) return {1.0f, 0.5f, 0.0f, 0.5f};
  return {0.0f, 1.0f, 0.0f, 0.5f};
}
