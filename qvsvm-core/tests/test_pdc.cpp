// Parking-sensor zones: the placement, tilt, turn and colour rules, and the zone passes read back
// from above on Mesa.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "gl_headless.h"
#include "log_capture.h"
#include "qvsvm_pdc.h"
#include "qvsvm_vehicle_render.h"
#include "vehicle_fixture.h"
#include "test_dir.h"

using namespace vehicle_fixture;

namespace {

double rad(double deg) { return deg * M_PI / 180.0; }

// Both sides of each limit are tested, so an off-by-one comparison fails: 309 is red and 310
// orange, 649 orange and 650 green, 1199 drawn and 1200 hidden. Colour and visibility are separate
// calls, which is why hidden distances still expect green.
TEST(PdcRules, DistanceDecidesVisibilityAndColour) {
  struct Case {
    uint16_t d;
    bool visible;
    float r, g;
  };
  const Case cases[] = {
      {0, true, 1, 0},   {309, true, 1, 0},  {310, true, 1, 0.5f}, {649, true, 1, 0.5f},
      {650, true, 0, 1}, {1199, true, 0, 1}, {1200, false, 0, 1},  {65535, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(PDC_ZoneVisible(c.d), c.visible);
    const tag_vec4_f32 col = PDC_ZoneColor(c.d);
    EXPECT_FLOAT_EQ(col.x, c.r);
    EXPECT_FLOAT_EQ(col.y, c.g);
    EXPECT_FLOAT_EQ(col.z, 0.0f);
    EXPECT_FLOAT_EQ(col.w, 0.5f);
  }
}

TEST(PdcRules, FrontLeftWithoutCorrections) {
  const QV_VEHICLE_SPEC spec = make_spec();
  const QV_PDC_LAYOUT layout{};
  QV_PDC_PLACEMENT p;
  // An all-zero layout and distance 0 leave the bare base position, so the checks below show the
  // constants of the rule without any correction mixed in.
  ASSERT_TRUE(PDC_ZonePlacement(&spec, &layout, PDC_GROUP_FRONT, 0, 0, kPdcRearTiltFactor3D, &p));
  const float F = spec.length + 0.3f * spec.tire_width;
  EXPECT_FLOAT_EQ(p.x, -spec.front_wheel_track / 2);
  EXPECT_FLOAT_EQ(p.y, F - 100);
  EXPECT_FLOAT_EQ(p.z, 366);
  EXPECT_TRUE(p.tilted);
  // The zone lies at y = F - 100, so the front rule atan(800 / (y + 100)), spelled out in the next
  // test, reduces to 800 / F here.
  EXPECT_NEAR(p.tilt, -std::atan(800.0 / F), 1e-6);
  EXPECT_NEAR(p.turn, rad(-60), 1e-6);

  // the corner zones move out along 45 degrees
  QV_PDC_PLACEMENT q;
  ASSERT_TRUE(PDC_ZonePlacement(&spec, &layout, PDC_GROUP_FRONT, 0, 1000, kPdcRearTiltFactor3D, &q));
  // Subtracting the placement at distance 0 cancels the base position and leaves the movement
  // alone: 1000 at 45 degrees is about 707 to the left and 707 forward.
  EXPECT_NEAR(q.x - p.x, -1000 * std::sin(rad(45)), 1e-3);
  EXPECT_NEAR(q.y - p.y, 1000 * std::cos(rad(45)), 1e-3);
  // Sensor 3 is the mirror image of sensor 0, so its x grows to the right by the same amount.
  ASSERT_TRUE(PDC_ZonePlacement(&spec, &layout, PDC_GROUP_FRONT, 3, 1000, kPdcRearTiltFactor3D, &q));
  EXPECT_NEAR(q.x - spec.front_wheel_track / 2, 1000 * std::sin(rad(45)), 1e-3);

  // A group past 2, an index past 3 and a null layout are refused by returning false.
  EXPECT_FALSE(PDC_ZonePlacement(&spec, &layout, 3, 0, 0, kPdcRearTiltFactor3D, &q));
  EXPECT_FALSE(PDC_ZonePlacement(&spec, &layout, 0, 4, 0, kPdcRearTiltFactor3D, &q));
  EXPECT_FALSE(PDC_ZonePlacement(&spec, nullptr, 0, 0, 0, kPdcRearTiltFactor3D, &q));
}

// Every sensor with distinct corrections, against the sensor table written out once more.
TEST(PdcRules, EverySensorFollowsItsFormula) {
  const QV_VEHICLE_SPEC spec = make_spec();
  QV_PDC_LAYOUT L{};
  // Position corrections differ for each group, sensor and axis, for example (13, 23, 33) for
  // front sensor 2, so reading the wrong entry shifts the result. A sensor's path and model
  // directions differ as well, which exposes a mix-up between the two.
  for (int k = 0; k < 4; ++k) {
    L.front_pos[k] = {11.0f + k, 21.0f + k, 31.0f + k};
    L.rear_pos[k] = {41.0f + k, 51.0f + k, 61.0f + k};
    L.side_pos[k] = {71.0f + k, 81.0f + k, 91.0f + k};
    L.front_path_dir[k] = 3.0f + k;
    L.rear_path_dir[k] = 5.0f + k;
    L.side_path_dir[k] = 7.0f + k;
    L.front_model_dir[k] = 2.0f + k;
    L.rear_model_dir[k] = 4.0f + k;
    L.side_model_dir[k] = 6.0f + k;
  }
  // F and R are the front and rear reference lines on y. Front zones move towards larger y with
  // distance and rear zones towards smaller y.
  const double F = spec.length + 0.3f * spec.tire_width, R = -0.5 * spec.tire_width;
  const double fw = spec.front_wheel_track, rw = spec.rear_wheel_track;
  const double D = 400;
  // The path correction is added to the nominal direction, 45 degrees for corner sensors and 90
  // for side ones, before the conversion to radians.
  auto a = [](float path, double extra) { return rad(path + extra); };
  const vec3_f32 *fp = L.front_pos, *rp = L.rear_pos, *sp = L.side_pos;
  const float *fd = L.front_path_dir, *rd = L.rear_path_dir, *sd = L.side_path_dir;
  const float *fm = L.front_model_dir, *rm = L.rear_model_dir, *sm = L.side_model_dir;

  struct Row {
    int g, k;
    double x, y, turn;
  };
  // Worked through for front sensor 0: the direction is 45 + 3 = 48 degrees, so distance 400 moves
  // it about 297.3 left and 267.7 forward, then 11 is subtracted from x and 21 added to y, and the
  // turn is -60 - 2 = -62 degrees. The sign of the x correction varies by sensor and has to be
  // kept row by row: rear sensors 2 and 3 and side sensor 2 add it, the others subtract it.
  const Row rows[] = {
      {0, 0, -0.5 * fw - D * sin(a(fd[0], 45)) - fp[0].x, (F - 100) + D * cos(a(fd[0], 45)) + fp[0].y,
       rad(-60 - fm[0])},
      {0, 1, -0.2 * fw - fp[1].x, F + D + fp[1].y, rad(-90 - fm[1])},
      {0, 2, 0.2 * fw - fp[2].x, F + D + fp[2].y, rad(fm[2] + 90)},
      {0, 3, 0.5 * fw + D * sin(a(fd[3], 45)) - fp[3].x, (F - 100) + D * cos(a(fd[3], 45)) + fp[3].y,
       rad(fm[3] + 60)},
      {1, 0, -0.5 * rw - D * sin(a(rd[0], 45)) - rp[0].x, (R + 100) - D * cos(a(rd[0], 45)) + rp[0].y,
       rad(rm[0] + 60)},
      {1, 1, -0.2 * rw - rp[1].x, R - D + rp[1].y, rad(rm[1] + 90)},
      {1, 2, 0.2 * rw + rp[2].x, R - D + rp[2].y, rad(-90 - rm[2])},
      {1, 3, 0.5 * rw + D * sin(a(rd[3], 45)) + rp[3].x, (R + 100) - D * cos(a(rd[3], 45)) + rp[3].y,
       rad(-60 - rm[3])},
      {2, 0, -0.7 * fw - D * sin(a(sd[0], 90)) - sp[0].x, (F - 700) + D * cos(a(sd[0], 90)) + sp[0].y,
       rad(sm[0])},
      {2, 1, 0.7 * fw + D * sin(a(sd[1], 90)) - sp[1].x, (F - 700) + D * cos(a(sd[1], 90)) + sp[1].y,
       rad(sm[1])},
      {2, 2, -0.65 * rw - D * sin(a(sd[2], 90)) + sp[2].x, (R + 500) - D * cos(a(sd[2], 90)) + sp[2].y,
       rad(sm[2])},
      {2, 3, 0.65 * rw + D * sin(a(sd[3], 90)) - sp[3].x, (R + 500) - D * cos(a(sd[3], 90)) + sp[3].y,
       rad(sm[3])},
  };
  const vec3_f32* pos[3] = {fp, rp, sp};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "group " << row.g << " sensor " << row.k);
    // Both factors run for all three groups, which also shows that position, turn and the front
    // tilt do not depend on the factor.
    for (float factor : {kPdcRearTiltFactor3D, kPdcRearTiltFactorRearView}) {
      QV_PDC_PLACEMENT p;
      ASSERT_TRUE(PDC_ZonePlacement(&spec, &L, row.g, row.k, (float)D, factor, &p));
      EXPECT_NEAR(p.x, row.x, 1e-3);
      EXPECT_NEAR(p.y, row.y, 1e-3);
      EXPECT_NEAR(p.z, pos[row.g][row.k].z + 366, 1e-4);
      EXPECT_NEAR(p.turn, row.turn, 1e-6);
      // Side zones stay flat, so their tilt value is left unchecked.
      EXPECT_EQ(p.tilted, row.g != 2);
      if (row.g == 0) {
        EXPECT_NEAR(p.tilt, -std::atan(800.0 / (p.y + 100)), 1e-6);
      } else if (row.g == 1) {
        // The run of the rear tilt is measured from factor * F, so this is the one expectation
        // that changes with the factor. It uses the corrected y, so a y correction alters the tilt
        // too.
        EXPECT_NEAR(p.tilt, std::atan(800.0 / (factor * F - 100 - p.y)), 1e-6);
      }
    }
  }
  // the centre sensors ignore their path corrections
  QV_PDC_LAYOUT M = L;
  // A 77 degree correction would move a corner sensor far away. The centre sensors travel straight
  // along y, so the results must be exactly equal and not just close.
  M.front_path_dir[1] = M.front_path_dir[2] = M.rear_path_dir[1] = M.rear_path_dir[2] = 77;
  for (int g : {0, 1})
    for (int k : {1, 2}) {
      QV_PDC_PLACEMENT p, q;
      PDC_ZonePlacement(&spec, &L, g, k, (float)D, kPdcRearTiltFactor3D, &p);
      PDC_ZonePlacement(&spec, &M, g, k, (float)D, kPdcRearTiltFactor3D, &q);
      EXPECT_EQ(p.x, q.x);
      EXPECT_EQ(p.y, q.y);
    }
}

