// The smart calibration and the vehicle-length detection: without the library, with libmevra
// for input checks, and otherwise with a scripted library swapped in through the call table,
// which answers from a known camera (the truth) so that the fits converge at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_mevra_impl.h"
#include "driver/qv_cap_file.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "sample.h"
#include "scene_test_support.h"

namespace {

using qvsvm_test::SizedDevice;

// --- the scripted library ---

struct Fake {
  const TQVCamera* truth = nullptr;  // positions answered are its projections
  // Returned by the board search. The short-board test sets MEVRA_BOARD_SOME, which makes the
  // calibration go on to the estimate, and MEVRA_BOARD_ERROR makes it give up.
  int32_t board_result = MEVRA_BOARD_ALL;
  int32_t board_found = -1;  // -1: all points
  int32_t marker_result = MEVRA_OK;
  int32_t candidates = 1;
  int32_t cloud = 0;
  int32_t near_points = 0;  // answered by getImgMappingPoints
  // what was called
  std::string json;
  // Call counters. SetUp clears them for each test, and tests that loop over cases reset the ones
  // they check before each case.
  int32_t estimates = 0, findmarkers = 0, scores = 0, regs = 0, updates = 0, images = 0;
  // The highest candidate index asked for through a mapping point or a score. It stays -1 when no
  // candidate is looked at, so with n candidates visited from 0 it ends at n - 1.
  int32_t max_candidate = -1;
} g_fake;

// Projects a single point through the truth camera. The truth pointer is not checked, so it must
// be set before any fake that answers positions is called.
vec2_f32 truth_of(vec3_f32 p) {
  vec2_f32 out;
  g_fake.truth->MapPhyToStdCoord(&out.x, sizeof out, &p.x, sizeof p, 1, 3);
  return out;
}

int32_t fake_text(mevra_context*, int32_t, const char*) { return 0; }
// Keeps a copy of the text sent last, which the snapshot test compares character by character.
int32_t fake_send(mevra_context*, int32_t, const char* json) {
  g_fake.json = json;
  return 0;
}
int32_t fake_image(mevra_context*, int32_t, const QVX_CAL_SMART_IMAGE*, int32_t) {
  return ++g_fake.images, 0;
}
// Fills the picture positions of the first *found points and leaves the later ones as the caller
// passed them. board_found is not limited to the size of the grid, so a test must keep it at or
// below columns * rows.
int32_t fake_board(mevra_context*, int32_t, mevra_grid_dims dims, mevra_marker_point* p, int32_t* found,
                   int32_t) {
  const int32_t n = dims.columns * dims.rows;
  *found = g_fake.board_found < 0 ? n : g_fake.board_found;
  for (int32_t i = 0; i < *found; ++i) {
    const vec2_f32 q = truth_of({p[i].phy_x, p[i].phy_y, p[i].phy_z});
    p[i].img_x = q.x, p[i].img_y = q.y;
  }
  return g_fake.board_result;
}
// Gives the same answer as the board search, so a board found short stays short: with board_found
// at 3 on a 2 x 2 board the estimate reports 3 points again.
int32_t fake_estimate(mevra_context* h, int32_t c, mevra_grid_dims d, mevra_marker_point* p, int32_t* f,
                      int32_t) {
  ++g_fake.estimates;
  const int32_t result = g_fake.board_result;
  fake_board(h, c, d, p, f, 0);
  g_fake.board_result = result;
  return 0;
}
// Kept because a mapping point is asked for by index alone; the floor position to project has to
// come from the preceding findmarker call.
std::vector<MarkerPoint> g_markers;  // the marker vertices the last findmarker saw
// Views the library's point type as MarkerPoint, which holds only while the two structs have the
// same layout. A change to one must be made in the other.
int32_t fake_findmarker(mevra_context*, int32_t, mevra_marker_point* m, int32_t count) {
  ++g_fake.findmarkers;
  g_markers.assign(reinterpret_cast<MarkerPoint*>(m), reinterpret_cast<MarkerPoint*>(m) + count);
  return g_fake.marker_result;
}
int32_t fake_candidates(mevra_context*, int32_t) { return g_fake.candidates; }
// Answers the same place for every candidate k. Even vertices lie 0.2 pixels to the left of the
// truth and odd ones 0.2 to the right, so the errors cannot be taken up by a plain shift of the
// picture.
mevra_vec2 fake_mapping_point(mevra_context*, int32_t, int32_t k, int32_t j) {
  g_fake.max_candidate = std::max(g_fake.max_candidate, k);
  // a little off the truth, as a detection is: a perfect fit would score 0
  const vec2_f32 q = truth_of(g_markers[(size_t)j].phy);
  return {q.x + (j % 2 ? 0.2f : -0.2f), q.y};
}
// Candidate k scores k hundredths, so candidate 0 gets 0 and candidate 2 gets 0.02. Each call is
// counted, which shows whether the candidates were scored at all.
float fake_score(mevra_context*, int32_t, int32_t k) {
  g_fake.max_candidate = std::max(g_fake.max_candidate, k);
  return ++g_fake.scores, 0.01f * (float)k;
}
int32_t fake_cloud(mevra_context*, int32_t) { return g_fake.cloud; }
// Lays the cloud on the floor in rows of 40 points, 40 apart in x from -800 and 100 apart in y
// from 5400. Point 45 is the sixth of the second row: x = -800 + 40 * 5 = -600, y = 5500. The
// stride is in bytes, so the caller's points may be larger than three floats.
int32_t fake_cloud_points(mevra_context*, int32_t, void* destination, int32_t stride, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    auto* p = reinterpret_cast<float*>(static_cast<char*>(destination) + (size_t)i * stride);
    p[0] = -800.0f + 40.0f * (float)(i % 40), p[1] = 5400.0f + 100.0f * (float)(i / 40), p[2] = 0;
  }
  return count;
}
// Edge points lie in a line beside the asked position: each is 2 above it, and they are 1, 2, 3
// and so on to its right. The number is cut to the caller's capacity, so the buffer is not
// overrun.
int32_t fake_near(mevra_context*, int32_t, mevra_vec2 at, int32_t capacity, mevra_vec2* buffer,
                  int32_t* count) {
  *count = std::min(capacity, g_fake.near_points);
  for (int32_t i = 0; i < *count; ++i) buffer[i] = {at.x + 1.0f + (float)i, at.y - 2.0f};
  return *count;
}
void fake_reg(mevra_context*, int32_t, int32_t, int32_t, int32_t, const mevra_vec2*, int32_t) {
  ++g_fake.regs;
}
void fake_update(mevra_context*, int32_t, int32_t, int32_t, int32_t, const mevra_vec2*, int32_t, const float*,
                 int32_t, float) {
  ++g_fake.updates;
}

