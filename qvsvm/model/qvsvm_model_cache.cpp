// The vehicle model's two caches: the model cache (part meshes, box, description) and the
// parking-sensor cache (zone meshes, layout), both made of the embedded framework's rcm
// array records.
#include <cstdio>
#include <cstring>
#include <string>

#include "model/qvsvm_model.h"
#include "qvx/qvx_core.h"
#include "stream.h"
#include "stream_io.h"
#include "system/qvx_system.h"

namespace {

constexpr char kMagic[4] = {'Z', 'M', 'v', '0'};
constexpr uint16_t kVertexSize = sizeof(QVX_POLY_VERTEX);
constexpr uint16_t kIndexSize = sizeof(uint32_t);

// --- writing ---

bool put_bytes(QVX_STREAM* s, const void* bytes, uint64_t n) { return qvx_io::write_all(s, bytes, n); }

bool put_array(QVX_STREAM* s, const void* array) {
  const uint64_t written = qv::rcm_save_to_stream(array, s);
  // an empty array is the single byte 0; anything else is at least count, size and one byte
  return array ? written > 2 : written == 1;
}

// One element copied into an array of its own, written as a record.
bool put_single(QVX_STREAM* s, const void* element, uint16_t size) {
  qv::rcm_header* r = qv::rcm_alloc(1, size);
  if (!r) return false;
  memcpy(qv::rcm_data(r), element, size);
  void* array = qv::rcm_data(r);
  const bool ok = put_array(s, array);
  qv::rcm_free(&array);
  return ok;
}

// The 's' record of one element (an empty one without it) and the end byte.
bool put_closing_record(QVX_STREAM* s, const void* element, uint16_t size) {
  const uint8_t tag = 's', end = 0;
  if (!put_bytes(s, &tag, 1)) return false;
  const bool ok = element ? put_single(s, element, size) : put_array(s, nullptr);
  return ok && put_bytes(s, &end, 1);
}

bool put_mesh(QVX_STREAM* s, const QVX_POLY_MODEL& m, int index, uint8_t filler) {
  const uint8_t head[5] = {'i', (uint8_t)index, filler, 0x00, 'b'};
  const uint8_t t = 't';
  return put_bytes(s, head, 5) && put_array(s, m.vertices) && put_bytes(s, &t, 1) && put_array(s, m.indices);
}

// --- reading ---

// What a record loop reads and where its meshes and single-element record go.
struct CacheKind {
  const char* function;  // for the log
  int first_mesh, meshes;
  bool has_box;
};

const CacheKind kModelCache = {"LoadFromCache", 0, TQVVehicle::kPartMeshes, true};
const CacheKind kPdcCache = {"LoadFromPdcCache", TQVVehicle::kPartMeshes, TQVVehicle::kSensorMeshes, false};

#define CACHE_LOG(function, ...) log_line('!', __FILE__, function, __LINE__, __VA_ARGS__)

// One array record of the expected element size into the empty *pp; with `single`, of
// exactly one element. false (and *pp empty) for anything else.
bool read_array(QVX_STREAM* s, void* pp, uint16_t elem_size, bool single, int64_t* payload) {
  void** array = static_cast<void**>(pp);
  qv::rcm_free(array);
  const int64_t got = qv::rcm_append_from_stream(array, s);
  const bool ok = got >= 0 && (!*array || qv::rcm_elem_size_(qv::rcm_head(*array)) == elem_size) &&
                  (!single || qv::rcm_length(*array) == 1);
  if (!ok) {
    qv::rcm_free(array);
    return false;
  }
  if (payload) *payload = got;
  return true;
}

bool indices_fit(const QVX_POLY_MODEL& m) {
  const uint32_t n = (uint32_t)qv::rcm_length(m.vertices);
  for (int32_t i = 0; i < qv::rcm_length(m.indices); ++i)
    if (m.indices[i] >= n) return false;
  return true;
}

// The 's' record of the model cache: the own description, one element, then in use. Unless a
// master calibration is loaded, the cached vehicle takes the current calibration's length.
bool read_description(TQVVehicle* v, QVX_STREAM* s, int64_t* payload) {
  v->description = v->core_description;
  if (!read_array(s, &v->own_description, sizeof(QV_VEHICLE_SPEC), true, payload)) return false;
  if (v->core_description && !(v->master_calibration && v->master_calibration->load()))
    v->ScaleToLength(v->core_description->length);
  v->description = v->own_description;
  return true;
}

// The 's' record of the parking-sensor cache: the own layout, copied into the core's.
bool read_layout(TQVVehicle* v, QVX_STREAM* s, int64_t* payload) {
  if (!read_array(s, &v->own_layout, sizeof(QV_PDC_LAYOUT), true, payload)) return false;
  if (v->layout) memcpy(v->layout, v->own_layout, sizeof(QV_PDC_LAYOUT));
  return true;
}

// The record loop shared by both caches. Answers the running count, 0 after a failure.
int64_t read_cache(TQVVehicle* v, QVX_STREAM* s, const CacheKind& kind) {
  char magic[4];
  if (!v || !qvx_io::read_exact(s, magic, 4) || memcmp(magic, kMagic, 4) != 0) return 0;
  for (int i = 0; i < kind.meshes; ++i) ReleasePolyModel(&v->mesh[kind.first_mesh + i]);
  int64_t count = 4;
  for (;;) {
    uint8_t tag;
    if (!qvx_io::read_exact(s, &tag, 1)) break;
    ++count;
    if (tag == 0) return count;
    if (tag == 'i') {
      uint8_t head[3];
      if (!qvx_io::read_exact(s, head, 3)) break;
      count += 3;
      if (head[0] >= kind.meshes) {
        CACHE_LOG(kind.function, "Invalid index %d", head[0]);
        return 0;
      }
      if (LoadFromStream(&v->mesh[kind.first_mesh + head[0]], s) == kMeshRecordBroken) break;
    } else if (tag == 's') {
      int64_t payload = 0;
      if (!(kind.has_box ? read_description(v, s, &payload) : read_layout(v, s, &payload))) break;
      count += payload;
    } else if (tag == 'v' && kind.has_box) {
      if (!qvx_io::read_exact(s, v->bbox, sizeof v->bbox)) break;
      count += sizeof v->bbox;
    }
  }
  CACHE_LOG(kind.function, "data read failed");
  return 0;
}

}  // namespace

