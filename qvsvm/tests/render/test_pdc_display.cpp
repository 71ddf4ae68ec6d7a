// The parking-sensor display on GL: the zones of DrawPdcs seen from above (hidden from
// 1200 mm, coloured by distance, placed on the sensors' paths), the mirrored 2D rear view, and
// the flat display items rebuilt from their levels and drawn from the project's own atlas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gl_fixture.h"
#include "model/qvsvm_model.h"
#include "qvsvm_dpgl_set.h"
#include "qvsvm_pdc_set.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_render.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "render_test_support.h"
#include "sample_atlas.h"

namespace {

constexpr float kZoneHalf = 120;  // mm: each zone is a square this far around its centre

void AddVertex(QVX_POLY_MODEL* m, float x, float y, float z) {
  const int32_t at = qv::rcm_length(m->vertices);
  auto* v = static_cast<QVX_POLY_VERTEX*>(qv::rcm_insert(&m->vertices, at, 1, sizeof(QVX_POLY_VERTEX)));
  *v = QVX_POLY_VERTEX{{x, y, z}, {0, 0, 1}, {255, 255, 255, 255}};
}

void AddTriangles(QVX_POLY_MODEL* m, std::initializer_list<uint32_t> indices) {
  auto* i = static_cast<uint32_t*>(
      qv::rcm_insert(&m->indices, qv::rcm_length(m->indices), (int32_t)indices.size(), sizeof(uint32_t)));
  for (uint32_t k : indices) *i++ = k;
}

// Model units are millimetres (s = 1). Tire i is a box around its centre; each zone mesh is
// a square that the zone matrices (base x 0.08) turn into a square around the zone's
// position: a vertex at (c + q) / 0.08 lands on q.
struct ZoneCar {
  QV_VEHICLE_SPEC spec = qvsvm_test::SmallCarSpec();
  QV_VEHICLE_INPUT input{};
  QV_PDC_LAYOUT layout{};
  TQVVehicle vehicle{&spec, &input, &layout};

  ZoneCar() {
    const float bbox[6] = {-900, 0, 0, 900, 4000, 1400};
    std::memcpy(vehicle.bbox, bbox, sizeof bbox);
    for (vec3_f32& k : layout.scale_pdc) k = {1, 1, 1};
    for (uint16_t& d : input.pdc_distance) d = 5000;
    for (int i = 0; i < 4; ++i) {
      const float c[3] = {i % 2 ? -750.0f : 750.0f, i < 2 ? 3300.0f : 800.0f, 300};
      QVX_POLY_MODEL* tire = &vehicle.mesh[QV_MESH_TIRES + i];
      AddVertex(tire, c[0] - 100, c[1] - 300, c[2] - 300);
      AddVertex(tire, c[0] + 100, c[1] + 300, c[2] + 300);
      AddVertex(tire, c[0] + 100, c[1] - 300, c[2] + 300);
      AddTriangles(tire, {0, 1, 2});
      for (int group = 0; group < 3; ++group) {
        QVX_POLY_MODEL* zone = &vehicle.mesh[QV_MESH_PDC_FRONT + 4 * group + i];
        for (int k = 0; k < 4; ++k)
          AddVertex(zone, (c[0] + (k & 1 ? kZoneHalf : -kZoneHalf)) / 0.08f,
                    (c[1] + (k & 2 ? kZoneHalf : -kZoneHalf)) / 0.08f, c[2] / 0.08f);
        AddTriangles(zone, {0, 1, 2, 1, 3, 2});
      }
    }
  }
};

// Constant colour of the zones, as drawn, without lighting.
const char* kZoneVertex = R"(
attribute vec3 aPosition;
attribute vec4 aColor;
uniform mat4 uProjection;
uniform mat4 uModel;
varying vec4 vColor;
void main() {
  vColor = aColor;
  gl_Position = uProjection * uModel * vec4(aPosition, 1.0);
}
)";
const char* kZoneFragment = R"(
precision mediump float;
varying vec4 vColor;
void main() { gl_FragColor = vColor; }
)";

// Seen from above: screen x = (x + 3200) / 20, screen y = (y + 1600) / 20 over 320 x 400 pixels.
constexpr int kW = 320, kH = 400;
constexpr float kMm = 20, kX0 = -3200, kY0 = -1600;

tag_mat4_t TopView() {
  tag_mat4_t m{};
  m.m[0] = 2.0f / (kW * kMm);
  m.m[12] = -1.0f - 2.0f * kX0 / (kW * kMm);
  m.m[5] = 2.0f / (kH * kMm);
  m.m[13] = -1.0f - 2.0f * kY0 / (kH * kMm);
  m.m[10] = -1.0f / 5000;
  m.m[15] = 1;
  return m;
}

