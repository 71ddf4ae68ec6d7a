// Arbitrary bytes as the first build's view-tune file. A load never crashes; what it leaves the
// core with saves to a strict JSON document of version 2 with only the first build's members
// (or, with nothing tuned, to no file) that loads back to a state whose save is the same
// document byte for byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "stream.h"
#include "fuzz_view_tune_support.h"
#include "view/qvsvm_view_modes_first.h"

static std::string tune_path() { return FuzzViewDir() + "/qvsvm_view_tune.qvt"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TQVSVM* c = FuzzViewCore();
  if (!file_save_bytes(tune_path().c_str(), data, size)) abort();
  LoadViewTuneV1(c, tune_path().c_str());
  if (!SaveViewTuneV1(c, tune_path().c_str())) return 0;  // a text member that is not UTF-8
  if (access(tune_path().c_str(), F_OK) != 0) return 0;   // nothing tuned
  const std::string first = FuzzReadFile(tune_path());
  const nlohmann::json doc = nlohmann::json::parse(first, nullptr, false);
  if (doc.is_discarded() || doc["version"] != 2) abort();
  for (const auto& [key, value] : doc.items())
    if (key != "version" && key != "top_view_params" && key != "model_params" && key != "2dview_params" &&
        key != "blend_area")
      abort();
  LoadViewTuneV1(c, tune_path().c_str());
  if (c->tune.loaded_version != 2) abort();
  if (!SaveViewTuneV1(c, tune_path().c_str()) || FuzzReadFile(tune_path()) != first) abort();
  return 0;
}
