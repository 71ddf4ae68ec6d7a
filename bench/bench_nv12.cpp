// NV12 to BGRA of one 1280 x 800 camera frame: nv12_to_bgra against OpenCV's cvtColor
// (COLOR_YUV2BGRA_NV12) on the same frame, and a plain per-pixel loop of the same formulas
// as the floor. Goal: within 1.5x of OpenCV's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/qvx_image.h"

#ifdef QVX_BENCH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 1280, kH = 800;

struct Frame {
  std::vector<uint8_t> nv12, bgra;
  Frame() : nv12(size_t(kW) * kH * 3 / 2), bgra(size_t(kW) * kH * 4) {
    std::mt19937 rng(42);
    // a smooth picture with some noise, like a camera frame
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) nv12[size_t(y) * kW + x] = uint8_t(16 + (x + y) % 220 + rng() % 8);
    for (size_t i = size_t(kW) * kH; i < nv12.size(); ++i) nv12[i] = uint8_t(100 + rng() % 56);
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void BM_Nv12ToBgra_Qvx(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) {
    nv12_to_bgra(f.bgra.data(), f.nv12.data(), kH << 16 | kW, 0);
    benchmark::DoNotOptimize(f.bgra.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Nv12ToBgra_Qvx)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToBgra_PlainLoop(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) {
    const uint8_t* yp = f.nv12.data();
    const uint8_t* uvp = yp + size_t(kW) * kH;
    uint8_t* d = f.bgra.data();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* uv = uvp + size_t(y / 2) * kW + (x & ~1);
        int c = 298 * (yp[size_t(y) * kW + x] - 16) + 128, du = uv[0] - 128, ev = uv[1] - 128;
        *d++ = clamp255((c + 516 * du) >> 8);
        *d++ = clamp255((c - 100 * du - 208 * ev) >> 8);
        *d++ = clamp255((c + 409 * ev) >> 8);
        *d++ = 255;
      }
    benchmark::DoNotOptimize(f.bgra.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Nv12ToBgra_PlainLoop)->Unit(benchmark::kMicrosecond);

#ifdef QVX_BENCH_HAVE_OPENCV
// Argument: OpenCV's thread count (1 is the like-for-like comparison: the framework converts
// on its caller's thread only; -1 is OpenCV's default pool).
void BM_Nv12ToBgra_OpenCV(benchmark::State& state) {
  Frame& f = frame();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(int(state.range(0)));
  cv::Mat src(kH * 3 / 2, kW, CV_8UC1, f.nv12.data());
  cv::Mat dst(kH, kW, CV_8UC4, f.bgra.data());
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_YUV2BGRA_NV12);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(threads);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Nv12ToBgra_OpenCV)->Arg(1)->Arg(-1)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
