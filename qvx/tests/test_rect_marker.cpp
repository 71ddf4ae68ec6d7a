// Rectangle markers: synthetic rectangles with known corners, the segmentation rules, the
// linking variants against a plain four-deep loop, sorting and picking, and fisheye views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "qvx/image/qvx_filter.h"
#include "qvx/image/qvx_rect_marker.h"

using detect_test::Plane;
using qv::edge_point;
using qv::edge_segment_list;
using qv::rect_candidate;
using qv::rect_candidate_list;

namespace {

// The process-wide detector for one working size, with the callers' settings.
class RectDetector : public ::testing::Test {
 protected:
  // Has to run before any detection: the scratch is allocated for the working size that is set
  // here. A second call within a test gives a fresh scratch, which several tests use as their
  // reference.
  void start(int w, int h) {
    qv::rect_detector_state* d = qv::rect_detector();
    d->working_size = {int16_t(w), int16_t(h)};
    d->min_segment_size = 8;
    d->straightness_limit = 10;
    qv::marker_detector_alloc();
    // A failed ASSERT in a helper returns from the helper and not from the calling test.
    ASSERT_NE(d->blurred, nullptr);
  }
  // The detector state is shared by the whole process, so the scratch is released after every test
  // to keep its contents from reaching the next one.
  void TearDown() override { qv::marker_detector_free(); }

  // The list writes into the vector's storage, so the vector has its full capacity from the start
  // and is cut to the stored count afterwards. The candidates come back sorted, largest width plus
  // height first.
  std::vector<rect_candidate> detect(const Plane& img, int capacity = 500) {
    std::vector<rect_candidate> items(static_cast<size_t>(capacity));
    rect_candidate_list list{0, capacity, items.data()};
    const int32_t n = qv::detect_rect_markers(img.px.data(), img.size(), &list);
    EXPECT_EQ(n, list.count);
    items.resize(size_t(list.count));
    return items;
  }

