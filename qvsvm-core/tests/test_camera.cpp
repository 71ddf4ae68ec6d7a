// Scene cameras and the lens uniforms, read back from real programs linked by Mesa and checked
// against the CPU camera model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "log_capture.h"
#include "qvsvm_camera.h"
#include "scene.h"
#include "svec.h"

namespace {

// Checks the scene camera in two halves. The first covers what copies share and release, sizes
// under flipped or broken areas, and members that must match the C camera functions. The second
// builds a vertex program with a chosen lens curve, lets SetLensCalibParams fill its uniforms and
// reads them back. Those values are then compared with the camera's fields, run through the same
// formula on the CPU, and used on the GPU to light one pixel per floor point. The lens tests need
// the open GL context of their fixture.
int released_calls = 0;
TQVCamera* released_camera = nullptr;
// Counts calls through globals, as the callback is a plain function pointer without a context
// argument; a test that counts has to reset released_calls first.
void on_release(TQVCamera* c) {
  ++released_calls;
  released_camera = c;
}

// Reads the count from the header stored with the vector, so v has to be a live svec and not null.
uint32_t refcount(const void* v) { return svec_header(v)->refcount; }

TEST(TQVCamera, ConstructionCopyAndRelease) {
  QVX_CAMERA plain;
  QVX_CAMERA_Init(&plain);
  released_calls = 0;
  // The test keeps this reference itself, so the list outlives the cameras and its count can still
  // be read after they are gone.
  void* list = svec_alloc(3, 4);
  {
    TQVCamera cam;
    // The cast narrows the byte comparison to the QVX_CAMERA part; the fields TQVCamera adds are
    // checked one by one below.
    EXPECT_EQ(memcmp(static_cast<QVX_CAMERA*>(&cam), &plain, sizeof plain), 0) << "the base is initialised";
    EXPECT_EQ(cam.name, nullptr);
    EXPECT_EQ(cam.user[1], 0u);
    EXPECT_EQ(cam.user[2], 30u);
    EXPECT_EQ(cam.user[3], 10u);
    EXPECT_EQ(cam.user_list, nullptr);
    EXPECT_EQ(cam.release_callback, nullptr);
    EXPECT_EQ(cam.description, VAR_NULL);

    cam.name = ustr_from_strn("front", USTR_ZTERM);
    // The camera gets a reference of its own, which its destructor gives back. Storing the bare
    // pointer would let the camera release the reference the test still holds.
    cam.user_list = svec_share(list);
    cam.description = var_str_("owned description", 1);
    cam.release_callback = on_release;
    cam.pos = {1, 2, 3};
    EXPECT_EQ(refcount(list), 2u);
    {
      TQVCamera copy(cam);
      EXPECT_EQ(copy.name, cam.name) << "the name is shared";
      EXPECT_EQ(copy.user_list, list);
      EXPECT_EQ(refcount(list), 3u) << "the copy holds its own reference to the user list";
      EXPECT_EQ(copy.description, VAR_NULL) << "the description keeps one owner";
      EXPECT_EQ(copy.pos.z, 3);
      EXPECT_EQ(copy.user[2], 30u);
      TQVCamera assigned;
      assigned = cam;
      EXPECT_STREQ(assigned.name, "front");
      // Four holders at this point: the test, cam, copy and assigned.
      EXPECT_EQ(refcount(list), 4u);
      // Keeps the destruction of assigned out of the count. It is destroyed before copy, and the
      // check after the block expects one call, the one made by copy.
      assigned.release_callback = nullptr;
    }
    EXPECT_EQ(released_calls, 1) << "the copy's callback ran with the copy";
    EXPECT_EQ(refcount(list), 2u);
  }
  // The second call comes from cam itself, at the end of the outer block.
  EXPECT_EQ(released_calls, 2);
  EXPECT_EQ(refcount(list), 1u) << "the camera released its reference";
  svec_free(&list);
}

TEST(TQVCamera, AreaOrientationAndSizes) {
  QVX_IMAGE img = qvx_scene::size_only_image(1280, 800);
  // A side is flipped when its first edge is greater than its second, while the size uses the
  // distance between the edges: left 0.5 and right 1 of 1280 pixels give 640, and 1 to 0 still
  // gives 1280. A NAN edge compares false, so it counts as not flipped, but it does carry into the
  // width.
  struct Case {
    rect_f32 area;
    bool x_flipped, y_flipped;
    float w, h;
  } cases[] = {
      {{0, 0, 1, 1}, false, false, 1280, 800},  {{1, 0, 0, 1}, true, false, 1280, 800},
      {{0, 1, 1, 0}, false, true, 1280, 800},   {{0.5f, 0, 1, 0.5f}, false, false, 640, 400},
      {{NAN, 0, 1, 1}, false, false, NAN, 800},
  };
  for (const Case& c : cases) {
    TQVCamera cam;
    cam.image = &img;
    cam.area = c.area;
    EXPECT_EQ(cam.is_x_flipped(), c.x_flipped) << c.area.left;
    EXPECT_EQ(cam.is_y_flipped(), c.y_flipped) << c.area.top;
    const tag_size2_f32 s = cam.GetCameraImageSize();
    // NAN is unequal to everything, itself included, so EXPECT_FLOAT_EQ could not pass for that
    // case.
    if (std::isnan(c.w))
      EXPECT_TRUE(std::isnan(s.width));
    else
      EXPECT_FLOAT_EQ(s.width, c.w);
    EXPECT_FLOAT_EQ(s.height, c.h);
    // The device size is that of the whole image and ignores the area, even for the quarter and
    // NAN cases.
    EXPECT_EQ(cam.GetDeviceImageSize().width, 1280);
    EXPECT_EQ(cam.GetDeviceImageSize().height, 800);
  }
  // Without an image the sizes are 0 and BindTexture returns 0, so these calls need no check for
  // an image beforehand.
  TQVCamera none;
  EXPECT_EQ(none.GetDeviceImageSize().width, 0);
  EXPECT_EQ(none.GetCameraImageSize().height, 0);
  EXPECT_EQ(none.BindTexture(), 0);
}

TEST(TQVCamera, MembersForwardToTheCameraModel) {
  QVX_IMAGE img = qvx_scene::size_only_image(1280, 800);
  TQVCamera cam;
  qvx_scene::preset_camera(&cam, 0, &img);
  cam.area = {1, 0, 0, 1};  // mirrored, so the conversions do something

  ustr expected = QVX_CAMERA_ToJson(&cam);
  UString json = cam.ToJson();
  EXPECT_STREQ(json.c_str(), expected);
  // The C function hands its string over to the caller, whereas UString frees its own.
  svec_free(&expected);

  const float floor[6] = {5000, 300, 0, 4200, -900, 0};
  float a[4], b[4];
  cam.MapPhyToStdCoord(a, 8, floor, 12, 2, 3);
  QVX_CAMERA_MapPhyToStdCoord(&cam, b, 8, floor, 12, 2, 3);
  // Exact equality is wanted, not a tolerance: the member has to pass its arguments on unchanged,
  // strides of 8 and 12 bytes included.
  EXPECT_EQ(memcmp(a, b, sizeof a), 0);

  const tag_vec2_f32 p{100, 50};
  // Mirroring takes x to 1280 - x, so 100 becomes 1180, and y stays because only the x edges of
  // the area are swapped. The array form below swaps 0 and 1280 in place.
  EXPECT_FLOAT_EQ(cam.ConvertImageCoord(p).x, 1180);
  EXPECT_FLOAT_EQ(cam.ConvertImageCoord(p).y, 50);
  tag_vec2_f32 pts[2] = {{0, 0}, {1280, 10}};
  cam.ConvertImageCoord(pts, 2);
  EXPECT_FLOAT_EQ(pts[0].x, 1280);
  EXPECT_FLOAT_EQ(pts[1].x, 0);
  EXPECT_FLOAT_EQ(cam.TexCoordToDevImageCoord({0.25f, 0.5f}).x, 320);
  EXPECT_FLOAT_EQ(cam.TexCoordToCamImageCoord({1, 0.5f}).x, 1280);

  const tag_mat4_t before = cam.world_to_cam;
  cam.pos.x += 100;
  cam.Update();
  EXPECT_NE(memcmp(&before, &cam.world_to_cam, sizeof before), 0) << "Update rebuilds the matrices";
}

// --- lens uniforms on real programs -------------------------------------------------------

// Which lens curve the program declares.
enum class Curve { uk, uCrv, both, neither };

// Writes the lens formula with the coefficients taken from the chosen uniform. shader_texcoord
// repeats this formula on the CPU, so a change to one has to be made in the other.
std::string vertex_source(Curve curve) {
  std::string s =
      "attribute vec4 in_position;\n"
      "uniform mat4 uCameraPosition;\n"
      "uniform vec2 uMapA;\n"
      "uniform vec2 uMapB;\n"
      "uniform vec4 uAxis;\n";
  // With no curve uniform the radius is the bare angle; the slope k0 then has to arrive through
  // uMapA.
  const char* use = "vec4(1.0, 0.0, 0.0, 0.0)";
  switch (curve) {
    case Curve::uk:
      s += "uniform vec4 uk;\n";
      use = "uk";
      break;
    case Curve::uCrv:
      s += "uniform vec4 uCrv;\n";
      use = "uCrv";
      break;
    case Curve::both:
      s += "uniform vec4 uk;\nuniform vec4 uCrv;\n";
      // Both uniforms must take part in the result, or the linker may drop the unused one and its
      // location becomes -1. The factor 1e-20 keeps uCrv in use without a visible effect on the
      // radius.
      use = "(uk + uCrv * 1.0e-20)";
      break;
    case Curve::neither:
      break;
  }
  s += "void main() {\n"
       "  vec4 q = uCameraPosition * in_position;\n"
       "  float a = acos(dot(uAxis, normalize(q)));\n"
       "  float r = dot(vec4(a, a * a, a * a * a, a * a * a * a), ";
  s += use;
  // Texture coordinates 0..1 are stretched to clip space -1..1, so a point at t lands at t times
  // the framebuffer size. A point size of 1 makes it light a single pixel.
  s += ");\n"
       "  vec2 t = r * normalize(q.xy) * uMapA + uMapB;\n"
       "  gl_Position = vec4(t * 2.0 - 1.0, 0.0, 1.0);\n"
       "  gl_PointSize = 1.0;\n"
       "}\n";
  return s;
}

const char* kWhite = "precision highp float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";

struct Uniforms {
  float camera[16], map_a[2], map_b[2], axis[4], uk[4], crv[4];
};

// Uniforms the program lacks have location -1 and stay 0 in the result, so a zero can mean either
// absent or unset.
Uniforms read_back(TGLProgram& prog) {
  Uniforms u{};
  const GLuint h = prog.GetHandle();
  auto get = [&](const char* name, float* out) {
    const GLint loc = glGetUniformLocation(h, name);
    if (loc >= 0) glGetUniformfv(h, loc, out);
  };
  get("uCameraPosition", u.camera);
  get("uMapA", u.map_a);
  get("uMapB", u.map_b);
  get("uAxis", u.axis);
  get("uk", u.uk);
  get("uCrv", u.crv);
  return u;
}

// What the program computes for a world point, evaluated on the CPU from its uniforms.
tag_vec2_f32 shader_texcoord(const Uniforms& u, const float curve[4], float x, float y, float z) {
  const float p[4] = {x, y, z, 1};
  float q[4];
  // The matrix is stored by columns: the element at row r and column c is camera[4 * c + r].
  for (int r = 0; r < 4; ++r)
    q[r] = u.camera[r] * p[0] + u.camera[4 + r] * p[1] + u.camera[8 + r] * p[2] + u.camera[12 + r] * p[3];
  // All four components enter the length, w too, because the shader normalises the whole vec4.
  // Leaving w out would give a slightly different angle.
  const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const float d = (u.axis[0] * q[0] + u.axis[1] * q[1] + u.axis[2] * q[2] + u.axis[3] * q[3]) / n;
  const float a = (float)std::acos((double)d);
  const float r = a * curve[0] + a * a * curve[1] + a * a * a * curve[2] + a * a * a * a * curve[3];
  // A point whose camera x and y are both 0 has no direction in the image and would divide by zero
  // here.
  const float rho = std::hypot(q[0], q[1]);
  return {r * (q[0] / rho) * u.map_a[0] + u.map_b[0], r * (q[1] / rho) * u.map_a[1] + u.map_b[1]};
}

class LensUniforms : public ::testing::Test {
 protected:
  static constexpr int kW = 640, kH = 400;
  void SetUp() override { ASSERT_TRUE(gl.Open(kW, kH)) << gl.error; }
  // The error check has to come before Close, since glGetError needs the context.
  void TearDown() override {
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    gl.Close();
  }
  GlHeadless gl;
  qvx_test::LogCapture log;
};

TEST_F(LensUniforms, SetOnRealProgramsAndReadBack) {
  QVX_IMAGE img = qvx_scene::size_only_image(1280, 800);
  const rect_f32 target{0.5f, 0.25f, 1.0f, 0.75f};
  struct Case {
    const char* name;
    Curve curve;
    const rect_f32* target;
  } cases[] = {{"uk", Curve::uk, nullptr},
               {"uCrv", Curve::uCrv, nullptr},
               {"uk wins over uCrv", Curve::both, nullptr},
               {"no curve: k0 folded into uMapA", Curve::neither, nullptr},
               {"uk into a target rectangle", Curve::uk, &target},
               {"no curve into a target rectangle", Curve::neither, &target}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQVCamera cam;
    qvx_scene::preset_camera(&cam, 2, &img);
    // A length of 2 shows whether the axis is normalised on its way to the program: the z read
    // back has to be 1.
    cam.axis = {0, 0, 2};
    TGLProgram prog;
    ASSERT_EQ(prog.Build(vertex_source(c.curve).c_str(), kWhite), 1) << log.dump();
    // glUniform calls write to the program in use, so it is made current before the uniforms are
    // set.
    prog.Use();
    SetLensCalibParams(&prog, &cam, c.target);
    const Uniforms u = read_back(prog);

    EXPECT_EQ(memcmp(u.camera, cam.world_to_cam.m, sizeof u.camera), 0);
    EXPECT_EQ(u.axis[0], 0.0f);
    EXPECT_EQ(u.axis[1], 0.0f);
    EXPECT_EQ(u.axis[2], 1.0f) << "the axis goes normalised";
    EXPECT_EQ(u.axis[3], 0.0f);
    tag_vec2_f32 a, b;
    QVX_CAMERA_CalcLensCalibConstants(&cam, &a, &b, c.target);
    // Without a curve the shader computes angle * uMapA, which equals k0 * angle * a only when
    // uMapA already holds a * k0. With a curve the factor is 1.
    const float fold = c.curve == Curve::neither ? cam.k[0] : 1.0f;
    EXPECT_FLOAT_EQ(u.map_a[0], a.x * fold);
    EXPECT_FLOAT_EQ(u.map_a[1], a.y * fold);
    EXPECT_FLOAT_EQ(u.map_b[0], b.x);
    EXPECT_FLOAT_EQ(u.map_b[1], b.y);
    const float* curve = c.curve == Curve::uCrv ? u.crv : u.uk;
    for (int k = 0; k < 4 && c.curve != Curve::neither; ++k) EXPECT_EQ(curve[k], cam.k[k]) << "k" << k;
    // Uniforms are 0 after linking, so a zero here shows that uCrv was not written once uk had
    // been found.
    for (int k = 0; k < 4 && c.curve == Curve::both; ++k) EXPECT_EQ(u.crv[k], 0.0f) << "uCrv left unset";
  }
}

TEST_F(LensUniforms, AgreeWithTheCpuCameraModel) {
  QVX_IMAGE img = qvx_scene::size_only_image(1280, 800);
  for (int index = 0; index < 4; ++index) {
    SCOPED_TRACE("camera " + std::to_string(index));
    TQVCamera cam;
    qvx_scene::preset_camera(&cam, index, &img);
    TQVCamera linear;  // a lens with only k0: the program without a curve must agree as well
    qvx_scene::preset_camera(&linear, index, &img);
    // A program without a curve receives k0 alone, so the higher terms have to be 0 for it to
    // agree with the model.
    linear.k[1] = linear.k[2] = linear.k[3] = 0;

    // floor points around the camera, the ones it sees inside its image
    qvx_scene::Projector proj(cam);
    std::vector<tag_vec3_f32> pts;
    for (int gy = -6; gy <= 6; ++gy)
      for (int gx = -6; gx <= 6; ++gx) {
        const float x = cam.pos.x + 700.0f * gx, y = cam.pos.y + 700.0f * gy;
        double cx, cy;
        // The margin of 2 image pixels keeps the 3 x 3 block read below inside the 640 x 400
        // framebuffer: x 2 of 1280 falls on pixel 1, so the block starts at 0, and x just under
        // 1278 falls on pixel 638, so it ends at 639.
        if (proj.project(x, y, &cx, &cy) && cx > 2 && cy > 2 && cx < 1278 && cy < 798)
          pts.push_back({x, y, 0});
      }
    ASSERT_GT(pts.size(), 40u);

    for (Curve curve : {Curve::uCrv, Curve::neither}) {
      TQVCamera& c = curve == Curve::neither ? linear : cam;
      TGLProgram prog;
      ASSERT_EQ(prog.Build(vertex_source(curve).c_str(), kWhite), 1) << log.dump();
      prog.Use();
      SetLensCalibParams(&prog, &c, nullptr);
      const Uniforms u = read_back(prog);
      // This program has no uCrv to read back, and the zeros in its place would make each radius
      // 0. The unit curve stands for r = angle, as in the shader.
      const float unit[4] = {1, 0, 0, 0};
      const float* k = curve == Curve::neither ? unit : u.crv;

      std::vector<float> px(pts.size() * 2);
      QVX_CAMERA_MapPhyToStdCoord(&c, px.data(), 8, &pts[0].x, 12, pts.size(), 3);
      const GLint loc = glGetAttribLocation(prog.GetHandle(), "in_position");
      ASSERT_GE(loc, 0);
      int gpu_checked = 0;
      for (size_t i = 0; i < pts.size(); ++i) {
        // texture coordinates of the camera model: its pixels over the image size (area 0..1)
        const float tx = px[2 * i] / 1280.0f, ty = px[2 * i + 1] / 800.0f;
        const tag_vec2_f32 t = shader_texcoord(u, k, pts[i].x, pts[i].y, pts[i].z);
        EXPECT_NEAR(t.x, tx, 2e-5f) << "point " << i;
        EXPECT_NEAR(t.y, ty, 2e-5f) << "point " << i;

        // and on the GPU: the point lights the pixel of its texture coordinate
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        const float v[4] = {pts[i].x, pts[i].y, pts[i].z, 1};
        // With the array disabled, the constant value set by glVertexAttrib4fv serves as the
        // vertex, so no buffer is needed.
        glDisableVertexAttribArray((GLuint)loc);
        glVertexAttrib4fv((GLuint)loc, v);
        glDrawArrays(GL_POINTS, 0, 1);
        const int ex = (int)std::floor(tx * kW), ey = (int)std::floor(ty * kH);
        const std::vector<uint8_t> block = gl_read_rgba(ex - 1, ey - 1, 3, 3);
        int lit = 0, lit_at = -1;
        // The block is read row by row, so j 4 is its centre, the pixel the coordinate falls in.
        for (int j = 0; j < 9; ++j)
          if (block[(size_t)j * 4] == 255) {
            ++lit;
            lit_at = j;
          }
        EXPECT_EQ(lit, 1) << "point " << i << " expected near pixel " << ex << "," << ey;
        if (lit == 1) {
          ++gpu_checked;
          const float fx = tx * kW - (float)ex, fy = ty * kH - (float)ey;
          // the centre pixel unless the coordinate lies within 1/20 pixel of an edge (the GPU's acos
          // and point snapping differ from the CPU by a few hundredths of a pixel)
          if (fx > 0.05f && fx < 0.95f && fy > 0.05f && fy < 0.95f) {
            EXPECT_EQ(lit_at, 4) << "point " << i << " at " << tx * kW << "," << ty * kH;
          }
        }
      }
      EXPECT_EQ(gpu_checked, (int)pts.size());
    }
  }
}

}  // namespace
