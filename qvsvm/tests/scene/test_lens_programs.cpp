// The project's lens programs on llvmpipe against the CPU camera model: a floor quad of four
// vertices across a camera's sector, drawn with the real programs whose texture lookup is
// replaced by the encoding of its coordinate, so that every fragment centre tells where the
// fragment program's lens put it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "log_capture.h"
#include "qvx_gles2.h"
#include "render_test_support.h"
#include "scene/qvsvm_classes.h"
#include "scene_test_support.h"
#include "startup/qvsvm_shader_include.h"

namespace {

using namespace qvsvm_test;

// In front of a lens program's fragment source: the texture lookup becomes the encoding of one
// component of its coordinate, (c + 1) / 4 (so -1..3 fits), in three bytes of binary fraction.
const char* kEncodePrefix =
    "precision highp float;\n"
    "uniform float uComponent;\n"
    "vec4 encode_coordinate(vec2 tc) {\n"
    "  float v = ((uComponent < 0.5 ? tc.x : tc.y) + 1.0) * 0.25 * 256.0;\n"
    "  float a = floor(v);\n"
    "  v = fract(v) * 256.0;\n"
    "  float b = floor(v);\n"
    "  float c = floor(fract(v) * 256.0);\n"
    "  return vec4(a, b, c, 255.0) / 255.0;\n"
    "}\n"
    "#define texture2D(sampler, tc) encode_coordinate(tc)\n";

double decode(const uint8_t* px) { return (px[0] + px[1] / 256.0 + px[2] / 65536.0) / 256.0 * 4.0 - 1.0; }

struct LensProgram {
  const char* name;
  const char* fragment;
  bool linear;
};
const LensProgram kLensPrograms[] = {
    {"proj_to_phy", "proj_to_phy.frag", false},
    {"proj_to_phy_w", "proj_to_phy_w.frag", false},
    {"proj_to_phy_l", "proj_to_phy_l.frag", true},
    {"proj_to_phy_lw", "proj_to_phy_lw.frag", true},
};

// A floor rectangle in vehicle millimetres, drawn over the whole viewport.
struct FloorRect {
  double x0, y0, x1, y1;
};

// The floor sector ahead of a camera: from 200 to 2700 mm along its heading, 2500 mm to
// either side.
FloorRect sector_of(const TQVCamera& cam) {
  const double yaw = cam.pos.yaw * M_PI / 180;
  const double hx = -std::sin(yaw), hy = std::cos(yaw);  // heading on the floor
  const double sx = std::cos(yaw), sy = std::sin(yaw);
  double x[4], y[4];
  int k = 0;
  for (double along : {200.0, 2700.0})
    for (double side : {-2500.0, 2500.0}) {
      x[k] = cam.pos.coord.x + along * hx + side * sx;
      y[k++] = cam.pos.coord.y + along * hy + side * sy;
    }
  return {std::fmin(std::fmin(x[0], x[1]), std::fmin(x[2], x[3])),
          std::fmin(std::fmin(y[0], y[1]), std::fmin(y[2], y[3])),
          std::fmax(std::fmax(x[0], x[1]), std::fmax(x[2], x[3])),
          std::fmax(std::fmax(y[0], y[1]), std::fmax(y[2], y[3]))};
}

class LensPrograms : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64, kHeight = 40;
  void SetUp() override { ASSERT_TRUE(gl.Open(kWidth, kHeight)) << gl.error; }
  void TearDown() override {
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    gl.Close();
  }

  // The lens program as the start-up builds it; with encode, its lookup encodes the coordinate.
  bool build(TGLProgram* prog, const LensProgram& p, bool encode) {
    const std::string fragment = ShaderSource(p.fragment);
    return prog->Build(ShaderSource("proj_to_phy.vert").c_str(),
                       ((encode ? kEncodePrefix : "") + fragment).c_str()) == 1;
  }