  // Classification by either classifier, the four segmentations and all three variants.
  std::vector<rect_candidate> detect_all_variants(const Plane& img, int classifier) {
    qv::rect_detector_state* d = qv::rect_detector();
    // The single steps below take the picture's dimensions from the shared state, whereas
    // detect_rect_markers gets them as an argument.
    d->working_size = img.size();
    if (classifier == 1)
      qv::classify_edge_directions(img.px.data(), d->maps[0], d->maps[1], d->maps[2], d->maps[3]);
    else
      qv::classify_edge_directions_2(img.px.data(), d->maps[0], d->maps[1], d->maps[2], d->maps[3]);
    // Maps are ordered left, right, top, bottom, but segment lists left, top, right, bottom, the
    // order the linkers take. That is why map 1 goes to list 2 and map 2 to list 1; pairing equal
    // indices would swap the right and top sides.
    qv::find_edge_segments_k1(d->maps[0], d->segments[0]);
    qv::find_edge_segments_k3(d->maps[1], d->segments[2]);
    qv::find_edge_segments_k2(d->maps[2], d->segments[1]);
    qv::find_edge_segments_k4(d->maps[3], d->segments[3]);
    std::vector<rect_candidate> items(1000);
    rect_candidate_list list{0, 1000, items.data()};
    // The three variants append to one list, so the same rectangle can appear up to once per
    // variant. Sorting comes last because it has to order the joint result.
    qv::link_edge_segments_1(d->segments[0], d->segments[1], d->segments[2], d->segments[3], &list);
    qv::link_edge_segments_2(d->segments[0], d->segments[1], d->segments[2], d->segments[3], &list);
    qv::link_edge_segments_3(d->segments[0], d->segments[1], d->segments[2], d->segments[3], &list);
    qv::sort_rect_candidates(&list);
    items.resize(size_t(list.count));
    return items;
  }
};

// Corners of the dark pixels x0 <= x < x1, y0 <= y < y1 (pixel centres at integers), in the
// candidate's order: bottom-left, top-left, top-right, bottom-right.
struct TrueRect {
  double x0, y0, x1, y1;
  // The outline runs half a pixel outside the outermost dark pixel centres: x0 = 60 and x1 = 160
  // cover pixels 60 to 159, so the sides lie at 59.5 and 159.5.
  double corner_x(int i) const { return i < 2 ? x0 - 0.5 : x1 - 0.5; }
  double corner_y(int i) const { return (i == 0 || i == 3) ? y1 - 0.5 : y0 - 0.5; }
};

// Compares corner i with corner i, so a candidate whose corners come in another order gets a large
// error even if it covers the same rectangle.
double worst_corner_error(const rect_candidate& c, const TrueRect& t) {
  double worst = 0;
  for (int i = 0; i < 4; ++i)
    worst = std::max(worst, std::hypot(c.corners[i].x - t.corner_x(i), c.corners[i].y - t.corner_y(i)));
  return worst;
}

// Returns a pointer into v, valid as long as v is not changed, or NULL for an empty v. On a tie
// the earlier candidate stays.
const rect_candidate* best_match(const std::vector<rect_candidate>& v, const TrueRect& t) {
  const rect_candidate* best = nullptr;
  for (const auto& c : v)
    if (!best || worst_corner_error(c, t) < worst_corner_error(*best, t)) best = &c;
  return best;
}

TEST_F(RectDetector, DarkRectangle100By60) {
  start(320, 240);
  Plane img(320, 240, 200);
  img.fill_rect(60, 80, 160, 140, 40);
  const auto found = detect(img);
  ASSERT_GE(found.size(), 1u);
  const rect_candidate& c = found[0];
  EXPECT_LE(worst_corner_error(c, {60, 80, 160, 140}), 2.0);
  // The expected sides follow from the filled pixels: 160 - 60 = 100 wide and 140 - 80 = 60 high.
  EXPECT_NEAR(c.mean_width, 100, 2);
  EXPECT_NEAR(c.mean_height, 60, 2);
  EXPECT_EQ(c.score, 1.0f);
  // Detection leaves the centre at zero; the picking functions fill it in for the candidates they
  // choose.
  EXPECT_EQ(c.centre.x, 0);
  EXPECT_EQ(c.centre.y, 0);
}

TEST_F(RectDetector, TwoRectanglesLargerFirst) {
  start(400, 240);
  Plane img(400, 240, 190);
  img.fill_rect(30, 40, 110, 90, 30);    // 80 x 50
  img.fill_rect(200, 60, 340, 180, 30);  // 140 x 120
  const auto found = detect(img);
  ASSERT_GE(found.size(), 2u);
  // Order goes by width plus height: 140 + 120 = 260 comes before 80 + 50 = 130.
  EXPECT_LE(worst_corner_error(found[0], {200, 60, 340, 180}), 2.0);
  const rect_candidate* small = best_match(found, {30, 40, 110, 90});
  ASSERT_NE(small, nullptr);
  EXPECT_LE(worst_corner_error(*small, {30, 40, 110, 90}), 2.0);
  for (size_t i = 1; i < found.size(); ++i)
    EXPECT_GE(found[i - 1].mean_width + found[i - 1].mean_height, found[i].mean_width + found[i].mean_height);
}

// Classifier 2's pattern rules take a straight vertical edge in the right half for nothing
// (they expect the slant of a fisheye view there), so this rectangle stays in the left half;
// they also break noisy edges into short pieces, so only classifier 1 sees the noisy image.
TEST_F(RectDetector, BothClassifiersAndAllVariants) {
  start(400, 240);
  Plane clean(400, 240, 210);
  clean.fill_rect(40, 60, 150, 150, 35);
  Plane noisy = clean;
  noisy.add_noise(3, 4);
  struct Case {
    const Plane* img;
    int classifier;
  };
  for (Case c : {Case{&clean, 1}, Case{&noisy, 1}, Case{&clean, 2}}) {
    const auto found = detect_all_variants(*c.img, c.classifier);
    ASSERT_GE(found.size(), 1u) << "classifier " << c.classifier;
    // One rectangle can be found at most once by each of the three linking variants.
    EXPECT_LE(found.size(), 3u) << "classifier " << c.classifier;
    const double tolerance = c.classifier == 1 ? 3.0 : 6.0;  // classifier 2 leaves corner pixels out
    for (const auto& r : found)
      EXPECT_LE(worst_corner_error(r, {40, 60, 150, 150}), tolerance) << c.classifier;
  }
}

// The detection's segmentations visit the pixels its sort listed instead of scanning the maps:
// the same segments and candidates as the scanning steps, request after request, also after
// noise whose full segment lists leave the rest of a row in the maps, and across sizes. What
// stays in the maps after each request is the same too.
TEST_F(RectDetector, ListedSegmentationMatchesScanningTheMaps) {
  std::mt19937 rng(11);
  std::vector<Plane> pictures;
  // the last size is off the 64-pixel words of the side planes
  for (const auto& [w, h] :
       {std::pair{1280, 720}, {1280, 720}, {640, 480}, {640, 480}, {1280, 720}, {1001, 611}}) {
    Plane noise(w, h);
    // Random bytes in every pixel give far more edge pieces than a segment list can store, which
    // the checks on request 0 rely on.
    for (auto& p : noise.px) p = uint8_t(rng());
    Plane marks(w, h, 200);
    marks.fill_rect(w / 8, h / 6, w / 3, h / 2, 40);
    marks.fill_rect(w / 2, h / 4, w * 7 / 8, h * 3 / 4, 30);
    marks.add_noise(2, 5);
    // For each size the noise goes in before the marks, so even requests are noise and odd ones
    // have rectangles. The check on i % 2 at the end depends on this order.
    pictures.push_back(noise);
    pictures.push_back(marks);
  }
  struct Result {  // points as y << 16 | x
    std::vector<std::vector<int32_t>> segments;
    std::vector<std::array<int32_t, 4>> candidates;
    bool full = false;                 // a segmentation filled its list
    std::vector<size_t> left_in_maps;  // map * pixels + index of every byte still set
  };
  // The mask keeps a negative x from spreading its sign bits over y. Point (3, 2) becomes 2 << 16
  // | 3 = 0x20003.
  auto key = [](edge_point p) { return int32_t(p.y) << 16 | (p.x & 0xFFFF); };
  qv::rect_detector_state* d = qv::rect_detector();
  auto result = [&](const rect_candidate* c, int32_t n) {
    Result r;
    for (const edge_segment_list* l : d->pieces) r.full = r.full || l->count == qv::QV_SEGMENTS_STORED;
    // Covers the allocated size and not the working size, so bytes that a larger earlier picture
    // left outside the current one are compared too.
    const size_t pixels = size_t(d->allocated_size.width) * size_t(d->allocated_size.height);
    for (size_t m = 0; m < 4; ++m)
      for (size_t i = 0; i < pixels; ++i)
        if (d->maps[m][i]) r.left_in_maps.push_back(m * pixels + i);
    // Point order within a segment is kept, so the two ways must agree on sorting as well as on
    // the pixels they collect.
    for (const edge_segment_list* l : d->segments)
      for (int32_t i = 0; i < l->count; ++i) {
        r.segments.emplace_back();
        for (int32_t k = 0; k < l->records[i].count; ++k)
          r.segments.back().push_back(key(l->records[i].points[k]));
      }
    for (int32_t i = 0; i < n; ++i)
      r.candidates.push_back(
          {key(c[i].corners[0]), key(c[i].corners[1]), key(c[i].corners[2]), key(c[i].corners[3])});
    return r;
  };
  // Both lambdas write into this one buffer, so result() has to copy the candidates out before the
  // next request overwrites them.
  std::vector<rect_candidate> items(500);
  auto listed = [&](const Plane& p) {
    rect_candidate_list list{0, 500, items.data()};
    return result(items.data(), qv::detect_rect_markers(p.px.data(), p.size(), &list));
  };
  auto scanned = [&](const Plane& p) {
    // The scanning steps have no size argument for the maps and read it from the state, so it has
    // to be set for each picture.
    d->working_size = p.size();
    qv::classify_edge_directions(p.px.data(), d->maps[0], d->maps[1], d->maps[2], d->maps[3]);
    qv::find_edge_segments_k1(d->maps[0], d->segments[0]);
    qv::find_edge_segments_k3(d->maps[1], d->segments[2]);
    qv::find_edge_segments_k2(d->maps[2], d->segments[1]);
    qv::find_edge_segments_k4(d->maps[3], d->segments[3]);
    rect_candidate_list list{0, 500, items.data()};
    qv::link_edge_segments_1(d->segments[0], d->segments[1], d->segments[2], d->segments[3], &list);
    return result(items.data(), qv::sort_rect_candidates(&list));
  };
  // One scratch serves all twelve pictures, so whatever a request leaves in the maps is there for
  // the next one.
  start(1280, 720);
  std::vector<Result> by_list;
  for (const Plane& p : pictures) by_list.push_back(listed(p));
  // Makes sure that the noise really fills a list and leaves pixels behind; without this the
  // comparison could pass without ever meeting that case.
  EXPECT_TRUE(by_list[0].full);
  EXPECT_FALSE(by_list[0].left_in_maps.empty());
  // The scanning run needs a fresh scratch too, so that both runs go through the same sequence
  // from the same starting state.
  start(1280, 720);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Result by_scan = scanned(pictures[i]);
    EXPECT_EQ(by_list[i].segments, by_scan.segments) << "request " << i;
    EXPECT_EQ(by_list[i].candidates, by_scan.candidates) << "request " << i;
    EXPECT_EQ(by_list[i].left_in_maps, by_scan.left_in_maps) << "request " << i;
    if (i % 2) {
      EXPECT_FALSE(by_scan.candidates.empty()) << "request " << i;
    }
  }
}

