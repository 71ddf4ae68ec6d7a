// The V1 calibration file from arbitrary bytes: four plain cameras, then scene cameras with
// their own stride and a vehicle unit that takes the optional vehicle record.
#include <cstdint>
#include <cstring>

#include "qvsvm_camera.h"
#include "qvsvm_vehicle.h"
#include "stream.h"
#include "svec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* bytes = svec_from_array(data, size, 1);
  QVX_STREAM* s = new_memory_stream(&bytes);
  if (!s) {
    svec_free(&bytes);
    return 0;
  }
  QVX_CAMERA plain[4];
  for (auto& c : plain) QVX_CAMERA_Init(&c);
  LoadV1CalFile(s, (720u << 16) | 1280u, plain, nullptr, nullptr, nullptr, 0);

  s->ops->seek(s->ctx, 0, 0);
  TQVCamera cams[4];
  VEH_TIRE tire{};
  VEH_TIRE_Init(&tire, "225/45R17");
  VEH_UNIT unit{};
  VEH_UNIT_Init(&unit, 4700, 1900, 1500, -1000);
  if (LoadV1CalFile(s, (800u << 16) | 1280u, static_cast<QVX_CAMERA*>(&cams[0]), &unit, &tire, nullptr,
                    (int)sizeof(TQVCamera)) == 0) {
    VEH_UNIT_STAT st;
    VEH_UNIT_STAT_Init(&st, &unit);
    VEH_UNIT_STAT_GetEffectiveWheelbase(&st);
    VEH_ITER it{};
    it.unit = &unit;
    VEH_ITER_Init(&it, &st);
    while (VEH_ITER_Next(&it)) {
    }
    STEERING_WHEEL_MapAngle(&unit.steering_wheel_cw, 0.0f, 35.0f);
  }
  VEH_UNIT_Free(&unit);
  delete_stream(s);
  svec_free(&bytes);
  return 0;
}
