// The file set the engineering tools need next to the master files: the calibration-tools
// configuration, optionally a copy of the configuration package, and the view-tune file.
#include "scene/qvsvm_toolfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "qvsvm_view_modes.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "system/qvx_system.h"

ToolFileNames ToolFileNamesOf(const char* package_path, int32_t ui_style) {
  ToolFileNames n;
  n.display = "f" + std::to_string(ui_style);
  const std::string path = package_path ? package_path : "";
  const size_t cut = path.find_last_of("/\\");
  n.package = cut == std::string::npos ? path : path.substr(cut + 1);
  n.config = n.package.substr(0, n.package.find('.'));
  return n;
}

bool CopyFileCommit(const char* source, const char* target) {
  // committed and synced before the answer: the target may be removable storage
  return file_save_copy(source, target);
}

int CopyFileExclusive(const char* source, const char* target) {
  if (!source || !target) return EINVAL;
  // non-blocking so a FIFO on the stick cannot stall the copy; only regular files are copied
  const int in = open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return EINVAL;
  }
  const int out = file_create_new(target);
  if (out < 0) {
    const int failure = errno;
    close(in);
    return failure;
  }
  int failure = 0;
  char block[4096];
  for (;;) {
    const ssize_t got = read(in, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    for (ssize_t done = 0; done < got && !failure;) {
      const ssize_t put = write(out, block + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) failure = put < 0 ? errno : EIO;
      done += put > 0 ? put : 0;
    }
    if (failure) break;
  }
  close(in);
  // on the medium before the answer: the target may be removable storage
  if (!failure && fsync(out) != 0) failure = errno;
  if (close(out) != 0 && !failure) failure = errno;
  if (failure) unlink(target);
  return failure;
}

int32_t TQVSVM::SaveCalibrationToolFiles(const char* directory, bool copy_package) {
  const std::string dir = directory ? directory : "";  // used as given: it ends with its separator
  const ToolFileNames names = ToolFileNamesOf(package_path, UiStyle());
  bool ok = SaveCalibrationToolsConfig(this, dir.c_str(), names.display.c_str(), names.config.c_str());
  if (copy_package && !CopyFileCommit(package_path, (dir + names.package).c_str())) {
    QVX_LOG('!', "cannot copy %s to %s", package_path ? package_path : "", dir.c_str());
    ok = false;
  }
  ok = SaveViewTune(this, dir.c_str()) && ok;
  return ok ? 1 : 0;
}