// The entries are matched to the table by position. Some neighbours share a signature, such as
// fake_text and fake_send, so swapping those two would still compile and only the tests would show
// it.
const MevraApi kFake = {fake_text,         fake_send,       fake_image,         fake_board, fake_estimate,
                        fake_findmarker,   fake_candidates, fake_mapping_point, fake_score, fake_cloud,
                        fake_cloud_points, fake_near,       fake_reg,           fake_update};

// Compares bytes, without a tolerance, so a camera passes only if it was left alone or restored
// exactly. The length offsets and smart_image_points are not part of it, and tests that care about
// them check them separately.
bool same_camera(const TQVCamera& a, const TQVCamera& b) {
  return memcmp(&a.pos, &b.pos, sizeof a.pos) == 0 && memcmp(&a.lens, &b.lens, sizeof a.lens) == 0 &&
         memcmp(&a.scale, &b.scale, sizeof a.scale) == 0;
}

// A floor point whose remaining members are zero, the picture position included. The weight
// matters to cal_collect_pairs, which leaves out points of weight 0.
MarkerPoint Point(float x, float y, float weight = 1, float block = 600) {
  MarkerPoint p{};
  p.phy = {x, y, 0};
  p.plane = 'z';
  p.weight = weight;
  p.block_size = block;
  return p;
}