// Top view over the whole vehicle and its surroundings: 10 mm per pixel, x -2500 .. 2500,
// y -2500 .. 7500.
constexpr int kW = 500, kH = 1000;
constexpr float kX0 = -2500, kY0 = -2500, kMm = 10;

tag_mat4_t top_view() { return ortho_view(0, kX0, 1, kY0, kW, kH, kMm); }

// Inverts the mapping of top_view, so both must keep the same origin and scale: x = 0, y = 0 falls
// in column 250, row 250.
uint32_t pixel_at(float x, float y) {
  return gl_read_pixel((int)std::floor((x - kX0) / kMm), (int)std::floor((y - kY0) / kMm));
}

class PdcRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context has to exist before the program is built, and a failed ASSERT in SetUp keeps the
    // test body from running.
    ASSERT_TRUE(gl.Open(kW, kH)) << gl.error;
    ASSERT_EQ(program.Build(kVertexShader, kColourShader), 1) << log.dump();
    const tag_vec4_f32 zero{0, 0, 0, 0}, one{1, 1, 1, 1};
    // Starting from zero means a pass that forgot to set the colour could not produce the expected
    // pixels.
    program.Uniform("uGlobalColor", 1, &zero);  // the pass sets it
    program.Uniform("uCC", 1, &one);
    for (auto& p : r.programs) p = &program;
    ASSERT_EQ(r.SetModel(&car.v), 1);
    r.SetViewMatrix(top_view());
    glViewport(0, 0, kW, kH);
    glDisable(GL_DEPTH_TEST);
    // Without blending the target holds the zone's own colour and its half alpha, not a mix with
    // the black background.
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // The colour read back where the zone with this geometry lies.
  uint32_t zone_pixel(int group, int index, float factor) {
    // The distance is read from the car state at the time of this call, not at the time of
    // drawing. A test that changes pdc_distance in between therefore changes where this looks.
    QV_PDC_PLACEMENT p;
    PDC_ZonePlacement(&car.spec, &car.layout, group, index, car.state.pdc_distance[4 * group + index], factor,
                      &p);
    return pixel_at(p.x, p.y);
  }

  // Members are destroyed in reverse order, so the context declared first outlives the program and
  // the renderer.
  GlHeadless gl;
  qvx_test::LogCapture log;
  TGLProgram program;
  Vehicle car;
  TQVVehicleRenderer r;
};

