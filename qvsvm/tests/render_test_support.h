#pragma once
// Shared pieces of the renderer tests: the shader sources of the tree as the core compiles
// them, and a small car's description in millimetres.
#include <fstream>
#include <sstream>
#include <string>

#include "host/qvsvm_records.h"

namespace qvsvm_test {

// A shader of qvsvm/data/shaders behind the header the start-up puts before every shader.
inline std::string ShaderSource(const char* name) {
  std::ifstream f(std::string(QVSVM_SHADER_DIR) + "/" + name);
  std::stringstream s;
  s << f.rdbuf();
  return "#define QVP highp\n" + s.str();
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
