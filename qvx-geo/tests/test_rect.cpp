// Rectangle normalisation, bounds and point location against plain and rounded rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "rect_geometry.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Exact comparison is enough here, since normalising only reorders coordinates and computes no new
// ones. A NaN in either rectangle makes the result false.
bool same(const rect_f32& a, const rect_f32& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(RectNormalize, ScreenAndGlOrientation) {
  // The fields are left, top, right, bottom, and both axes start out reversed. Left always ends up
  // as the smaller x; the variants differ in y, where the screen form puts the smaller value in
  // top and the GL form the larger.
  const rect_f32 src = {10, 20, 0, 5};
  rect_f32 dst;
  EXPECT_EQ(rect_f32_normalize(&dst, &src), &dst);
  EXPECT_TRUE(same(dst, rect_f32{0, 5, 10, 20}));
  EXPECT_EQ(rect_f32_normalize_gl(&dst, &src), &dst);
  EXPECT_TRUE(same(dst, rect_f32{0, 20, 10, 5}));
  // already ordered: unchanged
  const rect_f32 ok = {1, 2, 3, 4};
  rect_f32_normalize(&dst, &ok);
  EXPECT_TRUE(same(dst, ok));
  // A rectangle in screen order is not in GL order, so top 2 and bottom 4 trade places here.
  rect_f32_normalize_gl(&dst, &ok);
  EXPECT_TRUE(same(dst, rect_f32{1, 4, 3, 2}));
}

TEST(RectBounds, CalculateBounds) {
  // The stride counts bytes: 12 steps over three floats, so the 99 after each 2d point must not
  // reach the result. The expected bounds hold the minima of all axes first, then the maxima.
  struct Case {
    const char* name;
    std::vector<float> data;
    int dims, count;
    size_t stride;
    bool expect;
    std::vector<float> bounds;
  };
  // The result is true only if each axis has a positive extent, but the bounds are written either
  // way: a single point yields itself as both minimum and maximum and returns false. In the run 9,
  // 8, 7 the maximum 9 comes from the first point alone.
  const Case cases[] = {
      {"packed 2d, stride 0", {3, 1, -2, 5, 7, 0}, 2, 3, 0, true, {-2, 0, 7, 5}},
      {"stride below element raised", {3, 1, -2, 5, 7, 0}, 2, 3, 4, true, {-2, 0, 7, 5}},
      {"stride 12 skips a float", {3, 1, 99, -2, 5, 99, 7, 0, 99}, 2, 3, 12, true, {-2, 0, 7, 5}},
      {"single point writes but fails", {4, 6, 8}, 3, 1, 0, false, {4, 6, 8, 4, 6, 8}},
      {"same x fails", {2, 0, 2, 5, 2, 9}, 2, 3, 0, false, {2, 0, 2, 9}},
      {"decreasing values only touch minima", {9, 8, 7}, 1, 3, 0, true, {7, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> b(c.bounds.size(), -100);
    EXPECT_EQ(calculate_bounds(b.data(), c.data.data(), c.dims, c.count, c.stride), c.expect);
    EXPECT_EQ(b, c.bounds);
  }
  // Null pointers and a zero dimension or point count must be refused before anything is written,
  // which the -1 entries confirm at the end.
  float b[4] = {-1, -1, -1, -1};
  const float pts[4] = {1, 2, 3, 4};
  EXPECT_FALSE(calculate_bounds(nullptr, pts, 2, 2, 0));
  EXPECT_FALSE(calculate_bounds(b, nullptr, 2, 2, 0));
  EXPECT_FALSE(calculate_bounds(b, pts, 0, 2, 0));
  EXPECT_FALSE(calculate_bounds(b, pts, 2, 0, 0));
  for (float v : b) EXPECT_EQ(v, -1);
}

TEST(RectBounds, ExpandBounds) {
  float b[4] = {0, 0, 1, 1};
  // The union is taken in place and per axis: x grows from 0..1 to -1..2, while y keeps 0..1
  // because 0.5 already lies within it.
  const float grow[4] = {-1, 0.5f, 2, 0.5f};
  EXPECT_TRUE(expand_bounds(b, grow, 2));
  EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{-1, 0, 2, 1}));

  // a degenerate first axis fails, the second axis is still updated
  float d[4] = {5, 0, 5, 1};
  const float other[4] = {5, -3, 5, 4};
  EXPECT_FALSE(expand_bounds(d, other, 2));
  EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{5, -3, 5, 4}));

  // With no dimensions there is no axis that could be degenerate, so the result is true and
  // nothing changes.
  float z[2] = {7, 8};
  const float o[2] = {0, 100};
  EXPECT_TRUE(expand_bounds(z, o, 0));
  EXPECT_EQ(z[0], 7);
  EXPECT_EQ(z[1], 8);
}

