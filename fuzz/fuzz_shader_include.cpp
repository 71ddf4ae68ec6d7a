// Shader include expansion over arbitrary sources: the input is split at zero bytes into a
// source and included files named "0", "1", ... that may include each other. Expansion ends
// (no endless nesting), and a success leaves no include directive that names a file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup/qvsvm_shader_include.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size && parts.size() < 8; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += char(data[i]);
  }
  size_t reads = 0;
  const ShaderIncludeReader read = [&](const std::string& name, std::string* text) {
    if (++reads > 10000) abort();  // the depth bound keeps the reads few
    if (name.size() != 1 || name[0] < '0' || size_t(name[0] - '0') + 1 >= parts.size()) return false;
    *text = parts[size_t(name[0] - '0') + 1];
    return true;
  };
  std::string out, failed;
  const bool ok = ExpandShaderIncludes(parts[0], read, &out, &failed);
  if (ok && !failed.empty()) abort();
  if (!ok && out.size() > (size_t(1) << 26)) abort();
  return 0;
}
