// svec against std::vector for the same work: batched appends, one-element appends (svec grows
// within its block's size class, std::vector within its capacity), and handing an array to
// another holder.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "stream.h"
#include "svec.h"

namespace {

std::vector<int32_t> source(size_t n) {
  std::vector<int32_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

void BM_SvecCat_qvx(benchmark::State& state) {
  const auto src = source(64);
  const int64_t batches = state.range(0);
  for (auto _ : state) {
    int32_t* v = nullptr;
    for (int64_t i = 0; i < batches; ++i) svec_cat(&v, src.size(), 4, src.data());
    benchmark::DoNotOptimize(v);
    svec_free(&v);
  }
  state.SetItemsProcessed(state.iterations() * batches * int64_t(src.size()));
}

void BM_SvecCat_stdvector(benchmark::State& state) {
  const auto src = source(64);
  const int64_t batches = state.range(0);
  for (auto _ : state) {
    std::vector<int32_t> v;
    for (int64_t i = 0; i < batches; ++i) v.insert(v.end(), src.begin(), src.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * batches * int64_t(src.size()));
}

// The handles of the svec append rows: every pointer-sized slot of one page, taken in turn at
// a stride of 296 bytes. Where a handle and its block's header share their address's low 12
// bits, the processor's store check makes the handle's load wait for the length's store, and
// one fixed placement moved a row by up to half from one process to the next. With every
// slot in turn the iterations meet every offset from the header alike wherever the allocator
// puts the blocks (16 slots left the mix to the heap's state, which the rows before leave).
// Each row times its own work only (CPU time and real time alike), the block's release
// included as std::vector's row includes its destructor.
constexpr int kHandleSlots = 512;
struct alignas(4096) HandlePage {
  void* slots[kHandleSlots];
};
HandlePage g_handles;
void** handle_slot(int64_t iteration) { return &g_handles.slots[(iteration * 37) % kHandleSlots]; }

// n one-element appends from an empty handle at v, through the header's typed inline path or
// the exported call; then the block is freed.
template <bool kExported>
void appends(void** v, int64_t n) {
  *v = nullptr;
  if constexpr (kExported) {
    for (int64_t i = 0; i < n; ++i) *static_cast<int32_t*>(svec_append(v, 1, 4)) = int32_t(i);
  } else {
    int32_t** typed = reinterpret_cast<int32_t**>(v);
    for (int64_t i = 0; i < n; ++i) *svec_append(typed, 1, 4) = int32_t(i);
  }
  benchmark::DoNotOptimize(*v);
  svec_free(v);
}

template <bool kExported>
void svec_appends(benchmark::State& state) {
  const int64_t n = state.range(0);
  int64_t k = 0;
  for (auto _ : state) appends<kExported>(handle_slot(k++), n);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SvecAppend_qvx(benchmark::State& state) { svec_appends<false>(state); }

// The exported append, as a caller through an untyped handle reaches it, against the typed
// inline path above.
void BM_SvecAppendExported_qvx(benchmark::State& state) { svec_appends<true>(state); }

// n exported calls that only answer an element of a block of n, each written like an appended
// one, the block made and freed around them: what any call into the library costs the same
// loop, the floor of the exported append.
void BM_SvecGetExported_qvx(benchmark::State& state) {
  const int64_t n = state.range(0);
  int64_t k = 0;
  for (auto _ : state) {
    void** v = handle_slot(k++);
    *v = svec_alloc(uint64_t(n), 4);
    for (int64_t i = 0; i < n; ++i) *static_cast<int32_t*>(svec_get(*v, i)) = int32_t(i);
    benchmark::DoNotOptimize(*v);
    svec_free(v);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SvecAppend_stdvector(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::vector<int32_t> v;
    for (int64_t i = 0; i < n; ++i) v.push_back(int32_t(i));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// A second holder of the same elements: svec adds a reference, std::vector copies
// (shared_ptr of a vector is the closest peer to sharing).
void BM_svec_share(benchmark::State& state) {
  const auto src = source(size_t(state.range(0)));
  int32_t* v = static_cast<int32_t*>(svec_from_array(src.data(), src.size(), 4));
  for (auto _ : state) {
    int32_t* other = svec_share(v);
    // the elements' address by value, as the peer hands over get(): the handle that is freed
    // is not one the compiler must take as changed
    benchmark::DoNotOptimize(static_cast<const int32_t*>(other));
    svec_free(&other);
  }
  svec_free(&v);
}

void BM_vector_copy(benchmark::State& state) {
  const auto v = source(size_t(state.range(0)));
  for (auto _ : state) {
    std::vector<int32_t> other = v;
    benchmark::DoNotOptimize(other.data());
  }
}

void BM_shared_ptr_vector_copy(benchmark::State& state) {
  auto v = std::make_shared<std::vector<int32_t>>(source(size_t(state.range(0))));
  for (auto _ : state) {
    std::shared_ptr<std::vector<int32_t>> other = v;
    benchmark::DoNotOptimize(other.get());
  }
}

// A raw record of a large array saved into a new memory stream (what a save to memory does),
// against copying the same bytes into a new block of their size: the floor of any save.
void BM_SvecSave_qvx(benchmark::State& state) {
  const uint64_t bytes = uint64_t(state.range(0)) << 20;
  void* v = svec_alloc(bytes, 1);
  std::memset(v, 0x5A, bytes);
  for (auto _ : state) {
    void* out = nullptr;
    QVX_STREAM* s = new_memory_stream(&out);
    benchmark::DoNotOptimize(svec_save_to_stream(v, s, false));
    delete_stream(s);
    svec_free(&out);
  }
  svec_free(&v);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_SvecSave_memcpy(benchmark::State& state) {
  const uint64_t bytes = uint64_t(state.range(0)) << 20;
  std::vector<char> v(bytes, 0x5A);
  for (auto _ : state) {
    char* out = static_cast<char*>(std::malloc(bytes));
    std::memcpy(out, v.data(), bytes);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

// The growth rows' arrays fit a cache level: 4 KB and 64 KB of batches, 4 KB and 40 KB of single
// elements. The shared machine's load changes within seconds, so each row runs many short
// repetitions that the random interleaving shuffles among the other rows' repetitions: the
// medians of the two sides then meet the same mix of load.
void growth_rows(benchmark::internal::Benchmark* b) { b->MinTime(0.05)->Repetitions(25); }
BENCHMARK(BM_SvecCat_qvx)->Arg(16)->Arg(256)->Apply(growth_rows);
BENCHMARK(BM_SvecCat_stdvector)->Arg(16)->Arg(256)->Apply(growth_rows);
BENCHMARK(BM_SvecAppend_qvx)->Arg(1000)->Arg(10000)->Apply(growth_rows);
BENCHMARK(BM_SvecAppendExported_qvx)->Arg(1000)->Arg(10000)->Apply(growth_rows);
BENCHMARK(BM_SvecGetExported_qvx)->Arg(1000)->Arg(10000)->Apply(growth_rows);
BENCHMARK(BM_SvecAppend_stdvector)->Arg(1000)->Arg(10000)->Apply(growth_rows);
BENCHMARK(BM_SvecSave_qvx)->ArgName("MB")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvecSave_memcpy)->ArgName("MB")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_svec_share)->Arg(1024)->Arg(65536);
BENCHMARK(BM_vector_copy)->Arg(1024)->Arg(65536);
BENCHMARK(BM_shared_ptr_vector_copy)->Arg(1024)->Arg(65536);
