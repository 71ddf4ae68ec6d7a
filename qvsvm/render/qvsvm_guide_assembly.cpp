// Guide-line assembly of every frame. Every grid turns about the same centre: the pivot on
// the rear axle line (0, rear overhang) moved sideways by the turning radius, which is where
// the front wheel angles and the swept path are measured from as well.
#include "render/qvsvm_guide_assembly.h"

#include <cmath>

#include "frame/qvsvm_frame.h"
#include "host/qvsvm_core.h"
#include "model/qvsvm_model.h"
#include "qvsvm_dpgl_set.h"
#include "qvsvm_pdc_set.h"
#include "qvsvm_view_modes.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_guide_profiles.h"
#include "render/qvsvm_render.h"
#include "render/qvsvm_render_resources.h"
#include "startup/qvsvm_startup.h"

namespace {

constexpr float kHalfPi = 1.57079632679f;
constexpr float kWideMargin = 300;
constexpr float kSteeringBeyond = 10;  // degrees of the steering wheel that add a wheel track
constexpr float kWheelTrackFactor = 0.2f, kStaticSideFactor = 0.5f;
constexpr float kRearABase = 244, kRearBBase = 48, kAltBBase = 48;

// atan(num / den), also where den is 0 (a description without dimensions).
float angle_of(float num, float den) {
  if (den == 0) return num == 0 ? 0 : std::copysign(kHalfPi, num);
  return std::atan(num / den);
}

// The draw switches of the line renderer's commands, one per byte of the second copy.
bool g_enables[kFrameSwitchCount] = {};

TDPGL& sweep_grid() {
  static TDPGL sweep;
  return sweep;
}

bool reverse_gear(char g) { return g == 'R'; }
bool forward_gear(char g) { return g == 'D'; }

// The outline's points, or the description's rectangle when no model gave one.
std::vector<vec2_f32> outline_points(const vec2_f32* outline, int32_t count, const QV_VEHICLE_SPEC& spec) {
  if (outline && count > 0) return std::vector<vec2_f32>(outline, outline + count);
  const float w = spec.width / 2, l = spec.length;
  return {{-w, 0}, {w, 0}, {-w, l}, {w, l}};
}

void atlas_b_size(float* w, float* h) {
  const RenderResources& r = Resources();
  *w = r.atlas_b_loaded ? (float)r.atlas_b.image.planes[0].size.width : 0;
  *h = r.atlas_b_loaded ? (float)r.atlas_b.image.planes[0].size.height : 0;
}

// The grids the flags ask for, each rebuilt from the UI style's profile and turned by the
// radius that belongs to it.
void build_grids(const GuideLineFlags& flags, bool alternative, const QV_VEHICLE_SPEC& spec, float radius,
                 GuideLineParams* tuned) {
  for (int i = 0; i < kGuideGridCount; ++i) GuideGridObject((GuideGrid)i).Clear();
  float aw = 0, ah = 0;
  atlas_b_size(&aw, &ah);
  GuideProfileInput in;
  in.spec = &spec;
  in.ui_style = UiStyle();
  in.margin = kWideMargin;
  in.tuned = tuned;
  auto build = [&](GuideGrid which, float direction, float base, float factor) {
    in.direction = direction;
    in.texel_base = base;
    in.width_factor = factor;
    BuildGuideGrid(GuideGridObject(which), which, in, aw, ah);
  };
  const float travel = flags.wheel_track;
  if (!alternative && flags.rear) {
    build(GuideGrid::kRearA, -1, kRearABase, 0);
    build(GuideGrid::kRearB, -1, kRearBBase, 0);
  }
  if (alternative) {
    build(GuideGrid::kAltA, travel != 0 ? travel : -1, 0, 0);
    build(GuideGrid::kAltB, -1, kAltBBase, 0);
  }
  if (flags.wheel_track) build(GuideGrid::kWheelTrack, travel, 0, kWheelTrackFactor);
  // the side lines show the front wheels' path; forward unless the wheel tracks run back
  if (flags.static_side) build(GuideGrid::kStaticSide, travel != 0 ? travel : 1, 0, kStaticSideFactor);
  if (flags.axle) build(GuideGrid::kAxle, flags.axle, 0, 0);
  for (int i = 0; i < kGuideGridCount; ++i) {
    const GuideGrid which = (GuideGrid)i;
    TDPGL& g = GuideGridObject(which);
    const bool straight =
        which == GuideGrid::kRearA || which == GuideGrid::kAltB || which == GuideGrid::kAxle;
    g.radius = straight ? 0 : radius;
    g.change_flags |= 2;
    g.origin_x = g.pivot_x = 0;
    g.origin_y = g.pivot_y = spec.rear_overhang;
  }
}

// Appends every placement's grid to the renderer and fills its vertices from its origin.
void fill_line_renderer(TDPGL_Renderer& r, const std::vector<GuidePlacement>& placements) {
  for (const GuidePlacement& p : placements) {
    const int32_t base = r.AddGrid(p.grid, p.enable_byte >= 0 ? &g_enables[p.enable_byte] : nullptr);
    if (base < 0) continue;
    p.grid->origin_x = p.origin.x;
    p.grid->origin_y = p.origin.y;
    p.grid->FillVertexCoords(static_cast<float*>(r.positions.GetLocalData()) + 2 * base, 8);
  }
  r.Upload();
}

void build_lines(TQVSVM* core, FrameRenderState& st, float radius) {
  const QV_VEHICLE_SPEC& spec = *core->vehicle;
  const char gear = core->input->gear;
  build_grids(st.guide_flags, st.set[8] != 0, spec, radius, &core->tune.guide_line);
  TDPGL_Renderer& line = GuideLines().line;
  line.Clear();
  line.SetProgram(ProgramByName(core, "general_2d"));
  const GuideOffsets off = GuideOffsetsFrom(core->tune.guide_line, DefaultGuideLineParams());
  const TravelSense sense = WheelTrackSense(gear, GearBefore(st, gear));
  fill_line_renderer(line, GuidePlacements(st.guide_flags, sense, core->input->steering, st.set, spec, off));
}

// The swept path between the edges the outline gives, 6000 mm either way.
void build_sweep(TQVSVM* core, float radius) {
  const QV_VEHICLE_SPEC& spec = *core->vehicle;
  TDPGL& sweep = sweep_grid();
  TDPGL_Renderer& r = GuideLines().sweep;
  r.Clear();
  sweep.Clear();
  float aw = 0, ah = 0;
  atlas_b_size(&aw, &ah);
  sweep.texel_scale_u = aw > 0 ? 1 / aw : 0;
  sweep.texel_scale_v = ah > 0 ? 1 / ah : 0;
  const TQVVehicle* model = core->vehicle_model;
  const vec2_f32* outline = model ? model->outline : nullptr;
  const SweepEdges e = SweepEdgesFor(radius, outline, (int32_t)qv::rcm_length(outline), spec);
  AddGuideProfilePoint(&sweep.lateral, e.inner, 1723, sweep.texel_scale_u);
  AddGuideProfilePoint(&sweep.lateral, e.outer, 1753, sweep.texel_scale_u);
  AddGuideProfilePoint(&sweep.longitudinal, 0, 5062, sweep.texel_scale_v);
  AddGuideProfilePoint(&sweep.longitudinal, 6000, 4944, sweep.texel_scale_v);
  AddGuideProfilePoint(&sweep.longitudinal, -6000, 4944, sweep.texel_scale_v);
  sweep.SetMaxEdge(100, 100);
  sweep.radius = radius;
  sweep.change_flags |= 2;
  sweep.origin_x = sweep.pivot_x = 0;
  sweep.origin_y = sweep.pivot_y = spec.rear_overhang;
  fill_line_renderer(r, {{&sweep, {0, spec.rear_overhang}, -1}});
}

// The static bands' distances behind the rear bumper (mm): red to the first mark of the
// alternative lines, yellow to their second, green to the end of the rear lines.
constexpr float kBandEdges[4] = {0, 500, 2000, 3000};

// The atlas-B texel (pixels) the bands take their tint from: the middle of the UI style's
// axle-bar sprite, a solid sprite in every style's atlas.
vec2_f32 band_texel(int32_t ui_style) {
  if (ui_style == 0) return {1550, 5408};
  if (ui_style == 2) return {72, 6446};
  return {72, 6486};
}

// Band b as one strip of four sprite-layout vertices on the ground: across the rear lines'
// width (half the vehicle's width plus the wide lines' margin to either side), between two
// of its distances behind the rear bumper (y 0 in the vehicle frame).
void fill_static_band(DPGL_BAND& band, int b, const QV_VEHICLE_SPEC& spec) {
  float aw = 0, ah = 0;
  atlas_b_size(&aw, &ah);
  const vec2_f32 texel = band_texel(UiStyle());
  const float s = aw > 0 ? texel.x / aw : 0, t = ah > 0 ? texel.y / ah : 0;
  const float x = spec.width / 2 + kWideMargin, near = -kBandEdges[b], far = -kBandEdges[b + 1];
  // counter-clockwise seen from above, so that face culling keeps it
  const QVX_GLYPH_VERTEX v[4] = {{-x, far, {255, 255, 255, 255}, s, t},
                                 {x, far, {255, 255, 255, 255}, s, t},
                                 {-x, near, {255, 255, 255, 255}, s, t},
                                 {x, near, {255, 255, 255, 255}, s, t}};
  band.vertices.Upload(v, (GLsizeiptr)sizeof v, GL_STATIC_DRAW);
  static const uint16_t kStrip[4] = {0, 1, 2, 3};
  band.list.Clear();
  band.list.Add(GL_TRIANGLE_STRIP, kStrip, 4);
}

// The three static bands' shapes and their "drawing" and "proj_to_cam" bindings of their
// sprite-layout vertices ("drawing" takes no colour attribute).
void rebind_static_bands(GuideLineLayers& g, const QV_VEHICLE_SPEC& spec) {
  const RenderResources& res = Resources();
  for (int b = 0; b < 3; ++b) fill_static_band(g.bands[b], b, spec);
  for (DPGL_BAND& band : g.bands) {
    const GLuint buffer = band.vertices.GetHandle();
    for (TGLAttribBinder* binder : {&band.drawing, &band.proj_to_cam}) {
      TGLProgram* program = binder == &band.drawing ? res.drawing : res.proj_to_cam;
      binder->SetProgram(program);
      binder->SetBuffer(buffer, (int)sizeof(QVX_GLYPH_VERTEX));
      if (!program) continue;
      binder->AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 2), 0);
      binder->AddBinding("aTexCoord", qvx_attrib_format(QVX_GL_FLOAT, 2), 12);
      if (binder == &band.proj_to_cam) binder->AddBinding("aColor", qvx_attrib_format(QVX_GL_UBYTE, 4), 8);
    }
    band.list.binder = &band.drawing;
  }
  g.rebuild_bands = false;
}

}  // namespace

