// Image filters: smoothing, Sobel against a naive sum, Canny's thresholds worked by hand,
// the strided copy and the 2x2 reduction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <random>
#include <vector>

#include "image_fixture.h"
#include "log_capture.h"
#include "qvx/image/qvx_filter.h"

using detect_test::Plane;
using detect_test::Region;

namespace {

TEST(Smoothing, ConstantPlanes) {
  struct Case {
    uint8_t in;
    uint8_t blur5;    // the binomial kernel keeps a constant
    uint8_t smooth7;  // weights 140 over divisor 142
  };
  for (Case c : {Case{142, 142, 140}, Case{255, 255, 251}, Case{0, 0, 0}, Case{71, 71, 70}}) {
    Plane src(12, 10, c.in), a(12, 10, 7), b(12, 10, 7);
    qv::gaussian_blur_5x5(src.px.data(), a.px.data(), src.size());
    qv::smooth_7x7(src.px.data(), b.px.data(), src.size());
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool in5 = x >= 2 && x < 10 && y >= 2 && y < 8, in7 = x >= 3 && x < 9 && y >= 3 && y < 7;
        EXPECT_EQ(a.at(x, y), in5 ? c.blur5 : 7) << x << "," << y;
        EXPECT_EQ(b.at(x, y), in7 ? c.smooth7 : 7) << x << "," << y;
      }
  }
}

TEST(Smoothing, BlurTruncatesTheKernelSum) {
  Plane src(9, 9, 0), dst(9, 9, 0);
  std::mt19937 rng(3);
  for (auto& p : src.px) p = uint8_t(rng());
  qv::gaussian_blur_5x5(src.px.data(), dst.px.data(), src.size());
  const int k[5] = {1, 4, 6, 4, 1};
  for (int y = 2; y < 7; ++y)
    for (int x = 2; x < 7; ++x) {
      int s = 0;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) s += k[j] * k[i] * src.at(x - 2 + i, y - 2 + j);
      EXPECT_EQ(dst.at(x, y), s / 256);
    }
}

// Widths that leave every tail after the vector blocks, in an order that makes the kept row
// buffer grow and then serve a narrower picture; bright pictures reach the largest sums.
TEST(Smoothing, BlurEqualsTheKernelSumAtEveryWidth) {
  struct Case {
    int w, h;
    int levels;  // 2: only 0 and 255
  };
  const int k[5] = {1, 4, 6, 4, 1};
  std::mt19937 rng(12);
  for (Case c : {Case{5, 5, 256}, Case{37, 7, 256}, Case{261, 9, 2}, Case{100, 12, 256}, Case{66, 6, 2},
                 Case{1283, 6, 256}, Case{18, 8, 256}}) {
    Plane src(c.w, c.h), dst(c.w, c.h, 9);
    for (auto& p : src.px) p = c.levels == 2 ? uint8_t(rng() % 4 ? 255 : 0) : uint8_t(rng());
    qv::gaussian_blur_5x5(src.px.data(), dst.px.data(), src.size());
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        int want = 9;
        if (x >= 2 && x < c.w - 2 && y >= 2 && y < c.h - 2) {
          int s = 0;
          for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i) s += k[j] * k[i] * src.at(x - 2 + i, y - 2 + j);
          want = s / 256;
        }
        ASSERT_EQ(dst.at(x, y), want) << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

TEST(Smoothing, DegenerateSizesWriteNothing) {
  Plane src(4, 20, 100), dst(4, 20, 9);
  qv::gaussian_blur_5x5(src.px.data(), dst.px.data(), src.size());
  qv::smooth_7x7(src.px.data(), dst.px.data(), {6, 20});
  for (uint8_t p : dst.px) EXPECT_EQ(p, 9);
}

TEST(Sobel, EqualsNaiveSumOverTheSpans) {
  Plane img(40, 30);
  std::mt19937 rng(11);
  for (auto& p : img.px) p = uint8_t(rng());
  Region roi(40, 30, {{1, 1, 20, 9}, {5, 12, 39, 29}});
  const int32_t untouched = 0x5A5A5A5A;
  std::vector<int32_t> gx(40 * 30, untouched), gy(40 * 30, untouched);
  qv::sobel_gradients(gx.data(), gy.data(), img.px.data(), roi.get());
  auto I = [&](int x, int y) { return int(img.at(x, y)); };
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in = (x >= 1 && x < 20 && y >= 1 && y < 9) || (x >= 5 && x < 39 && y >= 12 && y < 29);
      if (!in) {
        EXPECT_EQ(gx[size_t(y) * 40 + x], untouched);
        EXPECT_EQ(gy[size_t(y) * 40 + x], untouched);
        continue;
      }
      const int ex = I(x + 1, y - 1) + 2 * I(x + 1, y) + I(x + 1, y + 1) - I(x - 1, y - 1) - 2 * I(x - 1, y) -
                     I(x - 1, y + 1);
      const int ey = I(x - 1, y + 1) + 2 * I(x, y + 1) + I(x + 1, y + 1) - I(x - 1, y - 1) - 2 * I(x, y - 1) -
                     I(x + 1, y - 1);
      EXPECT_EQ(gx[size_t(y) * 40 + x], ex) << x << "," << y;
      EXPECT_EQ(gy[size_t(y) * 40 + x], ey) << x << "," << y;
    }
}

