// Guide-line layers, the bumper-eraser curve and the renderer's base state on llvmpipe: a
// guide-line grid filled into the line renderer by hand and drawn through the project's
// "general_2d" program over a white atlas, in pixel coordinates.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gl_headless.h"
#include "log_capture.h"
#include "qvsvm_view_modes.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_dpgl.h"
#include "test_dir.h"

namespace {

constexpr int kSide = 64;

std::string shader_file(const std::string& name) {
  std::ifstream f(std::string(QVSVM_SHADER_DIR) + "/" + name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

tag_mat4_t pixel_projection() {
  tag_mat4_t m{};
  m.m[0] = m.m[5] = 2.0f / kSide;
  m.m[10] = m.m[15] = 1;
  m.m[12] = m.m[13] = -1;
  return m;
}

bool lit(int x, int y) { return (gl_read_pixel(x, y) & 0xFFFFFF) != 0; }

struct GuideLineDrawing : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(gl.Open(kSide, kSide)) << gl.error;
    ASSERT_EQ(program.Build(shader_file("general_2d.vert").c_str(), shader_file("general.frag").c_str()), 1);
    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    const uint8_t px[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GuideLineLayers& g = GuideLines();
    g.atlas_a = g.atlas_b = white;
    glEnable(GL_BLEND);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    GuideLineLayers& g = GuideLines();
    for (TDPGL_Renderer* r : {&g.line, &g.sweep, &g.extra}) r->Clear();
    g.atlas_a = g.atlas_b = 0;
    glDeleteTextures(1, &white);
    ReleaseBezierCurve();  // as a core's teardown does: every test has a context of its own
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    gl.Close();
  }
  // A grid over pixels x 16..48, y 8..24 into the renderer, uploaded.
  void fill(TDPGL_Renderer& r) {
    TDPGL grid;
    for (float x : {16.0f, 48.0f}) AddGuideProfilePoint(&grid.lateral, x, 0, 1);
    for (float y : {8.0f, 24.0f}) AddGuideProfilePoint(&grid.longitudinal, y, 0, 1);
    grid.SetMaxEdge(0, 0);
    r.Clear();
    r.SetProgram(&program);
    const int32_t base = r.AddGrid(&grid, nullptr);
    ASSERT_EQ(base, 0);
    grid.FillVertexCoords(static_cast<float*>(r.positions.GetLocalData()) + 2 * base, 8);
    r.Upload();
  }
  DPGL_DRAW_ARGS args(uint8_t dynamic, uint8_t extra) {
    return DPGL_DRAW_ARGS{&program, dynamic,      0,      extra, 0, {1, 1, 1, 1}, pixel_projection(),
                          nullptr,  {0, 0, 1, 1}, &tuning};
  }
  GuideLineParams tuning;  // the host's tuning the lines are drawn under
  GlHeadless gl;
  TGLProgram program;
  GLuint white = 0;
};

}  // namespace

TEST_F(GuideLineDrawing, FilledRendererDrawsItsGridAndTheBlendFunctionIsRestored) {
  fill(GuideLines().line);
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ZERO, GL_ONE);
  DrawDPGL(args(1, 0));
  gl_dump_png(qvx_test::test_path("guide_line_grid.png"), kSide, kSide, 4);
  EXPECT_TRUE(lit(32, 16));
  EXPECT_FALSE(lit(8, 16));
  EXPECT_FALSE(lit(32, 40));
  GLint f[4];
  glGetIntegerv(GL_BLEND_SRC_RGB, &f[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &f[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &f[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &f[3]);
  EXPECT_EQ(f[0], GL_ONE);
  EXPECT_EQ(f[1], GL_ZERO);
  EXPECT_EQ(f[2], GL_ZERO);
  EXPECT_EQ(f[3], GL_ONE);
}

// Nothing is drawn when only the extra layer is on, or while the tuning hides the lines.
TEST_F(GuideLineDrawing, ExtraLayerAloneOrHiddenTuningDrawsNothing) {
  fill(GuideLines().line);
  fill(GuideLines().extra);
  DrawDPGL(args(0, 1));
  EXPECT_FALSE(lit(32, 16));
  tuning.enable = 1;
  tuning.hidden = 1;
  DrawDPGL(args(1, 1));
  EXPECT_FALSE(lit(32, 16));
  tuning.hidden = 0;
  DrawDPGL(args(1, 1));
  EXPECT_TRUE(lit(32, 16));
}

// The area below the curve holds depth 0.5: a quad drawn later at depth 0.5 with the depth
// test shows only above it. Outside engineering mode the curve is computed once.
TEST_F(GuideLineDrawing, BezierCurveHidesLaterLinesBelowItAndComputesOnce) {
  const float red[4] = {1, 0, 0, 1};
  const uint32_t before = BezierCurveBuilds();
  DrawBezierCurve(red, rect_i16{0, 0, kSide, kSide}, kSide);
  DrawBezierCurve(red, rect_i16{0, 0, kSide, kSide}, kSide);
  EXPECT_LE(BezierCurveBuilds() - before, 1u);
  const uint32_t once = BezierCurveBuilds();
  DrawBezierCurve(red, rect_i16{0, 0, kSide, kSide}, kSide);
  EXPECT_EQ(BezierCurveBuilds(), once);
  EXPECT_EQ(gl_read_pixel(32, 1) & 0xFFFFFF, 0x0000FFu);  // bytes R, G, B: red below the curve
  // a white quad over the whole viewport at window depth 0.5 (the curve cleared transparent)
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  TDPGL grid;
  for (float x : {0.0f, (float)kSide}) AddGuideProfilePoint(&grid.lateral, x, 0, 1);
  for (float y : {0.0f, (float)kSide}) AddGuideProfilePoint(&grid.longitudinal, y, 0, 1);
  grid.SetMaxEdge(0, 0);
  TDPGL_Renderer& r = GuideLines().line;
  r.Clear();
  r.SetProgram(&program);
  r.AddGrid(&grid, nullptr);
  grid.FillVertexCoords(r.positions.GetLocalData(), 8);
  r.Upload();
  DrawDPGL(args(1, 0));
  gl_dump_png(qvx_test::test_path("bezier_depth.png"), kSide, kSide, 4);
  EXPECT_FALSE(lit(32, 1));  // below the curve's lowest point (about row 5)
  EXPECT_FALSE(lit(1, 15));  // below its ends (about row 19)
  EXPECT_TRUE(lit(32, 40));  // above it
  EXPECT_TRUE(lit(1, 30));
  glDisable(GL_DEPTH_TEST);
}

// The curve's vertices: 500 points of B(t) = (1-t)^3 P0 + 3t(1-t)^2 P1 + 3t^2(1-t) P2 + t^3 P3
// at t = i / 499, reckoned here in double, each followed by its foot (x, -1, 0).
TEST_F(GuideLineDrawing, BezierCurveVerticesFollowTheCubicDownToTheBottomEdge) {
  const float red[4] = {1, 0, 0, 1};
  DrawBezierCurve(red, rect_i16{0, 0, kSide, kSide}, kSide);
  glDisable(GL_DEPTH_TEST);
  const float* v = BezierCurveVertices();
  const double P[4][3] = {{-1, -0.39, 0}, {-0.5, -1, 0}, {0.5, -1, 0}, {1, -0.39, 0}};
  for (int i = 0; i < 500; ++i) {
    const double t = i / 499.0, u = 1 - t;
    const double w[4] = {u * u * u, 3 * t * u * u, 3 * t * t * u, t * t * t};
    const float* top = v + 6 * i;
    const float* foot = top + 3;
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(top[k], w[0] * P[0][k] + w[1] * P[1][k] + w[2] * P[2][k] + w[3] * P[3][k], 1e-6)
          << "point " << i << " axis " << k;
    ASSERT_EQ(foot[0], top[0]) << i;
    ASSERT_EQ(foot[1], -1.0f) << i;
    ASSERT_EQ(foot[2], 0.0f) << i;
  }
  EXPECT_EQ(v[0], -1.0f);
  EXPECT_EQ(v[1], -0.39f);
  EXPECT_EQ(v[6 * 499], 1.0f);
  EXPECT_EQ(v[6 * 499 + 1], -0.39f);
}

TEST(Renderer, InitRendererSetsTheBaseStateAndAnswersOne) {
  GlHeadless gl;
  ASSERT_TRUE(gl.Open(4, 4)) << gl.error;
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_STENCIL_TEST);
  qvx_test::LogCapture log;
  EXPECT_EQ(InitRenderer(), 1);
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
  EXPECT_EQ(log.size(), 0u) << log.dump();
  gl.Close();
}

// Grids append one after another: each answers its first vertex, its command indexes its own
// vertices, every vertex starts opaque white; a grid past the 16-bit range is refused whole.
TEST(GuideLineRenderer, AppendsGridsWithTheirOwnIndices) {
  TDPGL grid;
  for (float x : {0.0f, 1.0f, 2.0f}) AddGuideProfilePoint(&grid.lateral, x, 0, 1);
  for (float y : {0.0f, 1.0f}) AddGuideProfilePoint(&grid.longitudinal, y, 0, 1);
  grid.SetMaxEdge(0, 0);
  TDPGL_Renderer r;
  const bool on = true;
  EXPECT_EQ(r.AddGrid(&grid, nullptr), 0);
  EXPECT_EQ(r.AddGrid(&grid, &on), 6);
  EXPECT_EQ(r.VertexCount(), 12);
  ASSERT_EQ(r.commands.GetCount(), 2);
  const QVX_RENDER_COMMAND* second = r.commands.GetCommand(1);
  EXPECT_EQ(second->enable, &on);
  ASSERT_EQ(second->count, 12);  // 6 x (N - 1) x (L - 1)
  const uint16_t want[12] = {6, 8, 9, 6, 9, 7, 8, 10, 11, 8, 11, 9};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(second->indice[i], want[i]) << i;
  const auto* tex = static_cast<const DPGL_TEXVERTEX*>(r.texcoords.GetLocalData());
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(tex[k].rgba[0] & tex[k].rgba[1] & tex[k].rgba[2] & tex[k].rgba[3], 255);
  TDPGL wide;
  for (int x = 0; x < 300; ++x) AddGuideProfilePoint(&wide.lateral, (float)x, 0, 1);
  for (int y = 0; y < 219; ++y) AddGuideProfilePoint(&wide.longitudinal, (float)y, 0, 1);
  wide.SetMaxEdge(0, 0);  // 65700 vertices
  qvx_test::LogCapture log;
  EXPECT_EQ(r.AddGrid(&wide, nullptr), -1);
  EXPECT_EQ(r.VertexCount(), 12);
  EXPECT_EQ(r.commands.GetCount(), 2);
  r.Clear();
  EXPECT_EQ(r.VertexCount(), 0);
  EXPECT_EQ(r.commands.GetCount(), 0);
}
