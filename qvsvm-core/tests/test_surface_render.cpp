// One projection surface drawn headless with the lens uniforms, textured by a synthetic front
// camera image: every sampled pixel shows what the CPU camera model sees at its floor point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "log_capture.h"
#include "qvsvm_surface.h"
#include "scene.h"
#include "test_dir.h"

namespace {

const char* kCamVertex = R"(
attribute vec4 in_position;
attribute vec4 in_color;
uniform mat4 uProjection;
uniform mat4 uCameraPosition;
varying vec4 out_position;
varying vec4 out_color;
void main() {
  out_position = uCameraPosition * in_position;
  out_color = in_color;
  gl_Position = uProjection * in_position;
}
)";

// The lens mapping per fragment; blending is off, so the blend weight in alpha is dropped.
const char* kCamFragment = R"(
precision highp float;
uniform sampler2D uTexture0;
uniform vec2 uMapA;
uniform vec2 uMapB;
uniform vec4 uCrv;
varying vec4 out_position;
varying vec4 out_color;
void main() {
  float a = acos(normalize(out_position).z);
  float r = dot(vec4(a, a * a, a * a * a, a * a * a * a), uCrv);
  vec2 t = r * normalize(out_position.xy) * uMapA + uMapB;
  gl_FragColor = vec4(texture2D(uTexture0, t).rgb * out_color.rgb, 1.0);
}
)";

constexpr int kSize = 256;
// The view looks straight down on x 3000 .. 9000 (up) and y 3000 .. -3000 (left to right).
constexpr float kX0 = 3000, kY0 = 3000, kSpan = 6000;

tag_mat4_t top_down() {
  tag_mat4_t m{};
  m.m[4] = -2.0f / kSpan;  // clip x from -y
  m.m[12] = 0.0f;
  m.m[1] = 2.0f / kSpan;  // clip y from x
  m.m[13] = -1.0f - 2.0f * kX0 / kSpan;
  m.m[15] = 1.0f;
  return m;
}

void floor_point(int px, int py, float* x, float* y) {
  *x = kX0 + ((float)py + 0.5f) / kSize * kSpan;
  *y = kY0 - ((float)px + 0.5f) / kSize * kSpan;
}

