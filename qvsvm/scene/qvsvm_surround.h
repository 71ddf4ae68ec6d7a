#pragma once
// Surround meshes: a cross-section profile swept around the vehicle's rounded rectangle into
// the flat top-view ring and the 3D bowl (floor rising into a wall), coloured so that the side
// cameras fade in and out over the blend sectors, with flat aprons at both bumpers.
//
// Columns are numbered counter-clockwise seen from above from the right edge's front end:
// a direction of theta degrees (0 right, 90 forward) falls on column theta / 5 plus the
// straight edges passed. The sector table s0..s7 gives each camera surface its index range.
#include <cstdint>

#include "host/qvsvm_records.h"
#include "qvx_gles2.h"

// Surface vertex: position in mm and the colour bytes R, G, B, A (A carries the blend).
struct QV_V3C {
  float x, y, z;
  uint8_t r, g, b, a;
};
static_assert(sizeof(QV_V3C) == 16);

// Process-wide projection-surface settings (calibration window, blend-area host interface).
struct QV_PROJ_SURFACE_SETTINGS {
  int32_t side_overlap = 50;       // mm past the clip area's front edge
  int32_t side_overlap_back = 50;  // its back companion in the calibration window (not read)
  float surface_extent = 3000;     // bowl floor length; every bowl build rewrites it
  float surface_height = 2000;     // companions of the extent in the calibration window (not read)
  float surface_radius = 5000;
  float round_r = 100;             // corner radius of the swept rectangle
  int32_t front_view_angle = 50;   // half-angle of the front camera's own sector
  int32_t front_blend_angle = 40;  // width of each blend sector beside it
  int32_t rear_view_angle = 50;
  int32_t rear_blend_angle = 40;
};
QV_PROJ_SURFACE_SETTINGS& ProjSurfaceSettings();

constexpr int32_t kSurroundColumns = 76;
constexpr int32_t kBowlProfilePoints = 27;
constexpr int32_t kTopviewProfilePoints = 41;

// Sector column numbers from the angles (no limits checked).
void FillSectorTable(uint16_t sectors[8], const QV_PROJ_SURFACE_SETTINGS& s);
// The builders' limits: Round R in (0, half the clip width and length], angles not negative,
// view + blend at most 90, finite clip rectangle and length. False with the reason logged.
bool ProjSurfaceSettingsValid(const QV_PROJ_SURFACE_SETTINGS& s, const QV_VEHICLE_SPEC* spec);

// Index range of a camera surface by name over a mesh of profile length n; false (range
// untouched) for any other name. The right surface runs from s6 on past the closing strip
// into the copied strips up to s1.
bool ProjSurfaceIndexRange(const char* name, int32_t n, const uint16_t sectors[8], int32_t* first,
                           int32_t* count);

// --- path toolkit ---
struct SurfacePath {
  float (*points)[4] = nullptr;  // rcm array; columns of n points one after another
  int32_t n = 1;
  float position[4] = {0, 0, 0, 1};
  float direction[4] = {1, 0, 0, 0};
  float normal[4] = {0, 0, 0, 0};
};
void SurfacePath_Free(SurfacePath* path);
bool SurfacePath_Extend(SurfacePath* path, const float vector[3]);
bool SurfacePath_Sweep(SurfacePath* path, float length, float curvature, int32_t steps);
void SurfacePath_RotateAbout(SurfacePath* path, float angle, const float centre[3], const float (*source)[4],
                             float (*target)[4]);
// Alpha ramp over columns a towards b (b excluded): 0 at a, rising towards 255; RGB 255.
void SetColumnAlphaRamp(void* points, int32_t n, int32_t a, int32_t b);

// CPU half of the builders: fills the local data of empty buffers and the sector table;
// answers n, or 0 (buffers untouched) when the settings are refused.
int32_t BuildBowlMesh(uint16_t sectors[8], TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                      const QV_VEHICLE_SPEC* spec);
int32_t BuildTopviewMesh(uint16_t sectors[8], TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                         const QV_VEHICLE_SPEC* spec);
// The builders: the CPU half, then both buffers uploaded (render thread, context current).
int32_t BuildBowlProjSurface(uint16_t sectors[8], TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                             const QV_VEHICLE_SPEC* spec, bool flag1, bool flag2);
int32_t BuildTopviewProjSurface(uint16_t sectors[8], TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                                const QV_VEHICLE_SPEC* spec);
