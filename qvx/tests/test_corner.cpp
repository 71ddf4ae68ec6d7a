/*
 * Checks corner refinement and the stages around it, namely patch sampling, derivative filtering,
 * ring offsets and the crossing test, on pictures whose right answer is known. The refinement
 * tests render a checkerboard crossing at a chosen position, start a point away from it and
 * compare where the point ends up. The sampler and the filter are compared with their formulas
 * written out in the tests, some of them bit for bit. Functions write points, status entries and
 * results in place, so outputs are preloaded with marker values that show whether something was
 * written. Random input comes from fixed seeds, so a failure repeats with the same pictures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "checker_render.h"
#include "log_capture.h"
#include "qvx/image/qvx_corner.h"

using namespace qv;
using checker_test::Checker;
using checker_test::render;

namespace {

constexpr double kDeg = M_PI / 180.0;

// A tightly packed grey picture, pixel step 1 and row step w. It is filled by brace
// initialisation, so the order w, h, px must stay, and px must hold w * h bytes because nothing
// here checks it.
struct Plane {
  int w, h;
  std::vector<uint8_t> px;
  size2_i16 size() const { return {int16_t(w), int16_t(h)}; }
  vec2_i16 stride() const { return {1, int16_t(w)}; }
};

// The rendered crossing lies at c.cx, c.cy with pixel centres at whole coordinates, which lets
// tests compare refined points with c directly.
Plane make_plane(const Checker& c, int w, int h) { return {w, h, render(c, w, h)}; }

// The pattern corner search's settings: window 7, 7, zero zone 1, 1, movement threshold 0.001.
const term_criteria kPatternSearch = {QV_TERM_EPS, 0, 0.001f};

// Runs the refinement with a square half window hw and a square zero zone zz, where -1 switches
// the zone off. The points are overwritten in place, the answer is the number of accepted points,
// and status may be null.
int refine(const Plane& p, vec2_f32* pts, int n, int hw, int zz, const term_criteria& tc, int8_t* status) {
  return FindCornerSubPix(p.px.data(), p.size(), p.stride(), pts, n, {int16_t(hw), int16_t(hw)},
                          {int16_t(zz), int16_t(zz)}, &tc, status);
}

// Corners at sub-pixel positions over several grid angles, skews and blurs; every point is
// started away from the truth, inside the half window.
double rms_error(double noise, int* rejected) {
  // Angles in degrees: the direction of the first grid axis and the angle from it to the second,
  // so {10, 70} puts the axes at 10 and 80 degrees.
  struct Pose {
    double axis1, between;
  };
  const Pose poses[] = {{0, 90}, {17, 90}, {30, 90}, {45, 90}, {62, 90}, {10, 70}, {-25, 110}, {40, 60}};
  const double blurs[] = {0.0, 0.8, 1.5};
  // Offsets from the true corner. The longest is {0.4, 2.5}, about 2.53 px, well within the half
  // window of 7.
  const vec2_f32 starts[] = {{1.6f, -1.1f}, {-2.2f, 0.7f}, {0.4f, 2.5f}};
  // One generator runs through the whole function, so adding or reordering poses or blurs shifts
  // the corner positions of the pictures that follow.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> frac(0.0, 1.0);
  double sum = 0;
  int n = 0;
  *rejected = 0;
  for (const Pose& pose : poses)
    for (double blur : blurs) {
      Checker c;
      c.cx = 40 + frac(rng);
      c.cy = 38 + frac(rng);
      c.axis1 = pose.axis1 * kDeg;
      c.axis2 = (pose.axis1 + pose.between) * kDeg;
      c.blur = blur;
      c.noise = noise;
      // n grows by three per picture, one for each start, so the noise seeds run 1000, 1003, 1006
      // and no two pictures share one.
      c.seed = uint32_t(1000 + n);
      // The squares keep their default side of 30 px, so the neighbouring grid corners stay far
      // outside the 7 px half window around the corner near (40, 38).
      Plane p = make_plane(c, 80, 80);
      for (const vec2_f32& s : starts) {
        vec2_f32 pt = {float(c.cx) + s.x, float(c.cy) + s.y};
        int8_t st = 0;
        // The count and the status must agree on acceptance; st starts at 0, so a 1 can come only
        // from the call.
        if (refine(p, &pt, 1, 7, 1, kPatternSearch, &st) != 1 || st != 1) ++*rejected;
        // A rejected point still enters the sum with whatever position it holds. Left at its first
        // start it would add 1.6² + 1.1² = 3.77, so rejections raise the error as well as the
        // counter.
        const double dx = pt.x - c.cx, dy = pt.y - c.cy;
        sum += dx * dx + dy * dy;
        ++n;
      }
    }
  // The mean is over points, not coordinates: 8 poses, 3 blurs and 3 starts make n = 72, and each
  // term is a squared distance.
  return std::sqrt(sum / n);
}

}  // namespace

TEST(CornerSubPix, FindsRenderedCornersToSubPixelAccuracy) {
  struct Case {
    double noise, limit;
  };
  // Limits are in pixels. Noise with a sigma of 3 grey levels is allowed twice the error of the
  // clean pictures.
  for (const Case& k : {Case{0.0, 0.05}, Case{3.0, 0.1}}) {
    int rejected = 0;
    const double rms = rms_error(k.noise, &rejected);
    EXPECT_EQ(rejected, 0) << "noise " << k.noise;
    EXPECT_LT(rms, k.limit) << "noise " << k.noise;
    // Puts the measured error into the test report, so a drift below the limit can be seen too.
    RecordProperty(k.noise > 0 ? "rms_noisy" : "rms_clean", std::to_string(rms));
  }
}

TEST(CornerSubPix, RejectedPointsKeepTheirCoordinates) {
  Checker c;
  c.cx = 30.3;
  c.cy = 30.6;
  c.blur = 0.7;
  Plane p = make_plane(c, 64, 64);
  // [0] converges on the corner 4.5 px away, farther than the half window 4: rejected.
  // [1] sits so close to the left border that its patch cannot be sampled: rejected, not
  //     refined on whatever the patch buffer held. [2] the same at the top border.
  // [3] an ordinary start near the corner: accepted.
  vec2_f32 pts[4] = {{34.8f, 30.9f}, {3.5f, 30.6f}, {30.3f, 2.25f}, {31.2f, 29.9f}};
  // refine writes into pts, so the starting coordinates have to be copied before the call.
  const vec2_f32 before[4] = {pts[0], pts[1], pts[2], pts[3]};
  // Starting at -1 makes a written 0 (rejected) distinguishable from an entry that was never set.
  // These points are still processed, so -1 on entry does not exclude a point.
  int8_t status[4] = {-1, -1, -1, -1};
  EXPECT_EQ(refine(p, pts, 4, 4, -1, {QV_TERM_EPS, 0, 0.0001f}, status), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(status[i], 0) << i;
    // Compares the bytes of the point: a rejected point must get back its exact start, not a value
    // that is merely close to it.
    EXPECT_EQ(std::memcmp(&pts[i], &before[i], sizeof pts[i]), 0) << i;
  }
  EXPECT_EQ(status[3], 1);
  EXPECT_NEAR(pts[3].x, 30.3, 0.1);
  EXPECT_NEAR(pts[3].y, 30.6, 0.1);
}

TEST(CornerSubPix, CornerNearRightAndBottomEdgeIsRefinedOnClampedSamples) {
  // The patch reaches past the last column and row; the last ones stand in for what lies beyond.
  Checker c;
  c.cx = 56.4;
  c.cy = 57.7;
  c.blur = 0.8;
  Plane p = make_plane(c, 64, 64);
  // The start is 0.6 px off in x and 0.7 px off in y, so it would fail both checks below if the
  // point were accepted without being moved.
  vec2_f32 pt = {57.0f, 57.0f};
  int8_t st = 0;
  EXPECT_EQ(refine(p, &pt, 1, 3, 1, {QV_TERM_EPS, 0, 0.001f}, &st), 1);
  EXPECT_NEAR(pt.x, c.cx, 0.1);
  EXPECT_NEAR(pt.y, c.cy, 0.1);
}

TEST(CornerSubPix, ArgumentChecksWarnAndAnswerZero) {
  std::vector<uint8_t> img(64 * 64, 128);
  vec2_f32 pt = {20, 20};
  const term_criteria tc = {QV_TERM_EPS, 0, 0.001f};
  // One bad argument per case, apart from the null points, which come with count 0. That pairing
  // fixes the order of the checks: null points warn even when there is nothing to refine, whereas
  // count 0 with valid points answers 0 silently.
  struct Case {
    const char* what;
    bool null_points;
    int count;
    int hw;
    int w, h;
    const char* warning;  // null: no line at all
  };
  // A half window hw needs 2 * hw + 1 + 4 pixels in each direction, so hw = 3 needs 11 and a side
  // of 10 is refused.
  const Case cases[] = {
      {"null points, count 0", true, 0, 3, 64, 64, "NullPtr"},
      {"negative count", false, -1, 3, 64, 64, "BadSize"},
      {"count 0", false, 0, 3, 64, 64, nullptr},
      {"window 0", false, 1, 0, 64, 64, "BadSize"},
      {"image narrower than window + 4", false, 1, 3, 10, 11, "BadSize"},
      {"image shorter than window + 4", false, 1, 3, 11, 10, "BadSize"},
  };
  for (const Case& k : cases) {
    // A fresh capture for each case, so the line counts below belong to this call alone.
    qvx_test::LogCapture log;
    const int r = FindCornerSubPix(img.data(), {int16_t(k.w), int16_t(k.h)}, {1, int16_t(k.w)},
                                   k.null_points ? nullptr : &pt, k.count, {int16_t(k.hw), int16_t(k.hw)},
                                   {1, 1}, &tc, nullptr);
    EXPECT_EQ(r, 0) << k.what;
    if (k.warning) {
      // Must be an ASSERT: records()[0] is read next and needs an entry to exist.
      ASSERT_EQ(log.size(), 1u) << k.what << "\n" << log.dump();
      const auto rec = log.records()[0];
      EXPECT_EQ(rec.level, '!') << k.what;
      EXPECT_EQ(rec.message, k.warning) << k.what;
      EXPECT_EQ(rec.function, "FindCornerSubPix") << k.what;
    } else {
      EXPECT_EQ(log.size(), 0u) << k.what << "\n" << log.dump();
    }
  }
  // The smallest image a half window of 3 allows is 11 x 11.
  qvx_test::LogCapture log;
  vec2_f32 q = {5, 5};
  // The picture is uniform, so the point is accepted where it stands; what matters here is that a
  // size exactly at the limit passes without a log line.
  EXPECT_EQ(FindCornerSubPix(img.data(), {11, 11}, {1, 11}, &q, 1, {3, 3}, {1, 1}, &tc, nullptr), 1);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST(CornerSubPix, UnknownCriteriaTypeWarnsAndStillRefines) {
  Checker c;
  c.cx = 30.4;
  c.cy = 29.8;
  c.blur = 0.8;
  Plane p = make_plane(c, 64, 64);
  qvx_test::LogCapture log;
  // Starts 0.6 and 0.7 px off the corner, more than the 0.05 allowed below, so a call that warned
  // and then gave up would fail.
  vec2_f32 pt = {31.0f, 30.5f};
  EXPECT_EQ(refine(p, &pt, 1, 5, -1, {7, 0, 0.0f}, nullptr), 1);
  EXPECT_TRUE(log.contains('!', "BadFlag")) << log.dump();
  EXPECT_NEAR(pt.x, c.cx, 0.05);
  EXPECT_NEAR(pt.y, c.cy, 0.05);
}

TEST(CornerSubPix, IterationLimitIsClampedToOneAndHundred) {
  Checker c;
  c.cx = 30.45;
  c.cy = 29.7;
  c.blur = 1.2;
  c.noise = 2;
  Plane p = make_plane(c, 64, 64);
  // Each run starts from the same point on the same picture, so two results differ only through
  // the criteria and can be compared byte for byte. The start is about 2.6 px right of the corner
  // and 2.2 px above it, within the half window of 4.
  auto run = [&](term_criteria tc) {
    vec2_f32 pt = {33.0f, 27.5f};
    refine(p, &pt, 1, 4, -1, tc, nullptr);
    return pt;
  };
  const vec2_f32 none = run({QV_TERM_COUNT, 0, 0.0f});
  const vec2_f32 one = run({QV_TERM_COUNT, 1, 0.0f});
  const vec2_f32 two = run({QV_TERM_COUNT, 2, 0.0f});
  EXPECT_EQ(std::memcmp(&none, &one, sizeof none), 0) << "max_iter 0 runs one iteration";
  // Shows that a second iteration still moves the point. Without this, the equality of limits 0
  // and 1 would also hold for a limit that had no effect.
  EXPECT_NE(std::memcmp(&one, &two, sizeof one), 0);
  // Limit 0 has to move the point off its start, which tells one iteration from none.
  EXPECT_NE(none.x, 33.0f);
  const vec2_f32 many = run({QV_TERM_BOTH, 500, 0.0f});
  const vec2_f32 hundred = run({QV_TERM_BOTH, 100, 0.0f});
  EXPECT_EQ(std::memcmp(&many, &hundred, sizeof many), 0) << "at most 100 iterations";
}

TEST(CornerSubPix, ZeroZoneOnlyWhenSmallerThanWindow) {
  Checker c;
  c.cx = 30.2;
  c.cy = 31.3;
  c.axis1 = 20 * kDeg;
  c.axis2 = 95 * kDeg;
  c.blur = 1.0;
  c.noise = 3;
  Plane p = make_plane(c, 64, 64);
  // Calls the function directly because refine can only pass a square zone, while the first run
  // below needs different sides.
  auto run = [&](int zw, int zh) {
    vec2_f32 pt = {31.0f, 30.0f};
    FindCornerSubPix(p.px.data(), p.size(), p.stride(), &pt, 1, {4, 4}, {int16_t(zw), int16_t(zh)},
                     &kPatternSearch, nullptr);
    return pt;
  };
  // One negative side is enough to switch the zone off, even though the other side is 0.
  const vec2_f32 off = run(-1, 0);
  const vec2_f32 whole = run(4, 4);   // as large as the window: zeroes nothing
  const vec2_f32 centre = run(0, 0);  // the centre weight only
  EXPECT_EQ(std::memcmp(&off, &whole, sizeof off), 0);
  // Leaving out the centre weight must change the result's bits, yet by no more than 0.05 px. The
  // first check proves the zone is applied, the next two that it hardly moves the corner.
  EXPECT_NE(std::memcmp(&off, &centre, sizeof off), 0);
  EXPECT_NEAR(centre.x, off.x, 0.05);
  EXPECT_NEAR(centre.y, off.y, 0.05);
}

TEST(CornerSubPix, SkippedPointsAreNeitherTouchedNorCounted) {
  std::vector<uint8_t> flat(40 * 40, 90);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  vec2_f32 pts[4] = {{20.5f, 20.25f}, {10.0f, 30.0f}, {nan, 15.0f}, {12.0f, nan}};
  // Entry 0 comes in as already accepted, entry 1 is open, and entries 2 and 3 each have a NaN
  // coordinate. The NaN entries must keep their -3 and 0, so the two values differ to show that
  // neither is overwritten.
  int8_t status[4] = {1, 0, -3, 0};
  const term_criteria tc = {QV_TERM_EPS, 0, 0.001f};
  // A flat patch has no gradient structure: the point stays and is accepted.
  EXPECT_EQ(FindCornerSubPix(flat.data(), {40, 40}, {1, 40}, pts, 4, {3, 3}, {1, 1}, &tc, status), 1);
  // Entries 0 and 1 both end at 1 although the call answers 1: entry 1 went from 0 to 1 here,
  // while entry 0 arrived as 1 and is not counted again.
  EXPECT_EQ(status[0], 1);
  EXPECT_EQ(pts[0].x, 20.5f);
  EXPECT_EQ(pts[0].y, 20.25f);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(pts[1].x, 10.0f);
  EXPECT_EQ(pts[1].y, 30.0f);
  EXPECT_EQ(status[2], -3);
  EXPECT_EQ(status[3], 0);
  // A NaN compares unequal to itself, so EXPECT_EQ could not confirm that the coordinate was left
  // alone.
  EXPECT_TRUE(std::isnan(pts[2].x));
  EXPECT_EQ(pts[3].x, 12.0f);

  // Without a status array every point of a uniform image is accepted unchanged.
  vec2_f32 grid[3] = {{8, 8}, {20.5f, 17.75f}, {31, 31}};
  EXPECT_EQ(FindCornerSubPix(flat.data(), {40, 40}, {1, 40}, grid, 3, {3, 3}, {1, 1}, &tc, nullptr), 3);
  EXPECT_EQ(grid[1].x, 20.5f);
  EXPECT_EQ(grid[1].y, 17.75f);
}

TEST(RectSubPix, BilinearPatchWithRefusalAndEdgeClamping) {
  // 6 x 5 ramp: I(x, y) = 10 x + 40 y
  const int W = 6, H = 5;
  // The largest value is 10 * 5 + 40 * 4 = 210, so the ramp fits a byte without wrapping.
  std::vector<uint8_t> img(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img[y * W + x] = uint8_t(10 * x + 40 * y);
  // Clamps to the last column and row but not to the first ones, since a patch that starts left of
  // or above the picture is refused before it is sampled.
  auto I = [&](int x, int y) { return float(img[std::min(y, H - 1) * W + std::min(x, W - 1)]); };
  struct Case {
    const char* what;
    float cx, cy;
    int pw, ph;
    int answer;
  };
  // The patch starts at centre - (size - 1) / 2. Centre 4.6 with width 3 gives columns 3.6, 4.6
  // and 5.6; the last blends column 5 with column 6, which is read as 5 again. Centre 0.5 with
  // width 3 starts at -0.5 and is refused.
  const Case cases[] = {
      {"integer centre: the pixels themselves", 2.0f, 2.0f, 3, 3, 1},
      {"half-pixel centre", 2.5f, 1.5f, 2, 2, 1},
      {"fractional centre", 2.3f, 1.8f, 3, 3, 1},
      {"past the right edge", 4.6f, 1.0f, 3, 1, 1},
      {"past the bottom edge", 2.0f, 3.7f, 1, 3, 1},
      {"starts left of the image", 0.5f, 2.0f, 3, 3, 0},
      {"starts above the image", 2.0f, 0.9f, 3, 3, 0},
      {"empty patch", 2.0f, 2.0f, 0, 3, 0},
      {"NaN centre", std::numeric_limits<float>::quiet_NaN(), 2.0f, 1, 1, 0},
  };
  for (const Case& k : cases) {
    // Room for 4 x 4 floats, with rows 4 floats apart whatever the patch width; -7 cannot come
    // from the ramp, so it marks untouched elements.
    std::vector<float> dst(16, -7.0f);
    const int r = get_rect_sub_pix(img.data(), W, {W, H}, dst.data(), 4 * int(sizeof(float)),
                                   {int16_t(k.pw), int16_t(k.ph)}, {k.cx, k.cy});
    EXPECT_EQ(r, k.answer) << k.what;
    if (!r) {
      for (float v : dst) EXPECT_EQ(v, -7.0f) << k.what << ": nothing written";
      continue;
    }
    const float x0 = k.cx - (k.pw - 1) * 0.5f, y0 = k.cy - (k.ph - 1) * 0.5f;
    for (int row = 0; row < k.ph; ++row)
      for (int col = 0; col < k.pw; ++col) {
        const float sx = x0 + col, sy = y0 + row;
        const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
        const float a = sx - ix, b = sy - iy;
        const float want = (1 - a) * (1 - b) * I(ix, iy) + a * (1 - b) * I(ix + 1, iy) +
                           (1 - a) * b * I(ix, iy + 1) + a * b * I(ix + 1, iy + 1);
        // The tolerance covers the sampler's smallest horizontal fraction of 0.0001: at a whole
        // centre it shifts the value by 10 * 0.0001 = 0.001 on this ramp.
        EXPECT_NEAR(dst[row * 4 + col], want, 0.02f) << k.what << " at " << col << "," << row;
      }
  }
}

// The patch and the difference passes give the bits of their formulas written out here one
// float at a time (left to right, no fused multiply-add), at every width around the vector
// width, at unaligned rows and centres, inside the picture and at its right and bottom edges,
// and next to NaNs for the horizontal difference.
TEST(RectSubPix, PatchAndDifferencesGiveTheBitsOfTheirFormulas) {
  std::mt19937 rng(41);
  const int W = 70, H = 40;
  std::vector<uint8_t> img(size_t(W) * H);
  for (auto& v : img) v = uint8_t(rng());
  std::uniform_real_distribution<float> unit(0, 1);
  auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
  for (int n = 0; n < 400; ++n) {
    // Widths cycle through 1 to 23, so vector loops meet every remainder; heights are drawn from 1
    // to 13.
    const int pw = 1 + n % 23, ph = 1 + int(rng() % 13);
    // patches inside, or reaching past the right or bottom edge
    const float x0 = unit(rng) * float(n % 3 == 1 ? W - 1 : W - pw - 1);
    // By default the start leaves room for the patch and its extra tap: with width 23, x0 stays
    // below 70 - 23 - 1 = 46. Every third case lets x0 go up to the last column, and another third
    // does the same for y0 and the last row.
    const float y0 = unit(rng) * float(n % 3 == 2 ? H - 1 : H - ph - 1);
    const float cx = x0 + float(pw - 1) * 0.5f, cy = y0 + float(ph - 1) * 0.5f;
    const int step = pw + 1 + n % 3;  // rows of the patch not a multiple of four floats
    std::vector<float> dst(size_t(step) * ph + 1, -7.0f);
    float* out = dst.data() + 1;  // nor aligned
    ASSERT_EQ(get_rect_sub_pix(img.data(), W, {W, H}, out, step * int(sizeof(float)),
                               {int16_t(pw), int16_t(ph)}, {cx, cy}),
              1);
    // The start is recomputed from the centre instead of reusing x0 and y0: adding and subtracting
    // half the size can round, and the bits are only comparable when both sides begin from the
    // same float.
    const float px0 = cx - float(pw - 1) * 0.5f, py0 = cy - float(ph - 1) * 0.5f;
    const int ix = int(px0), iy = int(py0);
    // The horizontal fraction is raised to at least 0.0001 but the vertical one is not. At a whole
    // px0 the left taps therefore weigh 0.9999 rather than 1, which shows in the bits.
    const float a = std::max(px0 - float(ix), 0.0001f), b = py0 - float(iy);
    const float w00 = (1.0f - a) * (1.0f - b), w01 = a * (1.0f - b), w10 = (1.0f - a) * b, w11 = a * b;
    auto I = [&](int x, int y) {
      return float(img[size_t(std::min(y, H - 1)) * W + size_t(std::min(x, W - 1))]);
    };
    for (int r = 0; r < ph; ++r)
      for (int c = 0; c < pw; ++c) {
        // The order of the four terms is part of the expectation, because float addition in
        // another order can round differently.
        const float want = w00 * I(ix + c, iy + r) + w01 * I(ix + c + 1, iy + r) +
                           w10 * I(ix + c, iy + r + 1) + w11 * I(ix + c + 1, iy + r + 1);
        ASSERT_EQ(bits(out[r * step + c]), bits(want)) << "case " << n << " at " << c << "," << r;
      }
    // The filter requires more than two columns and rows; smaller patches end their case here.
    if (pw < 3 || ph < 3) continue;
    // the differences of the patch, with a NaN placed in some patches
    if (n % 4 == 0) out[int(rng() % unsigned(ph)) * step + int(rng() % unsigned(pw))] = NAN;
    static const float kDiff[3] = {-1.0f, 0.0f, 1.0f};
    std::vector<float> hx(dst.size(), -9.0f), vy(dst.size(), -9.0f);
    corner_derivative_filter(out, step * 4, hx.data(), step * 4, {int16_t(pw), int16_t(ph)}, kDiff, nullptr,
                             nullptr);
    corner_derivative_filter(out, step * 4, vy.data(), step * 4, {int16_t(pw), int16_t(ph)}, nullptr, kDiff,
                             nullptr);
    for (int r = 0; r < ph; ++r)
      for (int c = 0; c + 2 < pw; ++c) {
        const float l = out[r * step + c], rr = out[r * step + c + 2];
        // The horizontal pass turns a NaN on either side into +0.0, while the vertical pass below
        // lets it through.
        const float want = std::isnan(l) || std::isnan(rr) ? 0.0f : rr - l;
        ASSERT_EQ(bits(hx[size_t(r * step + c)]), bits(want)) << "case " << n;
        // The vertical difference exists for two rows fewer, whereas the horizontal pass alone
        // fills every row.
        if (r + 2 < ph) {
          const float v = out[(r + 2) * step + c] - out[r * step + c];
          // Whether the result is a NaN is compared instead of its bits, as the sign and payload
          // of a computed NaN are not fixed.
          ASSERT_TRUE(std::isnan(v) ? std::isnan(vy[size_t(r * step + c)])
                                    : bits(vy[size_t(r * step + c)]) == bits(v))
              << "case " << n;
        }
      }
  }
}

TEST(DerivativeFilter, PassesKernelsAndDifferences) {
  // 5 x 4 source with a row step of 6 floats
  const int W = 5, H = 4, S = 6;
  float src[H * S];
  // Fills the sixth column too, which lies outside the width of 5. The values are small whole
  // numbers, so differences and weighted sums are exact in float and EXPECT_EQ is allowed. The
  // horizontal difference is 4x + 4 + 2y, so a wrong column or row shows up.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < S; ++x) src[y * S + x] = float(x * x + 3 * y * y + x * y);
  auto at = [&](int x, int y) { return src[y * S + x]; };
  const float diff[3] = {-1, 0, 1}, smooth[3] = {1, 2, 1};
  float dst[H * S], buf[S];

  std::fill(std::begin(dst), std::end(dst), -99.0f);
  corner_derivative_filter(src, S * 4, dst, S * 4, {W, H}, diff, nullptr, nullptr);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W - 2; ++x) EXPECT_EQ(dst[y * S + x], at(x + 2, y) - at(x, y)) << x << "," << y;

  std::fill(std::begin(dst), std::end(dst), -99.0f);
  corner_derivative_filter(src, S * 4, dst, S * 4, {W, H}, nullptr, diff, nullptr);
  for (int y = 0; y < H - 2; ++y)
    for (int x = 0; x < W - 2; ++x) EXPECT_EQ(dst[y * S + x], at(x, y + 2) - at(x, y)) << x << "," << y;
  EXPECT_EQ(dst[0 * S + W - 2], -99.0f) << "the vertical pass alone writes width - 2 columns";

  std::fill(std::begin(dst), std::end(dst), -99.0f);
  // With both kernels a row buffer is needed. Each output is the horizontal difference of columns
  // smoothed by 1, 2, 1: at (0, 0) the column sums are 42 for x = 2 and 18 for x = 0, giving 24.
  corner_derivative_filter(src, S * 4, dst, S * 4, {W, H}, diff, smooth, buf);
  for (int y = 0; y < H - 2; ++y)
    for (int x = 0; x < W - 2; ++x) {
      auto v = [&](int xx) { return at(xx, y) + 2 * at(xx, y + 1) + at(xx, y + 2); };
      EXPECT_EQ(dst[y * S + x], v(x + 2) - v(x)) << x << "," << y;
    }

  // The plain horizontal difference gives 0 next to a NaN.
  src[1 * S + 2] = std::numeric_limits<float>::quiet_NaN();
  corner_derivative_filter(src, S * 4, dst, S * 4, {W, H}, diff, nullptr, nullptr);
  EXPECT_EQ(dst[1 * S + 0], 0.0f);
  EXPECT_EQ(dst[1 * S + 2], 0.0f);
  EXPECT_EQ(dst[1 * S + 1], at(3, 1) - at(1, 1));
}

TEST(DerivativeFilterDeathTest, PreconditionsStopWithTheirText) {
  float a[64] = {}, b[64] = {};
  const float k[3] = {-1, 0, 1};
  // The expected texts are regular expressions, hence the escaped bars in the second one. Steps
  // are in bytes: in the last call 12 bytes hold 3 floats, fewer than the width of 16, while the
  // size itself is accepted.
  EXPECT_DEATH(corner_derivative_filter(a, 32, b, 32, {2, 4}, k, nullptr, nullptr),
               "src && dst && src_size.width > 2 && src_size.height > 2");
  EXPECT_DEATH(corner_derivative_filter(a, 32, b, 32, {4, 4}, k, k, nullptr), "buffer \\|\\| !kx \\|\\| !ky");
  EXPECT_DEATH(corner_derivative_filter(a, 12, b, 64, {16, 3}, k, nullptr, nullptr),
               "src_step >= src_size.width && dst_step >= dst_width");
}

TEST(RingOffsets, RingsAreClosedCirclesInRotationalOrder) {
  // The steps describe a quarter circle as the x advance from point to point: 0, 1, 1, 1 leads
  // from x = -3 over -3, -2 and -1 to 0. Four quarters make 16 points.
  const int8_t p3[] = {0, 1, 1, 1};
  int32_t out[32];
  // A null output asks for the number of points, so a caller can size its buffer first.
  EXPECT_EQ(ring_offsets(nullptr, p3, 4, 100, 1), 16);
  ASSERT_EQ(ring_offsets(out, p3, 4, 100, 1), 16);
  const int want[16][2] = {{-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}, {0, 3},  {1, 3},   {2, 2},   {3, 1},
                           {3, 0},  {3, -1}, {2, -2}, {1, -3}, {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], want[k][0] + 100 * want[k][1]) << k;

  struct Ring {
    std::vector<int8_t> steps;
    int radius;
  };
  const Ring rings[] = {{{0, 1, 0, 1, 1, 1}, 4}, {{0, 1, 0, 1, 1, 1, 1}, 5}, {{0, 1, 0, 1, 1, 1, 1, 1}, 6}};
  for (const Ring& r : rings) {
    const int m = int(r.steps.size());
    // pixel step 1000 and row step 1 keep x and y apart in one offset
    ASSERT_EQ(ring_offsets(out, r.steps.data(), m, 1, 1000), 4 * m);
    auto xy = [&](int k) {
      const int o = out[k];
      // Undoes offset = 1000 * x + y. C++ remainders take the sign of the dividend, so the shift
      // by 1500 brings y back into -500 to 499: the point (4, -1) is stored as 3999, whose
      // remainder 999 becomes 499 and then -1, leaving x = 4.
      const int y = ((o % 1000) + 1500) % 1000 - 500;
      return std::pair<int, int>((o - y) / 1000, y);
    };
    EXPECT_EQ(xy(0), std::make_pair(-r.radius, 0));
    for (int k = 0; k < 4 * m; ++k) {
      auto [x, y] = xy(k);
      // The index wraps after the last point, so the step back to the first one is checked too and
      // the ring has to close.
      auto [nx, ny] = xy((k + 1) % (4 * m));
      EXPECT_LE(std::abs(nx - x), 1) << "radius " << r.radius << " step " << k;
      EXPECT_LE(std::abs(ny - y), 1) << "radius " << r.radius << " step " << k;
      EXPECT_NEAR(std::hypot(x, y), r.radius, 0.8) << "radius " << r.radius << " point " << k;
      if (k > 0 && k <= m) {
        EXPECT_GE(y, 0) << "first quarter runs downwards on the left";
        EXPECT_LE(x, 0);
      }
    }
  }
}

namespace {

// Squares of 100 px are larger than the 40 x 40 pictures used here, so one crossing is visible and
// no second corner can disturb the ring.
Plane sharp_crossing(int w, int h, double cx, double cy, double angle_deg, double dark, double bright) {
  Checker c;
  c.cx = cx;
  c.cy = cy;
  c.axis1 = angle_deg * kDeg;
  c.axis2 = (angle_deg + 90) * kDeg;
  c.square = 100;
  c.dark = dark;
  c.bright = bright;
  return make_plane(c, w, h);
}

// Pixel x belongs to the dark side when x < x_edge, so an edge at 20 makes column 20 the first
// bright one.
Plane straight_edge(int w, int h, double x_edge) {
  Plane p{w, h, std::vector<uint8_t>(size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.px[y * w + x] = x < x_edge ? 30 : 220;
  return p;
}

// A dark disc on a bright ground without anti-aliasing; a pixel exactly at the radius is bright.
Plane disk(int w, int h, double cx, double cy, double radius) {
  Plane p{w, h, std::vector<uint8_t>(size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.px[y * w + x] = std::hypot(x - cx, y - cy) < radius ? 20 : 230;
  return p;
}

}  // namespace

TEST(XCornerRing, AnswersOneOnlyForCrossings) {
  struct Case {
    const char* what;
    Plane plane;
    vec2_f32 at;
    int answer;
  };
  const Case cases[] = {
      {"crossing", sharp_crossing(40, 40, 20, 20, 0, 30, 220), {20, 20}, 1},
      {"rotated crossing", sharp_crossing(40, 40, 20.3, 19.6, 30, 30, 220), {20.3f, 19.6f}, 1},
      {"crossing beside the pixel", sharp_crossing(40, 40, 20.5, 20.5, 12, 30, 220), {20.9f, 20.1f}, 1},
      {"straight edge through the point", straight_edge(40, 40, 20), {20, 20}, 0},
      {"blob covering the ring", disk(40, 40, 20, 20, 12), {20, 20}, 0},
      {"blob edge through the ring", disk(40, 40, 29, 20, 8), {20, 20}, 0},
      {"small blob on the ring", disk(40, 40, 24, 20, 1.5), {20, 20}, 0},
      {"flat area", Plane{40, 40, std::vector<uint8_t>(1600, 128)}, {20, 20}, 0},
      {"crossing of low contrast", sharp_crossing(40, 40, 20, 20, 0, 100, 140), {20, 20}, 0},
  };
  for (const Case& k : cases)
    for (int type = 3; type <= 6; ++type) {
      // 55 is neither answer, so the second check proves that the result was written and agrees
      // with the returned value.
      int8_t result = 55;
      EXPECT_EQ(check_xcorner_ring(&result, k.plane.px.data(), k.plane.size(), k.plane.stride(), &k.at, type),
                k.answer)
          << k.what << ", type " << type;
      EXPECT_EQ(result, k.answer) << k.what << ", type " << type;
    }
}

TEST(XCornerRing, BorderMarginLeavesTheResultUntouched) {
  const Plane p = sharp_crossing(40, 40, 20, 20, 0, 30, 220);
  struct Case {
    int type;
    vec2_f32 at;
    bool examined;
  };
  // The coordinates are cut to whole pixels, and type 3 needs 5 pixels of room: 4.9 counts as 4
  // and is left out, while 34.9 counts as 34 and is examined, as 35 is the first column too close
  // to the right side of 40. Type 6 needs 8, so 8 passes and 7 and 32 do not.
  const Case cases[] = {
      {3, {5.0f, 20.0f}, true},
      {3, {4.9f, 20.0f}, false},
      {3, {34.9f, 20.0f}, true},
      {3, {35.0f, 20.0f}, false},
      {3, {20.0f, 4.0f}, false},
      {3, {20.0f, 35.0f}, false},
      {6, {8.0f, 20.0f}, true},
      {6, {7.0f, 20.0f}, false},
      {6, {20.0f, 32.0f}, false},
      {3, {-0.5f, 20.0f}, false},
      {4, {std::numeric_limits<float>::quiet_NaN(), 20}, false},
  };
  for (const Case& k : cases) {
    int8_t result = 77;
    check_xcorner_ring(&result, p.px.data(), p.size(), p.stride(), &k.at, k.type);
    // An examined point may get 0 or 1, as its position is not chosen to be a crossing; what
    // counts is that 77 was replaced.
    if (k.examined)
      EXPECT_NE(result, 77) << "type " << k.type << " at " << k.at.x << "," << k.at.y;
    else
      EXPECT_EQ(result, 77) << "type " << k.type << " at " << k.at.x << "," << k.at.y;
  }
}

TEST(XCornerRing, PixelStepReadsInterleavedPlanes) {
  // The grey values as the second byte of 2-byte pixels; the first byte is noise-free clutter.
  const Plane g = sharp_crossing(40, 40, 20, 20, 20, 30, 220);
  std::vector<uint8_t> two(40 * 40 * 2);
  for (int i = 0; i < 40 * 40; ++i) {
    two[2 * i] = uint8_t((i * 37) & 0xFF);
    two[2 * i + 1] = g.px[i];
  }
  const vec2_f32 at = {20, 20};
  int8_t result = 0;
  // The base pointer is moved to the second byte and the pixel step is 2, so each sample falls on
  // a grey value; a step of 1 would mix in the clutter.
  EXPECT_EQ(check_xcorner_ring(&result, two.data() + 1, {40, 40}, {2, 80}, &at, 4), 1);
  // The result pointer may be null when the returned answer is enough.
  EXPECT_EQ(check_xcorner_ring(nullptr, two.data() + 1, {40, 40}, {2, 80}, &at, 5), 1);
}

namespace {

// A plane whose ring of type 3 around (10, 10) holds exactly the given 16 samples.
Plane ring_plane(const std::vector<uint8_t>& samples) {
  // The grey 128 off the ring belongs to neither sector level, so a read beside the ring changes
  // the samples the test meant to supply.
  Plane p{21, 21, std::vector<uint8_t>(21 * 21, 128)};
  const int8_t p3[] = {0, 1, 1, 1};
  int32_t off[16];
  ring_offsets(off, p3, 4, p.w, 1);
  // Sample k lands on ring point k, so the vectors read in rotational order from the leftmost
  // point. With a row step of 21, sample 0 goes to index 220 - 3 = 217, the pixel (7, 10).
  for (int k = 0; k < 16; ++k) p.px[size_t(10 * p.w + 10 + off[k])] = samples[size_t(k)];
  return p;
}

std::vector<uint8_t> four_sectors(uint8_t dark, uint8_t bright) {
  std::vector<uint8_t> v(16);
  // Samples 0 to 3 and 8 to 11 are dark, 4 to 7 and 12 to 15 bright, which gives four changes
  // around the closed ring.
  for (int k = 0; k < 16; ++k) v[size_t(k)] = (k / 4) % 2 ? bright : dark;
  return v;
}

// Takes the vector by value, so the changed copy leaves the caller's samples as they were.
std::vector<uint8_t> with(std::vector<uint8_t> v, int k, uint8_t value) {
  v[size_t(k)] = value;
  return v;
}

}  // namespace

// Samples placed on the ring directly pin down the smoothing weights, the confirmation of a
// change by the next sample and the contrast limit.
TEST(XCornerRing, CountsOnlyConfirmedTransitionsOfTheSmoothedRing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> ring;
    int answer;
  };
  // In the contrast cases a run of four samples collects at most 9 of the 10 weight units, so the
  // smoothed ring spans 0.8 of the grey step. A step of 62 gives 49.6 and one of 63 gives 50.4,
  // either side of the limit of 50.
  const Case cases[] = {
      {"four sectors", four_sectors(30, 220), 1},
      {"two sectors", {30, 30, 30, 30, 30, 30, 30, 30, 220, 220, 220, 220, 220, 220, 220, 220}, 0},
      {"three dark and three bright runs",
       {30, 30, 220, 220, 220, 30, 30, 220, 220, 30, 30, 30, 220, 220, 220, 30},
       0},
      // smoothed, this bright sample leaves one lone 1 inside a dark run: six changes, four confirmed
      {"one-sample blip", with(four_sectors(30, 220), 2, 255), 1},
      // with weights 2, 1, 4, 2, 1 a dark run shrinks to one sample: three confirmed changes
      // (symmetric weights 1, 2, 4, 2, 1 would find four)
      {"blip that breaks a sector", with(four_sectors(30, 220), 1, 255), 0},
      {"contrast 49", four_sectors(100, 162), 0},
      {"contrast 50", four_sectors(100, 163), 1},
  };
  for (const Case& k : cases) {
    const Plane p = ring_plane(k.ring);
    // Cut to (10, 10), the centre ring_plane used. Rounding would give y = 11 and read a different
    // ring.
    const vec2_f32 at = {10.4f, 10.7f};
    int8_t result = 55;
    EXPECT_EQ(check_xcorner_ring(&result, p.px.data(), p.size(), p.stride(), &at, 3), k.answer) << k.what;
    EXPECT_EQ(result, k.answer) << k.what;
  }
}

// The patch is the four-tap sum of the bytes with the weights of the centre's fraction, bit for
// bit, whichever way the rows are read: narrow and wide patches, inside and over the right and
// bottom edges, on random bytes.
TEST(RectSubPix, BitForBitTheWeightedSumOfTheBytes) {
  const int W = 150, H = 90;
  std::mt19937 rng(31);
  std::vector<uint8_t> img(size_t(W) * H);
  for (auto& v : img) v = uint8_t(rng());
  std::uniform_real_distribution<float> frac(0.0f, 1.0f);
  int checked = 0;
  for (int pw : {1, 2, 5, 11, 17, 62, 63, 64, 65, 100})
    for (int ph : {1, 3, 11})
      for (int k = 0; k < 12; ++k) {
        // centres spread so that some patches reach past the right or bottom edge
        const float cx = float(pw - 1) * 0.5f + frac(rng) * float(W - 1);
        const float cy = float(ph - 1) * 0.5f + frac(rng) * float(H - 1);
        std::vector<float> dst(size_t(pw) * ph);
        ASSERT_EQ(get_rect_sub_pix(img.data(), W, {W, H}, dst.data(), pw * int(sizeof(float)),
                                   {int16_t(pw), int16_t(ph)}, {cx, cy}),
                  1);
        const float x0 = cx - float(pw - 1) * 0.5f, y0 = cy - float(ph - 1) * 0.5f;
        const int ix = int(x0), iy = int(y0);
        // The same floor of 0.0001 on the horizontal fraction as in the sampler; leaving it out
        // would break equality wherever the start falls on or just after a whole column.
        const float a = std::max(x0 - float(ix), 0.0001f), b = y0 - float(iy);
        const float w00 = (1.0f - a) * (1.0f - b), w01 = a * (1.0f - b), w10 = (1.0f - a) * b, w11 = a * b;
        auto I = [&](int x, int y) {
          return img[size_t(std::min(y, H - 1)) * W + size_t(std::min(x, W - 1))];
        };
        for (int r = 0; r < ph; ++r)
          for (int c = 0; c < pw; ++c) {
            const float want = w00 * I(ix + c, iy + r) + w01 * I(ix + c + 1, iy + r) +
                               w10 * I(ix + c, iy + r + 1) + w11 * I(ix + c + 1, iy + r + 1);
            const float got = dst[size_t(r) * pw + c];
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << pw << "x" << ph << " centre " << cx << "," << cy << " at " << c << "," << r;
          }
        ++checked;
      }
  // 10 widths, 3 heights and 12 centres make 360, so shortening a list or a loop by mistake is
  // noticed.
  EXPECT_EQ(checked, 360);
}
