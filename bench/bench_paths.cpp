// Every run names the processor paths its kernels take, so that figures of a capped run
// (QVX_CPU_PATH) are never read as the machine's best.
#include <benchmark/benchmark.h>

#include "cpu_path.h"

namespace {

const bool registered = (benchmark::AddCustomContext("processor paths", CpuPathDescription()), true);

}  // namespace