class PdcZoneDrawing : public gltest::SizedFixture<kW, kH> {
 protected:
  void SetUp() override {
    SizedFixture::SetUp();
    ASSERT_EQ(program.Build(kZoneVertex, kZoneFragment), 1) << log.dump();
    renderer = std::make_unique<TQVVehicleRenderer>();
    for (TGLProgram*& p : renderer->programs) p = &program;
    ASSERT_EQ(renderer->SetModel(&car.vehicle), 1);
    renderer->SetViewMatrix(TopView());
    glViewport(0, 0, kW, kH);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
  }
  void TearDown() override {
    renderer.reset();
    SizedFixture::TearDown();
  }
  uint32_t At(float x, float y) {
    uint8_t px[4];
    glReadPixels((int)((x - kX0) / kMm), (int)((y - kY0) / kMm), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return rgba_word(px[0], px[1], px[2], px[3]);
  }
  uint32_t At(const vec3_f32& p) { return At(p.x, p.y); }

  ZoneCar car;
  TGLProgram program;
  std::unique_ptr<TQVVehicleRenderer> renderer;
};

// Colours within one step per channel: 0.5 may round either way.
bool Same(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
    if (d < -1 || d > 1) return false;
  }
  return true;
}

const uint32_t kRed = rgba_word(255, 0, 0, 128), kOrange = rgba_word(255, 128, 0, 128),
               kGreen = rgba_word(0, 255, 0, 128), kNone = rgba_word(0, 0, 0, 0);

// Front centre-left and centre-right with zero offsets: at -+0.2 fw, F + d; colour by distance,
// hidden from 1200 on.
TEST_F(PdcZoneDrawing, FrontCentreZonesByDistance) {
  const float fw = car.spec.front_wheel_track, F = car.spec.length + 0.3f * car.spec.tire_width;
  struct {
    uint16_t d;
    uint32_t colour;
  } cases[] = {{309, kRed}, {310, kOrange}, {649, kOrange}, {650, kGreen}, {1199, kGreen}, {1200, kNone}};
  for (const auto& c : cases) {
    car.input.pdc_distance[1] = car.input.pdc_distance[2] = c.d;
    Clear();
    EXPECT_EQ(renderer->DrawPdcs(nullptr, 0), 1);
    EXPECT_PRED2(Same, At(-0.2f * fw, F + c.d), c.colour) << c.d;
    EXPECT_PRED2(Same, At(0.2f * fw, F + c.d), c.colour) << c.d;
    EXPECT_PRED2(Same, At(0, F + c.d), kNone) << "the two zones stand apart";
    const vec3_f32 p = PdcZonePosition(&car.spec, &car.layout, 0, 1, c.d);
    EXPECT_FLOAT_EQ(p.z, 366);
  }
  Dump("pdc_front_centre");
  EXPECT_FALSE(log.contains_text('X', "gl_assert!")) << log.dump();
}

// All four groups at once: each zone where the placement puts it; sensors without a mesh are
// skipped.
TEST_F(PdcZoneDrawing, EveryGroupOnItsSensorPaths) {
  const uint16_t d[12] = {200, 400, 600, 800, 1000, 300, 700, 1100, 250, 500, 900, 1150};
  std::memcpy(car.input.pdc_distance, d, sizeof d);
  car.layout.front_path_dir[0] = car.layout.front_path_dir[3] = 10;
  car.layout.rear_pos[2] = {100, 50, 0};
  Clear();
  for (int g = 0; g < kPdcGroupCount; ++g) renderer->DrawPdcs(&program, g);
  for (int g = 0; g < kPdcGroupCount; ++g)
    for (int i = 0; i < 4; ++i) {
      const float dist = d[PdcDistanceIndex(g, i)];
      EXPECT_PRED2(Same, At(PdcZonePosition(&car.spec, &car.layout, g, i, dist)),
                   PdcZoneColor(dist).y == 1  ? kGreen
                   : PdcZoneColor(dist).y > 0 ? kOrange
                                              : kRed)
          << g << "/" << i;
    }
  Dump("pdc_all_groups");
  qv::rcm_free(&car.vehicle.mesh[QV_MESH_PDC_SIDE + 1].indices);
  renderer->SetModel(&car.vehicle);
  Clear();
  renderer->DrawPdcs(&program, 2);
  EXPECT_PRED2(Same, At(PdcZonePosition(&car.spec, &car.layout, 2, 1, d[9])), kNone);
  EXPECT_PRED2(Same, At(PdcZonePosition(&car.spec, &car.layout, 2, 0, d[8])), kRed);
}

// The mirrored rear view: the left rear position shows the right rear sensor (d7) and the
// right position the left one (d4).
TEST_F(PdcZoneDrawing, RearViewSwapsTheSides) {
  car.input.pdc_distance[4] = 300;   // rear left: red
  car.input.pdc_distance[7] = 1000;  // rear right: green
  const vec3_f32 left_at_300 = PdcZonePosition(&car.spec, &car.layout, 1, 0, 300);
  const vec3_f32 right_at_1000 = PdcZonePosition(&car.spec, &car.layout, 1, 3, 1000);
  const vec3_f32 left_at_1000 = PdcZonePosition(&car.spec, &car.layout, 1, 0, 1000);
  const vec3_f32 right_at_300 = PdcZonePosition(&car.spec, &car.layout, 1, 3, 300);
  Clear();
  renderer->DrawPdcs(nullptr, 1);
  EXPECT_PRED2(Same, At(left_at_300), kRed);
  EXPECT_PRED2(Same, At(right_at_1000), kGreen);
  Dump("pdc_rear");
  Clear();
  EXPECT_EQ(renderer->DrawPdcs_2DRearView(nullptr, 1), 1);
  EXPECT_PRED2(Same, At(left_at_1000), kGreen);
  EXPECT_PRED2(Same, At(right_at_300), kRed);
  EXPECT_PRED2(Same, At(left_at_300), kNone);
  Dump("pdc_rear_mirrored");
}

