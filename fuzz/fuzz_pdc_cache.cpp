// Reads arbitrary bytes as a parking-sensor cache (fuzz_vehicle_cache.h states the property);
// a layout that arrives is copied whole into the core's.
#include "fuzz_vehicle_cache.h"
#include "qvx/qvx_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_vehicle;
  QV_VEHICLE_SPEC spec{};
  QV_VEHICLE_INPUT input{};
  QV_PDC_LAYOUT layout{};
  TQVVehicle v(&spec, &input, &layout);
  Input in(data, size);
  LoadFromPdcCache(&v, &in.stream);
  check_vehicle(v, &spec);
  if (v.own_layout && memcmp(v.own_layout, &layout, sizeof layout) != 0) abort();
  return 0;
}