// A request on a smaller picture after one on a busy larger picture, in the same scratch:
// edges, gradients and candidates are a fresh detector's (nothing of the first remains).
TEST_F(RectDetector, SmallerRequestAfterALargerOneStartsClean) {
  start(320, 240);
  Plane busy(320, 240), small(200, 150, 200);
  std::mt19937 rng(6);
  for (auto& p : busy.px) p = uint8_t(rng());
  small.fill_rect(40, 30, 140, 110, 40);
  small.add_noise(2, 5);
  // The result is dropped: this request is here to fill the scratch with edges and gradients of a
  // larger picture.
  detect(busy);
  const auto after = detect(small);
  const qv::rect_detector_state* d = qv::rect_detector();
  const size_t n = small.px.size();
  // Copies are needed because the scratch is allocated anew before the comparison. The first n
  // entries are the small picture's planes.
  const std::vector<uint8_t> edges(d->edges, d->edges + n);
  // Detection does not fill gx and gy, so this call has to come before they are read.
  qv::rect_detector_gradients();
  const std::vector<int32_t> gx(d->gx, d->gx + n), gy(d->gy, d->gy + n);
  qv::marker_detector_alloc();  // a fresh scratch of the small size
  const auto fresh = detect(small);
  qv::rect_detector_gradients();
  EXPECT_TRUE(std::equal(edges.begin(), edges.end(), d->edges));
  EXPECT_TRUE(std::equal(gx.begin(), gx.end(), d->gx));
  EXPECT_TRUE(std::equal(gy.begin(), gy.end(), d->gy));
  ASSERT_EQ(after.size(), fresh.size());
  // Without a candidate the loop below would compare nothing and still pass.
  ASSERT_FALSE(fresh.empty());
  for (size_t i = 0; i < fresh.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(after[i].corners[k].x, fresh[i].corners[k].x) << i;
      EXPECT_EQ(after[i].corners[k].y, fresh[i].corners[k].y) << i;
    }
}

// The gradients' frames are cleared only when the working size changes: requests whose sizes
// go back and forth (and repeat) in one scratch each give what a fresh scratch gives.
TEST_F(RectDetector, AlternatingSizesEachMatchAFreshScratch) {
  const int W = 320, H = 240;
  std::mt19937 rng(8);
  struct Request {
    int w, h;
  };
  // Covers a repeat of the same size, a change to a smaller one, the way back to the full size,
  // and a repeat of a smaller size.
  const Request order[] = {{W, H}, {W, H}, {200, 150}, {W, H}, {240, 200}, {240, 200}, {W, H}};
  std::vector<Plane> pictures;
  for (const Request& r : order) {
    Plane p(r.w, r.h, 200);
    // About two pixels in three keep the background value 200 and the others get a random byte.
    for (auto& v : p.px) v = uint8_t(rng() % 3 ? 200 : rng());  // busy: gradients everywhere
    p.fill_rect(r.w / 6, r.h / 6, r.w * 2 / 3, r.h * 2 / 3, 40);
    pictures.push_back(p);
  }
  const qv::rect_detector_state* d = qv::rect_detector();
  struct Result {
    std::vector<uint8_t> edges;
    std::vector<int32_t> gx, gy;
    size_t found;
  };
  // Detects, makes the gradients and copies the planes out at once, since the next request reuses
  // the same memory. The gradients belong to the latest detection, so the two calls cannot change
  // places.
  auto take = [&](const Plane& p) {
    const size_t n = p.px.size();
    const size_t found = detect(p).size();
    qv::rect_detector_gradients();
    return Result{std::vector<uint8_t>(d->edges, d->edges + n), std::vector<int32_t>(d->gx, d->gx + n),
                  std::vector<int32_t>(d->gy, d->gy + n), found};
  };
  // The whole sequence runs in one scratch before any fresh one is made; a start() in between
  // would wipe the leftovers under test.
  start(W, H);
  std::vector<Result> shared;
  for (const Plane& p : pictures) shared.push_back(take(p));
  for (size_t i = 0; i < pictures.size(); ++i) {
    start(W, H);  // a fresh scratch
    const Result fresh = take(pictures[i]);
    EXPECT_EQ(shared[i].edges, fresh.edges) << "request " << i;
    EXPECT_EQ(shared[i].gx, fresh.gx) << "request " << i;
    EXPECT_EQ(shared[i].gy, fresh.gy) << "request " << i;
    EXPECT_EQ(shared[i].found, fresh.found) << "request " << i;
  }
}

