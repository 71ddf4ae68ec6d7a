// Built-in programs, the two-dimensional camera views and the curve overlay, drawn headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_fixture.h"
#include "qvsvm_bezier.h"
#include "qvsvm_shaders.h"
#include "qvsvm_view2d.h"

namespace {

// The height also serves as the display height given to the views, so a rectangle of kH + 1 = 97
// rows is just too tall for them.
constexpr int kW = 128, kH = 96;

const tag_mat4_t kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// A camera whose whole image is one colour, uploaded as its texture.
struct FlatCamera {
  // img is set up on this buffer and cam.image points at the img beside it, so an object has to
  // stay where it was built: a copy's camera would still point at the first object's image.
  std::vector<uint8_t> px;
  QVX_IMAGE img{};
  TGLTexture2D tex;
  TQVCamera cam;
  FlatCamera(uint8_t r, uint8_t g, uint8_t b, int w = 64, int h = 40) : px((size_t)w * h * 4) {
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = 255;
    }
    QVX_IMAGE_Init(&img, (uint32_t)w, (uint32_t)h, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
    tex.SetImage(&img, -1);
    // Acts on the bound texture, so it counts on SetImage leaving tex bound.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);  // complete without mipmaps
    QVX_IMAGE_SetTextureName(&img, (int32_t)tex.GetHandle());
    cam.image = &img;
    cam.Update();
  }
};

class View2d : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Open(kW, kH)) << gl.error;
    // A fatal failure in SetUp keeps the test body from running, so no test draws without a
    // context or with program 0.
    ASSERT_NE(general_name = GetBuiltinShaderProgram("general"), 0u);
    general.SetHandle(general_name);
    general.Analyze();
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Declared first and therefore destroyed last, so the context object outlives general.
  GlHeadless gl;
  qvx_test::LogCapture log;
  uint32_t general_name = 0;
  TGLProgram general;
};

TEST_F(View2d, BuiltinProgramsByExactName) {
  for (const char* name : {"cam", "tocam", "general", "fbo"}) {
    const uint32_t p = GetBuiltinShaderProgram(name);
    EXPECT_NE(p, 0u) << name << log.dump();
    // A repeated lookup has to answer the same program name, not a second build.
    EXPECT_EQ(GetBuiltinShaderProgram(name), p) << name;
  }
  EXPECT_EQ(GetBuiltinShaderProgram("general"), general_name);
  // The match is exact: another case, a trailing blank or a mere prefix finds nothing and answers
  // 0.
  for (const char* name : {"Cam", "cam ", "", "gen"}) EXPECT_EQ(GetBuiltinShaderProgram(name), 0u) << name;
  EXPECT_EQ(GetBuiltinShaderProgram(nullptr), 0u);
}

