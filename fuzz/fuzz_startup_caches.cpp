// The start-up's reading of both vehicle caches from arbitrary bytes, as the core does it from
// the device's home folder: the first input byte splits the rest into the model cache and the
// parking-sensor cache. Whatever they hold, the model's meshes are sound and its description
// the core's or a whole own one, and a cache that did not read is built anew from the parts,
// so that the next start reads it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_vehicle_cache.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"

namespace {

std::string g_root;
TQVSVM* g_core_object = nullptr;

const char kTriangle[] =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n0.5 0 0\n0.5 1 0\n0.5 0 1\n3 0 1 "
    "2\n";

void write_file(const std::string& path, const char* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_startup_caches.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
  if (system(("mkdir -p '" + g_root + "/home/root' '" + g_root + "/models'").c_str()) != 0) abort();
  for (const char* part : {"body", "shell", "pdc"})
    write_file(g_root + "/models/car." + part + ".ply", kTriangle, sizeof kTriangle - 1);
  plat_set_device_root(g_root.c_str());
  g_core_object = new TQVSVM;
  qv::rcm_strdup(&g_core_object->model_file, (g_root + "/models/car.ply").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = 1 + (size - 1) * data[0] / 255;
  const std::string model = g_root + "/home/root/qvsvm0110.qvs", pdc = g_root + "/home/root/qvsvm0120.qvs";
  write_file(model, reinterpret_cast<const char*>(data + 1), cut - 1);
  write_file(pdc, reinterpret_cast<const char*>(data + cut), size - cut);
  TQVSVM* core = g_core_object;
  core->LoadVehicleModelCache();
  core->LoadParkingSensorCache();
  fuzz_vehicle::check_vehicle(*core->vehicle_model, core->vehicle);
  // whatever was there, the caches now read: either they did, or they were built anew
  core->LoadVehicleModelCache();
  core->LoadParkingSensorCache();
  if (qv::rcm_length(core->vehicle_model->mesh[0].vertices) == 0) abort();
  fuzz_vehicle::check_vehicle(*core->vehicle_model, core->vehicle);
  return 0;
}