// Only 0 and 255, so that the gradients reach +-1020; widths that leave every tail after the
// 16-pixel blocks.
TEST(Sobel, ExtremeLevelsAtEveryWidthEqualTheNaiveSum) {
  std::mt19937 rng(13);
  for (int w : {3, 17, 18, 19, 33, 47, 61}) {
    Plane img(w, 5);
    for (auto& p : img.px) p = (rng() & 1) ? 255 : 0;
    img.fill_rect(w / 2 - 1, 0, w / 2 + 1, 5, 0);  // a clean step: gx = 1020 at w / 2 - 1
    img.fill_rect(w / 2 + 1, 0, w / 2 + 2, 5, 255);
    Region roi(w, 5, {{1, 1, int16_t(w - 1), 4}});
    std::vector<int32_t> gx(img.px.size(), 0), gy(img.px.size(), 0);
    qv::sobel_gradients(gx.data(), gy.data(), img.px.data(), roi.get());
    auto I = [&](int x, int y) { return int(img.at(x, y)); };
    int extremes = 0;
    for (int y = 1; y < 4; ++y)
      for (int x = 1; x < w - 1; ++x) {
        const int ex = I(x + 1, y - 1) + 2 * I(x + 1, y) + I(x + 1, y + 1) - I(x - 1, y - 1) -
                       2 * I(x - 1, y) - I(x - 1, y + 1);
        const int ey = I(x - 1, y + 1) + 2 * I(x, y + 1) + I(x + 1, y + 1) - I(x - 1, y - 1) -
                       2 * I(x, y - 1) - I(x + 1, y - 1);
        ASSERT_EQ(gx[size_t(y) * w + x], ex) << w << ": " << x << "," << y;
        ASSERT_EQ(gy[size_t(y) * w + x], ey) << w << ": " << x << "," << y;
        extremes += std::abs(ex) == 1020;
      }
    if (w > 3) EXPECT_GT(extremes, 0) << w;
  }
}

TEST(Sobel, StepEdgeAndSingleOutputs) {
  Plane img(16, 8, 0);
  img.fill_rect(8, 0, 16, 8, 100);  // vertical step between columns 7 and 8
  Region roi(16, 8, {{1, 1, 15, 7}});
  std::vector<int32_t> gx(16 * 8, 0), gy(16 * 8, -1);
  qv::sobel_gradients(gx.data(), nullptr, img.px.data(), roi.get());
  for (int x = 1; x < 15; ++x) EXPECT_EQ(gx[3 * 16 + x], (x == 7 || x == 8) ? 400 : 0) << x;
  for (int32_t v : gy) EXPECT_EQ(v, -1);  // not asked for
  qv::sobel_gradients(nullptr, gy.data(), img.px.data(), roi.get());
  for (int x = 1; x < 15; ++x) EXPECT_EQ(gy[3 * 16 + x], 0);
}

TEST(Sobel, SpansAreKeptOnePixelInside) {
  Plane img(10, 10, 50);
  Region roi(10, 10, {{0, 0, 10, 10}});  // the whole plane: the frame has no neighbours
  const int32_t untouched = 77;
  std::vector<int32_t> gx(100, untouched);
  qv::sobel_gradients(gx.data(), nullptr, img.px.data(), roi.get());
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(gx[size_t(y) * 10 + x], (x == 0 || y == 0 || x == 9 || y == 9) ? untouched : 0);
}

