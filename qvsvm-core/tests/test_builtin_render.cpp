// The built-in programs and the single-camera view drawn headless: "tocam" places floor points
// where the camera model projects them, "general" and "fbo" draw a textured quad, and the
// single-camera view puts the image of ground point A where (tx, ty) projects, with the guide
// zones over the same ground.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "qvsvm_dpgl.h"
#include "qvsvm_shaders.h"
#include "qvsvm_view2d.h"
#include "scene.h"

namespace {

constexpr int kCamW = 1280, kCamH = 800;

// A program by its built-in name, held for the test's context.
bool use_builtin(const char* name, TGLProgram* program) {
  const uint32_t handle = GetBuiltinShaderProgram(name);
  if (!handle) return false;
  program->SetHandle(handle);
  program->Analyze();
  program->Use();
  return true;
}

// Where a floor point lies in the camera image, as the CPU model computes it.
tag_vec2_f32 cpu_projection(const TQVCamera& cam, float x, float y) {
  const float in[3] = {x, y, 0};
  float p[2];
  QVX_CAMERA_MapPhyToStdCoord(&cam, p, 8, in, 12, 1, 3);
  return {p[0], p[1]};
}

// Centre of the pixels whose red channel is lit inside a window around (x, y); false when none.
bool lit_centre(float x, float y, int half, tag_vec2_f32* centre) {
  const int x0 = (int)x - half, y0 = (int)y - half, n = 2 * half + 1;
  const std::vector<uint8_t> px = gl_read_rgba(x0, y0, n, n);
  double sx = 0, sy = 0, count = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (px[(size_t)(j * n + i) * 4] > 128) sx += x0 + i + 0.5, sy += y0 + j + 0.5, ++count;
  if (count == 0) return false;
  *centre = {(float)(sx / count), (float)(sy / count)};
  return true;
}

// Floor points before the front camera (at x 3800): near, far, and out to both sides.
const float kFloorPoints[][2] = {{5000, 0}, {6500, 1500}, {5200, -2200}, {9000, 400}, {4600, 2600}};

using CameraSized = gltest::SizedFixture<kCamW, kCamH>;

// Small floor squares drawn by "tocam" into a framebuffer of the camera image's size land
// where QVX_CAMERA_MapPhyToStdCoord puts their centres.
TEST_F(CameraSized, ToCamPlacesFloorPointsWhereTheCameraSeesThem) {
  QVX_IMAGE sized = qvx_scene::size_only_image(kCamW, kCamH);
  TQVCamera cam;
  qvx_scene::preset_camera(&cam, 0, &sized);
  TGLProgram tocam;
  ASSERT_TRUE(use_builtin("tocam", &tocam)) << log.dump();
  // lens constants into image pixels, and pixels onto the framebuffer
  const rect_f32 pixels = {0, 0, (float)kCamW, (float)kCamH};
  SetLensCalibParams(&tocam, &cam, &pixels);
  const tag_mat4_t projection = gltest::pixel_projection(kCamW, kCamH);
  const tag_vec4_f32 white = {1, 1, 1, 1};
  tocam.Uniform("uProjection", 1, &projection);
  tocam.Uniform("uGlobalColor", 1, &white);
  tocam.Uniform("uTexture0", 0);
  BindWhite();
  tocam.Use();
  const GLint position = glGetAttribLocation(tocam.GetHandle(), "aPosition");
  const GLint colour = glGetAttribLocation(tocam.GetHandle(), "aColor");
  ASSERT_GE(position, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (colour >= 0) glVertexAttrib4f((GLuint)colour, 1, 1, 1, 1);

  for (const auto& f : kFloorPoints) {
    const tag_vec2_f32 want = cpu_projection(cam, f[0], f[1]);
    ASSERT_TRUE(want.x > 20 && want.x < kCamW - 20 && want.y > 20 && want.y < kCamH - 20)
        << f[0] << " " << f[1];
    Clear();
    const float h = 30;  // mm: a few pixels wide at these distances
    const float quad[8] = {f[0] - h, f[1] - h, f[0] + h, f[1] - h, f[0] - h, f[1] + h, f[0] + h, f[1] + h};
    glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, 8, quad);
    glEnableVertexAttribArray((GLuint)position);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray((GLuint)position);
    tag_vec2_f32 got;
    ASSERT_TRUE(lit_centre(want.x, want.y, 12, &got)) << "nothing drawn near " << want.x << ", " << want.y;
    EXPECT_NEAR(got.x, want.x, 0.5f) << f[0] << " " << f[1];
    EXPECT_NEAR(got.y, want.y, 0.5f) << f[0] << " " << f[1];
  }
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

using Programs = gltest::Fixture;

// "general" (vertex colour times "uGlobalColor") and "fbo" (the texture as it is) draw the
// test image over the whole viewport: each texel's block shows that texel.
TEST_F(Programs, GeneralAndFboDrawTheTexturedQuad) {
  gltest::TestImage image(4, 4, "RGBA");
  TGLTexture2D texture;
  ASSERT_EQ(texture.SetImage(&image.img, -1), 1);
  texture.Bind();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const tag_mat4_t identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  // strip: left-bottom, right-bottom, left-top, right-top; texture rows run with GL's
  const float corners[4][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}};
  const struct {
    const char* name;
    tag_vec4_f32 vertex_colour, global_colour;
    float expected[4];  // factors per channel
  } cases[] = {
      {"general", {1, 0.5f, 1, 1}, {0.5f, 1, 1, 1}, {0.5f, 0.5f, 1, 1}},
      {"fbo", {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {1, 1, 1, 1}},  // no global colour
  };
  for (const auto& c : cases) {
    TGLProgram program;
    ASSERT_TRUE(use_builtin(c.name, &program)) << c.name << log.dump();
    program.Uniform("uProjection", 1, &identity);
    program.Uniform("uTexture0", 0);
    program.Uniform("uGlobalColor", 1, &c.global_colour);  // skipped where the program has none
    const GLint pos = glGetAttribLocation(program.GetHandle(), "aPosition");
    const GLint tex = glGetAttribLocation(program.GetHandle(), "aTexCoord");
    const GLint col = glGetAttribLocation(program.GetHandle(), "aColor");
    ASSERT_TRUE(pos >= 0 && tex >= 0 && col >= 0) << c.name;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer((GLuint)pos, 2, GL_FLOAT, GL_FALSE, 16, &corners[0][0]);
    glVertexAttribPointer((GLuint)tex, 2, GL_FLOAT, GL_FALSE, 16, &corners[0][2]);
    glEnableVertexAttribArray((GLuint)pos);
    glEnableVertexAttribArray((GLuint)tex);
    glVertexAttrib4f((GLuint)col, c.vertex_colour.x, c.vertex_colour.y, c.vertex_colour.z, c.vertex_colour.w);
    Clear(rgba_word(0, 0, 255, 255));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray((GLuint)pos);
    glDisableVertexAttribArray((GLuint)tex);
    Dump(std::string("builtin_") + c.name);
    for (int ty = 0; ty < 4; ++ty)
      for (int tx = 0; tx < 4; ++tx) {
        const uint32_t texel = image.expected_rgba(tx, ty);
        uint8_t want[4];
        for (int k = 0; k < 4; ++k)
          want[k] = (uint8_t)std::lround(((texel >> (8 * k)) & 0xFF) * c.expected[k]);
        const uint32_t got = gl_read_pixel(tx * kW / 4 + kW / 8, ty * kH / 4 + kH / 8);
        EXPECT_LE(rgba_distance(got, rgba_word(want[0], want[1], want[2], want[3])), 1)
            << c.name << " texel " << tx << ", " << ty << std::hex << " got " << got;
      }
  }
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A camera image whose texels tell their own position: red and green the low bytes of x and y,
// blue their high nibbles.
struct CodedCamera {
  std::vector<uint8_t> px = std::vector<uint8_t>((size_t)kCamW * kCamH * 4);
  QVX_IMAGE img{};
  TGLTexture2D tex;
  TQVCamera cam;

  CodedCamera() {
    for (int y = 0; y < kCamH; ++y)
      for (int x = 0; x < kCamW; ++x) {
        uint8_t* p = &px[(size_t)(y * kCamW + x) * 4];
        p[0] = (uint8_t)(x & 0xFF);
        p[1] = (uint8_t)(y & 0xFF);
        p[2] = (uint8_t)(((x >> 8) << 4) | (y >> 8));
        p[3] = 255;
      }
    QVX_IMAGE_Init(&img, kCamW, kCamH, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
    tex.SetImage(&img, -1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    QVX_IMAGE_SetTextureName(&img, (int32_t)tex.GetHandle());
    qvx_scene::preset_camera(&cam, 0, &img);
  }
  // The image position a read-back pixel shows.
  static tag_vec2_f32 decode(uint32_t rgba) {
    const int r = rgba & 0xFF, g = (rgba >> 8) & 0xFF, b = (rgba >> 16) & 0xFF;
    return {(float)(r | ((b >> 4) << 8)), (float)(g | ((b & 15) << 8))};
  }
};

// Lens-mapped ground geometry in one plain colour: the guide program of the test.
const char* kGuideVertex = R"(
attribute vec4 aPosition;
uniform mat4 uCameraPosition;
uniform mat4 uProjection;
uniform vec2 uMapA;
uniform vec2 uMapB;
uniform vec4 uCrv;
void main() {
  vec4 local = uCameraPosition * aPosition;
  float angle = acos(dot(vec4(0.0, 0.0, 1.0, 0.0), normalize(local)));
  float r = dot(vec4(angle, angle * angle, angle * angle * angle, angle * angle * angle * angle), uCrv);
  gl_Position = uProjection * vec4(normalize(local.xy) * r * uMapA + uMapB, 0.0, 1.0);
}
)";

// The view: 256 x 160 pixels; the image keeps its pixel scale, so a screen pixel is an image
// pixel.
class SingleView : public gltest::SizedFixture<256, 160> {
 protected:
  void SetUp() override {
    SizedFixture::SetUp();
    ASSERT_TRUE(use_builtin("general", &general)) << log.dump();
    ASSERT_EQ(guide.Build(kGuideVertex, gltest::kFlatFragmentSource), 1) << log.dump();
  }
  void TearDown() override {
    DPGL_LAYERS* layers = GetDPGLLayers();
    layers->overlays[0].Clear();
    layers->binding_b[0].SetProgram(nullptr);
    layers->overlay_vertices[0] = TGLAttribBuffer();
    SizedFixture::TearDown();
  }
  // A red zone (overlay list 0) of the half width around ground point (x, y).
  void stage_zone(float x, float y, float half) {
    DPGL_LAYERS* layers = GetDPGLLayers();
    const float quad[8] = {x - half, y - half, x + half, y - half, x - half, y + half, x + half, y + half};
    TGLAttribBuffer& vb = layers->overlay_vertices[0];
    memcpy(vb.AppendLocalData(4, 8), quad, sizeof quad);
    vb.Upload(GL_STATIC_DRAW);
    layers->binding_b[0].SetProgram(&guide);
    layers->binding_b[0].SetBuffer(vb.GetHandle(), 8);
    ASSERT_NE(layers->binding_b[0].AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 2), 0), nullptr);
    layers->overlays[0].Add(GL_TRIANGLE_STRIP)->count = 4;
  }
  TGLProgram general, guide;
};

TEST_F(SingleView, GroundPointALandsAtItsTargetWithTheGuideOverIt) {
  CodedCamera coded;
  SINGLE_CAM_VIEW_DESC desc{};
  desc.a = {5000, 600, 0};
  desc.b = {4500, -500, 0};
  desc.c = {6500, -500, 0};   // B -> C straight ahead on the ground ...
  desc.dx = 0, desc.dy = -1;  // ... points up the screen: (dx, dy) counts y downwards, as images do
  desc.tx = 0.05f, desc.ty = -0.03f;
  desc.sx = desc.sy = 1;
  const tag_mat4_t identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  CAM_VIEW_2D_PARAMS p{};
  p.view = identity;
  BuildSingleCamViewMatrix(&p.view, &coded.cam, &desc);
  p.program = &general;
  p.guide_program = &guide;
  p.display_height = kH;
  // (tx, ty) through ortho(-a, a, -b, b): a = w / image width, b = h / image width
  const float a = (float)kW / kCamW, b = (float)kH / kCamW;
  const int sx = (int)((desc.tx / a + 1) / 2 * kW), sy = (int)((desc.ty / b + 1) / 2 * kH);
  const tag_vec2_f32 want = cpu_projection(coded.cam, desc.a.x, desc.a.y);

  Clear(rgba_word(0, 0, 0, 255));
  glEnable(GL_BLEND);
  tag_mat4_t proj;
  ShowSingleCamView(&proj, tag_rect_i16{0, 0, kW, kH}, &coded.cam, &p);
  Dump("single_view_plain");
  const uint32_t corner = gl_read_pixel(10, 10);
  const tag_vec2_f32 shown = CodedCamera::decode(gl_read_pixel(sx, sy));
  EXPECT_NEAR(shown.x, want.x, 1.5f);
  EXPECT_NEAR(shown.y, want.y, 1.5f);
  // B -> C runs up the screen: the pixels above A show the ground ahead of it
  const tag_vec2_f32 above = CodedCamera::decode(gl_read_pixel(sx, sy + 30));
  const tag_vec2_f32 ahead = cpu_projection(coded.cam, desc.a.x + 400, desc.a.y);
  EXPECT_LT(std::hypot(above.x - want.x, above.y - want.y), 40.0f);
  EXPECT_GT((above.x - want.x) * (ahead.x - want.x) + (above.y - want.y) * (ahead.y - want.y), 0.0f);

  // the zone layer over A: 0.3 red blended over the picture there, nothing far from it
  stage_zone(desc.a.x, desc.a.y, 150);
  p.zone_layer = 1;
  glBlendFunc(GL_ONE, GL_ZERO);
  Clear(rgba_word(0, 0, 0, 255));
  ShowSingleCamView(&proj, tag_rect_i16{0, 0, kW, kH}, &coded.cam, &p);
  Dump("single_view_guide");
  const uint32_t under = gl_read_pixel(sx, sy);
  const uint32_t texel = coded.px[(size_t)((int)want.y * kCamW + (int)want.x) * 4] |
                         ((uint32_t)coded.px[(size_t)((int)want.y * kCamW + (int)want.x) * 4 + 1] << 8);
  const int red = (int)(under & 0xFF), green = (int)((under >> 8) & 0xFF);
  EXPECT_NEAR(red, 0.7 * (double)(texel & 0xFF) + 0.3 * 255, 6) << std::hex << under;
  EXPECT_NEAR(green, 0.7 * (double)((texel >> 8) & 0xFF), 6) << std::hex << under;
  EXPECT_EQ(gl_read_pixel(10, 10), corner);
  // the blend factors come back
  GLint src = 0, dst = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  EXPECT_EQ(src, GL_ONE);
  EXPECT_EQ(dst, GL_ZERO);
  glDisable(GL_BLEND);
}

}  // namespace
