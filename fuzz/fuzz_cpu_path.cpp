// The processor-path cap as QVX_CPU_PATH spells it: any text caps at most down, never up, and
// only one of the four names caps at all.
#include <cstdint>
#include <cstring>
#include <string>

#include "cpu_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // up to its first NUL
  const char* cap = text.c_str();
  const bool named = strcmp(cap, "scalar") == 0 || strcmp(cap, "sse2") == 0 || strcmp(cap, "avx2") == 0 ||
                     strcmp(cap, "avx512") == 0;
  for (CpuPath hardware : {CpuPath::Scalar, CpuPath::Sse2, CpuPath::Avx2, CpuPath::Avx512}) {
    const CpuPath got = CpuPathCap(hardware, cap);
    if (got > hardware) __builtin_trap();
    if (!named && got != hardware) __builtin_trap();
    if (named && strcmp(CpuPathName(got), cap) != 0 && got != hardware) __builtin_trap();
  }
  return 0;
}