TEST(Sobel, RegionWithoutAreasIsReported) {
  qvx_test::LogCapture log;
  roi_t roi{};
  roi.width = roi.height = 8;
  roi.row_stride = 8;
  roi.pixel_stride = 1;
  Plane img(8, 8, 1);
  std::vector<int32_t> gx(64, 5);
  qv::sobel_gradients(gx.data(), nullptr, img.px.data(), &roi);
  EXPECT_TRUE(log.contains('X', "Neither it, roi nor roi->areas cannot be NULL")) << log.dump();
  for (int32_t v : gx) EXPECT_EQ(v, 5);
}

struct CannyRun {
  std::vector<uint8_t> edges;
  std::vector<int32_t> gx, gy;
};

CannyRun run_canny(const Plane& img, roi_t* roi, int flag = 3) {
  CannyRun r{std::vector<uint8_t>(img.px.size(), 9), std::vector<int32_t>(img.px.size(), 0),
             std::vector<int32_t>(img.px.size(), 0)};
  qv::canny_edges(r.edges.data(), r.gx.data(), r.gy.data(), img.px.data(), roi, flag);
  return r;
}

// 64 x 64 step from 0 to 100 at column 32, region (1, 1) .. (63, 63): 62 x 62 = 3844 span
// pixels, 124 of them (columns 31 and 32) with m = 400. M = 400, bin width
// trunc(400 / 64 + 0.5) + 1 = 7; bin 0 holds 3720 >= 0.9 x 4096 = 3686.4, so high = 7 and
// low = trunc(2.1) = 2. Column 31 is the maximum (m > left, m >= right), column 32 is not.
TEST(Canny, StepEdgeWorkedByHand) {
  Plane img(64, 64, 0);
  img.fill_rect(32, 0, 64, 64, 100);
  Region roi(64, 64, {{1, 1, 63, 63}});
  std::vector<int32_t> gx(64 * 64, 0), gy(64 * 64, 0);
  qv::sobel_gradients(gx.data(), gy.data(), img.px.data(), roi.get());
  const qv::canny_thresholds t = qv::canny_auto_thresholds(gx.data(), gy.data(), roi.get());
  EXPECT_EQ(t.bin_width, 7);
  EXPECT_EQ(t.high, 7);
  EXPECT_EQ(t.low, 2);
  for (int flag : {3, 0, -1}) {
    CannyRun r = run_canny(img, roi.get(), flag);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool written = y >= 2 && y < 62 && x >= 1 && x < 63;
        EXPECT_EQ(r.edges[size_t(y) * 64 + x], written ? (x == 31 ? 255 : 0) : 9)
            << x << "," << y << " flag " << flag;
      }
  }
}

// A ramp of 4 grey levels per column: m = 32 everywhere inside, M = 32, bin width
// trunc(0.5 + 0.5) + 1 = 2, all 3844 span pixels in bin 16, so 17 leading bins reach the
// 90 %: high = 34, low = trunc(10.2) = 10. Every pixel is a candidate below high: no edges.
TEST(Canny, RampThresholdsWorkedByHand) {
  Plane img(64, 64, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) img.at(x, y) = uint8_t(4 * x);
  Region roi(64, 64, {{1, 1, 63, 63}});
  std::vector<int32_t> gx(64 * 64, 0), gy(64 * 64, 0);
  qv::sobel_gradients(gx.data(), gy.data(), img.px.data(), roi.get());
  const qv::canny_thresholds t = qv::canny_auto_thresholds(gx.data(), gy.data(), roi.get());
  EXPECT_EQ(t.bin_width, 2);
  EXPECT_EQ(t.high, 34);
  EXPECT_EQ(t.low, 10);
  CannyRun r = run_canny(img, roi.get());
  for (int y = 2; y < 62; ++y)
    for (int x = 1; x < 63; ++x) ASSERT_EQ(r.edges[size_t(y) * 64 + x], 0) << x << "," << y;
}

// The 90 % counts the whole image, not the spans: a small region never reaches it, and all
// 64 bins are taken.
TEST(Canny, SmallRegionTakesAllBins) {
  Plane img(64, 64, 0);
  img.fill_rect(32, 0, 64, 64, 100);
  Region roi(64, 64, {{3, 3, 61, 61}});  // 58 x 58 = 3364 < 3686.4
  std::vector<int32_t> gx(64 * 64, 0), gy(64 * 64, 0);
  qv::sobel_gradients(gx.data(), gy.data(), img.px.data(), roi.get());
  const qv::canny_thresholds t = qv::canny_auto_thresholds(gx.data(), gy.data(), roi.get());
  EXPECT_EQ(t.high, 64 * 7);
  EXPECT_EQ(t.low, int(64 * 7 * 0.3));
  CannyRun r = run_canny(img, roi.get());  // 400 is below high = 448: no edges
  for (int y = 2; y < 62; ++y)
    for (int x = 1; x < 63; ++x) ASSERT_EQ(r.edges[size_t(y) * 64 + x], 0);
}