TEST(RectLocation, ToleranceRules) {
  const rect_f32 gl = {0, 10, 10, 0};      // GL orientation
  const rect_f32 screen = {0, 0, 10, 10};  // screen orientation
  // Location is 0 outside, 1 on the border band and 2 inside. The two flags are listed separately
  // because they do not always follow from it: at tolerance 0 the point x = 1e-7 is on the border,
  // yet the inclusive test does not count it.
  struct Case {
    float x, y, tol;
    int location;
    bool outside, inclusive;
  };
  // With tolerance 0.5 the border band on the right side runs from about 9.5 up to but not
  // including 10.5: 9.4 is inside, 9.6 and 10.4 are on the border, and 10.5 is outside.
  const Case cases[] = {
      {0, 5, 0, 0, true, true},        // tol 0 stays 0: an edge point is outside
      {1e-7f, 5, 0, 1, false, false},  // ... but the border test widens 0 to 1e-6
      {5, 5, 0, 2, false, false},         {0, 5, -1, 1, false, true},  // negative tol becomes 1e-6
      {0, 5, kNaN, 1, false, true},                                    // so does NaN
      {10.4f, 5, 0.5f, 1, false, true},                                // within the band outside
      {10.5f, 5, 0.5f, 0, true, true},                                 // band edge is outside (x >= hi + tol)
      {9.6f, 9.6f, 0.5f, 1, false, true}, {9.4f, 5, 0.5f, 2, false, false},
      {5, -0.49f, 0.5f, 1, false, true},  {-3, -3, 0.5f, 0, true, true},
  };
  for (const auto& c : cases) {
    // Both rectangles describe the same box, so the answers must not depend on which of top and
    // bottom is larger.
    for (const rect_f32* r : {&gl, &screen}) {
      SCOPED_TRACE(testing::Message()
                   << "(" << c.x << "," << c.y << ") tol " << c.tol << (r == &gl ? " gl" : " screen"));
      const tag_vec2_f32 p = {c.x, c.y};
      EXPECT_EQ(rect_location(p, r, c.tol), c.location);
      EXPECT_EQ(rect_outside(p, r, c.tol), c.outside);
      EXPECT_EQ(rect_outside_inclusive(p, r, c.tol), c.inclusive);
    }
  }
}

