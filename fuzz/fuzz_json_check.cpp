// Checks arbitrary bytes as a JSON file with the host's validator. Whatever the bytes: no crash;
// an existing file answers 0 or 22, never 2, and 0 exactly when the text with comments and
// trailing commas stripped is strict JSON; stripping never makes a text longer and keeps every
// quoted text of a valid file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_api.h"

namespace {

const std::string& path() {
  static const std::string file = [] {
    char name[] = "/tmp/fuzz_json_check.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    return std::string(name);
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FILE* f = fopen(path().c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
  const std::string stripped = StripJsonComments(text);
  if (stripped.size() > text.size()) abort();
  const int32_t answer = qvsIsValidJsonFile(path().c_str());
  const bool valid = nlohmann::json::accept(stripped);
  if (answer != (valid ? 0 : 22)) abort();
  // a file that is strict JSON already keeps its value through the stripping
  if (nlohmann::json::accept(text) && nlohmann::json::parse(text) != nlohmann::json::parse(stripped)) abort();
  return 0;
}
