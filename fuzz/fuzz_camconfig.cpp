// Reads arbitrary bytes as a camera-type file of four cameras, twice: as the plain text in the
// base directory, then as an encrypted file. Whatever the bytes: no crash and nothing leaks; a
// read that answers false changes no camera's copy and not the script text; a read that
// answers true leaves only finite values in the copies and the script text "svm=" + the text.
// A plain read leaves an encrypted copy that reads back to the same answer and the same
// records (the copy differs only by the blanks of its last block).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calib/qvsvm_camera_types.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"

namespace {

const char* const kNames[] = {"front", "rear", "left", "right"};
std::string g_plain, g_encrypted;

TQVSVM* core() {
  static TQVSVM* c = [] {
    auto* made = new TQVSVM;
    for (const char* name : kNames) qv::rcm_named_add(&made->cameras, name, new TQVCamera);
    return made;
  }();
  return c;
}

TQVCamera* camera(int i) { return static_cast<TQVCamera*>(core()->cameras[i].data); }

// Every copy set to a value no file gives, the script text to a marker.
void reset() {
  for (int i = 0; i < 4; ++i) {
    memset(&camera(i)->cam_model, 0x7F, sizeof(CAM_MODEL));
    camera(i)->cam_model_read = false;
  }
  qv::rcm_free(&core()->camera_type_script);
  qv::rcm_strdup(&core()->camera_type_script, "none");
}

bool unchanged() {
  CAM_MODEL marker;
  memset(&marker, 0x7F, sizeof marker);
  for (int i = 0; i < 4; ++i)
    if (camera(i)->cam_model_read || memcmp(&camera(i)->cam_model, &marker, sizeof marker) != 0) return false;
  return strcmp(core()->camera_type_script, "none") == 0;
}

bool finite_copies() {
  for (int i = 0; i < 4; ++i) {
    float v[sizeof(CAM_MODEL) / sizeof(float)];
    memcpy(v, &camera(i)->cam_model, sizeof v);
    if (camera(i)->cam_model_read)
      for (float f : v)
        if (!std::isfinite(f)) return false;
  }
  return true;
}

// One read with its properties; answers it.
bool checked_read() {
  reset();
  const bool read = LoadCamTypeInfo();
  if (!read && !unchanged()) abort();
  if (read && (!finite_copies() || strncmp(core()->camera_type_script, "svm=", 4) != 0)) abort();
  return read;
}

bool write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_camconfig.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  const std::string dir = tmpl;
  if (system(("mkdir -p '" + dir + "/root/run/media/sda1' '" + dir + "/base'").c_str()) != 0) abort();
  plat_set_device_root((dir + "/root").c_str());
  qv::rcm_strdup(&core()->base_dir, (dir + "/base/").c_str());
  qv::rcm_strdup(&core()->camera_config, "f");
  g_plain = dir + "/base/f.camconfig";
  g_encrypted = g_plain + ".qvs";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  remove(g_encrypted.c_str());
  if (!write(g_plain, data, size)) abort();
  const bool read = checked_read();
  if (read && strncmp(core()->camera_type_script + 4, reinterpret_cast<const char*>(data),
                      strlen(core()->camera_type_script + 4)) != 0)
    abort();
  CAM_MODEL plain[4];
  for (int i = 0; i < 4; ++i) plain[i] = camera(i)->cam_model;
  remove(g_plain.c_str());
  // the copy the plain read wrote
  if (checked_read() != read) abort();
  for (int i = 0; i < 4 && read; ++i)
    if (memcmp(&plain[i], &camera(i)->cam_model, sizeof(CAM_MODEL)) != 0) abort();
  if (!write(g_encrypted, data, size)) abort();
  checked_read();
  remove(g_encrypted.c_str());
  return 0;
}
