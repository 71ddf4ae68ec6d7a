/*
 * Determines the vector level of the processor, lowers it by the QVX_CPU_PATH cap and keeps both
 * with a line of description. The first call that needs any of them builds the shared state; later
 * changes to the environment have no effect. The comparisons rely on the enum running from the
 * lowest level to the highest.
 */
#include "cpu_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

CpuPath detect() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2"))
    return CpuPath::Avx512;
  // AVX2 without FMA falls back to Sse2, as both belong to the level.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return CpuPath::Avx2;
  return CpuPath::Sse2;  // part of every x86-64
#else
  return CpuPath::Scalar;
#endif
}

// An unknown value caps nothing rather than stopping the program; the description says so.
bool parse_cap(const char* s, CpuPath* out) {
  // The order must match CpuPath, because the index is cast to it. Matching is exact, so "AVX2" is
  // unknown.
  static const char* const names[] = {"scalar", "sse2", "avx2", "avx512"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(s, names[i]) == 0) {
      *out = CpuPath(i);
      return true;
    }
  return false;
}

struct State {
  CpuPath hardware, max;
  char description[96];
  State() {
    hardware = detect();
    const char* cap = getenv("QVX_CPU_PATH");
    max = CpuPathCap(hardware, cap);
    CpuPath known;
    if (cap && *cap && parse_cap(cap, &known))
      snprintf(description, sizeof description, "%s (cap QVX_CPU_PATH=%s; cpu has %s)", CpuPathName(max), cap,
               CpuPathName(hardware));
    else if (cap && *cap)
      snprintf(description, sizeof description, "%s (QVX_CPU_PATH=%.20s not known, no cap; cpu has %s)",
               CpuPathName(max), cap, CpuPathName(hardware));
    else
      snprintf(description, sizeof description, "%s (no cap; cpu has %s)", CpuPathName(max),
               CpuPathName(hardware));
  }
};

const State& state() {
  // A local static is initialised once, even when several threads arrive together.
  static const State s;
  return s;
}

}  // namespace

CpuPath CpuPathCap(CpuPath hardware, const char* cap) {
  CpuPath c;
  // c is read only after parse_cap has set it. A cap above the hardware changes nothing: "avx512"
  // on an Avx2 processor stays Avx2.
  return cap && parse_cap(cap, &c) && c < hardware ? c : hardware;
}

CpuPath CpuPathMax() { return state().max; }
CpuPath CpuPathHardware() { return state().hardware; }
const char* CpuPathDescription() { return state().description; }

const char* CpuPathName(CpuPath p) {
  switch (p) {
    case CpuPath::Scalar:
      return "scalar";
    case CpuPath::Sse2:
      return "sse2";
    case CpuPath::Avx2:
      return "avx2";
    case CpuPath::Avx512:
      return "avx512";
  }
  return "?";
}
