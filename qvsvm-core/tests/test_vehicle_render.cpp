// The vehicle renderer on Mesa: the synthetic model placed by its bounding box and description,
// wheels read back from above and from the side, and the translucency rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "gl_headless.h"
#include "log_capture.h"
#include "qvsvm_vehicle_render.h"
#include "vehicle_fixture.h"
#include "test_dir.h"

using namespace vehicle_fixture;

namespace {

// Top view: 10 mm per pixel over x -2000 .. 2000 and y -1000 .. 6000; higher z is nearer.
constexpr int kTopW = 400, kTopH = 700;
constexpr float kX0 = -2000, kY0 = -1000, kMmPerPx = 10;

// World axis 0 runs across the screen and axis 1 up it, starting at kX0 and kY0. The pixel helpers
// below invert this mapping, so change them together.
tag_mat4_t top_view() { return ortho_view(0, kX0, 1, kY0, kTopW, kTopH, kMmPerPx); }

// Side view from the right: screen x is y (-1000 .. 6000), screen y is z (-200 .. 1800), larger
// x is nearer.
constexpr int kSideW = 700, kSideH = 200;
constexpr float kZ0 = -200;

tag_mat4_t side_view() { return ortho_view(1, kY0, 2, kZ0, kSideW, kSideH, kMmPerPx); }

// Reads from the current framebuffer. Test points mostly end in 5 to hit the middle of a pixel: y
// = 5 gives (5 + 1000) / 10 = 100.5, row 100, and y = -5 gives row 99. Floor keeps points left of
// or below the view negative, where a plain cast would pull some of them onto pixel 0.
uint32_t top_pixel(float x, float y) {
  return gl_read_pixel((int)std::floor((x - kX0) / kMmPerPx), (int)std::floor((y - kY0) / kMmPerPx));
}

uint32_t side_pixel(float y, float z) {
  return gl_read_pixel((int)std::floor((y - kY0) / kMmPerPx), (int)std::floor((z - kZ0) / kMmPerPx));
}

uint32_t word(Rgb c, uint8_t a = 255) { return rgba_word(c.r, c.g, c.b, a); }
// Forces the pixel's alpha to 255 before comparing, so blending or clearing can't affect the
// match, and allows a small rounding difference.
bool same_rgb(uint32_t px, Rgb c) { return rgba_distance(px | 0xFF000000u, word(c)) <= 2; }

// Bounding box, in millimetres of the top view, of the pixels of one colour.
struct Footprint {
  // Inverted start values let the first matching pixel set all four edges. While count is 0 the
  // extents mean nothing, so check it before relying on them.
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  int count = 0;
  float cx() const { return (x0 + x1) / 2; }
  float cy() const { return (y0 + y1) / 2; }
  float w() const { return x1 - x0; }
  float h() const { return y1 - y0; }
};

// Expects a read of the whole top view, four bytes per pixel, with row 0 at the lowest y. Since it
// matches by colour alone, a part can be measured only if no other visible part shares its colour.
Footprint footprint_of(const std::vector<uint8_t>& rgba, Rgb c) {
  Footprint f;
  for (int j = 0; j < kTopH; ++j)
    for (int i = 0; i < kTopW; ++i) {
      const uint8_t* p = &rgba[((size_t)j * kTopW + (size_t)i) * 4];
      if (std::abs(p[0] - c.r) > 2 || std::abs(p[1] - c.g) > 2 || std::abs(p[2] - c.b) > 2) continue;
      const float x = kX0 + (float)i * kMmPerPx, y = kY0 + (float)j * kMmPerPx;
      f.x0 = std::min(f.x0, x);
      f.y0 = std::min(f.y0, y);
      // The far edge of the pixel, not its near one: 20 matching pixels in a row then measure 200
      // mm instead of 190.
      f.x1 = std::max(f.x1, x + kMmPerPx);
      f.y1 = std::max(f.y1, y + kMmPerPx);
      ++f.count;
    }
  return f;
}

tag_vec4_f32 uniform4(TGLProgram& p, const char* name) {
  // GL leaves the output alone when the uniform doesn't exist, so a wrong name or an unused
  // uniform shows up as -1 in the comparison.
  tag_vec4_f32 v{-1, -1, -1, -1};
  glGetUniformfv(p.GetHandle(), glGetUniformLocation(p.GetHandle(), name), &v.x);
  return v;
}

void expect_vec4(const tag_vec4_f32& v, float x, float y, float z, float w, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-6) << what;
  EXPECT_NEAR(v.y, y, 1e-6) << what;
  EXPECT_NEAR(v.z, z, 1e-6) << what;
  EXPECT_NEAR(v.w, w, 1e-6) << what;
}

class VehicleRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Open(kTopW, kTopH)) << gl.error;
    ASSERT_EQ(colour.Build(kVertexShader, kColourShader), 1) << log.dump();
    ASSERT_EQ(cube.Build(kVertexShader, kCubeShader), 1) << log.dump();
    const tag_vec4_f32 white{1, 1, 1, 1};
    colour.Uniform("uGlobalColor", 1, &white);
    // Fills every slot, so a draw called with a null program finds one whichever slot it picks.
    // Tests that care about the slot replace single entries.
    for (auto& p : r.programs) p = &colour;
    ASSERT_EQ(r.SetModel(&car.v), 1);
    r.SetViewMatrix(top_view());
    glViewport(0, 0, kTopW, kTopH);
    // Without a depth test the part drawn last wins, which is how the tests tell the drawing
    // order. Blending is off so that pixels carry a part's exact colour.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  void dump(const char* name) { gl_dump_png(qvx_test::test_path(name), kTopW, kTopH); }

  // The context holder comes first so that it is destroyed last, after the programs and the
  // renderer that hold GL names. Construction runs before SetUp opens the context, so these
  // members must be constructible without one.
  GlHeadless gl;
  qvx_test::LogCapture log;
  TGLProgram colour, cube;
  Vehicle car;
  TQVVehicleRenderer r;
};

TEST(VehicleRenderMatrix, MulIntoIsTheColumnMajorProductAndMayWriteOverEitherSide) {
  tag_mat4_t a{}, b{};
  for (int i = 0; i < 16; ++i) {
    a.m[i] = (float)(i + 1);
    // Small whole numbers from -2 to 2: the products and sums are exact in float, which is what
    // allows a comparison by memcmp.
    b.m[i] = (float)((i * 7) % 5 - 2);
  }
  tag_mat4_t want{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) want.m[4 * c + row] += a.m[4 * k + row] * b.m[4 * c + k];
  tag_mat4_t out{};
  EXPECT_EQ(mat4_mul_into(&a, &b, &out), &out);
  EXPECT_EQ(memcmp(&out, &want, sizeof want), 0);
  tag_mat4_t a2 = a, b2 = b;
  // A null output means the left factor receives the result. Here and in the call below, a product
  // written element by element over its own input would read values already replaced.
  EXPECT_EQ(mat4_mul_into(&a2, &b, nullptr), &a2);  // into a
  EXPECT_EQ(memcmp(&a2, &want, sizeof want), 0);
  EXPECT_EQ(mat4_mul_into(&a, &b2, &b2), &b2);  // out is b
  EXPECT_EQ(memcmp(&b2, &want, sizeof want), 0);
}

TEST_F(VehicleRender, ConstructedStateAndModelPlacement) {
  TQVVehicleRenderer fresh;
  EXPECT_EQ(fresh.mode, 2);
  EXPECT_TRUE(fresh.roll_wheels && fresh.steer_wheels);
  EXPECT_EQ(fresh.depth, 0);
  EXPECT_EQ(fresh.stack.index, 0);
  EXPECT_EQ(svec_length(fresh.stack.mats), 4u);
  // The boxes start inverted, minima large and maxima small, ready to be extended by the first
  // point.
  EXPECT_FLOAT_EQ(fresh.tire_box[2][1], 1e10f);
  EXPECT_FLOAT_EQ(fresh.tire_box[2][4], -1e10f);
  for (auto* p : fresh.programs) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(fresh.SetModel(nullptr), 0);

  // bbox y -500 .. 4500 and length 5000: scale 1, the rear end moved to y = 0
  EXPECT_FLOAT_EQ(r.scale[0], 1.0f);
  EXPECT_FLOAT_EQ(r.offset[0], 0.0f);
  EXPECT_FLOAT_EQ(r.offset[1], 500.0f);
  EXPECT_FLOAT_EQ(r.offset[2], 0.0f);
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(r.wheel_radius[k], 330.0f) << k;  // tire z 0 .. 660
    float c[3];
    tire_centre(k, c);
    for (int i = 0; i < 16; ++i) {
      // The expected matrix is a pure translation by minus the tire's centre, which brings the
      // wheel to the origin for turning. Elements 12 to 14 hold the translation, and i % 5 == 0
      // picks the diagonal.
      const float want = i == 12 ? -c[0] : i == 13 ? -c[1] : i == 14 ? -c[2] : (i % 5 == 0 ? 1.0f : 0.0f);
      EXPECT_NEAR(r.wheel_base[k].m[i], want, 1e-3) << "wheel " << k << " element " << i;
    }
    EXPECT_EQ(memcmp(&r.zone_base[k], &r.wheel_base[k], sizeof(tag_mat4_t)), 0);
  }
  EXPECT_EQ(r.model, &car.v);

  // the body drawn from above starts at the rear end
  r.DrawBody(&colour);
  // Probes 5 mm inside and 5 mm outside either end, so a placement error of one pixel fails.
  EXPECT_TRUE(same_rgb(top_pixel(0, 5), kBody));
  EXPECT_FALSE(same_rgb(top_pixel(0, -5), kBody));
  EXPECT_TRUE(same_rgb(top_pixel(0, 4995), kBody));
  EXPECT_FALSE(same_rgb(top_pixel(0, 5005), kBody));
  // Drawing must leave the matrix stack where it found it, or the next part would inherit a wrong
  // transform.
  EXPECT_EQ(r.depth, 0);
  EXPECT_EQ(r.stack.index, 0);
}