// A core with the sample's four cameras and their truths, the scripted library in place and
// the seed fixed; a record of camera 0 with a columns x rows board (spacing apart) and two
// rectangle markers in front of the car.
class SmartCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      auto* camera = new TQVCamera;
      qvsvm_sample::PoseCamera(camera, i, &dev_.device);
      // The camera type takes over this camera's own lens and scale, so the type's values and the
      // camera's agree at the start of each test.
      camera->cam_model.lens = camera->lens;
      camera->cam_model.scale = camera->scale;
      qv::rcm_named_add(&core_->cameras, ("cam" + std::to_string(i)).c_str(), camera);
      truth_[i] = std::make_unique<TQVCamera>();
      qvsvm_sample::PoseCamera(truth_[i].get(), i, &dev_.device);
    }
    // The script is a global shared by all tests; without this reset, results and counters of an
    // earlier test would carry over.
    g_fake = {};
    g_fake.truth = truth_[0].get();
    previous_ = cal_smart_swap_api(&kFake);
    core_->mevra = &g_fake;  // any handle: the scripted library does not read it
    cal_smart_fix_seed(7);
  }
  // Undoes the global changes, the call table and the seed, and clears the handle, so that core_
  // is not destroyed while holding a pointer that no library handed out.
  void TearDown() override {
    cal_smart_swap_api(previous_);
    cal_smart_fix_seed(std::nullopt);
    core_->mevra = nullptr;
  }
  TQVCamera* Camera(int i) { return static_cast<TQVCamera*>(core_->cameras[i].data); }

  // Camera 0 sees the floor ahead of the car: y from 5200 on.
  void MakeRecord(int columns, int rows, float spacing) {
    // Tests call this once per case, so the points of the previous record are released first.
    qv::rcm_free(&record_.points);
    std::vector<MarkerPoint> p;
    // The columns are centred on x = 0 and the rows run forward from y = 5600. A 4 x 3 board with
    // a spacing of 300 has x at -450, -150, 150 and 450, and y at 5600, 5900 and 6200.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        p.push_back(
            Point(-0.5f * spacing * (float)(columns - 1) + spacing * (float)c, 5600.0f + spacing * (float)r));
    // Two squares with sides of 600, centred at x = -1500 and x = 1500. Each gives four vertices
    // in order around its outline, and the markers' code takes the vertices in groups of four.
    for (float cx : {-1500.0f, 1500.0f})
      for (vec2_f32 d : {vec2_f32{-300, -300}, {300, -300}, {300, 300}, {-300, 300}})
        p.push_back(Point(cx + d.x, 6000.0f + d.y));
    record_.checker_columns = columns, record_.checker_rows = rows;
    // The board's points come first and the eight vertices follow, so the first vertex is at index
    // columns * rows: 12 for a 4 x 3 board, 4 for a 2 x 2 one.
    record_.checker_points = columns * rows, record_.marker_points = 8;
    record_.points =
        static_cast<MarkerPoint*>(qv::rcm_data(qv::rcm_alloc((int32_t)p.size(), sizeof(MarkerPoint))));
    memcpy(record_.points, p.data(), p.size() * sizeof(MarkerPoint));
  }
  // The camera a little off its truth.
  void Disturb(TQVCamera* camera) {
    // The amounts are fixed, so a second camera posed and disturbed in the same way is equal byte
    // for byte. Update must follow the change of pose.
    camera->pos.yaw += 0.3f, camera->pos.pitch -= 0.2f, camera->pos.coord.x += 10;
    camera->Update();
  }

  // Declared ahead of core_ and truth_ because their cameras are posed with a pointer to this
  // device; members are destroyed in reverse order, so the device outlives them.
  SizedDevice dev_{1280, 800};
  std::unique_ptr<TQVSVM> core_ = std::make_unique<TQVSVM>();
  std::unique_ptr<TQVCamera> truth_[4];
  MasterCalCamera record_;
  const MevraApi* previous_ = nullptr;
};

// --- without the library ---

TEST_F(SmartCalibration, AbsentLibraryAnswers10000LogsOnceAndChangesNothing) {
  // Takes the scripted table out again for this test. previous_ still holds the table found by
  // SetUp, so TearDown restores the right one.
  cal_smart_swap_api(nullptr);
  setenv("MEVRA_MODE", "absent", 1);
  core_->mevra = qvx_cal_smart_open();
  unsetenv("MEVRA_MODE");
  ASSERT_EQ(core_->mevra, nullptr);
  MakeRecord(4, 3, 300);
  TQVCamera* camera = Camera(2);
  // Values other than zero, so that a reset to zero on the failing path would be noticed.
  camera->length_dx1 = 12, camera->length_offset = 34;
  // Camera 2 has not been touched since SetUp posed it and its truth alike, so the truth serves as
  // the picture of the state before the calls.
  const TQVCamera& before = *truth_[2];
  const uint32_t mask = cal_param_mask;
  float offset = -5;
  const std::vector<MarkerPoint> points(record_.points, record_.points + 8);
  for (int entry = 0; entry < 4; ++entry) {
    // A new capture for each entry point, so the check for one line means one line per call and
    // not one for the whole loop.
    qvx_test::LogCapture log;
    float r = 0;
    if (entry == 0) r = CalSmart_v1_impl(&record_, camera);
    if (entry == 1) r = CalSmartMatching_v1_impl(&record_, camera, points.data(), 8);
    if (entry == 2) r = CalSmart_v2_detect_vehicle_length_impl(camera, points.data(), 8, &offset);
    // This entry point returns nothing; the value is filled in by hand so that the checks below
    // can be shared by all four.
    if (entry == 3) cal_smart_processRectMarker(camera, points.data(), 8, "reg", nullptr, 1.8f), r = 10000;
    EXPECT_EQ(r, 10000.0f) << entry;
    EXPECT_EQ(log.size(), 1u) << log.dump();
    EXPECT_TRUE(log.contains('!', "Failed to load the Mevra library")) << log.dump();
    EXPECT_TRUE(same_camera(*camera, before)) << entry;
    EXPECT_EQ(camera->length_dx1, 12);
    EXPECT_EQ(camera->length_offset, 34);
    EXPECT_EQ(offset, -5);
    EXPECT_EQ(cal_param_mask, mask);
    EXPECT_EQ(qv::rcm_length(camera->smart_image_points), 0);
  }
}

