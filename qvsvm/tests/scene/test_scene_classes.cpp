// Shapes, containers and views of the core: ownership, drawing order, the projection matrices
// of every flag combination and the viewport rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvx_gles2.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_classes.h"
#include "scene_test_support.h"

namespace {

using namespace qvsvm_test;

// A shape that records its draws and answers what it is told.
struct Probe : TQVShape {
  // The log and the counter are borrowed from the test and must outlive the probe. Counting up
  // here and down in the destructor lets a test see a deletion without touching the freed object.
  Probe(std::vector<std::string>* log, const char* tag, int answer, int* alive)
      : log(log), tag(tag), answer(answer), alive(alive) {
    ++*alive;
  }
  ~Probe() override { --*alive; }
  int Draw(void* arg) override {
    // The tag is logged before the answer goes back, so a probe told to fail still shows in the
    // drawing order.
    log->push_back(tag);
    last_arg = arg;
    return answer;
  }
  std::vector<std::string>* log;
  std::string tag;
  int answer;
  int* alive;
  void* last_arg = nullptr;
};

// References go from 0 on creation to 1 on AddChild, and the container gives its own back when it
// dies. The inner scope ends the container's life while the log, the counter and one outside
// reference live on.
TEST(SceneObjects, ContainerOwnsItsChildrenAndDrawsThemInOrder) {
  std::vector<std::string> log;
  int alive = 0;
  auto* kept = new Probe(&log, "kept", 1, &alive);
  {
    TQVContainer c;
    auto* a = new Probe(&log, "a", 1, &alive);
    EXPECT_EQ(a->RefCount(), 0) << "a new shape holds no reference";
    EXPECT_EQ(a->visible, 1);
    EXPECT_EQ(a->local, nullptr);
    c.AddChild(a);
    c.AddChild(kept);
    c.AddChild(new Probe(&log, "b", 1, &alive));
    // This makes two references, so the container's release leaves one and the shape survives the
    // scope.
    kept->AddRef();  // held outside the container too
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(a->parent, &c);
    EXPECT_EQ(c.ChildCount(), 3);
    int arg = 0;
    EXPECT_EQ(c.Draw(&arg), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "kept", "b"}));
    EXPECT_EQ(a->last_arg, &arg) << "the argument goes on to the children";

    log.clear();
    // The failing child is the first of three, so neither "kept" nor "b" may appear in the log.
    a->answer = 0;
    EXPECT_EQ(c.Draw(nullptr), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a"})) << "the first failing child ends the draw";
    EXPECT_EQ(alive, 3);
  }
  EXPECT_EQ(alive, 1) << "children with no other holder go with the container";
  EXPECT_EQ(kept->RefCount(), 1);
  // The parent pointer must be cleared when the container dies, or a surviving child would point
  // at a destroyed object.
  EXPECT_EQ(kept->parent, nullptr);
  kept->Release();
  EXPECT_EQ(alive, 0);

  TQVContainer empty;
  EXPECT_EQ(empty.Draw(nullptr), 1) << "no children: 1";
  TQVShape plain;
  EXPECT_EQ(plain.Draw(nullptr), 0) << "a plain shape draws nothing and answers 0";
}

TEST(SceneObjects, LocalMatrixIsCreatedAsIdentityOnFirstUse) {
  TQVShape s;
  mat4_t* m = s.MutLocalCoord();
  ASSERT_NE(m, nullptr);
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix stored as 16 floats.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m->m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  // A changed element shows that the second call returns the same matrix and does not reset it to
  // identity.
  m->m[12] = 5;
  EXPECT_EQ(s.MutLocalCoord(), m);
  EXPECT_EQ(s.MutLocalCoord()->m[12], 5);
}

// --- projection --------------------------------------------------------------------------------

M4 perspective(double fov, double aspect) {
  // The field of view is the full vertical angle in degrees, so dividing by 360 gives half of it
  // in radians: 48 degrees becomes 24, and f is about 2.246.
  const double f = 1.0 / std::tan(fov * M_PI / 360.0);
  M4 p;
  // In the usual GL form the two depth terms are those of a near plane at 10 and a far plane at
  // 200000; the -1 in the last row makes w the distance ahead of the eye.
  p.at(0, 0) = f / aspect, p.at(1, 1) = f, p.at(2, 2) = -1.0001, p.at(3, 2) = -1, p.at(2, 3) = -20.001;
  return p;
}

