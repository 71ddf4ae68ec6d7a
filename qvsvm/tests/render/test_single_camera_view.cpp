// The single-camera view: its projection extent and quad, the view matrix that centres a
// ground point and turns an alignment line into a screen direction, and on llvmpipe the GL
// state ShowSingleCamView keeps and its refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "capture/qvsvm_capture.h"
#include "gl_headless.h"
#include "log_capture.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "render/qvsvm_view_2d.h"
#include "scene/qvsvm_camera.h"
#include "scene_test_support.h"

namespace {

using qvsvm_test::SizedDevice;

// The rear camera of the scene tests over a 1280 x 800 image.
struct RearCamera {
  explicit RearCamera(int w = 1280, int h = 800) : device(w, h) {
    qvsvm_test::apply_case(&camera, qvsvm_test::kCameraCases[1], &device.device);
  }
  SizedDevice device;
  TQVCamera camera;
};

// A ground point's place on the view quad: device pixels from the camera model, then the
// quad's units (2 / image width per pixel, y up from the image's middle).
vec2_f32 quad_point(const TQVCamera& c, float x, float y, float W, float H) {
  const float in[2] = {x, y};
  float px[2];
  c.MapPhyToStdCoord(px, 8, in, 8, 1, 2);
  const float dx = px[0] * c.inv_area[0], dy = px[1] * c.inv_area[1];
  return {(dx - W / 2) * 2 / W, (H / 2 - dy) * 2 / W};
}

vec2_f32 apply(const mat4_t& m, vec2_f32 p, float w = 1) {
  return {m.m[0] * p.x + m.m[4] * p.y + m.m[12] * w, m.m[1] * p.x + m.m[5] * p.y + m.m[13] * w};
}

SingleCamViewParams placement(float dir_x, float dir_y, float scale) {
  return {{300, -2500, 0}, {-900, -1800, 0}, {1100, -2100, 0}, {0, 0}, {dir_x, dir_y}, {scale, scale}, 0};
}

// Every case in a context of its own: ShowSingleCamView needs one, the rest do not mind.
struct SingleCameraViewGl : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(gl.Open(64, 64)) << gl.error; }
  void TearDown() override {
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    ReleaseRenderResources();  // the shared quad buffer got a name in this context
    gl.Close();
  }
  SingleCamView view(int display_height) {
    SingleCamView v{};
    v.matrix = Mat4Identity();
    v.display_height = display_height;
    v.static_lines = v.dynamic_lines = v.sweep_lines = 1;
    return v;
  }
  GlHeadless gl;
};
using SingleCameraView = SingleCameraViewGl;

TEST_F(SingleCameraView, ExtentAndQuadHalfHeight) {
  const SingleCamExtent x = SingleCamViewExtent(640, 480, 1280);
  EXPECT_FLOAT_EQ(x.f, 0.5f);
  EXPECT_FLOAT_EQ(x.e, 0.375f);
  RearCamera rear(1280, 720);
  EXPECT_FLOAT_EQ(SingleCamQuadHalfHeight(&rear.camera, 0), 0.5625f);
  EXPECT_FLOAT_EQ(SingleCamQuadHalfHeight(&rear.camera, 1280u | 765u << 16), 765.0f / 1280);
}

TEST_F(SingleCameraView, ScaleOnlyKeepsTheTranslationColumn) {
  mat4_t m = Mat4Product(Mat4Translation(7, -3, 2), Mat4Diagonal(1.5f, 1, 1));
  const mat4_t before = m;
  SingleCamViewParams p{};
  p.mode = 1;
  p.scale[0] = 2, p.scale[1] = 3;
  BuildSingleCamViewMatrix(&m, nullptr, &p);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(m.m[r], before.m[r] * 2);
    EXPECT_EQ(m.m[4 + r], before.m[4 + r] * 3);
    EXPECT_EQ(m.m[8 + r], before.m[8 + r]);
    EXPECT_EQ(m.m[12 + r], before.m[12 + r]) << "translation column";
  }
  p.mode = 2;
  BuildSingleCamViewMatrix(&m, nullptr, &p);
  EXPECT_EQ(m.m[0], before.m[0] * 2) << "mode 2 leaves the matrix";
}

TEST_F(SingleCameraView, CoincidentLineEndsGiveNoRotation) {
  RearCamera rear;
  SingleCamViewParams p = placement(0, 1, 2);
  for (int k = 0; k < 3; ++k) p.line_end[k] = p.line_start[k];
  mat4_t m = Mat4Identity();
  BuildSingleCamViewMatrix(&m, &rear.camera, &p);
  EXPECT_FLOAT_EQ(m.m[0], 2);
  EXPECT_FLOAT_EQ(m.m[5], 2);
  EXPECT_EQ(m.m[1], 0);
  EXPECT_EQ(m.m[4], 0);
}

