// The first build's start-up with its programs from the program-binary cache beside the same
// start-up compiling them from the shader sources ("-r"): whole core starts on the sample,
// offscreen on Mesa. The cache is written by a start before the rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvs_host.h"

namespace {

const std::string& SampleDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qvsvm-program-cache-bench-XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "";
    const std::string make = std::string("'" QVSVM_MAKE_SAMPLE_PATH "' '") + d + "' > /dev/null";
    if (d.empty() || std::system(make.c_str()) != 0 || chdir(d.c_str()) != 0) return std::string();
    plat_set_appdata_dir((d + "/app").c_str());
    plat_set_device_root((d + "/root").c_str());
    return d;
  }();
  return dir;
}

bool StartCore(bool compile) {
  TQVSVM* core = new TQVSVM;
  if (compile) core->flags |= QVSVM_REBUILD_CACHES;
  char* base = nullptr;
  char* config = nullptr;
  qv::rcm_strdup(&base, (SampleDir() + "/").c_str());
  qv::rcm_strdup(&config, (SampleDir() + "/svm.cfg").c_str());
  QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
  const bool ok = core->Init(base, config, &host);
  delete core;
  return ok;
}

void BM_StartWithProgramCache(benchmark::State& state) {
  if (SampleDir().empty() || !StartCore(false)) {  // writes the cache when it is missing
    state.SkipWithError("no sample core");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(StartCore(false));
}
BENCHMARK(BM_StartWithProgramCache)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartCompilingShaders(benchmark::State& state) {
  if (SampleDir().empty()) {
    state.SkipWithError("no sample");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(StartCore(true));
}
BENCHMARK(BM_StartCompilingShaders)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
