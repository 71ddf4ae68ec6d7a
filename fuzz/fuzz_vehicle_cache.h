#pragma once
// What both cache fuzz targets hold a read model to: whatever the bytes, every mesh has
// 28-byte vertices and 4-byte indices that stay below its vertex count, the description in use
// is the core's or a whole own one, and what was read saves and reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/qvsvm_model.h"
#include "qvx/qvx_core.h"
#include "stream.h"
#include "svec.h"

namespace fuzz_vehicle {

inline void check_mesh(const QVX_POLY_MODEL& m) {
  if (m.vertices && qv::rcm_elem_size_(qv::rcm_head(m.vertices)) != sizeof(QVX_POLY_VERTEX)) abort();
  if (m.indices && qv::rcm_elem_size_(qv::rcm_head(m.indices)) != 4) abort();
  const uint32_t n = (uint32_t)qv::rcm_length(m.vertices);
  for (int32_t i = 0; i < qv::rcm_length(m.indices); ++i)
    if (m.indices[i] >= n) abort();
}

inline void check_vehicle(const TQVVehicle& v, const QV_VEHICLE_SPEC* core_spec) {
  for (const QVX_POLY_MODEL& m : v.mesh) check_mesh(m);
  if (v.description != core_spec &&
      !(v.description == v.own_description && qv::rcm_length(v.own_description) == 1))
    abort();
  if (v.own_layout && qv::rcm_length(v.own_layout) != 1) abort();
}

inline std::string mesh_bytes(const TQVVehicle& v, int first, int count) {
  std::string s;
  for (int i = first; i < first + count; ++i) {
    const QVX_POLY_MODEL& m = v.mesh[i];
    s.append((const char*)m.vertices, (size_t)qv::rcm_size(m.vertices)).append("|");
    s.append((const char*)m.indices, (size_t)qv::rcm_size(m.indices)).append("|");
  }
  return s;
}

// A memory stream over a copy of the bytes.
struct Input {
  Input(const uint8_t* data, size_t size) {
    stream_open_memory(&stream, &bytes);
    if (size) stream.ops->write(stream.ctx, data, size);
    stream.ops->seek(stream.ctx, 0, 0);
  }
  ~Input() {
    stream.ops->close(stream.ctx);
    svec_free(&bytes);
  }
  void* bytes = nullptr;
  QVX_STREAM stream;
};

}  // namespace fuzz_vehicle