// The centre ground point lands on the viewport's centre and the alignment line runs in the
// asked screen direction (y down), whatever the scale.
TEST_F(SingleCameraView, CentresTheGroundPointAndTurnsTheLine) {
  RearCamera rear;
  struct Case {
    float dir_x, dir_y, scale;
  };
  for (const Case c : {Case{1, 0, 1}, Case{-1, 0, 0.8f}, Case{0, 1, 1.5f}, Case{1, -1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.dir_x << ", " << c.dir_y << " x" << c.scale);
    const SingleCamViewParams p = placement(c.dir_x, c.dir_y, c.scale);
    mat4_t m = Mat4Identity();
    BuildSingleCamViewMatrix(&m, &rear.camera, &p);
    const vec2_f32 centre = apply(m, quad_point(rear.camera, p.centre[0], p.centre[1], 1280, 800));
    EXPECT_NEAR(centre.x, 0, 1e-5);
    EXPECT_NEAR(centre.y, 0, 1e-5);
    const vec2_f32 a = quad_point(rear.camera, p.line_start[0], p.line_start[1], 1280, 800);
    const vec2_f32 b = quad_point(rear.camera, p.line_end[0], p.line_end[1], 1280, 800);
    const vec2_f32 v = apply(m, {b.x - a.x, b.y - a.y}, 0);
    const double len = std::hypot(v.x, v.y), want = std::hypot(c.dir_x, c.dir_y);
    EXPECT_NEAR(v.x / len, c.dir_x / want, 1e-5);
    EXPECT_NEAR(-v.y / len, c.dir_y / want, 1e-5) << "screen y runs down";
  }
}

// A camera whose device has no image: a warning, and the matrix stays as it was instead of
// taking NaN.
TEST_F(SingleCameraView, CameraWithoutAnImageLeavesTheMatrix) {
  RearCamera rear(0, 0);
  const SingleCamViewParams p = placement(1, 0, 1);
  mat4_t m = Mat4Translation(1, 2, 3);
  const mat4_t before = m;
  qvx_test::LogCapture log;
  BuildSingleCamViewMatrix(&m, &rear.camera, &p);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], before.m[i]) << i;
  EXPECT_TRUE(log.contains('!', "Camera without a capture image")) << log.dump();
}

// Culling, the blend factors, the depth mask and a depth test that was off come back.
TEST_F(SingleCameraView, ShowSingleCamViewRestoresTheGlState) {
  RearCamera rear;
  glEnable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_DST_ALPHA, GL_ONE_MINUS_SRC_COLOR);
  mat4_t out{};
  const SingleCamView v = view(64);
  ShowSingleCamView(&out, {0, 0, 64, 48}, &rear.camera, &v);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  GLboolean mask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_TRUE(mask);
  GLint f[4];
  glGetIntegerv(GL_BLEND_SRC_RGB, &f[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &f[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &f[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &f[3]);
  EXPECT_EQ(f[0], GL_ONE);
  EXPECT_EQ(f[1], GL_ZERO);
  EXPECT_EQ(f[2], GL_DST_ALPHA);
  EXPECT_EQ(f[3], GL_ONE_MINUS_SRC_COLOR);
  // the combined matrix: the projection of a 64 x 48 viewport on a 1280 wide image
  const SingleCamExtent x = SingleCamViewExtent(64, 48, 1280);
  EXPECT_FLOAT_EQ(out.m[0], 1 / x.f);
  EXPECT_FLOAT_EQ(out.m[5], 1 / x.e);
}

// A viewport taller than the display, or a camera without an image: the warning, the identity,
// culling as it was.
TEST_F(SingleCameraView, RefusalsAnswerTheIdentity) {
  RearCamera rear, blind(0, 0);
  struct Case {
    TQVCamera* camera;
    int display_height;
    const char* warning;
  };
  for (const Case c : {Case{&rear.camera, 40, "Invalid display_height value"},
                       Case{&blind.camera, 64, "Single-camera view without a camera image"}}) {
    SCOPED_TRACE(c.warning);
    glEnable(GL_CULL_FACE);
    qvx_test::LogCapture log;
    mat4_t out = Mat4Diagonal(3, 3, 3);
    const SingleCamView v = view(c.display_height);
    EXPECT_EQ(ShowSingleCamView(&out, {0, 0, 64, 48}, c.camera, &v), &out);
    EXPECT_TRUE(log.contains('!', c.warning)) << log.dump();
    const mat4_t id = Mat4Identity();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out.m[i], id.m[i]) << i;
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  }
}

}  // namespace
