// Pixel regions: rectangles, ellipse rows, union, clip and the row iterator.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "image/qvx_image.h"
#include "log_capture.h"
#include "svec.h"

namespace {

using Rect = std::tuple<int, int, int, int>;

// Copies the rectangles in storage order, so tests that compare the result also pin the order of
// the areas. The empty union case counts on a length of 0 for a region that holds no areas.
std::vector<Rect> areas(const roi_t& r) {
  std::vector<Rect> v;
  for (uint64_t i = 0; i < svec_length(r.areas); ++i)
    v.emplace_back(r.areas[i].left, r.areas[i].top, r.areas[i].right, r.areas[i].bottom);
  return v;
}

struct Span {
  int y, left, right;
  bool operator==(const Span&) const = default;
};

// Runs the iterator to its end and records one span per row, with right exclusive. A region that
// roit_init refuses gives an empty list, the same result as a region without rows.
std::vector<Span> walk(roi_t* r) {
  roit_t it;
  std::vector<Span> s;
  if (!roit_init(&it, r)) return s;
  while (roit_next(&it)) {
    // Each step moves on by a whole row, so x has to stand at the row's left edge again.
    EXPECT_EQ(it.x, it.left);
    s.push_back({it.y, it.left, it.right});
  }
  return s;
}

// The pixels a region covers, for comparisons that do not depend on how rows are grouped.
std::set<std::pair<int, int>> pixels(roi_t* r) {
  // A set, so a pixel covered by two overlapping areas counts once.
  std::set<std::pair<int, int>> p;
  for (const Span& s : walk(r))
    for (int x = s.left; x < s.right; ++x) p.insert({x, s.y});
  return p;
}

struct Region {
  roi_t r;
  Region() { roi_zero(&r, 640, 480, 1, 640); }
  ~Region() { roi_free(&r); }
};

}  // namespace

TEST(Roi, GridRecordsAndRectangles) {
  Region g;
  EXPECT_EQ(g.r.areas, nullptr);
  EXPECT_EQ(g.r.width, 640);
  EXPECT_EQ(g.r.height, 480);
  EXPECT_EQ(g.r.pixel_stride, 1);
  EXPECT_EQ(g.r.row_stride, 640);
  // empty rectangles are not added
  roi_add_rect(&g.r, {5, 5, 5, 9});
  // Zero height here and right below left in the next call; areas staying null shows that neither
  // one allocates.
  roi_add_rect(&g.r, {5, 9, 8, 9});
  roi_add_rect(&g.r, {5, 9, 4, 12});
  EXPECT_EQ(g.r.areas, nullptr);
  roi_add_rect(&g.r, {5, 5, 6, 6});
  EXPECT_EQ(areas(g.r), (std::vector<Rect>{{5, 5, 6, 6}}));

  Region f;
  // Replaces the 640x480 grid set by the constructor; the row stride of 128 is 32 pixels of 4
  // bytes.
  roi_full(&f.r, 32, 16, 4, 128);
  EXPECT_EQ(areas(f.r), (std::vector<Rect>{{0, 0, 32, 16}}));
  EXPECT_EQ(f.r.pixel_stride, 4);
  EXPECT_EQ(f.r.row_stride, 128);
}