TEST(SurfaceRender, TopViewFrontRangeShowsTheCameraImage) {
  GlHeadless gl;
  ASSERT_TRUE(gl.Open(kSize, kSize)) << gl.error;
  qvx_test::LogCapture log;

  // the synthetic front camera and its picture of the floor
  QVX_IMAGE sized = qvx_scene::size_only_image(1280, 800);
  TQVCamera cam;
  qvx_scene::preset_camera(&cam, 0, &sized);
  qvx_scene::Scene scene;
  ASSERT_TRUE(qvx_scene::render(cam, qvx_scene::default_floor(), &scene));
  QVX_IMAGE rgb{};
  ASSERT_GT(QVX_IMAGE_Init(&rgb, 1280, 800, QVX_FOURCC('R', 'G', 'B', ' '), scene.rgb.data()), 0u);
  TGLTexture2D texture;
  ASSERT_EQ(texture.SetImage(&rgb, -1), 1) << log.dump();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);  // no mipmap blur
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  QVX_IMAGE_SetTextureName(&rgb, (int32_t)texture.GetHandle());
  cam.image = &rgb;

  // the top view around the car the scene was made for (x -1000 .. 3700)
  VEH_UNIT car{};
  VEH_UNIT_Init(&car, 4700, 1900, 1500, -1000);
  TOPVIEW_PARAMS_V1 params;
  TOPVIEW_PARAMS_V1_InitDefault(&params);
  TGLAttribBuffer vbo;
  vbo.Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 3), 0)
      .Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 12);
  TGLIndexBuffer ibo;
  uint16_t b[8];
  const int w = BuildTopviewProjSurface(b, &vbo, &ibo, &car, &params, true, true);
  ASSERT_EQ(w, 21);
  VEH_UNIT_Free(&car);

  TGLProgram prog;
  ASSERT_EQ(prog.Build(kCamVertex, kCamFragment), 1) << log.dump();
  prog.Use();
  const tag_mat4_t proj = top_down();
  prog.Uniform("uProjection", 1, &proj);
  prog.Uniform("uTexture0", 0);
  SetLensCalibParams(&prog, &cam, nullptr);
  ASSERT_EQ(cam.BindTexture(), 1);
  ASSERT_EQ(vbo.BindTo(&prog, 16), 2);

  glDisable(GL_BLEND);
  glDisable(GL_DITHER);
  glClearColor(1, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // the front camera's range: quad rows b[0] .. b[3] - 1 and the front ground strips
  const int q = 6 * (w - 1);
  const int start = q * b[0], count = q * (b[3] - b[0]) + 12;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo.GetHandle());
  glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>((uintptr_t)start * 2));
  ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  const std::vector<uint8_t> frame = gl_read_rgba(0, 0, kSize, kSize);
  png_write_rgba_bottom_up(qvx_test::test_path("surface_render_front.png"), kSize, kSize, frame.data());
  qvx_scene::write_png(scene, qvx_test::test_path("surface_render_camera.png"));

  // sample the floor ahead of the loop's front edge (x 4100) that the surface covers
  int samples = 0, strict = 0;
  double error_sum = 0;
  std::vector<uint32_t> colours;
  for (int py = 4; py < kSize; py += 6)
    for (int px = 4; px < kSize; px += 6) {
      float x, y;
      floor_point(px, py, &x, &y);
      const float ay = std::fabs(y);
      const float outward = ay <= 850 ? x - 4100 : std::hypot(x - 4000, ay - 850) - 100;
      if (x < 4600 || outward > 4900) continue;
      const float in[3] = {x, y, 0};
      float c[2];
      QVX_CAMERA_MapPhyToStdCoord(&cam, c, 8, in, 12, 1, 3);
      if (!(c[0] > 3 && c[0] < 1277 && c[1] > 3 && c[1] < 797)) continue;
      const uint8_t* got = &frame[(size_t)(py * kSize + px) * 4];
      ASSERT_FALSE(got[0] == 255 && got[1] == 0 && got[2] == 255) << "uncovered pixel " << px << "," << py;
      float want[3];
      qvx_scene::sample_bilinear(scene, c[0], c[1], want);
      float worst = 0;
      for (int k = 0; k < 3; ++k) {
        const float d = std::fabs((float)got[k] - want[k]);
        worst = std::max(worst, d);
        error_sum += d;
      }
      ++samples;
      if (worst <= 8) ++strict;
      EXPECT_TRUE(qvx_scene::within_neighbourhood(scene, c[0], c[1], got, 6))
          << "pixel " << px << "," << py << " floor " << x << "," << y << " camera " << c[0] << "," << c[1];
      colours.push_back(rgba_word(got[0] / 32, got[1] / 32, got[2] / 32, 0));
    }
  ASSERT_GT(samples, 400);
  EXPECT_GT(strict, samples * 95 / 100) << strict << " of " << samples;
  EXPECT_LT(error_sum / (3.0 * samples), 3.0);
  std::sort(colours.begin(), colours.end());
  EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 4) << "the view shows structure";

  // beside the car, behind the front corners, belongs to the side cameras: not drawn here
  const int side_px = (int)((kY0 - 2500) / kSpan * kSize), side_py = (int)((3200 - kX0) / kSpan * kSize);
  const uint8_t* side = &frame[(size_t)(side_py * kSize + side_px) * 4];
  EXPECT_TRUE(side[0] == 255 && side[1] == 0 && side[2] == 255);
  EXPECT_EQ(log.size(), 0u) << log.dump();
  gl.Close();
}

}  // namespace
