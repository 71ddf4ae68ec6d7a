#pragma once
// What the view-tune file targets share: one bare core for the run, a folder of its own, and a
// file's bytes read back.
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "host/qvsvm_core.h"
#include "plat_svm_device.h"

inline TQVSVM* FuzzViewCore() {
  static TQVSVM* c = [] {
    plat_set_appdata_dir("");
    return new TQVSVM;
  }();
  return c;
}

inline const std::string& FuzzViewDir() {
  static const std::string d = [] {
    char pattern[] = "/tmp/fuzz-view-tune-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) abort();
    return std::string(made);
  }();
  return d;
}

inline std::string FuzzReadFile(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    fclose(f);
  }
  return s;
}
