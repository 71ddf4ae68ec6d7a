// The master-calibration camera records: their lookup by camera index, the points of the
// pattern parts and of the smart marker configurations, the user markers moved by the
// vehicle-length offsets, picking and moving a point, the snap to a rendered corner, the
// outline drawn into a UI window and the smart marker base.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_markers.h"
#include "calib/qvsvm_master_camera.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using qvsvm_test::SizedDevice;

// The position in this list is the camera index: indices 0 and 1 are the front and rear cameras, 2
// and 3 the side cameras.
constexpr const char* kNames[4] = {"front", "rear", "left", "right"};

// A core with the sample's four cameras posed (or the first count of them), a fresh store and
// the operator settings restored afterwards.
class MasterCalRecords : public ::testing::Test {
 protected:
  // The store comes from a global accessor and does not belong to the fixture, so it is cleared on
  // both sides of a test.
  void SetUp() override { GetMasterCalStore()->Reset(); }
  // This runs before the fixture's members are destroyed, so the cameras the records point at
  // still exist while the store is cleared.
  void TearDown() override {
    GetMasterCalStore()->Reset();
    Operator() = saved_;
  }
  void AddCameras(int count) {
    // Cameras past the fourth reuse the poses from the start and get a "+" after the name, so
    // camera 4 is "front+" and the names in the list stay distinct. The list takes the bare
    // pointer; the fixture does not delete it.
    for (int i = 0; i < count; ++i) {
      auto* camera = new TQVCamera;
      qvsvm_sample::PoseCamera(camera, i % 4, &dev_.device);
      qv::rcm_named_add(&core_->cameras, (std::string(kNames[i % 4]) + (i < 4 ? "" : "+")).c_str(), camera);
    }
  }
  TQVCamera* Camera(int i) { return static_cast<TQVCamera*>(core_->cameras[i].data); }
  // The old tree is released before the new one takes its place, so a test may call this more than
  // once.
  void SetConfig(const char* json) {
    qv::var_release(&core_->root);
    core_->root = qv::var_parse_json(json, -1);
  }

  // Declared before the core, so it is destroyed after it: the cameras were posed with a pointer
  // to this device.
  SizedDevice dev_{1280, 800};
  std::unique_ptr<TQVSVM> core_ = std::make_unique<TQVSVM>();
  // A copy taken while the fixture is constructed, before a test can change the settings. TearDown
  // writes it back, and the marker base test compares against it.
  OperatorSettings saved_ = Operator();
};

// Replaces the record's points: floor positions with image positions.
void SetPoints(MasterCalCamera* record, const std::vector<vec3_f32>& phy,
               const std::vector<vec2_f32>& img = {}) {
  // The old array goes before the check for an empty list, so an empty phy leaves the record
  // without points.
  qv::rcm_free(&record->points);
  if (phy.empty()) return;
  // The array has to come from rcm_alloc, because the element count read back by rcm_length is
  // kept with it.
  record->points =
      static_cast<MarkerPoint*>(qv::rcm_data(qv::rcm_alloc((int32_t)phy.size(), sizeof(MarkerPoint))));
  // Zeroed as a whole, so a point without an entry in img has the image position (0, 0).
  memset(record->points, 0, phy.size() * sizeof(MarkerPoint));
  for (size_t i = 0; i < phy.size(); ++i) {
    record->points[i].phy = phy[i];
    if (i < img.size()) record->points[i].img = img[i];
  }
}

// The list is flat and two neighbouring indices make one edge: {0, 1, 1, 2} joins point 0 to 1 and
// 1 to 2.
void SetEdges(MasterCalCamera* record, const std::vector<int16_t>& edges) {
  qv::rcm_free(&record->edges);
  record->edges = static_cast<int16_t*>(qv::rcm_data(qv::rcm_alloc((int32_t)edges.size(), sizeof(int16_t))));
  memcpy(record->edges, edges.data(), edges.size() * sizeof(int16_t));
}

// Takes one floor point through the camera's own mapping. The tests compare with this result
// instead of fixed pixels, so they hold for whatever pose the sample gives.
vec2_f32 Project(const TQVCamera* camera, vec3_f32 p) {
  vec2_f32 out;
  camera->MapPhyToStdCoord(&out.x, sizeof out, &p.x, sizeof p, 1, 3);
  return out;
}

// --- lookup ---

