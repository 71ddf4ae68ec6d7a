// The guide-line layers drawn headless: sprite stripes where the grid's lines project, the
// zone colours blended over a known background, and the GL state DrawDPGL leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "qvsvm_dpgl.h"

namespace {

constexpr int kW = 128, kH = 64;
// The view: x (forward) -500 .. 3500 to the right, y (left) -1000 .. 1000 upwards.
constexpr float kX0 = -500, kXSpan = 4000, kY0 = -1000, kYSpan = 2000;

tag_mat4_t view() {
  tag_mat4_t m{};
  m.m[0] = 2.0f / kXSpan;
  m.m[12] = -1.0f - 2.0f * kX0 / kXSpan;
  m.m[5] = 2.0f / kYSpan;
  m.m[13] = -1.0f - 2.0f * kY0 / kYSpan;
  m.m[10] = 1.0f;
  m.m[15] = 1.0f;
  return m;
}

int px_of_x(float x) { return (int)((x - kX0) / kXSpan * kW); }
int py_of_y(float y) { return (int)((y - kY0) / kYSpan * kH); }

// Empties the library's layers while the context that owns their GL names is current.
void reset_layers() {
  DPGL_LAYERS* layers = GetDPGLLayers();
  for (int k = 0; k < 3; ++k) {
    layers->renderers[k] = TDPGL_Renderer();
    layers->overlays[k].Clear();
    layers->overlays[k].binder = &layers->binding_a[k];
    layers->binding_a[k].SetProgram(nullptr);
    layers->binding_b[k].SetProgram(nullptr);
    layers->overlay_vertices[k] = TGLAttribBuffer();
  }
}

// A sprite of two texels: opaque red, then transparent.
void make_stripe_texture(TGLTexture2D* tex) {
  uint8_t px[8] = {255, 0, 0, 255, 0, 0, 0, 0};
  QVX_IMAGE img{};
  QVX_IMAGE_Init(&img, 2, 1, QVX_FOURCC('R', 'G', 'B', 'A'), px);
  ASSERT_EQ(tex->SetImage(&img, -1), 1);
  tex->Bind();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Red bands at 0 .. 1000 and 2001 .. 3000 mm along travel, lateral -500 .. 500.
void stage_stripes(TDPGL* grid, TDPGL_Renderer* r) {
  grid->SetTextureResolution({2, 1});
  grid->L(0, 0).L(1000, 0).L(1001, 1).L(2000, 1).L(2001, 0).L(3000, 0);
  grid->W(-500, 0).W(500, 1);
  ASSERT_EQ(grid->SetMaxEdge(0, 250), 2 * 15);  // three lines inserted into each long gap
  const int base = r->Add(grid, nullptr);
  ASSERT_EQ(base, 0);
  grid->FillVertexCoords(static_cast<float*>(r->pos.GetLocalData()) + 2 * base, 8);
  r->pos.Upload(GL_STATIC_DRAW);
  r->Upload();
}

class DpglDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Open(kW, kH)) << gl.error;
    ASSERT_EQ(line.Build(gltest::kVertexSource, gltest::kTintedFragmentSource), 1);
    ASSERT_EQ(zone.Build(gltest::kFlatVertexSource, gltest::kFlatFragmentSource), 1);
    make_stripe_texture(&tex);
    memset(&params, 0, sizeof params);
    params.projection = view();
  }
  void TearDown() override { reset_layers(); }

  void clear_to(float r, float g, float b) {
    glViewport(0, 0, kW, kH);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Stages the stripes into one of the library's renderers and draws the base layer.
  void draw_base_stripes(TDPGL* grid, const char* png) {
    stage_stripes(grid, &GetDPGLLayers()->renderers[0]);
    clear_to(0, 0, 1);
    glEnable(GL_BLEND);
    params.program = &line;
    params.base_layer = true;
    EXPECT_EQ(DrawDPGL(&params, &tex, nullptr), 1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    gl_dump_png(qvx_test::test_path(png), kW, kH, 4);
  }

  GlHeadless gl;
  TGLProgram line, zone;
  TGLTexture2D tex;  // the stripe sprite
  DPGL_DRAW_PARAMS params;
};

TEST_F(DpglDraw, SpriteStripesLieWhereTheLinesProject) {
  TDPGL grid;
  draw_base_stripes(&grid, "dpgl_stripes.png");

  const uint32_t red = rgba_word(255, 0, 0, 255), blue = rgba_word(0, 0, 255, 255);
  struct Probe {
    float x, y;
    uint32_t expect;
  };
  const Probe probes[] = {
      {100, 0, red},     {900, 400, red},  {500, -450, red},  {1500, 0, blue},
      {1200, 300, blue}, {2500, 0, red},   {2900, -300, red}, {3300, 0, blue},
      {-300, 0, blue},   {500, 800, blue}, {500, -800, blue},
  };
  for (const Probe& p : probes)
    EXPECT_LE(rgba_distance(gl_read_pixel(px_of_x(p.x), py_of_y(p.y)), p.expect), 1) << p.x << " " << p.y;
}

// Bent around a turning centre, the bands follow the arcs: probes placed by a grid with the
// same bending at the bands' middles show red, the gaps between show the background.
TEST_F(DpglDraw, BentStripesFollowTheArc) {
  TDPGL grid;
  grid.ref_point = {0, 400};
  grid.axle_point = {0, 400};
  grid.SetRadius(6000);
  draw_base_stripes(&grid, "dpgl_stripes_bent.png");

  TDPGL probe;
  probe.ref_point = grid.ref_point;
  probe.axle_point = grid.axle_point;
  probe.SetRadius(6000);
  probe.W(-300, 0).W(0, 0).W(300, 0);
  probe.L(300, 0).L(700, 0).L(1500, 0).L(2300, 0).L(2700, 0);
  ASSERT_EQ(probe.SetMaxEdge(0), 15);
  std::vector<tag_vec2_f32> at(15);
  probe.FillVertexCoords(&at[0].x, 8);
  const bool red_band[5] = {true, true, false, true, true};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) {
      const tag_vec2_f32 p = at[(size_t)(i * 5 + j)];
      const uint32_t expect = red_band[j] ? rgba_word(255, 0, 0, 255) : rgba_word(0, 0, 255, 255);
      EXPECT_LE(rgba_distance(gl_read_pixel(px_of_x(p.x), py_of_y(p.y)), expect), 1) << p.x << " " << p.y;
    }
}

