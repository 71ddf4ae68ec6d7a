#pragma once
// Helpers the tool's tests share: a command's output, a whole file as text, a texture map read
// as the document reads it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "vrel_core.h"

namespace vrel_test {

// The command's standard output and error together; "cannot run" when it cannot start.
inline std::string Shell(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "cannot run";
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The texture map at path into *image and *mesh (see VREL_ReadTextureMap); false with *why set.
inline bool ReadMap(const std::string& path, QVX_IMAGE* image, var_t* mesh, std::string* why) {
  const std::string bytes = ReadFile(path);
  return VREL_ReadTextureMap(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, mesh, why);
}

}  // namespace vrel_test
