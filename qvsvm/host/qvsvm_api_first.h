#pragma once
// The host functions only the first build of the core (qvsvm_core) offers.
#include "host/qvsvm_api.h"

// Pause and resume the process loop while the host holds the GPU: a paused loop renders no
// frame and takes no window message, but still ends on "exit". Calls do not nest.
QVS_API void qvsAcquireGpuLock();
QVS_API void qvsReleaseGpuLock();
// {"avm_core_tuning_model":"KOVI_Q52","avm_core_tuning_version":"1.0.8"}, kept by the library.
QVS_API const char* qvsGetTuningInfo();
// {"marker_dist_front": int, "marker_dist_rear": int, "calib_mat": text, "vehicle_length":
// number}: stores the length and the current camera's marker distances, selects the smart
// method and queues "AutoCalibration" (reply 5 when the run has ended): 0; 122 for a text that
// does not parse, lacks a member or holds one of another type (what was stored before stays);
// 126 without a core.
QVS_API int32_t qvsAutoCalibration(const char* text);
// The rectangle-marker quality pass of every camera through the detection library.
QVS_API void qvsComputeBlendQualityScores();