TEST_F(DpglDraw, LineLayerUsesTheSecondRendererAndTheGlobalColour) {
  TDPGL grid;
  stage_stripes(&grid, &GetDPGLLayers()->renderers[1]);
  clear_to(0, 0, 0);
  params.program = &line;
  params.base_layer = true;  // the first renderer is empty and draws nothing
  EXPECT_EQ(DrawDPGL(&params, &tex, nullptr), 1);
  EXPECT_EQ(gl_read_pixel(px_of_x(500), py_of_y(0)), rgba_word(0, 0, 0, 255));
  params.base_layer = false;
  params.line_layer = true;
  EXPECT_EQ(DrawDPGL(&params, &tex, nullptr), 1);
  EXPECT_LE(rgba_distance(gl_read_pixel(px_of_x(500), py_of_y(0)), rgba_word(255, 0, 0, 255)), 1);
}

// Three quads side by side, one per overlay list, each drawn with the zone program.
void stage_zones(TGLProgram* program) {
  DPGL_LAYERS* layers = GetDPGLLayers();
  for (int k = 0; k < 3; ++k) {
    const float x0 = (float)k * 1000, x1 = x0 + 1000;
    const float quad[8] = {x0, -500, x1, -500, x0, 500, x1, 500};
    TGLAttribBuffer& vb = layers->overlay_vertices[k];
    memcpy(vb.AppendLocalData(4, 8), quad, sizeof quad);
    vb.Upload(GL_STATIC_DRAW);
    layers->binding_a[k].SetProgram(program);
    layers->binding_a[k].SetBuffer(vb.GetHandle(), 8);
    ASSERT_NE(layers->binding_a[k].AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 2), 0), nullptr);
    QVX_RENDER_COMMAND* c = layers->overlays[k].Add(GL_TRIANGLE_STRIP);
    c->count = 4;
  }
}

