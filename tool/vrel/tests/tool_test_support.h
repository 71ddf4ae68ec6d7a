#pragma once
// Helpers the tool's tests share: a command's output and a whole file as text.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace vrel_test
