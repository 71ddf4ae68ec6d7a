// Turning radius, the flat-ground mesh, the parking-sensor zones and the flat display items.
#include <gtest/gtest.h>

#include <cmath>

#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "qvsvm_pdc_set.h"
#include "render/qvsvm_render.h"

namespace {

// The two setters fill one struct in turn, the vehicle's measures first and then its clip
// rectangle. It is returned by value, so a test can change its own copy without touching the next
// test's.
QV_VEHICLE_SPEC DefaultSpec() {
  QV_VEHICLE_SPEC spec;
  SetDefaultVehicleSpec(&spec);
  SetDefaultClipRect(&spec);
  return spec;
}

TEST(TurnRadius, DefaultDescription) {
  const QV_VEHICLE_SPEC spec = DefaultSpec();
  // A centred wheel gives exactly 0, which stands for driving straight on, as its tolerance of 0
  // demands. The sign of the radius follows the sign of the steering. The relation is not linear:
  // half the steering, 270 instead of 540, gives 9976 against 4507, a little more than double.
  struct {
    float steering, radius, tolerance;
  } cases[] = {{0, 0, 0}, {540, 4507, 2}, {270, 9976, 3}, {-540, -4507, 2}, {-270, -9976, 3}};
  for (const auto& c : cases)
    EXPECT_NEAR(SteeringToTurnRadius(c.steering, &spec), c.radius, c.tolerance) << c.steering;
}

TEST(TurnRadius, FullLockOfEitherSideIsTheCentreWheelAngle) {
  QV_VEHICLE_SPEC spec = DefaultSpec();
  // The counter-clockwise lock is stored as a negative number. Unequal locks show that each
  // direction is scaled by its own limit.
  spec.steering_wheel_cw = 450;
  spec.steering_wheel_ccw = -600;
  // the two directions scale by their own lock, so both full locks give one radius
  EXPECT_NEAR(SteeringToTurnRadius(450, &spec), -SteeringToTurnRadius(-600, &spec), 0.01f);
  const QV_VEHICLE_SPEC defaults = DefaultSpec();
  // Only the share of the lock counts: 450 with a lock of 450 has to give the radius that 540
  // gives with the default description, about 4507.
  EXPECT_NEAR(SteeringToTurnRadius(450, &spec), SteeringToTurnRadius(540, &defaults), 0.01f);
}

TEST(GroundMask, DefaultDescriptionTable) {
  const QV_VEHICLE_SPEC spec = DefaultSpec();
  GroundMaskVertex v[kGroundMaskVertexCount];
  FillGroundMaskVertices(&spec, BackplaneExtent{}, v);
  // Half the car's width plus 30 is 975, the vehicle-side edge in l; another 16000 outwards gives
  // X = 16975.
  const float X = 1890 / 2 + 30 + 16000, t = 5225, b = -330, l = -975;
  struct {
    int index;
    float x, y, z;
    int alpha;
  } rows[] = {{0, X, t, 0, 255},
              {1, X, 4975 + 250 + 16000, 0, 255},
              {5, -X, 21225, 0, 255},
              {8, X, -15670, 0, 255},
              {15, -X, b, 0, 255},
              {16, -X, b - 4500, 0, 0},
              {17, l, b - 500, 0, 0},
              {19, l, b, 0, 255},
              {20, -X, t + 4000, 0, 255},
              {23, l, t + 500, 0, 0},
              {32, -78000, 15000, 34000, 255},
              {36, 78000, -25000, -34000, 255},
              {47, -78000, -25000, 34000, 255}};
  // Alpha is the only colour part that differs between these rows. It is 255 along the vehicle
  // edge of the left band, as in vertex 19, and 0 where the band ends, 500 further on beside the
  // car (17) and 4500 at the outer side (16).
  for (const auto& r : rows) {
    EXPECT_FLOAT_EQ(v[r.index].position.x, r.x) << r.index;
    EXPECT_FLOAT_EQ(v[r.index].position.y, r.y) << r.index;
    EXPECT_FLOAT_EQ(v[r.index].position.z, r.z) << r.index;
    EXPECT_EQ(v[r.index].color.w, r.alpha) << r.index;
    EXPECT_EQ(v[r.index].color.x, 255) << r.index;
  }
  // The comparison is by bytes, so position and colour both have to match; what the table says of
  // vertex 47 thus holds for 39 too.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(memcmp(&v[32 + i], &v[40 + i], sizeof v[0]), 0) << "wall copy " << i;
}

TEST(GroundMask, RightBandMirrorsTheLeft) {
  QV_VEHICLE_SPEC spec = DefaultSpec();
  GroundMaskVertex v[kGroundMaskVertexCount];
  FillGroundMaskVertices(&spec, BackplaneExtent{}, v);
  // strip order of the right band pairs the vehicle-side vertex first, so vertex 24 + k mirrors
  // 16 + (k ^ 1)
  for (int k = 0; k < 8; ++k) {
    // k ^ 1 swaps the two vertices of a pair: right vertex 24 is held against left vertex 17, 25
    // against 16.
    const GroundMaskVertex& left = v[16 + (k ^ 1)];
    const GroundMaskVertex& right = v[24 + k];
    EXPECT_FLOAT_EQ(right.position.x, -left.position.x) << k;
    EXPECT_FLOAT_EQ(right.position.y, left.position.y) << k;
    EXPECT_EQ(right.color.w, left.color.w) << k;
  }
}

TEST(PdcZones, ColourAndVisibilityByDistance) {
  // The rows sit on both sides of each limit, and a limit belongs to the farther zone: 309 is red,
  // 310 orange, 650 green. From 1200 on the colour stays green and only the visibility changes, so
  // the colour alone cannot tell that a zone is hidden.
  struct {
    float distance;
    vec4_f32 color;
    bool visible;
  } cases[] = {{0, {1, 0, 0, 0.5f}, true},      {309, {1, 0, 0, 0.5f}, true},
               {310, {1, 0.5f, 0, 0.5f}, true}, {649, {1, 0.5f, 0, 0.5f}, true},
               {650, {0, 1, 0, 0.5f}, true},    {1199, {0, 1, 0, 0.5f}, true},
               {1200, {0, 1, 0, 0.5f}, false},  {65535, {0, 1, 0, 0.5f}, false}};
  for (const auto& c : cases) {
    const vec4_f32 got = PdcZoneColor(c.distance);
    EXPECT_EQ(memcmp(&got, &c.color, sizeof got), 0) << c.distance;
    EXPECT_EQ(PdcZoneVisible(c.distance), c.visible) << c.distance;
  }
}

TEST(PdcZones, CentreSensorsWithZeroOffsets) {
  const QV_VEHICLE_SPEC spec = DefaultSpec();
  const QV_PDC_LAYOUT layout{};
  const float fw = spec.front_wheel_track, rw = spec.rear_wheel_track;
  // F and R are the lines from which the front and rear distances count. With the default length
  // 4975 and tire width 220 they are 5041 and -110, so a distance of 500 puts the centre zones at
  // y = 5541 and -610.
  const float F = spec.length + 0.3f * spec.tire_width, R = -0.5f * spec.tire_width;
  struct {
    int group, sensor;
    float x, y;
  } cases[] = {{0, 1, -0.2f * fw, F + 500},
               {0, 2, 0.2f * fw, F + 500},
               {1, 1, -0.2f * rw, R - 500},
               {1, 2, 0.2f * rw, R - 500}};
  for (const auto& c : cases) {
    const vec3_f32 p = PdcZonePosition(&spec, &layout, c.group, c.sensor, 500);
    EXPECT_FLOAT_EQ(p.x, c.x) << c.group << c.sensor;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.group << c.sensor;
    EXPECT_FLOAT_EQ(p.z, 366) << c.group << c.sensor;
  }
}

TEST(PdcZones, OuterSensorsFollowTheirPathAndOffsetSigns) {
  const QV_VEHICLE_SPEC spec = DefaultSpec();
  QV_PDC_LAYOUT layout{};
  layout.front_path_dir[0] = 45;  // + 45 = straight out to the left
  layout.rear_pos[2] = {10, 20, 30};
  layout.rear_pos[1] = {10, 20, 30};
  layout.side_pos[2] = {10, 0, 0};
  layout.side_pos[3] = {10, 0, 0};
  // At 90 degrees in all, the whole distance goes into x. That leaves y at the outer sensor's own
  // starting point, 100 behind F, or 4941.
  const vec3_f32 front_left = PdcZonePosition(&spec, &layout, 0, 0, 1000);
  EXPECT_NEAR(front_left.x, -0.5f * spec.front_wheel_track - 1000, 0.01f);
  EXPECT_NEAR(front_left.y, spec.length + 0.3f * spec.tire_width - 100, 0.01f);
  // rear centre right adds the layout x, rear centre left subtracts it; y and z always add
  EXPECT_FLOAT_EQ(PdcZonePosition(&spec, &layout, 1, 2, 0).x, 0.2f * spec.rear_wheel_track + 10);
  EXPECT_FLOAT_EQ(PdcZonePosition(&spec, &layout, 1, 1, 0).x, -0.2f * spec.rear_wheel_track - 10);
  // A distance of 0 takes the path out of the result, leaving the base point plus the layout's
  // offset: -110 + 20 here, and 366 + 30 = 396 for z below.
  EXPECT_FLOAT_EQ(PdcZonePosition(&spec, &layout, 1, 2, 0).y, -110 + 20);
  EXPECT_FLOAT_EQ(PdcZonePosition(&spec, &layout, 1, 2, 0).z, 396);
  // side rear left adds, side rear right subtracts
  EXPECT_FLOAT_EQ(PdcZonePosition(&spec, &layout, 2, 2, 0).x, -0.65f * spec.rear_wheel_track + 10);
  EXPECT_FLOAT_EQ(PdcZonePosition(&spec, &layout, 2, 3, 0).x, 0.65f * spec.rear_wheel_track - 10);
}

TEST(PdcZones, TurnAndTiltAngles) {
  const QV_VEHICLE_SPEC spec = DefaultSpec();
  QV_PDC_LAYOUT layout{};
  for (int i = 0; i < 4; ++i)
    layout.front_model_dir[i] = layout.rear_model_dir[i] = layout.side_model_dir[i] = 10;
  const float deg = 3.14159265f / 180;
  // The layout holds degrees and the result is in radians. With the same setting everywhere, left
  // and right mirror each other and the rear angles are the front ones negated; the side group
  // takes its 10 degrees as they are.
  const float front[4] = {-70, -100, 100, 70}, rear[4] = {70, 100, -100, -70};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(PdcZoneTurn(&layout, 0, i), front[i] * deg, 1e-5f) << i;
    EXPECT_NEAR(PdcZoneTurn(&layout, 1, i), rear[i] * deg, 1e-5f) << i;
    EXPECT_NEAR(PdcZoneTurn(&layout, 2, i), 10 * deg, 1e-5f) << i;
  }
  // These distances make the slope exactly 1, hence 45 degrees: 700 at the front, where the tilt
  // is negative, F / 2 - 900 = 1620.5 at the rear, and F / 4 - 900 = 360.25 in the rear view. The
  // side group does not tilt.
  EXPECT_NEAR(PdcZoneTilt(&spec, 0, 700), -std::atan(1.0f), 1e-6f);
  const float F = spec.length + 0.3f * spec.tire_width;
  EXPECT_NEAR(PdcZoneTilt(&spec, 1, F * 0.5f - 900), std::atan(1.0f), 1e-6f);
  EXPECT_NEAR(PdcRearViewZoneTilt(&spec, F * 0.25f - 900), std::atan(1.0f), 1e-6f);
  EXPECT_EQ(PdcZoneTilt(&spec, 2, 123), 0);
}

