// The vehicle renderer: placement from the model box and the description, the wheel matrices,
// the pass order by vehicle alpha, the cube map of the reflecting shell, the matrix stack, and
// a lit test car written as a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gl_fixture.h"
#include "model/qvsvm_model.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "render_test_support.h"
#include "sample_atlas.h"
#include "scene/qvsvm_camera.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kShell{40, 40, 200}, kBody{200, 40, 40}, kTire{20, 200, 20}, kRim{120, 120, 120},
    kSpoke{250, 0, 250}, kGlass{40, 200, 200}, kChrome{220, 220, 220}, kCaliper{250, 120, 0};

// Model units are millimetres (s = 1) but the box starts 500 behind the rear end.
constexpr float kTireRadius = 300, kModelRear = -500;

QV_VEHICLE_SPEC TestSpec() { return qvsvm_test::SmallCarSpec(); }

struct MeshBuilder {
  QVX_POLY_MODEL* model;
  uint32_t Vertex(float x, float y, float z, const float n[3], Rgb c) {
    const uint32_t at = (uint32_t)qv::rcm_length(model->vertices);
    auto* v = static_cast<QVX_POLY_VERTEX*>(
        qv::rcm_insert(&model->vertices, (int32_t)at, 1, sizeof(QVX_POLY_VERTEX)));
    *v = QVX_POLY_VERTEX{{x, y, z}, {n[0], n[1], n[2]}, {c.r, c.g, c.b, 255}};
    return at;
  }
  void Tri(uint32_t a, uint32_t b, uint32_t c) {
    auto* i = static_cast<uint32_t*>(
        qv::rcm_insert(&model->indices, qv::rcm_length(model->indices), 3, sizeof(uint32_t)));
    i[0] = a, i[1] = b, i[2] = c;
  }
  // A box with one normal per face.
  void Box(float cx, float cy, float cz, float hx, float hy, float hz, Rgb c) {
    for (int axis = 0; axis < 3; ++axis)
      for (int side = -1; side <= 1; side += 2) {
        float n[3] = {0, 0, 0};
        n[axis] = (float)side;
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        const float h[3] = {hx, hy, hz}, centre[3] = {cx, cy, cz};
        uint32_t corner[4];
        for (int k = 0; k < 4; ++k) {
          float p[3];
          p[axis] = centre[axis] + side * h[axis];
          p[u] = centre[u] + ((k == 1 || k == 2) ? h[u] : -h[u]);
          p[w] = centre[w] + (k >= 2 ? h[w] : -h[w]);
          corner[k] = Vertex(p[0], p[1], p[2], n, c);
        }
        Tri(corner[0], corner[1], corner[2]);
        Tri(corner[0], corner[2], corner[3]);
      }
  }
  // Axis along x; 32 sides with outward normals on the tread.
  void Cylinder(float cx, float cy, float cz, float radius, float half_width, Rgb c) {
    constexpr int kSides = 32;
    const float side_n[2][3] = {{-1, 0, 0}, {1, 0, 0}};
    uint32_t centre[2], rim[2][kSides], tread[2][kSides];
    for (int s = 0; s < 2; ++s) {
      const float x = cx + (s ? half_width : -half_width);
      centre[s] = Vertex(x, cy, cz, side_n[s], c);
      for (int i = 0; i < kSides; ++i) {
        const float a = 2 * (float)M_PI * (float)i / kSides;
        const float n[3] = {0, std::cos(a), std::sin(a)};
        rim[s][i] = Vertex(x, cy + radius * n[1], cz + radius * n[2], side_n[s], c);
        tread[s][i] = Vertex(x, cy + radius * n[1], cz + radius * n[2], n, c);
      }
    }
    for (int i = 0; i < kSides; ++i) {
      const int j = (i + 1) % kSides;
      for (int s = 0; s < 2; ++s) Tri(centre[s], rim[s][i], rim[s][j]);
      Tri(tread[0][i], tread[0][j], tread[1][j]);
      Tri(tread[0][i], tread[1][j], tread[1][i]);
    }
  }
};

