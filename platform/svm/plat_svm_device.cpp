/*
 * Joins fixed paths to a root folder and picks the application-data folder, each from a value set
 * by the process before one from the environment. One mutex guards both settings; it is not
 * recursive, so plat_device_path takes the root through plat_device_root without holding it.
 */
#include "plat_svm_device.h"

#include <cstdlib>
#include <mutex>

#include "plat_desktop.h"

namespace {

std::mutex g_mutex;
bool g_root_read = false;
std::string g_root;
bool g_appdata_set = false;
std::string g_appdata;

// Removable media lie under the device root's "/run/media/", wherever the root is now.
std::string device_media_root() { return plat_device_path("/run/media/"); }
[[maybe_unused]] const bool g_media_root_named = (plat_set_media_root_source(device_media_root), true);

}  // namespace

std::string plat_device_root() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_root_read) {
    const char* env = getenv("QVSVM_DEVICE_ROOT");
    g_root = env ? env : "";
    // The root's variable is read once and later changes to it go unseen, while QVSVM_APPDATA is
    // read again at each call that needs it.
    g_root_read = true;
  }
  return g_root;
}

void plat_set_device_root(const char* root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_root = root ? root : "";
  g_root_read = true;
}

std::string plat_device_path(const char* fixed_path) {
  std::string path = fixed_path ? fixed_path : "";
  std::string root = plat_device_root();
  if (root.empty()) return path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Root "/tmp/dev/" with "/run/x" gives "/tmp/dev/run/x", and with "run/x" the same.
  if (!path.empty() && path[0] != '/') root += '/';
  return root + path;
}

std::string plat_appdata_dir() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_appdata_set) return g_appdata;
  }
  if (const char* env = getenv("QVSVM_APPDATA")) return env;
  return plat_local_appdata_dir();
}

void plat_set_appdata_dir(const char* dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_appdata_set = dir != nullptr;
  g_appdata = dir ? dir : "";
}