TEST(PdcDisplay, SpriteRectangles) {
  struct {
    int item, level;
    rect_f32 rect;
  } cases[] = {{0, 1, {228, 16, 360, 127}},   {2, 2, {990, 16, 1122, 127}},  {5, 3, {1438, 153, 1570, 264}},
               {3, 1, {228, 153, 360, 264}},  {4, 2, {833, 153, 965, 264}},  {1, 3, {1281, 16, 1413, 127}},
               {6, 1, {1613, 21, 1707, 103}}, {6, 3, {1613, 21, 1707, 103}}, {7, 2, {1613, 21, 1707, 103}},
               {0, 0, {0, 0, 0, 0}},          {0, 4, {0, 0, 0, 0}},          {7, 4, {0, 0, 0, 0}}};
  // In these rows items 0 to 5 step by 157 per column and 448 per level: item 5 at level 3 starts
  // at 228 + 2 * 157 + 2 * 448 = 1438. Items 6 and 7 share one sprite for levels 1 to 3. Levels 0
  // and 4 give an empty rectangle.
  for (const auto& c : cases) {
    const rect_f32 got = PdcSpriteRect(c.item, c.level);
    EXPECT_EQ(memcmp(&got, &c.rect, sizeof got), 0) << c.item << "/" << c.level;
  }
}

