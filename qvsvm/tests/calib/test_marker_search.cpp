// The marker search: candidates around a projected point, the nearest assignment, the search
// passes on a rendered picture, the inline calibration's bits, and the corner clusters.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "host/qvsvm_core.h"
#include "image/qvx_image.h"
#include "log_capture.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"
#include "svec.h"

namespace {

using qvsvm_test::SizedDevice;

// Holds the roi_t that get_marker_candidates works on, paired with its roi_free. The search leaves
// its square in roi.areas, where a test can read it. Width and height are narrowed to 16 bits, so
// they must stay below 65536.
struct Region {
  roi_t roi{};
  Region(int w, int h) { roi_zero(&roi, (uint16_t)w, (uint16_t)h, 1, (uint16_t)w); }
  ~Region() { roi_free(&roi); }
};

TEST(MarkerCandidates, SearchSquareAroundTheRoundedCentre) {
  // the projected position (100.9, 201.1) is pixel index (100.4, 200.6)
  const std::vector<uint8_t> gray(320 * 320, 128);
  Region region(320, 320);
  MarkerCandidate* candidates = nullptr;
  // The uniform picture has no corners, hence 0 candidates, but the square is recorded all the
  // same.
  EXPECT_EQ(get_marker_candidates(&candidates, gray.data(), &region.roi, {100.9f, 201.1f}, 50,
                                  {7, 7, 313, 313}, 30),
            0);
  ASSERT_EQ(svec_length(region.roi.areas), 1u);
  // The index (100.4, 200.6) rounds to (100, 201), and 50 either way gives 50 to 150 and 151 to
  // 251. The allowed rect from 7 to 313 cuts nothing off.
  const rect_i16 a = region.roi.areas[0];
  EXPECT_EQ(a.left, 50);
  EXPECT_EQ(a.top, 151);
  EXPECT_EQ(a.right, 150);
  EXPECT_EQ(a.bottom, 251);
}

TEST(MarkerCandidates, NoRegionAndEmptySquare) {
  const std::vector<uint8_t> gray(64 * 64, 0);
  // The list starts with one entry, so an early exit that cleared or replaced it would show.
  qv::rcm_header* h = qv::rcm_alloc(1, sizeof(MarkerCandidate));
  auto* kept = static_cast<MarkerCandidate*>(qv::rcm_data(h));
  kept[0] = {{1, 2}, {1, 2}, 1};
  {
    qvx_test::LogCapture log;
    EXPECT_EQ(get_marker_candidates(&kept, gray.data(), nullptr, {30, 30}, 10, {7, 7, 57, 57}, 30), 0);
    EXPECT_TRUE(log.contains('!', "Invalid roi data"));
  }
  Region region(64, 64);
  // The square from 490 to 510 lies wholly outside the allowed rect, which ends at 57, so nothing
  // is left to search.
  EXPECT_EQ(get_marker_candidates(&kept, gray.data(), &region.roi, {500, 500}, 10, {7, 7, 57, 57}, 30), 0);
  EXPECT_EQ(qv::rcm_length(kept), 1) << "an empty square leaves the list";
  qv::rcm_free(&kept);
}

// The sample floor as the front camera sees it, rendered once.
struct FrontPicture {
  std::vector<uint8_t> gray;
  FrontPicture() {
    // The device, camera and scene are needed only while rendering; just the gray bytes outlive
    // the constructor.
    SizedDevice dev(1280, 800);
    TQVCamera truth;
    qvsvm_sample::PoseCamera(&truth, 0, &dev.device);
    QVX_IMAGE image = qvx_scene::size_only_image(1280, 800);
    qvx_scene::Scene scene;
    qvx_scene::render(qvsvm_sample::SceneCameraOf(truth, &image), qvsvm_sample::SampleFloor(), &scene);
    gray = scene.gray();
  }
  static const FrontPicture& get() {
    // Rendering happens on the first call and every later test shares the result, so no test may
    // write to these pixels.
    static const FrontPicture picture;
    return picture;
  }
};

// The front camera on that picture, its markers on the crossings of the board ahead.
struct FrontCamera {
  // Declared before the cameras, which are posed with a pointer to its device: members are
  // destroyed in reverse order, so the device outlasts them.
  SizedDevice dev{1280, 800};
  // truth keeps the pose the picture was rendered with and is the reference, while camera is the
  // one that gets displaced and fitted.
  TQVCamera truth, camera;
  std::vector<MARKER_INFO> markers;
  FrontCamera() {
    const FrontPicture& picture = FrontPicture::get();
    qvsvm_sample::PoseCamera(&truth, 0, &dev.device);
    // The four characters are packed with the first in the lowest byte. NV12 keeps its brightness
    // in plane 0, so the gray picture alone can serve as that plane.
    dev.device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;
    dev.device.image.planes[0] = {{1280, 800}, 1280, const_cast<uint8_t*>(picture.gray.data())};
    // The inner loop runs over y, so a marker's index is (i - 1) * 3 + (j - 1). Indices 4 and 7
    // are (2, 2) and (3, 2), at x = -300 and x = 0 in the same row; tests that use them as
    // neighbours depend on this nesting.
    for (int i = 1; i < 6; ++i)
      for (int j = 1; j < 4; ++j) {
        MARKER_INFO m{};
        m.pos_phy = {-900.0f + 300.0f * (float)i, qvsvm_sample::kVehicleLength + 700.0f + 300.0f * (float)j,
                     0};
        markers.push_back(m);
      }
    // Both cameras start from the same pose, so without a call to offset the projections already
    // fit the picture.
    qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
    qv::rcm_header* h = qv::rcm_alloc((int32_t)markers.size(), sizeof(MARKER_INFO));
    camera.cal_info = static_cast<MARKER_INFO*>(qv::rcm_data(h));
    memcpy(camera.cal_info, markers.data(), markers.size() * sizeof(MARKER_INFO));
  }
  vec2_f32 image_of(const MARKER_INFO& m) const {
    vec2_f32 at;
    // Projecting through truth keeps the expected positions fixed however camera is moved. The
    // strides 8 and 12 are the byte sizes of a vec2_f32 and a vec3_f32.
    truth.MapPhyToStdCoord(&at.x, 8, &m.pos_phy.x, 12, 1, 3);
    return at;
  }
  void offset(float mm, float deg) {
    camera.pos.coord.x += mm, camera.pos.coord.y -= mm, camera.pos.coord.z += mm;
    camera.pos.yaw += deg, camera.pos.pitch -= deg, camera.pos.roll += deg;
    // The pose fields were changed directly, so Update has to follow before the camera is used
    // again.
    camera.Update();
  }
};

TEST(MarkerCandidates, CornersBeyondTheRadiusAreDropped) {
  FrontCamera f;
  const vec2_f32 a = f.image_of(f.markers[4]), b = f.image_of(f.markers[7]);  // neighbours along x
  const float gap = std::hypot(b.x - a.x, b.y - a.y);
  // These limits keep the choice of radius meaningful: it is at least 4 less than the gap and at
  // most 50. A gap of 45 gives 41, a gap of 65 gives 50.
  ASSERT_GT(gap, 40);
  ASSERT_LT(gap, 70);
  // a radius between the two: a inside, b inside the square but outside the circle
  const float radius = std::min(gap - 4, 50.0f);
  Region region(1280, 800);
  MarkerCandidate* candidates = nullptr;
  const int32_t n = get_marker_candidates(&candidates, FrontPicture::get().gray.data(), &region.roi, a,
                                          radius, {7, 7, 1273, 793}, 30);
  ASSERT_GE(n, 1);
  bool found_a = false;
  for (int32_t k = 0; k < n; ++k) {
    const vec2_f32 c = candidates[k].mean;
    EXPECT_LE(std::hypot(c.x - a.x, c.y - a.y), radius + 1) << k;
    EXPECT_GT(std::hypot(c.x - b.x, c.y - b.y), 1.0f) << "b lies beyond the radius";
    EXPECT_GE(candidates[k].count, 3);
    // The order of the candidates is not assumed, so any one of them may be the crossing under the
    // centre.
    found_a |= std::hypot(c.x - a.x, c.y - a.y) < 0.3f;
  }
  EXPECT_TRUE(found_a) << "the crossing under the centre, to a fraction of a pixel";
  qv::rcm_free(&candidates);
}

TEST(MarkerSearch, FindsTheCrossingsAndFitsTheCamera) {
  FrontCamera f;
  // The object has to be named so that it lasts until the test ends; a temporary would be gone
  // before the search starts.
  CalParamMaskScope pose(0xFF);
  // A fixed seed makes any draw from rand during the search repeat from run to run.
  srand(21);
  // Moving 30 on each axis puts the camera about 52 from its true place, with 2 degrees on each
  // angle. The checks below want that reduced to under 10 and under 0.2.
  f.offset(30, 2);
  const float e = search_markers(&f.camera);
  // A search without a result answers -1, so the lower bound has to be checked too; the upper one
  // alone would accept a failure.
  EXPECT_GE(e, 0);
  EXPECT_LT(e, kCalSearchGood);
  const CAM_POS& a = f.camera.pos;
  const CAM_POS& b = f.truth.pos;
  EXPECT_LT(std::hypot(a.coord.x - b.coord.x, a.coord.y - b.coord.y, a.coord.z - b.coord.z), 10);
  EXPECT_LT(std::fabs(a.yaw - b.yaw), 0.2);
  EXPECT_LT(std::fabs(a.pitch - b.pitch), 0.2);
  EXPECT_LT(std::fabs(a.roll - b.roll), 0.2);
  EXPECT_GT(qv::rcm_length(GetCAL_V0(&f.camera)->display), 0) << "the candidates are shown";
}

TEST(MarkerSearch, NoCandidateAnywhere) {
  SizedDevice dev(1280, 800);
  TQVCamera camera;
  qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
  // A uniform picture offers no corner anywhere, so the one marker can't be paired.
  std::vector<uint8_t> flat(1280 * 800, 100);
  dev.device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;
  dev.device.image.planes[0] = {{1280, 800}, 1280, flat.data()};
  MARKER_INFO m{};
  m.pos_phy = {0, 5600, 0};
  qv::rcm_header* h = qv::rcm_alloc(1, sizeof(MARKER_INFO));
  camera.cal_info = static_cast<MARKER_INFO*>(qv::rcm_data(h));
  camera.cal_info[0] = m;
  const CAM_POS before = camera.pos;
  qvx_test::LogCapture log;
  EXPECT_EQ(search_markers(&camera), -1.0f);
  EXPECT_TRUE(log.contains('!', "cal_nearest failed (10000.000000)")) << log.dump();
  // A failed search must leave the pose exactly as it was, so the comparison is on bytes, without
  // tolerance.
  EXPECT_EQ(memcmp(&before, &camera.pos, sizeof before), 0);
}

TEST(MarkerSearch, NearestAssignmentOfAPerfectFitIsAResult) {
  FrontCamera f;  // at the truth: the projections land on the crossings
  CAL_V0* record = GetCAL_V0(&f.camera);
  // This has to run before cal_nearest, which gets record->gray together with the packed value
  // returned here.
  const uint32_t packed = cal_get_gray_image(&f.camera);
  CalFitContext context;
  context.camera = &f.camera;
  cal_pairs_append(&context, record->points, qv::rcm_length(record->points));
  const float d = cal_nearest(&context, record->gray, packed);
  EXPECT_LT(d, 0.3f);
  // Pairs without a candidate would leave the active range, so an unchanged count means that none
  // was dropped.
  EXPECT_EQ(context.count, qv::rcm_length(record->points)) << "every crossing has a candidate";
  cal_pairs_release(&context);
}

// Two marker points near one crossing a: the nearer takes it, the other its next nearest
// crossing; alone, the point off a takes a.
TEST(MarkerSearch, NearestAssignmentGivesACornerToOnePoint) {
  for (const bool with_a : {false, true}) {
    SCOPED_TRACE(with_a ? "with the point on a" : "the point off a alone");
    FrontCamera f;
    const MARKER_INFO a = f.markers[4], b = f.markers[7];  // neighbours along x
    MARKER_INFO off = a;
    // Neighbours are 300 apart on the floor, so the point sits 100 from a and 200 from b.
    off.pos_phy.x += (b.pos_phy.x - a.pos_phy.x) / 3;
    std::vector<MARKER_INFO> points = {off};
    // Putting a first gives it index 0 and the shifted point index 1. Without a, the shifted point
    // itself has index 0.
    if (with_a) points.insert(points.begin(), a);
    // The markers are swapped before GetCAL_V0 is called, because the pairs are built from the
    // points in its record.
    qv::rcm_free(&f.camera.cal_info);
    qv::rcm_header* h = qv::rcm_alloc((int32_t)points.size(), sizeof(MARKER_INFO));
    f.camera.cal_info = static_cast<MARKER_INFO*>(qv::rcm_data(h));
    memcpy(f.camera.cal_info, points.data(), points.size() * sizeof(MARKER_INFO));
    // the crossing nearest to the point off a other than a
    const vec2_f32 ia = f.image_of(a), io = f.image_of(off);
    vec2_f32 next{};
    float best = 1e10f;
    for (size_t m = 0; m < f.markers.size(); ++m) {
      const vec2_f32 c = f.image_of(f.markers[m]);
      const float d = std::hypot(c.x - io.x, c.y - io.y);
      if (m != 4 && d < best) best = d, next = c;
    }
    ASSERT_LT(std::hypot(ia.x - io.x, ia.y - io.y), best) << "a is the nearest for both";
    // The second choice must lie within the search radius as well, or the displaced point would
    // have no crossing to fall back on.
    ASSERT_LT(best, Operator().search_radius);
    CAL_V0* record = GetCAL_V0(&f.camera);
    const uint32_t packed = cal_get_gray_image(&f.camera);
    CalFitContext context;
    context.camera = &f.camera;
    cal_pairs_append(&context, record->points, qv::rcm_length(record->points));
    cal_nearest(&context, record->gray, packed);
    ASSERT_EQ(context.count, (int32_t)points.size());
    for (int32_t i = 0; i < context.count; ++i) {
      const PointPair& pair = context.pairs[i];
      // The pair is identified by its index and not by its slot, so the check holds if the
      // assignment reorders the pairs.
      const bool takes_a = with_a ? pair.index == 0 : true;
      const vec2_f32 want = takes_a ? ia : next;
      EXPECT_LT(std::hypot(pair.measured.x - want.x, pair.measured.y - want.y), 0.3f)
          << "pair " << pair.index;
    }
    cal_pairs_release(&context);
  }
}

TEST(InlineCalibration, BitsOfTheFirstCameras) {
  TQVSVM core;
  SizedDevice dev(1280, 800);
  std::vector<uint8_t> flat(1280 * 800, 100);
  dev.device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;
  dev.device.image.planes[0] = {{1280, 800}, 1280, flat.data()};
  for (const char* name : {"front", "rear"}) {
    auto* camera = new TQVCamera;
    qvsvm_sample::PoseCamera(camera, 0, &dev.device);
    qv::rcm_named_add(&core.cameras, name, camera);
  }
  // Each camera has the bit of its place in the list: 1 for the first and 2 for the second,
  // together 3.
  EXPECT_EQ(cal_inline_calibrate_all(), 0x3u) << "no marker found: both fail, no bit beyond them";
  // Calibrating must not leave a changed parameter mask behind, even when every camera fails.
  EXPECT_EQ(cal_param_mask, CAL_MASK_DEFAULT);
}

TEST(CornerClusters, MergeNearestPairsPassAfterPass) {
  struct Case {
    std::vector<qv::fast_corner> corners;
    int32_t radius;
    std::vector<std::array<float, 3>> want;  // x, y, count, in output order
  } cases[] = {
      {{{0, 0, 0}, {3, 0, 0}, {100, 100, 0}}, 5, {{100, 100, 1}, {1.5f, 0, 2}}},
      {{{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {12, 0, 0}}, 5, {{2, 0, 2}, {10, 0, 2}}},  // 8 apart after one pass
      {{{0, 0, 0}, {5, 0, 0}}, 5, {{0, 0, 1}, {5, 0, 1}}},  // the radius itself is too far
      {{}, 5, {}},
  };
  for (const Case& k : cases) {
    CornerCluster* out = nullptr;
    // The answer is 1 for the empty input too, so success has to be told from an empty result by
    // the length of the array.
    EXPECT_EQ(cal_cluster_corners(&out, k.radius, k.corners.data(), (int32_t)k.corners.size()), 1);
    ASSERT_EQ(qv::rcm_length(out), (int32_t)k.want.size());
    for (size_t i = 0; i < k.want.size(); ++i) {
      EXPECT_FLOAT_EQ(out[i].x, k.want[i][0]);
      EXPECT_FLOAT_EQ(out[i].y, k.want[i][1]);
      EXPECT_EQ(out[i].count, (int32_t)k.want[i][2]);
      EXPECT_EQ(out[i].colour, 0x80FFFFFFu);
    }
    qv::rcm_free(&out);
  }
}

TEST(CornerClusters, DescriptorsInsideTheImageOnly) {
  const int w = 40, h = 40;
  std::vector<uint8_t> px((size_t)w * h);
  // Brightness is a plane, x + 2y, so samples opposite each other cancel out and the mean equals
  // the centre's own value, 20 + 40 = 60.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = (uint8_t)(x + 2 * y);
  // The corners are 15 apart and the radius is 1, so each stays a cluster of its own.
  qv::fast_corner corners[2] = {{20, 20, 0}, {5, 20, 0}};
  CornerCluster* out = nullptr;
  cal_cluster_corners(&out, 1, corners, 2);
  ASSERT_EQ(qv::rcm_length(out), 2);
  // The size is packed with the height in the high half and the width in the low one. The steps
  // follow the same pattern, with 40 bytes to the next row and 1 to the next pixel.
  cal_cluster_descriptors(out, px.data(), (uint32_t)(h << 16 | w), (uint32_t)(w << 16 | 1));
  // The output order of the clusters is not assumed, so the inner one is picked by its x.
  const CornerCluster& c = out[0].x == 20 ? out[0] : out[1];
  const CornerCluster& edge = out[0].x == 20 ? out[1] : out[0];
  // slot 1: (0, -9), (0, -6), (0, 6), (0, 9) -> values 60 + 2 dy: 42, 48, 72, 78
  EXPECT_EQ(c.means[0], 60);
  EXPECT_EQ(c.variances[0], (18 * 18 + 12 * 12 + 12 * 12 + 18 * 18) / 4);
  // slot 3: (-9, 0), (-6, 0), (6, 0), (9, 0) -> 51, 54, 66, 69
  EXPECT_EQ(c.means[2], 60);
  // The sum is 234, and integer division by 4 gives 58, not 58.5.
  EXPECT_EQ(c.variances[2], (81 + 36 + 36 + 81) / 4);
  // The samples reach 9 pixels out, and at x = 5 that would be column -4. The whole cluster is
  // left at 0, including the groups that would have stayed inside.
  for (int g = 0; g < 8; ++g) EXPECT_EQ(edge.means[g], 0) << "x 5 is not more than 8 inside";
  qv::rcm_free(&out);
}

}  // namespace