// A detection leaves the gradient planes unmade; made on demand they are what the edge detector
// gives with its gradients stored, as are the edges, whatever the planes held before (a busy
// picture of a larger size), on widths off the vector width and both classifiers.
TEST_F(RectDetector, GradientsMadeOnDemandAreTheEdgeDetectorsOwn) {
  start(333, 250);
  Plane busy(333, 250);
  std::mt19937 rng(21);
  for (auto& p : busy.px) p = uint8_t(rng());
  // The smallest size leaves almost nothing inside the three-pixel border: for 7 by 9 the region
  // runs from x = 3 to 4 and from y = 3 to 6, one pixel wide and three high.
  const int sizes[][2] = {{333, 250}, {203, 117}, {64, 48}, {7, 9}};
  qv::rect_detector_state* d = qv::rect_detector();
  for (int classifier : {1, 2})
    for (const auto& wh : sizes) {
      const int W = wh[0], H = wh[1];
      Plane img(W, H, 210);
      for (int i = 0; i < 6; ++i) {
        const int x = int(rng() % unsigned(W)), y = int(rng() % unsigned(H));
        img.fill_rect(x, y, x + int(rng() % 40) + 3, y + int(rng() % 30) + 3, uint8_t(rng() % 120));
      }
      img.add_noise(3, uint32_t(W + classifier));
      // Fills the gradient and edge planes with a larger picture's values just before the picture
      // under test, so a value that is not rewritten would show up in the comparison.
      detect(busy);
      // The full detection uses classifier 1; classifier 2 is reached through the single steps.
      if (classifier == 1)
        detect(img);
      else
        detect_all_variants(img, 2);
      qv::rect_detector_gradients();
      const size_t n = img.px.size();
      // the edge detector over the same smoothed picture, gradients stored into zeroed planes
      Plane blurred(W, H);
      // Starting from the detector's own smoothed picture keeps the smoothing out of the
      // comparison, so a difference can come only from the edge step.
      std::copy(d->blurred, d->blurred + n, blurred.px.begin());
      std::vector<uint8_t> edges(n, 0);
      std::vector<int32_t> gx(n, 0), gy(n, 0);
      // The three-pixel border is outside the region, so the zeros of the fresh planes stay there
      // and the detector's planes must be zero there as well.
      detect_test::Region region(W, H, {tag_rect_i16{3, 3, int16_t(W - 3), int16_t(H - 3)}});
      qv::canny_edges(edges.data(), gx.data(), gy.data(), blurred.px.data(), region.get(), 3);
      const std::string at = "classifier " + std::to_string(classifier) + " " + std::to_string(W);
      EXPECT_TRUE(std::equal(gx.begin(), gx.end(), d->gx)) << at;
      EXPECT_TRUE(std::equal(gy.begin(), gy.end(), d->gy)) << at;
      EXPECT_TRUE(std::equal(edges.begin(), edges.end(), d->edges)) << at;
      // Guards against agreement on empty planes. The 64 by 48 and 7 by 9 pictures are exempt
      // because they may have too few edges; 255 marks an edge pixel.
      if (W > 64) {
        EXPECT_GT(std::count(edges.begin(), edges.end(), 255), 200) << at;
      }
    }
}

// Classifier 1 sorts by a table of the five facts its rules read; held here against the rules
// as written, pixel by pixel, on pictures whose gradients reach every rule: noise (both
// components beyond 150 in both halves) and dark rectangles with slanted, blurred sides.
TEST_F(RectDetector, ClassifierOneSortsEveryEdgePixelByItsRules) {
  const int W = 320, H = 240;
  start(W, H);
  std::mt19937 rng(12);
  Plane noise(W, H), shapes(W, H, 220);
  for (auto& p : noise.px) p = uint8_t(rng());
  for (int i = 0; i < 12; ++i) {
    const int x = int(rng() % (W - 40)), y = int(rng() % (H - 40));
    shapes.fill_ellipse(x + 20, y + 20, 18, 9, double(rng() % 314) / 100, uint8_t(rng() % 60));
    shapes.fill_rect(x, y, x + int(rng() % 30) + 5, y + int(rng() % 30) + 5, uint8_t(rng() % 90));
  }
  // If either component is at most 150 in size, the larger one decides and a tie goes to gy: gx =
  // -200, gy = 40 is left.
  auto rule = [&](int x, int32_t gx, int32_t gy) {  // 0 left, 1 right, 2 top, 3 bottom
    if (std::abs(gx) <= 150 || std::abs(gy) <= 150)
      return std::abs(gx) > std::abs(gy) ? (gx < 0 ? 0 : 1) : (gy < 0 ? 2 : 3);
    // With both components beyond 150 the signs are read differently in the two halves. For gx =
    // gy = 200 the left half gives right (1), while the right half matches none of its first three
    // tests and gives bottom (3).
    if (x < W / 2) return (gx > 0 && gy > 0) ? 1 : (gx < 0 && gy < 0) ? 0 : (gx < 0 && gy > 0) ? 2 : 3;
    return (gx > 0 && gy < 0) ? 1 : (gx < 0 && gy > 0) ? 0 : (gx < 0 && gy < 0) ? 2 : 3;
  };
  qv::rect_detector_state* d = qv::rect_detector();
  for (const Plane* img : {&noise, &shapes}) {
    // The maps are local and zeroed for each picture, so a byte found set was written by this very
    // call.
    std::vector<std::vector<uint8_t>> maps(4, std::vector<uint8_t>(size_t(W) * H, 0));
    qv::classify_edge_directions(img->px.data(), maps[0].data(), maps[1].data(), maps[2].data(),
                                 maps[3].data());
    qv::rect_detector_gradients();
    int edges = 0, both_large[2] = {0, 0}, wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = size_t(y) * W + x;
        // The maps hold 0 or 1, so the sum is the number of maps that list this pixel.
        const int set = maps[0][i] + maps[1][i] + maps[2][i] + maps[3][i];
        // A pixel that is no edge must be in no map; its gradients do not matter.
        if (!d->edges[i]) {
          wrong += set != 0;
          continue;
        }
        ++edges;
        const int32_t gx = d->gx[i], gy = d->gy[i];
        // The comparison yields 0 for the left half and 1 for the right, which picks the counter.
        both_large[x >= W / 2] += std::abs(gx) > 150 && std::abs(gy) > 150;
        // An edge pixel has to be in exactly one map, and that map has to be the one the rule
        // names.
        wrong += set != 1 || maps[size_t(rule(x, gx, gy))][i] != 1;
      }
    EXPECT_EQ(wrong, 0);
    // These minimum counts show that the pictures reach the rules for two large components in both
    // halves; an empty edge plane would otherwise give no wrong pixels either.
    EXPECT_GT(edges, 1000);
    EXPECT_GT(both_large[0], 20);
    EXPECT_GT(both_large[1], 20);
  }
}

