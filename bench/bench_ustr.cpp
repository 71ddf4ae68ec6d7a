// ustr_cat_printf against snprintf into a std::string for the same formatted lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ustr.h"

namespace {

// Times building one string out of 64 formatted lines, with ustr_cat_printf on one side and
// snprintf into a std::string on the other, for a short and a long format. Each iteration starts
// from an empty string and releases it inside the timed loop, so growth and freeing count on both
// sides. An item is one line, which keeps the rates comparable.
constexpr const char* kShort = "%6d %c %s:%d";
// With the arguments used below a line is 113 characters: 86 in the two padded fields and 27 in
// the rest.
constexpr const char* kLong = "%6d %c %-80s [%s %s:%d]";

void BM_ustr_cat_printf_short(benchmark::State& state) {
  for (auto _ : state) {
    ustr s = nullptr;
    for (int i = 0; i < 64; ++i) ustr_cat_printf(&s, kShort, i, 'i', "file.cpp", 120);
    benchmark::DoNotOptimize(s);
    svec_free(&s);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void BM_snprintf_string_short(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 64; ++i) {
      char buf[112];
      int n = std::snprintf(buf, sizeof buf, kShort, i, 'i', "file.cpp", 120);
      // A line is 21 characters here, so buf holds it whole and n equals the characters written.
      s.append(buf, size_t(n));
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

// Lines longer than the first 111 bytes of room: ustr formats twice, like a std::string that
// sizes first.
void BM_ustr_cat_printf_long(benchmark::State& state) {
  for (auto _ : state) {
    ustr s = nullptr;
    for (int i = 0; i < 64; ++i)
      ustr_cat_printf(&s, kLong, i, 'X', "message text", "function", "file.cpp", 120);
    benchmark::DoNotOptimize(s);
    svec_free(&s);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void BM_snprintf_string_long(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 64; ++i) {
      int n = std::snprintf(nullptr, 0, kLong, i, 'X', "message text", "function", "file.cpp", 120);
      size_t old = s.size();
      // The extra byte takes snprintf's terminator; the second resize drops it so that the next
      // line joins on directly.
      s.resize(old + size_t(n) + 1);
      std::snprintf(s.data() + old, size_t(n) + 1, kLong, i, 'X', "message text", "function", "file.cpp",
                    120);
      s.resize(old + size_t(n));
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

}  // namespace

BENCHMARK(BM_ustr_cat_printf_short);
BENCHMARK(BM_snprintf_string_short);
BENCHMARK(BM_ustr_cat_printf_long);
BENCHMARK(BM_snprintf_string_long);
