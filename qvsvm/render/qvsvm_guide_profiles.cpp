// Guide-line profiles per UI style. Every table entry is position : texel with
// position = k x ref + offset, ref being what the list is measured from (the outer-line
// distance X, the rear bumper a = -RO, the direction d, the narrow line's half width), and
// texel = the integer part of tb x b + t0 for the style 2 grids that take a texel base b.
#include "render/qvsvm_guide_profiles.h"

#include <cmath>

#include "host/qvsvm_variant.h"
#include "qvsvm_view_modes.h"
#include "qvx/qvx_core.h"

namespace {

// k is 1, -1 or 0 in the tables, so a line is measured from ref, from its mirror image or from the
// origin. With RO = 1000 the longitudinal entry {1, -60, 0, 5354} lies at -1000 - 60 = -1060 mm
// and takes texel 5354.
struct ProfileEntry {
  float k, offset;  // position = k x ref + offset
  float tb;         // texel = (int16)(tb x b + t0)
  int16_t t0;
};

template <size_t N>
void add_entries(DPGL_MAP** list, const ProfileEntry (&entries)[N], float ref, float b, float scale) {
  for (const ProfileEntry& e : entries)
    AddGuideProfilePoint(list, e.k * ref + e.offset, (int16_t)(e.tb * b + (float)e.t0), scale);
}

// Lateral texels use the scale of the atlas width and longitudinal ones that of its height, so
// both scales must be set on the grid before any profile is filled.
void add_lateral(TDPGL& g, const auto& entries, float ref, float b = 0) {
  add_entries(&g.lateral, entries, ref, b, g.texel_scale_u);
}
void add_longitudinal(TDPGL& g, const auto& entries, float ref, float b = 0) {
  add_entries(&g.longitudinal, entries, ref, b, g.texel_scale_v);
}

// --- wide rear lines ---------------------------------------------------------------------------

// Marks every 500 mm behind the bumper (ref a = -RO), UI style 0.
constexpr ProfileEntry kRearLongStyle0[] = {
    {1, -60, 0, 5354},   {1, -450, 0, 5311},  {1, -500, 0, 5293},  {1, -560, 0, 5259},  {1, -950, 0, 5214},
    {1, -1000, 0, 5200}, {1, -1060, 0, 5164}, {1, -1500, 0, 5122}, {1, -1560, 0, 5088}, {1, -2000, 0, 5046},
    {1, -2060, 0, 5012}, {1, -2500, 0, 4970}, {1, -2560, 0, 4936}, {1, -2950, 0, 4881},
};
// Mirrored about the centre line: half a width of 950 plus a margin of 300 gives X = 1250 and
// lines at 1250, 1180, 1050 and 850 on either side. The table of the straight set below has the
// same positions, each texel 191 lower.
constexpr ProfileEntry kRearBLatStyle0[] = {
    {-1, 0, 0, 1527},   {-1, 70, 0, 1575},  {-1, 200, 0, 1626}, {-1, 400, 0, 1671},
    {1, -400, 0, 1671}, {1, -200, 0, 1626}, {1, -70, 0, 1575},  {1, 0, 0, 1527},
};
constexpr ProfileEntry kRearALatStyle0[] = {
    {-1, 0, 0, 1336},   {-1, 70, 0, 1384},  {-1, 200, 0, 1435}, {-1, 400, 0, 1480},
    {1, -400, 0, 1480}, {1, -200, 0, 1435}, {1, -70, 0, 1384},  {1, 0, 0, 1336},
};
// At the default base of 48 the texels are 48, 96, 192 and 192, so everything from 200 mm inward
// is flat. Another base opens a step between the 200 and 201 mm lines: b = 60 gives 228 and 240.
constexpr ProfileEntry kRearBLatStyle2[] = {
    {-1, 0, 1, 0},   {-1, 70, 2, 0},   {-1, 200, 3, 48}, {-1, 201, 4, 0}, {0, 0, 4, 0},
    {1, -201, 4, 0}, {1, -200, 3, 48}, {1, -70, 2, 0},   {1, 0, 1, 0},
};
constexpr ProfileEntry kRearALatStyle2[] = {
    {-1, 0, 1, 0},     {-1, 70, 1, 48},   {-1, 200, 1, 144}, {-1, 201, 1, 144},
    {1, -201, 1, 144}, {1, -200, 1, 144}, {1, -70, 1, 48},   {1, 0, 1, 0},
};
// Style 2's longitudinal lists (ref a = -RO): the start line, the bumper, then the marks.
constexpr ProfileEntry kRearBLongStyle2[] = {
    {0, 0, 0, 6358},     {1, 0, 0, 6326},     {1, -60, 0, 6262},   {1, -430, 0, 6230},  {1, -500, 0, 6166},
    {1, -560, 0, 6118},  {1, -930, 0, 6086},  {1, -1000, 0, 6022}, {1, -1060, 0, 5974}, {1, -1500, 0, 5942},
    {1, -1560, 0, 5878}, {1, -2000, 0, 5846}, {1, -2060, 0, 5782}, {1, -2500, 0, 5750}, {1, -2560, 0, 5686},
    {1, -2930, 0, 5654}, {1, -3000, 0, 5606},
};
// The positions repeat the list above and each texel is 152 higher, so moving a mark means
// changing both tables.
constexpr ProfileEntry kRearALongStyle2[] = {
    {0, 0, 0, 6510},     {1, 0, 0, 6478},     {1, -60, 0, 6414},   {1, -430, 0, 6382},  {1, -500, 0, 6318},
    {1, -560, 0, 6270},  {1, -930, 0, 6238},  {1, -1000, 0, 6174}, {1, -1060, 0, 6126}, {1, -1500, 0, 6094},
    {1, -1560, 0, 6030}, {1, -2000, 0, 5998}, {1, -2060, 0, 5934}, {1, -2500, 0, 5902}, {1, -2560, 0, 5838},
    {1, -2930, 0, 5806}, {1, -3000, 0, 5758},
};

// --- the adjustable wide profile -------------------------------------------------------------

struct AdjustableTexelSet {
  int16_t lateral[9];  // in the order of the lateral entries (set 2 has no centre entry)
  int16_t longitudinal[17];
};
constexpr AdjustableTexelSet kTexelSet1 = {
    {48, 96, 192, 192, 192, 192, 192, 96, 48},
    {6358, 6326, 6262, 6230, 6166, 6118, 6086, 6022, 5974, 5942, 5878, 5846, 5782, 5750, 5686, 5654, 5606}};
// The ninth lateral value only fills the array: without a centre line the filling loop takes eight
// texels, indices 0 to 7.
constexpr AdjustableTexelSet kTexelSet2 = {
    {1598, 1646, 1742, 1742, 1742, 1742, 1646, 1598, 0},
    {8150, 8118, 8054, 8022, 7958, 7910, 7878, 7814, 7766, 7734, 7670, 7638, 7574, 7542, 7478, 7446, 7398}};

struct AdjustableShape {
  float c = 0;    // half span
  float s = 500;  // mark step
  float e = 70;   // line width
  float f = 0;    // start
  float g = 200;  // inner offset
  float h = 0;    // centre
};

// Steps 1 to 3 of the adjustable profile: the defaults record, the working values, and the
// defaults written into a live record that was never set.
AdjustableShape adjustable_shape(const QV_VEHICLE_SPEC& spec, float margin, GuideLineParams& live) {
  // This is a reference to the shared record, so the writes below change what later readers of the
  // defaults see.
  GuideLineParams& defaults = DefaultGuideLineParams();
  defaults.enable = live.enable;
  defaults.hidden = live.hidden;
  defaults.dpgl_line_width = 70;
  defaults.offset_x = 0;
  defaults.width = spec.width + 2 * margin;
  defaults.height = 3000;
  AdjustableShape a;
  a.c = spec.width / 2 + margin;
  if (live.enable) {
    a.e = live.dpgl_line_width;
    // The host's width is the full span and its height the reach of six marks: 2500 and 3000 give
    // a half span of 1250 and a step of 500.
    a.c = live.width / 2;
    a.s = live.height / 6;
    a.f = live.offset_y;
    // The inner offset keeps its ratio of 200 to 70 to the line width, so a width of 35 gives 100.
    a.g = a.e / 70 * 200;
    a.h = live.offset_x;
  } else if (live.dpgl_line_width < 0) {
    // A negative line width marks a record that was never set. Writing 70 below removes the mark,
    // so later calls with the tuning off leave the record alone.
    live.width = 2 * a.c;
    live.offset_x = live.offset_y = 0;
    live.height = 3000;
    live.dpgl_line_width = 70;
  }
  return a;
}

// --- the narrow lines and the axle bar -------------------------------------------------------

// Two lateral lines at -half and +half with their texels.
void add_narrow_pair(TDPGL& g, float half, int16_t left, int16_t right) {
  AddGuideProfilePoint(&g.lateral, -half, left, g.texel_scale_u);
  AddGuideProfilePoint(&g.lateral, half, right, g.texel_scale_u);
}

// Distances are written for forward travel and multiplied by the direction, so 3000 becomes -3000
// rearward. The entries then arrive in falling order, which the sorted insertion allows.
struct LongEntry {
  float at;  // x direction
  int16_t texel;
};
template <size_t N>
void add_along(TDPGL& g, const LongEntry (&entries)[N], float d) {
  for (const LongEntry& e : entries)
    AddGuideProfilePoint(&g.longitudinal, e.at * d, e.texel, g.texel_scale_v);
}

// --- the profiles by grid --------------------------------------------------------------------

void fill_rear(TDPGL& g, bool lines_b, const GuideProfileInput& in) {
  const QV_VEHICLE_SPEC& v = *in.spec;
  // Positions behind the rear axle line are negative: an overhang of 1000 puts the bumper at a =
  // -1000, and the tables' negative offsets lead further back.
  const float X = v.width / 2 + in.margin, a = -v.rear_overhang, b = in.texel_base;
  switch (in.ui_style) {
    case 0:
      if (lines_b)
        add_lateral(g, kRearBLatStyle0, X);
      else
        add_lateral(g, kRearALatStyle0, X);
      add_longitudinal(g, kRearLongStyle0, a);
      return;
    case 2:
      if (lines_b)
        add_lateral(g, kRearBLatStyle2, X, b);
      else
        add_lateral(g, kRearALatStyle2, X, b);
      if (lines_b)
        add_longitudinal(g, kRearBLongStyle2, a);
      else
        add_longitudinal(g, kRearALongStyle2, a);
      return;
    case 1:
      // FillGuideProfile asks FillBuildGuideProfile first. The first build's version answers true
      // for both wide rear grids in styles 1 and 3, so with it neither this case nor case 3 is
      // reached and the host's tuning does not move these lines.
      FillAdjustableProfile(g, lines_b ? AdjustableTexels::kSet1 : AdjustableTexels::kSet2, v, in.margin,
                            in.tuned);
      return;
    case 3:
      // Style 3 has no straight set, so grid A receives no lines at all.
      if (lines_b) FillAdjustableProfile(g, AdjustableTexels::kSet1, v, in.margin, in.tuned);
      return;
    default:
      return;
  }
}

constexpr ProfileEntry kAltBLatStyle0[] = {
    {-1, 0, 0, 1471},   {-1, 70, 0, 1519},  {-1, 200, 0, 1573}, {-1, 300, 0, 1630},
    {1, -300, 0, 1630}, {1, -200, 0, 1573}, {1, -70, 0, 1519},  {1, 0, 0, 1471},
};
constexpr ProfileEntry kAltBLongStyle0[] = {
    {0, 0, 0, 6076}, {1, -450, 0, 5954}, {1, -500, 0, 5932}, {1, -1950, 0, 5535}, {1, -2000, 0, 5485},
};
constexpr ProfileEntry kAltBLatStyle2[] = {
    {-1, 0, 1, -8},    {-1, 70, 1, 56}, {-1, 140, 1, 104}, {0, 0, 1, 144},
    {1, -140, 1, 104}, {1, -70, 1, 56}, {1, 0, 1, -8},
};
constexpr ProfileEntry kAltBLongStyle2[] = {
    {1, 0, 0, 6710}, {1, -430, 0, 6670}, {1, -500, 0, 6606}, {1, -1930, 0, 6574}, {1, -2000, 0, 6510},
};
constexpr ProfileEntry kAltBLatStyle13[] = {
    {-1, 0, 0, 1784},   {-1, 70, 0, 1848}, {-1, 140, 0, 1891}, {0, 0, 0, 1892},
    {1, -140, 0, 1891}, {1, -70, 0, 1848}, {1, 0, 0, 1784},
};
constexpr ProfileEntry kAltBLongStyle13[] = {
    {1, 0, 0, 7582}, {1, -430, 0, 7542}, {1, -500, 0, 7478}, {1, -1930, 0, 7446}, {1, -2000, 0, 7382},
};

void fill_alt_b(TDPGL& g, const GuideProfileInput& in) {
  const QV_VEHICLE_SPEC& v = *in.spec;
  const float X = v.width / 2 + in.margin, a = -v.rear_overhang;
  if (in.ui_style == 0) {
    add_lateral(g, kAltBLatStyle0, X);
    add_longitudinal(g, kAltBLongStyle0, a);
  } else if (in.ui_style == 2) {
    add_lateral(g, kAltBLatStyle2, X, in.texel_base);
    add_longitudinal(g, kAltBLongStyle2, a);
  } else {
    add_lateral(g, kAltBLatStyle13, X);
    add_longitudinal(g, kAltBLongStyle13, a);
  }
}

// Equal texels at 0 and 3000 hold one atlas row over three metres; the last 100 mm then run
// through 108 rows.
constexpr LongEntry kAltAAlongStyle0[] = {{0, 5178}, {3000, 5178}, {3100, 5070}};
constexpr LongEntry kAltAAlongStyle2[] = {{0, 6579}, {3000, 6629}, {3100, 6677}};
constexpr LongEntry kAltAAlongStyle13[] = {{0, 5618}, {3000, 5668}, {3100, 5716}};
constexpr LongEntry kNarrowAlongStyle0[] = {{0, 5092}, {100, 5178}, {3300, 5178}, {3350, 5092}};
constexpr LongEntry kWheelTrackAlongHd[] = {{0, 5598}, {450, 5616}, {2550, 5698}, {3000, 5716}};
constexpr LongEntry kStaticSideAlongStyle2[] = {{0, 6830}, {3350, 6745}};
constexpr LongEntry kStaticSideAlongStyle13[] = {{0, 5830}, {3350, 5745}};

// The half width follows the tyre: 200 mm gives 60 mm in style 0 and 20 mm in the others.
// width_factor is not read here.
void fill_alt_a(TDPGL& g, const GuideProfileInput& in) {
  const float TW = in.spec->tire_width, d = in.direction;
  if (in.ui_style == 0) {
    add_narrow_pair(g, 0.3f * TW, 1767, 1778);
    add_along(g, kAltAAlongStyle0, d);
  } else if (in.ui_style == 2) {
    add_narrow_pair(g, 0.1f * TW, 244, 261);
    add_along(g, kAltAAlongStyle2, d);
  } else {
    add_narrow_pair(g, 0.1f * TW, 374, 391);
    add_along(g, kAltAAlongStyle13, d);
  }
}

// With the default factor of 0.2 and a 200 mm tyre the half width is 48 mm in style 0 and 40 mm
// otherwise.
void fill_wheel_track(TDPGL& g, const GuideProfileInput& in) {
  const float TW = in.spec->tire_width, d = in.direction, k = in.width_factor;
  if (in.ui_style == 0) {
    add_narrow_pair(g, k * 1.2f * TW, 1761, 1778);
    add_along(g, kNarrowAlongStyle0, d);
  } else {
    add_narrow_pair(g, k * TW, 374, 391);
    add_along(g, kWheelTrackAlongHd, d);
  }
}

void fill_static_side(TDPGL& g, const GuideProfileInput& in) {
  const float TW = in.spec->tire_width, d = in.direction, k = in.width_factor;
  if (in.ui_style == 0) {
    add_narrow_pair(g, k * 1.2f * TW, 1761, 1778);
    add_along(g, kNarrowAlongStyle0, d);
  } else if (in.ui_style == 2) {
    add_narrow_pair(g, k * TW, 184, 201);
    add_along(g, kStaticSideAlongStyle2, d);
  } else {
    add_narrow_pair(g, k * TW, 374, 391);
    add_along(g, kStaticSideAlongStyle13, d);
  }
}

// Styles 1 and 3: the bar follows the host's offsets, width and distance-line width.
void fill_adjustable_axle(TDPGL& g, const QV_VEHICLE_SPEC& v, float d, GuideLineParams* tuned) {
  // Without a live record this local one takes its place, and a default written into it below is
  // dropped on return.
  GuideLineParams untuned;
  GuideLineParams& live = tuned ? *tuned : untuned;
  DefaultGuideLineParams().distance_line_width = 30;
  float c2 = v.width / 2, p = -100, q = -130, centre = 0, extra = 0;
  if (live.enable) {
    p = live.offset_y - 100;
    q = live.offset_y - 130;
    centre = live.offset_x;
    // A host width of 3000 is neutral; 3200 moves each end of the bar out by 100 mm.
    c2 = v.width / 2 + (live.width - 3000) / 2;
    extra = live.distance_line_width - 30;
  } else if (live.distance_line_width < 0) {
    // This field has its own never-set mark because the wide profile does not write it; the bar
    // has to fill it in itself.
    live.distance_line_width = 30;
  }
  float base = -v.rear_overhang;
  if (d > 0) {
    // Forward, the offsets change sign and the base becomes the front bumper: length 4800 and
    // overhang 1000 put it at 3800.
    p = -p;
    q = -q;
    base = v.length - v.rear_overhang;
  }
  AddGuideProfilePoint(&g.lateral, centre - c2 - 70, 56, g.texel_scale_u);
  AddGuideProfilePoint(&g.lateral, centre + c2 + 70, 88, g.texel_scale_u);
  AddGuideProfilePoint(&g.longitudinal, base + p, 6462, g.texel_scale_v);
  AddGuideProfilePoint(&g.longitudinal, base + q - extra, 6510, g.texel_scale_v);
}

void fill_axle(TDPGL& g, const GuideProfileInput& in) {
  const QV_VEHICLE_SPEC& v = *in.spec;
  if (in.ui_style == 1 || in.ui_style == 3) return fill_adjustable_axle(g, v, in.direction, in.tuned);
  const bool forward = in.direction > 0;
  // Length 4800 and overhang 1000 give a bar from 3900 to 3930 forward and from -1100 to -1130
  // rearward.
  const float c = forward ? v.length - v.rear_overhang : -v.rear_overhang, sign = forward ? 1.0f : -1.0f;
  const bool style0 = in.ui_style == 0;
  add_narrow_pair(g, v.width / 2 + 70, style0 ? 1534 : 56, style0 ? 1566 : 88);
  AddGuideProfilePoint(&g.longitudinal, c + 100 * sign, style0 ? 5384 : 6422, g.texel_scale_v);
  AddGuideProfilePoint(&g.longitudinal, c + 130 * sign, style0 ? 5432 : 6470, g.texel_scale_v);
}

}  // namespace