void SetGuideLineFlags(GuideLineFlags& f, char gear) {
  switch (gear) {
    case 'D':
      f.rear = 0, f.wheel_track = 1, f.static_side = true, f.axle = 1;
      return;
    case 'N':
      f.rear = 0, f.static_side = true, f.axle = 0;
      return;
    case 'P':
      f.rear = 0, f.wheel_track = 0, f.static_side = false, f.axle = 0;
      return;
    case 'R':
      f.rear = 1, f.wheel_track = -1, f.static_side = false, f.axle = -1;
      return;
    default:
      return;
  }
}

TravelSense WheelTrackSense(char gear, char before) {
  if (reverse_gear(gear) || (gear == 'N' && reverse_gear(before))) return TravelSense::kReverse;
  if (forward_gear(gear) || (gear == 'N' && forward_gear(before))) return TravelSense::kForward;
  return TravelSense::kNone;
}

char GearBefore(const FrameRenderState& st, char gear) {
  // The bookkeeping runs after the assembly: in the frame of a change the last gear is still
  // the one before.
  return st.last_gear == gear ? st.gear_before : st.last_gear;
}

float GuideTurnRadius(float steering, const QV_VEHICLE_SPEC& spec) {
  const float r = SteeringToTurnRadius(steering, &spec);
  return std::isfinite(r) ? r : 0;
}