TEST(Roi, FromImagePlanes) {
  // NV12 at 8x4 takes 32 bytes of luma plus 16 bytes of interleaved chroma.
  uint8_t buf[48];
  QVX_IMAGE img;
  QVX_IMAGE_Init(&img, 8, 4, QVX_FOURCC('N', 'V', '1', '2'), buf);
  // Negative planes count from the end: with two planes, -1 is plane 1 and -2 is plane 0, while 2
  // and -3 are out of range. The chroma plane is 4x2 with a pixel step of 2, so its rows still
  // take 8 bytes.
  struct Case {
    int plane;
    bool ok;
    int w, h, row, px;
  } cases[] = {{0, true, 8, 4, 8, 1},  {1, true, 4, 2, 8, 2},  {-1, true, 4, 2, 8, 2},
               {-2, true, 8, 4, 8, 1}, {2, false, 0, 0, 0, 0}, {-3, false, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    qvx_test::LogCapture log;
    roi_t r;
    // Filled with a nonzero pattern so that the zeros expected for a bad plane must be written by
    // roi_from_image itself.
    memset(&r, 0x77, sizeof r);
    roi_from_image(&r, &img, c.plane);
    if (c.ok) {
      EXPECT_EQ(areas(r), (std::vector<Rect>{{0, 0, c.w, c.h}})) << c.plane;
      EXPECT_EQ(log.size(), 0u);
    } else {
      EXPECT_TRUE(log.contains('X', "Invalid plane_no " + std::to_string(c.plane) + "/2")) << log.dump();
      EXPECT_EQ(r.areas, nullptr);
    }
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
    EXPECT_EQ(r.row_stride, c.row);
    EXPECT_EQ(r.pixel_stride, c.px);
    roi_free(&r);
  }
}

TEST(Roi, EllipseRows) {
  // radius 2 around (10, 10): rows 8 and 12 span 9..11, rows 9-11 span 8..12, as three areas
  Region c;
  roi_add_circle(&c.r, 10 << 16 | 10, 2);
  EXPECT_EQ(areas(c.r), (std::vector<Rect>{{9, 8, 12, 9}, {8, 9, 13, 12}, {9, 12, 12, 13}}));
  // radii below 2 add nothing
  Region none;
  roi_add_circle(&none.r, 10 << 16 | 10, 1);
  // Radii are packed like centres, vertical in the high 16 bits and horizontal in the low, so this
  // call and the next each have just one radius below 2.
  roi_add_ellipse(&none.r, 10 << 16 | 10, 1 << 16 | 5);
  roi_add_ellipse(&none.r, 10 << 16 | 10, 5 << 16 | 1);
  EXPECT_EQ(none.r.areas, nullptr);
  // radius 4: half-widths 4, 4, 4, 3, 2 from the centre row outwards
  Region r4;
  // The centre packs row 20 above column 30. For d = -4 the half-width is 2, so row 16 spans 28 to
  // 33, the added 1 making right exclusive.
  roi_add_circle(&r4.r, 20 << 16 | 30, 4);
  std::vector<Span> want;
  const int hw[] = {4, 4, 4, 3, 2};
  for (int d = -4; d <= 4; ++d) want.push_back({20 + d, 30 - hw[std::abs(d)], 30 + hw[std::abs(d)] + 1});
  EXPECT_EQ(walk(&r4.r), want);
  // a wide ellipse scales the half-widths by rx / ry
  Region e;
  roi_add_ellipse(&e.r, 20 << 16 | 30, 4 << 16 | 8);
  want.clear();
  for (int d = -4; d <= 4; ++d)
    want.push_back({20 + d, 30 - hw[std::abs(d)] * 2, 30 + hw[std::abs(d)] * 2 + 1});
  EXPECT_EQ(walk(&e.r), want);
  // by rectangle: centre ((l + r) / 2, (t + b) / 2), radii ((r - l - 1) / 2, (b - t - 1) / 2)
  Region br;
  // Centre (61 / 2, 41 / 2) = (30, 20) and radii (16 / 2, 8 / 2) = (8, 4) by integer division, so
  // the rows of the previous ellipse are expected again.
  roi_add_ellipse_by_rect(&br.r, {22, 16, 39, 25});
  EXPECT_EQ(walk(&br.r), want);
  // a large circle: the rows lie between the discs of radius R - 1 and R + 1 (the walk runs
  // on the grid of radius R + 1 and keeps the rows up to R)
  Region big;
  const int R = 50;
  roi_add_circle(&big.r, 100 << 16 | 100, R);
  for (const Span& s : walk(&big.r)) {
    double dy = s.y - 100;
    int half = s.right - 1 - 100;
    EXPECT_EQ(100 - s.left, half) << "symmetric row " << s.y;
    EXPECT_LE(half, std::sqrt((R + 1.0) * (R + 1.0) - dy * dy)) << s.y;
    // Keeps the square root's argument positive; the outermost rows are checked against the outer
    // disc only.
    if (std::fabs(dy) < R - 1) {
      EXPECT_GE(half + 1, std::sqrt((R - 1.0) * (R - 1.0) - dy * dy)) << s.y;
    }
  }
  EXPECT_EQ(walk(&big.r).size(), size_t(2 * R + 1));
}

TEST(Roi, UnionMergesOnlyOverlaps) {
  struct Case {
    std::vector<Rect> in, out;
  } cases[] = {
      {{{0, 0, 10, 10}, {20, 20, 30, 30}, {5, 5, 25, 25}}, {{0, 0, 30, 30}}},
      {{{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 10, 10}, {10, 0, 20, 10}}},  // touching stays
      {{{0, 0, 4, 4}, {8, 8, 9, 9}, {3, 3, 5, 5}}, {{0, 0, 5, 5}, {8, 8, 9, 9}}},
      {{{0, 0, 2, 2}}, {{0, 0, 2, 2}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Region g;
    for (auto [l, t, r, b] : c.in) roi_add_rect(&g.r, {int16_t(l), int16_t(t), int16_t(r), int16_t(b)});
    // Overlapping areas become their bounding box, even where no input covered it: the third
    // rectangle of the first case bridges the other two into {0, 0, 30, 30}. In the third case the
    // merged area keeps the first place.
    roi_union(&g.r);
    EXPECT_EQ(areas(g.r), c.out);
    auto a = areas(g.r);
    for (size_t i = 0; i < a.size(); ++i)
      for (size_t j = i + 1; j < a.size(); ++j) {
        auto [l1, t1, r1, b1] = a[i];
        auto [l2, t2, r2, b2] = a[j];
        // Strict comparisons on exclusive edges let areas that only share a border pass, such as
        // right 10 against left 10.
        EXPECT_FALSE(l1 < r2 && r1 > l2 && t1 < b2 && b1 > t2) << "areas still overlap";
      }
  }
}

TEST(Roi, ClipDropsOutsideAndCuts) {
  Region g;
  for (Rect r :
       std::vector<Rect>{{-5, -5, 5, 5}, {20, 0, 30, 5}, {0, 10, 5, 12}, {8, 8, 12, 9}, {2, 2, 3, 3}})
    roi_add_rect(&g.r, {int16_t(std::get<0>(r)), int16_t(std::get<1>(r)), int16_t(std::get<2>(r)),
                        int16_t(std::get<3>(r))});
  // Taken before the call because roi_clip changes the region in place.
  auto before = pixels(&g.r);
  roi_clip(&g.r, {0, 0, 10, 10});
  // {0, 10, 5, 12} goes because it starts on the exclusive bottom edge 10, and {8, 8, 12, 9} is
  // cut to right 10. The survivors keep their order.
  EXPECT_EQ(areas(g.r), (std::vector<Rect>{{0, 0, 5, 5}, {8, 8, 10, 9}, {2, 2, 3, 3}}));
  // the result is exactly the covered pixels that lie inside the clip
  std::set<std::pair<int, int>> want;
  for (auto p : before)
    if (p.first >= 0 && p.first < 10 && p.second >= 0 && p.second < 10) want.insert(p);
  EXPECT_EQ(pixels(&g.r), want);
  roi_clip(&g.r, {100, 100, 110, 110});
  // Losing the last area brings back the null pointer of a fresh region.
  EXPECT_EQ(g.r.areas, nullptr);
}

TEST(Roi, IteratorSpans) {
  Region g;
  roi_add_rect(&g.r, {0, 0, 4, 2});
  roi_add_rect(&g.r, {1, 5, 3, 6});
  roit_t it;
  ASSERT_EQ(roit_init(&it, &g.r), 1);
  // No area is current until the first roit_next.
  EXPECT_EQ(it.area, -1);
  EXPECT_EQ(it.area_count, 2);
  std::vector<Span> want = {{0, 0, 4}, {1, 0, 4}, {5, 1, 3}};
  std::vector<Span> got;
  while (roit_next(&it)) got.push_back({it.y, it.left, it.right});
  EXPECT_EQ(got, want);
  // finished stays finished
  for (int i = 0; i < 5; ++i) EXPECT_EQ(roit_next(&it), 0);
  // Rewinds to the first area without another roit_init, even after the end was reached.
  roit_reset(&it);
  got.clear();
  while (roit_next(&it)) got.push_back({it.y, it.left, it.right});
  EXPECT_EQ(got, want);

  qvx_test::LogCapture log;
  Region empty;
  EXPECT_EQ(roit_init(&it, &empty.r), 0);
  EXPECT_EQ(roit_init(&it, nullptr), 0);
  EXPECT_EQ(roit_init(nullptr, &g.r), 0);
  // One message for each refused roit_init: no areas, a null region and a null iterator.
  EXPECT_EQ(log.size(), 3u);
  EXPECT_TRUE(log.contains('X', "Neither it, roi nor roi->areas cannot be NULL"));
}
