#include "qvx/cpu_path.h"

#include "qvx-core/src/cpu_path.h"

namespace qv {

static_assert(int(CpuPath::Avx512) == int(::CpuPath::Avx512));

CpuPath CpuPathMax() { return CpuPath(int(::CpuPathMax())); }
const char* CpuPathName(CpuPath p) { return ::CpuPathName(::CpuPath(int(p))); }

}  // namespace qv
