// The tuning panel's access code: the build's code (only this unit sees it), replaced through
// the environment by an installation. Never logged.
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/qvsvm_device_frame_first.h"

#ifndef QVSVM_TUNING_PANEL_CODE_DEFAULT
#error "QVSVM_TUNING_PANEL_CODE_DEFAULT must be defined by the build"
#endif

namespace {

constexpr size_t kCodeLength = 4;

// Four digits 1 to 9 (each names a cell of the 3 x 3 grid), else nothing.
bool valid_code(const char* text) {
  if (!text || strlen(text) != kCodeLength) return false;
  for (size_t i = 0; i < kCodeLength; ++i)
    if (text[i] < '1' || text[i] > '9') return false;
  return true;
}

std::string read_code() {
  const char* text = getenv("QVSVM_TUNING_PANEL_CODE");
  return valid_code(text) ? text : QVSVM_TUNING_PANEL_CODE_DEFAULT;
}

}  // namespace

const std::string& TuningPanelCode() {
  static const std::string code = read_code();
  return code;
}
