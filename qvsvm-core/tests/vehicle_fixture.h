#pragma once
// A synthetic vehicle model for the renderer tests: boxes for body, shell and glasses,
// cylinders for tires and rims (the rims with a marked spoke), boxes for the calipers and
// small wedges for the parking-sensor zones, each part in its own colour; the vehicle
// description it was built for, and the test programs with the renderer's uniform and
// attribute names.
#include <cmath>
#include <cstdint>
#include <vector>

#include "qvsvm_vehicle_render.h"
#include "svec.h"

namespace vehicle_fixture {

struct Rgb {
  uint8_t r, g, b;
};

// Part colours (alpha 255).
constexpr Rgb kBody{200, 40, 40}, kShell{40, 40, 200}, kWindshield{40, 200, 200}, kChrome{220, 220, 220},
    kClear{250, 250, 40}, kRim{120, 120, 120}, kSpoke{250, 0, 250}, kCaliper{250, 120, 0}, kZone{90, 90, 90};
constexpr Rgb kTire[4] = {{20, 200, 20}, {20, 20, 120}, {200, 200, 20}, {120, 20, 20}};

// Description: 5000 mm long, the axles 1000 and 3800 mm from the rear end.
inline QV_VEHICLE_SPEC make_spec() {
  QV_VEHICLE_SPEC s{};
  s.length = 5000;
  s.width = 1800;
  s.height = 1500;
  s.wheelbase = 2800;
  s.rear_overhang = 1000;
  s.front_wheel_track = 1600;
  s.rear_wheel_track = 1560;
  s.tire_width = 200;
  return s;
}

constexpr float kTireRadius = 330, kTireHalfWidth = 100;

// Mesh geometry in model units: the model spans y -500 .. 4500 and z 0 .. 1500, so it is placed
// with scale 1 and moved 500 forward.
struct MeshBuilder {
  QVX_POLY_MODEL* model;
  void vertex(float x, float y, float z, Rgb c) {
    auto* v =
        static_cast<QVX_POLY_VERTEX*>(svec_append((void**)&model->vertices, 1, sizeof(QVX_POLY_VERTEX)));
    *v = QVX_POLY_VERTEX{{x, y, z}, {0, 0, 1}, {c.r, c.g, c.b, 255}};
  }
  uint32_t base() const { return (uint32_t)svec_length(model->vertices); }
  void tri(uint32_t a, uint32_t b, uint32_t c) {
    auto* i = static_cast<uint32_t*>(svec_append((void**)&model->indices, 3, sizeof(uint32_t)));
    i[0] = a, i[1] = b, i[2] = c;
  }
  void box(const float lo[3], const float hi[3], Rgb c) {
    const uint32_t b0 = base();
    for (int i = 0; i < 8; ++i)
      vertex(i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2], c);
    static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& f : kFaces) {
      tri(b0 + f[0], b0 + f[1], b0 + f[2]);
      tri(b0 + f[0], b0 + f[2], b0 + f[3]);
    }
  }
  void box_at(float cx, float cy, float cz, float hx, float hy, float hz, Rgb c) {
    const float lo[3] = {cx - hx, cy - hy, cz - hz}, hi[3] = {cx + hx, cy + hy, cz + hz};
    box(lo, hi, c);
  }
  // Axis along x through (cx, cy, cz); 32 sides, a vertex at the top and at the front.
  void cylinder(float cx, float cy, float cz, float radius, float half_width, Rgb c) {
    constexpr int kSides = 32;
    const uint32_t b0 = base();
    for (int side = 0; side < 2; ++side) {
      const float x = cx + (side ? half_width : -half_width);
      vertex(x, cy, cz, c);
      for (int i = 0; i < kSides; ++i) {
        const double a = 2 * M_PI * i / kSides;
        vertex(x, cy + radius * (float)std::cos(a), cz + radius * (float)std::sin(a), c);
      }
    }
    const uint32_t ring = kSides + 1;
    for (int i = 0; i < kSides; ++i) {
      const uint32_t a = 1 + (uint32_t)i, b = 1 + (uint32_t)((i + 1) % kSides);
      tri(b0, b0 + a, b0 + b);
      tri(b0 + ring, b0 + ring + a, b0 + ring + b);
      tri(b0 + a, b0 + b, b0 + ring + b);
      tri(b0 + a, b0 + ring + b, b0 + ring + a);
    }
  }
  // A flat three-sided wedge whose centroid lies at (cx, cy, cz).
  void wedge(float cx, float cy, float cz, float size, Rgb c) {
    const float xs[3] = {-size, size, 0}, ys[3] = {-size * 0.5f, -size * 0.5f, size};
    const uint32_t b0 = base();
    for (int top = 0; top < 2; ++top)
      for (int i = 0; i < 3; ++i) vertex(cx + xs[i], cy + ys[i], cz + (top ? 50.0f : -50.0f), c);
    tri(b0, b0 + 1, b0 + 2);
    tri(b0 + 3, b0 + 4, b0 + 5);
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t j = (i + 1) % 3;
      tri(b0 + i, b0 + j, b0 + 3 + j);
      tri(b0 + i, b0 + 3 + j, b0 + 3 + i);
    }
  }
};

