// The surround view end to end on Mesa: four synthetic cameras of one floor, the scene with
// the built-in "cam" program, the bowl surfaces, and a view looking down (orthographic and in
// perspective). Each floor pixel must show what its camera sees there; in the blend bands the
// side camera over the front or rear one by the mesh's alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "math/mat4.h"
#include "qvsvm_scene.h"
#include "qvsvm_shaders.h"
#include "scene.h"
#include "svec.h"

namespace {

constexpr int kSize = 256;
constexpr int kCamW = 1280, kCamH = 800;
const char* const kNames[4] = {"front", "rear", "left", "right"};

// The four cameras with their pictures of the default floor, uploaded as textures.
struct Rig {
  QVX_IMAGE sized = qvx_scene::size_only_image(kCamW, kCamH);
  TQVCamera cams[4];
  qvx_scene::Scene pictures[4];
  QVX_IMAGE images[4]{};
  TGLTexture2D textures[4];

  bool Make() {
    qvx_scene::RenderOptions fast;
    fast.supersample = 2;
    for (int i = 0; i < 4; ++i) {
      qvx_scene::preset_camera(&cams[i], i, &sized);
      cams[i].name = ustr_from_strn(kNames[i], USTR_ZTERM);
      if (!qvx_scene::render(cams[i], qvx_scene::default_floor(), &pictures[i], fast)) return false;
      QVX_IMAGE_Init(&images[i], kCamW, kCamH, QVX_FOURCC('R', 'G', 'B', ' '), pictures[i].rgb.data());
      if (textures[i].SetImage(&images[i], -1) != 1) return false;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      QVX_IMAGE_SetTextureName(&images[i], (int32_t)textures[i].GetHandle());
      cams[i].image = &images[i];
    }
    return true;
  }
};

struct Vertex {
  float x, y, z;
  uint8_t r, g, b, a;
};

// The colour the scene should show at a floor point: the surfaces in drawing order, each one
// whose floor triangles hold the point blended over what lies below by its weight (1 for a
// surface with a constant colour). False when no surface covers the point on the floor.
bool expected_colour(const Rig& rig, const TQVScene& scene, float x, float y, float rgb[3], bool* mixed) {
  const auto* v = static_cast<const Vertex*>(scene.vertices.GetLocalData());
  const auto* idx = static_cast<const uint16_t*>(scene.indices.GetLocalData());
  bool covered = false;
  *mixed = false;
  for (int s = 0; s < scene.GetShapeCount(); ++s) {
    const auto* surf = dynamic_cast<const TQVProjSurface*>(scene.Shape(s));
    float weight = -1;
    for (int t = surf->index_start; t + 2 < surf->index_start + surf->index_count && weight < 0; t += 3) {
      const Vertex &a = v[idx[t]], &b = v[idx[t + 1]], &c = v[idx[t + 2]];
      if (std::fabs(a.z) + std::fabs(b.z) + std::fabs(c.z) > 1.0f) continue;  // walls, not floor
      const float d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
      if (d == 0) continue;
      const float l0 = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
      const float l1 = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
      const float l2 = 1 - l0 - l1;
      if (l0 < 0 || l1 < 0 || l2 < 0) continue;
      weight = surf->color.w ? 1.0f : (l0 * a.a + l1 * b.a + l2 * c.a) / 255.0f;
    }
    if (weight < 0) continue;
    const int k = (int)(surf->camera - rig.cams);
    const float in[3] = {x, y, 0};
    float p[2];
    QVX_CAMERA_MapPhyToStdCoord(surf->camera, p, 8, in, 12, 1, 3);
    if (!(p[0] > 3 && p[0] < kCamW - 3 && p[1] > 3 && p[1] < kCamH - 3)) return false;
    float c[3];
    qvx_scene::sample_bilinear(rig.pictures[k], p[0], p[1], c);
    if (covered && weight > 0.02f && weight < 0.98f) *mixed = true;
    for (int ch = 0; ch < 3; ++ch) rgb[ch] = covered ? weight * c[ch] + (1 - weight) * rgb[ch] : c[ch];
    covered = true;
  }
  return covered;
}

class SceneRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Open(kSize, kSize)) << gl.error;
    ASSERT_TRUE(rig.Make());
    const uint32_t name = GetBuiltinShaderProgram("cam");
    ASSERT_NE(name, 0u) << log.dump();
    cam_program.SetHandle(name);
    cam_program.Analyze();
    scene = new TQVScene;
    scene->program = &cam_program;
    ASSERT_TRUE(scene->CreateProjSurfaces(rig.cams, 4));
    VEH_UNIT car{};
    VEH_UNIT_Init(&car, 4700, 1900, 1500, -1000);
    TOPVIEW_PARAMS_V1 params;
    TOPVIEW_PARAMS_V1_InitDefault(&params);
    ASSERT_TRUE(scene->RebuildProjSurfaces(&car, false, &params));
    VEH_UNIT_Free(&car);
    svm_display_size = {kSize, kSize};
    view.content = scene;
    view.program = &cam_program;
    view.viewport = {0, 0, kSize, kSize};
    view.look_at = 1;
    view.eye = {1350, 0, 12000, 1};
    view.centre = {1350, 0, 0, 1};
    view.up = {1, 0, 0, 0};
  }
  void TearDown() override {
    scene->Release();
    svm_display_size = {0, 0};
  }

  // Draws the view and checks the floor pixels; floor_of maps a pixel centre to the floor.
  template <class FloorOf>
  void DrawAndCompare(const char* png, FloorOf floor_of) {
    glDisable(GL_DITHER);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(view.Draw(nullptr), 0);
    ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    const std::vector<uint8_t> frame = gl_read_rgba(0, 0, kSize, kSize);
    png_write_rgba_bottom_up(qvx_test::test_path(png), kSize, kSize, frame.data(), 2);
    int samples = 0, strict = 0, mixed_samples = 0, mixed_strict = 0;
    for (int py = 3; py < kSize; py += 5)
      for (int px = 3; px < kSize; px += 5) {
        float x, y, want[3];
        bool mixed;
        floor_of(px + 0.5f, py + 0.5f, &x, &y);
        if (!expected_colour(rig, *scene, x, y, want, &mixed)) continue;
        const uint8_t* got = &frame[(size_t)(py * kSize + px) * 4];
        float worst = 0;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs((float)got[k] - want[k]));
        ++samples;
        strict += worst <= 6;
        mixed_samples += mixed;
        mixed_strict += mixed && worst <= 6;
      }
    // pattern edges let a few samples differ by more than a grey level or so
    EXPECT_GT(samples, 800);
    EXPECT_GT(strict, samples * 93 / 100) << strict << " of " << samples;
    EXPECT_GT(mixed_samples, 20);
    EXPECT_GT(mixed_strict, mixed_samples * 85 / 100) << mixed_strict << " of " << mixed_samples;
  }

  GlHeadless gl;
  qvx_test::LogCapture log;
  Rig rig;
  TGLProgram cam_program;
  TQVScene* scene = nullptr;
  TQVView view;
};

