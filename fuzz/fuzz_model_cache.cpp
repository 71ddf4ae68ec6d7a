// Reads arbitrary bytes as a vehicle-model cache (fuzz_vehicle_cache.h states the property).
#include "fuzz_vehicle_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_vehicle;
  QV_VEHICLE_SPEC spec{};
  spec.length = 5200;
  QV_VEHICLE_INPUT input{};
  QV_PDC_LAYOUT layout{};
  TQVVehicle v(&spec, &input, &layout);
  Input in(data, size);
  LoadFromCache(&v, &in.stream);
  check_vehicle(v, &spec);
  // what was read saves, and reads back to the same meshes
  void* out = nullptr;
  QVX_STREAM os;
  stream_open_memory(&os, &out);
  os.ops->write(os.ctx, "ZMv0", 4);
  if (!SaveToCache(&v, &os)) abort();
  os.ops->seek(os.ctx, 0, 0);
  TQVVehicle again(&spec, &input, &layout);
  if (LoadFromCache(&again, &os) <= 0) abort();
  if (mesh_bytes(again, 0, TQVVehicle::kPartMeshes) != mesh_bytes(v, 0, TQVVehicle::kPartMeshes)) abort();
  if (memcmp(again.bbox, v.bbox, sizeof v.bbox) != 0) abort();
  os.ops->close(os.ctx);
  svec_free(&out);
  return 0;
}
