// The Ox4 calibration's marker base, clip rectangle, curve modes and detection window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_ox4.h"
#include "calib/qvsvm_cal_search.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_settings.h"

namespace {

// A core whose configuration is the given text, on a 1800 x 4500 mm vehicle.
struct Ox4Core {
  TQVSVM core;
  // Copied before a test changes the process-wide settings and put back by the destructor, so even
  // an ASSERT that leaves the test early does not leak them into the next one.
  OperatorSettings saved = Operator();
  // The calibration calls in these tests are not handed this core, yet they act on it, so one must
  // be alive around each call.
  explicit Ox4Core(const char* config) {
    core.root = qv::var_parse_json(config, -1);
    core.vehicle->length = 4500;
    core.vehicle->width = 1800;
  }
  ~Ox4Core() { Operator() = saved; }
};

TEST(Ox4Base, PlacedFromTheConfiguration) {
  // The rear edge centres the base on the vehicle: (4500 - length) / 2, where length is the
  // configured length plus extra. The first row gives 5000 + 400 = 5400 and (4500 - 5400) / 2 =
  // -450. Without a usable base the size is 2000 x 4000, but a one-element array counts its absent
  // length as 0, leaving just the extra 400.
  struct Case {
    const char* config;
    float extra;
    int32_t answer;
    float width, length, rear;
  } cases[] = {
      {R"({"cal_panel": {"Ox4": {"base": [1800, 5000]}}})", 400, 1, 1800, 5400, -450},
      {R"({"cal_panel": {"Ox4": {}}})", 400, 1, 2000, 4400, 50},
      {R"({"cal_panel": {"Ox4": {"base": 1800}}})", 0, 1, 1800, 4000, 250},  // a plain number: the width
      {R"({"cal_panel": {"Ox4": {"base": [1600]}}})", 400, 1, 1600, 400, 2050},
      {R"({"cal_panel": {"Ox4": {"base": ["wide", 5000]}}})", 0, 1, 2000, 5000, -250},
      {R"({"cal_panel": {"Ox5": {"base": [1800, 5000]}}})", 400, 0, 0, 0, 0},
      {R"({"cal_panel": 3})", 400, 0, 0, 0, 0},
      {R"({})", 400, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    Ox4Core c(k.config);
    // A refused call must leave the entire vehicle record as it was, so all its bytes are compared
    // and not just the anchor fields.
    const QV_VEHICLE_SPEC before = *c.core.vehicle;
    // Cleared first, so that a true value afterwards can only come from this call.
    Operator().marker_base_changed = false;
    EXPECT_EQ(cal_set_ox4_base(k.extra, false), k.answer) << k.config;
    if (!k.answer) {
      EXPECT_EQ(memcmp(&before, c.core.vehicle, sizeof before), 0) << k.config;
      EXPECT_FALSE(Operator().marker_base_changed);
      // The zeros in the refused rows are fillers, not expected anchors, so the checks below must
      // not run for them.
      continue;
    }
    EXPECT_EQ(c.core.vehicle->anchor_block[0], k.width) << k.config;
    EXPECT_EQ(c.core.vehicle->anchor_block[1], k.length) << k.config;
    EXPECT_EQ(c.core.vehicle->anchor_y, k.rear) << k.config;
    EXPECT_EQ(Operator().anchor_bk[1], k.rear);
    EXPECT_EQ(Operator().anchor_fr[1], k.rear + k.length);
    EXPECT_EQ(Operator().anchor_fr[0], c.saved.anchor_fr[0]) << "x stays";
    EXPECT_TRUE(Operator().marker_base_changed);
    EXPECT_EQ(memcmp(&before.cliprect, &c.core.vehicle->cliprect, sizeof before.cliprect), 0)
        << "no clip asked";
  }
}

TEST(Ox4Base, ClipInsideTheVehicleThenWidenedToIt) {
  Ox4Core c(R"({"cal_panel": {"Ox4": {"base": [1800, 5000]}}})");
  // With the clip requested, the rectangle lies 200 mm inside the 1800 x 4500 vehicle: 900 - 200 =
  // 700 to each side, and 200 to 4300 along it. Top is the larger value because y grows towards
  // the front.
  ASSERT_EQ(cal_set_ox4_base(400, true), 1);
  const rect_f32 inside = c.core.vehicle->cliprect;
  EXPECT_EQ(inside.left, -700);
  EXPECT_EQ(inside.top, 4300);
  EXPECT_EQ(inside.right, 700);
  EXPECT_EQ(inside.bottom, 200);
  EXPECT_EQ(cal_ox4_calibrate_all(400), 0u) << "no cameras";
  const rect_f32 widened = c.core.vehicle->cliprect;
  EXPECT_EQ(widened.left, -900);
  EXPECT_EQ(widened.top, 4500);
  EXPECT_EQ(widened.right, 900);
  EXPECT_EQ(widened.bottom, 0);
}

TEST(Ox4Base, CurveModeFromTheSavedMask) {
  // The bits from 12 up decide: 0xF selects mode 2, 1 selects mode 1, while 3 and 0 leave the mode
  // alone. In the rows that expect a change, before differs from after, so a call that did nothing
  // would fail.
  struct Case {
    uint32_t mask;
    int32_t before, after;
  } cases[] = {
      {0xF0FF, 1, 2},
      {0x10FF, 2, 1},
      {0x30FF, 2, 2},  // k0 and k1: unchanged
      {0xFF, 1, 1},
  };
  for (const Case& k : cases) {
    Ox4Core c(R"({"cal_panel": {"Ox4": {}}})");
    CalParamMaskScope scope(k.mask);
    Operator().curve_mode = k.before;
    cal_ox4_calibrate_all(400);
    EXPECT_EQ(Operator().curve_mode, k.after) << std::hex << k.mask;
    EXPECT_EQ(cal_param_mask, k.mask) << "the saved mask is back";
  }
}

TEST(Ox4Base, ErrorBoundsOfTheTwoCalibrations) {
  // Both checks accept errors below 2 and refuse negative ones; they differ at exactly 0, which
  // only the inline search accepts. NaN compares false with everything, so a test written as "not
  // too large" would let it through.
  struct Case {
    float e;
    bool ox4, inline_search;
  } cases[] = {{-1, false, false}, {0, false, true},      {0.01f, true, true}, {1.99f, true, true},
               {2, false, false},  {10000, false, false}, {NAN, false, false}};
  for (const Case& k : cases) {
    EXPECT_EQ(cal_ox4_fit_good(k.e), k.ox4) << k.e;
    EXPECT_EQ(cal_inline_fit_good(k.e), k.inline_search) << k.e;
  }
}

TEST(Ox4Detection, KeptPartOfThePicture) {
  // The exclusions are fractions cut from the left, top, right and bottom. For 1280 x 720 that is
  // 0.2 * 1280 = 256, 0.4 * 720 = 288 and 1280 - 256 = 1024. Only left and top are made even: the
  // right edge stays 1285. Results are held within the picture, and right never falls below left.
  struct Case {
    float exclusion[4];
    size2_i16 size;
    rect_i16 want;
  } cases[] = {
      {{0.2f, 0.4f, 0.2f, 0}, {1280, 720}, {256, 288, 1024, 720}},
      {{0.2f, 0.4f, 0.2f, 0}, {1280, 800}, {256, 320, 1024, 800}},
      {{0.1f, 0.05f, 0, 0}, {1285, 725}, {128, 36, 1285, 725}},  // 128.5 and 36.25: down to even
      {{0.7f, 0, 0.7f, 0}, {1000, 100}, {700, 0, 700, 100}},     // overlapping margins keep nothing
      {{-1, 0, 0, 2}, {100, 100}, {0, 0, 100, 0}},
  };
  for (const Case& k : cases) {
    const rect_i16 r = cal_ox4_kept_rect(k.exclusion, k.size);
    EXPECT_EQ(r.left, k.want.left);
    EXPECT_EQ(r.top, k.want.top);
    EXPECT_EQ(r.right, k.want.right);
    EXPECT_EQ(r.bottom, k.want.bottom);
  }
}

TEST(Ox4Detection, RedetectionOfAnotherIndexChangesNothing) {
  TQVCamera camera;
  // The two indices just outside the four cameras, 0 to 3; the call has to return before it
  // creates a record.
  for (int32_t index : {-1, 4}) cal_redetect_marker_corners(&camera, index);
  EXPECT_EQ(camera.cal_record, nullptr) << "not even the record is made";
}

}  // namespace