// Top is the larger y here, unlike in a viewport. For top 9000 and bottom -4000 the y scale is 2 /
// 13000 and the shift -5000 / 13000, which puts 9000 at +1 and -4000 at -1.
M4 ortho(const rect_f32& o) {
  M4 p = M4::identity();
  p.at(0, 0) = 2.0 / (o.right - o.left), p.at(1, 1) = 2.0 / (o.top - o.bottom), p.at(2, 2) = -5e-6;
  p.at(0, 3) = -(o.left + o.right) / (o.right - o.left);
  p.at(1, 3) = -(o.top + o.bottom) / (o.top - o.bottom);
  return p;
}

// gluLookAt: the rows of the camera basis and the eye moved to the origin.
M4 look_at(const vec4_f32& e, const vec4_f32& t, const vec4_f32& u) {
  double f[3] = {t.x - e.x, t.y - e.y, t.z - e.z};
  const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double& v : f) v /= fl;
  // The side vector is forward x up, so the up vector must not be parallel to the line of sight.
  // It need not be perpendicular to it either, because the true up is computed again below as side
  // x forward.
  double s[3] = {f[1] * u.z - f[2] * u.y, f[2] * u.x - f[0] * u.z, f[0] * u.y - f[1] * u.x};
  const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (double& v : s) v /= sl;
  const double up[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  M4 rot = M4::identity();
  // Forward is negated because GL's eye space looks down its negative z axis.
  for (int c = 0; c < 3; ++c) rot.at(0, c) = s[c], rot.at(1, c) = up[c], rot.at(2, c) = -f[c];
  return rot * translation(-e.x, -e.y, -e.z);
}

// The expected product is projection, mirror, model, look-at. A point therefore passes the look-at
// first and the projection last, and swapping any two factors would give another matrix.
TEST(ViewRefresh, EveryFlagCombinationAgainstMatricesBuiltHere) {
  M4 model = translation(120, -40, 15) * rotation(2, 30) * rotation(0, -10);
  float model_f[16];
  for (int i = 0; i < 16; ++i) model_f[i] = (float)model.m[i];
  // Each of the four low bits switches one option, so 5 means perspective with a model matrix and
  // neither mirror nor look-at.
  for (int bits = 0; bits < 16; ++bits) {
    const bool persp = bits & 1, mirror = bits & 2, with_model = bits & 4, look = bits & 8;
    SCOPED_TRACE("perspective " + std::to_string(persp) + " mirror " + std::to_string(mirror) + " model " +
                 std::to_string(with_model) + " look-at " + std::to_string(look));
    TQVView v;
    v.perspective = persp;
    v.mirror_x = mirror;
    v.look_at = look;
    v.fov = 48;
    v.viewport = {10, 20, 810, 620};
    v.ortho = {-3000, 9000, 3000, -4000};
    v.eye = {0, -3000, 2500, 1};
    v.target = {0, 2000, 0, 1};
    v.up = {0, 0, 1, 0};
    v.Refresh(with_model ? reinterpret_cast<const mat4_t*>(model_f) : nullptr);

    M4 want = persp ? perspective(48, 800.0 / 600.0) : ortho(v.ortho);
    // Negating column 0 flips x before the projection, so an off-centre orthographic shift in
    // column 3 keeps its sign.
    if (mirror)
      for (int r = 0; r < 4; ++r) want.at(r, 0) = -want.at(r, 0);
    if (with_model) want = want * M4::from(model_f);
    if (look) want = want * look_at(v.eye, v.target, v.up);
    ASSERT_NE(v.local, nullptr) << "the projection lives in the local matrix";
    EXPECT_LT(matrix_error(v.local->m, want), 2e-5);
  }
}