// Half intensity is 127.5 in eight bits and may round either way, hence the tolerance of 2 when
// zones are compared. The black background has alpha 255, which tells it apart from a drawn zone.
const uint32_t kRed = rgba_word(255, 0, 0, 128), kOrange = rgba_word(255, 128, 0, 128),
               kGreen = rgba_word(0, 255, 0, 128), kBlack = rgba_word(0, 0, 0, 255);

TEST_F(PdcRender, GroupsShowTheirDistanceColoursAtTheirPositions) {
  // Each group of four holds one red, one orange, one green and one hidden distance, in a
  // different order, so mixing up groups or sensors shows as a wrong colour.
  const uint16_t d[12] = {200, 500, 1000, 1300, 100, 700, 1250, 400, 300, 900, 600, 1200};
  for (int i = 0; i < 12; ++i) car.state.pdc_distance[i] = d[i];
  for (int g = 0; g < 3; ++g) EXPECT_EQ(r.DrawPdcs(nullptr, g), 1);
  gl_dump_png(qvx_test::test_path("pdc_zones_top.png"), kW, kH);
  const uint32_t want[12] = {kRed,   kOrange, kGreen, kBlack, kRed,    kGreen,
                             kBlack, kOrange, kRed,   kGreen, kOrange, kBlack};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const uint32_t px = zone_pixel(i / 4, i % 4, kPdcRearTiltFactor3D);
    EXPECT_LE(rgba_distance(px, want[i]), 2) << std::hex << px;
  }
  // uModel of the last zone drawn carries the zone scale and base
  EXPECT_FLOAT_EQ(r.zone_scale.m[0], 0.08f * 2.5f);
  tag_mat4_t want_matrix;
  mat4_mul_into(&r.zone_scale, &r.zone_base[2], &want_matrix);
  // A bitwise comparison is possible because the same multiplication is repeated on the same
  // operands; swapping scale and base would not pass.
  EXPECT_EQ(memcmp(&want_matrix, &r.zone_matrix[2], sizeof want_matrix), 0);
  // A group that does not exist still returns 1, and the check below shows that it logs nothing.
  EXPECT_EQ(r.DrawPdcs(nullptr, 3), 1);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(PdcRender, RearViewLightsTheMirroredPosition) {
  struct Case {
    int lit;       // sensor index of the one reading
    int shown_at;  // geometry the zone is drawn with
  };
  // Rear sensor i is drawn at slot 3 - i, swapping left and right.
  for (const Case& c : {Case{0, 3}, Case{3, 0}, Case{1, 2}}) {
    SCOPED_TRACE(c.lit);
    glClear(GL_COLOR_BUFFER_BIT);
    // 2000 is beyond the visible limit of 1200, so the one reading set afterwards is the sole zone
    // drawn.
    for (auto& d : car.state.pdc_distance) d = 2000;
    car.state.pdc_distance[4 + c.lit] = 500;
    EXPECT_EQ(r.DrawPdcs_2DRearView(nullptr, PDC_GROUP_REAR), 1);
    // the reading is placed with the mirrored slot's geometry and its own distance
    car.state.pdc_distance[4 + c.shown_at] = 500;
    EXPECT_LE(rgba_distance(zone_pixel(PDC_GROUP_REAR, c.shown_at, kPdcRearTiltFactorRearView), kOrange), 2);
    // The frame is already drawn, so these writes steer zone_pixel alone. The last check looks at
    // the sensor's own place, which must have stayed black.
    car.state.pdc_distance[4 + c.shown_at] = 2000;
    car.state.pdc_distance[4 + c.lit] = 500;
    EXPECT_EQ(zone_pixel(PDC_GROUP_REAR, c.lit, kPdcRearTiltFactorRearView), kBlack);
  }
  // the front group is not mirrored
  glClear(GL_COLOR_BUFFER_BIT);
  for (auto& d : car.state.pdc_distance) d = 2000;
  car.state.pdc_distance[0] = 100;
  r.DrawPdcs_2DRearView(nullptr, PDC_GROUP_FRONT);
  EXPECT_LE(rgba_distance(zone_pixel(PDC_GROUP_FRONT, 0, kPdcRearTiltFactorRearView), kRed), 2);
}

TEST_F(PdcRender, ModeChoosesTheDefaultProgram) {
  // With the other slots empty, a red pixel proves that the null program argument was resolved
  // through the mode to slot 2.
  for (auto& p : r.programs) p = nullptr;
  r.programs[2] = &program;  // mode 2's slot
  car.state.pdc_distance[1] = 100;
  r.mode = 2;
  r.DrawPdcs(nullptr, 0);
  EXPECT_LE(rgba_distance(zone_pixel(0, 1, kPdcRearTiltFactor3D), kRed), 2);
  // Without this clear the red zone from the first draw would still be there and hide whether the
  // second one drew anything.
  glClear(GL_COLOR_BUFFER_BIT);
  r.mode = 0;  // slot 1 is empty
  // Having no program is not an error for the caller: the pass returns 1 and leaves the target
  // untouched.
  EXPECT_EQ(r.DrawPdcs(nullptr, 0), 1);
  EXPECT_EQ(zone_pixel(0, 1, kPdcRearTiltFactor3D), kBlack);
}

}  // namespace
