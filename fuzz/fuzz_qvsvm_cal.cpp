// Reads arbitrary bytes as "qvsvm.cal" for zero to four cameras (the first byte picks how many).
// A size that is neither 52 k nor 52 k + 76 (k <= 4) changes nothing; any other file gives each
// of the first records to its camera exactly (packing the camera again yields the record's
// bits), leaves the remaining cameras alone and takes the description from the last 76 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "calib/qvsvm_cal.h"
#include "scene/qvsvm_calfile.h"
#include "scene/qvsvm_camera.h"

namespace {

// The float members from the area to the scale, and the view matrix.
bool same_camera(const TQVCamera& a, const TQVCamera& b) {
  constexpr size_t from = offsetof(QV_CAMERA_RECORD, area), to = offsetof(QV_CAMERA_RECORD, cam_config);
  const auto* pa = reinterpret_cast<const char*>(static_cast<const QV_CAMERA_RECORD*>(&a));
  const auto* pb = reinterpret_cast<const char*>(static_cast<const QV_CAMERA_RECORD*>(&b));
  return memcmp(pa + from, pb + from, to - from) == 0 && memcmp(a.view.m, b.view.m, sizeof a.view.m) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t count = data[0] % 5;
  const uint8_t* file = data + 1;
  const size_t n = size - 1;

  TQVCamera cams[4], before[4];
  TQVCamera* list[4] = {&cams[0], &cams[1], &cams[2], &cams[3]};
  QV_VEHICLE_SPEC spec, spec_before;
  memset(&spec, 0x5A, sizeof spec);
  spec_before = spec;
  const bool lens_flag = n % 2;
  const CalFileResult r =
      ApplyCalibrationData(file, n, list, count, &spec, CalFileApply{lens_flag, !lens_flag});

  int32_t records = 0;
  bool described = false;
  const bool valid = CalFileLayout(n, &records, &described);
  if (!valid) {
    if (r != CalFileResult::bad_size || memcmp(&spec, &spec_before, sizeof spec) != 0) abort();
    for (int i = 0; i < 4; ++i)
      if (!same_camera(cams[i], before[i])) abort();
    return 0;
  }
  if (r != (described ? CalFileResult::with_description : CalFileResult::cameras_only)) abort();
  if (records > kCalFileMaxCameras ||
      n != (size_t)records * kCalRecordBytes + (described ? kCalSpecBytes : 0))
    abort();
  for (int i = 0; i < 4; ++i) {
    if (i >= records || i >= count) {
      if (!same_camera(cams[i], before[i])) abort();
      continue;
    }
    CalParamMaskScope all(CAL_MASK_ALL);
    float v[kCalParamMax];
    if (cal_pack_params_f(v, &cams[i]) != kCalParamMax) abort();
    if (memcmp(v, file + (size_t)i * kCalRecordBytes, sizeof v) != 0) abort();
  }
  const void* want = described ? (const void*)(file + n - kCalSpecBytes) : (const void*)&spec_before;
  if (memcmp(&spec, want, sizeof spec) != 0) abort();
  return 0;
}