TEST_F(SceneRender, LookingDownOrthographic) {
  view.perspective = 0;
  const float half = 7000;
  view.ortho = {-half, half, half, -half};
  // screen up is +x, screen right is -y; GL rows run bottom-up
  DrawAndCompare("scene_top_ortho.png", [&](float px, float py, float* x, float* y) {
    *x = 1350 + (py / kSize * 2 - 1) * half;
    *y = -(px / kSize * 2 - 1) * half;
  });
}

TEST_F(SceneRender, LookingDownInPerspective) {
  view.perspective = 1;
  view.fov = 60;
  view.Refresh(nullptr);
  tag_mat4_t inverse;
  mat4_inverse(view.LocalCoord(), &inverse);
  DrawAndCompare("scene_top_perspective.png", [&](float px, float py, float* x, float* y) {
    // the ray through the pixel, met with the floor
    const float nx = px / kSize * 2 - 1, ny = py / kSize * 2 - 1;
    tag_vec4_f32 ends[2] = {{nx, ny, -1, 1}, {nx, ny, 1, 1}};
    mat4_mul_vec4_n(&inverse, ends, 2, nullptr);
    for (tag_vec4_f32& e : ends) e = {e.x / e.w, e.y / e.w, e.z / e.w, 1};
    const float t = ends[0].z / (ends[0].z - ends[1].z);
    *x = ends[0].x + t * (ends[1].x - ends[0].x);
    *y = ends[0].y + t * (ends[1].y - ends[0].y);
  });
}

}  // namespace
