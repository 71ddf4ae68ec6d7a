// The one-float file "/home/root/.vehicle_transparency" from arbitrary bytes, read as the core
// reads it: a file of at least one float's bytes gives its first float bit for bit, a shorter
// one is refused and leaves the output as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_svm_device.h"
#include "qvx/qvx_core.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_vehicle_transparency.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  if (system(("mkdir -p '" + std::string(tmpl) + "/home/root'").c_str()) != 0) abort();
  plat_set_device_root(tmpl);
  g_path = plat_device_path("/home/root/.vehicle_transparency");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
  const float untouched = -12345.5f;
  float alpha = untouched;
  const bool read = qv::read_float_file(g_path.c_str(), &alpha);
  if (read != (size >= sizeof(float))) abort();
  if (memcmp(&alpha, read ? static_cast<const void*>(data) : &untouched, sizeof alpha) != 0) abort();
  return 0;
}