TEST_F(SmartCalibration, MismatchedRecordsAnswer10000WithoutReadingPastThem) {
  // The record holds 12 + 8 = 20 points. The first case counts 12 + 9 = 21, the second has a
  // negative board count, and in the third 5 columns by 3 rows make 15 where 12 are counted.
  struct Case {
    const char* what;
    int32_t board, markers, columns;
  } cases[] = {
      {"more points counted than held", 12, 9, 4},
      {"negative count", -1, 8, 4},
      {"board dimensions not the count", 12, 8, 5},
  };
  for (const Case& k : cases) {
    MakeRecord(4, 3, 300);
    record_.checker_points = k.board, record_.marker_points = k.markers, record_.checker_columns = k.columns;
    qvx_test::LogCapture log;
    EXPECT_EQ(CalSmart_v1_impl(&record_, Camera(0)), 10000.0f) << k.what;
    EXPECT_EQ(CalSmartMatching_v1_impl(&record_, Camera(0), record_.points, 8), 10000.0f) << k.what;
    EXPECT_EQ(log.size(), 2u) << log.dump();
    EXPECT_TRUE(same_camera(*Camera(0), *truth_[0])) << k.what;
    // The refusal comes before the picture is sent to the library.
    EXPECT_EQ(g_fake.images, 0) << k.what;
  }
  MakeRecord(4, 3, 300);
  qvx_test::LogCapture log;
  // A null list with a count above zero, and below it an empty list, are both refused with one
  // line each.
  EXPECT_EQ(CalSmartMatching_v1_impl(&record_, Camera(0), nullptr, 3), 10000.0f);
  EXPECT_EQ(CalSmart_v2_detect_vehicle_length_impl(Camera(2), nullptr, 0, nullptr), 10000.0f);
  EXPECT_EQ(log.size(), 2u) << log.dump();
}

// --- the calibration ---

TEST_F(SmartCalibration, FindsTheCameraFromBoardAndMarkersAndNamesTheSnapshot) {
  CapFileState& cap = cap_file_state();
  char** saved = cap.list;
  cap.list = nullptr;
  char* entry = nullptr;
  // The entry has a Windows path and quotes in the file name, so the expected JSON shows both that
  // the folders are cut off and that the quotes are escaped.
  qv::rcm_strdup(&entry, "C:\\caps\\front \"a\".raw");
  *static_cast<char**>(qv::rcm_insert(&cap.list, 0, 1, sizeof(char*))) = entry;
  cap.current = 0;
  MakeRecord(4, 3, 300);
  Disturb(Camera(0));
  // Forty cloud points make exactly one row of the scripted grid, and each finds a single edge
  // point near it.
  g_fake.cloud = 40, g_fake.near_points = 1;
  qvx_test::LogCapture log;
  const float score = CalSmart_v1_impl(&record_, Camera(0));
  qv::rcm_free(&cap.list[0]);
  qv::rcm_free(&cap.list);
  cap.list = saved;
  // Above zero because the scripted vertices are 0.2 pixels off; even the best fit keeps some
  // error.
  EXPECT_GT(score, 0.0f);
  EXPECT_LT(score, 2.0f);
  EXPECT_NEAR(Camera(0)->pos.yaw, truth_[0]->pos.yaw, 0.05f);
  EXPECT_NEAR(Camera(0)->pos.coord.x, truth_[0]->pos.coord.x, 5.0f);
  EXPECT_EQ(g_fake.json, "{\"snapshot_file\" : \"front \\\"a\\\".raw\"}");
  EXPECT_EQ(g_fake.images, 1);
  EXPECT_GE(g_fake.regs, 2);  // two markers registered at every attempt's cloud stage
  EXPECT_EQ(g_fake.updates, 2);
  // the board's crossings and the markers' vertices are shown
  EXPECT_EQ(qv::rcm_length(GetCAL_V0(Camera(0))->display), 12 + 8);
  EXPECT_EQ(GetCAL_V0(Camera(0))->display[0].colour, 0x80F0C000u);
  EXPECT_EQ(cal_param_mask, CAL_MASK_DEFAULT);
}

TEST_F(SmartCalibration, BoardFoundShortIsTakenAsNotFound) {
  // 6.9 for the board; the markers then found nothing, and a cloud of points without any
  // picture edge near them (255 each) cannot do better than ten times that
  MakeRecord(2, 2, 300);
  g_fake.board_result = MEVRA_BOARD_SOME;
  g_fake.board_found = 3;
  g_fake.marker_result = MEVRA_NOT_FOUND;
  g_fake.cloud = 200;
  qvx_test::LogCapture log;
  EXPECT_FLOAT_EQ(CalSmart_v1_impl(&record_, Camera(0)), 69.0f);
  EXPECT_EQ(g_fake.estimates, 1);
  EXPECT_EQ(g_fake.findmarkers, 2);  // both attempts reach the markers: 6.9 is below 7
  EXPECT_FALSE(log.contains_text('!', "chessboard fitting fail")) << log.dump();
  // the markers were handed over where the untouched camera sees them
  EXPECT_NEAR(g_markers[0].img.x, truth_of(record_.points[4].phy).x, 1e-3);
  // nothing was detected: only the markers are shown
  EXPECT_EQ(qv::rcm_length(GetCAL_V0(Camera(0))->display), 8);
}