// The thresholds as stated, from the span pixels' L1 magnitudes one by one.
qv::canny_thresholds stated_thresholds(const std::vector<int32_t>& gx, const std::vector<int32_t>& gy, int W,
                                       int H, const std::vector<tag_rect_i16>& spans) {
  std::vector<int32_t> m;
  for (const tag_rect_i16& r : spans)
    for (int y = std::max<int>(r.top, 1); y < std::min<int>(r.bottom, H - 1); ++y)
      for (int x = std::max<int>(r.left, 1); x < std::min<int>(r.right, W - 1); ++x)
        m.push_back(std::abs(gx[size_t(y) * W + x]) + std::abs(gy[size_t(y) * W + x]));
  const int32_t max = m.empty() ? 0 : *std::max_element(m.begin(), m.end());
  const int32_t b = std::max(1, int32_t(double(max) * 0.015625 + 0.5) + 1);
  int64_t hist[64] = {};
  for (int32_t v : m) hist[std::min(63, v / b)]++;
  int n = 0;
  int64_t sum = 0;
  while (n < 64) {
    sum += hist[n++];
    if (double(sum) >= 0.9 * W * H) break;
  }
  return {n * b, int32_t(double(n * b) * 0.3), b};
}

// Pictures whose magnitudes come in long runs of one value (flat areas, ramps, steps, which
// the counting takes eight at a time) and in none (noise), over spans starting at every
// offset: the thresholds are the stated ones.
TEST(Canny, AutoThresholdsEqualTheStatedHistogram) {
  const int W = 173, H = 61;
  struct Case {
    const char* name;
    int noise;       // sigma of the added noise, 0 for none
    int ramp;        // grey levels per column, in bands
    bool with_step;  // a dark block
  };
  const Case cases[] = {{"flat", 0, 0, false},  {"ramps", 0, 3, false},     {"ramps and a step", 0, 2, true},
                        {"noise", 8, 0, false}, {"noisy step", 2, 0, true}, {"busy ramps", 1, 5, true}};
  for (const Case& c : cases)
    for (int16_t left = 1; left <= 9; left += 2) {
      Plane img(W, H, 120);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          if (c.ramp && (y / 10) % 2) img.at(x, y) = uint8_t(std::min(255, 20 + c.ramp * x));
      if (c.with_step) img.fill_rect(40, 15, 120, 45, 30);
      if (c.noise) img.add_noise(c.noise, uint32_t(left));
      const std::vector<tag_rect_i16> spans = {
          {left, 1, int16_t(W - 1), int16_t(H / 2)},
          {int16_t(left + 4), int16_t(H / 2), int16_t(W - 2), int16_t(H - 1)}};
      Region roi(W, H, {spans[0], spans[1]});
      std::vector<int32_t> gx(size_t(W) * H, 0), gy(size_t(W) * H, 0);
      qv::sobel_gradients(gx.data(), gy.data(), img.px.data(), roi.get());
      const qv::canny_thresholds want = stated_thresholds(gx, gy, W, H, spans);
      const qv::canny_thresholds got = qv::canny_auto_thresholds(gx.data(), gy.data(), roi.get());
      EXPECT_EQ(got.bin_width, want.bin_width) << c.name << " left " << left;
      EXPECT_EQ(got.high, want.high) << c.name << " left " << left;
      EXPECT_EQ(got.low, want.low) << c.name << " left " << left;
    }
}

TEST(Canny, NoGradientsNoEdges) {
  Plane img(32, 32, 120);
  Region roi(32, 32, {{1, 1, 31, 31}});
  std::vector<int32_t> gx(32 * 32, 0), gy(32 * 32, 0);
  qv::sobel_gradients(gx.data(), gy.data(), img.px.data(), roi.get());
  const qv::canny_thresholds t = qv::canny_auto_thresholds(gx.data(), gy.data(), roi.get());
  EXPECT_EQ(t.bin_width, 1);
  CannyRun r = run_canny(img, roi.get());
  for (int y = 2; y < 30; ++y)
    for (int x = 1; x < 31; ++x) ASSERT_EQ(r.edges[size_t(y) * 32 + x], 0);
}