TEST(RectOnBorder, ExpectsGlOrientation) {
  const rect_f32 gl = {0, 10, 10, 0};
  const rect_f32 screen = {0, 0, 10, 10};
  struct Case {
    float x, y;
    bool gl, screen;
  };
  // The point (12, 10) lies on the line of a horizontal edge but past its end, so an edge has to
  // be tested as a segment and not as an endless line.
  const Case cases[] = {
      {5, 10, true, true},                          // horizontal edges are found in either orientation
      {5, 0, true, true},     {0, 5, true, false},  // vertical edges only in GL orientation
      {10, 5, true, false},   {5, 5, false, false},
      {10, 10, true, true},  // a corner lies on a horizontal edge too
      {12, 10, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // The tolerances 0 and -2 are both not positive, and points exactly on an edge must still be
    // found with either.
    EXPECT_EQ(rect_on_border({c.x, c.y}, &gl, 0), c.gl);
    EXPECT_EQ(rect_on_border({c.x, c.y}, &screen, -2), c.screen);
  }
  // a NaN tolerance stays and every comparison fails
  EXPECT_FALSE(rect_on_border({5, 10}, &gl, kNaN));
}

// Rectangle 100 x 60 with four different radii: 10 (max x, max y), 20 (min x, max y),
// 5 (min x, min y) and a sharp corner 0 (max x, min y). Centres: c0 (90, 50), c1 (20, 40),
// c2 (5, 5). Tolerance 0.5.
struct RRectCase {
  const char* name;
  float x, y;
  int location;
};

// Angles run counterclockwise with y growing upwards, so 45, 135, 225 and 315 degrees point at
// corners 0, 1, 2 and 3. The work is done in double and rounded to float once at the end.
tag_vec2_f32 on_circle(float cx, float cy, float r, float deg) {
  const double a = deg * M_PI / 180.0;
  return {float(cx + r * std::cos(a)), float(cy + r * std::sin(a))};
}

TEST(RRectLocation, EdgesCornersInsideOutside) {
  const float radii[4] = {10, 20, 5, 0};
  // One box in three notations; flipped also has left greater than right. The radii belong to the
  // corners by smaller and larger coordinate, not by field name, so all three must give the same
  // answers.
  const rect_f32 gl = {0, 60, 100, 0}, screen = {0, 0, 100, 60}, flipped = {100, 60, 0, 0};
  // At an arc the tolerance applies to squared distance. For radius 10, a distance of 10.02 gives
  // 100.4, within 0.5 of 100 and so on the border; 10.1 gives 102.01 and is outside; 9 gives 81
  // and is inside.
  const tag_vec2_f32 a0 = on_circle(90, 50, 10, 45), a1 = on_circle(20, 40, 20, 135),
                     a2 = on_circle(5, 5, 5, 225), a0in = on_circle(90, 50, 9, 45),
                     a0near = on_circle(90, 50, 10.02f, 30), a0far = on_circle(90, 50, 10.1f, 60),
                     a1q = on_circle(20, 40, 20, 170);
  // The point (95, 60) is on the edge of the plain box but outside here: from centre (90, 50) its
  // squared distance is 25 + 100 = 125, more than 100.5. The sharp corner has no arc, so (100, 0)
  // itself stays on the border.
  const RRectCase cases[] = {
      {"inside centre", 50, 30, 2},
      {"inside near left edge", 0.6f, 30, 2},
      {"outside right", 150, 30, 0},
      {"outside left", -1, 30, 0},
      {"outside above band", 50, 60.6f, 0},
      {"top edge", 50, 60, 1},
      {"top edge within band", 50, 60.3f, 1},
      {"bottom edge", 50, 0, 1},
      {"left edge", 0, 30, 1},
      {"right edge", 100, 30, 1},
      {"top edge where corner 1 ends", 20, 60, 1},
      {"arc of corner 0", a0.x, a0.y, 1},
      {"just inside arc 0", a0in.x, a0in.y, 2},
      {"arc 0 at distance 10.02", a0near.x, a0near.y, 1},
      {"beyond arc 0 at distance 10.1", a0far.x, a0far.y, 0},
      {"box corner at corner 0", 100, 60, 0},
      {"top edge past corner 0 start", 95, 60, 0},
      {"arc of corner 1", a1.x, a1.y, 1},
      {"arc 1 near the left edge", a1q.x, a1q.y, 1},
      {"box corner at corner 1", 0, 60, 0},
      {"arc of corner 2", a2.x, a2.y, 1},
      {"box corner at corner 2", 0, 0, 0},
      {"sharp corner 3 point", 100, 0, 1},
      {"near sharp corner 3", 99.8f, 0.2f, 1},
      {"inside near sharp corner", 98, 2, 2},
  };
  for (const auto& c : cases) {
    for (const rect_f32* r : {&gl, &screen, &flipped}) {
      SCOPED_TRACE(testing::Message() << c.name
                                      << (r == &gl       ? " gl"
                                          : r == &screen ? " screen"
                                                         : " flipped"));
      const tag_vec2_f32 p = {c.x, c.y};
      EXPECT_EQ(rrect_location_corners(p, r, radii, 0.5f), c.location);
      EXPECT_EQ(rrect_outside_corners(p, r, radii, 0.5f), c.location == 0);
      EXPECT_EQ(rrect_on_border_corners(p, r, radii, 0.5f), c.location == 1);
      // inclusive: outside, or within tol inside the border
      EXPECT_EQ(rrect_outside_inclusive_corners(p, r, radii, 0.5f), c.location != 2);
    }
  }
  EXPECT_EQ(radii[0], 10);  // the caller's array is never touched
  EXPECT_EQ(radii[1], 20);
}

TEST(RRectLocation, EveryCornerUsesItsOwnRadius) {
  // distinct radii, so that a corner bound to a neighbour's radius or centre shows
  const float radii[4] = {6, 9, 12, 15};
  const rect_f32 gl = {0, 60, 100, 0}, screen = {0, 0, 100, 60}, flipped = {100, 60, 0, 0};
  struct CornerCase {
    int corner;
    float cx, cy, dir_deg;  // arc centre and the quadrant's middle direction
  };
  // Each centre lies one radius in from both sides of the 100 x 60 box: corner 0 at (100 - 6, 60 -
  // 6), corner 3 at (100 - 15, 15). Adjacent radii add up to less than the side they share, so
  // none is scaled down.
  const CornerCase corners[] = {
      {0, 94, 54, 45},
      {1, 9, 51, 135},
      {2, 12, 12, 225},
      {3, 85, 15, 315},
  };
  struct Offset {
    const char* name;
    float dr;
    int location;
  };
  // The offsets are far larger than the tolerance even for the smallest radius: for 6, two inside
  // gives 16 against 36, and one beyond gives 49.
  const Offset offsets[] = {{"on the arc", 0, 1}, {"2 inside", -2, 2}, {"1 beyond", 1, 0}};
  for (const auto& c : corners)
    for (const auto& o : offsets)
      for (float turn : {-25.0f, 0.0f, 25.0f})
        for (const rect_f32* r : {&gl, &screen, &flipped}) {
          SCOPED_TRACE(testing::Message() << "corner " << c.corner << " " << o.name << " turn " << turn
                                          << (r == &gl       ? " gl"
                                              : r == &screen ? " screen"
                                                             : " flipped"));
          // A turn of 25 degrees either way stays within the corner's quadrant, for example 20 to
          // 70 degrees for corner 0, so the arc decides and not a straight edge.
          const tag_vec2_f32 p = on_circle(c.cx, c.cy, radii[c.corner] + o.dr, c.dir_deg + turn);
          EXPECT_EQ(rrect_location_corners(p, r, radii, 0.5f), o.location);
          EXPECT_EQ(rrect_outside_corners(p, r, radii, 0.5f), o.location == 0);
          EXPECT_EQ(rrect_on_border_corners(p, r, radii, 0.5f), o.location == 1);
        }
}

TEST(RRectLocation, RadiiAreClampedAndNegativeRadiiIgnored) {
  // 10 wide, 4 high, radius 3 everywhere: scaled by 4/6 to radius 2
  const rect_f32 r = {0, 4, 10, 0};
  // on2 uses the clamped centre (10 - 2, 4 - 2), on3 the centre (7, 1) that radius 3 would have
  // had. on3 is at about (9.12, 3.12), whose squared distance from (8, 2) is about 2.5, below 4,
  // hence inside.
  const tag_vec2_f32 on2 = on_circle(8, 2, 2, 45), on3 = on_circle(7, 1, 3, 45);
  EXPECT_EQ(rrect_location(on2, &r, 3, 0.01f), 1);
  EXPECT_TRUE(rrect_on_border(on2, &r, 3, 0.01f));
  // the unclamped arc lies inside the tighter clamped corner
  EXPECT_EQ(rrect_location(on3, &r, 3, 0.01f), 2);
  EXPECT_EQ(rrect_location({5, 4}, &r, 3, 0.01f), 1);
  EXPECT_EQ(rrect_location({5, 2}, &r, 3, 0.01f), 2);

  // a negative radius is a sharp corner
  const rect_f32 sq = {0, 10, 10, 0};
  const float neg[4] = {-3, -3, -3, -3};
  // The box corner tells the two readings apart: with a radius of 3 and centre (7, 7) its squared
  // distance would be 18 against 9 and the point would be outside.
  EXPECT_EQ(rrect_location_corners({10, 10}, &sq, neg, 0.1f), 1);
  EXPECT_EQ(rrect_location({10, 10}, &sq, -3, 0.1f), 1);
  EXPECT_EQ(neg[0], -3);
}

TEST(RRectLocation, ZeroRadiusAgreesWithPlainRectangle) {
  // The grid reaches 3 units past each side, more than the largest tolerance. Its step of 0.25 is
  // exact in float, so points fall precisely on the edges, where the two implementations would be
  // most likely to differ.
  const rect_f32 r = {-5, 7, 15, -3};
  for (float tol : {0.01f, 0.5f, 2.0f})
    for (float x = -8; x <= 18; x += 0.25f)
      for (float y = -6; y <= 10; y += 0.25f) {
        const tag_vec2_f32 p = {x, y};
        ASSERT_EQ(rrect_location(p, &r, 0, tol), rect_location(p, &r, tol))
            << x << "," << y << " tol " << tol;
        ASSERT_EQ(rrect_outside(p, &r, 0, tol), rect_outside(p, &r, tol)) << x << "," << y;
        ASSERT_EQ(rrect_outside_inclusive(p, &r, 0, tol), rect_outside_inclusive(p, &r, tol))
            << x << "," << y;
      }
}

TEST(RRectLocation, CornerToleranceIsOnSquaredDistance) {
  // corner 0 of radius 100 centred at (100, 100)
  const rect_f32 r = {0, 200, 200, 0};
  // Near the arc a tolerance t accepts a distance error of about t / (2 * r). With r = 100 that is
  // 0.0005 for 0.1 and 0.0025 for 0.5, and this point is off by 0.001.
  const tag_vec2_f32 p = on_circle(100, 100, 100.001f, 45);
  EXPECT_FALSE(rrect_on_border(p, &r, 100, 0.1f));  // d = 2 * 100 * 0.001 ~ 0.2
  EXPECT_TRUE(rrect_on_border(p, &r, 100, 0.5f));
  // a straight edge has a plain distance band
  EXPECT_TRUE(rrect_on_border({100, 200.001f}, &r, 100, 0.01f));
  // the box corner: distance^2 = 2 r^2 >= r^2 + tol
  EXPECT_FALSE(rrect_on_border({200, 200}, &r, 100, 0.5f));
  // In numbers the squared distance is 20000 against 10000.5, so the location is outside, and both
  // outside tests must agree with it.
  EXPECT_EQ(rrect_location({200, 200}, &r, 100, 0.5f), 0);
  EXPECT_TRUE(rrect_outside_inclusive({200, 200}, &r, 100, 0.5f));
  EXPECT_TRUE(rrect_outside({200, 200}, &r, 100, 0));
}

}  // namespace
