// Reads arbitrary bytes as one PLY part of the vehicle model. A file the loader takes gives
// whole triangles of 28-byte vertices whose indices stay below the vertex count; one it refuses
// leaves the mesh it was given as it was.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_vehicle_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("fuzz_ply_model", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // the loader's own messages are kept back; standard error stays for the fuzzer's report
  SetPlyMessagesShown(false);
  // the mesh the file would replace: one vertex, no triangles
  QVX_POLY_MODEL m{};
  m.vertices = static_cast<QVX_POLY_VERTEX*>(qv::rcm_resize(&m.vertices, 1, sizeof(QVX_POLY_VERTEX)));
  if (!m.vertices) return 0;
  memset(m.vertices, 0x5A, sizeof(QVX_POLY_VERTEX));
  const QVX_POLY_VERTEX* before = m.vertices;
  const bool ok = LoadPlyModel(&m, path.c_str());
  if (!ok && (m.vertices != before || m.indices || m.vertices[0].col[0] != 0x5A)) abort();
  if (ok && qv::rcm_length(m.indices) % 3 != 0) abort();
  fuzz_vehicle::check_mesh(m);
  ReleasePolyModel(&m);
  return 0;
}