// Suppression and hysteresis as stated, with 64-bit direction tests, over the gradients as
// canny_edges left them: the edge image it must write.
std::vector<uint8_t> stated_edges(const CannyRun& r, int W, int H, qv::canny_thresholds t, int flag) {
  auto mag = [&](int x, int y) -> double {
    if (x < 0 || y < 0 || x >= W || y >= H) return 0;
    const int64_t a = r.gx[size_t(y) * W + x], b = r.gy[size_t(y) * W + x];
    return flag < 0 ? double(std::sqrt(float(a) * float(a) + float(b) * float(b)))
                    : double(std::abs(a) + std::abs(b));
  };
  const double low = flag < 0 ? double(float(t.low)) : t.low,
               high = flag < 0 ? double(float(t.high)) : t.high;
  std::vector<uint8_t> state(size_t(W) * H, 1);
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double m = mag(x, y);
      if (m <= low) continue;
      const int64_t gx = r.gx[size_t(y) * W + x], gy = r.gy[size_t(y) * W + x];
      const int64_t ax = std::abs(gx), ay = std::abs(gy) * 32768;
      bool maximum;
      if (ay < ax * 13573) {
        maximum = m > mag(x - 1, y) && m >= mag(x + 1, y);
      } else if (ay > ax * 79109) {
        maximum = m > mag(x, y - 1) && m >= mag(x, y + 1);
      } else {
        const int s = (gx < 0) != (gy < 0) ? -1 : 1;
        maximum = m > mag(x - s, y - 1) && m > mag(x + s, y + 1);
      }
      if (!maximum) continue;
      const bool after_edge = x > 0 && state[size_t(y) * W + x - 1] == 2;
      const bool under_edge = y > 0 && state[size_t(y - 1) * W + x] == 2;
      if (m > high && !after_edge && !under_edge) {
        state[size_t(y) * W + x] = 2;
        stack.push_back({x, y});
      } else {
        state[size_t(y) * W + x] = 0;
      }
    }
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int u = x + dx, v = y + dy;
        if (u < 0 || v < 0 || u >= W || v >= H || state[size_t(v) * W + u] != 0) continue;
        state[size_t(v) * W + u] = 2;
        stack.push_back({u, v});
      }
  }
  std::vector<uint8_t> edges = r.edges;
  for (int y = 2; y < H - 2; ++y)
    for (int x = 1; x < W - 1; ++x) edges[size_t(y) * W + x] = state[size_t(y) * W + x] == 2 ? 255 : 0;
  return edges;
}

// Noisy shapes, and gradients left outside the spans that no 8-bit image gives (rows holding
// them take the 64-bit tests): the edges are the stated ones for both magnitudes.
TEST(Canny, EqualsTheStatedSuppressionAndHysteresis) {
  std::mt19937 rng(31);
  for (int round = 0; round < 6; ++round) {
    const int W = 200 + int(rng() % 80), H = 150 + int(rng() % 40);
    Plane img(W, H, 190);
    img.fill_rect(10, 8, W / 2, H / 2, 40);
    img.fill_ellipse(W * 0.7, H * 0.6, 40, 25, 0.4 * round, 90);
    img.add_noise(round % 3 * 4 + 1, uint32_t(round + 3));
    Region roi(
        W, H,
        {{3, 3, int16_t(W - 3), int16_t(H / 2)}, {3, int16_t(H / 2 + 1), int16_t(W - 3), int16_t(H - 3)}});
    for (int flag : {3, -1}) {
      CannyRun r{std::vector<uint8_t>(img.px.size(), 9), std::vector<int32_t>(img.px.size(), 0),
                 std::vector<int32_t>(img.px.size(), 0)};
      if (round % 2)  // rows outside the spans with gradients beyond any 8-bit image's
        for (int y : {1, H / 2, H - 2})
          for (int x = 0; x < W; ++x) {
            r.gx[size_t(y) * W + x] = int32_t(rng() % 200001) - 100000;
            r.gy[size_t(y) * W + x] = int32_t(rng() % 200001) - 100000;
          }
      qv::canny_edges(r.edges.data(), r.gx.data(), r.gy.data(), img.px.data(), roi.get(), flag);
      const qv::canny_thresholds t = qv::canny_auto_thresholds(r.gx.data(), r.gy.data(), roi.get());
      const std::vector<uint8_t> want = stated_edges(r, W, H, t, flag);
      int edges = 0;
      for (uint8_t e : r.edges) edges += e == 255;
      EXPECT_GT(edges, 50) << "round " << round;
      ASSERT_EQ(r.edges, want) << "round " << round << " flag " << flag;
    }
  }
}

