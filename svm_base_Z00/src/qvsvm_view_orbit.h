#pragma once
// The 3D view swung around the vehicle: an azimuth and an elevation put the eye on a sphere
// around the middle of the vehicle, (0, L/2, 0); the clock-position view mode of the azimuth;
// two fixed presets (from behind, from above). Loop thread only; every animation is one
// linear tween per coordinate, eye x, y, z first, then look-at x, y, z.
#include <cstdint>

struct QV_VEHICLE_SPEC;

struct OrbitState {
  float azimuth = 270;   // degrees, 0 = eye to the vehicle's right, 90 = ahead; in [0, 360]
  float elevation = 30;  // degrees above the horizontal
  float radius = 8000;   // mm from the orbit centre
};
OrbitState& Orbit();

// The eye on the orbit of radius r around a vehicle of length L.
struct OrbitEye {
  float x, y, z;
};
OrbitEye OrbitEyePosition(float azimuth_deg, float elevation_deg, float r, float L);
// The orbit radius for a vehicle length: 1.5 L below 6000, else 1.15 L; at least 7017.
float OrbitRadiusFor(float length);

void Update3DOrbit();
void Place3DOrbitEye(const QV_VEHICLE_SPEC* spec, bool rederive, bool animate);
void Reset3DOrbit(const QV_VEHICLE_SPEC* spec, bool rederive);
// Reset3DOrbit's steps with the elevation limit to [35, 85] and the duration chosen.
void ResetOrbitCamera(const QV_VEHICLE_SPEC* spec, bool rederive, bool limit_elevation, uint32_t duration_ms);
// The clock-position mode of the azimuth (21 to 28), or -1.
int32_t OrbitAngleToViewMode();
void Set3DViewPresetBehind(bool animate);
void Set3DViewPresetAbove(bool animate);

// Eye and look-at of the 3D view over duration ms (0: at once), eye x, y, z then look-at
// x, y, z; the fourth components stay.
void Move3DView(const float eye[3], const float look_at[3], uint32_t duration_ms);
// The same for any scene view by position.
void MoveView(int32_t view, const float eye[3], const float look_at[3], uint32_t duration_ms);
