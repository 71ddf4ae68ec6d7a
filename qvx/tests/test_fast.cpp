// FAST-9: the decision tree against a brute-force segment test, the detector's scan order and
// clipping, scores and non-maximum suppression.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image_fixture.h"
#include "qvx/image/qvx_fast.h"

using detect_test::Plane;
using detect_test::Region;
using qv::fast_corner;

namespace {

const int kCircle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                            {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

// The segment test as stated: some run of 9 consecutive circle points all brighter than
// c + t, or all darker than c - t.
bool brute_force_corner(const Plane& img, int x, int y, int t) {
  const int c = img.at(x, y);
  for (int polarity = 0; polarity < 2; ++polarity)
    for (int start = 0; start < 16; ++start) {
      bool all = true;
      for (int k = 0; k < 9 && all; ++k) {
        const int* d = kCircle[(start + k) % 16];
        const int v = img.at(x + d[0], y + d[1]);
        all = polarity == 0 ? v > c + t : v < c - t;
      }
      if (all) return true;
    }
  return false;
}

struct Corner {
  int x, y;
  bool operator==(const Corner&) const = default;
};

std::vector<Corner> to_vector(fast_corner* c) {
  std::vector<Corner> v;
  for (int32_t i = 0; i < qv::rcm_length(c); ++i) v.push_back({c[i].x, c[i].y});
  qv::rcm_free(&c);
  return v;
}

int32_t offsets_at(int32_t* o, int row_step) {
  qv::fast_circle_offsets(o, row_step, 1);
  return 16;
}

TEST(FastTree, OffsetsFollowTheCircle) {
  int32_t o[16];
  qv::fast_circle_offsets(o, 100, 2);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(o[k], kCircle[k][1] * 100 + kCircle[k][0] * 2);
}

// Every pattern of brighter / not brighter points (and the same for darker), with the
// others at the centre's level or on the far side: the tree's answer equals the rule.
TEST(FastTree, ExactOnEveryBrightAndDarkPattern) {
  Plane img(7, 7, 0);
  int32_t o[16];
  offsets_at(o, 7);
  const uint8_t* centre = &img.at(3, 3);
  std::mt19937 rng(5);
  for (int polarity = 0; polarity < 2; ++polarity)
    for (uint32_t mask = 0; mask < 65536; ++mask) {
      img.at(3, 3) = 100;
      for (int k = 0; k < 16; ++k) {
        const int other = (rng() & 3) == 0 ? (polarity ? 200 : 0) : 100;
        img.at(3 + kCircle[k][0], 3 + kCircle[k][1]) =
            uint8_t((mask >> k) & 1 ? (polarity ? 60 : 140) : other);
      }
      ASSERT_EQ(qv::fast_is_corner(centre, o, 20), brute_force_corner(img, 3, 3, 20)) << mask;
    }
}

TEST(FastDetect, EqualsBruteForceOnRandomImages) {
  std::mt19937 rng(17);
  for (int round = 0; round < 30; ++round) {
    const int w = 20 + int(rng() % 40), h = 16 + int(rng() % 30);
    Plane img(w, h);
    const int levels = 2 + int(rng() % 5);  // few grey levels make long arcs likely
    for (auto& p : img.px) p = uint8_t((rng() % levels) * (255 / (levels - 1)));
    const int t = int(rng() % 120);
    Region roi(w, h,
               {{3, 3, int16_t(w - 3), int16_t(h / 2)}, {5, int16_t(h / 2), int16_t(w - 4), int16_t(h - 3)}});
    std::vector<Corner> want;
    for (int y = 3; y < h / 2; ++y)
      for (int x = 3; x < w - 3; ++x)
        if (brute_force_corner(img, x, y, t)) want.push_back({x, y});
    for (int y = h / 2; y < h - 3; ++y)
      for (int x = 5; x < w - 4; ++x)
        if (brute_force_corner(img, x, y, t)) want.push_back({x, y});
    EXPECT_EQ(to_vector(qv::detect_fast_corners(img.px.data(), roi.get(), t)), want) << "round " << round;
  }
}

// Spans reaching the border are clipped to 3 pixels inside (the circle would leave the image).
TEST(FastDetect, SpansAreClippedToTheCircle) {
  Plane img(16, 12, 0);
  std::mt19937 rng(2);
  for (auto& p : img.px) p = uint8_t(rng() % 2 * 255);
  Region whole(16, 12, {{0, 0, 16, 12}}), inner(16, 12, {{3, 3, 13, 9}});
  EXPECT_EQ(to_vector(qv::detect_fast_corners(img.px.data(), whole.get(), 10)),
            to_vector(qv::detect_fast_corners(img.px.data(), inner.get(), 10)));
}

TEST(FastDetect, BrightSpotOfContrast100) {
  Plane img(21, 21, 50);
  img.fill_rect(9, 9, 12, 12, 150);
  Region roi(21, 21, {{3, 3, 18, 18}});
  auto found = to_vector(qv::detect_fast_corners(img.px.data(), roi.get(), 99));
  EXPECT_NE(std::find(found.begin(), found.end(), Corner{10, 10}), found.end());
  EXPECT_TRUE(to_vector(qv::detect_fast_corners(img.px.data(), roi.get(), 100)).empty());
}

TEST(FastDetect, ArcsOfEightAndNine) {
  int32_t o[16];
  offsets_at(o, 7);
  for (int polarity = 0; polarity < 2; ++polarity)
    for (int start = 0; start < 16; ++start)
      for (int length : {8, 9}) {
        Plane img(7, 7, 100);
        for (int k = 0; k < length; ++k) {
          const int* d = kCircle[(start + k) % 16];
          img.at(3 + d[0], 3 + d[1]) = polarity ? 40 : 160;
        }
        EXPECT_EQ(qv::fast_is_corner(&img.at(3, 3), o, 30), length == 9)
            << "start " << start << " length " << length << " polarity " << polarity;
      }
}

TEST(FastDetect, NoAreasAnswersNull) {
  Plane img(10, 10, 0);
  roi_t roi{};
  roi.width = roi.height = 10;
  EXPECT_EQ(qv::detect_fast_corners(img.px.data(), &roi, 10), nullptr);
  Region empty(10, 10, {});
  EXPECT_EQ(qv::detect_fast_corners(img.px.data(), empty.get(), 10), nullptr);
}

// 513 isolated one-pixel spots: the output array grows once past its 512 records.
TEST(FastDetect, GrowsPastTheFirst512) {
  const int cols = 27, rows = 19;
  Plane img(cols * 8 + 8, rows * 8 + 8, 0);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) img.at(8 + 8 * i, 8 + 8 * j) = 200;
  Region roi(img.w, img.h, {{3, 3, int16_t(img.w - 3), int16_t(img.h - 3)}});
  fast_corner* c = qv::detect_fast_corners(img.px.data(), roi.get(), 50);
  ASSERT_EQ(qv::rcm_length(c), 513);
  EXPECT_EQ(c[512].x, 8 + 8 * 26);
  EXPECT_EQ(c[512].y, 8 + 8 * 18);
  qv::rcm_free(&c);
}

// Pictures for holding the vector kernels against the tree: random ones of two to six grey
// levels (long arcs) or of every level, widths that leave tails of every length after the
// 16- and 32-pixel blocks, and drawn squares and ellipses with noise.
std::vector<Plane> kernel_pictures() {
  std::vector<Plane> all;
  std::mt19937 rng(23);
  for (int round = 0; round < 24; ++round) {
    Plane img(7 + int(rng() % 150), 7 + int(rng() % 40));
    const int levels = round % 3 == 2 ? 256 : 2 + int(rng() % 5);
    for (auto& p : img.px) p = uint8_t(levels == 256 ? rng() : (rng() % levels) * (255 / (levels - 1)));
    all.push_back(std::move(img));
  }
  Plane drawn(331, 197, 200);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i)
      if ((i + j) % 2) drawn.fill_rect(10 + 38 * i, 10 + 44 * j, 48 + 38 * i, 54 + 44 * j, 40);
  drawn.fill_ellipse(250, 120, 50, 30, 0.6, 128);
  drawn.fill_ellipse(90, 150, 25, 12, 2.0, 255);
  drawn.add_noise(3, 9);
  all.push_back(drawn);
  return all;
}