TEST_F(MasterCalRecords, IndicesOfFourCameras) {
  AddCameras(4);
  MasterCalStore* store = GetMasterCalStore();
  // Index -1 asks for the current camera. The value 1 tells that apart from counting back, which
  // would give 4 - 1 = 3, and from falling to the first record.
  store->current_camera = 1;
  struct Case {
    // Negative indices from -2 on count back from the four records and stop at the first: -2 gives
    // 4 - 2 = 2, -4 gives 0, and -5 and -100 are held at 0. Past the upper end nothing is held: 4
    // and 1000 have no record.
    int32_t index, record;  // -1: none
  } cases[] = {{-2, 2}, {4, -1}, {-5, 0}, {-4, 0}, {-1, 1}, {0, 0}, {3, 3}, {-100, 0}, {1000, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.index);
    MasterCalCamera* record = GetMasterCalCamera(store, k.index);
    // The first lookup builds the records, and a lookup that answers null must leave their count
    // alone.
    ASSERT_EQ(store->record_count, 4);
    if (k.record < 0) {
      EXPECT_EQ(record, nullptr);
      continue;
    }
    ASSERT_EQ(record, &store->records[k.record]);
    EXPECT_EQ(record->camera, Camera(k.record)) << "bound to the camera at its place";
    EXPECT_EQ(record->active_point, -1);
    EXPECT_EQ(record->draw_scale, 1.0f);
    EXPECT_EQ(record->grid_override, 0x10001u);
    EXPECT_EQ(record->points, nullptr) << "first points come with the calibration method";
  }
}

TEST_F(MasterCalRecords, AtMostFourRecordsAndNoneWithoutCameras) {
  MasterCalStore* store = GetMasterCalStore();
  // Asked before there is a camera, the lookup must not leave an empty set of records behind, or
  // the same call after AddCameras would find no camera.
  EXPECT_EQ(GetMasterCalCamera(store, 0), nullptr);
  EXPECT_EQ(GetMasterCalCamera(store, -1), nullptr);
  EXPECT_EQ(store->records, nullptr) << "nothing made";
  // Six cameras still make four records, so -2 means record 4 - 2 = 2; counted from the cameras it
  // would be 4.
  AddCameras(6);
  EXPECT_EQ(GetMasterCalCamera(store, 0)->camera, Camera(0));
  EXPECT_EQ(store->record_count, 4);
  EXPECT_EQ(GetMasterCalCamera(store, 4), nullptr);
  EXPECT_EQ(GetMasterCalCamera(store, -2)->camera, Camera(2)) << "counted from the last record";
}

TEST_F(MasterCalRecords, TheRecordsGoWithTheCoreTheyServe) {
  AddCameras(4);
  ASSERT_NE(GetMasterCalCamera(GetMasterCalStore(), 0), nullptr);
  delete new TQVSVM;  // a second core, which the records do not serve
  EXPECT_EQ(GetMasterCalStore()->record_count, 4);
  // The fixture's core ends early here. TearDown does not touch core_, so the test may leave it
  // null.
  core_.reset();
  EXPECT_EQ(GetMasterCalStore()->records, nullptr) << "no record keeps a camera that is gone";
  EXPECT_EQ(GetMasterCalStore()->record_count, 0);
}

// --- pattern parts ---

// Part frames: "fr" and "bk" shift the origin by the anchors, the axis is made unit length, a
// single number is a value and a 0, an axis without direction stays (1, 0).
constexpr const char* kPatternConfig = R"({"cal_panel": {
  "Pat": {"parts": {"front": [
    {"coord": {"anchor": "fr", "origin": [100, 50], "x_axis": [0, 2]},
     "marks": {"rect": [0, 0, 10, 20], "clip": [0, 3000]},
     "checkers": [{"x": [0, 100], "y": [0]}, {"pt2s": [5, 5]}]},
    {"coord": {"anchor": "bk", "origin": 7, "x_axis": 3}, "marks": {"pt2s": [1, 2], "clip": 40}},
    {"coord": {"x_axis": [0, 0]}, "checkers": [{"pt2s": [3, 4]}]},
    {"marks": {"pt2s": [-1, -2]}}],
   "rear": {"marks": {"pt2s": [1, 1]}}}},
  "Flat": {"rear": [{"marks": {"pt2s": [1, 1]}}]}}})";

