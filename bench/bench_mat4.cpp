// 4x4 float matrix inverse: mat4_inverse against Eigen's Matrix4f::inverse on the same
// well-conditioned matrices (a ring of 1024, so that neither side inverts one constant).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "math/mat4.h"

#ifdef QVX_BENCH_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

// Must stay a power of two, because both loops wrap their index with & (kMatrices - 1): 1023 + 1 =
// 1024 masks back to 0.
constexpr size_t kMatrices = 1024;

const std::vector<tag_mat4_t>& matrices() {
  static const std::vector<tag_mat4_t> all = [] {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<tag_mat4_t> v(kMatrices);
    // k % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal in row or column order. It lies
    // between 3 and 5, while the other three of a row sum to at most 3 in magnitude.
    for (auto& m : v)
      for (int k = 0; k < 16; ++k) m.m[k] = d(rng) + (k % 5 == 0 ? 4.0f : 0.0f);  // diagonal dominant
    return v;
  }();
  return all;
}

void BM_Mat4Inverse_qvx(benchmark::State& state) {
  // The first call fills the ring, so it stays outside the timed loop.
  const auto& in = matrices();
  tag_mat4_t out;
  size_t i = 0;
  for (auto _ : state) {
    mat4_inverse(&in[i], &out);
    i = (i + 1) & (kMatrices - 1);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mat4Inverse_qvx);

#ifdef QVX_BENCH_HAVE_EIGEN
void BM_Mat4Inverse_eigen(benchmark::State& state) {
  std::vector<Eigen::Matrix4f> in(kMatrices);
  // Copied up front, so that the timed loop reads Eigen's own aligned matrices, not unaligned
  // maps.
  for (size_t k = 0; k < kMatrices; ++k) in[k] = Eigen::Map<const Eigen::Matrix4f>(matrices()[k].m);
  Eigen::Matrix4f out;
  size_t i = 0;
  for (auto _ : state) {
    // inverse() returns a lazy expression; assigning it to a Matrix4f makes the work happen here.
    out = in[i].inverse();
    i = (i + 1) & (kMatrices - 1);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mat4Inverse_eigen);
#endif

}  // namespace
