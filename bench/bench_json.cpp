// JSON reading and writing of a 1 MB configuration-like document, side by side with
// nlohmann-json, RapidJSON (its DOM) and simdjson (its DOM parser, reused as it is meant to be)
// on the same text. Reading takes a new copy of the document each call, from a ring larger
// than the last-level cache.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench_data.h"
#include "json.h"

#ifdef QVX_BENCH_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#ifdef QVX_BENCH_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#endif
#ifdef QVX_BENCH_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

// Views, cameras and guide lines as a configuration holds them: objects of a few members,
// short strings, integers, flags, coefficient arrays of small doubles and point lists.
const std::string& config_text() {
  static const std::string text = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> coef(-1e-3, 1e-3), pos(-5000, 5000);
    std::string s = "{\n  \"version\": 3,\n  \"model\": \"truck-trailer\",\n  \"views\": [\n";
    char buf[256];
    for (int i = 0; s.size() < 1000000; ++i) {
      if (i) s += ",\n";
      std::snprintf(buf, sizeof buf,
                    "    {\n      \"name\": \"view_%d\",\n      \"id\": %d,\n      \"enabled\": %s,\n"
                    "      \"camera\": {\"index\": %d, \"yaw\": %.6f, \"pitch\": %.6f, \"roll\": %.6f,\n",
                    i, i, i % 3 ? "true" : "false", i % 4, pos(rng) / 100, pos(rng) / 1000, pos(rng) / 1000);
      s += buf;
      s += "        \"lens\": [";
      for (int k = 0; k < 4; ++k) {
        std::snprintf(buf, sizeof buf, "%s%.17g", k ? ", " : "", coef(rng));
        s += buf;
      }
      std::snprintf(buf, sizeof buf, "],\n        \"centre\": [%d, %d]},\n      \"outline\": [", 640 + i % 7,
                    400 + i % 5);
      s += buf;
      for (int k = 0; k < 6; ++k) {
        std::snprintf(buf, sizeof buf, "%s{\"x\": %.3f, \"y\": %.3f}", k ? ", " : "", pos(rng), pos(rng));
        s += buf;
      }
      std::snprintf(buf, sizeof buf,
                    "],\n      \"blend\": {\"width\": %d, \"mode\": \"%s\", \"alpha\": %.2f},\n"
                    "      \"label\": \"Surround view %d - rear \\\"guide\\\" lines\"\n    }",
                    20 + i % 30, i % 2 ? "linear" : "smooth", (i % 100) / 100.0, i);
      s += buf;
    }
    s += "\n  ]\n}\n";
    return s;
  }();
  return text;
}

// Copies of the document beyond the cache, each with the room simdjson reads past the end.
bench::Ring<char>& documents() {
  static bench::Ring<char> ring = [] {
    std::vector<char> one(config_text().begin(), config_text().end());
    one.resize(one.size() + 64, '\0');
    return bench::Ring<char>(one, true);
  }();
  return ring;
}

template <class F>
void read_documents(benchmark::State& state, F parse) {
  const size_t n = config_text().size();
  bench::Ring<char>& ring = documents();  // made before the clock runs
  for (auto _ : state) parse(ring.next(), n);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_JsonRead_qvx(benchmark::State& state) {
  read_documents(state, [](const char* text, size_t n) {
    var_t v = var_json_(text, n, false);
    benchmark::DoNotOptimize(v);
    var_free(&v);
  });
}
BENCHMARK(BM_JsonRead_qvx)->Unit(benchmark::kMillisecond);

#ifdef QVX_BENCH_HAVE_RAPIDJSON
void BM_JsonRead_rapidjson(benchmark::State& state) {
  read_documents(state, [](const char* text, size_t n) {
    rapidjson::Document d;
    d.Parse(text, n);
    benchmark::DoNotOptimize(d.IsObject());
  });
}
BENCHMARK(BM_JsonRead_rapidjson)->Unit(benchmark::kMillisecond);
#endif

#ifdef QVX_BENCH_HAVE_SIMDJSON
void BM_JsonRead_simdjson(benchmark::State& state) {
  simdjson::dom::parser parser;
  read_documents(state, [&](const char* text, size_t n) {
    simdjson::dom::element e;
    benchmark::DoNotOptimize(parser.parse(text, n, false).get(e));
  });
}
BENCHMARK(BM_JsonRead_simdjson)->Unit(benchmark::kMillisecond);
#endif

void BM_JsonWrite_qvx(benchmark::State& state) {
  const std::string& text = config_text();
  var_t v = var_json_(text.data(), text.size(), false);
  size_t bytes = 0;
  for (auto _ : state) {
    ustr out = var_to_json(&v, 2);
    bytes += svec_length(out);
    benchmark::DoNotOptimize(out);
    svec_free(reinterpret_cast<void**>(&out));
  }
  var_free(&v);
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_JsonWrite_qvx)->Unit(benchmark::kMillisecond);

#ifdef QVX_BENCH_HAVE_NLOHMANN
void BM_JsonRead_nlohmann(benchmark::State& state) {
  read_documents(state, [](const char* text, size_t n) {
    nlohmann::json j = nlohmann::json::parse(text, text + n);
    benchmark::DoNotOptimize(j);
  });
}
BENCHMARK(BM_JsonRead_nlohmann)->Unit(benchmark::kMillisecond);

void BM_JsonWrite_nlohmann(benchmark::State& state) {
  nlohmann::json j = nlohmann::json::parse(config_text());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = j.dump(2);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_JsonWrite_nlohmann)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
