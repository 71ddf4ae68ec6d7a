// NV12 to BGRA of one 1280 x 800 camera frame: nv12_to_bgra against libyuv's NV12ToARGB
// (the same bytes in memory: B, G, R, A), OpenCV's cvtColor (COLOR_YUV2BGRA_NV12) on one
// thread, and a plain per-pixel loop of the same formulas as the floor. "cold" 0 converts one
// frame again and again (in cache); 1 converts a new frame into a new buffer each call, from
// a ring larger than the last-level cache, as frames arrive from a camera. Under QVX_CPU_PATH
// libyuv is held to the same processor paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_data.h"
#include "cpu_path.h"
#include "image/qvx_image.h"

#ifdef QVX_BENCH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef QVX_BENCH_HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>
#endif

namespace {

constexpr int kW = 1280, kH = 800;

struct Frames {
  bench::Ring<uint8_t> nv12, bgra;
  Frames(bool cold) : nv12(picture(), cold), bgra(std::vector<uint8_t>(size_t(kW) * kH * 4), cold) {}
  // a smooth picture with some noise, like a camera frame
  static std::vector<uint8_t> picture() {
    std::vector<uint8_t> f(size_t(kW) * kH * 3 / 2);
    std::mt19937 rng(42);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) f[size_t(y) * kW + x] = uint8_t(16 + (x + y) % 220 + rng() % 8);
    for (size_t i = size_t(kW) * kH; i < f.size(); ++i) f[i] = uint8_t(100 + rng() % 56);
    return f;
  }
};

Frames& frames(bool cold) {
  static Frames hot(false), cold_ring(true);
  return cold ? cold_ring : hot;
}

template <class F>
void run(benchmark::State& state, F convert) {
  Frames& f = frames(state.range(0) != 0);
  for (auto _ : state) {
    uint8_t* dst = f.bgra.next();
    convert(dst, f.nv12.next());
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void BM_Nv12ToBgra_qvx(benchmark::State& state) {
  run(state, [](uint8_t* dst, const uint8_t* src) { nv12_to_bgra(dst, src, kH << 16 | kW, 0); });
}
BENCHMARK(BM_Nv12ToBgra_qvx)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToBgra_plainloop(benchmark::State& state) {
  run(state, [](uint8_t* d, const uint8_t* yp) {
    const uint8_t* uvp = yp + size_t(kW) * kH;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* uv = uvp + size_t(y / 2) * kW + (x & ~1);
        int c = 298 * (yp[size_t(y) * kW + x] - 16) + 128, du = uv[0] - 128, ev = uv[1] - 128;
        *d++ = clamp255((c + 516 * du) >> 8);
        *d++ = clamp255((c - 100 * du - 208 * ev) >> 8);
        *d++ = clamp255((c + 409 * ev) >> 8);
        *d++ = 255;
      }
  });
}
BENCHMARK(BM_Nv12ToBgra_plainloop)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#ifdef QVX_BENCH_HAVE_LIBYUV
// Under a processor-path cap libyuv takes the kernels it would take on such a processor, as
// the project does: the run then measures both as on that machine.
void libyuv_follow_cap() {
  const int avx512 = libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL | libyuv::kCpuHasAVX512VNNI |
                     libyuv::kCpuHasAVX512VBMI | libyuv::kCpuHasAVX512VBMI2 | libyuv::kCpuHasAVX512VBITALG |
                     libyuv::kCpuHasAVX512VPOPCNTDQ | libyuv::kCpuHasGFNI;
  const int avx = libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasFMA3 | libyuv::kCpuHasF16C;
  switch (CpuPathMax()) {
    case CpuPath::Scalar:
      libyuv::MaskCpuFlags(1);
      break;
    case CpuPath::Sse2:
      libyuv::MaskCpuFlags(~(avx512 | avx));
      break;
    case CpuPath::Avx2:
      libyuv::MaskCpuFlags(~avx512);
      break;
    case CpuPath::Avx512:
      break;
  }
}

void BM_Nv12ToBgra_libyuv(benchmark::State& state) {
  static const bool capped = (libyuv_follow_cap(), true);
  benchmark::DoNotOptimize(capped);
  run(state, [](uint8_t* dst, const uint8_t* src) {
    libyuv::NV12ToARGB(src, kW, src + size_t(kW) * kH, kW, dst, kW * 4, kW, kH);
  });
}
BENCHMARK(BM_Nv12ToBgra_libyuv)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
#endif

#ifdef QVX_BENCH_HAVE_OPENCV
// One thread: the framework converts on its caller's thread only.
void BM_Nv12ToBgra_opencv(benchmark::State& state) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  run(state, [](uint8_t* dst, const uint8_t* src) {
    cv::Mat s(kH * 3 / 2, kW, CV_8UC1, const_cast<uint8_t*>(src));
    cv::Mat d(kH, kW, CV_8UC4, dst);
    cv::cvtColor(s, d, cv::COLOR_YUV2BGRA_NV12);
  });
  cv::setNumThreads(threads);
}
BENCHMARK(BM_Nv12ToBgra_opencv)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
