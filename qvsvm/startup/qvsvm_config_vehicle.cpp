// Start-up steps of the vehicle: its description from the configuration's vehicle data base,
// and the vehicle model from its two caches, or built from the PLY parts and cached.
#include <cstdio>
#include <string>

#include "host/qvsvm_core.h"
#include "host/qvsvm_file_bounds.h"
#include "host/qvsvm_records.h"
#include "model/qvsvm_model.h"
#include "plat_desktop.h"
#include "plat_svm_device.h"
#include "stream.h"
#include "stream_io.h"
#include "system/qvx_system.h"

namespace {

struct ClipRect {
  float left, top, right, bottom;
};
struct AnchorBlock {
  float x, y;
};

const qv::qv_field_t kClipFields[] = {
    {"left", 6, 4, offsetof(ClipRect, left), 1, {}, nullptr},
    {"top", 6, 4, offsetof(ClipRect, top), 1, {}, nullptr},
    {"right", 6, 4, offsetof(ClipRect, right), 1, {}, nullptr},
    {"bottom", 6, 4, offsetof(ClipRect, bottom), 1, {}, nullptr},
};
const qv::qv_typeinfo_t kClipInfo = {"rect_f32", sizeof(ClipRect), 4, kClipFields, nullptr, nullptr};
const qv::qv_field_t kAnchorFields[] = {
    {"x", 6, 4, offsetof(AnchorBlock, x), 1, {}, nullptr},
    {"y", 6, 4, offsetof(AnchorBlock, y), 1, {}, nullptr},
};
const qv::qv_typeinfo_t kAnchorInfo = {"vec2_f32", sizeof(AnchorBlock), 2, kAnchorFields, nullptr, nullptr};

#define SPEC_F32(name) \
  { #name, 6, 4, offsetof(QV_VEHICLE_SPEC, name), 1, {}, nullptr }
const qv::qv_field_t kVehicleSpecFields[] = {
    SPEC_F32(length),
    SPEC_F32(width),
    SPEC_F32(height),
    SPEC_F32(wheelbase),
    SPEC_F32(rear_overhang),
    SPEC_F32(front_wheel_track),
    SPEC_F32(rear_wheel_track),
    SPEC_F32(steering_wheel_cw),
    SPEC_F32(steering_wheel_ccw),
    SPEC_F32(frontwheel_inner_angle),
    SPEC_F32(frontwheel_outer_angle),
    SPEC_F32(tire_width),
    {"cliprect",
     4,
     sizeof(ClipRect),
     offsetof(QV_VEHICLE_SPEC, cliprect),
     1,
     {.nested = &kClipInfo},
     nullptr},
    {"anchor_block",
     4,
     sizeof(AnchorBlock),
     offsetof(QV_VEHICLE_SPEC, anchor_block),
     1,
     {.nested = &kAnchorInfo},
     nullptr},
    SPEC_F32(anchor_y),
};
#undef SPEC_F32

constexpr const char* kModelCachePath = "/home/root/qvsvm0110.qvs";
constexpr const char* kPdcCachePath = "/home/root/qvsvm0120.qvs";

// The data base's model path, resolved against the base directory, without its extension: the
// stem the part files are named after; empty without a model.
std::string model_base_path(TQVSVM* core) {
  if (!core->model_file) return std::string();
  char* resolved = core->JoinBasePath(static_cast<char*>(qv::rcm_ref(core->model_file)));
  std::string base = resolved ? resolved : "";
  qv::rcm_free(&resolved);
  const size_t dot = base.find_last_of('.');
  const size_t slash = base.find_last_of("/\\");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  return base;
}

// "ZMv0" and the model cache, committed so that a failed write keeps an old cache.
bool write_model_cache(TQVVehicle* vehicle, const std::string& path) {
  QVX_STREAM* out = new_file_stream(path.c_str(), "wb");
  if (!out) return false;
  return file_stream_finish(
      out, qvx_io::write_all(out, "ZMv0", 4) && SaveToCache(vehicle, out) && qvx_io::flush(out));
}

typedef int64_t (*CacheReader)(TQVVehicle*, QVX_STREAM*);

// A model cache that reads whole may still hold no body (a header and empty meshes): no car.
bool holds_a_body(const TQVVehicle* vehicle) { return qv::rcm_length(vehicle->mesh[0].vertices) > 0; }

// The cache read into the model: false, after a line naming it, when it does not open, is above
// the bound, does not read whole or is not sound by `sound` (when given).
bool read_cache_file(const std::string& path, TQVVehicle* vehicle, CacheReader reader, const char* what,
                     bool (*sound)(const TQVVehicle*) = nullptr) {
  QVX_STREAM* in = new_file_stream(path.c_str(), "rb");
  // a cache that cannot tell its size (a pipe) could be of any size
  const bool read = in && stream_get_size(in) >= 0 &&
                    stream_size_within(in, kMaxModelFileBytes, path.c_str(), what) >= 0 &&
                    reader(vehicle, in) > 0 && (!sound || sound(vehicle));
  if (in) delete_stream(in);
  if (!read)
    log_line('!', __FILE__, "Init", __LINE__, "The %s %s does not read; it is built anew from the parts",
             what, path.c_str());
  return read;
}

}  // namespace

const qv::qv_typeinfo_t kVehicleSpecTypeInfo = {
    "QV_VEHICLE_SPEC", sizeof(QV_VEHICLE_SPEC), 15, kVehicleSpecFields, nullptr, nullptr};

// The data base is read as a value of the configuration, never as script: the model name
// only selects a member.
void TQVSVM::ReadVehicleDescription() {
  qv::rcm_free(&model_file);
  const char* name = qv::var_as_cstr(qv::var_find_dotted(root, "vehicle.model", -1));
  if (!name) {
    log_line('!', __FILE__, "Init", __LINE__, "Warning! Cannot find vehicle DB");
  } else {
    const std::string key = std::string("vehicle_db.") + name;
    const qv::qv_var_t entry = qv::var_find_dotted(root, key.c_str(), (int32_t)key.size());
    if (const char* file = qv::var_as_cstr(qv::var_find_dotted(entry, "model", -1)))
      qv::rcm_strdup(&model_file, file);
    if (!vehicle_from_calibration && qv::var_get_type(entry) == qv::QV_TYPE_OBJ)
      qv::var_fill_struct(vehicle, entry, &kVehicleSpecTypeInfo);
  }
  if (vehicle->anchor_block[0] == 0) {
    vehicle->anchor_block[0] = vehicle->width;
    vehicle->anchor_block[1] = vehicle->wheelbase + 40;
    vehicle->anchor_y = vehicle->rear_overhang - 20;
  }
}

void TQVSVM::LoadVehicleModelCache() {
  const std::string cache = plat_device_path(kModelCachePath);
  if (plat_path_exists(cache.c_str()) && !(flags.load() & QVSVM_REBUILD_CACHES)) {
    if (read_cache_file(cache, vehicle_model, LoadFromCache, "model cache", holds_a_body)) return;
    // a cache that broke after its description leaves it in use
    vehicle_model->description = vehicle_model->core_description;
    qv::rcm_free(&vehicle_model->own_description);
  }
  const std::string base = model_base_path(this);
  bool whole = true;
  if (base.empty() || !LoadVehiclePly(vehicle_model, base.c_str(), &whole)) return;
  if (!whole)
    log_line('!', __FILE__, "Init", __LINE__, "A part of %s did not read; the model is not cached",
             base.c_str());
  else if (!write_model_cache(vehicle_model, cache))
    log_line('!', __FILE__, "Init", __LINE__, "Cannot write the model cache %s", cache.c_str());
}

void TQVSVM::LoadParkingSensorCache() {
  const std::string cache = plat_device_path(kPdcCachePath);
  const QV_PDC_LAYOUT layout = *pdc_layout;
  if (plat_path_exists(cache.c_str()) && !(flags.load() & QVSVM_REBUILD_CACHES)) {
    if (read_cache_file(cache, vehicle_model, LoadFromPdcCache, "parking-sensor cache")) return;
    // a cache that broke after its layout has copied it into the core's
    *pdc_layout = layout;
    qv::rcm_free(&vehicle_model->own_layout);
  }
  bool whole = true;
  LoadPdcPly(vehicle_model, model_base_path(this).c_str(), &whole);
  if (!whole)
    log_line('!', __FILE__, "Init", __LINE__, "A parking-sensor part did not read; the zones are not cached");
  else if (!SavePdcCache(vehicle_model, cache.c_str()))
    log_line('!', __FILE__, "Init", __LINE__, "Cannot write the parking-sensor cache %s", cache.c_str());
}