  // The device texture coordinates of every fragment centre (row 0 at the bottom), the quad of
  // r's four corners drawn over the whole viewport.
  std::vector<double> fragment_texcoords(TGLProgram& prog, const FloorRect& r) {
    const GLuint h = prog.GetHandle();
    const GLint position = glGetAttribLocation(h, "aPosition"), color = glGetAttribLocation(h, "aColor");
    EXPECT_GE(position, 0);
    const float quad[] = {(float)r.x0, (float)r.y0, (float)r.x1, (float)r.y0,
                          (float)r.x0, (float)r.y1, (float)r.x1, (float)r.y1};
    mat4_t ortho = {};  // the floor rectangle onto clip space
    ortho.m[0] = (float)(2 / (r.x1 - r.x0));
    ortho.m[5] = (float)(2 / (r.y1 - r.y0));
    ortho.m[12] = (float)(-(r.x0 + r.x1) / (r.x1 - r.x0));
    ortho.m[13] = (float)(-(r.y0 + r.y1) / (r.y1 - r.y0));
    ortho.m[15] = 1;
    prog.Use();
    prog.Uniform("uProjection", 1, &ortho);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray((GLuint)position);
    glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, 0, quad);
    if (color >= 0) {
      glDisableVertexAttribArray((GLuint)color);
      glVertexAttrib4f((GLuint)color, 1, 1, 1, 1);
    }
    std::vector<double> out(2 * kWidth * kHeight);
    for (int component = 0; component < 2; ++component) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glUniform1f(prog.GetUniformLocation("uComponent"), (float)component);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      const std::vector<uint8_t> px = gl_read_rgba(0, 0, kWidth, kHeight);
      for (int i = 0; i < kWidth * kHeight; ++i) {
        EXPECT_EQ(px[4 * i + 3], 255) << "fragment " << i << " not drawn";
        out[2 * i + component] = decode(&px[4 * i]);
      }
    }
    glDisableVertexAttribArray((GLuint)position);
    return out;
  }

  GlHeadless gl;
  qvx_test::LogCapture log;
};

// Every fragment centre of a four-vertex quad over each camera's floor sector takes the CPU
// mapping's image position, for every lens program (linear ones on a linear lens).
TEST_F(LensPrograms, EveryFragmentOfAFourVertexQuadTakesTheCpuMapping) {
  SizedDevice dev(1280, 800);
  double worst_all = 0;
  for (const LensProgram& p : kLensPrograms) {
    TGLProgram prog;
    ASSERT_TRUE(build(&prog, p, true)) << log.dump();
    EXPECT_EQ(prog.GetUniformLocation("uCrv") == -1, p.linear) << p.name;
    for (const CameraCase& c : kCameraCases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      TQVCamera cam;
      apply_case(&cam, c, &dev.device);
      if (p.linear) cam.lens.crv.y = cam.lens.crv.z = cam.lens.crv.w = 0;
      const FloorRect r = sector_of(cam);
      SetLensCalibParams(&prog, &cam, nullptr);
      const std::vector<double> tc = fragment_texcoords(prog, r);
      const rect_f32& a = cam.area;
      double worst = 0;
      for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
          const float floor[2] = {(float)(r.x0 + (i + 0.5) / kWidth * (r.x1 - r.x0)),
                                  (float)(r.y0 + (j + 0.5) / kHeight * (r.y1 - r.y0))};
          float cpu[2];
          cam.MapPhyToStdCoord(cpu, 8, floor, 8, 1, 2);
          // device texture coordinate to area pixels of the unmirrored frame
          const double* t = &tc[2 * (j * kWidth + i)];
          const double x = (t[0] - a.left) * cam.area_size[0] / (a.right - a.left);
          const double y = (t[1] - a.top) * cam.area_size[1] / (a.bottom - a.top);
          const double d = std::fmax(std::fabs(x - cpu[0]), std::fabs(y - cpu[1]));
          EXPECT_LT(d, 0.01) << "fragment " << i << ", " << j << " at " << floor[0] << ", " << floor[1];
          worst = std::fmax(worst, d);
        }
      worst_all = std::fmax(worst_all, worst);
    }
  }
  RecordProperty("worst_px", std::to_string(worst_all));
  printf("lens programs against MapPhyToStdCoord: worst %.5f px\n", worst_all);
}