TEST_F(MasterCalRecords, PatternPartsInTheirFrames) {
  SetConfig(kPatternConfig);
  // The first part starts at (10, 4800) + (100, 50) = (110, 4850). Its axis (0, 2) becomes (0, 1)
  // with (-1, 0) across it, so the corner (10, 20) of the rectangle lands at (110 - 20, 4850 + 10)
  // = (90, 4860).
  Operator().anchor_fr[0] = 10, Operator().anchor_fr[1] = 4800;
  // The second part starts at (-20, -500) + (7, 0) = (-13, -500). The axis 3 is read as (3, 0) and
  // shortened to (1, 0), so its mark (1, 2) lands at (-12, -498).
  Operator().anchor_bk[0] = -20, Operator().anchor_bk[1] = -500;
  // Clip points widen this rectangle and do not replace it. The right side stays at 700 because
  // neither -2890 nor 27 lies beyond it, while the other three sides move out.
  core_->vehicle->cliprect = {-700, 4300, 700, 200};
  MasterCalCamera record;
  // Points and an edge from before the load, so that the test sees them replaced and not added to:
  // the answer is 10 and so is the length.
  SetPoints(&record, {{9, 9, 9}, {9, 9, 9}});
  SetEdges(&record, {0, 1});
  ASSERT_EQ(cal_load_pattern_points(&record, "Pat", "front"), 10);
  const std::vector<vec3_f32> want = {// frame (110 - y, 4850 + x)
                                      {110, 4850, 0}, {110, 4860, 0},
                                      {90, 4860, 0},  {90, 4850, 0},   // the marks' rectangle
                                      {110, 4850, 0}, {110, 4950, 0},  // the grid
                                      {105, 4855, 0}, {-12, -498, 0},  // origin (7, 0) + the rear anchor
                                      {3, 4, 0},                       // the identity axis
                                      {-1, -2, 0}};                    // no frame
  ASSERT_EQ(qv::rcm_length(record.points), (int32_t)want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(record.points[i].phy.x, want[i].x);
    EXPECT_FLOAT_EQ(record.points[i].phy.y, want[i].y);
    EXPECT_FLOAT_EQ(record.points[i].phy.z, want[i].z);
  }
  for (int32_t i = 0; i < qv::rcm_length(record.edges); ++i) {
    EXPECT_GE(record.edges[i], 0);
    EXPECT_LT(record.edges[i], 10) << "the old edges went with the old points";
  }
  // clip points (-2890, 4850) and (27, -500), the latter from a single number
  const rect_f32 c = core_->vehicle->cliprect;
  EXPECT_FLOAT_EQ(c.left, -2890);
  EXPECT_FLOAT_EQ(c.top, 4850);
  EXPECT_FLOAT_EQ(c.right, 700);
  EXPECT_FLOAT_EQ(c.bottom, -500);
}

TEST_F(MasterCalRecords, PatternWithoutAnEntryForTheCameraChangesNothing) {
  SetConfig(kPatternConfig);
  struct Case {
    const char *pattern, *camera;
    // The number of points the load answers. With 0 the record must keep what it had.
    int32_t points;
  } cases[] = {
      {"Flat", "rear", 1},                          // the pattern holds the cameras itself
      {"Pat", "rear", 0},                           // no array
      {"Pat", "left", 0},                           // not listed
      {"Flat", "front", 0},  {"Nope", "front", 0},  // no pattern
      {nullptr, "front", 0}, {"Pat", nullptr, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.pattern ? k.pattern : "(none)") + " " + (k.camera ? k.camera : "(none)"));
    MasterCalCamera record;
    // The two old points differ, so the outcome can be read off: a load leaves one point with x =
    // 1, a refusal leaves two with x = 8 in the second.
    SetPoints(&record, {{9, 9, 9}, {8, 8, 8}});
    EXPECT_EQ(cal_load_pattern_points(&record, k.pattern, k.camera), k.points);
    if (k.points) {
      EXPECT_EQ(qv::rcm_length(record.points), k.points);
      EXPECT_FLOAT_EQ(record.points[0].phy.x, 1);
    } else {
      ASSERT_EQ(qv::rcm_length(record.points), 2);
      EXPECT_FLOAT_EQ(record.points[1].phy.x, 8);
    }
  }
}