FrontWheelAngles FrontWheelAnglesFor(float radius, const QV_VEHICLE_SPEC& spec) {
  if (radius == 0) return {};
  const float rho = std::fabs(radius), h = spec.front_wheel_track / 2, wb = spec.wheelbase;
  const float outer = angle_of(wb, rho + h), inner = angle_of(wb, rho - h);
  if (radius < 0) return {inner, outer};
  return {-outer, -inner};
}

SweepEdges SweepEdgesFor(float radius, const vec2_f32* outline, int32_t count, const QV_VEHICLE_SPEC& spec) {
  const std::vector<vec2_f32> points = outline_points(outline, count, spec);
  if (radius == 0) {
    SweepEdges e{points[0].x, points[0].x};
    for (const vec2_f32& p : points) e.inner = std::min(e.inner, p.x), e.outer = std::max(e.outer, p.x);
    return e;
  }
  const float cx = radius, cy = spec.rear_overhang;
  float lo = INFINITY, hi = 0;
  for (const vec2_f32& p : points) {
    const float d2 = (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
    lo = std::min(lo, d2), hi = std::max(hi, d2);
  }
  const float r1 = std::sqrt(lo), r2 = std::sqrt(hi);
  if (radius > 0) return {radius - r2, radius - r1};
  return {r1 + radius, r2 + radius};
}

GuideOffsets GuideOffsetsFrom(const GuideLineParams& live, const GuideLineParams& defaults) {
  if (!live.enable) return {};
  return {live.offset_x, live.offset_y, (live.width - defaults.width) / 2};
}

std::vector<vec2_f32> WheelTrackOrigins(TravelSense sense, float s, const QV_VEHICLE_SPEC& v,
                                        const GuideOffsets& off) {
  const float L = v.length, W = v.wheelbase, V = v.rear_overhang;
  const float front = v.front_wheel_track / 2 + 300, rear = v.rear_wheel_track / 2 + 300;
  std::vector<vec2_f32> out;
  if (sense == TravelSense::kReverse) {
    const float b = L - (V + W + 300);
    if (s < -kSteeringBeyond) out.push_back({front + off.o + off.g, L - b});
    if (s > kSteeringBeyond) out.push_back({-front + off.o - off.g, L - b});
    out.push_back({rear + off.o + off.g, 300 + off.d});
    out.push_back({-rear + off.o - off.g, 300 + off.d});
  } else if (sense == TravelSense::kForward) {
    out.push_back({front + off.o + off.g, L - 300});
    out.push_back({-front + off.o - off.g, L - 300});
    if (s > kSteeringBeyond) out.push_back({rear + off.o + off.g, V - 300});
    if (s < -kSteeringBeyond) out.push_back({-rear + off.o - off.g, V - 300});
  }
  return out;
}

std::vector<vec2_f32> StaticSideOrigins(const QV_VEHICLE_SPEC& v, const GuideOffsets& off) {
  const float half = v.front_wheel_track / 2, y = v.rear_overhang + v.wheelbase;
  return {{half + off.o + off.g, y}, {off.o - half - off.g, y}};
}

std::vector<GuidePlacement> GuidePlacements(const GuideLineFlags& flags, TravelSense sense, float steering,
                                            const uint8_t set[], const QV_VEHICLE_SPEC& spec,
                                            const GuideOffsets& off) {
  const vec2_f32 axle = {0, spec.rear_overhang};
  std::vector<GuidePlacement> out;
  if (!set[8] && flags.rear) {
    out.push_back({&GuideGridObject(GuideGrid::kRearA), axle, 0});
    out.push_back({&GuideGridObject(GuideGrid::kRearB), axle, 0});
  } else if (set[8]) {
    out.push_back({&GuideGridObject(GuideGrid::kAltA), axle, 8});
    out.push_back({&GuideGridObject(GuideGrid::kAltB), axle, 8});
  }
  if (flags.wheel_track)
    for (const vec2_f32& o : WheelTrackOrigins(sense, steering, spec, off))
      out.push_back({&GuideGridObject(GuideGrid::kWheelTrack), o, 6});
  if (flags.static_side)
    for (const vec2_f32& o : StaticSideOrigins(spec, off))
      out.push_back({&GuideGridObject(GuideGrid::kStaticSide), o, 9});
  if (flags.axle) out.push_back({&GuideGridObject(GuideGrid::kAxle), axle, 7});
  return out;
}

void MirrorGuideLineEnables(const uint8_t set[]) {
  for (int i = 0; i < kFrameSwitchCount; ++i) g_enables[i] = set[i] != 0;
}

void AssembleGuideLines(TQVSVM* core, FrameRenderState& st) {
  if (!core->vehicle || !core->input) return;
  SetGuideLineFlags(st.guide_flags, core->input->gear);
  if (core->switches.static_lines && GuideLines().rebuild_bands)
    rebind_static_bands(GuideLines(), *core->vehicle);
  UpdatePdcDisplay2D(g_pdc_test_levels.level);
  if (IsFactoryMode()) st.guide_assembly = false;
  const float radius = GuideTurnRadius(core->input->steering, *core->vehicle);
  const FrontWheelAngles w = FrontWheelAnglesFor(radius, *core->vehicle);
  core->input->wheel_angles[0] = w.first;
  core->input->wheel_angles[1] = w.second;
  MirrorGuideLineEnables(st.set);
  if (st.guide_assembly) build_lines(core, st, radius);
  build_sweep(core, radius);
}
