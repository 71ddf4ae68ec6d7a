#pragma once
// Shared pieces of the renderer tests: the shader sources of the tree as the core compiles
// them, and a small car's description in millimetres.
#include <fstream>
#include <sstream>
#include <string>

#include "host/qvsvm_records.h"
#include "startup/qvsvm_shader_include.h"

namespace qvsvm_test {

// A file of qvsvm/data/shaders as it stands; false when it cannot be read.
inline bool ReadShaderFile(const std::string& name, std::string* text) {
  std::ifstream f(std::string(QVSVM_SHADER_DIR) + "/" + name);
  std::stringstream s;
  s << f.rdbuf();
  *text = s.str();
  return (bool)f;
}

// A shader of qvsvm/data/shaders with its includes expanded, behind the header the start-up
// puts before every shader (empty when a file is missing).
inline std::string ShaderSource(const char* name) {
  std::string text, expanded;
  if (!ReadShaderFile(name, &text) || !ExpandShaderIncludes(text, ReadShaderFile, &expanded, nullptr))
    return "";
  return "#define QVP highp\n" + expanded;
}

inline QV_VEHICLE_SPEC SmallCarSpec() {
  QV_VEHICLE_SPEC s{};
  s.length = 4000;
  s.width = 1800;
  s.height = 1400;
  s.wheelbase = 2500;
  s.rear_overhang = 700;
  s.front_wheel_track = 1500;
  s.rear_wheel_track = 1500;
  s.tire_width = 200;
  return s;
}

}  // namespace qvsvm_test