// An edge is the display's origin plus its fraction of the size, moved inward by the gap and then
// truncated. In the inner-edge case left is 0.5 * 1280 + 2.5 = 642.5, giving 642, and right is 960
// - 2.5 = 957.5, giving 957.
TEST(ViewViewport, LayoutRules) {
  const rect_i16 display = {0, 0, 1280, 800};
  struct Case {
    const char* name;
    rect_f32 layout;
    float gap;
    rect_i16 want;
  } cases[] = {
      {"whole area: the full gap at every edge", {0, 0, 1, 1}, 4, {4, 4, 1276, 796}},
      {"inner edges take half the gap", {0.5f, 0.25f, 0.75f, 0.5f}, 5, {642, 202, 957, 397}},
      {"truncation toward zero", {0.3333f, 0, 0.6667f, 1}, 0, {426, 0, 853, 800}},
      {"right on the left edge: zero width at 0", {0.5f, 0, 0.5f, 1}, 4, {0, 4, 0, 796}},
      {"a gap wider than the view collapses it", {0, 0.5f, 1, 0.502f}, 6, {6, 0, 1274, 0}},
      {"left > right: unchanged", {0.8f, 0, 0.2f, 1}, 4, {1, 2, 3, 4}},
      {"top > bottom: unchanged", {0, 0.9f, 1, 0.1f}, 4, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    TQVView v;
    // These values match no computed result, so a layout that is refused shows as this rectangle
    // left alone.
    v.viewport = {1, 2, 3, 4};
    v.layout = c.layout;
    v.UpdateViewport(c.gap, display);
    EXPECT_EQ(v.viewport.left, c.want.left) << c.name;
    EXPECT_EQ(v.viewport.top, c.want.top) << c.name;
    EXPECT_EQ(v.viewport.right, c.want.right) << c.name;
    EXPECT_EQ(v.viewport.bottom, c.want.bottom) << c.name;
  }
  TQVView offset;  // a display area that does not start at the origin
  offset.layout = {0.5f, 0, 1, 1};
  offset.UpdateViewport(2, rect_i16{100, 50, 500, 350});
  // The left edge is an inner one: 100 + 0.5 * 400 + 1 = 301. The other three lie on the display's
  // border and take the full gap of 2.
  EXPECT_EQ(offset.viewport.left, 301);
  EXPECT_EQ(offset.viewport.top, 52);
  EXPECT_EQ(offset.viewport.right, 498);
  EXPECT_EQ(offset.viewport.bottom, 348);
}

TEST(ViewDefaults, CreationValues) {
  TQVView v;
  EXPECT_EQ(v.viewport.right, 100);
  EXPECT_EQ(v.viewport.bottom, 100);
  EXPECT_EQ(v.perspective, 1);
  EXPECT_EQ(v.look_at, 1);
  EXPECT_EQ(v.mirror_x, 0);
  EXPECT_EQ(v.ortho.left, 8000);
  EXPECT_EQ(v.ortho.top, 10500);
  EXPECT_EQ(v.ortho.bottom, -5500);
  EXPECT_EQ(v.programs[0], nullptr);
}

// Both lenses have a nonzero first coefficient, so only the higher ones decide whether a lens is
// linear. White means all 32 bits set: a lower top byte or a single cleared bit already selects
// the tinted program.
TEST(ProjSurfaceProgram, ChoiceByColourAndLens) {
  TQVCamera poly, linear;
  poly.lens.crv = {330, -1, 0, 0};
  linear.lens.crv = {330, 0, 0, 0};
  struct Case {
    TQVCamera* cam;
    uint32_t colour;
    int want;
  } cases[] = {
      {&poly, 0xFFFFFFFFu, QV_PROGRAM_WHITE},  {&linear, 0xFFFFFFFFu, QV_PROGRAM_LINEAR_WHITE},
      {&poly, 0x80FFFFFFu, QV_PROGRAM_TINTED}, {&linear, 0x00000000u, QV_PROGRAM_LINEAR_TINTED},
      {&poly, 0xFFFFFFFEu, QV_PROGRAM_TINTED}, {&linear, 0xFF00FF00u, QV_PROGRAM_LINEAR_TINTED},
  };
  for (const Case& c : cases) {
    TQVProjSurface s;
    s.camera = c.cam;
    s.colour = c.colour;
    EXPECT_EQ(s.ProgramIndex(), c.want) << std::hex << c.colour;
  }
}

// --- drawing on a GL context -------------------------------------------------------------------

class SceneDraw : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a context.
  void SetUp() override { ASSERT_TRUE(gl.Open(64, 48)) << gl.error; }
  void TearDown() override { gl.Close(); }
  GlHeadless gl;
  qvx_test::LogCapture log;
};

const char* kVertex =
    "attribute vec4 aPosition;\nuniform mat4 uProjection;\n"
    "void main() { gl_Position = uProjection * aPosition; }\n";
const char* kFragment = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";