// Every pixel's decision (the corner list over the region) is the tree's, at thresholds across the byte range
// and beyond it, over areas starting at odd columns.
TEST(FastKernels, EqualTheTreeOnRandomAndDrawnPictures) {
  const std::vector<Plane> pictures = kernel_pictures();
  for (qv::fast_kernel k : {qv::fast_kernel::sse2, qv::fast_kernel::avx2}) {
    if (!qv::fast_kernel_available(k)) continue;
    SCOPED_TRACE(k == qv::fast_kernel::sse2 ? "sse2" : "avx2");
    for (size_t n = 0; n < pictures.size(); ++n) {
      const Plane& img = pictures[n];
      const int16_t w = int16_t(img.w), h = int16_t(img.h);
      Region roi(w, h, {{0, 0, w, int16_t(h / 2)}, {int16_t(w / 3 | 1), int16_t(h / 2), int16_t(w - 5), h}});
      for (int t : {0, 1, 9, 30, 60, 127, 128, 200, 254, 255, 300}) {
        fast_corner* tree = qv::detect_fast_corners_with(qv::fast_kernel::tree, img.px.data(), roi.get(), t);
        fast_corner* vec = qv::detect_fast_corners_with(k, img.px.data(), roi.get(), t);
        ASSERT_EQ(qv::rcm_length(vec), qv::rcm_length(tree)) << "picture " << n << " threshold " << t;
        for (int32_t i = 0; i < qv::rcm_length(tree); ++i) {
          ASSERT_EQ(vec[i].x, tree[i].x) << "picture " << n << " threshold " << t << " corner " << i;
          ASSERT_EQ(vec[i].y, tree[i].y) << "picture " << n << " threshold " << t << " corner " << i;
        }
        qv::rcm_free(&tree);
        qv::rcm_free(&vec);
      }
    }
  }
}

