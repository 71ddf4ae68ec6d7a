#pragma once
// Shared pieces of the GL tests (the GL layer, its embedded build and the rendering library): a
// headless context per test, a log capture, a small program that draws textured and coloured
// 2-D geometry in pixel coordinates, test images, and helpers to look at what was drawn. Needs
// the GL layer (qvx_gles2.h), the log capture of the test build and the per-test folders
// (test_dir.h), where pictures go.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "log_capture.h"
#include "qvx_gles2.h"
#include "test_dir.h"

namespace gltest {

// Pixel coordinates (0, 0) .. (w, h), y up as glReadPixels counts rows.
inline tag_mat4_t pixel_projection(int w, int h) {
  tag_mat4_t m{};
  m.m[0] = 2.0f / (float)w;
  m.m[5] = 2.0f / (float)h;
  m.m[10] = 1.0f;
  m.m[12] = -1.0f;
  m.m[13] = -1.0f;
  m.m[15] = 1.0f;
  return m;
}

// Texture times vertex colour. Without a bound texture the sampler reads (0, 0, 0, 1), so
// coloured geometry binds a white texture (see Fixture::white).
inline const char* kVertexSource = R"(
attribute vec2 aPosition;
attribute vec4 aColor;
attribute vec2 aTexCoord;
uniform mat4 uProjection;
varying vec2 vTex;
varying vec4 vColor;
void main() {
  vTex = aTexCoord;
  vColor = aColor;
  gl_Position = uProjection * vec4(aPosition, 0.0, 1.0);
}
)";

inline const char* kFragmentSource = R"(
precision mediump float;
uniform sampler2D uTexture0;
varying vec2 vTex;
varying vec4 vColor;
void main() {
  gl_FragColor = texture2D(uTexture0, vTex) * vColor;
}
)";

// The same, tinted by "uGlobalColor" (the uniform the rendering library's layers set).
inline const char* kTintedFragmentSource = R"(
precision mediump float;
uniform sampler2D uTexture0;
uniform vec4 uGlobalColor;
varying vec2 vTex;
varying vec4 vColor;
void main() {
  gl_FragColor = texture2D(uTexture0, vTex) * vColor * uGlobalColor;
}
)";

// Flat-coloured 2-D geometry: "aPosition" through "uProjection", every fragment "uGlobalColor".
inline const char* kFlatVertexSource = R"(
attribute vec2 aPosition;
uniform mat4 uProjection;
void main() { gl_Position = uProjection * vec4(aPosition, 0.0, 1.0); }
)";

inline const char* kFlatFragmentSource = R"(
precision mediump float;
uniform vec4 uGlobalColor;
void main() { gl_FragColor = uGlobalColor; }
)";

// Test images of any packed format, filled with a pattern that differs per pixel and channel.
struct TestImage {
  QVX_IMAGE img{};
  std::vector<uint8_t> pixels;

  TestImage(int w, int h, const char fourcc[4], int row_stride = 0) {
    const uint32_t code = QVX_FOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    const uint32_t size = QVX_IMAGE_Init(nullptr, (uint32_t)w, (uint32_t)h, code, nullptr);
    const int bpp = (int)(size / (uint32_t)(w * h));
    const int stride = row_stride ? row_stride : w * bpp;
    pixels.assign((size_t)stride * (size_t)h, 0xEE);  // padding bytes stay 0xEE
    QVX_IMAGE_Init(&img, (uint32_t)w, (uint32_t)h, code, pixels.data());
    img.planes[0].stride.y = (int16_t)stride;
    img.buffer_size = (uint32_t)pixels.size();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < bpp; ++c)
          pixels[(size_t)(y * stride + x * bpp + c)] = (uint8_t)(17 + 37 * x + 71 * y + 101 * c);
  }
  int bpp() const { return img.planes[0].stride.x; }
  int width() const { return img.planes[0].size.width; }
  int height() const { return img.planes[0].size.height; }
  // What the texture gives when sampled: luminance spreads over R, G, B; alpha 255 without one.
  uint32_t expected_rgba(int x, int y) const {
    const uint8_t* p = &pixels[(size_t)(y * img.planes[0].stride.y + x * bpp())];
    switch (bpp()) {
      case 1:
        return rgba_word(p[0], p[0], p[0], 255);
      case 2:
        return rgba_word(p[0], p[0], p[0], p[1]);
      case 3:
        return rgba_word(p[0], p[1], p[2], 255);
      default:
        return rgba_word(p[0], p[1], p[2], p[3]);
    }
  }
};

template <int W, int H>
class SizedFixture : public ::testing::Test {
 protected:
  static constexpr int kW = W, kH = H;

  void SetUp() override {
    ASSERT_TRUE(gl.Open(kW, kH)) << gl.error;
    glDisable(GL_DITHER);
  }
  void TearDown() override {
    program.reset();
    white.reset();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    gl.Close();
  }

  // The textured/coloured 2-D program, built on first use.
  TGLProgram* Program() {
    if (!program) {
      program = std::make_unique<TGLProgram>();
      EXPECT_EQ(program->Build(kVertexSource, kFragmentSource), 1) << log.dump();
      tag_mat4_t proj = pixel_projection(kW, kH);
      program->Uniform("uProjection", 1, &proj);
      program->Uniform("uTexture0", 0);
    }
    return program.get();
  }

  // A 1 x 1 white texture bound to unit 0, so the program draws plain vertex colours.
  void BindWhite() {
    if (!white) {
      white = std::make_unique<TGLTexture2D>();
      static uint8_t px[4] = {255, 255, 255, 255};
      QVX_IMAGE img{};
      QVX_IMAGE_Init(&img, 1, 1, QVX_FOURCC('R', 'G', 'B', 'A'), px);
      white->SetImage(&img, -1);
    }
    glActiveTexture(GL_TEXTURE0);
    white->Bind();
  }

  void Clear(uint32_t rgba = 0) {
    glClearColor((rgba & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f,
                 ((rgba >> 24) & 0xFF) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Writes what the current frame buffer holds to <name>.png in the test's folder, for a look.
  void Dump(const std::string& name, int w = kW, int h = kH) {
    gl_dump_png(qvx_test::test_path(name + ".png"), w, h, 4);
  }

  GlHeadless gl;
  qvx_test::LogCapture log;
  std::unique_ptr<TGLProgram> program;
  std::unique_ptr<TGLTexture2D> white;
};

using Fixture = SizedFixture<64, 64>;

// Glyph-batch style vertex: position, colour, texture coordinate.
struct Vertex {
  float x, y;
  uint8_t rgba[4];
  float s, t;
};
static_assert(sizeof(Vertex) == 20);

inline Vertex vtx(float x, float y, uint32_t rgba, float s = 0, float t = 0) {
  Vertex v{x, y, {}, s, t};
  memcpy(v.rgba, &rgba, 4);
  return v;
}

}  // namespace gltest
