/*
 * Models a vehicle unit as a list of axles with wheels, built from parameters or from a V1
 * calibration file, and derives overhangs, wheelbase and axle centres from it. The loader reads
 * the stream into a scratch record first, then writes the cameras, then the unit if the file
 * describes one, and last shifts the cameras by the unit's origin. Statistics combine axle
 * positions from the unit with lifted marks from the caller's record, matched by axle index, so
 * VEH_UNIT_STAT_Update has to run again after either changes. The unit owns its axle list and each
 * axle its wheel list; tires are only pointed to.
 */
#include "qvsvm_vehicle.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "stream_io.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

constexpr uint16_t kAxleSize = (uint16_t)sizeof(VEH_AXLE);
constexpr uint16_t kWheelSize = (uint16_t)sizeof(VEH_WHEEL);

// A unit without axles has a null list, so the callers count on svec_length giving 0 for it.
int axle_count(const VEH_UNIT* unit) { return unit ? (int)svec_length(unit->axles) : 0; }

int wheel_count(const VEH_AXLE* axle) { return axle ? (int)svec_length(axle->wheels) : 0; }

float tire_width(const VEH_WHEEL& w) { return w.tire ? w.tire->width : 0.0f; }

// Spreads the wheels over the body width from both ends inwards; an odd count keeps the
// middle wheel on the centre line.
void place_wheels(VEH_AXLE* axle, float width, float margin, float gap) {
  const int n = wheel_count(axle);
  if (n == 0) return;
  VEH_WHEEL* w = axle->wheels;
  // With an even count this wheel belongs to the right half and the loop overwrites the zero; with
  // an odd count the loop never reaches it.
  w[n / 2].offset = 0.0f;
  if (n == 1) return;
  const float s = width * 0.5f - margin;
  // A margin that uses up the half width leaves the other offsets as they were, which is 0 after
  // VEH_AXLE_Init.
  if (s <= 0.0f) return;
  float left = s - tire_width(w[0]) * 0.5f;
  float right = tire_width(w[n - 1]) * 0.5f - s;
  // Width 2500, no margin or gap and four 300 mm tires: s is 1250, so the outer wheels go to 1100
  // and -1100, and the next pair, one tire width further in, to 800 and -800.
  for (int i = 0; i < n / 2; ++i) {
    w[i].offset = left;
    left -= gap + tire_width(w[i]);
    w[n - 1 - i].offset = right;
    right += gap + tire_width(w[n - 1 - i]);
  }
}

// An axle counts in the statistics unless it is lifted (lift > 0 and its entry marked). Axles
// beyond the record's entries have no mark.
bool counted(const VEH_UNIT_STAT* stat, const VEH_AXLE& axle, int index) {
  // Written as a negated comparison so that a lift that is not a number also counts as not lifted.
  if (!(axle.lift > 0.0f)) return true;
  if (!stat || index >= VEH_MAX_AXLES) return true;
  return stat->axle_stats[index].lifted == 0;
}

// Counted axles' extreme positions; false when none counts.
bool counted_extremes(const VEH_UNIT_STAT* stat, float* min_pos, float* max_pos, int* n) {
  *min_pos = FLT_MAX;
  *max_pos = -FLT_MAX;
  *n = 0;
  const VEH_UNIT* unit = stat->unit;
  const int count = axle_count(unit);
  for (int i = 0; i < count; ++i) {
    const VEH_AXLE& a = unit->axles[i];
    if (!counted(stat, a, i)) continue;
    ++*n;
    if (a.position < *min_pos) *min_pos = a.position;
    if (a.position > *max_pos) *max_pos = a.position;
  }
  // With no counted axle the two extremes still hold their start values, so callers must test this
  // result or n before using them.
  return *n > 0;
}

bool stat_usable(const VEH_UNIT_STAT* stat) { return stat && stat->unit && stat->unit->axles; }

