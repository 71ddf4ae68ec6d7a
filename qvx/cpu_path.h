#pragma once
// The processor-path cap as the calibration core's framework copy sees it: the same levels and
// the same QVX_CPU_PATH reading as the framework core's (qvx-core/src/cpu_path.h), which it
// forwards to, so both layers of one process always take the same paths.
namespace qv {

enum class CpuPath { Scalar, Sse2, Avx2, Avx512 };

// The best level the processor has, capped by QVX_CPU_PATH; read once.
CpuPath CpuPathMax();
// "scalar", "sse2", "avx2" or "avx512".
const char* CpuPathName(CpuPath p);

// True when kernels of level p may run.
inline bool CpuPathAllows(CpuPath p) { return CpuPathMax() >= p; }

}  // namespace qv