TEST_F(SmartCalibration, BoardErrorAnswers0AndLeavesTheCamera) {
  MakeRecord(4, 3, 300);
  Disturb(Camera(0));
  TQVCamera before;
  // The expected state is rebuilt on a separate camera with the same steps, since Camera(0) itself
  // is what the calibration may change.
  qvsvm_sample::PoseCamera(&before, 0, &dev_.device);
  Disturb(&before);
  g_fake.board_result = MEVRA_BOARD_ERROR;
  qvx_test::LogCapture log;
  EXPECT_EQ(CalSmart_v1_impl(&record_, Camera(0)), 0.0f);
  EXPECT_TRUE(log.contains('!', "findchessboard error(2)")) << log.dump();
  EXPECT_TRUE(same_camera(*Camera(0), before));
  EXPECT_EQ(g_fake.findmarkers, 0);
}

TEST_F(SmartCalibration, CandidatesCappedAtTen) {
  struct Case {
    int32_t offered, seen;
  } cases[] = {{11, 10}, {3, 3}, {0, 0}};
  for (const Case& k : cases) {
    MakeRecord(4, 3, 300);
    // max_candidate only ever grows, so it must go back to -1 or the case with 3 candidates would
    // still show the 9 of the case with 11.
    g_fake.candidates = k.offered, g_fake.max_candidate = -1, g_fake.scores = 0;
    CalSmart_v1_impl(&record_, Camera(0));
    EXPECT_EQ(g_fake.max_candidate, k.seen - 1) << k.offered;
  }
}

TEST_F(SmartCalibration, SpreadTestKeepsSmallBoardsOut) {
  // a board 3 mm across projects into a few pixels: its candidates are never scored; a record
  // without board points has nothing to measure and scores its candidates
  struct Case {
    int columns, rows;
    float spacing;
    int32_t scored;
  } cases[] = {{2, 2, 3, 0}, {4, 3, 300, 2}, {0, 0, 0, 2}};
  for (const Case& k : cases) {
    MakeRecord(k.columns, k.rows, k.spacing);
    // Changes only the case without a board: 1 column by 0 rows still gives the counted 0 points,
    // so the record passes the check of its dimensions.
    record_.checker_columns = std::max(k.columns, 1);
    g_fake.candidates = 2, g_fake.scores = 0, g_fake.findmarkers = 0;
    CalSmart_v1_impl(&record_, Camera(0));
    EXPECT_GT(g_fake.findmarkers, 0) << k.spacing;  // the candidates were offered
    EXPECT_GE(g_fake.scores, k.scored) << k.spacing;
    // The comparison above holds for any count when nothing should be scored, so this case needs
    // an exact check for zero.
    if (k.scored == 0) {
      EXPECT_EQ(g_fake.scores, 0) << k.spacing;
    }
  }
}

TEST_F(SmartCalibration, MatchingRefitsToGivenPoints) {
  MakeRecord(4, 3, 300);
  Disturb(Camera(0));
  // Only the eight vertices after the 12 board points are given, which is why 8 points are
  // expected on the display and in smart_image_points.
  std::vector<MarkerPoint> given(record_.points + 12, record_.points + 20);
  for (MarkerPoint& p : given) p.img = truth_of(p.phy);
  const float score = CalSmartMatching_v1_impl(&record_, Camera(0), given.data(), 8);
  EXPECT_LT(score, 0.4f);
  ASSERT_EQ(qv::rcm_length(Camera(0)->smart_image_points), 8);
  EXPECT_NEAR(Camera(0)->smart_image_points[5].x, given[5].img.x, 0.5f);
  EXPECT_EQ(qv::rcm_length(GetCAL_V0(Camera(0))->display), 8);
  EXPECT_EQ(g_fake.images, 1);
}

// --- the pieces ---

TEST_F(SmartCalibration, CloudPairWithoutEdgeGives255) {
  // With three edge points the x distances are 1, 2 and 3 and the expected residual is their
  // average, 2; y is 2 for each. Without an edge point both residuals are 255.
  struct Case {
    int32_t near;
    double x, y;  // residuals of a cloud pair
  } cases[] = {{0, 255, 255}, {1, 1, 2}, {3, 2, 2}};
  for (const Case& k : cases) {
    g_fake.near_points = k.near;
    SmartFitContext context;
    context.fit.camera = Camera(0);
    std::vector<MarkerPoint> points = {Point(0, 6000), Point(500, 6500), Point(-500, 7000)};
    std::vector<PointPair> pairs;
    cal_collect_pairs(&context, &pairs, points.data(), 3);
    // Makes the first pair a board pair, which is measured against its own picture position. The
    // cloud pairs start at index 1, and so do the checks.
    context.chessboard_count = 1;
    CalParamMaskScope mask(CAL_YAW | CAL_PITCH);
    // The parameters follow the mask, yaw and then pitch. The residuals hold all the x values
    // first and then all the y values, so pair i has its y at 3 + i.
    double x[2] = {Camera(0)->pos.yaw, Camera(0)->pos.pitch}, fvec[6];
    cal_smart_cloud_residuals(&context, 6, 2, x, fvec, 1);
    for (int i = 1; i < 3; ++i) {
      EXPECT_NEAR(fvec[i], k.x, 1e-4) << k.near;
      EXPECT_NEAR(fvec[3 + i], k.y, 1e-4) << k.near;
    }
    if (k.near > 0) {  // the pair now measures against the last edge point found
      EXPECT_NEAR(pairs[1].measured.x, pairs[1].projected.x + (float)k.near, 1e-3);
    }
  }
}