TEST_F(MasterCalRecords, RebuildMapsThePointsWithTheCamera) {
  AddCameras(4);
  SetConfig(kPatternConfig);
  MasterCalCamera* record = GetMasterCalCamera(GetMasterCalStore(), 0);
  ASSERT_NE(record, nullptr);
  record->pattern_name = "Pat";
  // The rebuild renews points but does not start a record off: although the pattern exists, null
  // points stay null. The single placeholder set below is enough to make it run.
  RebuildMarkerPoints(record);
  EXPECT_EQ(record->points, nullptr) << "a record without points keeps none";
  SetPoints(record, {{0, 0, 0}});
  RebuildMarkerPoints(record);
  // Camera 0 is named "front", and the front parts of "Pat" hold ten points. The projected array
  // runs parallel to the points, index by index.
  ASSERT_EQ(qv::rcm_length(record->points), 10);
  ASSERT_EQ(qv::rcm_length(record->projected), 10);
  for (int32_t i = 0; i < 10; ++i) {
    // The image position of a point and its projected position both start out as the camera's view
    // of the floor position.
    const vec2_f32 want = Project(record->camera, record->points[i].phy);
    EXPECT_FLOAT_EQ(record->points[i].img.x, want.x);
    EXPECT_FLOAT_EQ(record->points[i].img.y, want.y);
    EXPECT_FLOAT_EQ(record->projected[i].x, want.x);
    EXPECT_FLOAT_EQ(record->projected[i].y, want.y);
  }
}

TEST_F(MasterCalRecords, SmartPointsComeFromTheMarkerConfiguration) {
  AddCameras(4);
  // The entry is an empty object, so no point can come from the configuration text; the 32
  // expected below come from the marker configuration.
  SetConfig(R"({"cal_panel": {"Smart": {}}})");
  core_->vehicle->length = 4600;
  MasterCalCamera* record = GetMasterCalCamera(GetMasterCalStore(), 2);
  record->pattern_name = "Smart";
  SetPoints(record, {{0, 0, 0}});
  RebuildMarkerPoints(record);
  ASSERT_EQ(qv::rcm_length(record->points), 24 + 8);
  ASSERT_EQ(qv::rcm_length(record->projected), 32);
  // Point 31 is the last one, so it is right only if the mapping reached the end of the array.
  const vec2_f32 want = Project(record->camera, record->points[31].phy);
  EXPECT_FLOAT_EQ(record->projected[31].x, want.x);
  EXPECT_FLOAT_EQ(record->points[31].img.y, want.y);
}

// --- user markers ---

// Four chequerboard points and two markers of the given vertex count.
void SetTargets(MasterCalCamera* record, int32_t marker_vertices) {
  std::vector<vec3_f32> phy;
  // The board comes first, at indices 0 to 3 with x = -300, -100, 100 and 300. The marker vertices
  // follow from index 4, each at a place of its own, so that an offset given to the wrong vertex
  // shows.
  for (int i = 0; i < 4; ++i) phy.push_back({-300.0f + 200 * i, 5600, 0});
  for (int i = 0; i < marker_vertices; ++i) phy.push_back({-1500.0f + 300 * i, 5200.0f + 50 * i, 0});
  SetPoints(record, phy);
  // The two counts must add up to the length of the array; UpdateUserMarkerPoints finds the start
  // of the markers by them.
  record->checker_points = 4;
  record->marker_points = marker_vertices;
}

TEST_F(MasterCalRecords, UserMarkersMoveByTheOffsetsAndSideCamerasTheirBoard) {
  AddCameras(4);
  // The two pairs and their mean (35, 10) are all different, so a mix-up of the pairs cannot pass.
  const MarkerOffsets o = {100, -50, -30, 70};
  for (int32_t camera = 0; camera < 4; ++camera)
    for (int32_t vertices : {6, 8}) {
      SCOPED_TRACE(std::to_string(camera) + ": " + std::to_string(vertices));
      MasterCalCamera record;
      record.camera = Camera(camera);
      record.camera->length_dx1 = o.dx1, record.camera->length_dy1 = o.dy1;
      record.camera->length_dx2 = o.dx2, record.camera->length_dy2 = o.dy2;
      SetTargets(&record, vertices);
      // A copy from before the call, used both as the start of the expected positions and to show
      // that the record's points did not change.
      std::vector<MarkerPoint> before(record.points, record.points + 4 + vertices);
      UpdateUserMarkerPoints(&record, camera);
      ASSERT_EQ(qv::rcm_length(record.projected), 4 + vertices);
      const bool side = camera >= 2;
      for (int32_t i = 0; i < 4 + vertices; ++i) {
        vec3_f32 p = before[(size_t)i].phy;
        // The board of a side camera moves by the mean of both offsets: ((100 - 30) / 2, (-50 +
        // 70) / 2) = (35, 10). The boards of the front and rear cameras stay.
        if (i < 4 && side) p.x += (o.dx1 + o.dx2) / 2, p.y += (o.dy1 + o.dy2) / 2;
        if (i >= 4) {
          // The vertices are split evenly between the two markers: of 6, the first 3 move by (100,
          // -50) and the last 3 by (-30, 70).
          const bool first = i - 4 < vertices / 2;
          p.x += first ? o.dx1 : o.dx2;
          p.y += first ? o.dy1 : o.dy2;
        }
        const vec2_f32 want = Project(record.camera, p);
        EXPECT_FLOAT_EQ(record.projected[i].x, want.x) << i;
        EXPECT_FLOAT_EQ(record.projected[i].y, want.y) << i;
      }
      // The offsets go into the projected positions alone. If they were added to the points, a
      // second update would shift them again.
      EXPECT_EQ(memcmp(before.data(), record.points, before.size() * sizeof(MarkerPoint)), 0)
          << "the points keep their positions";
    }
}