// Pixels that are not neighbours in memory (every other byte) take the tree whatever the choice.
TEST(FastKernels, InterleavedPixelsFallBackToTheTree) {
  std::mt19937 rng(4);
  Plane img(160, 40);
  for (auto& p : img.px) p = uint8_t(rng() % 3 * 127);
  roi_t r{};
  roi_zero(&r, 80, 40, 2, 160);
  roi_add_rect(&r, {3, 3, 77, 37});
  for (qv::fast_kernel k : {qv::fast_kernel::tree, qv::fast_kernel::sse2, qv::fast_kernel::avx2})
    EXPECT_EQ(to_vector(qv::detect_fast_corners_with(k, img.px.data(), &r, 40)),
              to_vector(qv::detect_fast_corners(img.px.data(), &r, 40)));
  roi_free(&r);
}

TEST(FastScore, BoundsOfTheBisection) {
  int32_t o[16];
  offsets_at(o, 7);
  Plane img(7, 7, 255);
  img.at(3, 3) = 0;  // passes at every threshold up to 254
  for (int t : {0, 1, 100, 200, 254}) EXPECT_EQ(qv::score_fast_corner(&img.at(3, 3), o, t), 254) << t;
  std::mt19937 rng(8);
  for (int round = 0; round < 500; ++round) {
    for (auto& p : img.px) p = uint8_t(rng() % 3 * 120);
    const int t = int(rng() % 100);
    if (!qv::fast_is_corner(&img.at(3, 3), o, t)) continue;
    const int s = qv::score_fast_corner(&img.at(3, 3), o, t);
    EXPECT_GE(s, t);
    EXPECT_LE(s, 254);
    EXPECT_TRUE(qv::fast_is_corner(&img.at(3, 3), o, s));
    if (s < 254) EXPECT_FALSE(qv::fast_is_corner(&img.at(3, 3), o, s + 1));
  }
}

// The bisection on the threshold over the tree, as the score is defined; it stops once hi is
// at most lo + 1, which also ends it for thresholds above 255 (where lo starts above hi).
int32_t bisected_score(const uint8_t* pixel, const int32_t* o, int32_t threshold) {
  int32_t lo = std::max(threshold, 0), hi = 255, b = (lo + hi) / 2;
  for (;;) {
    (qv::fast_is_corner(pixel, o, b) ? lo : hi) = b;
    if (hi - lo <= 1) return lo;
    b = (lo + hi) / 2;
  }
}

