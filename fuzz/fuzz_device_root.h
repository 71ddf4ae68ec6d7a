// A device root of the fuzz run's own: a fresh folder under /tmp holding the given folders
// (space-separated, relative to it), set as the platform's device root, removed when the run
// ends. Made once per process; later calls answer the same path.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat_svm_device.h"

inline const std::string& FuzzDeviceRoot(const char* folders) {
  static const std::string dir = [folders] {
    char name[] = "/tmp/fuzz_device_root.XXXXXX";
    if (!mkdtemp(name)) abort();
    const std::string d = name;
    std::string mkdir = "mkdir -p";
    std::string rest = folders;
    for (size_t at = 0; at < rest.size();) {
      const size_t end = std::min(rest.find(' ', at), rest.size());
      if (end > at) mkdir += " '" + d + "/" + rest.substr(at, end - at) + "'";
      at = end + 1;
    }
    if (system(mkdir.c_str()) != 0) abort();
    plat_set_device_root(d.c_str());
    static char removal[64];
    snprintf(removal, sizeof removal, "rm -rf '%s'", name);
    atexit([] {
      if (system(removal) != 0) fprintf(stderr, "%s failed\n", removal);
    });
    return d;
  }();
  return dir;
}
