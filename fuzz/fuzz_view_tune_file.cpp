// Arbitrary bytes as a view-tune file. A load never crashes; what it leaves the core with saves
// to a strict JSON document (or, with nothing tuned, to no file) that loads back to a state
// whose save is the same document byte for byte, version 6.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "stream.h"

namespace {

TQVSVM* core() {
  static TQVSVM* c = [] {
    plat_set_appdata_dir("");
    return new TQVSVM;
  }();
  return c;
}

const std::string& dir() {
  static const std::string d = [] {
    char pattern[] = "/tmp/fuzz-view-tune-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) abort();
    return std::string(made);
  }();
  return d;
}

std::string read(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    fclose(f);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TQVSVM* c = core();
  const std::string path = dir() + "/qvsvm_view_tune.qvt";
  if (!file_save_bytes(path.c_str(), data, size)) abort();
  SetVehicleRole("");
  LoadViewTune(c, dir().c_str(), "qvsvm_view_tune.qvt");
  if (!SaveViewTune(c, dir().c_str())) return 0;  // a text member that is not UTF-8
  const std::string first = read(path);
  if (access(path.c_str(), F_OK) != 0) return 0;  // nothing tuned
  const nlohmann::json doc = nlohmann::json::parse(first, nullptr, false);
  if (doc.is_discarded() || doc["version"] != 6) abort();
  LoadViewTune(c, dir().c_str(), "qvsvm_view_tune.qvt");
  if (c->tune.loaded_version != 6) abort();
  if (!SaveViewTune(c, dir().c_str()) || read(path) != first) abort();
  return 0;
}