TEST_F(MasterCalRecords, UserMarkersOfAnotherCountAreLoggedAndLeft) {
  AddCameras(1);
  struct Case {
    // Marker counts of 7, 0 and 10 are refused as such. The other rows do not fit the array: 5 + 8
    // = 13 and -1 + 8 = 7 against 12 points, and in the last row 4 + 8 = 12 against 10.
    int32_t vertices, marker_points, checker_points;
  } cases[] = {{7, 7, 4}, {8, 0, 4}, {8, 10, 4}, {8, 8, 5}, {8, 8, -1}, {6, 8, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.marker_points) + " markers, " + std::to_string(k.checker_points) +
                 " checkers");
    MasterCalCamera record;
    record.camera = Camera(0);
    SetTargets(&record, k.vertices);
    record.marker_points = k.marker_points;
    record.checker_points = k.checker_points;
    qvx_test::LogCapture log;
    UpdateUserMarkerPoints(&record, 0);
    // The refusal comes before projected is allocated, and it is logged once, not once a vertex.
    EXPECT_EQ(record.projected, nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.records()[0].level, '!');
  }
  qvx_test::LogCapture log;
  // Zeroes in the output and a 5 in the input make a stray write visible: with an offset of 1 the
  // first x would be 6.
  vec3_f32 out[8] = {};
  MarkerPoint markers[8] = {};
  markers[0].phy = {5, 5, 5};
  cal_smart_marker_corners(out, markers, 7, {1, 1, 1, 1});
  EXPECT_EQ(out[0].x, 0) << "nothing written";
  EXPECT_TRUE(log.contains_text('!', "7 marker vertices"));
}

// --- picking ---