// Tire i's centre in model units: 0 front right, 1 front left, 2 rear right, 3 rear left.
void TireCentre(int i, float c[3]) {
  c[0] = i % 2 == 0 ? 750.0f : -750.0f;
  c[1] = (i < 2 ? 3200.0f : 700.0f) + kModelRear;
  c[2] = kTireRadius;
}

struct TestCar {
  QV_VEHICLE_SPEC spec = TestSpec();
  QV_VEHICLE_INPUT input{};
  QV_PDC_LAYOUT layout{};
  TQVVehicle vehicle{&spec, &input, &layout};

  TestCar() {
    const float bbox[6] = {-900, kModelRear, 0, 900, kModelRear + 4000, 1400};
    std::memcpy(vehicle.bbox, bbox, sizeof bbox);
    Part(QV_MESH_SHELL).Box(0, kModelRear + 2000, 850, 900, 2000, 550, kShell);  // z 300 .. 1400
    Part(QV_MESH_BODY).Box(0, kModelRear + 2000, 700, 850, 1900, 300, kBody);
    Part(QV_MESH_GLASS).Box(0, kModelRear + 2300, 1300, 800, 400, 90, kGlass);
    Part(QV_MESH_CHROME).Box(0, kModelRear + 3990, 500, 600, 30, 60, kChrome);
    for (int i = 0; i < 4; ++i) {
      float c[3];
      TireCentre(i, c);
      Part(QV_MESH_TIRES + i).Cylinder(c[0], c[1], c[2], kTireRadius, 100, kTire);
      MeshBuilder rim = Part(QV_MESH_RIMS + i);
      rim.Cylinder(c[0], c[1], c[2], 200, 110, kRim);
      rim.Box(c[0], c[1], c[2] + 95, 115, 40, 95, kSpoke);  // a spoke pointing up
      Part(QV_MESH_CALIPERS + i).Box(c[0], c[1] + 220, c[2], 50, 40, 60, kCaliper);
    }
  }
  MeshBuilder Part(int slot) { return MeshBuilder{&vehicle.mesh[slot]}; }
};

// Orthographic view: screen x from world axis h over [h0, h0 + w * mm), screen y from axis v
// over [v0, v0 + h * mm); the third axis is the depth, larger values nearer.
tag_mat4_t OrthoView(int h, float h0, int v, float v0, int w, int hgt, float mm) {
  tag_mat4_t m{};
  m.m[4 * h + 0] = 2.0f / ((float)w * mm);
  m.m[12] = -1.0f - 2.0f * h0 / ((float)w * mm);
  m.m[4 * v + 1] = 2.0f / ((float)hgt * mm);
  m.m[13] = -1.0f - 2.0f * v0 / ((float)hgt * mm);
  m.m[4 * (3 - h - v) + 2] = -1.0f / 5000;
  m.m[15] = 1.0f;
  return m;
}

bool Near(const tag_mat4_t& a, const tag_mat4_t& b, float tolerance = 1e-4f) {
  for (int i = 0; i < 16; ++i)
    if (std::fabs(a.m[i] - b.m[i]) > tolerance) return false;
  return true;
}