// Front or rear axle of a unit built from a spec. A list that cannot grow skips the axle; a
// wheel list that cannot be allocated leaves the axle with its position only.
VEH_AXLE* append_spec_axle(VEH_UNIT* unit, float position, VEH_TIRE* tire, uint8_t steered, uint8_t flag_b) {
  // The list may move when it grows, so a pointer to an earlier axle must not be used after this
  // call.
  auto* a = static_cast<VEH_AXLE*>(svec_append((void**)&unit->axles, 1, kAxleSize));
  if (!a) return nullptr;
  if (VEH_AXLE_Init(a, position, tire, 2, steered, flag_b, 0.0f) != 0) {
    // Clearing the record also clears the steered flag; the null wheel list makes wheel_count
    // return 0, which keeps the caller from writing wheel offsets.
    memset(a, 0, sizeof *a);
    a->position = position;
    return a;
  }
  if (tire) place_wheels(a, unit->width, 0.0f, 0.0f);
  return a;
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t read_u32_le(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

float read_f32_le(const uint8_t* p) {
  const uint32_t u = read_u32_le(p);
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

QVX_CAMERA* camera_slot(QVX_CAMERA* cameras, int slot, int stride) {
  // The 64-bit step keeps the product with the slot number from overflowing an int.
  const int64_t step = stride ? stride : (int64_t)sizeof(QVX_CAMERA);
  return reinterpret_cast<QVX_CAMERA*>(reinterpret_cast<char*>(cameras) + step * slot);
}

// Also the version assumed for a file without a header word.
constexpr uint32_t kV1Version = 0x10000;
// Thirteen 32-bit floats per camera.
constexpr int kCameraRecord = 52;
constexpr int kSpecRecord = 76;

// Version 0x10000 stores roll before pitch and the four k values from last to first; other
// versions store pitch before roll and k in ascending order. Lateral position and pitch change
// sign in both.
void apply_camera_record(QVX_CAMERA* cam, const float v[13], uint32_t version) {
  cam->pos.y = -v[0];  // the file counts lateral positions positive to the right
  cam->pos.x = v[1];
  cam->pos.z = v[2];
  cam->yaw = v[3];
  if (version == kV1Version) {
    cam->roll = v[4];
    cam->pitch = -v[5];
  } else {
    cam->pitch = -v[4];
    cam->roll = v[5];
  }
  cam->center.x = v[6];
  cam->center.y = v[7];
  cam->f.y = v[8];
  cam->f.x = 1.0f;
  if (version == kV1Version) {
    cam->k[3] = v[9];
    cam->k[2] = v[10];
    cam->k[1] = v[11];
    cam->k[0] = v[12];
  } else {
    cam->k[0] = v[9];
    cam->k[1] = v[10];
    cam->k[2] = v[11];
    cam->k[3] = v[12];
  }
}

}  // namespace

// --- V1 calibration file ---------------------------------------------------------------------

namespace {

// The whole file as read, before anything of the caller's changes.
struct V1File {
  uint32_t version = kV1Version;
  float records[4][13];  // in file order
  bool has_spec = false;
  QV_VEHICLE_SPEC spec;
};

// The header word announces the version when its five top bits are set; any other word is
// the first float of camera record 0, read again from the start.
uint32_t read_v1_version(QVX_STREAM* stream) {
  uint8_t head[4] = {0, 0, 0, 0};
  uint32_t word = 0;
  if (qvx_io::read_full(stream, head, 4) == 4) word = read_u32_le(head);
  // As a float, a word with these five bits set is negative with a magnitude of at least 2^113, or
  // no finite number, so no real camera position can be mistaken for a header. The word 0xF8010000
  // yields version 0x10000.
  if ((word & 0xF8000000u) == 0xF8000000u) return word & 0x07FFFFFFu;
  if (stream->ops->seek) stream->ops->seek(stream->ctx, 0, 0);
  return kV1Version;
}

bool all_finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Reads the four camera records and, when a unit is given, the vehicle record into the
// scratch file. A cut record or a value that is no finite number fails the whole file; a
// file that ends right after the cameras simply has no vehicle record.
bool read_v1_file(QVX_STREAM* stream, bool want_spec, V1File* file) {
  file->version = read_v1_version(stream);
  for (auto& v : file->records) {
    uint8_t rec[kCameraRecord];
    if (!qvx_io::read_exact(stream, rec, kCameraRecord)) return false;
    for (int k = 0; k < 13; ++k) v[k] = read_f32_le(rec + 4 * k);
    if (!all_finite(v, 13)) return false;
  }
  if (!want_spec) return true;
  uint8_t rec[kSpecRecord];
  const uint64_t got = qvx_io::read_full(stream, rec, kSpecRecord);
  // Zero bytes mean a file without a vehicle record only if the stream really ended; a read that
  // stopped early is a failure.
  if (got == 0 && !qvx_io::stopped_early(stream)) return true;
  if (got != kSpecRecord) return false;
  // The spec is nineteen consecutive 32-bit floats, a size the header asserts, so it can be filled
  // and checked as an array. A field of another type would break this.
  float* f = reinterpret_cast<float*>(&file->spec);
  for (int k = 0; k < kSpecRecord / 4; ++k) f[k] = read_f32_le(rec + 4 * k);
  file->has_spec = all_finite(f, kSpecRecord / 4);
  return file->has_spec;
}

// The image size that pixel centres are divided by: the detected one when detection finds
// a size, else the given one.
void choose_v1_size(const QVX_CAMERA* cameras, int stride, int given_w, int given_h, int* w, int* h) {
  *w = given_w;
  *h = given_h;
  const int point_stride = stride ? stride : (int)sizeof(QVX_CAMERA);
  // Looks at the centres of all four cameras at once, stepping from one to the next by the camera
  // stride, so every slot must already be filled and its centre still be in pixels.
  const uint32_t found = determine_resolution(&cameras->center, 4, point_stride, nullptr, 0);
  // Packed like the size argument, width in the low and height in the high 16 bits; a zero or
  // negative half means no usable result.
  const int dw = (int16_t)(found & 0xFFFF), dh = (int16_t)(found >> 16);
  if (dw <= 0 || dh <= 0) return;
  if (dw != given_w || dh != given_h)
    log_line('!', "qvsvm-core\\src\\qvsvm_vehicle", "LoadV1CalFile", 165,
             "Provided resolution (%dx%d) does not match detected resolution (%dx%d); using detected "
             "resolution.",
             given_w, given_h, dw, dh);
  *w = dw;
  *h = dh;
}

}  // namespace

int LoadV1CalFile(QVX_STREAM* stream, uint32_t size, QVX_CAMERA* cameras, VEH_UNIT* unit,
                  VEH_TIRE* front_tire, VEH_TIRE* rear_tire, int stride) {
  // 1280x720 arrives as (720 << 16) | 1280. Each half is read as signed 16 bits, so 32767 is the
  // largest positive dimension.
  const int given_w = (int16_t)(size & 0xFFFF);
  const int given_h = (int16_t)(size >> 16);
  if (!cameras || given_w * given_h == 0 || !stream || !stream->ops || !stream->ops->read) return -301;

  V1File file;
  // Nothing of the caller's has been written up to here, which is what lets a failed read leave
  // cameras and unit untouched.
  if (!read_v1_file(stream, unit != nullptr, &file)) return -1;

  static const int kSlot[4] = {1, 0, 2, 3};
  bool pixel_centres = false;
  for (int i = 0; i < 4; ++i) {
    const float* v = file.records[i];
    apply_camera_record(camera_slot(cameras, kSlot[i], stride), v, file.version);
    // A single record with both centre coordinates above 1 makes all four count as pixels.
    if (v[6] > 1.0f && v[7] > 1.0f) pixel_centres = true;
  }
  // Must come before the loop below, which uses the origin set here. If the file has no vehicle
  // record, the origin the unit already holds is used, so the caller has to initialise the unit
  // beforehand.
  if (file.has_spec) VEH_UNIT_InitWithQV_VEHICLE_SPEC(unit, &file.spec, front_tire, rear_tire);

  int w = given_w, h = given_h;
  if (pixel_centres) choose_v1_size(cameras, stride, given_w, given_h, &w, &h);

  for (int s = 0; s < 4; ++s) {
    QVX_CAMERA* cam = camera_slot(cameras, s, stride);
    // File positions count from the rear end; adding the origin brings them into the unit frame.
    // With an origin of -4000, a camera at 4500 ends up at x = 500.
    if (unit) cam->pos.x += unit->origin;
    if (pixel_centres) {
      // A centre of 640, 360 in a 1280x720 image becomes 0.5, 0.5.
      cam->center.x /= (float)w;
      cam->center.y /= (float)h;
    }
  }
  return 0;
}

// --- units and axles ---------------------------------------------------------------------

void VEH_UNIT_InitWithQV_VEHICLE_SPEC(VEH_UNIT* unit, const QV_VEHICLE_SPEC* spec, VEH_TIRE* front_tire,
                                      VEH_TIRE* rear_tire) {
  if (!unit || !spec) return;
  unit->length = spec->length;
  unit->width = spec->width;
  unit->height = spec->height;
  unit->reserved = 0;
  unit->steering_wheel_cw = 0.0f;
  unit->steering_wheel_ccw = 0.0f;
  unit->axles = nullptr;
  // The front axle is at 0, so the rear end lies one wheelbase plus the rear overhang behind it:
  // 3000 and 1000 give -4000.
  unit->origin = unit->origin_ref = -(spec->wheelbase + spec->rear_overhang);
  unit->rect = {unit->width / 2, unit->origin + unit->length, -unit->width / 2, unit->origin};

  if (VEH_AXLE* front = append_spec_axle(unit, 0.0f, front_tire, 1, 1)) {
    // The measured track replaces the offsets place_wheels derived from the body width; an axle
    // left without wheels is skipped.
    if (wheel_count(front) == 2) {
      front->wheels[0].offset = spec->front_wheel_track / 2;
      front->wheels[1].offset = -spec->front_wheel_track / 2;
      front->inner_angle = spec->frontwheel_inner_angle;
      front->outer_angle = spec->frontwheel_outer_angle;
    }
  }
  // Without a rear tire, the rear axle shares the front one.
  VEH_TIRE* rt = rear_tire ? rear_tire : front_tire;
  if (VEH_AXLE* rear = append_spec_axle(unit, -spec->wheelbase, rt, 0, 0)) {
    if (wheel_count(rear) == 2) {
      rear->wheels[0].offset = spec->rear_wheel_track / 2;
      rear->wheels[1].offset = -spec->rear_wheel_track / 2;
    }
  }
  unit->steering_wheel_cw = spec->steering_wheel_cw;
  unit->steering_wheel_ccw = spec->steering_wheel_ccw;
  // Replaces the body outline set above. Only top and bottom are moved by the origin; the lateral
  // sides are already relative to the centre line.
  unit->rect = {spec->cliprect.left, unit->origin + spec->cliprect.top, spec->cliprect.right,
                unit->origin + spec->cliprect.bottom};
}

// Starts a unit without axles, its rect being the body outline. A list the unit already holds is
// overwritten and not released, so VEH_UNIT_Free has to come first.
void VEH_UNIT_Init(VEH_UNIT* unit, float length, float width, float height, float origin) {
  if (!unit) return;
  unit->length = length;
  unit->width = width;
  unit->height = height;
  unit->reserved = 0;
  unit->axles = nullptr;
  unit->steering_wheel_cw = 0.0f;
  unit->steering_wheel_ccw = 0.0f;
  unit->origin = unit->origin_ref = origin;
  unit->rect = {width / 2, origin + length, -width / 2, origin};
}

void VEH_UNIT_Free(VEH_UNIT* unit) {
  if (!unit) return;
  // Wheel lists go first, because the only pointers to them are in the axle list released below.
  for (int i = axle_count(unit) - 1; i >= 0; --i) VEH_AXLE_Free(&unit->axles[i]);
  svec_free((void**)&unit->axles);
}

// Here wheel_count is the parameter and hides the helper of the same name. The returned pointer
// lies inside the axle list, so adding or deleting axles can invalidate it.
VEH_AXLE* VEH_UNIT_AddAxle(VEH_UNIT* unit, float position, VEH_TIRE* tire, int wheel_count, uint8_t steered,
                           uint8_t flag_b, float lift, float margin, float gap) {
  if (!unit || wheel_count < 1) return nullptr;
  if (axle_count(unit) >= VEH_MAX_AXLES) {
    QVX_LOG('X', "A vehicle unit holds at most %d axles", VEH_MAX_AXLES);
    return nullptr;
  }
  auto* a = static_cast<VEH_AXLE*>(svec_append((void**)&unit->axles, 1, kAxleSize));
  if (!a) return nullptr;
  if (VEH_AXLE_Init(a, position, tire, wheel_count, steered, flag_b, lift) != 0) {
    // Takes the new entry off the end again; VEH_AXLE_Init left its wheel list null, so there is
    // nothing else to release.
    svec_delete((void**)&unit->axles, -1, 1);
    return nullptr;
  }
  // Without a tire all wheels stay at offset 0 and the caller has to set them.
  if (tire) place_wheels(a, unit->width, margin, gap);
  return a;
}

// A negative index counts from the end, so -1 is the last axle; one out of range does nothing.
// Later axles move down by one while the lifted marks in a statistics record do not, so the caller
// has to move those.
void VEH_UNIT_DeleteAxle(VEH_UNIT* unit, int index) {
  const int n = axle_count(unit);
  if (n == 0) return;
  if (index < 0) index += n;
  if (index < 0 || index >= n) return;
  VEH_AXLE_Free(&unit->axles[index]);
  svec_delete((void**)&unit->axles, index, 1);
}

int VEH_AXLE_Init(VEH_AXLE* axle, float position, VEH_TIRE* tire, int wheel_count, uint8_t steered,
                  uint8_t flag_b, float lift) {
  if (!axle) return -1;
  axle->position = position;
  axle->lift = lift;
  // Set before the checks, so a failed call leaves an axle with no wheels. A list the axle held
  // before is not released.
  axle->wheels = nullptr;
  axle->inner_angle = axle->outer_angle = 0.0f;
  axle->steered = steered;
  axle->flag_b = flag_b;
  axle->flag_c = 0;
  if (wheel_count < 1) return -1;
  auto* w = static_cast<VEH_WHEEL*>(svec_alloc((uint64_t)wheel_count, kWheelSize));
  if (!w) return -1;
  for (int i = 0; i < wheel_count; ++i) w[i] = {tire, 0.0f, 0.0f};
  axle->wheels = w;
  return 0;
}

void VEH_AXLE_Free(VEH_AXLE* axle) {
  if (axle) svec_free((void**)&axle->wheels);
}

float VEH_AXLE_GetWheelTrack(const VEH_AXLE* axle) {
  const int n = wheel_count(axle);
  if (n == 0) return 0.0f;
  // Distance between the centres of the outermost wheels, as the list runs from left to right:
  // 1100 and -1100 give 2200, a single wheel gives 0.
  return axle->wheels[0].offset - axle->wheels[n - 1].offset;
}

// --- tires and steering ------------------------------------------------------------------

int VEH_TIRE_Init(VEH_TIRE* tire, const char* size_text) {
  if (!tire || !size_text) return -1;
  int width = 0, aspect = 0, rim = 0;
  if (sscanf(size_text, "%d/%dR%d", &width, &aspect, &rim) < 3) return -1;
  if (width < 1 || aspect < 1 || aspect > 100 || rim < 1) return -1;
  // Written only after all checks, so a rejected text leaves the tire unchanged.
  tire->width = (float)width;
  tire->aspect_ratio = (float)aspect;
  tire->rim_diameter = (float)rim;
  // a longer text is cut to the field, always zero-terminated
  const size_t n = strnlen(size_text, sizeof tire->size_text - 1);
  memcpy(tire->size_text, size_text, n);
  memset(tire->size_text + n, 0, sizeof tire->size_text - n);
  return 0;
}

float VEH_TIRE_CalcDiameter(const VEH_TIRE* tire) {
  if (!tire) return 0.0f;
  // Rim in millimetres plus a sidewall above and below: 205/55R16 gives 406.4 + 2 * 112.75 = 631.9
  // mm.
  return tire->rim_diameter * 25.4f + 2.0f * (tire->aspect_ratio * tire->width * 0.01f);
}

float STEERING_WHEEL_MapAngle(const float limits[2], float input, float max_angle) {
  if (!limits) return 0.0f;
  const float span = limits[0] - limits[1];
  if (span == 0.0f)  // no range to map over
    return 0.0f;
  // Limits {-540, 540} with a maximum of 40: input 270 gives (-270 * -80) / -1080 + 40 = 20. Input
  // beyond a limit is not clamped.
  return (input - limits[1]) * (-2.0f * max_angle) / span + max_angle;
}

// --- statistics ---------------------------------------------------------------------------

void VEH_UNIT_STAT_Init(VEH_UNIT_STAT* stat, VEH_UNIT* unit) {
  if (!stat) return;
  // This also clears the lifted marks, so the first update counts every axle. Set the marks
  // afterwards and update again.
  memset(stat, 0, sizeof *stat);
  stat->unit = unit;
  VEH_UNIT_STAT_Update(stat);
}

void VEH_UNIT_STAT_Update(VEH_UNIT_STAT* stat) {
  if (!stat || !stat->unit) return;
  const VEH_UNIT* unit = stat->unit;
  const int n = axle_count(unit);
  if (n < 2) {
    stat->wheelbase = 0.0f;
    if (n == 1) {
      stat->rear_overhang = stat->fixed_center = unit->axles[0].position - unit->origin;
    } else {
      stat->rear_overhang = stat->fixed_center = 0.0f;
    }
    return;
  }
  float s_min = 1e10f, s_max = -1e10f, f_min = 1e10f, f_max = -1e10f;
  int s_min_i = -1, s_max_i = -1, steered = 0, fixed = 0;
  for (int i = 0; i < n; ++i) {
    const VEH_AXLE& a = unit->axles[i];
    if (!counted(stat, a, i)) continue;
    if (a.steered) {
      ++steered;
      if (a.position < s_min) {
        s_min = a.position;
        s_min_i = i;
      }
      if (a.position > s_max) {
        s_max = a.position;
        s_max_i = i;
      }
    } else {
      ++fixed;
      if (a.position < f_min) f_min = a.position;
      if (a.position > f_max) f_max = a.position;
    }
  }
  if (fixed > 0) {
    // Midpoint between the outermost fixed axles, not the mean of all: 0, -1000 and -4000 give
    // -2000.
    const float c = (f_max + f_min) / 2;
    stat->fixed_center = c;
    if (steered == 0) {
      stat->steered_index = -1;
      stat->wheelbase = 0.0f;  // no steered axle to measure from
      stat->rear_overhang = c - unit->origin;
      return;
    }
    bool rear_most;
    // With steered axles on both sides of the fixed centre, the farther one is measured from, the
    // front one on a tie. Steered at 0 and -6000 with the centre at -3600: 2400 against 3600 picks
    // the front axle and a wheelbase of 3600.
    if (s_max > c && c > s_min)
      rear_most = (c - s_min) > (s_max - c);
    else
      rear_most = c > s_max;
    if (rear_most) {
      stat->steered_index = s_min_i;
      stat->wheelbase = c - s_min;
      // The chosen steered axle lies behind the fixed centre, so the overhang is measured from it.
      stat->rear_overhang = s_min - unit->origin;
    } else {
      stat->steered_index = s_max_i;
      stat->wheelbase = s_max - c;
      stat->rear_overhang = c - unit->origin;
    }
  } else if (steered > 0) {
    // With steered axles only, the rearmost stands in for the fixed centre and the front one is
    // the steered axle: 0 and -5000 give a wheelbase of 5000.
    stat->wheelbase = s_max - s_min;
    stat->rear_overhang = s_min - unit->origin;
    stat->steered_index = s_max_i;
    stat->fixed_center = s_min;
  }
}

// Reads the axle positions directly and not the results of VEH_UNIT_STAT_Update, so it needs no
// update first; of the record it uses only the unit and the lifted marks. -1 means no axle counts.
float VEH_UNIT_STAT_GetEffectiveRearOverhang(const VEH_UNIT_STAT* stat) {
  if (!stat_usable(stat)) return -1.0f;
  float lo, hi;
  int n;
  if (!counted_extremes(stat, &lo, &hi, &n)) return -1.0f;
  return lo - stat->unit->origin;
}

float VEH_UNIT_STAT_GetEffectiveFrontOverhang(const VEH_UNIT_STAT* stat) {
  if (!stat_usable(stat)) return -1.0f;
  float lo, hi;
  int n;
  if (!counted_extremes(stat, &lo, &hi, &n)) return -1.0f;
  return (stat->unit->origin + stat->unit->length) - hi;
}

float VEH_UNIT_STAT_GetEffectiveWheelbase(const VEH_UNIT_STAT* stat) {
  if (!stat_usable(stat)) return -1.0f;
  float lo, hi;
  int n;
  counted_extremes(stat, &lo, &hi, &n);
  // Axles at 0, -3000 and -4300 give 4300, or 3000 while the last one is lifted.
  if (n < 2) return -1.0f;
  return hi - lo;
}

// Takes positions from the unit passed in but lifted marks from stat, so both must describe the
// same axles. It writes only fixed_center, the field VEH_UNIT_STAT_Update also sets; FLT_MAX there
// means that no fixed axle counts.
bool VEH_UNIT_STAT_CalcFixedAxlesCenter(VEH_UNIT_STAT* stat, const VEH_UNIT* unit) {
  if (!stat || !unit || !unit->axles) return false;
  float lo = FLT_MAX, hi = -FLT_MAX;
  bool any = false;
  const int n = axle_count(unit);
  for (int i = 0; i < n; ++i) {
    const VEH_AXLE& a = unit->axles[i];
    if (a.steered || !counted(stat, a, i)) continue;
    any = true;
    if (a.position < lo) lo = a.position;
    if (a.position > hi) hi = a.position;
  }
  if (!any) {
    stat->fixed_center = FLT_MAX;
    return false;
  }
  stat->fixed_center = (lo + hi) / 2;
  return true;
}

void VEH_UNIT_STAT_SetSteeringWheelInput(VEH_UNIT_STAT*, float) {}

// --- wheel iterator -----------------------------------------------------------------------

void VEH_ITER_Init(VEH_ITER* it, VEH_UNIT_STAT* stat) {
  if (!it) return;
  it->stat = stat;
  it->axle = nullptr;
  it->axle_stat = nullptr;
  // Both indexes start before the first element, so the first VEH_ITER_Next finds no wheel left
  // and moves on to axle 0, wheel 0.
  it->axle_index = -1;
  it->wheel_index = -1;
  // Taken once; after axles are added or deleted the iterator must be initialised again.
  it->axle_count = axle_count(it->unit);
  it->wheel_count = 0;
}

bool VEH_ITER_Next(VEH_ITER* it) {
  if (!it) return false;
  ++it->wheel_index;
  if (it->wheel_index < it->wheel_count) return true;
  return VEH_ITER_NextAxle(it);
}

// Can be called directly to skip an axle's remaining wheels. An axle without wheels is still
// reported once, with wheel_count 0, so check that before reading a wheel.
bool VEH_ITER_NextAxle(VEH_ITER* it) {
  if (!it || it->axle_index >= it->axle_count) return false;
  ++it->axle_index;
  if (it->axle_index >= it->axle_count) {
    // With no wheels and the axle index at its end, further calls keep returning false.
    it->wheel_count = 0;
    return false;
  }
  it->axle = &it->unit->axles[it->axle_index];
  it->axle_stat =
      (it->stat && it->axle_index < VEH_MAX_AXLES) ? &it->stat->axle_stats[it->axle_index] : nullptr;
  it->wheel_index = 0;
  it->wheel_count = wheel_count(it->axle);
  return true;
}

// --- bounding box ---------------------------------------------------------------------------

void CalcClipCuboid(float box[6], const void* points, int count, int stride) {
  // The box is only ever widened, so the caller has to fill it first; for the exact bounds of the
  // points, start with large minima and small maxima. A stride of 0 reads the same point again and
  // does not mean packed points.
  if (!box || !points || count < 1) return;
  const char* p = static_cast<const char*>(points);
  for (int i = 0; i < count; ++i, p += stride) {
    float v[3];
    // Copied out because a free stride may leave the floats unaligned.
    memcpy(v, p, sizeof v);
    for (int k = 0; k < 3; ++k) {
      if (v[k] < box[k]) box[k] = v[k];
      if (v[k] > box[3 + k]) box[3 + k] = v[k];
    }
  }
}