TEST_F(SmartCalibration, UnknownRectMarkerCommandIsLoggedPerMarkerAndCallsNothing) {
  // Eight vertices are two markers, hence two calls or two log lines per case. Commands are
  // compared with case, so "Reg" is as unknown as an empty one.
  struct Case {
    const char* command;
    int32_t regs, updates, lines;
  } cases[] = {{"reg", 2, 0, 0}, {"update", 0, 2, 0}, {"Reg", 0, 0, 2}, {"", 0, 0, 2}};
  MakeRecord(4, 3, 300);
  for (const Case& k : cases) {
    g_fake.regs = g_fake.updates = 0;
    qvx_test::LogCapture log;
    std::vector<float> values = {0.5f};
    cal_smart_processRectMarker(Camera(0), record_.points + 12, 8, k.command, &values, 1.44f);
    EXPECT_EQ(g_fake.regs, k.regs) << k.command;
    EXPECT_EQ(g_fake.updates, k.updates) << k.command;
    EXPECT_EQ(log.size(), (size_t)k.lines) << log.dump();
    if (k.lines) {
      EXPECT_TRUE(log.contains('!', std::string("Invalid command '") + k.command + "' encountered."));
    }
  }
}

TEST_F(SmartCalibration, CurveMetricIsZeroForEqualCurvesAndLeavesTheCamera) {
  TQVCamera* camera = Camera(0);
  const float a[4] = {camera->lens.crv.x, camera->lens.crv.y, camera->lens.crv.z, camera->lens.crv.w};
  // Only the first coefficient differs, by 2 percent, which is enough to lift the metric above 1.
  float b[4] = {a[0] * 1.02f, a[1], a[2], a[3]};
  // The picture size is packed into one number, the height in the upper 16 bits and the width in
  // the lower.
  const uint32_t size = 800u << 16 | 1280u;
  EXPECT_EQ(cal_lens_curve_metric(camera, size, a, a), 0.0f);
  EXPECT_GT(cal_lens_curve_metric(camera, size, a, b), 1.0f);
  EXPECT_FLOAT_EQ(cal_lens_curve_metric(camera, size, a, b), cal_lens_curve_metric(camera, size, b, a));
  EXPECT_TRUE(same_camera(*camera, *truth_[0]));
}

TEST(SmartPieces, PairsAndStatistics) {
  // The two points of weight 0 are dropped, while the NaN weight is kept. The pairs close up, and
  // index still tells the place in the input: pairs 0 and 1 come from points 1 and 2.
  std::vector<MarkerPoint> points = {Point(1, 2, 0), Point(3, 4, 2), Point(5, 6, NAN), Point(7, 8, 0)};
  points[1].img = {10, 20};
  SmartFitContext context;
  std::vector<PointPair> pairs;
  cal_collect_pairs(&context, &pairs, points.data(), 4);
  ASSERT_EQ(context.fit.count, 2);
  EXPECT_EQ(context.fit.pairs, pairs.data());
  EXPECT_EQ(pairs[0].index, 1);
  EXPECT_EQ(pairs[1].index, 2);
  EXPECT_EQ(pairs[0].measured.y, 20);
  EXPECT_EQ(pairs[0].phy.w, 1);
  EXPECT_EQ(pairs[0].candidate, -1);
  // When no point is left the context must get a null pointer, not the pairs of the call before.
  cal_collect_pairs(&context, &pairs, points.data(), 1);
  EXPECT_EQ(context.fit.count, 0);
  EXPECT_EQ(context.fit.pairs, nullptr);
  // The means are (1 + 3 + 5) / 3 = 3 and 36 / 3 = 12. The variances divide by the number of
  // points: (4 + 0 + 4) / 3 = 8/3 for x and (4 + 4 + 16) / 3 = 8 for y.
  const float xy[] = {1, 10, 3, 10, 5, 16};
  float stats[4];
  cal_point_stats(stats, xy, 2 * sizeof(float), 3);
  EXPECT_FLOAT_EQ(stats[0], 3);
  EXPECT_FLOAT_EQ(stats[1], 12);
  EXPECT_FLOAT_EQ(stats[2], 8.0f / 3);
  EXPECT_FLOAT_EQ(stats[3], 8);
}