// One view is taken through four states: no program, invisible, a surface whose program is
// missing, and a surface without a camera. The probes on either side of the surface show how far
// each draw got.
TEST_F(SceneDraw, ViewWithoutProgramOrWithAFailingSurface) {
  std::vector<std::string> order;
  int alive = 0;
  TQVView view;
  view.AddChild(new Probe(&order, "before", 1, &alive));
  EXPECT_EQ(view.Draw(nullptr), 0);
  EXPECT_TRUE(log.contains('!', "No program attached")) << log.dump();
  EXPECT_TRUE(order.empty()) << "nothing drawn without a program";

  view.visible = 0;
  EXPECT_EQ(view.Draw(nullptr), 1) << "an invisible view draws nothing and succeeds";
  view.visible = 1;

  TGLProgram program;
  ASSERT_EQ(program.Build(kVertex, kFragment), 1) << log.dump();
  view.programs[0] = &program;
  TQVCamera cam;
  auto* surface = new TQVProjSurface;
  // The surface looks its program up in the view's own set, where only slot 0 is filled.
  surface->material = view.programs;
  surface->camera = &cam;
  surface->colour = 0xFFFFFFFFu;  // the white program, which the set lacks
  view.AddChild(surface);
  view.AddChild(new Probe(&order, "after", 1, &alive));
  view.viewport = {8, 4, 40, 28};
  // display 0 of a core: the height the viewport is turned by
  plat_set_appdata_dir(FreshDir().c_str());
  // The active display height comes from the core's display 0 while no frame buffer object is
  // bound, so a core must exist before the viewport can be turned over.
  TQVSVM* core = new TQVSVM();
  auto* d0 = new QV_DISPLAY{};
  d0->height = 48;
  qv::rcm_named_add(&core->displays, "d", d0);
  // The log is not cleared again before the final size check, so both draws that follow must stay
  // silent, the failing one included.
  log.clear();
  EXPECT_EQ(view.Draw(nullptr), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"before"})) << "the missing program skips the rest";
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[0], 8);
  // The bottom edge 28 lies 20 rows above the lower border of a display 48 high, and that is GL's
  // y.
  EXPECT_EQ(vp[1], 48 - 28) << "top-left viewport to GL's bottom-left origin";
  EXPECT_EQ(vp[2], 32);
  EXPECT_EQ(vp[3], 24);
  // The viewport and the blend function are set before the children draw, so they can be read back
  // even though this draw failed.
  GLint src = 0, dst_alpha = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_alpha);
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst_alpha, GL_ONE_MINUS_SRC_ALPHA);

  surface->camera = nullptr;  // no camera: nothing to draw, the view goes on
  order.clear();
  EXPECT_EQ(view.Draw(nullptr), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  EXPECT_EQ(log.size(), 0u) << log.dump();
  delete core;
  plat_set_appdata_dir(nullptr);
}

// GL keeps an error until it is read, so one left by earlier code would be blamed on the view's
// first call. The view reports it separately and still answers 1.
TEST_F(SceneDraw, PendingGlErrorIsReportedBeforeTheNextCall) {
  TGLProgram program;
  ASSERT_EQ(program.Build(kVertex, kFragment), 1) << log.dump();
  TQVView view;
  view.programs[0] = &program;
  glBindTexture(0x1234, 1);  // leaves GL_INVALID_ENUM pending
  log.clear();
  EXPECT_EQ(view.Draw(nullptr), 1);
  EXPECT_TRUE(log.contains('X', "Previous GL error detected - GL_INVALID_ENUM")) << log.dump();
  // The width is 5 - 10 = -5, which GL refuses with GL_INVALID_VALUE; the log must name the
  // failing call as well as the error.
  view.viewport = {10, 10, 5, 20};  // a negative width fails glViewport
  log.clear();
  view.Draw(nullptr);
  EXPECT_TRUE(log.contains_text('X', "gl_assert! glViewport(")) << log.dump();
  EXPECT_TRUE(log.contains_text('X', "failed: GL_INVALID_VALUE")) << log.dump();
}

// A bound frame buffer object takes precedence over display 0. Its width and height differ, so
// returning the wrong one would show, and releasing it brings back the answer 0.
TEST_F(SceneDraw, ActiveDisplayHeightFollowsTheBoundFrameBuffer) {
  EXPECT_EQ(GetActiveDisplayHeight(), 0) << "no core: no display 0";
  TGLFrameBufferObject fbo;
  ASSERT_EQ(fbo.SetSize({32, 20}, 0), (GLenum)GL_FRAMEBUFFER_COMPLETE);
  fbo.Bind();
  EXPECT_EQ(GetActiveDisplayHeight(), 20);
  fbo.Release();
  EXPECT_EQ(GetActiveDisplayHeight(), 0);
}

}  // namespace