TDPGL& GuideGridObject(GuideGrid grid) {
  // The grids are built on the first call and live until the process ends. A value outside the
  // array answers grid 0.
  static TDPGL grids[kGuideGridCount];
  const int i = (int)grid;
  return grids[i >= 0 && i < kGuideGridCount ? i : 0];
}

void FillAdjustableProfile(TDPGL& g, AdjustableTexels set, const QV_VEHICLE_SPEC& spec, float margin,
                           GuideLineParams* tuned) {
  GuideLineParams untuned;
  const AdjustableShape a = adjustable_shape(spec, margin, tuned ? *tuned : untuned);
  const AdjustableTexelSet& t = set == AdjustableTexels::kSet1 ? kTexelSet1 : kTexelSet2;
  const bool centre_line = set == AdjustableTexels::kSet1;
  const float left = a.h - a.c, right = a.h + a.c;
  const float lateral[9] = {left,        left + a.e,  left + a.g, left + a.g + 1, a.h, right - a.g - 1,
                            right - a.g, right - a.e, right};
  // i counts positions and texel counts stored values. Set 2 skips position 4, so its fifth texel
  // belongs to position 5; a single index would shift the right side by one.
  for (int i = 0, texel = 0; i < 9; ++i) {
    if (i == 4 && !centre_line) continue;
    AddGuideProfilePoint(&g.lateral, lateral[i], t.lateral[texel++], g.texel_scale_u);
  }
  // A is the bumper line moved by the start offset. With an overhang of 1000 and the default shape
  // the lines run from -1000 to -4000 at the places of style 2's tables. The line width enters
  // only at the first, second and sixth mark, and the 60 mm distances stay fixed under any tuning.
  const float A = a.f - spec.rear_overhang, s = a.s, e = a.e;
  const float along[17] = {a.f,
                           A,
                           A - 60,
                           A - s + e,
                           A - s,
                           A - s - 60,
                           A - 2 * s + e,
                           A - 2 * s,
                           A - 2 * s - 60,
                           A - 3 * s,
                           A - 3 * s - 60,
                           A - 4 * s,
                           A - 4 * s - 60,
                           A - 5 * s,
                           A - 5 * s - 60,
                           A - 6 * s + e,
                           A - 6 * s};
  for (int i = 0; i < 17; ++i)
    AddGuideProfilePoint(&g.longitudinal, along[i], t.longitudinal[i], g.texel_scale_v);
}