// Test programs by the renderer's names: the flat one writes the vertex colour's red and green
// and the colour multiplier's alpha in blue, so a read-back shows who drew and with which alpha.
const char* kVertexSource = R"(
attribute vec3 aPosition;
attribute vec3 aNormal;
attribute vec4 aColor;
attribute vec2 aTexCoord;
uniform mat4 uProjection;
uniform mat4 uModel;
uniform vec3 uViewPos;
varying vec4 vColor;
varying vec3 vNormal;
varying vec3 vView;
void main() {
  vec4 world = uModel * vec4(aPosition, 1.0);
  // every attribute takes a part, so none is dropped and the locations stay 0 .. 3
  vColor = aColor + 1e-6 * vec4(aNormal, aTexCoord.x);
  vNormal = mat3(uModel) * aNormal;
  vView = uViewPos - world.xyz;
  gl_Position = uProjection * world;
}
)";
const char* kFlatFragment = R"(
precision mediump float;
uniform vec4 uCC;
varying vec4 vColor;
void main() { gl_FragColor = vec4(vColor.rg, uCC.a, 1.0); }
)";
const char* kCubeFragment = R"(
precision mediump float;
uniform samplerCube uTexture0;
varying vec3 vNormal;
void main() { gl_FragColor = textureCube(uTexture0, normalize(vNormal + vec3(0.01))); }
)";
// Phong-lit vertex colour for the picture: the normal is in model units, which the test car
// keeps at scale 1, so it needs no renormalising by the model matrix's scale.
const char* kLitFragment = R"(
precision mediump float;
uniform vec4 uCC;
varying vec4 vColor;
varying vec3 vNormal;
varying vec3 vView;
void main() {
  vec3 n = normalize(vNormal);
  vec3 l = normalize(vec3(0.4, 0.6, 0.7));
  vec3 v = normalize(vView);
  float diffuse = max(dot(n, l), 0.0);
  float specular = pow(max(dot(reflect(-l, n), v), 0.0), 24.0);
  gl_FragColor = vec4(vColor.rgb * (0.25 + 0.75 * diffuse) + vec3(0.5 * specular), vColor.a * uCC.a);
}
)";

class VehicleRendererTest : public gltest::SizedFixture<128, 64> {
 protected:
  void SetUp() override {
    SizedFixture::SetUp();
    for (int mode = 0; mode < 4; ++mode)
      ASSERT_EQ(programs[mode].Build(kVertexSource, mode == QV_SHADE_REFLECT ? kCubeFragment : kFlatFragment),
                1)
          << log.dump();
    renderer = std::make_unique<TQVVehicleRenderer>();
    for (int mode = 0; mode < 4; ++mode) renderer->programs[mode] = &programs[mode];
    ASSERT_EQ(renderer->SetModel(&car.vehicle), 1);
    glViewport(0, 0, kW, kH);
  }
  void TearDown() override {
    renderer.reset();
    SizedFixture::TearDown();
  }
  // The right side, looking along -x: screen x = y / 40 + 2.5, screen y = z / 40 + 2.5.
  void SideView() { renderer->SetViewMatrix(OrthoView(1, -100, 2, -100, kW, kH, 40)); }
  uint32_t Pixel(float y_mm, float z_mm) {
    uint8_t px[4];
    glReadPixels((int)((y_mm + 100) / 40), (int)((z_mm + 100) / 40), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return rgba_word(px[0], px[1], px[2], px[3]);
  }

  TestCar car;
  TGLProgram programs[4];
  std::unique_ptr<TQVVehicleRenderer> renderer;
};

TEST_F(VehicleRendererTest, PlacementFromTheBoxAndTheDescription) {
  const TQVVehicleRenderer& r = *renderer;
  EXPECT_FLOAT_EQ(r.scale[0], 1);
  EXPECT_FLOAT_EQ(r.translation[1], 500);  // the rear end to y = 0
  EXPECT_FLOAT_EQ(r.translation[2], 0);    // the top at the description's height
  EXPECT_TRUE(Near(r.scale_matrix, Mat4Diagonal(1, 1, 1)));
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(r.wheel_radius[i], 300) << i;
    EXPECT_FLOAT_EQ(r.zone_radius[i], 300) << i;
    float c[3];
    TireCentre(i, c);
    EXPECT_TRUE(Near(r.wheel_base[i], Mat4Translation(-c[0], -c[1], -c[2]), 0.05f)) << i;
  }
  // The wheel centres stand their radius above the ground at the description's axles.
  const tag_mat4_t m = r.WheelMatrix(0, QV_WHEEL_TIRES);
  float c[3];
  TireCentre(0, c);
  const tag_vec4_f32 p = {c[0], c[1], c[2], 1};
  tag_vec4_f32 w{};
  for (int row = 0; row < 4; ++row)
    (&w.x)[row] = m.m[row] * p.x + m.m[4 + row] * p.y + m.m[8 + row] * p.z + m.m[12 + row] * p.w;
  EXPECT_NEAR(w.x, 750, 0.05f);
  EXPECT_NEAR(w.y, 3200, 0.05f);
  EXPECT_NEAR(w.z, 300, 0.05f);
}

