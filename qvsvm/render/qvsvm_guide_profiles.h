#pragma once
// Guide-line profiles: the fixed recipes that fill the seven process-wide guide-line grids
// with lateral lines (across the driving path) and longitudinal lines (along it) placed from
// the vehicle description, each tied to a row or column of the UI style's sprite atlas.
// Positions are millimetres from the grid's origin, which the assembly puts on the rear axle
// line. No GL here: the lists and grids are plain memory. Render thread only.
#include <cstdint>

#include "host/qvsvm_records.h"
#include "render/qvsvm_dpgl.h"

struct GuideLineParams;

enum class GuideGrid : uint8_t {
  kRearA,       // wide rear lines, straight
  kRearB,       // wide rear lines that bend with the steering
  kAltA,        // narrow centre line of the alternative set
  kAltB,        // wide lines of the alternative set, straight
  kWheelTrack,  // narrow line placed at each wheel track
  kStaticSide,  // narrow line placed at each front wheel
  kAxle,        // short bar across the vehicle beyond a bumper
  kCount,
};
constexpr int kGuideGridCount = (int)GuideGrid::kCount;

// The process-wide grid of that name.
TDPGL& GuideGridObject(GuideGrid grid);

// What a profile reads beside the grid.
struct GuideProfileInput {
  const QV_VEHICLE_SPEC* spec = nullptr;
  int ui_style = 0;           // 0 to 3
  float margin = 300;         // m: the wide lines stand W / 2 + m from the centre line
  float direction = 1;        // +1 forward, -1 rearward
  float texel_base = 48;      // b of the UI style 2 wide grids
  float width_factor = 0.2f;  // k of the narrow wheel-track and static side lines
  // The host's guide-line tuning (the core's record) the adjustable profiles follow; they write
  // the defaults into it while it is off and was never set. Null builds them untuned.
  GuideLineParams* tuned = nullptr;
};

// Fills the grid's lists with the profile of its name for the input's UI style (nothing for a
// profile the style does not have). The lists stay sorted; equal positions keep the later
// texel.
void FillGuideProfile(TDPGL& grid, GuideGrid which, const GuideProfileInput& in);

// The whole rebuild of one grid: clear, texel scales from the atlas size (0 for a size of 0),
// the profile, then the subdivision at 100 mm. Answers the grid's vertex count.
int32_t BuildGuideGrid(TDPGL& grid, GuideGrid which, const GuideProfileInput& in, float atlas_width,
                       float atlas_height);

// Texel sets of the adjustable wide profile (UI styles 1 and 3).
enum class AdjustableTexels : uint8_t { kSet1 = 1, kSet2 = 2 };
// The adjustable wide profile over the host's guide-line tuning (null: untuned); refreshes the
// defaults record first and, with the tuning off and never set, writes the defaults into it.
void FillAdjustableProfile(TDPGL& grid, AdjustableTexels set, const QV_VEHICLE_SPEC& spec, float margin,
                           GuideLineParams* tuned);