TEST_F(DpglDraw, ZoneLayerBlendsRedYellowGreenOverTheBackground) {
  stage_zones(&zone);
  clear_to(0, 0, 1);
  glEnable(GL_BLEND);
  params.zone_layer = true;
  EXPECT_EQ(DrawDPGL(&params, nullptr, nullptr), 1);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  gl_dump_png(qvx_test::test_path("dpgl_zones.png"), kW, kH, 4);
  // 0.3 of the colour over blue: 0.3 x 255 = 76.5, 0.7 x 255 = 178.5; alpha 0.09 + 0.7
  const uint32_t expect[3] = {rgba_word(77, 0, 179, 201), rgba_word(77, 77, 179, 201),
                              rgba_word(0, 77, 179, 201)};
  for (int k = 0; k < 3; ++k)
    EXPECT_LE(rgba_distance(gl_read_pixel(px_of_x((float)k * 1000 + 500), py_of_y(0)), expect[k]), 2) << k;
  EXPECT_EQ(gl_read_pixel(px_of_x(3300), py_of_y(0)), rgba_word(0, 0, 255, 255));
  EXPECT_EQ(gl_read_pixel(px_of_x(500), py_of_y(800)), rgba_word(0, 0, 255, 255));
  // the colour is back to white on the last list's program
  GLfloat colour[4] = {0, 0, 0, 0};
  glGetUniformfv(zone.GetHandle(), zone.GetUniformLocation("uGlobalColor"), colour);
  EXPECT_EQ(colour[0] + colour[1] + colour[2] + colour[3], 4.0f);
}

TEST_F(DpglDraw, ZoneListsWithoutAProgramAreSkipped) {
  stage_zones(&zone);
  DPGL_LAYERS* layers = GetDPGLLayers();
  layers->binding_a[1].SetProgram(nullptr);
  layers->overlays[2].binder = nullptr;
  clear_to(0, 0, 1);
  glEnable(GL_BLEND);
  params.zone_layer = true;
  EXPECT_EQ(DrawDPGL(&params, nullptr, nullptr), 1);
  layers->overlays[2].binder = &layers->binding_a[2];
  EXPECT_LE(rgba_distance(gl_read_pixel(px_of_x(500), py_of_y(0)), rgba_word(77, 0, 179, 201)), 2);
  EXPECT_EQ(gl_read_pixel(px_of_x(1500), py_of_y(0)), rgba_word(0, 0, 255, 255));
  EXPECT_EQ(gl_read_pixel(px_of_x(2500), py_of_y(0)), rgba_word(0, 0, 255, 255));

  // with a camera the lists draw through binding set B, which is empty here: nothing drawn
  TQVCamera cam;
  params.camera = &cam;
  params.program = &line;
  clear_to(0, 0, 1);
  EXPECT_EQ(DrawDPGL(&params, nullptr, nullptr), 1);
  EXPECT_EQ(gl_read_pixel(px_of_x(500), py_of_y(0)), rgba_word(0, 0, 255, 255));
  EXPECT_EQ(layers->overlays[0].binder, &layers->binding_a[0]);
}

struct GlState {
  GLint blend[4], program, active, texture;
  bool operator==(const GlState& o) const {
    return memcmp(blend, o.blend, sizeof blend) == 0 && program == o.program && active == o.active &&
           texture == o.texture;
  }
};

GlState read_state() {
  GlState s{};
  glGetIntegerv(GL_BLEND_SRC_RGB, &s.blend[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &s.blend[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blend[3]);
  glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
  return s;
}

TEST_F(DpglDraw, BlendFactorsRestoredAndOverlayAloneDrawsNothing) {
  TDPGL grid;
  stage_stripes(&grid, &GetDPGLLayers()->renderers[2]);
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_DST_ALPHA, GL_ONE_MINUS_DST_COLOR);
  glActiveTexture(GL_TEXTURE3);
  glUseProgram(zone.GetHandle());
  const GlState before = read_state();

  params.program = &line;
  params.overlay_layer = true;
  clear_to(0, 0, 0);
  EXPECT_EQ(DrawDPGL(&params, &tex, nullptr), 0);
  EXPECT_TRUE(read_state() == before);
  EXPECT_EQ(gl_read_pixel(px_of_x(500), py_of_y(0)), rgba_word(0, 0, 0, 255));
  EXPECT_EQ(DrawDPGL(nullptr, &tex, nullptr), 0);

  // with another layer set, the overlay renderer draws too and the blend factors come back
  params.base_layer = true;
  EXPECT_EQ(DrawDPGL(&params, &tex, nullptr), 1);
  const GlState after = read_state();
  EXPECT_EQ(memcmp(after.blend, before.blend, sizeof before.blend), 0);
  EXPECT_LE(rgba_distance(gl_read_pixel(px_of_x(500), py_of_y(0)), rgba_word(255, 0, 0, 255)), 1);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