TEST_F(VehicleRendererTest, ScaleFollowsTheDescriptionLength) {
  car.spec.length = 8000;
  car.spec.height = 2800;
  renderer->SetModel(&car.vehicle);
  EXPECT_FLOAT_EQ(renderer->scale[0], 2);
  EXPECT_FLOAT_EQ(renderer->translation[2], 0);
  EXPECT_FLOAT_EQ(renderer->wheel_radius[0], 600);
  EXPECT_TRUE(Near(renderer->wheel_base[0],
                   Mat4Product(Mat4Diagonal(2, 2, 2), Mat4Translation(-750, -2700, -300)), 0.1f));
}

TEST_F(VehicleRendererTest, RollAndSteerOfTheWheelMatrices) {
  TQVVehicleRenderer& r = *renderer;
  const tag_mat4_t still[3] = {r.WheelMatrix(0, QV_WHEEL_TIRES), r.WheelMatrix(0, QV_WHEEL_CALIPERS),
                               r.WheelMatrix(2, QV_WHEEL_RIMS)};
  car.input.wheel_angles[3] = 0.7f;  // front right roll
  car.input.wheel_angles[5] = 0.4f;  // rear right roll
  EXPECT_FALSE(Near(r.WheelMatrix(0, QV_WHEEL_TIRES), still[0]));
  EXPECT_TRUE(Near(r.WheelMatrix(0, QV_WHEEL_CALIPERS), still[1]));  // calipers never roll
  EXPECT_FALSE(Near(r.WheelMatrix(2, QV_WHEEL_RIMS), still[2]));
  r.wheel_roll = false;
  EXPECT_TRUE(Near(r.WheelMatrix(0, QV_WHEEL_TIRES), still[0]));
  EXPECT_TRUE(Near(r.WheelMatrix(2, QV_WHEEL_RIMS), still[2]));

  car.input.wheel_angles[1] = 0.3f;  // front right steering
  EXPECT_FALSE(Near(r.WheelMatrix(0, QV_WHEEL_TIRES), still[0]));
  EXPECT_FALSE(Near(r.WheelMatrix(0, QV_WHEEL_CALIPERS), still[1]));  // calipers steer
  EXPECT_TRUE(Near(r.WheelMatrix(2, QV_WHEEL_RIMS), still[2]));       // rear wheels never steer
  r.wheel_steer = false;
  EXPECT_TRUE(Near(r.WheelMatrix(0, QV_WHEEL_TIRES), still[0]));
}

TEST_F(VehicleRendererTest, ModelParametersScaleAndMoveTheWheels) {
  TQVVehicleRenderer& r = *renderer;
  r.model_params.enable = 1;
  r.model_params.scale[0] = r.model_params.scale[1] = r.model_params.scale[2] = 0.5f;
  r.model_params.translation[1] = 100;
  // translation by (k x + k s p) then diag(k): the centre lands at (375, 1650, 150)
  const tag_mat4_t m = Mat4Product(r.WheelMatrix(0, QV_WHEEL_TIRES), Mat4Translation(750, 2700, 300));
  EXPECT_NEAR(m.m[12], 375, 0.05f);
  EXPECT_NEAR(m.m[13], 1650, 0.05f);
  EXPECT_NEAR(m.m[14], 150, 0.05f);
  EXPECT_NEAR(m.m[0], 0.5f, 1e-5f);
}