TEST_F(RectDetector, SizeBeyondTheScratchAnswersZero) {
  // The scratch is made for 64 by 48 while the picture is 128 by 96, so the request has to be
  // refused before anything is written.
  start(64, 48);
  Plane img(128, 96, 200);
  img.fill_rect(20, 20, 80, 70, 20);
  std::vector<rect_candidate> items(10);
  rect_candidate_list list{0, 10, items.data()};
  EXPECT_EQ(qv::detect_rect_markers(img.px.data(), img.size(), &list), 0);
  EXPECT_EQ(list.count, 0);
  // Even a size that used to fit gives 0 once the scratch is gone. TearDown frees a second time
  // after this, so freeing twice has to be harmless.
  qv::marker_detector_free();
  EXPECT_EQ(qv::detect_rect_markers(img.px.data(), {64, 48}, &list), 0);
}

TEST_F(RectDetector, TinyImagesGiveNothing) {
  // The three-pixel border covers a 6 by 6 picture entirely: the region from 3 to 6 - 3 = 3 is
  // empty, so no edge can arise.
  start(6, 6);
  Plane img(6, 6, 0);
  img.fill_rect(2, 2, 4, 4, 255);
  EXPECT_TRUE(detect(img).empty());
}

TEST_F(RectDetector, CandidateListCapacityHolds) {
  start(320, 240);
  Plane img(320, 240, 200);
  img.fill_rect(60, 80, 160, 140, 40);
  std::vector<rect_candidate> items(2);
  // The capacity is 0 although the buffer has room for two, so the limit has to come from the
  // list. The picture is one that gives a candidate when there is room.
  rect_candidate_list list{0, 0, items.data()};
  EXPECT_EQ(qv::detect_rect_markers(img.px.data(), img.size(), &list), 0);
}

// --- segmentation ---

struct MapFixture {
  int w, h;
  std::vector<uint8_t> map;
  // On the heap because a record holds its points inline, 2048 of them or more: 498 records of
  // 2048 four-byte points are already about 4 MB, too much for many stacks. The parentheses zero
  // the list, count included.
  std::unique_ptr<edge_segment_list> list{new edge_segment_list()};
  // Also sets the shared working size, because the segmentation gets a bare map pointer and reads
  // the dimensions from the detector.
  MapFixture(int width, int height) : w(width), h(height), map(size_t(width) * height, 0) {
    qv::rect_detector()->working_size = {int16_t(w), int16_t(h)};
  }
  void set(int x, int y) { map[size_t(y) * w + x] = 1; }
};

TEST_F(RectDetector, PiecesOfSevenAndEight) {
  start(40, 20);
  MapFixture m(40, 20);
  // The row of 7 pixels falls one short of the minimum of 8 passed below and is dropped; the
  // column of 8 just reaches it. They lie far enough apart not to join.
  for (int i = 0; i < 7; ++i) m.set(2 + i, 3);
  for (int i = 0; i < 8; ++i) m.set(20, 2 + i);
  qv::find_connected_blobs(m.map.data(), m.list.get(), 8);
  ASSERT_EQ(m.list->count, 1);
  EXPECT_EQ(m.list->records[0].count, 8);
  for (uint8_t v : m.map) EXPECT_EQ(v, 0);  // every piece is consumed
}

TEST_F(RectDetector, FillOrderFollowsTheStack) {
  start(10, 10);
  MapFixture m(10, 10);
  // an L: the fill pushes left, up, down, right, ... and pops the last pushed first
  m.set(4, 4);
  m.set(5, 4);
  m.set(4, 5);
  qv::find_connected_blobs(m.map.data(), m.list.get(), 1);
  ASSERT_EQ(m.list->count, 1);
  const auto& r = m.list->records[0];
  ASSERT_EQ(r.count, 3);
  // The map is scanned row by row, so (4, 4) is met first and becomes the start of the fill and
  // the first stored point.
  EXPECT_EQ(r.points[0].x, 4);
  EXPECT_EQ(r.points[0].y, 4);
  EXPECT_EQ(r.points[1].x, 5);  // right was pushed after down
  EXPECT_EQ(r.points[2].y, 5);
}

TEST_F(RectDetector, LongPiecesKeepTheirFirst2048) {
  start(1200, 8);
  MapFixture m(1200, 8);
  for (int x = 0; x < 1200; ++x) m.set(x, 2), m.set(x, 3);  // 2400 pixels
  qv::find_connected_blobs(m.map.data(), m.list.get(), 8);
  ASSERT_EQ(m.list->count, 1);
  // The two rows touch and form one piece of 2400 pixels. The last 352 are not stored but are
  // still cleared from the map, so they cannot start a second piece.
  EXPECT_EQ(m.list->records[0].count, 2048);
  for (uint8_t v : m.map) EXPECT_EQ(v, 0);
}

TEST_F(RectDetector, At498StoredPiecesTheRestOfTheRowIsSkipped) {
  start(500, 40);
  // The loops draw 250 columns in rows 0 to 7 and 250 more in rows 10 to 17. A blank column
  // between neighbours and two blank rows between the bands keep the 500 pieces apart.
  MapFixture m(500, 40);
  // 500 vertical pieces of 8 pixels side by side (2 apart) in rows 0..7, one more in row 20
  for (int i = 0; i < 250; ++i)
    for (int y = 0; y < 8; ++y) m.set(2 * i, y), m.set(2 * i, 10 + y);
  // The scan stores the 250 upper pieces first and then 248 of the lower ones, which makes 498;
  // the last two find no room.
  qv::find_connected_blobs(m.map.data(), m.list.get(), 8);
  EXPECT_EQ(m.list->count, 498);
}