TEST(PdcDisplay, ItemRectanglesFromLengthAndOverhang) {
  QV_VEHICLE_SPEC spec = DefaultSpec();
  spec.length = 4975;
  spec.rear_overhang = 1000;
  struct {
    int item;
    float x0, y0, x1, y1;
  } cases[] = {{0, -1980, 5225, 0, 3575},  {1, -990, 5225, 990, 3575},  {2, 0, 5225, 1980, 3575},
               {3, -1980, -600, 0, -2250}, {4, -990, -600, 990, -2250}, {5, 0, -600, 1980, -2250},
               {6, -564, 5825, 564, 4841}, {7, -564, -1400, 564, -2384}};
  // y runs forward, so y0 is the larger value. Item 0 starts at 4975 - 1000 + 1650 - 400 = 5225
  // and is 1650 deep, ending at 3575.
  for (const auto& c : cases) {
    const PdcDisplayRect r = ComputePdcDisplayRect(&spec, c.item);
    EXPECT_FLOAT_EQ(r.x0, c.x0) << c.item;
    EXPECT_FLOAT_EQ(r.y0, c.y0) << c.item;
    EXPECT_FLOAT_EQ(r.x1, c.x1) << c.item;
    EXPECT_FLOAT_EQ(r.y1, c.y1) << c.item;
  }
}

}  // namespace

namespace {

TEST(PdcDisplay, BeforeAnyCoreTheDefaultDescriptionPlacesTheItems) {
  // This holds only while no core is registered in the process, so a test that left one behind
  // would stop it here.
  ASSERT_EQ(g_core.load(), nullptr);
  const QV_VEHICLE_SPEC* spec = PdcDisplaySpec();
  EXPECT_FLOAT_EQ(spec->length, 4975);
  EXPECT_FLOAT_EQ(spec->rear_overhang, 1100);
  EXPECT_FLOAT_EQ(ComputePdcDisplayRect(spec, 0).y0, 4975 - 1100 + 1650 - 400);
}

}  // namespace