// Wheel 0 seen from the right: 250 mm behind its centre at z 350 the shell (z 300 .. 1400) and
// the tire overlap, outside the rim; at z 60 below the centre only the tire is there. Depth testing is off,
// so the last pass wins.
TEST_F(VehicleRendererTest, VehicleAlphaOrdersTheWheelPasses) {
  glDisable(GL_DEPTH_TEST);
  SideView();
  struct Case {
    float alpha;
    uint32_t overlap;  // who drew last where both are
    uint8_t wheel_factor;
  } cases[] = {
      {0.0f, rgba_word(kTire.r, kTire.g, 255, 255), 255},
      {0.5f, rgba_word(kShell.r, kShell.g, 255, 255), (uint8_t)std::lround(0.65 * 255)},
      {1.0f, rgba_word(kShell.r, kShell.g, 255, 255), 255},
  };
  renderer->shading_mode = QV_SHADE_PHONG;
  for (const Case& c : cases) {
    renderer->shell.color = {kShell.r / 255.0f, kShell.g / 255.0f, kShell.b / 255.0f, c.alpha};
    Clear();
    const int depth = renderer->StackDepth();
    renderer->Draw(nullptr, true);
    EXPECT_EQ(renderer->StackDepth(), depth);
    EXPECT_EQ(renderer->nesting, 0);
    EXPECT_EQ(Pixel(3200 - 250, 350), c.overlap) << c.alpha;
    const uint32_t wheel = Pixel(3200, 60);
    EXPECT_EQ((wheel >> 16) & 0xFF, c.wheel_factor) << c.alpha;
    EXPECT_EQ(wheel & 0xFFFF, (uint32_t)(kTire.r | kTire.g << 8)) << c.alpha;
    Dump(std::string("vehicle_alpha_") + std::to_string((int)(c.alpha * 10)));
  }
  EXPECT_FALSE(log.contains_text('X', "gl_assert!")) << log.dump();
  EXPECT_FALSE(log.contains_text('X', "underflow")) << log.dump();
}

// The rim's spoke points up (z 300 .. 490 at the wheel centre); a quarter turn of roll lays it
// along y, unless wheel roll is off.
TEST_F(VehicleRendererTest, WheelRollOffLeavesTheSpokeStanding) {
  glDisable(GL_DEPTH_TEST);
  SideView();
  for (int k = 2; k < 6; ++k) car.input.wheel_angles[k] = (float)M_PI / 2;  // the left wheel lies behind
  const uint32_t spoke = rgba_word(kSpoke.r, kSpoke.g, 255, 255);
  for (bool roll : {true, false}) {
    renderer->wheel_roll = roll;
    Clear();
    renderer->DrawWheels(&programs[QV_SHADE_CHROME], QV_WHEEL_RIMS);
    EXPECT_EQ(Pixel(3200, 440) == spoke, !roll) << roll;
    EXPECT_EQ(Pixel(3200 + 140, 300) == spoke || Pixel(3200 - 140, 300) == spoke, roll) << roll;
  }
}

// In mode 2 the shell's program samples the cube map, bound before the shell is drawn: the
// shell shows the cube's colour in the first frame of a fresh context.
TEST_F(VehicleRendererTest, ReflectModeBindsTheCubeMapBeforeTheShell) {
  glDisable(GL_DEPTH_TEST);
  uint8_t red[4] = {255, 0, 0, 255};
  QVX_IMAGE face{};
  QVX_IMAGE_Init(&face, 1, 1, QVX_FOURCC('R', 'G', 'B', 'A'), red);
  for (int f = 0; f < 6; ++f) ASSERT_EQ(renderer->env_map.SetImage(&face, f), 1);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  SideView();
  renderer->shell.color = {0.2f, 0.2f, 0.8f, 1};
  renderer->shading_mode = QV_SHADE_REFLECT;
  Clear();
  renderer->Draw(nullptr, false);
  EXPECT_EQ(Pixel(1500, 1100), rgba_word(255, 0, 0, 255));
  renderer->shading_mode = QV_SHADE_PHONG;
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  Clear();
  renderer->Draw(nullptr, false);
  EXPECT_EQ(Pixel(1500, 1100), rgba_word(51, 51, 255, 255));  // the flat program
}