// Every pixel of random pictures, corner or not, at thresholds below, across and beyond the
// byte range: the score is the bisection's.
TEST(FastScore, EqualsTheBisectionOnEveryPixel) {
  std::mt19937 rng(14);
  for (int round = 0; round < 8; ++round) {
    Plane img(40, 30);
    const int levels = round % 2 ? 256 : 2 + round;
    for (auto& p : img.px) p = uint8_t(levels == 256 ? rng() : (rng() % levels) * (255 / (levels - 1)));
    int32_t o[16];
    offsets_at(o, img.w);
    for (int t : {-5, 0, 7, 40, 100, 200, 254, 255, 400})
      for (int y = 3; y < img.h - 3; ++y)
        for (int x = 3; x < img.w - 3; ++x)
          ASSERT_EQ(qv::score_fast_corner(&img.at(x, y), o, t), bisected_score(&img.at(x, y), o, t))
              << "round " << round << " threshold " << t << " at " << x << "," << y;
  }
}

std::vector<fast_corner> suppress(std::vector<fast_corner> in) {
  fast_corner* out = qv::fast_nonmax_suppress(in.data(), int32_t(in.size()));
  std::vector<fast_corner> v(out, out + qv::rcm_length(out));
  qv::rcm_free(&out);
  return v;
}

TEST(FastSuppress, NeighbourCases) {
  struct Case {
    const char* what;
    std::vector<fast_corner> in;
    std::vector<int> survivors;  // indexes into in
  };
  const Case cases[] = {
      {"equal left-right pair", {{5, 5, 10}, {6, 5, 10}}, {}},
      {"equal vertical pair", {{5, 5, 10}, {5, 6, 10}}, {}},
      {"equal diagonal pair", {{5, 5, 10}, {6, 6, 10}}, {}},
      {"stronger right", {{5, 5, 9}, {6, 5, 10}}, {1}},
      {"stronger below-left", {{5, 5, 9}, {4, 6, 10}}, {1}},
      {"two apart", {{5, 5, 10}, {7, 5, 10}, {5, 7, 10}}, {0, 1, 2}},
      {"row above skipped past", {{1, 4, 50}, {2, 4, 1}, {9, 5, 10}, {10, 6, 20}}, {0, 3}},
      {"single", {{3, 3, 0}}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<fast_corner> got = suppress(c.in);
    ASSERT_EQ(got.size(), c.survivors.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, c.in[size_t(c.survivors[i])].x) << c.what;
      EXPECT_EQ(got[i].y, c.in[size_t(c.survivors[i])].y) << c.what;
      EXPECT_EQ(got[i].score, c.in[size_t(c.survivors[i])].score) << c.what;
    }
  }
  EXPECT_EQ(qv::fast_nonmax_suppress(nullptr, 0), nullptr);
}

// Rows out of order (a second area above the first): the row table spans every row present.
TEST(FastSuppress, RowsOutOfOrderStayInsideTheTable) {
  std::vector<fast_corner> in = {{4, 20, 5}, {9, 20, 5}, {4, 3, 5}, {5, 4, 6}};
  std::vector<fast_corner> got = suppress(in);
  EXPECT_LE(got.size(), in.size());
}

TEST(FastSuppress, ScoredDetectionKeepsRasterOrderAndLocalMaxima) {
  Plane img(80, 60, 0);
  std::mt19937 rng(21);
  for (auto& p : img.px) p = uint8_t(rng() % 4 * 80);
  Region roi(80, 60, {{3, 3, 77, 57}});
  fast_corner* all = qv::detect_fast_corners(img.px.data(), roi.get(), 40);
  fast_corner* kept = qv::detect_and_score_fast(img.px.data(), roi.get(), 40);
  ASSERT_NE(kept, nullptr);
  int32_t o[16];
  offsets_at(o, 80);
  const int32_t n = qv::rcm_length(all);
  std::vector<int> score(80 * 60, -1);
  for (int32_t i = 0; i < n; ++i)
    score[size_t(all[i].y) * 80 + all[i].x] = qv::score_fast_corner(&img.at(all[i].x, all[i].y), o, 40);
  for (int32_t i = 0; i < qv::rcm_length(kept); ++i) {
    const fast_corner& k = kept[i];
    if (i > 0) EXPECT_TRUE(k.y > kept[i - 1].y || (k.y == kept[i - 1].y && k.x > kept[i - 1].x));
    EXPECT_EQ(k.score, score[size_t(k.y) * 80 + k.x]);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy) EXPECT_LT(score[size_t(k.y + dy) * 80 + k.x + dx], k.score);
  }
  qv::rcm_free(&all);
  qv::rcm_free(&kept);
}

}  // namespace