void FillGuideProfile(TDPGL& grid, GuideGrid which, const GuideProfileInput& in) {
  // A missing description leaves the grid untouched. The build's own profile has the first say,
  // and its true ends the work even where it added nothing, as for the straight set in style 3.
  if (!in.spec || FillBuildGuideProfile(grid, which, in)) return;
  switch (which) {
    case GuideGrid::kRearA:
      return fill_rear(grid, false, in);
    case GuideGrid::kRearB:
      return fill_rear(grid, true, in);
    case GuideGrid::kAltA:
      return fill_alt_a(grid, in);
    case GuideGrid::kAltB:
      return fill_alt_b(grid, in);
    case GuideGrid::kWheelTrack:
      return fill_wheel_track(grid, in);
    case GuideGrid::kStaticSide:
      return fill_static_side(grid, in);
    case GuideGrid::kAxle:
      return fill_axle(grid, in);
    default:
      return;
  }
}

int32_t BuildGuideGrid(TDPGL& grid, GuideGrid which, const GuideProfileInput& in, float atlas_width,
                       float atlas_height) {
  // The order matters: Clear drops the old lines, the scales must stand before the profile because
  // each point is added with one of them, and the subdivision needs the finished lists.
  grid.Clear();
  grid.texel_scale_u = atlas_width > 0 ? 1 / atlas_width : 0;
  grid.texel_scale_v = atlas_height > 0 ? 1 / atlas_height : 0;
  FillGuideProfile(grid, which, in);
  return grid.SetMaxEdge(100, 100);
}