TEST_F(VehicleRendererTest, NullWheelProgramAndUnderflow) {
  EXPECT_EQ(renderer->DrawWheels(nullptr, QV_WHEEL_TIRES), 0);
  renderer->EndDraw();  // without a BeginDraw: the next pass still pushes the model matrix
  EXPECT_EQ(renderer->nesting, 0);
  renderer->BeginDraw(&programs[0]);
  EXPECT_EQ(renderer->StackDepth(), 1);
  renderer->EndDraw();
  EXPECT_EQ(renderer->StackDepth(), 0);
  qv::MSTK_pop(&renderer->stack);
  EXPECT_TRUE(log.contains('X', "Matrix stack underflow!")) << log.dump();
  EXPECT_EQ(renderer->StackDepth(), 0);
}

// A perspective view from the front right, above; the picture is for a look.
tag_mat4_t Perspective(float fov_y, float aspect, float near, float far) {
  const float f = 1.0f / std::tan(fov_y / 2);
  tag_mat4_t m{};
  m.m[0] = f / aspect;
  m.m[5] = f;
  m.m[10] = (far + near) / (near - far);
  m.m[11] = -1;
  m.m[14] = 2 * far * near / (near - far);
  return m;
}

tag_mat4_t LookAt(const float eye[3], const float at[3]) {
  float f[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
  const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (float& v : f) v /= fl;
  float s[3] = {f[1], -f[0], 0};  // f x up (0, 0, 1)
  const float sl = std::sqrt(s[0] * s[0] + s[1] * s[1]);
  s[0] /= sl, s[1] /= sl;
  const float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  tag_mat4_t m = Mat4Identity();
  for (int c = 0; c < 3; ++c) {
    m.m[4 * c + 0] = s[c];
    m.m[4 * c + 1] = u[c];
    m.m[4 * c + 2] = -f[c];
  }
  m.m[12] = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
  m.m[13] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
  m.m[14] = f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2];
  return m;
}

class LitCarTest : public gltest::SizedFixture<320, 240> {};

TEST_F(LitCarTest, TestCarRenderedLit) {
  TestCar car;
  TGLProgram lit;
  ASSERT_EQ(lit.Build(kVertexSource, kLitFragment), 1) << log.dump();
  TQVVehicleRenderer renderer;
  for (auto& p : renderer.programs) p = &lit;
  renderer.shading_mode = QV_SHADE_PHONG;
  ASSERT_EQ(renderer.SetModel(&car.vehicle), 1);
  renderer.windshields.color = {0.3f, 0.5f, 0.6f, 1};
  car.input.wheel_angles[0] = car.input.wheel_angles[1] = 0.35f;  // steered to the left

  const float eye[3] = {4200, 7600, 3600}, at[3] = {0, 2000, 500};
  renderer.SetViewMatrix(Mat4Product(Perspective(0.7f, 320.0f / 240, 500, 30000), LookAt(eye, at)));
  renderer.SetViewPosition({eye[0], eye[1], eye[2]});
  glViewport(0, 0, kW, kH);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.85f, 0.88f, 0.92f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  renderer.Draw(nullptr, true);
  glDisable(GL_DEPTH_TEST);
  Dump("vehicle_lit");

  // Lit faces differ: the roof (facing the light) is brighter than the right flank.
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  int shell_pixels = 0, tire_pixels = 0, brightest = 0, darkest = 255;
  for (size_t i = 0; i < px.size(); i += 4) {
    const int r = px[i], g = px[i + 1], b = px[i + 2];
    if (b > 2 * r && b > 2 * g && b > 40) {
      ++shell_pixels;
      brightest = std::max(brightest, b), darkest = std::min(darkest, b);
    }
    if (g > 2 * r && g > 2 * b && g > 30) ++tire_pixels;
  }
  EXPECT_GT(shell_pixels, kW * kH / 20);
  EXPECT_GT(tire_pixels, 50);
  EXPECT_GT(brightest - darkest, 40);
  EXPECT_FALSE(log.contains_text('X', "gl_assert!")) << log.dump();
}