TEST_F(View2d, CalibViewShowsEachCameraInItsQuarter) {
  FlatCamera cams[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  TQVCamera* list[4] = {&cams[0].cam, &cams[1].cam, &cams[2].cam, &cams[3].cam};
  CAM_VIEW_2D_PARAMS p{};
  p.view = kIdentity;
  p.program = &general;
  p.display_height = kH;
  p.quad_size = {64, 40};
  // a rectangle as wide as one camera image: each quarter quad fills its quarter
  const float rect[4] = {0, 0, 64, 40};
  // The pixels expected below are the plain camera colours, so the global colour is set to white.
  const tag_vec4_f32 white = {1, 1, 1, 1};
  general.Uniform("uGlobalColor", 1, &white);
  // Off by default in GL, so finding it on after the call shows that the view kept the caller's
  // setting.
  glEnable(GL_CULL_FACE);
  tag_mat4_t proj;
  ShowCalibCamView(&proj, rect, list, &p);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  gl_dump_png(qvx_test::test_path("view2d_calib.png"), kW, kH, 4);
  // GL rows run bottom-up: the top quarters are rows 20 .. 39
  EXPECT_EQ(gl_read_pixel(16, 30), rgba_word(255, 0, 0, 255));
  // Each sample is the middle of a 32 x 20 quarter: columns 32 .. 63 give x 48, rows 20 .. 39 give
  // y 30.
  EXPECT_EQ(gl_read_pixel(48, 30), rgba_word(0, 255, 0, 255));
  EXPECT_EQ(gl_read_pixel(16, 10), rgba_word(0, 0, 255, 255));
  EXPECT_EQ(gl_read_pixel(48, 10), rgba_word(255, 255, 0, 255));
  EXPECT_EQ(gl_read_pixel(100, 60), rgba_word(0, 0, 0, 255));  // outside the rectangle

  const float tall[4] = {0, 0, 64, (float)kH + 1};
  log.clear();
  ShowCalibCamView(&proj, tall, list, &p);
  EXPECT_TRUE(log.contains('X', "Invalid display_height value")) << log.dump();
  // A refused height still has to leave the caller with a usable matrix, the identity, and not the
  // one of the call before.
  EXPECT_EQ(memcmp(&proj, &kIdentity, sizeof proj), 0);
}

TEST_F(View2d, SingleViewStateAndDisplayHeight) {
  FlatCamera cam(10, 200, 30);
  CAM_VIEW_2D_PARAMS p{};
  p.view = kIdentity;
  p.program = &general;
  p.display_height = kH;
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  // The destination alpha factor differs from GL's default of GL_ZERO, so a view that merely reset
  // blending to the defaults would fail the check below.
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_DST_ALPHA, GL_ONE);
  tag_mat4_t proj;
  ShowSingleCamView(&proj, tag_rect_i16{0, 0, kW, kH}, &cam.cam, &p);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  gl_dump_png(qvx_test::test_path("view2d_single.png"), kW, kH, 4);
  // a = w / image width: the image keeps its pixel scale around the centre
  EXPECT_EQ(gl_read_pixel(kW / 2, kH / 2), rgba_word(10, 200, 30, 255));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // Starts as the wrong answer, so a query that writes nothing cannot pass.
  GLboolean mask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_TRUE);
  GLint src = 0, dst_alpha = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_alpha);
  EXPECT_EQ(src, GL_ONE);
  EXPECT_EQ(dst_alpha, GL_ONE);

  log.clear();
  ShowSingleCamView(&proj, tag_rect_i16{0, 0, kW, (int16_t)(kH + 1)}, &cam.cam, &p);
  EXPECT_TRUE(log.contains('X', "Invalid display_height value")) << log.dump();
  EXPECT_EQ(memcmp(&proj, &kIdentity, sizeof proj), 0);
}

TEST_F(View2d, BezierCombOnlyWhenSwitchedOn) {
  show_bezier_crv = false;
  // An unlikely viewport as a marker: with the switch off the call has to return without touching
  // the viewport, the depth test or the pixels.
  glViewport(1, 2, 3, 4);
  glDisable(GL_DEPTH_TEST);
  CallDrawBezier(tag_rect_i16{0, 0, kW, kH}, kH, true);
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[0], 1);
  EXPECT_EQ(vp[3], 4);
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(gl_read_pixel(kW / 2, 2), rgba_word(0, 0, 0, 255));

  show_bezier_crv = true;
  CallDrawBezier(tag_rect_i16{0, 0, kW, kH}, kH, false);
  // The switch is a global, so it goes off again before the checks and later tests in the process
  // start without the overlay.
  show_bezier_crv = false;
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  gl_dump_png(qvx_test::test_path("view2d_bezier.png"), kW, kH, 4);
  // the comb shades under the curve (lowest at y -1 in the middle), nothing above it
  const std::vector<uint8_t> row = gl_read_rgba(0, 2, kW, 1);
  int red = 0;
  // Counts the pure red pixels of the row, each comparison adding 0 or 1; more than 32 of the 128
  // columns have to be shaded.
  for (int x = 0; x < kW; ++x) red += row[(size_t)x * 4] == 255 && row[(size_t)x * 4 + 1] == 0;
  EXPECT_GT(red, kW / 4);
  EXPECT_EQ(gl_read_pixel(kW / 2, kH - 4), rgba_word(0, 0, 0, 255));
  glDisable(GL_DEPTH_TEST);
}

}  // namespace
