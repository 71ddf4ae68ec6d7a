// The hidden gesture's settings: the build's values (only this unit sees them), replaced
// through the environment by an installation. Never logged.
#include <cstdlib>

#include "qvsvm_cal_windows.h"

#ifndef QVSVM_CAL_ACCESS_ENTRY_DEFAULT
#error "QVSVM_CAL_ACCESS_ENTRY_DEFAULT must be defined by the build"
#endif
#ifndef QVSVM_CAL_EXPERT_PRESSES_DEFAULT
#error "QVSVM_CAL_EXPERT_PRESSES_DEFAULT must be defined by the build"
#endif
#ifndef QVSVM_CAL_ENGINEERING_PRESSES_DEFAULT
#error "QVSVM_CAL_ENGINEERING_PRESSES_DEFAULT must be defined by the build"
#endif

namespace {

// A whole number from the environment within [low, high], else the fallback.
int32_t setting(const char* name, int32_t fallback, int32_t low, int32_t high) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  return *end == 0 && v >= low && v <= high ? (int32_t)v : fallback;
}

// The entry is given as the font size's text ("16" .. "48").
int32_t entry_of_pixels(int32_t pixels) { return (pixels - 16) / 2; }

CalAccessSettings read_settings() {
  CalAccessSettings s;
  const int32_t pixels = setting("QVSVM_CAL_ACCESS_ENTRY", QVSVM_CAL_ACCESS_ENTRY_DEFAULT, 16, 48);
  s.entry = entry_of_pixels(pixels % 2 ? QVSVM_CAL_ACCESS_ENTRY_DEFAULT : pixels);
  s.expert_presses = setting("QVSVM_CAL_EXPERT_PRESSES", QVSVM_CAL_EXPERT_PRESSES_DEFAULT, 1, 1000);
  s.engineering_presses =
      setting("QVSVM_CAL_ENGINEERING_PRESSES", QVSVM_CAL_ENGINEERING_PRESSES_DEFAULT, 1, 1000);
  // two equal counts would make the second unreachable
  if (s.engineering_presses == s.expert_presses) {
    s.expert_presses = QVSVM_CAL_EXPERT_PRESSES_DEFAULT;
    s.engineering_presses = QVSVM_CAL_ENGINEERING_PRESSES_DEFAULT;
  }
  return s;
}

}  // namespace

const CalAccessSettings& CalAccess() {
  static const CalAccessSettings settings = read_settings();
  return settings;
}
