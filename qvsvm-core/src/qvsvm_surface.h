#pragma once
// Projection surfaces: meshes of QV_V3C vertices (white, alpha = blend weight) with 16-bit
// triangle indices, traced as profiles and swept with the pen of qvsvm_path.h.
//
// Millimetres, x forward, y left, z up. A rectangle around the vehicle is given as {first
// lateral bound, front, second lateral bound, rear}; a lateral bound u lies at y = -u.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvsvm_camera.h"
#include "qvsvm_path.h"
#include "qvsvm_vehicle.h"
#include "qvx_gles2.h"
#include "qvx_types.h"

struct TOPVIEW_PARAMS_V1 {
  float step_deg;      // degrees between two rows of a rounded corner
  float front_ext;     // front of the rectangle to the front edge of the swept loop
  float rear_ext;      // rear of the rectangle to the rear edge of the swept loop
  float side_margin;   // fallback rectangle: added to half the vehicle width
  float front_margin;  // fallback rectangle: added in front of the vehicle
  float rear_margin;   // fallback rectangle: added behind the vehicle
  float floor_length;
  float wall_height;
  float curve_radius;  // bend between floor and wall of the bowl
  int32_t floor_steps;
  int32_t curve_steps;
  int32_t wall_steps;
  float corner_radius;        // the four rounded corners of the swept loop
  int32_t front_blend_start;  // degrees from the front direction to the inner edge of a band
  int32_t front_blend_width;
  int32_t rear_blend_start;
  int32_t rear_blend_width;
  rect_f32 rect;  // override rectangle; used only when both bound pairs differ
};
static_assert(sizeof(TOPVIEW_PARAMS_V1) == 84);

QVSVM_API void TOPVIEW_PARAMS_V1_InitDefault(TOPVIEW_PARAMS_V1* params);

// These four append to what the buffers hold and answer the number of indices they added
// (0 without an index buffer, or when the surface cannot be staged).
QVSVM_API int BuildWideProjSurface(TGLAttribBuffer* vertices, TGLIndexBuffer* indices, bool upload);
QVSVM_API int BuildCylindricalProjSurface(TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                                          tag_vec3_f32 centre, tag_vec3_f32 facing, bool upload);
QVSVM_API int BuildRoundedWallProjSurface(TGLAttribBuffer* vertices, TGLIndexBuffer* indices, bool upload);
QVSVM_API int BuildSphericalProjSurface(TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                                        tag_vec3_f32 centre, tag_vec3_f32 seam, bool upload);

// The surfaces around the vehicle: the profile swept once around a rounded rectangle, four
// blend bands, ground strips in front and behind, and the eight row boundaries of the bands
// (boundaries may be null). Answer the points per mesh row, or 0 when the parameters are
// refused (logged) or staging fails; nothing is staged then. Meant for empty buffers (the
// scene's row boundaries count from index 0); indices count from the vertices already staged.
QVSVM_API int BuildBowlProjSurface(uint16_t* boundaries, TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                                   const VEH_UNIT* vehicle, const TOPVIEW_PARAMS_V1* params,
                                   bool with_indices, bool upload);
QVSVM_API int BuildTopviewProjSurface(uint16_t* boundaries, TGLAttribBuffer* vertices,
                                      TGLIndexBuffer* indices, const VEH_UNIT* vehicle,
                                      const TOPVIEW_PARAMS_V1* params, bool with_indices, bool upload);

// By what angle (degrees) the ground direction ground[1] from ground[0] appears turned in the
// camera image against the direction reference[1]. a, b and reference[0] are not used. 1.
QVSVM_API int CalcCropViewParams(tag_vec2_f32* a, tag_vec2_f32* b, float* angle, TQVCamera* camera,
                                 const tag_vec2_f32 ground[2], const tag_vec2_f32 reference[2]);
