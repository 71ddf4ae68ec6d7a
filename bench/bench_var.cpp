// var_t: small values without allocation, objects as flat member arrays searched from the end,
// path lookups, and the release of deep trees; nlohmann-json side by side where it has a peer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "var.h"
#include "varconv.h"

#ifdef QVX_BENCH_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

// Times creating, filling, searching, converting and freeing var_t values, and repeats four of the
// cases with nlohmann::json when QVX_BENCH_HAVE_NLOHMANN is defined. Rows named _qvx and _nlohmann
// do the same work on the same keys, made here before timing starts so that their formatting is
// not measured. The build rows release their object in each iteration, while the lookup rows fill
// one object up front and only read it in the loop.
std::vector<std::string> keys(int n) {
  std::vector<std::string> k;
  for (int i = 0; i < n; ++i) k.push_back("member_" + std::to_string(i));
  return k;
}

void BM_VarSmallValues_qvx(benchmark::State& state) {
  for (auto _ : state) {
    var_t v[5] = {var_int_(123456), var_f64_(2.5), var_str_("abcde", 1), var_bool_(true),
                  var_uint_(1ull << 40)};
    benchmark::DoNotOptimize(v);
    for (var_t& x : v) var_free(&x);
  }
}
BENCHMARK(BM_VarSmallValues_qvx);

void BM_VarBuildObject_qvx(benchmark::State& state) {
  const auto k = keys(int(state.range(0)));
  for (auto _ : state) {
    var_t o = VAR_NULL;
    // Each key is new, so every call has to add a member. The value is stored through the returned
    // pointer at once, before the next insertion can move the member array.
    for (size_t i = 0; i < k.size(); ++i)
      var_member_of_rawkey(&o, k[i].data(), k[i].size())->value = var_int_(int64_t(i));
    benchmark::DoNotOptimize(o);
    var_free(&o);
  }
}
BENCHMARK(BM_VarBuildObject_qvx)->Arg(8)->Arg(64);

void BM_VarFindKey_qvx(benchmark::State& state) {
  const auto k = keys(int(state.range(0)));
  var_t o = VAR_NULL;
  for (size_t i = 0; i < k.size(); ++i)
    var_member_of_rawkey(&o, k[i].data(), k[i].size())->value = var_int_(int64_t(i));
  size_t i = 0;
  for (auto _ : state) {
    // The index runs on across iterations, so all positions are hit equally and every lookup
    // succeeds. With 8 members, a search from the end takes 8 compares for member_0 and 1 for
    // member_7, 4.5 on average.
    const std::string& key = k[i++ % k.size()];
    benchmark::DoNotOptimize(var_find_rawkey(&o, key.data(), key.size()));
  }
  var_free(&o);
}
BENCHMARK(BM_VarFindKey_qvx)->Arg(8)->Arg(64);

void BM_VarFindPath_qvx(benchmark::State& state) {
  var_t v = VAR_NULL;
  var_t* arr = var_of_rawpath(&v, "camera.lens.coefficients", USTR_ZTERM, VAR_NULL);
  for (int i = 0; i < 8; ++i) var_append(arr, var_f64_(i * 0.5));
  for (auto _ : state)
    benchmark::DoNotOptimize(var_find_rawpath(&v, "camera.lens.coefficients[3]", USTR_ZTERM));
  var_free(&v);
}
BENCHMARK(BM_VarFindPath_qvx);

void BM_VarFreeDeep(benchmark::State& state) {
  for (auto _ : state) {
    // Building the chain is kept out of the measurement; only var_free is timed.
    state.PauseTiming();
    var_t v = VAR_EMPTY_ARR;
    // Each pass wraps v in a new one-element array, so an argument of 10000 gives 10001 nested
    // arrays under the one v that is freed.
    for (int64_t i = 0; i < state.range(0); ++i) {
      var_t outer = VAR_EMPTY_ARR;
      var_append(&outer, v);
      v = outer;
    }
    state.ResumeTiming();
    var_free(&v);
  }
}
BENCHMARK(BM_VarFreeDeep)->Arg(10000);

void BM_VarTextToInt(benchmark::State& state) {
  // The conversion meets two blanks before the digits, and 123456789 fits an int32_t.
  var_t v = var_str_("  123456789", 1);
  for (auto _ : state) {
    int32_t x;
    benchmark::DoNotOptimize(var_to_i32p(&v, &x));
  }
  var_free(&v);
}
BENCHMARK(BM_VarTextToInt);

#ifdef QVX_BENCH_HAVE_NLOHMANN
void BM_VarSmallValues_nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    // The string element costs a heap allocation, as json keeps strings behind a pointer; the
    // numbers and the bool are stored inline.
    nlohmann::json v[5] = {123456, 2.5, "abcde", true, 1ull << 40};
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_VarSmallValues_nlohmann);

void BM_VarBuildObject_nlohmann(benchmark::State& state) {
  const auto k = keys(int(state.range(0)));
  for (auto _ : state) {
    nlohmann::json o = nlohmann::json::object();
    for (size_t i = 0; i < k.size(); ++i) o[k[i]] = int64_t(i);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_VarBuildObject_nlohmann)->Arg(8)->Arg(64);

void BM_VarFindKey_nlohmann(benchmark::State& state) {
  const auto k = keys(int(state.range(0)));
  nlohmann::json o = nlohmann::json::object();
  for (size_t i = 0; i < k.size(); ++i) o[k[i]] = int64_t(i);
  size_t i = 0;
  // The default json object is a std::map, so find descends a sorted tree instead of scanning
  // members.
  for (auto _ : state) benchmark::DoNotOptimize(o.find(k[i++ % k.size()]));
}
BENCHMARK(BM_VarFindKey_nlohmann)->Arg(8)->Arg(64);

void BM_VarFindPath_nlohmann(benchmark::State& state) {
  nlohmann::json v;
  // On a null json, operator[] makes an object and push_back an array, so the path needs no setup.
  for (int i = 0; i < 8; ++i) v["camera"]["lens"]["coefficients"].push_back(i * 0.5);
  // the path text is parsed on every call, as var_find_rawpath parses its own
  for (auto _ : state)
    benchmark::DoNotOptimize(&v.at(nlohmann::json::json_pointer("/camera/lens/coefficients/3")));
}
BENCHMARK(BM_VarFindPath_nlohmann);
#endif

}  // namespace