// One rectangle of spans, as the rectangle markers give it, takes the 16-bit suppression over
// magnitudes and directions packed by the Sobel pass; split into two areas over the same rows,
// the lower one first, it takes the 32-bit rows. Noise at every span width's tail and drawn
// marks, with gradients left outside the spans that an 8-bit image gives (packed from them) or
// does not (the 32-bit rows take over): the same gradients and edges both ways, and the stated
// ones.
TEST(Canny, PackedSuppressionEqualsTheRowsAndTheStatedEdges) {
  std::mt19937 rng(47);
  for (int round = 0; round < 24; ++round) {  // noise at every tail width, then drawn marks
    const bool noise = round < 16;
    const int W = noise ? 134 + round : 130 + (round - 16) * 37 + int(rng() % 16), H = 130 + int(rng() % 60);
    Plane img(W, H, 200);
    if (noise) {
      for (auto& p : img.px) p = uint8_t(rng());
    } else {
      img.fill_rect(W / 8, H / 6, W / 3, H / 2, 40);
      img.fill_rect(W / 2, H / 4, W * 7 / 8, H * 3 / 4, 30);
      img.fill_ellipse(W * 0.4, H * 0.7, W / 6.0, H / 8.0, 0.3 * round, 90);
      img.add_noise(round % 3 * 3 + 1, uint32_t(round + 7));
    }
    const int16_t mid = int16_t(H / 2);
    Region one(W, H, {{3, 3, int16_t(W - 3), int16_t(H - 3)}});
    Region two(W, H, {{3, mid, int16_t(W - 3), int16_t(H - 3)}, {3, 3, int16_t(W - 3), mid}});
    auto run = [&](roi_t* roi) {
      CannyRun r{std::vector<uint8_t>(img.px.size(), 9), std::vector<int32_t>(img.px.size(), 0),
                 std::vector<int32_t>(img.px.size(), 0)};
      std::mt19937 outside{uint32_t(round)};
      const int32_t reach = round % 3 == 2 ? 100000 : 1020;  // beyond an 8-bit image's, or not
      for (int y : {0, 1, H - 2})
        for (int x = 0; x < W; ++x) {
          r.gx[size_t(y) * W + x] = int32_t(outside() % uint32_t(2 * reach + 1)) - reach;
          r.gy[size_t(y) * W + x] = int32_t(outside() % uint32_t(2 * reach + 1)) - reach;
        }
      qv::canny_edges(r.edges.data(), r.gx.data(), r.gy.data(), img.px.data(), roi, 3);
      return r;
    };
    const CannyRun packed = run(one.get()), rows = run(two.get());
    ASSERT_EQ(packed.gx, rows.gx) << "round " << round;
    ASSERT_EQ(packed.gy, rows.gy) << "round " << round;
    const qv::canny_thresholds t = qv::canny_auto_thresholds(packed.gx.data(), packed.gy.data(), one.get());
    int edges = 0;
    for (uint8_t e : packed.edges) edges += e == 255;
    EXPECT_GT(edges, 20) << "round " << round;
    ASSERT_EQ(packed.edges, rows.edges) << "round " << round;
    ASSERT_EQ(packed.edges, stated_edges(packed, W, H, t, 3)) << "round " << round;
  }
}

