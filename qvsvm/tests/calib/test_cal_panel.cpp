// What the calibration panel and the evaluation window decide on screen, apart from the
// drawing: mask bits, the image child, the wheel zoom, the marker selection, the detector
// experiments, the cluster colour, the camera grid and the point picking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_ui.h"
#include "calib/qvsvm_evaluation.h"
#include "scene_test_support.h"
#include "system/qvx_system.h"

namespace {

using qvsvm_test::SizedDevice;

// The lines logged while it lives.
struct LogCapture {
  // The log handler is a plain function without an object to write to, so the lines sit in a
  // static list that all captures share.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void handler(char level, const char*, const char* function, int, const char* format, va_list args) {
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    // A line reads as level, space, function, colon, text, which is why the tests look for
    // prefixes such as "# process_calib_ui: ". Texts beyond 255 characters are cut.
    lines().push_back(std::string(1, level) + " " + function + ": " + text);
  }
  log_handler_t before;
  // The handler is swapped in before the list is cleared, so a capture starts empty. The previous
  // handler is kept and put back by the destructor, so nested captures have to end in reverse
  // order.
  LogCapture() : before(change_log_handler(handler)) { lines().clear(); }
  ~LogCapture() { change_log_handler(before); }
  bool has(const std::string& part) const {
    for (const std::string& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// A camera over a BGRA frame of its own: light floor with dark squares (mottled, so that the
// scored detector's neighbours do not tie).
struct FramedCamera {
  // Declared before the camera, which points at it, so it is destroyed after the camera.
  SizedDevice dev{320, 240};
  TQVCamera camera;
  std::vector<uint8_t> pixels;
  explicit FramedCamera(bool with_frame = true) {
    camera.device = &dev.device;
    camera.area = {0, 0, 1, 1};
    camera.Update();
    if (!with_frame) return;
    pixels.assign(320 * 240 * 4, 220);
    // Three squares of 60 by 60 pixels start at x = 41, 131 and 221 and cover rows 60 to 119.
    // Their values run from 20 to 42 against a background of 220; pixel (41, 60) gets 20 + 1067 %
    // 23 = 29.
    for (int s = 0; s < 3; ++s)
      for (int y = 60; y < 120; ++y)
        for (int x = 41 + 90 * s; x < 101 + 90 * s; ++x)
          for (int b = 0; b < 3; ++b)
            pixels[(size_t)(y * 320 + x) * 4 + b] = (uint8_t)(20 + (x * 7 + y * 13) % 23);
    dev.device.image.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | (uint32_t)'A' << 24;
    dev.device.image.plane_count = 1;
    // The plane refers to the vector's storage with a row pitch of 1280 bytes, so pixels must keep
    // its size from here on.
    dev.device.image.planes[0] = {{320, 240}, 320 * 4, pixels.data()};
  }
  void add_markers(int n) {
    for (int i = 0; i < n; ++i) {
      // Relies on CalAddMarker leaving the new marker selected. The position (i, i) labels each
      // marker with its index, so the tests can tell which one survived or moved.
      CalAddMarker(&camera);
      camera.selected_marker->pos_img = {(float)i, (float)i};
    }
  }
};

// --- panel ---

struct MaskCase {
  uint32_t mask;
  int32_t bit;
  bool on;
  uint32_t want;
};
const MaskCase kMaskCases[] = {
    {0x00FF, 12, true, 0x10FF},            // "k1" sets bit 12 only
    {CAL_MASK_DEFAULT, 0, false, 0xF0FE},  // unchecking "x" clears bit 0 only
    {0x0001, 0, true, 0x0001},             // already set
    {0x1234, 40, true, 0x1234},            // no such bit
};

TEST(CalibrationPanelDecisions, MaskCheckboxesChangeTheirBitOnly) {
  for (const MaskCase& c : kMaskCases) EXPECT_EQ(CalMaskWithBit(c.mask, c.bit, c.on), c.want) << c.bit;
}

TEST(CalibrationPanelDecisions, ImageChildIsAtMost720High) {
  // The height is h * zoom / 100, capped at 720: 400 at 200 percent would be 800 and is cut, while
  // 600 at 50 percent gives 300.
  const struct {
    float zoom, h, want;
  } cases[] = {{100, 1600, 720}, {100, 400, 400}, {200, 400, 720}, {50, 600, 300}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(CalImageChildHeight(c.zoom, c.h), c.want) << c.zoom << " " << c.h;
}

// The picture point under the pointer is (offset + scroll... ) before and after the zoom.
TEST(CalibrationPanelDecisions, WheelZoomKeepsThePointUnderThePointer) {
  // A wheel step is 5 percent of the current zoom and steps add up without compounding: two steps
  // from 200 give 220, not 220.5.
  const struct {
    CalZoomView view;
    vec2_f32 offset;
    float wheel, zoom;
  } cases[] = {{{100, {0, 0}}, {200, 120}, 1, 105},
               {{100, {50, 30}}, {400, 300}, -1, 95},
               {{200, {0, 0}}, {10, 10}, 2, 220}};
  for (const auto& c : cases) {
    const CalZoomView z = CalWheelZoom(c.view, c.offset, c.wheel);
    EXPECT_FLOAT_EQ(z.zoom, c.zoom);
    // the pointer's place in the view (offset from the drawn origin less the scroll) shows the
    // same picture point at both zooms
    const vec2_f32 in_view = {c.offset.x - c.view.scroll.x, c.offset.y - c.view.scroll.y};
    const vec2_f32 before = {c.offset.x / c.view.zoom, c.offset.y / c.view.zoom};
    const vec2_f32 after = {(in_view.x + z.scroll.x) / z.zoom, (in_view.y + z.scroll.y) / z.zoom};
    EXPECT_NEAR(after.x, before.x, 1e-4);
    EXPECT_NEAR(after.y, before.y, 1e-4);
  }
}

TEST(CalibrationPanelDecisions, DeleteSelectsTheNextMarkerOrTheNewLast) {
  // The index stays, as the next marker moves into the gap, unless it is now past the end: index 2
  // with two left becomes 1. With none left the result is -1.
  const struct { int32_t index, remaining, want; } cases[] = {{2, 2, 1}, {0, 2, 0}, {1, 2, 1}, {0, 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(CalSelectionAfterDelete(c.index, c.remaining), c.want);

  FramedCamera three(false);
  three.add_markers(3);
  CalDeleteSelectedMarker(&three.camera);  // the last of three
  ASSERT_EQ(qv::rcm_length(three.camera.cal_info), 2);
  EXPECT_EQ(CalSelectedMarkerIndex(&three.camera), 1);
  // The label 1 shows that the selection is the former second marker and not merely some valid
  // entry.
  EXPECT_FLOAT_EQ(three.camera.selected_marker->pos_img.x, 1);

  FramedCamera one(false);
  one.add_markers(1);
  CalDeleteSelectedMarker(&one.camera);
  EXPECT_EQ(qv::rcm_length(one.camera.cal_info), 0);
  EXPECT_EQ(one.camera.selected_marker, nullptr);
  CalDeleteSelectedMarker(&one.camera);  // nothing selected: nothing happens
  EXPECT_EQ(qv::rcm_length(one.camera.cal_info), 0);
}

TEST(CalibrationPanelDecisions, AClickPlacesTheSelectedMarkerInsideThePictureOnly) {
  FramedCamera f(false);
  f.add_markers(2);
  // Adding leaves the last marker selected, so the first is chosen by hand; the second then serves
  // to show that unselected markers stay put.
  f.camera.selected_marker = &f.camera.cal_info[0];
  CalPlaceSelectedMarker(&f.camera, {100.5f, 50.25f});
  EXPECT_FLOAT_EQ(f.camera.cal_info[0].pos_img.x, 100.5f);
  EXPECT_FLOAT_EQ(f.camera.cal_info[0].pos_img.y, 50.25f);
  // The upper bounds are exclusive: in a 320 by 240 picture x = 320 and y = 240 are already
  // outside. A refused click must leave the earlier position as it was.
  for (const vec2_f32 outside : {vec2_f32{-1, 10}, vec2_f32{320, 10}, vec2_f32{10, 240}}) {
    CalPlaceSelectedMarker(&f.camera, outside);
    EXPECT_FLOAT_EQ(f.camera.cal_info[0].pos_img.x, 100.5f);
  }
  EXPECT_FLOAT_EQ(f.camera.cal_info[1].pos_img.x, 1);
  // (pointer - origin) / (zoom / 100)
  const vec2_f32 p = CalClickedImagePosition({260, 130}, {60, 30}, 200);
  // At zoom 200 the distance from the origin is halved: (260 - 60) / 2 = 100 and (130 - 30) / 2 =
  // 50.
  EXPECT_FLOAT_EQ(p.x, 100);
  EXPECT_FLOAT_EQ(p.y, 50);
}

TEST(CalibrationPanelDecisions, MagnetMovesTheClickOntoTheCorner) {
  FramedCamera f;
  f.add_markers(1);
  // The magnet is a setting of the shared panel state, so it is on for this one call only and
  // other tests place markers exactly where they click.
  CalPanel().magnet = true;
  // The click is 2.5 pixels off in x and 1 in y, both more than the 0.6 allowed below, so the
  // checks fail if the marker stays at the click.
  CalPlaceSelectedMarker(&f.camera, {43.5f, 59.0f});  // near the first square's top-left corner
  CalPanel().magnet = false;
  // the corner lies between pixels 40 and 41, 59 and 60: position (41, 60)
  EXPECT_NEAR(f.camera.cal_info[0].pos_img.x, 41, 0.6);
  EXPECT_NEAR(f.camera.cal_info[0].pos_img.y, 60, 0.6);
}

TEST(CalibrationPanelDecisions, DetectorTestsReplaceTheCornerList) {
  for (const CalDetectorTest t :
       {CalDetectorTest::kDirect, CalDetectorTest::kGreen, CalDetectorTest::kY8, CalDetectorTest::kLv1}) {
    FramedCamera f;
    LogCapture log;
    ASSERT_TRUE(CalRunDetectorTest(&f.camera, 0, t));
    const qv::fast_corner* corners = GetCAL_V0(&f.camera)->corners;
    const int32_t n = qv::rcm_length(corners);
    EXPECT_GE(n, 4) << (int)t;
    // Ties the logged count to the length of the list that was actually stored.
    EXPECT_TRUE(log.has("# process_calib_ui: " + std::to_string(n) + " corners detected in "));
    for (int32_t i = 0; i < n; ++i) {
      // near a square's corner, 3 pixels inside the picture
      EXPECT_GE(corners[i].x, 3);
      EXPECT_LT(corners[i].x, 317);
      // The squares' edges lie at y = 60 and 120, so this allows a corner to be 5 pixels off.
      EXPECT_GE(corners[i].y, 55);
      EXPECT_LE(corners[i].y, 125);
      // Level 1 has half the resolution, and its corners are expected in full-picture coordinates,
      // so both are multiples of 2.
      if (t == CalDetectorTest::kLv1) {
        EXPECT_EQ(corners[i].x % 2, 0);
        EXPECT_EQ(corners[i].y % 2, 0);
      }
    }
    if (t == CalDetectorTest::kLv1) EXPECT_TRUE(log.has("Mipmap lv1 was genereted in "));
    // Only these two experiments are expected to cluster their corners. The clusters are read from
    // slot 0, the index passed to the run above.
    if (t == CalDetectorTest::kGreen || t == CalDetectorTest::kLv1) {
      EXPECT_TRUE(log.has("Clustered into "));
      EXPECT_GT(qv::rcm_length(*CalPanelClustersOf(0)), 0);
    }
  }
}

TEST(CalibrationPanelDecisions, DetectorTestsWithoutAFrameChangeNothing) {
  FramedCamera f(false);
  CAL_V0* record = GetCAL_V0(&f.camera);
  // A known corner is planted in the record, so a run that cleared or replaced the list despite
  // having no frame would be noticed.
  qv::rcm_header* h = qv::rcm_alloc(1, sizeof(qv::fast_corner));
  record->corners = static_cast<qv::fast_corner*>(qv::rcm_data(h));
  record->corners[0] = {7, 9, 0};
  LogCapture log;
  EXPECT_FALSE(CalRunDetectorTest(&f.camera, 2, CalDetectorTest::kGreen));
  EXPECT_TRUE(log.has("! process_calib_ui:"));
  ASSERT_EQ(qv::rcm_length(record->corners), 1);
  EXPECT_EQ(record->corners[0].x, 7);
  // an area outside the frame counts as no frame
  FramedCamera off;
  // The area is in fractions of the frame, so 2 to 3 lies wholly to the right of it although the
  // device does have a picture.
  off.camera.area = {2, 0, 3, 1};
  off.camera.Update();
  EXPECT_FALSE(CalRunDetectorTest(&off.camera, 0, CalDetectorTest::kDirect));
}

CornerCluster cluster_of(const int32_t means[8], const int32_t variances[8]) {
  CornerCluster c{};
  // The size is taken from the destination because the parameters are plain pointers, whose sizeof
  // would not cover the eight values.
  memcpy(c.means, means, sizeof c.means);
  memcpy(c.variances, variances, sizeof c.variances);
  return c;
}

TEST(CalibrationPanelDecisions, ClusterColourFollowsTheContrastOfItsCountedGroups) {
  // A slot counts when its variance is below 250, and a group is contrasted when its counted means
  // spread by more than 20. Row 1 spreads by 245 in slots 1-4 and is green. Row 2 has one counted
  // slot there, so slots 5-8 decide: 90 - 0 gives orange, while row 3 has only 10 and stays black.
  // Row 4 spreads by exactly 20, which is not enough.
  const struct {
    const char* what;
    int32_t means[8];
    int32_t variances[8];
    uint32_t want;
  } cases[] = {
      {"slots 1-4 contrasted", {10, 40, 200, 255, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, kClusterGreen},
      {"one counted: slots 5-8 decide",
       {10, 40, 200, 255, 20, 90, 0, 0},
       {0, 300, 300, 300, 0, 0, 0, 0},
       kClusterOrange},
      {"one counted, slots 5-8 flat",
       {10, 40, 200, 255, 100, 110, 100, 100},
       {0, 300, 300, 300, 0, 0, 0, 0},
       kClusterBlack},
      {"difference not above k",
       {100, 120, 110, 100, 0, 0, 0, 0},
       {0, 0, 0, 0, 300, 300, 300, 300},
       kClusterBlack},
      {"variance at the limit is not counted",
       {10, 200, 0, 0, 0, 0, 0, 0},
       {250, 0, 250, 250, 250, 250, 250, 250},
       kClusterBlack},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CalClusterColour(cluster_of(c.means, c.variances), 20, 250), c.want) << c.what;
}

// --- evaluation ---

TEST(CalibrationEvaluation, GridColumnsFitTheCameras) {
  // The wanted counts are those giving each camera the largest picture. For three cameras in 1000
  // by 600, one column allows a width of 267, two columns 400 and three columns 333, so 2 is
  // expected. Zero width or no cameras returns the previous count.
  const struct {
    float w, h, aspect;
    int32_t cameras, previous, want;
  } cases[] = {
      {1000, 1000, 4.0f / 3, 4, 1, 2},                               // four 4:3 cameras in a square
      {3000, 600, 4.0f / 3, 3, 1, 3},                                // three in a wide band
      {400, 2000, 4.0f / 3, 3, 2, 1},                                // three in a tall band
      {1000, 600, 4.0f / 3, 3, 1, 2},  {0, 600, 4.0f / 3, 4, 3, 3},  // nothing fits: the previous count stays
      {800, 600, 4.0f / 3, 0, 2, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EvaluationGridColumns(c.w, c.h, c.aspect, c.cameras, c.previous), c.want) << c.w << "x" << c.h;
}

TEST(CalibrationEvaluation, AClickPicksTheNearPointOrMovesTheActiveOne) {
  // Points 2 and 5 are 12 pixels apart, so the click at (50, 56) is 6 from both and tests the tie.
  // The click at (205, 196) is about 6.4 from point 3, and (310, 300) is exactly 10 from point 4,
  // which is no longer near.
  const vec2_f32 points[kEvalPoints] = {{10, 10},   {100, 10}, {50, 50}, {200, 200},
                                        {300, 300}, {50, 62},  {0, 0},   {0, 0}};
  const struct {
    const char* what;
    int32_t active;
    vec2_f32 at;
    EvaluationClickResult want;
  } cases[] = {
      {"within 10 px of another point", 0, {205, 196}, {3, false}},
      {"equally near: the higher index", 0, {50, 56}, {5, false}},
      {"near the active point moves it", 3, {203, 203}, {3, true}},
      {"away from every point moves the active one", 1, {400, 100}, {1, true}},
      {"10 px is not within", 4, {310, 300}, {4, true}},
      {"no active point: nothing", -1, {400, 100}, {-1, false}},
  };
  for (const auto& c : cases) {
    const EvaluationClickResult r = EvaluationClick(points, c.active, c.at);
    EXPECT_EQ(r.active, c.want.active) << c.what;
    EXPECT_EQ(r.moved, c.want.moved) << c.what;
  }
}

TEST(CalibrationEvaluation, SnapWithAnInvalidActivePointChangesNothing) {
  FramedCamera f;
  vec2_f32 points[kEvalPoints] = {{43.5f, 59}};
  // The evaluation state is shared by the process, so it is copied here and put back at the end.
  // The checks between are EXPECT, which do not leave the test early.
  const EvaluationState saved = Evaluation();
  // The two indexes just outside the valid range 0 to 7.
  for (const int32_t active : {-1, 8}) {
    Evaluation().active = active;
    LogCapture log;
    SnapToCorner(&f.camera, points);
    EXPECT_TRUE(log.has("Invalid active_marker_index " + std::to_string(active)));
    EXPECT_FLOAT_EQ(points[0].x, 43.5f);
  }
  // The same frame and point with a valid index do snap, which shows that the index alone caused
  // the refusals above.
  Evaluation().active = 0;
  SnapToCorner(&f.camera, points);
  EXPECT_NEAR(points[0].x, 41, 0.6);
  EXPECT_NEAR(points[0].y, 60, 0.6);
  Evaluation() = saved;
}

TEST(CalibrationEvaluation, DetectionOfNothingFindsNothing) {
  const vec2_f32 guesses[2] = {{10, 10}, {20, 20}};
  qv::rect_candidate out[kEvalCandidates] = {};
  // Starts at a value other than 0, so the check passes only if the call writes the count itself.
  // It is set again before the second call for the same reason.
  int32_t count = 7;
  DetectEvaluationMarkers(nullptr, 100, 100, out, &count, guesses);
  EXPECT_EQ(count, 0);
  // A uniform picture has no edges, so there is no rectangle to find near either guess.
  std::vector<uint8_t> flat(200 * 100, 200);
  count = 7;
  DetectEvaluationMarkers(flat.data(), 100, 200, out, &count, guesses);
  EXPECT_EQ(count, 0);
}

TEST(CalibrationEvaluation, CornerErrorNeedsBothCameras) {
  FramedCamera f(false);
  const vec2_f32 p[4] = {};
  // An error distance cannot be negative, so -1 is distinct from any measured result, including a
  // perfect 0.
  EXPECT_EQ(EvaluationCornerError(&f.camera, nullptr, p, p, {0, 0}), -1);
  EXPECT_EQ(EvaluationCornerError(nullptr, &f.camera, p, p, {0, 0}), -1);
}

}  // namespace