// The flat display: levels 0 leave the renderer empty; items 6 and 7 take one sprite; drawn
// from atlas A each item shows its level's colour where its arc crosses its middle.
class PdcDisplay2D : public gltest::SizedFixture<200, 300> {};

TEST_F(PdcDisplay2D, LevelsBuildTheItems) {
  // "general_2d" of the frame renderer: the first program the process hands over
  TGLProgram* p = Program();
  ASSERT_EQ(GetProgram(p), p);
  SetPdcAtlasSize(qvsvm_sample::kAtlasWidth, qvsvm_sample::kAtlasAHeight);
  const int32_t none[8] = {};
  EXPECT_EQ(UpdatePdcDisplay2D(none), 1);
  EXPECT_EQ(PdcDisplayRenderer().VertexCount(), 0);
  EXPECT_EQ(PdcDisplayRenderer().commands.GetCount(), 0);

  const int32_t levels[8] = {0, 3, 0, 0, 1, 0, 2, 2};
  EXPECT_EQ(UpdatePdcDisplay2D(levels), 1);
  EXPECT_EQ(PdcDisplayRenderer().commands.GetCount(), 4);
  EXPECT_GT(PdcDisplayRenderer().VertexCount(), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(PdcDisplayLevel(i), levels[i]);
  const TDPGL& six = PdcDisplayItem(6);
  const TDPGL& seven = PdcDisplayItem(7);
  ASSERT_EQ(qv::rcm_length(six.lateral), 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_FLOAT_EQ(six.lateral[k].texcoord, seven.lateral[k].texcoord) << k;
    EXPECT_FLOAT_EQ(six.longitudinal[k].texcoord, seven.longitudinal[k].texcoord) << k;
  }
  EXPECT_FLOAT_EQ(six.lateral[0].texcoord, 1613.0f / 2048);
  EXPECT_EQ(qv::rcm_length(PdcDisplayItem(0).lateral), 0) << "level 0 leaves the item empty";

  // the default description places them: rear overhang 1100, length 4975
  const qvsvm_sample::Picture atlas = qvsvm_sample::AtlasA();
  TGLTexture2D texture;
  QVX_IMAGE img{};
  QVX_IMAGE_Init(&img, (uint32_t)atlas.w, (uint32_t)atlas.h, QVX_FOURCC('R', 'G', 'B', 'A'),
                 const_cast<uint8_t*>(atlas.rgba.data()));
  ASSERT_EQ(texture.SetImage(&img, -1), 1);
  // 40 mm per pixel, x from -4000, y from -3000
  tag_mat4_t view{};
  view.m[0] = 2.0f / (200 * 40), view.m[12] = -1 + 2.0f * 4000 / (200 * 40);
  view.m[5] = 2.0f / (300 * 40), view.m[13] = -1 + 2.0f * 3000 / (300 * 40);
  view.m[10] = 1, view.m[15] = 1;
  p->Uniform("uProjection", 1, &view);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  Clear(rgba_word(40, 40, 40, 255));
  glActiveTexture(GL_TEXTURE0);
  texture.Bind();
  DrawCommandList(&PdcDisplayRenderer().commands);
  Dump("pdc_display_2d");
  // item rectangles measured from the rear axle (y = overhang): 800 mm right of the middle
  // (clear of the small items) the arcs run a third of the way down from the first corner of
  // the front items and two thirds of the way down for the rear ones
  const float o = 1100, Lv = 4975;
  auto at = [&](float x, float y) {
    uint8_t px[4];
    glReadPixels((int)((x + 4000) / 40), (int)((y + 3000) / 40), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return rgba_word(px[0], px[1], px[2], px[3]);
  };
  const float front_y0 = o + Lv - o + 1650 - 400, rear_y0 = o - o + 400;
  EXPECT_EQ(at(800, front_y0 - 1650 * 34.0f / 111), rgba_word(235, 40, 30, 255)) << "item 1 at level 3";
  EXPECT_EQ(at(800, rear_y0 - 1650 * 77.0f / 111), rgba_word(60, 200, 70, 255)) << "item 4 at level 1";
  EXPECT_EQ(at(-1500, front_y0 - 800), rgba_word(40, 40, 40, 255)) << "item 0 is off";
  EXPECT_FALSE(log.contains_text('X', "gl_assert!")) << log.dump();
}

}  // namespace