TEST_F(RectDetector, StraightnessKeepsShortAndStraightDropsCurved) {
  start(200, 200);
  struct Case {
    const char* what;
    std::vector<edge_point> pixels;
    bool kept;
  };
  std::vector<edge_point> straight, curved, short_hook;
  // x moves by one pixel every 20 rows, from 50 to 54 over 100 rows, so the line leans slightly
  // and is still straight enough.
  for (int y = 20; y < 120; ++y) straight.push_back({int16_t(50 + (y - 20) / 20), int16_t(y)});
  for (int a = 0; a <= 180; ++a) {  // a quarter circle of radius 60: chord 85, deviation ~17
    const edge_point p{int16_t(100 + std::lround(60 * std::cos(a * M_PI / 360))),
                       int16_t(170 - std::lround(60 * std::sin(a * M_PI / 360)))};
    // Neighbouring angles often round to the same pixel, and such repeats are left out.
    if (curved.empty() || curved.back().x != p.x || curved.back().y != p.y) curved.push_back(p);
  }
  // Six pixels down and five across give 11, enough for the minimum size of 8. The hook has a
  // right-angled bend and is kept all the same because it is short.
  for (int i = 0; i < 6; ++i) short_hook.push_back({int16_t(10), int16_t(150 + i)});
  for (int i = 1; i < 6; ++i) short_hook.push_back({int16_t(10 + i), int16_t(155)});
  const Case cases[] = {
      {"straight", straight, true}, {"curved", curved, false}, {"short hook", short_hook, true}};
  for (const Case& c : cases) {
    // Segmentation clears the map it reads, so every case draws into a new one.
    MapFixture m(200, 200);
    for (auto p : c.pixels) m.set(p.x, p.y);
    const int32_t n = qv::find_edge_segments_k1(m.map.data(), m.list.get());
    EXPECT_EQ(n, c.kept ? 1 : 0) << c.what;
    if (n == 1) {  // left-side order: y descending, equal y by x ascending
      const auto& r = m.list->records[0];
      for (int i = 1; i < r.count; ++i)
        EXPECT_TRUE(r.points[i - 1].y > r.points[i].y ||
                    (r.points[i - 1].y == r.points[i].y && r.points[i - 1].x < r.points[i].x))
            << c.what;
    }
  }
}

TEST(ContourExtent, ChordAndDeviation) {
  auto seg = std::make_unique<qv::edge_segment>();
  // The chord joins the points with the smallest and the largest x, not the first and last stored:
  // from (0, 0) to (10, 0) is 10, although (3, 0) comes last. The deviation of 3 is the distance
  // of (5, 3) from that chord.
  const edge_point pts[] = {{0, 0}, {5, 3}, {10, 0}, {3, 0}};
  seg->count = 4;
  std::copy(std::begin(pts), std::end(pts), seg->points);
  qv::contour_extent_t e = qv::contour_extent(seg.get());
  EXPECT_EQ(e.chord, 10);
  EXPECT_EQ(e.deviation, 3);
  EXPECT_EQ(e.count, 4);
  const edge_point column[] = {{7, 0}, {7, 9}, {7, 4}};  // no x extent: a point-like chord
  seg->count = 3;
  std::copy(std::begin(column), std::end(column), seg->points);
  e = qv::contour_extent(seg.get());
  // All three points have x = 7, so both ends of the chord are the same point and its length is 0
  // although the column is 9 high.
  EXPECT_EQ(e.chord, 0);
  qv::contour_sort_points(seg.get(), qv::QV_SIDE_TOP);  // x ascending, equal x by y descending
  EXPECT_EQ(seg->points[0].y, 9);
  EXPECT_EQ(seg->points[2].y, 0);
}

// --- linking ---

std::unique_ptr<edge_segment_list> random_segments(std::mt19937& rng, int n, int spread) {
  std::unique_ptr<edge_segment_list> l(new edge_segment_list());
  l->count = n;
  for (int i = 0; i < n; ++i) {
    // Two points per segment are enough because linking looks at the first and the last point. The
    // small spread lets ends meet within the tolerance often.
    l->records[i].count = 2;
    for (int k = 0; k < 2; ++k) l->records[i].points[k] = {int16_t(rng() % spread), int16_t(rng() % spread)};
  }
  return l;
}

struct Ends {
  edge_point first, last;
};
// Needs a count of at least 1. Whether first means left or bottom depends on the side the list
// belongs to.
Ends ends(const edge_segment_list& l, int i) {
  return {l.records[i].points[0], l.records[i].points[l.records[i].count - 1]};
}
// Tests a square box with its limits included, not a distance: (0, 0) and (10, 10) are within 10
// although they are 14.1 apart.
bool within(edge_point a, edge_point b, int d) {
  return std::abs(a.x - b.x) <= d && std::abs(a.y - b.y) <= d;
}
// The shift rounds down, so 10 and 13 give 11. Corners are compared exactly, so any other rounding
// here would break the match.
edge_point mid(edge_point a, edge_point b) { return {int16_t((a.x + b.x) >> 1), int16_t((a.y + b.y) >> 1)}; }

// The variants as a plain four-deep loop with every test at the innermost level.
std::vector<std::array<edge_point, 4>> reference_links(int variant, const edge_segment_list& L,
                                                       const edge_segment_list& T, const edge_segment_list& R,
                                                       const edge_segment_list& B) {
  std::vector<std::array<edge_point, 4>> out;
  for (int l = 0; l < L.count; ++l)
    for (int m = 0; m < (variant == 2 ? B.count : T.count); ++m)
      for (int r = 0; r < R.count; ++r)
        for (int n = 0; n < (variant == 2 ? T.count : B.count); ++n) {
          // Variant 2 runs over the bottom segments outside the top ones, the others the other way
          // round. The results are compared by position, so the loops have to follow that order
          // and m and n are mapped back here.
          const int t = variant == 2 ? n : m, b = variant == 2 ? m : n;
          const Ends le = ends(L, l), te = ends(T, t), re = ends(R, r), be = ends(B, b);
          // first/last: L bottom/top, T left/right, R bottom/top, B left/right
          if (variant == 1 && within(te.first, le.last, 10) && le.first.y >= te.first.y &&
              within(re.last, te.last, 10) && within(be.last, re.first, 10) && within(be.first, le.first, 9))
            out.push_back({mid(le.first, be.first), mid(te.first, le.last), mid(re.last, te.last),
                           mid(re.first, be.last)});
          // Variant 2 leaves the top left corner open: nothing ties the start of the top segment
          // to the left side. It asks instead that the upper end of the right side is clearly
          // apart from the left one's and not to its left, and takes both upper corners from the
          // sides without averaging.
          if (variant == 2 && within(be.first, le.first, 10) && within(re.first, be.last, 10) &&
              within(te.last, re.last, 10) && !within(re.last, le.last, 9) && re.last.x >= le.last.x)
            out.push_back({mid(le.first, be.first), le.last, re.last, mid(be.last, re.first)});
          // Variant 3 is the counterpart at the bottom: the start of the bottom segment is not
          // tied to the left side, the lower ends of the two sides have to be clearly apart, and
          // both become corners as they are.
          if (variant == 3 && within(te.first, le.last, 10) && le.first.y >= te.first.y &&
              within(re.last, te.last, 10) && within(be.last, re.first, 10) &&
              !within(re.first, le.first, 9) && re.first.x >= le.first.x)
            out.push_back({le.first, mid(te.first, le.last), mid(te.last, re.last), re.first});
        }
  return out;
}