TEST_F(MasterCalRecords, PicksWithinTenPixelsAndMovesTheActivePoint) {
  // The points are 8 pixels apart, so (104, 100) is 4 pixels from both and makes the tie.
  const vec2_f32 p0 = {100, 100}, p1 = {108, 100};
  struct Case {
    const char* what;
    // A limit of -1 looks at both points, a limit of 1 at the first alone.
    int32_t active, limit;
    vec2_f32 at;
    // In these rows 1 means that another point became active, without moving it, and 2 that the
    // active point moved to the click. That happens when the click is near the active point or
    // near none: (105, 101) is 3.2 pixels from point 1 and drags it. 0 means that nothing changed.
    int32_t answer, active_after;
    vec2_f32 p0_after, p1_after;
  } cases[] = {
      {"a tie: the higher index", -1, -1, {104, 100}, 1, 1, p0, p1},
      {"only the first point", -1, 1, {104, 100}, 1, 0, p0, p1},
      {"just inside 10 px", -1, -1, {100, 90.01f}, 1, 0, p0, p1},
      {"10 px is too far", -1, -1, {100, 90}, 0, -1, p0, p1},
      {"a drag of the active point", 1, -1, {105, 101}, 2, 1, p0, {105, 101}},
      {"another point than the active", 0, -1, {108, 101}, 1, 1, p0, p1},
      {"a click away moves the active", 0, -1, {300, 250}, 2, 0, {300, 250}, p1},
      {"an active index past the points", 5, -1, {300, 250}, 0, 5, p0, p1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    MasterCalCamera record;
    SetPoints(&record, {{0, 0, 0}, {0, 0, 0}}, {p0, p1});
    record.active_point = k.active;
    EXPECT_EQ(PickOrMoveMarkerPoint(&record, k.at, k.limit, false), k.answer);
    EXPECT_EQ(record.active_point, k.active_after);
    EXPECT_EQ(record.points[0].img.x, k.p0_after.x);
    EXPECT_EQ(record.points[0].img.y, k.p0_after.y);
    EXPECT_EQ(record.points[1].img.x, k.p1_after.x);
    EXPECT_EQ(record.points[1].img.y, k.p1_after.y);
  }
  // A record without points answers 2 here, so the answer alone does not prove that a point moved.
  MasterCalCamera empty;
  EXPECT_EQ(PickOrMoveMarkerPoint(&empty, {0, 0}, -1, true), 2) << "nothing to pick";
  EXPECT_EQ(cal_nearest_marker_point({0, 0}, nullptr, -1), -1);
  MasterCalCamera record;
  SetPoints(&record, {{0, 0, 0}}, {{1, 1}});
  // A limit of 0 allows no point, unlike -1, which sets no limit.
  EXPECT_EQ(cal_nearest_marker_point({1, 1}, record.points, 0), -1);
  EXPECT_EQ(cal_nearest_marker_point({1, 1}, record.points, 5), 0) << "held to the points there are";
}

// --- snapping ---

TEST_F(MasterCalRecords, SnapsToARenderedCrossing) {
  AddCameras(1);
  TQVCamera* camera = Camera(0);
  qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  // One board alone in the scene, so the corner list holds its crossings and no other shape lies
  // near them.
  floor.boards.resize(1), floor.rects.clear(), floor.circles.clear();
  QVX_IMAGE image = qvx_scene::size_only_image(1280, 800);
  qvx_scene::Scene scene;
  qvx_scene::RenderOptions fine;
  // The corners are compared to a tenth of a pixel below, so the edges are rendered with fine
  // supersampling.
  fine.supersample = 16;
  ASSERT_TRUE(qvx_scene::render(qvsvm_sample::SceneCameraOf(*camera, &image), floor, &scene, fine));
  const std::vector<uint8_t> gray = scene.gray();
  dev_.device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | (uint32_t)'2' << 24;
  // The plane points into gray, which stays the owner and must outlive the snaps. In NV12 the
  // first plane is the brightness, so a gray picture serves as it is.
  dev_.device.image.planes[0] = {{1280, 800}, 1280, const_cast<uint8_t*>(gray.data())};
  const qvx_scene::Checkerboard& board = floor.boards[0];
  int tried = 0;
  for (const qvx_scene::Feature& f : scene.checker_corners) {
    // the crossings inside the board, where four squares meet
    if (f.i == 0 || f.j == 0 || f.i == board.cols || f.j == board.rows) continue;
    SCOPED_TRACE(std::to_string(f.i) + ", " + std::to_string(f.j));
    MasterCalCamera record;
    record.camera = camera;
    // The start is about 1.6 pixels off the crossing, well outside the tolerance, so a snap that
    // does nothing fails. The active point is the second, so taking the first by mistake fails
    // too.
    SetPoints(&record, {{0, 0, 0}, {0, 0, 0}}, {{0, 0}, {(float)f.cam_x + 1.3f, (float)f.cam_y - 0.9f}});
    record.active_point = 1;
    SnapToCorner(&record);
    EXPECT_NEAR(record.points[1].img.x, f.cam_x, 0.1);
    EXPECT_NEAR(record.points[1].img.y, f.cam_y, 0.1);
    ++tried;
  }
  // A board of cols by rows squares has this many inner crossings. The count shows that none was
  // missing from the scene and that the loop did run.
  EXPECT_EQ(tried, (board.cols - 1) * (board.rows - 1));
}

TEST_F(MasterCalRecords, SnapAtThePicturesEdgeOrOutsideKeepsThePoint) {
  AddCameras(1);
  std::vector<uint8_t> gray(1280 * 800, 200);
  // Makes a single crossing at (640, 400): the top left and bottom right quarters stay at 200, the
  // other two become 30.
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1280; ++x)
      if ((x < 640) != (y < 400)) gray[(size_t)y * 1280 + x] = 30;
  dev_.device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | (uint32_t)'2' << 24;
  dev_.device.image.planes[0] = {{1280, 800}, 1280, gray.data()};
  // The first two lie within a pixel of opposite corners of the picture, the others outside it.
  // (640, -3) is in line with the vertical edge between the quarters, which must not draw it in.
  const vec2_f32 cases[] = {{0.5f, 0.5f}, {1279.5f, 799.5f}, {-5000, 10}, {5000, 5000}, {640, -3}};
  for (const vec2_f32& at : cases) {
    SCOPED_TRACE(std::to_string(at.x) + ", " + std::to_string(at.y));
    MasterCalCamera record;
    record.camera = Camera(0);
    SetPoints(&record, {{0, 0, 0}}, {at});
    record.active_point = 0;
    SnapToCorner(&record);
    EXPECT_EQ(record.points[0].img.x, at.x) << "no corner there";
    EXPECT_EQ(record.points[0].img.y, at.y);
  }
}