TEST(SmartPieces, SnapshotJsonAndCaptureName) {
  EXPECT_EQ(cal_smart_snapshot_json("cap.raw"), "{\"snapshot_file\" : \"cap.raw\"}");
  // a quote or a backslash cannot end the string and add members
  EXPECT_EQ(cal_smart_snapshot_json("a\",\"x\":\"1"), "{\"snapshot_file\" : \"a\\\",\\\"x\\\":\\\"1\"}");
  EXPECT_EQ(cal_smart_snapshot_json("\x01"), "{\"snapshot_file\" : \"\\u0001\"}");
  CapFileState& cap = cap_file_state();
  char** saved = cap.list;
  const int32_t current = cap.current;
  // Both kinds of slash end a folder name, and an entry without any is returned whole.
  struct Case {
    const char* entry;
    const char* name;
  } cases[] = {{"/data/caps/a.raw", "a.raw"}, {"C:\\caps\\b.raw", "b.raw"}, {"plain.raw", "plain.raw"}};
  for (const Case& k : cases) {
    cap.list = nullptr;
    char* text = nullptr;
    qv::rcm_strdup(&text, k.entry);
    *static_cast<char**>(qv::rcm_insert(&cap.list, 0, 1, sizeof(char*))) = text;
    cap.current = 0;
    EXPECT_EQ(cal_capture_file_name(), k.name);
    // One past the end of the one-entry list: the name is empty and no entry is read.
    cap.current = 1;
    EXPECT_EQ(cal_capture_file_name(), "");
    qv::rcm_free(&cap.list[0]);
    qv::rcm_free(&cap.list);
  }
  cap.list = saved;
  cap.current = current;
}

// --- vehicle length ---

using SmartVehicleLength = SmartCalibration;

// Points beside camera 2 or 3 (side_x), along the side: the first half one marker's, the
// second half the other's.
std::vector<MarkerPoint> SidePoints(int count, float side_x) {
  std::vector<MarkerPoint> p;
  for (int i = 0; i < count; ++i)
    p.push_back(Point(side_x + (i % 2 ? 300.0f : -300.0f), 1000.0f + 500.0f * (float)i));
  return p;
}