TEST(RectLinking, SameCandidatesInTheSameOrderAsTheFourDeepLoop) {
  std::mt19937 rng(99);
  using Link = void (*)(const edge_segment_list*, const edge_segment_list*, const edge_segment_list*,
                        const edge_segment_list*, rect_candidate_list*);
  const Link links[3] = {qv::link_edge_segments_1, qv::link_edge_segments_2, qv::link_edge_segments_3};
  for (int round = 0; round < 6; ++round) {
    // The counts differ from list to list, so mixed-up list arguments would not go unnoticed. They
    // allow at most 12 * 11 * 10 * 9 = 11880 combinations, so a list of 20000 cannot fill up and
    // cut the result short.
    auto L = random_segments(rng, 12, 30), T = random_segments(rng, 11, 30);
    auto R = random_segments(rng, 10, 30), B = random_segments(rng, 9, 30);
    for (int v = 1; v <= 3; ++v) {
      const auto want = reference_links(v, *L, *T, *R, *B);
      std::vector<rect_candidate> items(20000);
      rect_candidate_list list{0, 20000, items.data()};
      links[v - 1](L.get(), T.get(), R.get(), B.get(), &list);
      // Has to stop the test on a mismatch, since the loop below indexes both results up to the
      // expected size.
      ASSERT_EQ(size_t(list.count), want.size()) << "variant " << v;
      for (size_t i = 0; i < want.size(); ++i)
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(items[i].corners[k].x, want[i][size_t(k)].x) << v << " " << i;
          ASSERT_EQ(items[i].corners[k].y, want[i][size_t(k)].y) << v << " " << i;
        }
      // a full list takes no more
      rect_candidate_list small{0, 3, items.data()};
      // Writes over the first entries of items, which is fine because the full result has been
      // compared by now.
      links[v - 1](L.get(), T.get(), R.get(), B.get(), &small);
      EXPECT_EQ(small.count, std::min<int32_t>(3, int32_t(want.size())));
    }
  }
}

TEST(RectLinking, SideLengths) {
  std::unique_ptr<edge_segment_list> L(new edge_segment_list()), T(new edge_segment_list()),
      R(new edge_segment_list()), B(new edge_segment_list());
  auto seg = [](edge_segment_list& l, edge_point a, edge_point b) {
    l.count = 1;
    l.records[0].count = 2;
    l.records[0].points[0] = a;
    l.records[0].points[1] = b;
  };
  seg(*L, {10, 70}, {10, 10});   // bottom, top
  seg(*T, {10, 10}, {110, 10});  // left, right
  seg(*R, {110, 70}, {110, 10});
  seg(*B, {10, 70}, {110, 70});
  std::vector<rect_candidate> items(4);
  rect_candidate_list list{0, 4, items.data()};
  qv::link_edge_segments_1(L.get(), T.get(), R.get(), B.get(), &list);
  ASSERT_EQ(list.count, 1);
  // The segment ends meet exactly, so averaging moves no corner: the width is 110 - 10 = 100 and
  // the height 70 - 10 = 60.
  EXPECT_EQ(items[0].mean_width, 100);
  EXPECT_EQ(items[0].mean_height, 60);
  EXPECT_EQ(items[0].score, 1.0f);
  EXPECT_EQ(items[0].corners[0].x, 10);
  EXPECT_EQ(items[0].corners[0].y, 70);
  EXPECT_EQ(items[0].corners[2].x, 110);
  EXPECT_EQ(items[0].corners[2].y, 10);
}

// --- sorting and picking ---

rect_candidate square_at(int cx, int cy, int16_t w, int16_t h) {
  // Starts at zero, so the centre stays 0 until a picking function writes it; the tests use this
  // to tell chosen candidates from untouched ones. Halves are rounded down, so with h = 51 the
  // corners are 50 apart while mean_height stays 51.
  rect_candidate c{};
  c.corners[0] = {int16_t(cx - w / 2), int16_t(cy + h / 2)};
  c.corners[1] = {int16_t(cx - w / 2), int16_t(cy - h / 2)};
  c.corners[2] = {int16_t(cx + w / 2), int16_t(cy - h / 2)};
  c.corners[3] = {int16_t(cx + w / 2), int16_t(cy + h / 2)};
  c.mean_width = w;
  c.mean_height = h;
  c.score = 1;
  return c;
}

TEST(RectPicking, SortOrdersByWidthPlusHeight) {
  std::vector<rect_candidate> v = {square_at(0, 0, 10, 10), square_at(0, 0, 50, 20), square_at(0, 0, 30, 30),
                                   square_at(0, 0, 5, 80)};
  rect_candidate_list list{4, 4, v.data()};
  // Returns the number of candidates. The sums are 20, 70, 60 and 85, so the candidate 80 high
  // comes first although it is the narrowest.
  EXPECT_EQ(qv::sort_rect_candidates(&list), 4);
  EXPECT_EQ(v[0].mean_height, 80);
  EXPECT_EQ(v[1].mean_width, 50);
  EXPECT_EQ(v[2].mean_width, 30);
  EXPECT_EQ(v[3].mean_width, 10);
}

TEST(RectPicking, OnlyCandidatesTallerThan50) {
  // the 50-tall one sits on the target, the 51-tall one far away: the 51 one is picked
  std::vector<rect_candidate> v = {square_at(500, 500, 60, 51), square_at(100, 100, 60, 50)};
  // The second point has no candidate left for it: the one that remains is 50 high, and the height
  // has to be above 50.
  const qv::vec2_f32 points[2] = {{100, 100}, {900, 900}};
  qv::pick_rects_near_points(v.data(), 2, points);
  EXPECT_EQ(v[0].mean_height, 51);
  EXPECT_EQ(v[0].centre.x, 500);
  EXPECT_EQ(v[1].mean_height, 50);  // never moved to a slot
}

