#pragma once
// The layout of "qvsvm.cal" and the step that applies its bytes to cameras and the vehicle
// description (the file functions themselves are members of the core object).
//
// Units: the lens centre in area pixels of the camera's own (unmirrored) area, as the camera
// holds it; the scale entry is the vertical scale and sets both scales; position in vehicle
// millimetres, angles in degrees.
#include <cstddef>
#include <cstdint>

#include "host/qvsvm_records.h"

class TQVCamera;

constexpr int32_t kCalRecordBytes = 52;  // 13 f32
constexpr int32_t kCalSpecBytes = 76;    // QV_VEHICLE_SPEC
constexpr int32_t kCalFileMaxCameras = 4;
static_assert(sizeof(QV_VEHICLE_SPEC) == kCalSpecBytes);

// The number of camera records and whether the description follows them, from the file's
// size; false for a size that is neither 52 k nor 52 k + 76 with k at most 4.
bool CalFileLayout(size_t size, int32_t* records, bool* with_description);

struct CalFileApply {
  bool update;            // update each camera once more after unpacking
  bool clear_saved_lens;  // clear each camera's second lens record (and update it)
};

enum class CalFileResult { bad_size, cameras_only, with_description };

// The first min(records, count) records to the cameras, the description (the last 76 bytes)
// to spec when the file has one. A bad size changes nothing.
CalFileResult ApplyCalibrationData(const void* data, size_t size, TQVCamera* const* cameras, int32_t count,
                                   QV_VEHICLE_SPEC* spec, const CalFileApply& how);
