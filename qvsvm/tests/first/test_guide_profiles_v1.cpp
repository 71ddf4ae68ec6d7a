// The first build's wide guide-line profiles of UI styles 1 and 3: the points of an 1800 mm wide
// vehicle held against the tables of rows by distance, and which grid takes which profile.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame/qvsvm_device_frame_first.h"
#include "host/qvsvm_records.h"
#include "qvx/qvx_core.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_guide_profiles.h"

namespace {

using Points = std::vector<std::pair<float, int>>;  // distance (mm), atlas row

// With a texel scale of 1 a point's texture coordinate is its atlas row.
Points points_of(const DPGL_MAP* list) {
  Points out;
  for (int32_t i = 0; i < qv::rcm_length(list); ++i) out.push_back({list[i].position, (int)list[i].texcoord});
  return out;
}

QV_VEHICLE_SPEC vehicle() {
  QV_VEHICLE_SPEC spec{};
  spec.length = 4600, spec.width = 1800, spec.rear_overhang = 950, spec.tire_width = 200;
  return spec;
}

struct Profile {
  const char* name;
  void (*build)(TDPGL&, const QV_VEHICLE_SPEC&, float);
  Points lateral, longitudinal;
};

// The longitudinal distances: the start line, then -r - 1000 d for d metres behind the overhang.
Points along(float r, const std::vector<int>& rows) {
  const float d[16] = {0,    0.06f, 0.43f, 0.5f,  0.56f, 0.93f, 1.0f,  1.06f,
                       1.5f, 1.56f, 2.0f,  2.06f, 2.5f,  2.56f, 2.93f, 3.0f};
  Points out;
  for (int i = 15; i >= 0; --i) out.push_back({-r - 1000 * d[i], rows[i + 1]});
  out.push_back({0, rows[0]});
  return out;
}

TEST(GuideProfilesV1, PointsOfAnEighteenHundredMillimetreVehicle) {
  const QV_VEHICLE_SPEC spec = vehicle();
  const float r = spec.rear_overhang;
  const Profile profiles[] = {
      {"V1A",
       BuildGuideProfileV1A,
       {{-900, 48},
        {-830, 96},
        {-700, 192},
        {-699, 192},
        {0, 192},
        {699, 192},
        {700, 192},
        {830, 96},
        {900, 48}},
       along(r, {6358, 6326, 6262, 6230, 6166, 6118, 6086, 6022, 5974, 5942, 5878, 5846, 5782, 5750, 5686,
                 5654, 5606})},
      {"V1B",
       BuildGuideProfileV1B,
       {{-900, 1598},
        {-830, 1646},
        {-700, 1742},
        {-699, 1742},
        {699, 1742},
        {700, 1742},
        {830, 1646},
        {900, 1598}},
       along(r, {8150, 8118, 8054, 8022, 7958, 7910, 7878, 7814, 7766, 7734, 7670, 7638, 7574, 7542, 7478,
                 7446, 7398})},
  };
  for (const Profile& p : profiles) {
    TDPGL grid;
    grid.texel_scale_u = grid.texel_scale_v = 1;
    p.build(grid, spec, 0);
    EXPECT_EQ(points_of(grid.lateral), p.lateral) << p.name;
    EXPECT_EQ(points_of(grid.longitudinal), p.longitudinal) << p.name;
  }
}

TEST(GuideProfilesV1, TheLateralOffsetWidensBothSidesAndTheScalesApply) {
  const QV_VEHICLE_SPEC spec = vehicle();
  TDPGL grid;
  grid.texel_scale_u = 0.5f, grid.texel_scale_v = 0.25f;
  BuildGuideProfileV1B(grid, spec, 300);
  ASSERT_EQ(qv::rcm_length(grid.lateral), 8);
  EXPECT_FLOAT_EQ(grid.lateral[0].position, -1200);
  EXPECT_FLOAT_EQ(grid.lateral[0].texcoord, 1598 * 0.5f);
  EXPECT_FLOAT_EQ(grid.lateral[7].position, 1200);
  EXPECT_FLOAT_EQ(grid.longitudinal[qv::rcm_length(grid.longitudinal) - 1].texcoord, 8150 * 0.25f);
}

// UI style 1: the first set (the straight lines) V1B, the second V1A; UI style 3 the second set
// only, with V1A; the other grids and styles keep the shared profiles.
TEST(GuideProfilesV1, TheRebuildTakesThemForTheWideSetsOfStylesOneAndThree) {
  const QV_VEHICLE_SPEC spec = vehicle();
  const struct {
    int style;
    GuideGrid grid;
    int outer_row;  // -1: no point; 0: not this build's profile
  } cases[] = {
      {1, GuideGrid::kRearA, 1598}, {1, GuideGrid::kRearB, 48}, {3, GuideGrid::kRearA, -1},
      {3, GuideGrid::kRearB, 48},   {0, GuideGrid::kRearA, 0},  {2, GuideGrid::kRearA, 0},
      {1, GuideGrid::kAltB, 0},
  };
  for (const auto& c : cases) {
    TDPGL grid;
    grid.texel_scale_u = grid.texel_scale_v = 1;
    GuideProfileInput in;
    in.spec = &spec;
    in.ui_style = c.style;
    in.margin = 0;
    FillGuideProfile(grid, c.grid, in);
    const std::string at = "style " + std::to_string(c.style) + " grid " + std::to_string((int)c.grid);
    if (c.outer_row < 0) {
      EXPECT_EQ(qv::rcm_length(grid.lateral), 0) << at;
    } else if (c.outer_row > 0) {
      ASSERT_GT(qv::rcm_length(grid.lateral), 0) << at;
      EXPECT_FLOAT_EQ(grid.lateral[0].position, -900) << at;
      EXPECT_EQ((int)grid.lateral[0].texcoord, c.outer_row) << at;
      EXPECT_EQ(qv::rcm_length(grid.longitudinal), 17) << at;
    } else {
      for (auto build : {BuildGuideProfileV1A, BuildGuideProfileV1B}) {
        TDPGL ours;
        ours.texel_scale_u = ours.texel_scale_v = 1;
        build(ours, spec, 0);
        EXPECT_FALSE(points_of(grid.lateral) == points_of(ours.lateral) &&
                     points_of(grid.longitudinal) == points_of(ours.longitudinal))
            << at;
      }
    }
  }
}

}  // namespace
