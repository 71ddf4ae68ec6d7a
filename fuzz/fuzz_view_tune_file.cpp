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
#include "qvsvm_view_selection.h"
#include "stream.h"
#include "fuzz_view_tune_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TQVSVM* c = FuzzViewCore();
  const std::string path = FuzzViewDir() + "/qvsvm_view_tune.qvt";
  if (!file_save_bytes(path.c_str(), data, size)) abort();
  SetVehicleRole("");
  LoadViewTune(c, FuzzViewDir().c_str(), "qvsvm_view_tune.qvt");
  if (!SaveViewTune(c, FuzzViewDir().c_str())) return 0;  // a text member that is not UTF-8
  const std::string first = FuzzReadFile(path);
  if (access(path.c_str(), F_OK) != 0) return 0;  // nothing tuned
  const nlohmann::json doc = nlohmann::json::parse(first, nullptr, false);
  if (doc.is_discarded() || doc["version"] != 6) abort();
  LoadViewTune(c, FuzzViewDir().c_str(), "qvsvm_view_tune.qvt");
  if (c->tune.loaded_version != 6) abort();
  if (!SaveViewTune(c, FuzzViewDir().c_str()) || FuzzReadFile(path) != first) abort();
  return 0;
}