TEST(RectPicking, QuadModes) {
  // The quads are centred on 300, 100 and 200, while the candidates stand at 100, 200 and 300. A
  // correct pick therefore has to move candidates, and leaving the list as it was cannot pass.
  const qv::vec2_f32 quads[3][4] = {{{290, 290}, {310, 290}, {310, 310}, {290, 310}},
                                    {{90, 90}, {110, 90}, {110, 110}, {90, 110}},
                                    {{190, 190}, {210, 190}, {210, 210}, {190, 210}}};
  // Picking reorders the array and writes centres, so every mode starts from a new copy.
  auto fresh = [] {
    return std::vector<rect_candidate>{square_at(100, 100, 80, 60), square_at(200, 200, 80, 60),
                                       square_at(300, 300, 80, 60)};
  };
  struct Case {
    int mode, count;
    std::vector<int> slot_x;  // centre x of slots 0..2 afterwards (corner x of the unmoved)
  };
  auto v = fresh();
  // Mode 4 changes nothing: the first corner is still at 100 - 80 / 2 = 60 and the centre still
  // zero.
  qv::pick_rects_near_quad(v.data(), 3, quads, 4);  // nothing
  EXPECT_EQ(v[0].corners[0].x, 60);
  EXPECT_EQ(v[0].centre.x, 0);
  v = fresh();
  // Slot 0 gets the candidate nearest to the first quad (300) and slot 1 the one nearest to the
  // second (100).
  qv::pick_rects_near_quad(v.data(), 3, quads, 0);  // two slots
  EXPECT_EQ(v[0].centre.x, 300);
  EXPECT_EQ(v[1].centre.x, 100);
  v = fresh();
  qv::pick_rects_near_quad(v.data(), 3, quads, 3);  // three slots
  EXPECT_EQ(v[0].centre.x, 300);
  EXPECT_EQ(v[1].centre.x, 100);
  EXPECT_EQ(v[2].centre.x, 200);
  v = fresh();
  // The one candidate goes to slot 0 although it is far from the first quad. Entries from index
  // count on must not be touched, so v[1] keeps its zero centre.
  qv::pick_rects_near_quad(v.data(), 1, quads, 2);  // count 1: only slot 0
  EXPECT_EQ(v[0].centre.x, 100);
  EXPECT_EQ(v[1].centre.x, 0);
}

}  // namespace

// --- fisheye views ---

#include "marker_scene.h"
#include "qvx/image/qvx_corner.h"

namespace {

struct CornerErrors {
  double sum_sq = 0;
  int n = 0;
  void add(double dx, double dy) { sum_sq += dx * dx + dy * dy, ++n; }
  // Without a corner the result is infinite, so the upper limits in the test fail instead of
  // passing on no data.
  double rms() const { return n ? std::sqrt(sum_sq / n) : INFINITY; }
};

TEST_F(RectDetector, FisheyeViewsEveryMarkerFoundAndRefined) {
  start(1280, 800);
  CornerErrors detected, refined;
  for (int cam = 0; cam < 4; ++cam) {
    const qvx_scene::Scene scene = detect_test::render_view(cam, detect_test::markers_for_camera(cam));
    ASSERT_EQ(scene.width, 1280);
    Plane img(scene.width, scene.height);
    img.px = scene.gray();
    const auto found = detect(img);
    for (int marker = 0; marker < 3; ++marker) {
      // truth in this detector's convention: pixel centres at integers
      std::vector<qv::vec2_f32> truth;
      // A pixel centre that the scene gives as 10.5 becomes 10 here. Left out, the shift would add
      // half a pixel to both error components.
      for (const auto& f : scene.marker_corners)
        if (f.object == marker) truth.push_back({float(f.image_x - 0.5), float(f.image_y - 0.5)});
      ASSERT_EQ(truth.size(), 4u);
      // the candidate whose every corner lies within 6 px of a true corner
      const rect_candidate* match = nullptr;
      // Holds, for each candidate corner, the index of the closest true corner, because the two
      // need not be listed in the same order.
      std::array<int, 4> nearest{};
      for (const auto& c : found) {
        bool all = true;
        for (int k = 0; k < 4 && all; ++k) {
          double best = 1e9;
          for (int t = 0; t < 4; ++t) {
            const double d =
                std::hypot(c.corners[k].x - truth[size_t(t)].x, c.corners[k].y - truth[size_t(t)].y);
            if (d < best) best = d, nearest[size_t(k)] = t;
          }
          // One corner further off than 6 pixels ends the loop for this candidate. The partly
          // filled indices do no harm, since they are used only after a match and a match has gone
          // through all four corners.
          all = best <= 6.0;
        }
        if (all) {
          // Takes the first fitting candidate in sorted order, not the closest one.
          match = &c;
          break;
        }
      }
      ASSERT_NE(match, nullptr) << "camera " << cam << " marker " << marker;
      qv::vec2_f32 corners[4];
      for (int k = 0; k < 4; ++k) {
        const qv::vec2_f32 t = truth[size_t(nearest[size_t(k)])];
        corners[k] = {float(match->corners[k].x), float(match->corners[k].y)};
        // Recorded before the refinement, which replaces these corners in place.
        detected.add(corners[k].x - t.x, corners[k].y - t.y);
      }
      const qv::term_criteria criteria{qv::QV_TERM_BOTH, 30, 0.01f};
      qv::FindCornerSubPix(img.px.data(), img.size(), {1, int16_t(img.w)}, corners, 4, {5, 5}, {0, 0},
                           &criteria, nullptr);
      for (int k = 0; k < 4; ++k) {
        // Keeps the pairing made before the refinement, so a corner that drifts towards a
        // different true corner counts as a large error instead of being matched anew.
        const qv::vec2_f32 t = truth[size_t(nearest[size_t(k)])];
        refined.add(corners[k].x - t.x, corners[k].y - t.y);
      }
    }
  }
  std::printf("marker corners: detected RMS %.2f px, after FindCornerSubPix (window 5) %.2f px, %d corners\n",
              detected.rms(), refined.rms(), refined.n);
  EXPECT_LT(detected.rms(), 3.0);
  EXPECT_LT(refined.rms(), 0.5);
}

}  // namespace
