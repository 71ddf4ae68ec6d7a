// The file-system side of the master-file host calls. Each input builds a small tree on the
// USB stick of a device root of the run's own: for each name the calls read or write (the
// master file, the model's calibration, caches and camera type, the tools file, the view
// tuning, the custom top view, the export folder) one entry chosen by the input: absent, a
// regular file of the input's bytes, a folder, a pipe, or a symbolic link (absolute or
// relative) to a file or a folder off the stick. Then save, export, add the tune file and load
// run as the host calls them. Whatever the tree, no file off the stick changes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calib/qvsvm_camera_types.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"

namespace {

std::string g_root, g_stick, g_off;
TQVSVM* g_core_object = nullptr;

const char* const kNames[] = {
    ".quelvo.mcs",  "M.mastercal",        ".calibrationtool.mcs", "qvsvm_view_tune.qvt",        "M.qvs",
    "M_pdc.qvs",    "sample.camconfig",   "sample.camconfig.qvs", "qvsvm_topview_top_view.png", "export",
    "export/N.qvs", "export/.quelvo.mcs", "export/N.mastercal",   "export/qvsvm_view_tune.qvt",
};

const char kOffFile[] = "the device's own file";

std::string listing(const std::string& dir) {
  std::string out;
  const std::string command =
      "cd '" + dir + "' && { find . -printf '%p %y %l %s\\n'; find . -type f -exec md5sum {} +; } | sort";
  if (FILE* p = popen(command.c_str(), "r")) {
    // read() beside the core's timer signals: an interrupted read is retried, not an end
    char buffer[4096];
    for (ssize_t n; (n = read(fileno(p), buffer, sizeof buffer)) != 0;) {
      if (n > 0)
        out.append(buffer, (size_t)n);
      else if (errno != EINTR)
        break;
    }
    if (pclose(p) != 0) fprintf(stderr, "listing of %s failed\n", dir.c_str());
  } else {
    fprintf(stderr, "cannot list %s: %s\n", dir.c_str(), strerror(errno));
  }
  return out;
}

void shell(const std::string& command) {
  if (system(command.c_str()) != 0) abort();
}

// The device's own folder off the stick, as it is before every input: one file.
void reset_off_folder() {
  shell("rm -rf '" + g_off + "' && mkdir -p '" + g_off + "'");
  FILE* f = fopen((g_off + "file").c_str(), "wb");
  if (!f || fwrite(kOffFile, 1, sizeof kOffFile - 1, f) != sizeof kOffFile - 1 || fclose(f) != 0) abort();
}

// One entry of kind k (0..7) at the stick's name, the file bytes taken from the input. An entry
// inside a folder of the stick is made only where that folder is one: through a link the
// harness itself would write off the stick.
void make_entry(const std::string& name, uint8_t k, const uint8_t* bytes, size_t size) {
  const std::string path = g_stick + name;
  const size_t slash = name.rfind('/');
  struct stat parent;
  if (slash != std::string::npos &&
      (lstat((g_stick + name.substr(0, slash)).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)))
    return;
  switch (k % 8) {
    case 0:
      break;
    case 1: {
      FILE* f = fopen(path.c_str(), "wb");
      if (f) {
        fwrite(bytes, 1, size, f);
        fclose(f);
      }
      break;
    }
    case 2:
      mkdir(path.c_str(), 0755);
      break;
    case 3:
      mkfifo(path.c_str(), 0644);
      break;
    case 4:
      symlink((g_off + "file").c_str(), path.c_str());
      break;
    case 5:
      symlink(name.find('/') == std::string::npos ? "../../../off/file" : "../../../../off/file",
              path.c_str());
      break;
    case 6:
      symlink(g_off.c_str(), path.c_str());
      break;
    case 7:
      symlink((g_off + "new").c_str(), path.c_str());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_master_files_fs.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = std::string(tmpl) + "/root";
  g_stick = g_root + "/run/media/sda1/";
  g_off = g_root + "/off/";
  shell("mkdir -p '" + g_stick + "' '" + g_root + "/home/root'");
  reset_off_folder();
  plat_set_device_root(g_root.c_str());
  g_core_object = new TQVSVM;
  qv::rcm_strdup(&g_core_object->camera_config, "sample");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  if (size < kCount) return 0;
  shell("rm -rf '" + g_stick + "' && mkdir -p '" + g_stick + "'");
  reset_off_folder();
  for (size_t i = 0; i < kCount; ++i) make_entry(kNames[i], data[i], data + kCount, size - kCount);
  const std::string before = listing(g_off);
  MasterCalStore& store = *GetMasterCalStore();
  store.ResetAll();
  qvsSetMasterName("M");
  qvsSaveMasterFile("/run/media/sda1");
  qvsExportMasterFile("/run/media/sda1/export", "N");
  const std::string source = g_stick + "M.mastercal";
  qvsAddTuneFileToStorage(source.c_str(), 1);  // a top-view image
  LoadMasterCalibration(store);
  LoadCamTypeInfo();
  const std::string after = listing(g_off);
  if (after != before) {
    fprintf(stderr, "off the stick before:\n%s\nafter:\n%s\n", before.c_str(), after.c_str());
    abort();
  }
  return 0;
}