TEST_F(VehicleRender, ScaleTwoScalesTheWheelBaseAndRadius) {
  Vehicle half;
  half.spec.length = 10000;  // the same model, twice the size
  TQVVehicleRenderer big;
  ASSERT_EQ(big.SetModel(&half.v), 1);
  // The length alone was changed, yet the factor of 2 also shows in the x and z elements checked
  // below: the scale is uniform and follows the length.
  EXPECT_FLOAT_EQ(big.scale[1], 2.0f);
  // Comes to 750 - 1500 = -750, against 0 at scale 1.
  EXPECT_FLOAT_EQ(big.offset[2], 1500.0f / 2 - 1500.0f);
  EXPECT_FLOAT_EQ(big.wheel_radius[0], 660.0f);
  float c[3];
  tire_centre(3, c);
  EXPECT_FLOAT_EQ(big.wheel_base[3].m[0], 2.0f);
  // The translation is scaled along with the model, so the tire's centre still lands on the
  // origin; an unscaled -c[0] would leave the wheel turning off its axis.
  EXPECT_FLOAT_EQ(big.wheel_base[3].m[12], -2 * c[0]);
  EXPECT_FLOAT_EQ(big.wheel_base[3].m[13], -2 * c[1]);
  EXPECT_FLOAT_EQ(big.model_scale.m[10], 2.0f);
}

TEST_F(VehicleRender, TireFootprintsSitOnTheWheelPositionsAndOnlyTheFrontOnesSteer) {
  car.state.wheel_steer[0] = (float)(M_PI / 2);  // front left
  car.state.wheel_steer[1] = (float)(M_PI / 6);  // front right
  // Rolling is about the axle and must not move a tire's footprint as seen from above, beyond the
  // tolerance used below.
  for (float& roll : car.state.wheel_roll) roll = 0.7f;
  EXPECT_EQ(r.DrawWheels(&colour, 0), 1);
  const std::vector<uint8_t> rgba = gl_read_rgba(0, 0, kTopW, kTopH);
  dump("vehicle_tires_top.png");

  const QV_VEHICLE_SPEC& s = car.spec;
  // Tires 0 and 2 stand at positive x, the right side. The state counts the front wheels the other
  // way: tire 0 takes wheel_steer[1] and tire 1 takes wheel_steer[0], which is why the 30 degree
  // extents come first below.
  const float px[4] = {s.front_wheel_track / 2, -s.front_wheel_track / 2, s.rear_wheel_track / 2,
                       -s.rear_wheel_track / 2};
  const float py[4] = {s.rear_overhang + s.wheelbase, s.rear_overhang + s.wheelbase, s.rear_overhang,
                       s.rear_overhang};
  // extents of a 200 x 660 footprint turned by 30, 90, 0 and 0 degrees
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  const float want_w[4] = {(float)(200 * c30 + 660 * s30), 660, 200, 200};
  const float want_h[4] = {(float)(200 * s30 + 660 * c30), 200, 660, 660};
  for (int k = 0; k < 4; ++k) {
    const Footprint f = footprint_of(rgba, kTire[k]);
    ASSERT_GT(f.count, 0) << "tire " << k;
    EXPECT_NEAR(f.cx(), px[k], kMmPerPx) << "tire " << k;
    EXPECT_NEAR(f.cy(), py[k], kMmPerPx) << "tire " << k;
    // Two and a half pixels, 25 mm, leave room for rasterised edges on both sides and are far
    // below the 460 mm between a straight and a crosswise tire.
    EXPECT_NEAR(f.w(), want_w[k], 2.5f * kMmPerPx) << "tire " << k;
    EXPECT_NEAR(f.h(), want_h[k], 2.5f * kMmPerPx) << "tire " << k;
  }

  // with steering off every footprint is straight
  glClear(GL_COLOR_BUFFER_BIT);
  // The steering angles are still in the state, so a straight footprint can come only from this
  // switch.
  r.steer_wheels = false;
  r.DrawWheels(&colour, 0);
  const Footprint left = footprint_of(gl_read_rgba(0, 0, kTopW, kTopH), kTire[1]);
  EXPECT_NEAR(left.w(), 200, 2.5f * kMmPerPx);
  EXPECT_NEAR(left.h(), 660, 2.5f * kMmPerPx);
}

