// The parking-sensor zone passes of the vehicle renderer.
#include "math/mat4.h"
#include "qvsvm_mat4_util.h"
#include "qvsvm_pdc.h"
#include "qvsvm_poly_draw.h"
#include "qvsvm_vehicle_render.h"

using namespace qvsvm_poly;

namespace {

constexpr tag_vec4_f32 kAxisX = {1, 0, 0, 0};
constexpr tag_vec4_f32 kAxisZ = {0, 0, 1, 0};

using qvsvm_mat4::diagonal;
using qvsvm_mat4::translation;

}  // namespace

int TQVVehicleRenderer::DrawPdcs(TGLProgram* program, int group) { return DrawZones(program, group, false); }

int TQVVehicleRenderer::DrawPdcs_2DRearView(TGLProgram* program, int group) {
  return DrawZones(program, group, true);
}

// The program and projection are set once for all four zones. The answer is 1 even when nothing
// could be drawn.
int TQVVehicleRenderer::DrawZones(TGLProgram* program, int group, bool rear_view) {
  if (!program) program = DefaultPassProgram();
  if (!program || group < 0 || group > 2 || !model || !model->state || !model->pdc_layout) return 1;
  program->Use();
  program->Uniform("uProjection", 1, &Top());
  const float factor = rear_view ? kPdcRearTiltFactorRearView : kPdcRearTiltFactor3D;
  for (int i = 0; i < 4; ++i) {
    // The rear camera's picture is mirrored: its zone k sits where sensor 3 - k would.
    const int k = rear_view ? 3 - i : i;
    // In the rear view k runs from 3 down to 0. For the rear group, mesh and distance 3 are
    // therefore placed with geometry 0, while front and side zones keep their own geometry.
    const int geometry = rear_view && group == PDC_GROUP_REAR ? 3 - k : k;
    DrawZone(program, group, k, geometry, factor);
  }
  return 1;
}

void TQVVehicleRenderer::DrawZone(TGLProgram* program, int group, int k, int geometry_index,
                                  float rear_tilt_factor) {
  TQVPolyRenderer* zones = group == PDC_GROUP_FRONT  ? pdc_front
                           : group == PDC_GROUP_REAR ? pdc_rear
                                                     : pdc_side;
  TQVPolyRenderer& zone = zones[k];
  // Distances lie in one array of twelve, four per group: rear index 2 reads entry 6. The mesh and
  // the distance follow k, only the placement follows geometry_index.
  const uint16_t d = model->state->pdc_distance[4 * group + k];
  // Leaving here comes before any GL binding, so a hidden or empty zone costs no state changes.
  if (zone.GetIndiceCount() == 0 || !PDC_ZoneVisible(d)) return;

  zone.BindBuffer(program, kPolyVertexStride);
  const tag_vec4_f32 white = {1, 1, 1, 1};
  program->Uniform("uGlobalColor", 1, &white);
  if (has_attribute(program, "aColor"))
    program->Attribute(attribute_location(program, "aColor"), PDC_ZoneColor(d));
  // draw_bound passes no index pointer, so the indices come from the buffer bound here.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, zone.tri.GetHandle());

  QV_PDC_PLACEMENT p;
  PDC_ZonePlacement(model->spec, model->pdc_layout, group, geometry_index, (float)d, rear_tilt_factor, &p);
  tag_mat4_t m = translation(p.x, p.y, p.z);
  if (p.tilted) mat4_rotate(&m, p.tilt, kAxisX, &m);
  mat4_rotate(&m, p.turn, kAxisZ, &m);

  // The scales are stored front, rear, side, in step with the group number, unlike the position
  // arrays, which are stored front, side, rear.
  const vec3_f32& s = model->pdc_layout->scale_pdc[group];
  zone_scale = diagonal(0.08f * s.x, 0.08f * s.y, 0.08f * s.z);
  // zone_matrix[k] is rebuilt from zone_base[k] on every draw, so the scale does not pile up from
  // frame to frame.
  mat4_mul_into(&zone_scale, &zone_base[k], &zone_matrix[k]);
  mat4_mul_into(&m, &zone_matrix[k], nullptr);
  program->Uniform("uModel", 1, &m);
  draw_bound(zone);
}