// The 16-bit suppression decides on each maximum's magnitude saturated to a byte while the
// thresholds are below 255 and packs the rows again above: noise of growing amplitude under
// drawn marks takes the thresholds through 255, at widths off the vector blocks. The edges
// are the stated ones, and with the gradients as scratch only the same, beside the facts of
// the gradients.
TEST(Canny, SaturatedMaximaEqualTheStatedEdgesAroundByteThresholds) {
  std::mt19937 rng(59);
  int below = 0, near = 0, above = 0;
  for (int amplitude = 0; amplitude <= 120; amplitude += 16) {  // 0: flat stretches between the marks
    const int W = 300 + amplitude % 37, H = 260 + amplitude % 23;
    Plane img(W, H, 128);
    img.fill_rect(W / 6, H / 5, W / 2, H * 3 / 4, 20);
    img.fill_rect(W * 3 / 5, H / 3, W - 9, H - 8, 235);
    for (auto& p : img.px)
      p = uint8_t(std::clamp(int(p) + int(rng() % uint32_t(amplitude + 1)) - amplitude / 2, 0, 255));
    Region roi(W, H, {{3, 3, int16_t(W - 3), int16_t(H - 3)}});
    const size_t n = size_t(W) * H;
    CannyRun r = run_canny(img, roi.get());
    const qv::canny_thresholds t = qv::canny_auto_thresholds(r.gx.data(), r.gy.data(), roi.get());
    below += t.high < 255;
    near += t.high >= 200 && t.high < 320;
    above += t.high >= 255;
    EXPECT_GT(std::count(r.edges.begin(), r.edges.end(), 255), 100) << "amplitude " << amplitude;
    ASSERT_EQ(r.edges, stated_edges(r, W, H, t, 3)) << "amplitude " << amplitude << " high " << t.high;
    std::vector<uint8_t> edges(n, 9), facts(n, 0);
    std::vector<int32_t> gx(n, 0), gy(n, 0);
    qv::canny_edges_and_facts(edges.data(), gx.data(), gy.data(), facts.data(), img.px.data(), roi.get(), 3);
    ASSERT_EQ(edges, r.edges) << "amplitude " << amplitude;
    int wrong = 0;
    for (int y = 3; y < H - 3; ++y)
      for (int x = 3; x < W - 3; ++x) {
        const size_t i = size_t(y) * W + x;
        wrong += facts[i] != qv::gradient_facts(r.gx[i], r.gy[i]);
      }
    EXPECT_EQ(wrong, 0) << "amplitude " << amplitude;
  }
  EXPECT_GT(below, 2);
  EXPECT_GT(near, 2);
  EXPECT_GT(above, 2);
}

// The gradient facts that Canny makes beside the gradients: the facts of the gradients it
// stores on every span pixel and nothing elsewhere, while the edges and gradients stay those of
// canny_edges. One rectangle of spans (sixteen-pixel blocks, packed magnitudes), two areas (the
// blocks, 32-bit rows) and a picture read through a pixel step of 2 (the plain loop), at every
// tail width of the blocks, on noise and on drawn marks.
TEST(Canny, FactsAreThoseOfTheStoredGradientsOnEverySpanPixel) {
  std::mt19937 rng(53);
  enum Layout { kOneRectangle, kTwoAreas, kPixelStep2 };
  for (int round = 0; round < 18; ++round) {
    const Layout layout = Layout(round % 3);
    const int W = 134 + round, H = 90 + int(rng() % 30);
    const int step = layout == kPixelStep2 ? 2 : 1;
    Plane img(W * step, H, 200);
    if (round < 9) {
      for (auto& p : img.px) p = uint8_t(rng());
    } else {
      img.fill_rect(W / 8 * step, H / 6, W / 3 * step, H / 2, 40);
      img.fill_ellipse(W * 0.6 * step, H * 0.6, W / 5.0, H / 5.0, 0.3 * round, 90);
      img.add_noise(3, uint32_t(round));
    }
    const int16_t mid = int16_t(H / 2);
    const std::vector<tag_rect_i16> areas =
        layout == kTwoAreas
            ? std::vector<tag_rect_i16>{{3, mid, int16_t(W - 3), int16_t(H - 3)}, {3, 3, int16_t(W - 3), mid}}
            : std::vector<tag_rect_i16>{{3, 3, int16_t(W - 3), int16_t(H - 3)}};
    roi_t roi{};
    roi_zero(&roi, uint16_t(W), uint16_t(H), uint16_t(step), uint16_t(W * step));
    for (const tag_rect_i16& a : areas) roi_add_rect(&roi, a);
    const size_t n = size_t(W) * H;
    CannyRun plain{std::vector<uint8_t>(n, 9), std::vector<int32_t>(n, 0), std::vector<int32_t>(n, 0)};
    CannyRun with{plain};
    std::vector<uint8_t> facts(n, 0xEE);
    qv::canny_edges(plain.edges.data(), plain.gx.data(), plain.gy.data(), img.px.data(), &roi, 3);
    qv::canny_edges_with_facts(with.edges.data(), with.gx.data(), with.gy.data(), facts.data(), img.px.data(),
                               &roi, 3);
    // the same edges and facts when the gradients serve only as scratch
    CannyRun scratch{std::vector<uint8_t>(n, 9), std::vector<int32_t>(n, 0), std::vector<int32_t>(n, 0)};
    std::vector<uint8_t> scratch_facts(n, 0xEE);
    qv::canny_edges_and_facts(scratch.edges.data(), scratch.gx.data(), scratch.gy.data(),
                              scratch_facts.data(), img.px.data(), &roi, 3);
    roi_free(&roi);
    ASSERT_EQ(with.edges, plain.edges) << "round " << round;
    ASSERT_EQ(with.gx, plain.gx) << "round " << round;
    ASSERT_EQ(with.gy, plain.gy) << "round " << round;
    ASSERT_EQ(scratch.edges, plain.edges) << "round " << round;
    ASSERT_EQ(scratch_facts, facts) << "round " << round;
    int wrong = 0, both_large = 0, zero = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = size_t(y) * W + x;
        const bool span = std::any_of(areas.begin(), areas.end(), [&](const tag_rect_i16& a) {
          return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
        });
        const uint8_t want = span ? qv::gradient_facts(with.gx[i], with.gy[i]) : uint8_t(0xEE);
        wrong += facts[i] != want;
        both_large += span && (want & qv::kGradBothLarge);
        zero += span && (want & qv::kGradZero);
      }
    EXPECT_EQ(wrong, 0) << "round " << round;
    if (round < 9) EXPECT_GT(both_large, 100) << "round " << round;  // noise reaches every fact
    EXPECT_GT(zero, 0) << "round " << round;
  }
}

