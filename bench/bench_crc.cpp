// CRC-32 of 1 MB: qvx_crc32 against zlib's crc32, libdeflate and ISA-L on the same bytes,
// once in cache (one buffer) and once from memory (a ring of buffers beyond the cache). Under
// QVX_CPU_PATH ISA-L runs the kernel it would run on a processor of that level.
#include <benchmark/benchmark.h>

#include <random>

#include "bench_data.h"
#include "codec.h"
#include "cpu_path.h"

#ifdef QVX_BENCH_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef QVX_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef QVX_BENCH_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace {

constexpr size_t kBytes = size_t(1) << 20;

bench::Ring<uint8_t>& buffers(bool cold) {
  static auto make = [](bool c) {
    std::vector<uint8_t> one(kBytes);
    std::mt19937 rng(5);
    for (auto& b : one) b = uint8_t(rng());
    return bench::Ring<uint8_t>(one, c);
  };
  static bench::Ring<uint8_t> hot = make(false), cold_ring = make(true);
  return cold ? cold_ring : hot;
}

// Runs crc over the ring and checks it against the project's result once.
template <class F>
void run(benchmark::State& state, F crc) {
  bench::Ring<uint8_t>& ring = buffers(state.range(0) != 0);
  const uint8_t* first = ring.front();
  if (crc(first, kBytes) != qvx_crc32(first, kBytes)) {
    state.SkipWithError("result differs from qvx_crc32");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc(ring.next(), kBytes));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_Crc32_qvx(benchmark::State& state) {
  run(state, [](const uint8_t* p, size_t n) { return qvx_crc32(p, n); });
}
BENCHMARK(BM_Crc32_qvx)->ArgName("cold")->Arg(0)->Arg(1);

#ifdef QVX_BENCH_HAVE_ZLIB
void BM_Crc32_zlib(benchmark::State& state) {
  run(state, [](const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); });
}
BENCHMARK(BM_Crc32_zlib)->ArgName("cold")->Arg(0)->Arg(1);
#endif

#ifdef QVX_BENCH_HAVE_LIBDEFLATE
void BM_Crc32_libdeflate(benchmark::State& state) {
  run(state, [](const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); });
}
BENCHMARK(BM_Crc32_libdeflate)->ArgName("cold")->Arg(0)->Arg(1);
#endif

#ifdef QVX_BENCH_HAVE_ISAL
}  // namespace
// ISA-L's kernels by processor: 128-bit multiplies in SSE and AVX encoding, and the 512-bit
// one its dispatch takes where AVX-512 and the wide multiply are present.
extern "C" uint32_t crc32_gzip_refl_by8(uint32_t, const unsigned char*, uint64_t);
extern "C" uint32_t crc32_gzip_refl_by8_02(uint32_t, const unsigned char*, uint64_t);
namespace {

using IsalCrc = uint32_t (*)(uint32_t, const unsigned char*, uint64_t);

// Under a processor-path cap, the kernel ISA-L's dispatch takes on a processor of that level
// (it has no 256-bit one); otherwise its dispatch as it stands.
IsalCrc isal_kernel() {
  switch (CpuPathMax()) {
    case CpuPath::Scalar:
      return [](uint32_t c, const unsigned char* p, uint64_t n) {
        return crc32_gzip_refl_base(c, const_cast<unsigned char*>(p), n);
      };
    case CpuPath::Sse2:
      return crc32_gzip_refl_by8;
    case CpuPath::Avx2:
      return crc32_gzip_refl_by8_02;
    case CpuPath::Avx512:
      break;
  }
  return crc32_gzip_refl;
}

void BM_Crc32_isal(benchmark::State& state) {
  static const IsalCrc crc = isal_kernel();
  run(state, [](const uint8_t* p, size_t n) { return crc(0, p, n); });
}
BENCHMARK(BM_Crc32_isal)->ArgName("cold")->Arg(0)->Arg(1);
#endif

}  // namespace