bool SaveToCache(TQVVehicle* vehicle, QVX_STREAM* stream) {
  if (!vehicle || !stream) return false;
  bool ok = true;
  for (int i = 0; ok && i < TQVVehicle::kPartMeshes; ++i) ok = put_mesh(stream, vehicle->mesh[i], i, 0x74);
  const uint8_t v = 'v';
  ok = ok && put_bytes(stream, &v, 1) && put_bytes(stream, vehicle->bbox, sizeof vehicle->bbox);
  return ok && put_closing_record(stream, vehicle->description, sizeof(QV_VEHICLE_SPEC));
}

namespace {

bool write_pdc_cache(TQVVehicle* vehicle, QVX_STREAM* stream) {
  bool ok = put_bytes(stream, kMagic, 4);
  for (int i = 0; ok && i < TQVVehicle::kSensorMeshes; ++i)
    ok = put_mesh(stream, vehicle->mesh[TQVVehicle::kPartMeshes + i], i, 0x00);
  return ok && put_closing_record(stream, vehicle->layout, sizeof(QV_PDC_LAYOUT));
}

}  // namespace

bool SavePdcCache(TQVVehicle* vehicle, const char* path) {
  if (!vehicle || !path || !*path) return false;
  QVX_STREAM* out = new_file_stream(path, "wb");
  if (!out) return false;
  return file_stream_finish(out, write_pdc_cache(vehicle, out) && qvx_io::flush(out));
}

int64_t LoadFromCache(TQVVehicle* vehicle, QVX_STREAM* stream) {
  return read_cache(vehicle, stream, kModelCache);
}

int64_t LoadFromPdcCache(TQVVehicle* vehicle, QVX_STREAM* stream) {
  return read_cache(vehicle, stream, kPdcCache);
}

int64_t LoadFromStream(QVX_POLY_MODEL* model, QVX_STREAM* stream) {
  if (!model) return kMeshRecordBroken;
  int64_t count = 0;
  for (int pass = 0; pass < 2; ++pass) {
    uint8_t tag;
    if (!qvx_io::read_exact(stream, &tag, 1)) continue;
    ++count;
    int64_t payload = 0;
    bool ok;
    if (tag == 'b')
      ok = read_array(stream, &model->vertices, kVertexSize, false, &payload);
    else if (tag == 't')
      ok = read_array(stream, &model->indices, kIndexSize, false, &payload);
    else {
      log_line('!', __FILE__, "LoadFromStream", __LINE__, "Invalid tag 0x%02x", tag);
      // the half read so far stays only when it is a usable mesh
      if (!indices_fit(*model)) ReleasePolyModel(model);
      return -1;
    }
    if (!ok) {
      ReleasePolyModel(model);
      return kMeshRecordBroken;
    }
    count += payload;
  }
  if (!indices_fit(*model)) {
    log_line('!', __FILE__, "LoadFromStream", __LINE__, "Mesh indices reach past its %d vertices",
             qv::rcm_length(model->vertices));
    ReleasePolyModel(model);
    return kMeshRecordBroken;
  }
  return count;
}