TEST_F(SmartVehicleLength, OffsetsMoveTheHalvesAndTheLengthTheFartherMarker) {
  // an odd count: the last point belongs to neither marker
  struct Case {
    // With dy1 at 20 and the length offset at 200, the left camera adds 200 to its second half and
    // the right camera to its first, giving 20 + 200 = 220. The front and rear entries, 0 and 1,
    // ignore the length, and so does camera 3 when the mask lacks its bit.
    int camera, count;
    uint32_t mask;
    float moved_y[5];  // the y shift each point's pair sees
  } cases[] = {
      {0, 5, CAL_POS_X | CAL_MASK_LENGTH, {20, 20, 0, 0, 0}},
      {1, 4, CAL_POS_X | CAL_MASK_LENGTH, {20, 20, 0, 0, 0}},
      {2, 5, CAL_POS_X | CAL_MASK_LENGTH, {20, 20, 200, 200, 0}},
      {3, 5, CAL_POS_X | CAL_MASK_LENGTH, {220, 220, 0, 0, 0}},
      {3, 4, CAL_POS_X, {20, 20, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    TQVCamera* camera = Camera(k.camera);
    const float side = k.camera == 3 ? 1600.0f : -1600.0f;
    std::vector<MarkerPoint> points = SidePoints(k.count, side);
    SmartFitContext context;
    context.fit.camera = camera;
    // The halves are split by this count in whole numbers: 5 / 2 = 2, so points 0 and 1 are one
    // marker, 2 and 3 the other, and point 4 is left over.
    context.point_count = k.count;
    std::vector<PointPair> pairs;
    cal_collect_pairs(&context, &pairs, points.data(), k.count);
    camera->length_dy1 = 20, camera->length_offset = 200;
    camera->length_limit_x = camera->length_limit_y = 300;
    CalParamMaskScope mask(k.mask);
    double x[2];
    const int n = DumpXYRotateParams(camera, x, 20);
    std::vector<double> fvec((size_t)(3 * k.count));
    cal_xyrotate_residuals(&context, 3 * k.count, n, x, fvec.data(), 1);
    // The expected position is worked out apart from the residuals, by moving the floor point and
    // projecting it with the same camera.
    for (int i = 0; i < k.count; ++i) {
      vec2_f32 seen;
      const vec3_f32 moved = {points[(size_t)i].phy.x, points[(size_t)i].phy.y + k.moved_y[i], 0};
      camera->MapPhyToStdCoord(&seen.x, 8, &moved.x, 12, 1, 3);
      EXPECT_NEAR(pairs[(size_t)i].projected.x, seen.x, 1e-3) << k.camera << " " << i;
      EXPECT_NEAR(pairs[(size_t)i].projected.y, seen.y, 1e-3) << k.camera << " " << i;
      EXPECT_EQ(pairs[(size_t)i].phy.y, points[(size_t)i].phy.y);  // put back
    }
    camera->length_dy1 = camera->length_offset = 0;
  }
}

TEST_F(SmartVehicleLength, OffsetsBeyondTheLimitsArePenalised) {
  // The penalty is the sum of what exceeds the limit of 300 on either side: 350 gives 50, and -310
  // with 305 gives 10 + 5 = 15. Exactly -300 is still free.
  struct Case {
    float dx1, dy2, penalty;
  } cases[] = {{0, 0, 0}, {299, -300, 0}, {350, 0, 50}, {-310, 305, 15}};
  TQVCamera* camera = Camera(2);
  std::vector<MarkerPoint> points = SidePoints(4, -1600);
  // Each point is measured where the camera already sees it, so the pairs add no error of their
  // own to the first residual.
  for (MarkerPoint& p : points) camera->MapPhyToStdCoord(&p.img.x, 8, &p.phy.x, 12, 1, 3);
  for (const Case& k : cases) {
    SmartFitContext context;
    context.fit.camera = camera;
    context.point_count = 0;  // no pair takes an offset: only the penalty is left
    std::vector<PointPair> pairs;
    cal_collect_pairs(&context, &pairs, points.data(), 4);
    camera->length_dx1 = k.dx1, camera->length_dy2 = k.dy2;
    camera->length_limit_x = camera->length_limit_y = 300;
    CalParamMaskScope mask(CAL_POS_X);
    double x[1] = {camera->pos.coord.x}, fvec[12];
    cal_xyrotate_residuals(&context, 12, 1, x, fvec, 1);
    EXPECT_NEAR(fvec[0], k.penalty, 1e-3) << k.dx1;
  }
}

TEST(SmartPieces, DumpOrderAndOverflowStopWithALine) {
  SizedDevice dev{1280, 800};
  TQVCamera camera;
  qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
  // The values are numbered in the order they should be dumped, so slot i must hold i + 1. Of the
  // curve only the first coefficient is a parameter; 90, 91 and 92 must not turn up.
  camera.pos = {{1, 2, 3}, 4, 5, 6};
  camera.lens.center = {7, 8};
  camera.lens.crv = {9, 90, 91, 92};
  camera.length_dx1 = 10, camera.length_dx2 = 11, camera.length_dy1 = 12, camera.length_dy2 = 13;
  camera.length_offset = 14;
  CalParamMaskScope mask(0xFFFFFFFF);
  double d[20];
  ASSERT_EQ(DumpXYRotateParams(&camera, d, 20), 14);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(d[i], i + 1) << i;
  {
    qvx_test::LogCapture log;
    float f[3] = {0, 0, 0};
    // With too little room the dump stops at the capacity and returns the number written; the load
    // below likewise sets x and y and leaves z at 3.
    EXPECT_EQ(DumpXYRotateParams(&camera, f, 3), 3);
    EXPECT_TRUE(log.contains('!', "Buffer overflow in DumpXYRotateParams: capacity exceeded"));
    const float in[2] = {100, 200};
    EXPECT_EQ(LoadXYRotateParams(&camera, in, 2), 2);
    EXPECT_TRUE(log.contains('!', "Buffer overflow in LoadXYRotateParams: capacity exceeded"));
    EXPECT_EQ(camera.pos.coord.x, 100);
    EXPECT_EQ(camera.pos.coord.y, 200);
    EXPECT_EQ(camera.pos.coord.z, 3);
  }
  // This mask picks seven values, the six of the pose and the length offset, so the last input
  // lands in length_offset and length_dx1 keeps its 10.
  cal_param_mask = 0x4000FF;
  const double in[7] = {-1, -2, -3, -4, -5, -6, -7};
  EXPECT_EQ(LoadXYRotateParams(&camera, in, 20), 7);
  EXPECT_EQ(camera.pos.roll, -6);
  EXPECT_EQ(camera.length_offset, -7);
  EXPECT_EQ(camera.length_dx1, 10);
}

TEST_F(SmartVehicleLength, FindsTheLengthOffsetOfTheRightCamera) {
  // the right camera sees the first marker 150 mm farther along than configured
  TQVCamera* camera = Camera(3);
  // The scripted answers and truth_of below must come from the right camera, not from camera 0 as
  // SetUp leaves it.
  g_fake.truth = truth_[3].get();
  // Eight points make two halves of four. Only the first half is seen shifted, which for the right
  // camera is the half that the length offset moves.
  std::vector<MarkerPoint> points = SidePoints(8, 1600);
  for (size_t i = 0; i < points.size(); ++i)
    points[i].img = truth_of({points[i].phy.x, points[i].phy.y + (i < 4 ? 150.0f : 0.0f), 0});
  // Starts at a value no correct result comes near, so an offset that is never written fails the
  // check.
  float offset = -1;
  const float score = CalSmart_v2_detect_vehicle_length_impl(camera, points.data(), 8, &offset);
  EXPECT_LT(score, 1.0f);
  EXPECT_NEAR(offset, 150, 15);
  EXPECT_EQ(cal_param_mask, CAL_MASK_DEFAULT);
}

}  // namespace