// The same car in the project's own materials: "reflect" paint over the sample's sky and
// ground cube map, "chrome" rims, "matte" tires and body, lit by the renderer's light.
TEST_F(LitCarTest, TestCarInTheProjectMaterials) {
  TestCar car;
  TGLProgram materials[4];
  const char* fragments[4] = {"matte.frag", "phong.frag", "reflect.frag", "chrome.frag"};
  TQVVehicleRenderer renderer;
  for (int mode = 0; mode < 4; ++mode) {
    ASSERT_EQ(materials[mode].Build(qvsvm_test::ShaderSource("vehicle.vert").c_str(),
                                    qvsvm_test::ShaderSource(fragments[mode]).c_str()),
              1)
        << fragments[mode] << "\n"
        << log.dump();
    materials[mode].Uniform("uLightColor", 1, &kLightColor);
    materials[mode].Uniform("uLightDir", 1, &kLightDir);
    renderer.programs[mode] = &materials[mode];
  }
  for (int slot = 0; slot < 6; ++slot) {
    const qvsvm_sample::Picture face = qvsvm_sample::CubeFace(slot);
    QVX_IMAGE img{};
    QVX_IMAGE_Init(&img, (uint32_t)face.w, (uint32_t)face.h, QVX_FOURCC('R', 'G', 'B', 'A'),
                   const_cast<uint8_t*>(face.rgba.data()));
    ASSERT_EQ(renderer.env_map.SetImage(&img, slot), 1);
  }
  ASSERT_EQ(renderer.SetModel(&car.vehicle), 1);
  renderer.shell.color = {0.15f, 0.25f, 0.75f, 1};
  renderer.windshields.color = {0.3f, 0.5f, 0.6f, 0.6f};
  car.input.wheel_angles[0] = car.input.wheel_angles[1] = 0.35f;

  const float eye[3] = {4200, 7600, 3600}, at[3] = {0, 2000, 500};
  renderer.SetViewMatrix(Mat4Product(Perspective(0.7f, 320.0f / 240, 500, 30000), LookAt(eye, at)));
  renderer.SetViewPosition({eye[0], eye[1], eye[2]});
  glViewport(0, 0, kW, kH);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  std::vector<uint8_t> shaded[2];
  for (int mode : {QV_SHADE_PHONG, QV_SHADE_REFLECT}) {
    renderer.shading_mode = mode;
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.85f, 0.88f, 0.92f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer.Draw(nullptr, true);
    glDisable(GL_DEPTH_TEST);
    std::vector<uint8_t>& px = shaded[mode == QV_SHADE_REFLECT];
    px.resize((size_t)kW * kH * 4);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    Dump(mode == QV_SHADE_REFLECT ? "vehicle_reflect" : "vehicle_phong");
  }
  // the paint shows, brighter where it faces the light, and the reflection changes it
  int shell_pixels = 0, brightest = 0, darkest = 255, changed = 0;
  for (size_t i = 0; i < shaded[1].size(); i += 4) {
    const int r = shaded[1][i], g = shaded[1][i + 1], b = shaded[1][i + 2];
    if (b > r + 40 && b > g + 20) {
      ++shell_pixels;
      brightest = std::max(brightest, b), darkest = std::min(darkest, b);
    }
    changed += std::abs(r + g + b - shaded[0][i] - shaded[0][i + 1] - shaded[0][i + 2]) > 12;
  }
  EXPECT_GT(shell_pixels, kW * kH / 20);
  EXPECT_GT(brightest - darkest, 40);
  EXPECT_GT(changed, shell_pixels / 4);
  EXPECT_FALSE(log.contains_text('X', "gl_assert!")) << log.dump();
}

}  // namespace
