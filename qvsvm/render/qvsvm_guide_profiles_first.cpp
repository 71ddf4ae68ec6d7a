// The first build's wide guide lines of UI styles 1 and 3: fixed profiles over the vehicle's
// half width and rear overhang, at the rows of the first build's atlases. They follow no host
// tuning.
#include "frame/qvsvm_device_frame_first.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_variant.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_guide_profiles.h"

namespace {

// Lateral lines by their distance from the side line: -h + k on the left, h - k on the right.
constexpr float kLateralInset[4] = {0, 70, 200, 201};

struct ProfileRowsV1 {
  int16_t lateral[4];  // outer line to inner edge, both sides alike
  int16_t centre;      // the centre line's row, or -1 without one
  int16_t longitudinal[17];
};

constexpr ProfileRowsV1 kRowsA = {
    {48, 96, 192, 192},
    192,
    {6358, 6326, 6262, 6230, 6166, 6118, 6086, 6022, 5974, 5942, 5878, 5846, 5782, 5750, 5686, 5654, 5606}};
constexpr ProfileRowsV1 kRowsB = {
    {1598, 1646, 1742, 1742},
    -1,
    {8150, 8118, 8054, 8022, 7958, 7910, 7878, 7814, 7766, 7734, 7670, 7638, 7574, 7542, 7478, 7446, 7398}};

// Metres behind the rear overhang of the longitudinal lines after the start line.
constexpr float kBehindOverhang[16] = {0,    0.06f, 0.43f, 0.5f,  0.56f, 0.93f, 1.0f,  1.06f,
                                       1.5f, 1.56f, 2.0f,  2.06f, 2.5f,  2.56f, 2.93f, 3.0f};

void build_profile(TDPGL& g, const ProfileRowsV1& rows, const QV_VEHICLE_SPEC& spec, float lateral_offset) {
  const float h = spec.width / 2 + lateral_offset, r = spec.rear_overhang;
  for (int i = 0; i < 4; ++i) {
    AddGuideProfilePoint(&g.lateral, -h + kLateralInset[i], rows.lateral[i], g.texel_scale_u);
    AddGuideProfilePoint(&g.lateral, h - kLateralInset[i], rows.lateral[i], g.texel_scale_u);
  }
  if (rows.centre >= 0) AddGuideProfilePoint(&g.lateral, 0, rows.centre, g.texel_scale_u);
  AddGuideProfilePoint(&g.longitudinal, 0, rows.longitudinal[0], g.texel_scale_v);
  for (int i = 0; i < 16; ++i)
    AddGuideProfilePoint(&g.longitudinal, -r - 1000 * kBehindOverhang[i], rows.longitudinal[i + 1],
                         g.texel_scale_v);
}

}  // namespace

void BuildGuideProfileV1A(TDPGL& grid, const QV_VEHICLE_SPEC& spec, float lateral_offset) {
  build_profile(grid, kRowsA, spec, lateral_offset);
}

void BuildGuideProfileV1B(TDPGL& grid, const QV_VEHICLE_SPEC& spec, float lateral_offset) {
  build_profile(grid, kRowsB, spec, lateral_offset);
}

// UI style 1: the first set (the straight lines) takes V1B, the second (the bending lines) V1A;
// UI style 3 only the second, with V1A.
bool FillBuildGuideProfile(TDPGL& grid, GuideGrid which, const GuideProfileInput& in) {
  const bool first_set = which == GuideGrid::kRearA, second_set = which == GuideGrid::kRearB;
  if (!in.spec || !(first_set || second_set)) return false;
  if (in.ui_style == 1) {
    if (first_set)
      BuildGuideProfileV1B(grid, *in.spec, in.margin);
    else
      BuildGuideProfileV1A(grid, *in.spec, in.margin);
    return true;
  }
  if (in.ui_style == 3) {
    if (second_set) BuildGuideProfileV1A(grid, *in.spec, in.margin);
    return true;
  }
  return false;
}