// A dark square: one edge ring and nothing else. 128 x 128 is about the smallest image whose
// (3, 3) .. (w - 3, h - 3) region holds 90 % of its pixels.
TEST(Canny, SquareOutline) {
  Plane img(128, 128, 200);
  img.fill_rect(30, 30, 66, 66, 40);
  Region roi(128, 128, {{3, 3, 125, 125}});
  CannyRun r = run_canny(img, roi.get());
  int on_ring = 0, off_ring = 0;
  for (int y = 2; y < 126; ++y)
    for (int x = 1; x < 127; ++x) {
      if (!r.edges[size_t(y) * 128 + x]) continue;
      const bool ring =
          (x >= 28 && x <= 67 && y >= 28 && y <= 67) && !(x >= 32 && x <= 63 && y >= 32 && y <= 63);
      (ring ? on_ring : off_ring)++;
    }
  EXPECT_EQ(off_ring, 0);
  EXPECT_GE(on_ring, 4 * 30);
}

TEST(PlaneCopy, MirroredAndTransposed) {
  Plane src(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.at(x, y) = uint8_t(10 * y + x);
  Plane dst(5, 3, 0);
  // pixel step -1 from the last pixel of the first row mirrors every row
  EXPECT_EQ(qv::copy_plane_strided(dst.px.data(), {1, 5}, &src.at(4, 0), {-1, 5}, {5, 3}), 15);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y), src.at(4 - x, y));
  // swapped steps transpose: destination 3 x 5
  Plane t(3, 5, 0);
  EXPECT_EQ(qv::copy_plane_strided(t.px.data(), {3, 1}, src.px.data(), {1, 5}, {5, 3}), 15);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(t.at(y, x), src.at(x, y));
  // one channel of a packed 3-byte format
  std::vector<uint8_t> packed(4 * 2 * 3);
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = uint8_t(i);
  Plane g(4, 2, 0);
  EXPECT_EQ(qv::copy_plane_strided(g.px.data(), {1, 4}, packed.data() + 1, {3, 12}, {4, 2}), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.px[size_t(i)], 3 * i + 1);
}

TEST(Downsample, FiveByThreeGivesTwoByOne) {
  Plane src(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.at(x, y) = uint8_t(1 + x + 5 * y);
  std::vector<uint8_t> out(4, 0xEE);
  EXPECT_EQ(qv::downsample_2x2(out.data(), {1, 2}, src.px.data(), {1, 5}, {5, 3}), 2);
  EXPECT_EQ(out[0], (1 + 2 + 6 + 7) >> 2);
  EXPECT_EQ(out[1], (3 + 4 + 8 + 9) >> 2);
  EXPECT_EQ(out[2], 0xEE);  // no second row
  EXPECT_EQ(qv::downsample_2x2(out.data(), {1, 2}, src.px.data(), {1, 5}, {1, 3}), 0);
}

}  // namespace