// Tire k's centre in model units (x right, y forward from the model's own origin).
inline void tire_centre(int k, float c[3]) {
  c[0] = (k % 2 == 0) ? 800.0f : -800.0f;
  c[1] = k < 2 ? 3300.0f : 500.0f;
  c[2] = kTireRadius;
}

// Caliper offset from its tire's centre (forward, unturned).
constexpr float kCaliperAhead = 260;
// Marked spoke of each rim: from the centre upwards.
constexpr float kSpokeLength = 190;

struct Vehicle {
  TQVVehicle v{};
  QV_VEHICLE_SPEC spec = make_spec();
  QV_VEHICLE_STATE state{};
  QV_PDC_LAYOUT layout{};

  Vehicle() {
    v.spec = &spec;
    v.state = &state;
    v.pdc_layout = &layout;
    const float bbox[6] = {-950, -500, 0, 950, 4500, 1500};
    for (int i = 0; i < 6; ++i) v.bbox[i] = bbox[i];
    for (auto& s : layout.scale_pdc) s = {2.5f, 2.5f, 2.5f};  // zones scaled by 0.2
    for (auto& d : state.pdc_distance) d = 2000;              // nothing near
    build();
  }
  ~Vehicle() {
    for (auto& p : v.parts) {
      svec_free(&p.vertices);
      svec_free(&p.indices);
    }
  }
  Vehicle(const Vehicle&) = delete;
  Vehicle& operator=(const Vehicle&) = delete;

  MeshBuilder part(int i) { return MeshBuilder{&v.parts[i]}; }

  void build() {
    part(QV_PART_BODY).box_at(0, 2000, 825, 900, 2500, 675, kBody);    // x -900 .. 900, y -500 .. 4500
    part(QV_PART_SHELL).box_at(0, 2000, 800, 950, 2500, 700, kShell);  // x -950 .. 950
    part(QV_PART_WINDSHIELDS).box_at(0, 2600, 1400, 700, 300, 100, kWindshield);
    part(QV_PART_CHROME).box_at(0, 4400, 500, 600, 100, 100, kChrome);
    part(QV_PART_CLEAR).box_at(0, -400, 900, 700, 100, 100, kClear);
    for (int k = 0; k < 4; ++k) {
      float c[3];
      tire_centre(k, c);
      part(QV_PART_TIRES + k).cylinder(c[0], c[1], c[2], kTireRadius, kTireHalfWidth, kTire[k]);
      MeshBuilder rim = part(QV_PART_RIMS + k);
      rim.cylinder(c[0], c[1], c[2], 200, 110, kRim);
      rim.box_at(c[0], c[1], c[2] + kSpokeLength / 2, 115, 20, kSpokeLength / 2, kSpoke);
      part(QV_PART_CALIPERS + k).box_at(c[0], c[1] + kCaliperAhead, c[2], 50, 40, 60, kCaliper);
      for (int g = 0; g < 3; ++g) part(QV_PART_PDC_FRONT + 4 * g + k).wedge(c[0], c[1], c[2], 500, kZone);
    }
  }
};

// Orthographic view for read-back: screen x from world axis h (0 x, 1 y, 2 z) over
// [h0, h0 + width * mm), screen y from axis v over [v0, v0 + height * mm), depth from the third
// axis with larger values nearer.
inline tag_mat4_t ortho_view(int h, float h0, int v, float v0, int width, int height, float mm) {
  tag_mat4_t m{};
  m.m[4 * h + 0] = 2.0f / ((float)width * mm);
  m.m[12] = -1.0f - 2.0f * h0 / ((float)width * mm);
  m.m[4 * v + 1] = 2.0f / ((float)height * mm);
  m.m[13] = -1.0f - 2.0f * v0 / ((float)height * mm);
  m.m[4 * (3 - h - v) + 2] = -1.0f / 5000;
  m.m[15] = 1.0f;
  return m;
}

// Position, normal and colour by the renderer's attribute codes, the constant attributes
// "aColor" (the mesh colour when bound as an array) and "aTexCoord". Every attribute takes a
// part in the result, so that none is dropped and the locations stay 0 .. 3.
inline const char* kVertexShader = R"(
attribute vec3 aPosition;
attribute vec3 aNormal;
attribute vec4 aColor;
attribute vec2 aTexCoord;
uniform mat4 uProjection;
uniform mat4 uModel;
uniform vec3 uViewPos;
varying vec4 vColor;
void main() {
  vColor = aColor + 1e-6 * vec4(aNormal, aTexCoord.x + uViewPos.x);
  gl_Position = uProjection * uModel * vec4(aPosition, 1.0);
}
)";

inline const char* kColourShader = R"(
precision mediump float;
uniform vec4 uCC;
uniform vec4 uGlobalColor;
varying vec4 vColor;
void main() { gl_FragColor = vColor * uCC * uGlobalColor; }
)";

// Paints what the cube map shows straight up; the mesh colour does not count.
inline const char* kCubeShader = R"(
precision mediump float;
uniform samplerCube uTexture0;
uniform vec4 uCC;
varying vec4 vColor;
void main() { gl_FragColor = textureCube(uTexture0, vec3(0.0, 0.0, 1.0)) * uCC + 0.0 * vColor; }
)";

}  // namespace vehicle_fixture