TEST_F(MasterCalRecords, SnapWithoutAnActivePointIsLogged) {
  AddCameras(1);
  // -1 means no active point, and 1 is one past the record's single point. Both must be caught
  // before the point is read.
  for (int32_t active : {-1, 1}) {
    MasterCalCamera record;
    record.camera = Camera(0);
    SetPoints(&record, {{0, 0, 0}}, {{640, 400}});
    record.active_point = active;
    qvx_test::LogCapture log;
    SnapToCorner(&record);
    EXPECT_TRUE(log.contains('!', "Invalid active_marker_index " + std::to_string(active))) << log.dump();
    EXPECT_EQ(record.points[0].img.x, 640);
    EXPECT_EQ(record.points[0].img.y, 400);
  }
}

// --- drawing ---

// A UI frame without a renderer: a built font atlas, one window whose draw list the calls fill.
struct UiFrame {
  // Created by the member initializer, so the context exists by the time the constructor body asks
  // for its IO and style.
  ImGuiContext* context = ImGui::CreateContext();
  ImDrawList* list = nullptr;
  UiFrame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(640, 480);
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    // NewFrame needs a built font atlas. With no renderer to do it, asking for the pixels builds
    // it.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::GetStyle().AntiAliasedLines = false;  // a line is one quad
    ImGui::NewFrame();
    ImGui::Begin("points");
    list = ImGui::GetWindowDrawList();
  }
  // Closes in reverse order what the constructor opened. Afterwards there is no UI context, and
  // list must not be used.
  ~UiFrame() {
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext(context);
  }
};

// The lines drawn since first: each quad's ends (the middles of its two short sides).
std::vector<std::pair<ImVec2, ImVec2>> Lines(const ImDrawList* list, int first) {
  std::vector<std::pair<ImVec2, ImVec2>> lines;
  // A line is four vertices: 0 and 3 lie on either side of its start, 1 and 2 on either side of
  // its end. The vertices before first belong to the window itself.
  for (int v = first; v + 3 < list->VtxBuffer.Size; v += 4) {
    const ImDrawVert* q = &list->VtxBuffer[v];
    lines.push_back({ImVec2((q[0].pos.x + q[3].pos.x) / 2, (q[0].pos.y + q[3].pos.y) / 2),
                     ImVec2((q[1].pos.x + q[2].pos.x) / 2, (q[1].pos.y + q[2].pos.y) / 2)});
  }
  return lines;
}

TEST_F(MasterCalRecords, DrawsTheEdgesAtTheRecordsScale) {
  MasterCalCamera record;
  SetPoints(&record, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{10, 20}, {30, 20}, {30, 50}});
  // an edge naming a point that is not there is left out
  SetEdges(&record, {0, 1, 1, 2, 2, 7, -1, 0, 2, 0, 1});
  record.draw_scale = 2;
  const uint32_t colour = IM_COL32(255, 0, 255, 255);
  UiFrame ui;
  const int first = ui.list->VtxBuffer.Size;
  // The scale argument 0 leaves the record's draw_scale of 2 in force. Point 0 is drawn at x = 5 +
  // 2 * 10 = 25 and y = 7 + 2 * 20 = 47, before the library's half pixel.
  DrawMarkerPoints(&record, {5, 7}, colour, 0, false);
  const auto lines = Lines(ui.list, first);
  // Of the eleven indices, the pairs 0-1, 1-2 and 2-0 give lines. The pairs 2-7 and -1-0 name
  // points that are not there, and the last index has no partner.
  ASSERT_EQ(ui.list->VtxBuffer.Size - first, 3 * 4);
  // the library draws a line through the pixel centres: half a pixel on
  const ImVec2 want[3][2] = {
      {{25.5f, 47.5f}, {65.5f, 47.5f}}, {{65.5f, 47.5f}, {65.5f, 107.5f}}, {{65.5f, 107.5f}, {25.5f, 47.5f}}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(lines[(size_t)i].first.x, want[i][0].x);
    EXPECT_FLOAT_EQ(lines[(size_t)i].first.y, want[i][0].y);
    EXPECT_FLOAT_EQ(lines[(size_t)i].second.x, want[i][1].x);
    EXPECT_FLOAT_EQ(lines[(size_t)i].second.y, want[i][1].y);
    EXPECT_EQ(ui.list->VtxBuffer[first + 4 * i].col, colour);
  }
}

