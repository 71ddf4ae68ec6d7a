// Vehicle units: axles, wheels and tires, axle statistics, the wheel iterator, the steering map
// and the bounding box.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "qvsvm_vehicle.h"
#include "svec.h"

namespace {

// Owns a VEH_UNIT for the length of a test. The value initialisation leaves the axle list null,
// and the destructor frees the unit even when an ASSERT returns early. Don't copy it: both copies
// would pass the same axle pointer to VEH_UNIT_Free.
struct Unit {
  VEH_UNIT u{};
  ~Unit() { VEH_UNIT_Free(&u); }
  int axles() const { return (int)svec_length(u.axles); }
  VEH_AXLE& axle(int i) { return u.axles[i]; }
};

// Uses EXPECT because ASSERT needs a function returning void, so a tire comes back even after a
// failed parse. Wheels keep a pointer to the tire they are given, so store the result in a
// variable declared before the unit that uses it.
VEH_TIRE tire(const char* text) {
  VEH_TIRE t{};
  EXPECT_EQ(VEH_TIRE_Init(&t, text), 0) << text;
  return t;
}

QV_VEHICLE_SPEC sample_spec() {
  QV_VEHICLE_SPEC s{};
  s.length = 4700;
  s.width = 1900;
  s.height = 1500;
  s.wheelbase = 2800;
  s.rear_overhang = 1000;
  s.front_wheel_track = 1600;
  s.rear_wheel_track = 1580;
  s.steering_wheel_cw = -540;
  s.steering_wheel_ccw = 520;
  s.frontwheel_inner_angle = 38;
  s.frontwheel_outer_angle = 32;
  s.tire_width = 225;
  // Left, top, right, bottom in the order the rect is checked later. Top and bottom count from the
  // rear end, so the unit's rect shifts them by the origin: -3800 + 4800 = 1000 and -3800 - 100 =
  // -3900.
  s.cliprect = {1000, 4800, -1000, -100};
  return s;
}

TEST(VehTire, ParsesSizeTexts) {
  struct Case {
    const char* text;
    int result;
    // Compared for accepted texts alone; the refused rows carry zeros as filler. The rows pin the
    // aspect ratio's limits: 1 and 100 pass, 0 and 101 are refused.
    float width, aspect, rim;
  } cases[] = {
      {"225/45R17", 0, 225, 45, 17}, {"195/100R15", 0, 195, 100, 15}, {"31/1R1", 0, 31, 1, 1},
      {"225/0R17", -1, 0, 0, 0},     {"225/101R17", -1, 0, 0, 0},     {"0/45R17", -1, 0, 0, 0},
      {"225/45R0", -1, 0, 0, 0},     {"225/45", -1, 0, 0, 0},         {"", -1, 0, 0, 0},
      {"R17", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    VEH_TIRE t{};
    // A recognisable fill, so that a refused text which still wrote part of the tire shows up in
    // the memcmp below, and an accepted one can't lean on zeros that were already there.
    memset(&t, 0x5A, sizeof t);
    const VEH_TIRE before = t;
    ASSERT_EQ(VEH_TIRE_Init(&t, c.text), c.result) << c.text;
    if (c.result != 0) {
      EXPECT_EQ(memcmp(&t, &before, sizeof t), 0) << "a refused text leaves the tire: " << c.text;
      continue;
    }
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.aspect_ratio, c.aspect);
    EXPECT_EQ(t.rim_diameter, c.rim);
    EXPECT_STREQ(t.size_text, c.text);
  }
  VEH_TIRE t{};
  EXPECT_EQ(VEH_TIRE_Init(nullptr, "225/45R17"), -1);
  EXPECT_EQ(VEH_TIRE_Init(&t, nullptr), -1);

  VEH_TIRE d = tire("225/45R17");
  // Rim in inches times 25.4 plus two sidewalls of 45 % of the width: 431.8 + 2 * 0.45 * 225 =
  // 634.3 mm.
  EXPECT_FLOAT_EQ(VEH_TIRE_CalcDiameter(&d), 17 * 25.4f + 202.5f);
  EXPECT_NEAR(VEH_TIRE_CalcDiameter(&d), 634.3f, 1e-3f);
}

TEST(VehTire, LongTextsAreCutToTheField) {
  const std::string text = "225/45R17 94W extra load, reinforced sidewall";
  ASSERT_GT(text.size(), 29u);
  VEH_TIRE t{};
  // With no zero bytes in the field beforehand, the terminator checked at index 29 must have been
  // written by VEH_TIRE_Init itself.
  memset(&t, 0x5A, sizeof t);
  ASSERT_EQ(VEH_TIRE_Init(&t, text.c_str()), 0);
  EXPECT_EQ(std::string(t.size_text), text.substr(0, 29));
  EXPECT_EQ(t.size_text[29], '\0');
  EXPECT_EQ(t.width, 225);

  // The boundary case: 9 characters of size and 20 of filler fit without losing one, and the
  // trailing letters don't disturb the parse.
  const std::string fits = "205/55R16" + std::string(20, 'x');  // exactly 29 characters
  ASSERT_EQ(VEH_TIRE_Init(&t, fits.c_str()), 0);
  EXPECT_EQ(std::string(t.size_text), fits);
}

TEST(SteeringWheel, MapsLimitsLinearly) {
  const float sym[2] = {-540, 540};  // clockwise, counter-clockwise
  // The middle of the two limits is straight ahead, not zero. Here it is 50 with 550 to either
  // side, so input 600 gives (600 - 50) / 550 * 40 = 40 and input 50 gives 0.
  const float asym[2] = {-500, 600};
  // Equal limits leave no range to divide by; the expected angle is 0 whatever the input.
  const float same[2] = {360, 360};
  struct Case {
    const float* limits;
    // Inputs beyond the limits are extrapolated, not clamped: 1080 on a 540 limit doubles the
    // maximum of 35 to 70.
    float input, max, angle;
  } cases[] = {
      {sym, 540, 35, 35},  {sym, -540, 35, -35},  {sym, 0, 35, 0},     {sym, 270, 35, 17.5f},
      {sym, 1080, 35, 70}, {sym, -1080, 35, -70}, {asym, 600, 40, 40}, {asym, -500, 40, -40},
      {asym, 50, 40, 0},   {same, 360, 30, 0},    {same, -720, 30, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(STEERING_WHEEL_MapAngle(c.limits, c.input, c.max), c.angle, 1e-4f)
        << "limits " << c.limits[0] << ", " << c.limits[1] << " input " << c.input;
}

TEST(VehUnit, FromSpecHasASteeredFrontAndAFixedRearAxle) {
  const QV_VEHICLE_SPEC s = sample_spec();
  VEH_TIRE front = tire("225/45R17"), rear = tire("245/40R17");
  Unit unit;
  VEH_UNIT_InitWithQV_VEHICLE_SPEC(&unit.u, &s, &front, &rear);
  const VEH_UNIT& u = unit.u;
  EXPECT_EQ(u.length, 4700);
  // The front axle lies at y = 0 and y grows forward, so the rear end is at -(wheelbase 2800 +
  // rear overhang 1000).
  EXPECT_EQ(u.origin, -3800);
  EXPECT_EQ(u.origin_ref, -3800);
  EXPECT_EQ(u.steering_wheel_cw, -540);
  EXPECT_EQ(u.steering_wheel_ccw, 520);
  EXPECT_EQ(u.rect.left, 1000);
  EXPECT_EQ(u.rect.top, -3800 + 4800);
  EXPECT_EQ(u.rect.right, -1000);
  EXPECT_EQ(u.rect.bottom, -3900);
  ASSERT_EQ(unit.axles(), 2);

  const VEH_AXLE& f = unit.axle(0);
  EXPECT_EQ(f.position, 0);
  EXPECT_EQ(f.steered, 1);
  EXPECT_EQ(f.flag_b, 1);
  EXPECT_EQ(f.flag_c, 0);
  EXPECT_EQ(f.inner_angle, 38);
  EXPECT_EQ(f.outer_angle, 32);
  ASSERT_EQ(svec_length(f.wheels), 2u);
  EXPECT_EQ(f.wheels[0].tire, &front);
  // Half the wheel track of 1600. Unlike the wheels of VEH_UNIT_AddAxle, these are placed by the
  // track, and neither tire width nor vehicle width enters.
  EXPECT_EQ(f.wheels[0].offset, 800);
  EXPECT_EQ(f.wheels[1].offset, -800);
  EXPECT_EQ(VEH_AXLE_GetWheelTrack(&f), 1600);

  const VEH_AXLE& r = unit.axle(1);
  EXPECT_EQ(r.position, -2800);
  // The OR is zero just when the three flags are zero, so one check covers them.
  EXPECT_EQ(r.steered | r.flag_b | r.flag_c, 0);
  EXPECT_EQ(r.inner_angle, 0);
  EXPECT_EQ(r.wheels[1].tire, &rear);
  EXPECT_EQ(r.wheels[0].offset, 790);

  VEH_UNIT_STAT st;
  VEH_UNIT_STAT_Init(&st, &unit.u);
  EXPECT_EQ(st.unit, &unit.u);
  EXPECT_FLOAT_EQ(st.wheelbase, 2800);
  EXPECT_FLOAT_EQ(st.rear_overhang, 1000);
  // The rear axle is the one unsteered axle here, so the fixed centre is its own position.
  EXPECT_FLOAT_EQ(st.fixed_center, -2800);
  EXPECT_EQ(st.steered_index, 0);
  EXPECT_FLOAT_EQ(VEH_UNIT_STAT_GetEffectiveWheelbase(&st), 2800);
  EXPECT_FLOAT_EQ(VEH_UNIT_STAT_GetEffectiveRearOverhang(&st), 1000);
  // What the length leaves over: 4700 - 2800 - 1000 = 900.
  EXPECT_FLOAT_EQ(VEH_UNIT_STAT_GetEffectiveFrontOverhang(&st), 900);

  // without a rear tire the rear axle takes the front one; without any tire no wheels spread
  Unit u2;
  VEH_UNIT_InitWithQV_VEHICLE_SPEC(&u2.u, &s, &front, nullptr);
  EXPECT_EQ(u2.axle(1).wheels[0].tire, &front);
  Unit u3;
  VEH_UNIT_InitWithQV_VEHICLE_SPEC(&u3.u, &s, nullptr, nullptr);
  EXPECT_EQ(u3.axle(1).wheels[0].tire, nullptr);
  EXPECT_EQ(u3.axle(1).wheels[0].offset, 790);
}

TEST(VehUnit, InitFromDimensions) {
  Unit unit;
  VEH_UNIT_Init(&unit.u, 12000, 2550, 3800, -9000);
  EXPECT_EQ(unit.u.axles, nullptr);
  // The box is derived from the dimensions: half the width to either side, the origin as its rear
  // edge and origin plus length, -9000 + 12000 = 3000, as its front edge.
  EXPECT_EQ(unit.u.rect.left, 1275);
  EXPECT_EQ(unit.u.rect.top, 3000);
  EXPECT_EQ(unit.u.rect.right, -1275);
  EXPECT_EQ(unit.u.rect.bottom, -9000);
  EXPECT_EQ(unit.u.origin_ref, -9000);
}

TEST(VehAxle, WheelsSpreadFromBothEndsInward) {
  VEH_TIRE t = tire("225/45R17");  // 225 wide
  struct Case {
    int wheels;
    float width, margin, gap;
    // Expected positions from the left end to the right. The outer wheel sits at half the width
    // less the margin and half a tire: 1250 - 50 - 112.5 = 1087.5 for four wheels. The next one is
    // a tire and a gap further in: 1087.5 - 225 - 30 = 832.5. An odd count puts one wheel at 0.
    std::vector<float> offsets;
  } cases[] = {
      {1, 2000, 0, 0, {0}},
      {2, 2000, 100, 0, {787.5f, -787.5f}},
      {3, 2000, 0, 50, {887.5f, 0, -887.5f}},  // the gap matters only from four wheels on
      {4, 2500, 50, 30, {1087.5f, 832.5f, -832.5f, -1087.5f}},
      {5, 2500, 0, 10, {1137.5f, 902.5f, 0, -902.5f, -1137.5f}},
      {2, 2000, 1000, 0, {0, 0}},  // no room: only the middle wheel is placed
  };
  for (const Case& c : cases) {
    Unit unit;
    VEH_UNIT_Init(&unit.u, 5000, c.width, 1500, -4000);
    VEH_AXLE* a = VEH_UNIT_AddAxle(&unit.u, -1000, &t, c.wheels, 0, 0, 0, c.margin, c.gap);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ((int)svec_length(a->wheels), c.wheels);
    for (int i = 0; i < c.wheels; ++i)
      EXPECT_FLOAT_EQ(a->wheels[i].offset, c.offsets[(size_t)i]) << c.wheels << " wheels, wheel " << i;
    // The track is the distance between the first and the last wheel, which is 0 for a lone wheel.
    EXPECT_FLOAT_EQ(VEH_AXLE_GetWheelTrack(a), c.offsets.front() - c.offsets.back());
  }
  Unit unit;
  VEH_UNIT_Init(&unit.u, 5000, 2000, 1500, -4000);
  // Refused calls return null and must leave the unit's axle list as it was, which the count of 0
  // below confirms.
  EXPECT_EQ(VEH_UNIT_AddAxle(&unit.u, 0, &t, 0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(VEH_UNIT_AddAxle(nullptr, 0, &t, 2, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(unit.axles(), 0);
  VEH_AXLE bare{};
  // With no wheels asked for, the axle gets no wheel list, and its track then reads 0.
  EXPECT_EQ(VEH_AXLE_Init(&bare, 5, nullptr, 0, 1, 0, 0), -1);
  EXPECT_EQ(bare.wheels, nullptr);
  EXPECT_EQ(VEH_AXLE_GetWheelTrack(&bare), 0);
}

TEST(VehUnit, HoldsAtMostTenAxlesAndDeletesByIndex) {
  qvx_test::LogCapture log;
  VEH_TIRE t = tire("315/80R22");
  Unit unit;
  VEH_UNIT_Init(&unit.u, 18000, 2550, 4000, -15000);
  for (int i = 0; i < VEH_MAX_AXLES; ++i)
    ASSERT_NE(VEH_UNIT_AddAxle(&unit.u, -1000.0f * i, &t, 2, 0, 0, 0, 0, 0), nullptr) << i;
  // The eleventh axle: it is refused and logged, and the ten already present stay.
  EXPECT_EQ(VEH_UNIT_AddAxle(&unit.u, -12000, &t, 2, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(unit.axles(), 10);
  EXPECT_TRUE(log.contains_text('X', "at most 10 axles")) << log.dump();

  VEH_UNIT_DeleteAxle(&unit.u, -1);
  // ASSERT, because the next line reads index 8 and needs nine axles to be there.
  ASSERT_EQ(unit.axles(), 9);
  EXPECT_EQ(unit.axle(8).position, -8000) << "the last one went";
  VEH_UNIT_DeleteAxle(&unit.u, 0);
  EXPECT_EQ(unit.axle(0).position, -1000);
  // Eight axles remain, so 8 is one past the last index, and -9 lies one before the first when
  // counting from the end.
  VEH_UNIT_DeleteAxle(&unit.u, 8);
  VEH_UNIT_DeleteAxle(&unit.u, -9);
  VEH_UNIT_DeleteAxle(nullptr, 0);
  EXPECT_EQ(unit.axles(), 8) << "indexes outside the list change nothing";
  EXPECT_NE(VEH_UNIT_AddAxle(&unit.u, -12000, &t, 2, 0, 0, 0, 0, 0), nullptr) << "room again";
}

// Axle layouts and the statistics they give. Axles: position, steered, lift, lifted mark.
struct AxleDef {
  float position;
  uint8_t steered;
  float lift;
  // Goes into the statistics record, not into the axle. An axle is left out just when both this
  // mark and a non-zero lift are set; the cases with one of the two give the same numbers as the
  // plain tandem.
  bool lifted;
};

struct StatCase {
  const char* name;
  std::vector<AxleDef> axles;
  // Fields filled by VEH_UNIT_STAT_Update. For the tandem the fixed centre is the mean of -3000
  // and -4000, the wheelbase runs from there to the steered axle at 0 (3500), and the overhang
  // back to the origin at -5000 is 1500.
  float wheelbase, rear_overhang, fixed_center;
  int steered_index;
  // Results of the getters, which measure between the outermost counted axles instead of the fixed
  // centre. The tandem gives 0 to -4000 = 4000, then 1000 behind it and 4000 in front.
  float eff_wheelbase, eff_rear, eff_front;
};

TEST(VehUnitStat, EffectiveWheelbaseAndOverhangs) {
  // unit: origin -5000, length 9000, so the front end is at 4000
  const StatCase cases[] = {
      {"car", {{0, 1, 0, false}, {-3000, 0, 0, false}}, 3000, 2000, -3000, 0, 3000, 2000, 4000},
      {"tandem rear",
       {{0, 1, 0, false}, {-3000, 0, 0, false}, {-4000, 0, 0, false}},
       3500,
       1500,
       -3500,
       0,
       4000,
       1000,
       4000},
      {"lifted tag axle",
       {{0, 1, 0, false}, {-3000, 0, 0, false}, {-4000, 0, 200, true}},
       3000,
       2000,
       -3000,
       0,
       3000,
       2000,
       4000},
      {"lift without mark",
       {{0, 1, 0, false}, {-3000, 0, 0, false}, {-4000, 0, 200, false}},
       3500,
       1500,
       -3500,
       0,
       4000,
       1000,
       4000},
      {"mark without lift",
       {{0, 1, 0, false}, {-3000, 0, 0, false}, {-4000, 0, 0, true}},
       3500,
       1500,
       -3500,
       0,
       4000,
       1000,
       4000},
      {"rear steered behind fixed",
       {{0, 0, 0, false}, {-1000, 0, 0, false}, {-4000, 1, 0, false}},
       3500,
       1000,
       -500,
       2,
       4000,
       1000,
       4000},
      // steered axles on both sides of the fixed centre: the farther one wins
      {"steered both sides",
       {{1000, 1, 0, false}, {-1000, 0, 0, false}, {-4000, 1, 0, false}},
       3000,
       1000,
       -1000,
       2,
       5000,
       1000,
       3000},
      {"all steered", {{0, 1, 0, false}, {-2500, 1, 0, false}}, 2500, 2500, -2500, 0, 2500, 2500, 4000},
      {"no steered", {{-1000, 0, 0, false}, {-3000, 0, 0, false}}, 0, 3000, -2000, -1, 2000, 2000, 5000},
      {"single", {{-2000, 1, 50, true}}, 0, 3000, 3000, 77, -1, -1, -1},
  };
  for (const StatCase& c : cases) {
    Unit unit;
    VEH_UNIT_Init(&unit.u, 9000, 2000, 1500, -5000);
    for (const AxleDef& a : c.axles)
      ASSERT_NE(VEH_UNIT_AddAxle(&unit.u, a.position, nullptr, 2, a.steered, 0, a.lift, 0, 0), nullptr);
    VEH_UNIT_STAT st;
    VEH_UNIT_STAT_Init(&st, &unit.u);
    // A marker that shows whether Update writes the index. It becomes -1 when no axle is steered,
    // while a single axle leaves the 77 in place.
    st.steered_index = 77;
    // The marks live in the record, so they are set after Init and before the Update that reads
    // them.
    for (size_t i = 0; i < c.axles.size(); ++i) st.axle_stats[i].lifted = c.axles[i].lifted ? 1 : 0;
    VEH_UNIT_STAT_Update(&st);
    EXPECT_FLOAT_EQ(st.wheelbase, c.wheelbase) << c.name;
    EXPECT_FLOAT_EQ(st.rear_overhang, c.rear_overhang) << c.name;
    EXPECT_FLOAT_EQ(st.fixed_center, c.fixed_center) << c.name;
    EXPECT_EQ(st.steered_index, c.steered_index) << c.name;
    if (c.axles.size() > 1) {
      EXPECT_FLOAT_EQ(VEH_UNIT_STAT_GetEffectiveWheelbase(&st), c.eff_wheelbase) << c.name;
      EXPECT_FLOAT_EQ(VEH_UNIT_STAT_GetEffectiveRearOverhang(&st), c.eff_rear) << c.name;
      EXPECT_FLOAT_EQ(VEH_UNIT_STAT_GetEffectiveFrontOverhang(&st), c.eff_front) << c.name;
    } else {
      EXPECT_FLOAT_EQ(VEH_UNIT_STAT_GetEffectiveWheelbase(&st), -1) << "one axle has no wheelbase";
    }
  }
}

TEST(VehUnitStat, UndefinedCasesAnswerMinusOneOrFalse) {
  VEH_UNIT_STAT st{};
  EXPECT_EQ(VEH_UNIT_STAT_GetEffectiveRearOverhang(nullptr), -1);
  EXPECT_EQ(VEH_UNIT_STAT_GetEffectiveWheelbase(&st), -1) << "no unit";
  Unit unit;
  VEH_UNIT_Init(&unit.u, 5000, 2000, 1500, -4000);
  VEH_UNIT_STAT_Init(&st, &unit.u);
  EXPECT_EQ(st.wheelbase, 0);
  EXPECT_EQ(st.rear_overhang, 0);
  EXPECT_EQ(VEH_UNIT_STAT_GetEffectiveFrontOverhang(&st), -1) << "no axle list";
  EXPECT_FALSE(VEH_UNIT_STAT_CalcFixedAxlesCenter(&st, &unit.u));
  EXPECT_FALSE(VEH_UNIT_STAT_CalcFixedAxlesCenter(nullptr, &unit.u));

  // every axle lifted: nothing counts, the record keeps what it had
  VEH_UNIT_AddAxle(&unit.u, 0, nullptr, 2, 1, 0, 100, 0, 0);
  VEH_UNIT_AddAxle(&unit.u, -3000, nullptr, 2, 0, 0, 100, 0, 0);
  // Both conditions hold now: the axles were added with a lift of 100, and here they get the mark.
  // The unit grew after Init, yet the record is used without another one.
  st.axle_stats[0].lifted = st.axle_stats[1].lifted = 1;
  st.wheelbase = 123;
  st.steered_index = 5;
  VEH_UNIT_STAT_Update(&st);
  EXPECT_EQ(st.wheelbase, 123);
  EXPECT_EQ(st.steered_index, 5);
  EXPECT_EQ(VEH_UNIT_STAT_GetEffectiveRearOverhang(&st), -1);
  EXPECT_FALSE(VEH_UNIT_STAT_CalcFixedAxlesCenter(&st, &unit.u));
  // A false answer goes with FLT_MAX in the centre, so look at the result before using the field.
  EXPECT_EQ(st.fixed_center, FLT_MAX);

  // Lowering the unsteered axle is enough: it becomes the one fixed axle that counts, and the
  // centre is its position.
  st.axle_stats[1].lifted = 0;
  EXPECT_TRUE(VEH_UNIT_STAT_CalcFixedAxlesCenter(&st, &unit.u));
  EXPECT_EQ(st.fixed_center, -3000);
  VEH_UNIT_STAT_SetSteeringWheelInput(&st, 90);
  EXPECT_EQ(st.fixed_center, -3000) << "the steering input changes nothing";
}

TEST(VehIter, VisitsEveryWheelAxleByAxle) {
  VEH_TIRE t = tire("225/45R17");
  Unit unit;
  VEH_UNIT_Init(&unit.u, 9000, 2500, 3000, -7000);
  VEH_UNIT_AddAxle(&unit.u, 0, &t, 2, 1, 1, 0, 0, 0);
  VEH_UNIT_AddAxle(&unit.u, -3000, &t, 1, 0, 0, 0, 0, 0);
  VEH_UNIT_AddAxle(&unit.u, -4000, &t, 4, 0, 0, 0, 0, 0);
  VEH_UNIT_AddAxle(&unit.u, -5000, &t, 2, 0, 0, 0, 0, 0);
  VEH_AXLE_Free(&unit.axle(3));  // an axle without a wheel list
  VEH_UNIT_STAT st;
  VEH_UNIT_STAT_Init(&st, &unit.u);

  VEH_ITER it{};
  // Set by hand before Init, which is handed the statistics and not the unit.
  it.unit = &unit.u;
  VEH_ITER_Init(&it, &st);
  EXPECT_EQ(it.axle_count, 4);
  std::vector<std::pair<int, int>> seen;
  while (VEH_ITER_Next(&it)) {
    seen.emplace_back(it.axle_index, it.wheel_index);
    EXPECT_EQ(it.axle, &unit.axle(it.axle_index));
    EXPECT_EQ(it.axle_stat, &st.axle_stats[it.axle_index]);
  }
  // An axle without a wheel list still gets one stop, with wheel index 0, hence {3, 0} at the end.
  // Code that reads a wheel at a stop must check the list first.
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 0}, {2, 0},
                                                     {2, 1}, {2, 2}, {2, 3}, {3, 0}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(VEH_ITER_Next(&it)) << "stays at the end";

  // Init also rewinds an iterator that has run to its end.
  VEH_ITER_Init(&it, &st);
  int axles = 0;
  while (VEH_ITER_NextAxle(&it)) ++axles;
  EXPECT_EQ(axles, 4);
}

TEST(CalcClipCuboid, ExtendsTheBox) {
  // Points are 16 bytes apart: x, y, z and a 99 that isn't a coordinate. If the stride or the
  // component count went wrong, 99 would turn up as a maximum.
  const float pts[] = {5, 0, 0, 99, 3, 0, 0, 99, 4, -2, 7, 99};
  // Minima first, then maxima, started the wrong way round so that the first point replaces both.
  float box[6] = {1e10f, 1e10f, 1e10f, -1e10f, -1e10f, -1e10f};
  CalcClipCuboid(box, pts, 2, 16);
  EXPECT_EQ(box[0], 3);
  EXPECT_EQ(box[3], 5);
  EXPECT_EQ(box[1], 0);
  EXPECT_EQ(box[4], 0);
  CalcClipCuboid(box, pts + 8, 1, 16);
  EXPECT_EQ(box[1], -2);
  EXPECT_EQ(box[5], 7);
  EXPECT_EQ(box[0], 3) << "extended, not reset";
  const float before[6] = {box[0], box[1], box[2], box[3], box[4], box[5]};
  // A count of zero must leave the box untouched, bit for bit.
  CalcClipCuboid(box, pts, 0, 16);
  EXPECT_EQ(memcmp(box, before, sizeof box), 0);
  // a single point is both the minimum and the maximum of a fresh box
  float one[6] = {1e10f, 1e10f, 1e10f, -1e10f, -1e10f, -1e10f};
  CalcClipCuboid(one, pts, 1, 16);
  EXPECT_EQ(one[0], 5);
  EXPECT_EQ(one[3], 5);
}

}  // namespace
