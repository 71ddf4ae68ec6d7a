#pragma once
// The processor paths the vector kernels may take. Every run-time dispatch asks CpuPathMax()
// before the processor's own feature bits, so that QVX_CPU_PATH=scalar|sse2|avx2|avx512 caps
// all of them at once: a machine with AVX-512 can then measure and test what one without it
// runs. The levels nest; each allows the kernels of the ones below it.
//   Sse2   128-bit kernels (SSE2 to SSE4.2, PCLMULQDQ, as the processor has them)
//   Avx2   256-bit kernels (AVX2, FMA)
//   Avx512 512-bit kernels (AVX-512 F/BW/VL, VPCLMULQDQ)
#include "qvx_api.h"

enum class CpuPath { Scalar, Sse2, Avx2, Avx512 };

// The best level the processor has, capped by QVX_CPU_PATH; read once.
QVX_CORE_API CpuPath CpuPathMax();
// The best level the processor has, without the cap.
QVX_CORE_API CpuPath CpuPathHardware();
// The level a processor of the given level runs under the cap text: the lower of the two;
// the hardware level for a null, empty or unknown cap.
QVX_CORE_API CpuPath CpuPathCap(CpuPath hardware, const char* cap);
// "scalar", "sse2", "avx2" or "avx512".
QVX_CORE_API const char* CpuPathName(CpuPath p);
// One line for logs and benchmark output, e.g.
// "avx2 (cap QVX_CPU_PATH=avx2; cpu has avx512)" or "avx512 (no cap; cpu has avx512)".
QVX_CORE_API const char* CpuPathDescription();

// True when kernels of level p may run.
inline bool CpuPathAllows(CpuPath p) { return CpuPathMax() >= p; }