TEST_F(MasterCalRecords, DrawsProjectedPointsAndNothingWithoutEdgesOrWindow) {
  MasterCalCamera record;
  SetPoints(&record, {{0, 0, 0}, {0, 0, 0}}, {{10, 20}, {30, 20}});
  // No ImGui context exists yet, so the drawing has to notice that before it asks for a window.
  DrawMarkerPoints(&record, {0, 0}, 0xFFFFFFFF, 1, false);  // no UI: nothing, no stop
  {
    UiFrame ui;
    const int first = ui.list->VtxBuffer.Size;
    DrawMarkerPoints(&record, {0, 0}, 0xFFFFFFFF, 1, false);
    EXPECT_EQ(ui.list->VtxBuffer.Size, first) << "no edges";
    SetEdges(&record, {0, 1});
    DrawMarkerPoints(&record, {0, 0}, 0xFFFFFFFF, 3, true);
    EXPECT_EQ(ui.list->VtxBuffer.Size, first) << "no projected points yet";
    record.projected = static_cast<vec2_f32*>(qv::rcm_data(qv::rcm_alloc(2, sizeof(vec2_f32))));
    // With true, these positions are drawn instead of the image positions, at the given scale of
    // 3: x = 1 comes out at 3 * 1 + 0.5 = 3.5 and x = 3 at 9.5.
    record.projected[0] = {1, 2}, record.projected[1] = {3, 2};
    DrawMarkerPoints(&record, {0, 0}, 0xFFFFFFFF, 3, true);
    const auto lines = Lines(ui.list, first);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FLOAT_EQ(lines[0].first.x, 3.5f);
    EXPECT_FLOAT_EQ(lines[0].second.x, 9.5f);
    EXPECT_FLOAT_EQ(lines[0].second.y, 6.5f);
  }
}

// --- marker base ---

TEST_F(MasterCalRecords, SmartBaseOnTheVehicle) {
  core_->vehicle->length = 4800;
  core_->vehicle->width = 1900;
  const rect_f32 clip = {-1, 2, 3, 4};
  for (bool set_clip : {true, false}) {
    SCOPED_TRACE(set_clip);
    // Set again in both rounds, because the first one overwrites it and the second checks that it
    // is left alone.
    core_->vehicle->cliprect = clip;
    Operator().marker_base_changed = false;
    // 7 is neither of the expected results, so both values are seen to be written: the front
    // anchor gets the vehicle's length, the rear one 0.
    Operator().anchor_fr[1] = Operator().anchor_bk[1] = 7;
    EXPECT_EQ(cal_set_pattern_base("Smart", 400, set_clip), 1);
    EXPECT_EQ(core_->vehicle->anchor_block[0], 2000);
    EXPECT_EQ(core_->vehicle->anchor_block[1], 4800) << "no extra length";
    EXPECT_EQ(core_->vehicle->anchor_y, 0);
    EXPECT_EQ(Operator().anchor_fr[1], 4800);
    EXPECT_EQ(Operator().anchor_bk[1], 0);
    EXPECT_EQ(Operator().anchor_fr[0], saved_.anchor_fr[0]) << "x stays";
    EXPECT_TRUE(Operator().marker_base_changed);
    // The clip rectangle lies 200 inside the vehicle: 1900 / 2 - 200 = 750 to either side, 4800 -
    // 200 = 4600 at the front and 200 at the rear.
    const rect_f32 want = set_clip ? rect_f32{-750, 4600, 750, 200} : clip;
    const rect_f32& c = core_->vehicle->cliprect;
    EXPECT_EQ(c.left, want.left);
    EXPECT_EQ(c.top, want.top);
    EXPECT_EQ(c.right, want.right);
    EXPECT_EQ(c.bottom, want.bottom);
  }
}

}  // namespace
