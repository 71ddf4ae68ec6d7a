// The project's lens programs on llvmpipe against the CPU camera model: each floor point is
// drawn as one pixel whose colour carries the vertex program's texture coordinate.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "log_capture.h"
#include "qvx_gles2.h"
#include "scene/qvsvm_classes.h"
#include "scene_test_support.h"

namespace {

using namespace qvsvm_test;

std::string shader_file(const std::string& name) {
  std::ifstream f(std::string(QVSVM_SHADER_DIR) + "/" + name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The vertex program as it stands, drawing points one pixel large.
std::string as_point_program(std::string source) {
  const size_t end = source.rfind('}');
  return source.insert(end, "  gl_PointSize = 1.0;\n");
}

// The texture coordinate's component in 24 bits: three bytes of its binary fraction.
const char* kEncodeFragment =
    "precision highp float;\n"
    "varying highp vec2 vTexCoord;\n"
    "uniform float uComponent;\n"
    "void main() {\n"
    "  float v = (uComponent < 0.5 ? vTexCoord.x : vTexCoord.y) * 256.0;\n"
    "  float a = floor(v);\n"
    "  v = fract(v) * 256.0;\n"
    "  float b = floor(v);\n"
    "  float c = floor(fract(v) * 256.0);\n"
    "  gl_FragColor = vec4(a, b, c, 255.0) / 255.0;\n"
    "}\n";

double decode(const uint8_t* px) { return (px[0] + px[1] / 256.0 + px[2] / 65536.0) / 256.0; }

class LensPrograms : public ::testing::Test {
 protected:
  static constexpr int kSide = 32;  // one pixel per point
  void SetUp() override { ASSERT_TRUE(gl.Open(kSide, kSide)) << gl.error; }
  void TearDown() override {
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    gl.Close();
  }

  // Draws every point at its own pixel and reads the program's texture coordinates back.
  std::vector<vec2_f32> gpu_texcoords(TGLProgram& prog, const std::vector<vec3_f32>& pts) {
    const GLint loc = glGetAttribLocation(prog.GetHandle(), "aPosition");
    EXPECT_GE(loc, 0);
    std::vector<vec2_f32> out(pts.size());
    for (int component = 0; component < 2; ++component) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glUniform1f(prog.GetUniformLocation("uComponent"), (float)component);
      for (size_t i = 0; i < pts.size(); ++i) {
        // every vertex goes to the centre of pixel i, whatever its position
        mat4_t place = {};
        place.m[12] = ((float)(i % kSide) + 0.5f) / kSide * 2 - 1;
        place.m[13] = ((float)(i / kSide) + 0.5f) / kSide * 2 - 1;
        place.m[15] = 1;
        prog.Uniform("uProjection", 1, &place);
        glDisableVertexAttribArray((GLuint)loc);
        glVertexAttrib4f((GLuint)loc, pts[i].x, pts[i].y, pts[i].z, 1);
        glDrawArrays(GL_POINTS, 0, 1);
      }
      const std::vector<uint8_t> px = gl_read_rgba(0, 0, kSide, kSide);
      for (size_t i = 0; i < pts.size(); ++i) {
        const uint8_t* p = &px[4 * i];
        EXPECT_EQ(p[3], 255) << "point " << i << " drew no pixel";
        (component ? out[i].y : out[i].x) = (float)decode(p);
      }
    }
    return out;
  }

  GlHeadless gl;
  qvx_test::LogCapture log;
};

TEST_F(LensPrograms, TextureCoordinatesAgreeWithTheCpuMapping) {
  SizedDevice dev(1280, 800);
  struct Program {
    const char* file;
    bool linear;
  } programs[] = {{"proj_to_phy.vert", false}, {"proj_to_phy_l.vert", true}};
  for (const Program& p : programs) {
    TGLProgram prog;
    ASSERT_EQ(prog.Build(as_point_program(shader_file(p.file)).c_str(), kEncodeFragment), 1) << log.dump();
    EXPECT_EQ(prog.GetUniformLocation("uCrv") == -1, p.linear) << p.file;
    for (const CameraCase& c : kCameraCases) {
      SCOPED_TRACE(std::string(p.file) + ": " + c.name);
      TQVCamera cam;
      apply_case(&cam, c, &dev.device);
      if (p.linear) cam.lens.crv.y = cam.lens.crv.z = cam.lens.crv.w = 0;

      // floor points the camera sees inside its area, and one on the optical axis
      std::vector<vec3_f32> pts;
      std::vector<float> cpu;
      for (int gy = -10; gy <= 10 && pts.size() < kSide * kSide - 1; ++gy)
        for (int gx = -10; gx <= 10; ++gx) {
          const vec3_f32 f = {cam.pos.coord.x + 400.0f * gx, cam.pos.coord.y + 400.0f * gy, 0};
          float xy[2];
          cam.MapPhyToStdCoord(xy, 8, &f.x, 12, 1, 3);
          float q[4];
          for (int r = 0; r < 4; ++r)
            q[r] = cam.view.m[r] * f.x + cam.view.m[4 + r] * f.y + cam.view.m[12 + r];
          if (q[2] > 0 && xy[0] > 0 && xy[1] > 0 && xy[0] < cam.area_size[0] && xy[1] < cam.area_size[1]) {
            pts.push_back(f);
            cpu.insert(cpu.end(), xy, xy + 2);
          }
        }
      ASSERT_GT(pts.size(), 30u);
      // the point where the optical axis meets the floor: view^-1 * (0, 0, d, 1)
      TQVCamera& k = cam;
      const float* m = k.view.m;  // rows of the rotation part are the camera axes in the world
      const float axis[3] = {m[2], m[6], m[10]}, eye[3] = {k.pos.coord.x, k.pos.coord.y, k.pos.coord.z};
      if (axis[2] < 0) {
        const float d = -eye[2] / axis[2];
        pts.push_back({eye[0] + d * axis[0], eye[1] + d * axis[1], 0});
        float xy[2];
        cam.MapPhyToStdCoord(xy, 8, &pts.back().x, 12, 1, 3);
        cpu.insert(cpu.end(), xy, xy + 2);
      }

      prog.Use();
      SetLensCalibParams(&prog, &cam, nullptr);
      const std::vector<vec2_f32> tc = gpu_texcoords(prog, pts);
      const rect_f32& a = cam.area;
      double worst = 0;
      for (size_t i = 0; i < pts.size(); ++i) {
        // device texture coordinate to area pixels of the unmirrored frame
        const double x = (tc[i].x - a.left) * cam.area_size[0] / (a.right - a.left);
        const double y = (tc[i].y - a.top) * cam.area_size[1] / (a.bottom - a.top);
        EXPECT_NEAR(x, cpu[2 * i], 0.1) << "point " << i;
        EXPECT_NEAR(y, cpu[2 * i + 1], 0.1) << "point " << i;
        worst = std::fmax(worst, std::fmax(std::fabs(x - cpu[2 * i]), std::fabs(y - cpu[2 * i + 1])));
      }
      RecordProperty(std::string(p.file) + " " + c.name, std::to_string(worst));
    }
  }
}

TEST_F(LensPrograms, UniformsOfBothKinds) {
  SizedDevice dev(1280, 800);
  TQVCamera cam;
  apply_case(&cam, kCameraCases[3], &dev.device);  // partial, mirrored
  cam.lens.axis = {0, 0, 2, 0};
  const rect_f32 target = {0.25f, 0.5f, 0.75f, 1.0f};
  for (const char* file : {"proj_to_phy.vert", "proj_to_phy_l.vert"}) {
    for (const rect_f32* rect : {(const rect_f32*)nullptr, &target}) {
      SCOPED_TRACE(std::string(file) + (rect ? " into a target rectangle" : " into the area"));
      TGLProgram prog;
      ASSERT_EQ(prog.Build(shader_file(file).c_str(), shader_file("proj_to_phy.frag").c_str()), 1)
          << log.dump();
      SetLensCalibParams(&prog, &cam, rect);
      const GLuint h = prog.GetHandle();
      float map_a[2], map_b[2], axis[4], view[16], crv[4] = {};
      glGetUniformfv(h, glGetUniformLocation(h, "uMapA"), map_a);
      glGetUniformfv(h, glGetUniformLocation(h, "uMapB"), map_b);
      glGetUniformfv(h, glGetUniformLocation(h, "uAxis"), axis);
      glGetUniformfv(h, glGetUniformLocation(h, "uCameraPosition"), view);
      const GLint crv_at = glGetUniformLocation(h, "uCrv");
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
  for (const char* frag : {"proj_to_phy.frag", "proj_to_phy_w.frag"}) {
    TGLProgram prog;  // every program of the set links
    EXPECT_EQ(prog.Build(shader_file("proj_to_phy_l.vert").c_str(), shader_file(frag).c_str()), 1) << frag;
  }
}

}  // namespace