TEST_F(LensPrograms, UniformsOfBothKinds) {
  SizedDevice dev(1280, 800);
  TQVCamera cam;
  apply_case(&cam, kCameraCases[3], &dev.device);  // partial, mirrored
  cam.lens.axis = {0, 0, 2, 0};
  const rect_f32 target = {0.25f, 0.5f, 0.75f, 1.0f};
  for (const LensProgram& p : kLensPrograms) {
    for (const rect_f32* rect : {(const rect_f32*)nullptr, &target}) {
      SCOPED_TRACE(std::string(p.name) + (rect ? " into a target rectangle" : " into the area"));
      TGLProgram prog;
      ASSERT_TRUE(build(&prog, p, false)) << log.dump();
      SetLensCalibParams(&prog, &cam, rect);
      const GLuint h = prog.GetHandle();
      float map_a[2], map_b[2], axis[4], view[16], crv[4] = {};
      glGetUniformfv(h, glGetUniformLocation(h, "uMapA"), map_a);
      glGetUniformfv(h, glGetUniformLocation(h, "uMapB"), map_b);
      glGetUniformfv(h, glGetUniformLocation(h, "uAxis"), axis);
      glGetUniformfv(h, glGetUniformLocation(h, "uCameraPosition"), view);
      const GLint crv_at = glGetUniformLocation(h, "uCrv");
      EXPECT_EQ(crv_at < 0, p.linear);
      if (crv_at >= 0) glGetUniformfv(h, crv_at, crv);

      const rect_f32 r = rect ? *rect : cam.area;
      const float rx = (r.right - r.left) / cam.area_size[0], ry = (r.bottom - r.top) / cam.area_size[1];
      const float fold = crv_at < 0 ? cam.lens.crv.x : 1.0f;  // no "uCrv": k0 rides in uMapA
      EXPECT_FLOAT_EQ(map_a[0], rx * cam.scale.x * fold);
      EXPECT_FLOAT_EQ(map_a[1], ry * cam.scale.y * fold);
      EXPECT_FLOAT_EQ(map_b[0], rx * cam.lens.center.x + r.left);
      EXPECT_FLOAT_EQ(map_b[1], ry * cam.lens.center.y + r.top);
      EXPECT_EQ(axis[2], 1.0f) << "the axis goes normalised";
      EXPECT_EQ(memcmp(view, cam.view.m, sizeof view), 0);
      if (crv_at >= 0) {
        EXPECT_EQ(crv[1], cam.lens.crv.y);
      }
    }
  }
}

// The include expansion the start-up and these tests share: nested files, a missing file, a
// cycle and a directive without a quoted name.
TEST(ShaderIncludes, ExpandNestedFilesAndRefuseMissingCyclicOrMalformedOnes) {
  const auto read = [](const std::string& name, std::string* text) {
    if (name == "a.glsl")
      *text = "float a;\n#include \"b.glsl\"\n";
    else if (name == "b.glsl")
      *text = "float b;";  // no final line break
    else if (name == "loop.glsl")
      *text = "  #include \"loop.glsl\"\n";
    else
      return false;
    return true;
  };
  struct Case {
    const char* source;
    bool ok;
    const char* expanded_or_failed;
  } cases[] = {
      {"void f();\n#include \"a.glsl\"\nvoid g();", true, "void f();\nfloat a;\nfloat b;\nvoid g();"},
      {"no includes at all", true, "no includes at all"},
      {"#include \"missing.glsl\"\n", false, "missing.glsl"},
      {"#include \"loop.glsl\"\n", false, "loop.glsl"},
      {"#include <a.glsl>\n", false, "#include <a.glsl>\n"},
      {"#include \"a.glsl\" trailing\n", false, "#include \"a.glsl\" trailing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string out, failed;
    EXPECT_EQ(ExpandShaderIncludes(c.source, read, &out, &failed), c.ok);
    EXPECT_EQ(c.ok ? out : failed, c.expanded_or_failed);
  }
}

}  // namespace
