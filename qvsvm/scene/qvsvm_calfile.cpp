// "qvsvm.cal": the calibration parameters of up to four cameras (13 f32 each, every parameter
// selected) and, optionally, the 76-byte vehicle description; little-endian, no header. The
// number of records follows from the file's size: 52 k bytes, or 52 k + 76 with the
// description, k at most 4. Every write refreshes the parking-sensor cache first.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "calib/qvsvm_cal.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "model/qvsvm_model.h"
#include "plat_svm_device.h"
#include "scene/qvsvm_calfile.h"
#include "scene/qvsvm_camera.h"
#include "stream.h"
#include "stream_io.h"
#include "system/qvx_system.h"

namespace {

constexpr long kMaxFileBytes = kCalFileMaxCameras * kCalRecordBytes + kCalSpecBytes;

std::string take_text(char* rcm) {
  std::string s = rcm ? rcm : "";
  qv::rcm_free(&rcm);
  return s;
}

std::string joined(TQVSVM* core, const char* path) {
  char* text = nullptr;
  qv::rcm_strdup(&text, path ? path : "");
  return take_text(core->JoinBasePath(text));
}

// Cameras of the core's list in list order.
TQVCamera* camera_at(TQVSVM* core, int32_t i) { return static_cast<TQVCamera*>(core->cameras[i].data); }
int32_t camera_count(TQVSVM* core) {
  const int32_t n = qv::rcm_length(core->cameras);
  return n < kCalFileMaxCameras ? n : kCalFileMaxCameras;
}

// The whole file, at most one byte past the largest valid size; false when it does not open.
// *file_bytes is the file's own size (past what is read when it is larger), for the line that
// refuses it.
bool read_whole(const std::string& path, std::string* bytes, uint64_t* file_bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[kMaxFileBytes + 1];
  const size_t got = fread(buf, 1, sizeof buf, f);
  struct stat st {};
  *file_bytes = got > size_t(kMaxFileBytes) && fstat(fileno(f), &st) == 0 && st.st_size > 0
                    ? uint64_t(st.st_size)
                    : uint64_t(got);
  fclose(f);
  bytes->assign(buf, got);
  return true;
}

bool apply_file(TQVSVM* core, const std::string& path, const std::string& bytes, uint64_t file_bytes,
                const CalFileApply& how) {
  TQVCamera* cams[kCalFileMaxCameras] = {};
  const int32_t n = camera_count(core);
  for (int32_t i = 0; i < n; ++i) cams[i] = camera_at(core, i);
  const CalFileResult r = ApplyCalibrationData(bytes.data(), bytes.size(), cams, n, core->vehicle, how);
  if (r == CalFileResult::bad_size)
    QVX_LOG('!', "%s holds %llu bytes: not 52 per camera (at most 4), optionally followed by 76",
            path.c_str(), (unsigned long long)file_bytes);
  return r == CalFileResult::with_description;
}

// A committed save, so that a failed write leaves the old file whole.
bool write_file(TQVSVM* core, const std::string& path, bool with_description) {
  QVX_STREAM* f = new_file_stream(path.c_str(), "wb");
  // the sensor layout depends on the vehicle description: refreshed whether or not the file opens
  const std::string cache = joined(core, "qvsvm0120.qvs");
  SavePdcCache(core->vehicle_model, cache.c_str());
  if (!f) {
    QVX_LOG('!', "cannot write %s", path.c_str());
    return false;
  }
  bool ok = true;
  {
    CalParamMaskScope all(CAL_MASK_ALL);
    for (int32_t i = 0; i < camera_count(core); ++i) {
      CalParamVector v;
      const int32_t m = cal_pack_params_f(v, camera_at(core, i));
      ok = ok && qvx_io::write_all(f, v, sizeof(float) * (size_t)m);
    }
  }
  if (with_description) ok = ok && qvx_io::write_all(f, core->vehicle, kCalSpecBytes);
  ok = file_stream_finish(f, ok && qvx_io::flush(f));
  if (!ok) QVX_LOG('!', "cannot write %s", path.c_str());
  return ok;
}

}  // namespace

bool CalFileLayout(size_t size, int32_t* records, bool* with_description) {
  const size_t plain = size % kCalRecordBytes == 0 ? size / kCalRecordBytes : SIZE_MAX;
  const size_t described = size >= (size_t)kCalSpecBytes && (size - kCalSpecBytes) % kCalRecordBytes == 0
                               ? (size - kCalSpecBytes) / kCalRecordBytes
                               : SIZE_MAX;
  // 52 k and 52 k' + 76 never coincide, so at most one of the two holds
  if (plain <= (size_t)kCalFileMaxCameras) {
    *records = (int32_t)plain;
    *with_description = false;
    return true;
  }
  if (described <= (size_t)kCalFileMaxCameras) {
    *records = (int32_t)described;
    *with_description = true;
    return true;
  }
  return false;
}

CalFileResult ApplyCalibrationData(const void* data, size_t size, TQVCamera* const* cameras, int32_t count,
                                   QV_VEHICLE_SPEC* spec, const CalFileApply& how) {
  int32_t records = 0;
  bool described = false;
  if (!CalFileLayout(size, &records, &described)) return CalFileResult::bad_size;
  const auto* bytes = static_cast<const unsigned char*>(data);
  CalParamMaskScope all(CAL_MASK_ALL);
  for (int32_t i = 0; i < records && i < count; ++i) {
    CalParamVector v;
    memcpy(v, bytes + (size_t)i * kCalRecordBytes, sizeof v);
    TQVCamera* cam = cameras[i];
    cal_unpack_params(cam, v);
    if (how.clear_saved_lens) cam->lens_saved = LENS_PARAM{};
    if (how.update || how.clear_saved_lens) cam->Update();
  }
  if (!described) return CalFileResult::cameras_only;
  // the description is the file's last 76 bytes
  if (spec) memcpy(spec, bytes + size - kCalSpecBytes, kCalSpecBytes);
  return CalFileResult::with_description;
}

bool TQVSVM::ReadCalibrationFile(bool update_cameras) {
  std::string path = plat_device_path("/home/root/qvsvm.cal"), bytes;
  uint64_t file_bytes = 0;
  if (!read_whole(path, &bytes, &file_bytes)) {
    path = joined(this, "qvsvm.cal");
    if (!read_whole(path, &bytes, &file_bytes)) return false;
  }
  return apply_file(this, path, bytes, file_bytes, CalFileApply{update_cameras, false});
}

bool TQVSVM::ReadCalibrationFileFrom(const char* path) {
  const std::string resolved = joined(this, path);
  std::string bytes;
  uint64_t file_bytes = 0;
  if (!read_whole(resolved, &bytes, &file_bytes)) return false;
  return apply_file(this, resolved, bytes, file_bytes, CalFileApply{false, true});
}

bool TQVSVM::WriteCalibrationFile(const char* path) { return write_file(this, joined(this, path), true); }

bool TQVSVM::WriteCalibrationFileToHome(bool with_description, const char* name) {
  return write_file(this, plat_device_path("/home/root/") + (name ? name : ""), with_description);
}