TEST_F(VehicleRender, CalipersSteerButDoNotRoll) {
  car.state.wheel_steer[0] = (float)(M_PI / 2);  // front left turned left by 90 degrees
  // If the calipers rolled too, a quarter turn would carry them from ahead of the axle to above or
  // below it, and the rear checks would miss them.
  for (float& roll : car.state.wheel_roll) roll = (float)(M_PI / 2);
  r.DrawWheels(&colour, 2);
  dump("vehicle_calipers_top.png");
  const std::vector<uint8_t> rgba = gl_read_rgba(0, 0, kTopW, kTopH);
  // the front-left caliper turns from ahead of its wheel to its left, the rear ones stay ahead
  const float front_y = 3800, rear_y = 1000;
  // The left wheel's centre is at x = -800, y = 3800. A left turn of 90 degrees takes the caliper
  // from +y to -x, by the same distance from the centre.
  EXPECT_TRUE(same_rgb(top_pixel(-800 - kCaliperAhead, front_y), kCaliper));
  EXPECT_FALSE(same_rgb(top_pixel(-800, front_y + kCaliperAhead), kCaliper));
  EXPECT_TRUE(same_rgb(top_pixel(-780, rear_y + kCaliperAhead), kCaliper));
  EXPECT_TRUE(same_rgb(top_pixel(780, rear_y + kCaliperAhead), kCaliper));
  EXPECT_EQ(footprint_of(rgba, kCaliper).count > 0, true);
}

