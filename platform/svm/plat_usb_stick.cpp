/*
 * Finds out whether the folder takes a file by creating one, since a look at the permissions would
 * not show a full stick. A failing step reports the path and the system's error text.
 */
#include "plat_usb_stick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plat_svm_device.h"

namespace {

bool fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

bool plat_usb_stick_writable(std::string* why) {
  const std::string folder = plat_device_path(kUsbStickFolder);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return fail(why, folder + ": " + strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(why, folder + ": " + strerror(ENOTDIR));
  // a name of this process's own, so that two checks never share a probe
  const std::string probe = folder + ".qvsvm_probe." + std::to_string(getpid());
  // O_EXCL refuses a name that exists, so no file is overwritten; a leftover probe of the same
  // process number fails the check.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(why, probe + ": " + strerror(errno));
  const bool written = write(fd, "1", 1) == 1;
  // Saved because close and unlink may change errno. Both run even after a failed write, so the
  // probe does not stay behind.
  const int write_errno = errno;
  const bool closed = close(fd) == 0;
  const bool removed = unlink(probe.c_str()) == 0;
  if (!written) return fail(why, probe + ": " + strerror(write_errno));
  if (!closed || !removed) return fail(why, probe + ": " + strerror(errno));
  if (why) why->clear();
  return true;
}