TEST(VehicleRenderSide, RimsRollAboutTheAxle) {
  GlHeadless side;
  ASSERT_TRUE(side.Open(kSideW, kSideH)) << side.error;
  qvx_test::LogCapture log;
  TGLProgram p;
  ASSERT_EQ(p.Build(kVertexShader, kColourShader), 1) << log.dump();
  const tag_vec4_f32 white{1, 1, 1, 1};
  p.Uniform("uGlobalColor", 1, &white);
  Vehicle car;
  TQVVehicleRenderer rr;
  ASSERT_EQ(rr.SetModel(&car.v), 1);
  rr.SetViewMatrix(side_view());
  glViewport(0, 0, kSideW, kSideH);
  // Both sides of the car overlap in this view. The depth test keeps the right-hand wheels, nearer
  // to the viewer, on top of the left ones.
  glEnable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  car.state.wheel_roll[1] = (float)(M_PI / 2);  // front right rolled a quarter turn
  EXPECT_EQ(rr.DrawWheels(&p, 1), 1);
  gl_dump_png(qvx_test::test_path("vehicle_rims_side.png"), kSideW, kSideH, 2);
  // The probes lie 120 mm from the axle, ahead of it and above it; the axle is at the height of
  // the tire's radius.
  const float front_y = 3800, rear_y = 1000, z = kTireRadius, arm = 120;
  // rolled by -90 degrees about x the spoke points forward; the rear-right one still points up
  EXPECT_TRUE(same_rgb(side_pixel(front_y + arm, z), kSpoke));
  // Where the spoke stood before rolling the plain rim must show, otherwise the spoke was drawn
  // without being turned.
  EXPECT_TRUE(same_rgb(side_pixel(front_y, z + arm), kRim));
  EXPECT_TRUE(same_rgb(side_pixel(rear_y, z + arm), kSpoke));
  EXPECT_TRUE(same_rgb(side_pixel(rear_y + arm, z), kRim));

  // with rolling off the front spoke stands up again
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The quarter turn stays in the state, so the upright spoke shows the switch at work.
  rr.roll_wheels = false;
  rr.DrawWheels(&p, 1);
  EXPECT_TRUE(same_rgb(side_pixel(front_y, z + arm), kSpoke));
  EXPECT_TRUE(same_rgb(side_pixel(front_y + arm, z), kRim));
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(VehicleRender, WheelPartsOutOfRangeAndNullProgram) {
  EXPECT_EQ(r.DrawWheels(nullptr, 0), 0);
  // Parts 0, 1 and 2 are tires, rims and calipers. Part 3 reports success but draws nothing, while
  // a null program is answered with 0 even though the slots are filled.
  EXPECT_EQ(r.DrawWheels(&colour, 3), 1);
  EXPECT_EQ(footprint_of(gl_read_rgba(0, 0, kTopW, kTopH), kTire[0]).count, 0);
}

TEST_F(VehicleRender, ColourFactorsOfTheTranslucentVehicle) {
  // Separate programs keep the uniform of one pass from being overwritten by the next before it is
  // read back.
  TGLProgram p0, p1, p3;
  for (TGLProgram* p : {&p0, &p1, &p3}) ASSERT_EQ(p->Build(kVertexShader, kColourShader), 1) << log.dump();
  r.programs[0] = &p0;
  r.programs[1] = &p1;
  r.programs[3] = &p3;
  r.windshields.color = {0.2f, 0.4f, 0.6f, 0.8f};
  const GLint acolor = glGetAttribLocation(p0.GetHandle(), "aColor");
  // The location is cast to an unsigned index further down, so -1 has to stop the test here.
  ASSERT_GE(acolor, 0);

  struct Case {
    float a;
    float cc, wheels, windshield;
  };
  // Alpha 0.5 passes straight to chrome, body and clear parts, halves the windshield's own 0.8 to
  // 0.4 and gives the wheels a weaker fade of 0.65. Alpha 0 means an opaque vehicle, not an
  // invisible one: the factors are 1 and the windshield keeps its 0.8.
  for (const Case& c : {Case{0.5f, 0.5f, 0.65f, 0.4f}, Case{0.0f, 1.0f, 1.0f, 0.8f}}) {
    SCOPED_TRACE(c.a);
    r.shell.color = {0.1f, 0.2f, 0.3f, c.a};
    r.DrawChrome(&p3);
    expect_vec4(uniform4(p3, "uCC"), 1, 1, 1, c.cc, "chrome");
    r.DrawBody(&p1);
    expect_vec4(uniform4(p1, "uCC"), 1, 1, 1, c.cc, "body");
    r.DrawGlasses(&p0);
    expect_vec4(uniform4(p0, "uCC"), 1, 1, 1, c.cc, "clear parts");
    tag_vec4_f32 w{};
    // The windshield colour is passed as a constant vertex attribute rather than a uniform, so it
    // is read back as the attribute's current value.
    glGetVertexAttribfv((GLuint)acolor, GL_CURRENT_VERTEX_ATTRIB, &w.x);
    expect_vec4(w, 0.2f, 0.4f, 0.6f, c.windshield, "windshields");
    r.DrawWheels(&p1, 0);
    EXPECT_NEAR(uniform4(p1, "uCC").w, c.wheels, 1e-6);
  }
  EXPECT_EQ(r.depth, 0);
}

TEST_F(VehicleRender, TranslucentBodyBlendsOverTheBackground) {
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  r.shell.color = {0, 0, 0, 0.5f};
  r.DrawBody(&colour);
  glDisable(GL_BLEND);
  // seen from above the box covers each pixel twice (top and bottom face), each at alpha 0.5
  auto blend = [](double src, double dst) { return 0.5 * src + 0.5 * dst; };
  const uint32_t px = top_pixel(0, 2000);
  // Two layers leave three quarters of the body's colour and a quarter of the background: red is
  // 0.75 * kBody.r, and blue gains 0.25 * 255, about 64.
  EXPECT_NEAR((int)(px & 0xFF), blend(kBody.r, blend(kBody.r, 0)), 2);
  EXPECT_NEAR((int)((px >> 8) & 0xFF), blend(kBody.g, blend(kBody.g, 0)), 2);
  EXPECT_NEAR((int)((px >> 16) & 0xFF), blend(kBody.b, blend(kBody.b, 255)), 2);
}

TEST_F(VehicleRender, OpaqueVehicleDrawsTheWheelsLastTranslucentOneFirst) {
  // blending and depth off: the last part drawn over a tire shows
  r.shell.color = {0.0f, 0.0f, 0.0f, 0.0f};
  r.Draw(nullptr, true, true);
  dump("vehicle_opaque_top.png");
  // 290 mm behind the front axle is inside the tire's radius of 330. The body covers the same
  // spot, so seeing the tire means that the wheels came after it.
  EXPECT_TRUE(same_rgb(top_pixel(800, 3800 - 290), kTire[0]));  // outside the rim
  EXPECT_TRUE(same_rgb(top_pixel(0, 2000), kBody));
  EXPECT_TRUE(same_rgb(top_pixel(925, 2000), kShell));  // shell's own colours: a = 0

  glClear(GL_COLOR_BUFFER_BIT);
  // Any alpha above zero used here switches the order and replaces the shell's own colours.
  // Blending is still off, so the green arrives undiluted.
  r.shell.color = {0.0f, 1.0f, 0.0f, 0.5f};
  r.Draw(nullptr, true, true);
  dump("vehicle_translucent_top.png");
  // The same probe now shows the body, since the wheels were drawn before it.
  EXPECT_TRUE(same_rgb(top_pixel(800, 3800 - 290), kBody));
  EXPECT_TRUE(same_rgb(top_pixel(925, 2000), Rgb{0, 255, 0}));  // the shell's constant colour
  EXPECT_TRUE(same_rgb(top_pixel(0, 3100), kWindshield));
  EXPECT_TRUE(same_rgb(top_pixel(0, 100), kClear));

  // without glasses and wheels
  glClear(GL_COLOR_BUFFER_BIT);
  r.Draw(nullptr, false, false);
  EXPECT_TRUE(same_rgb(top_pixel(0, 3100), kBody));
  EXPECT_TRUE(same_rgb(top_pixel(800, 3800 - 290), kBody));
  EXPECT_EQ(r.depth, 0);
  EXPECT_EQ(r.stack.index, 0);
}

TEST_F(VehicleRender, ModeTwoBindsTheCubeMapForTheShell) {
  // a green cube map
  glBindTexture(GL_TEXTURE_CUBE_MAP, r.env_map.GetHandle());
  const uint8_t green[4] = {0, 255, 0, 255};
  for (int f = 0; f < 6; ++f)
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  struct Case {
    int mode;
    bool shows_cube;
  };
  for (const Case& c : {Case{2, true}, Case{1, false}, Case{0, false}}) {
    SCOPED_TRACE(c.mode);
    // Unbinds the map so that the shell can turn green only if Draw binds it again for the mode
    // under test.
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    r.mode = c.mode;
    // the cube program in the slot of the mode's shell, the colour program elsewhere
    for (auto& p : r.programs) p = &colour;
    // The shell's slot isn't the mode's number throughout: mode 0 uses slot 1, mode 1 uses slot 0
    // and mode 2 uses slot 2. With the cube program in that slot, a missing green is due to the
    // binding and not to the program.
    r.programs[c.mode == 0 ? 1 : c.mode == 1 ? 0 : 2] = &cube;
    r.programs[3] = &colour;
    r.Draw(nullptr, false, false);
    const uint32_t px = top_pixel(925, 2000);  // shell only
    if (c.shows_cube)
      EXPECT_TRUE(same_rgb(px, Rgb{0, 255, 0})) << std::hex << px;
    else
      EXPECT_FALSE(same_rgb(px, Rgb{0, 255, 0})) << std::hex << px;
  }
}

TEST_F(VehicleRender, GlassesPassTakesTheSlotOfTheMode) {
  TGLProgram p3;
  ASSERT_EQ(p3.Build(kVertexShader, kColourShader), 1);
  r.programs[3] = &p3;
  r.shell.color = {0, 0, 0, 0.25f};
  r.mode = 3;
  r.DrawGlasses(nullptr);
  // A uniform starts at 0 after linking, so 0.25 proves that this program was the one used.
  EXPECT_NEAR(uniform4(p3, "uCC").w, 0.25f, 1e-6);  // slot 3 drew the clear parts
  r.mode = 7;
  EXPECT_EQ(r.DrawGlasses(nullptr), 1);  // no slot: nothing drawn
}

TEST_F(VehicleRender, CopiesKeepTheirOwnStackAndShareTheMeshes) {
  r.shell.color = {0.5f, 0.5f, 0.5f, 0.5f};
  TQVVehicleRenderer copy(r);
  EXPECT_EQ(copy.model, r.model);
  EXPECT_TRUE(copy.shell.vtx.SharesNameWith(r.shell.vtx));
  EXPECT_FLOAT_EQ(copy.shell.color.w, 0.5f);
  tag_mat4_t other = top_view();
  // A marker value that the original's view matrix doesn't have; it shows whose stack a write went
  // to.
  other.m[0] = 7;
  copy.SetViewMatrix(other);
  EXPECT_NE(r.stack.mats[0].m[0], 7.0f);  // the copy wrote into its own array
  TQVVehicleRenderer assigned;
  assigned = copy;
  // Assignment carries over the contents of the stack as well, here the marker set in the copy.
  EXPECT_EQ(assigned.stack.mats[0].m[0], 7.0f);
  EXPECT_EQ(assigned.tires[3].model, r.tires[3].model);
}

TEST(PolyRenderer, UploadsAndRegistersTheMesh) {
  GlHeadless gl;
  ASSERT_TRUE(gl.Open(8, 8)) << gl.error;
  QVX_POLY_MODEL mesh{};
  MeshBuilder b{&mesh};
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  b.box(lo, hi, kBody);

  TQVPolyRenderer p;
  EXPECT_EQ(p.model, nullptr);
  EXPECT_EQ(p.color.w, 0.0f);
  p.SetModel(&mesh);
  EXPECT_EQ(p.model, &mesh);
  EXPECT_EQ(p.GetIndiceCount(), 36);
  EXPECT_EQ(p.GetIndice(), mesh.indices);
  EXPECT_EQ(p.vtx.GetRegisterCount(), 3);
  // The last argument is the attribute's byte offset: 0, 12 and 24 inside a vertex of 28 bytes.
  EXPECT_EQ(p.vtx.registers[0], qvx_attrib_word(10, 'M', 0));
  EXPECT_EQ(p.vtx.registers[1], qvx_attrib_word(20, 'M', 12));
  EXPECT_EQ(p.vtx.registers[2], qvx_attrib_word(50, 'f', 24));
  GLint size = 0;
  glBindBuffer(GL_ARRAY_BUFFER, p.vtx.GetHandle());
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  // A box has 8 vertices of 28 bytes and 12 triangles, which makes the 36 indices of 4 bytes
  // checked below.
  EXPECT_EQ(size, 8 * 28);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.tri.GetHandle());
  glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, 36 * 4);

  // null keeps the mesh; a second mesh replaces the registrations instead of adding to them
  p.SetModel(nullptr);
  EXPECT_EQ(p.model, &mesh);
  QVX_POLY_MODEL empty{};
  MeshBuilder e{&empty};
  // One vertex and no triangles: a mesh without indices is accepted and leaves an empty index
  // buffer.
  e.vertex(0, 0, 0, kBody);
  p.SetModel(&empty);
  EXPECT_EQ(p.GetIndiceCount(), 0);
  EXPECT_EQ(p.vtx.GetRegisterCount(), 3);
  // Nothing is bound here first; the query reads the element buffer that is bound at this point.
  glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, 0);

  p.SetModel(&mesh);
  p.color = {0.1f, 0.2f, 0.3f, 0.4f};
  TQVPolyRenderer c(p);
  EXPECT_EQ(c.model, &mesh);
  EXPECT_FLOAT_EQ(c.color.z, 0.3f);
  EXPECT_TRUE(c.vtx.SharesNameWith(p.vtx));
  EXPECT_TRUE(c.tri.SharesNameWith(p.tri));
  TQVPolyRenderer d;
  d = c;
  EXPECT_EQ(d.GetIndiceCount(), 36);
  EXPECT_EQ(d.vtx.GetRegisterCount(), 3);
  // The test owns the mesh arrays. The renderers keep pointing at the mesh and its indices, so
  // free them after the last use.
  svec_free(&mesh.vertices);
  svec_free(&mesh.indices);
  svec_free(&empty.vertices);
}

}  // namespace
