// The version pop-ups' tap count: the build's value (only this unit sees it), replaced through
// the environment by an installation. Never logged.
#include <cstdlib>

#include "qvsvm_version_popups.h"

#ifndef QVSVM_SERVICE_TAP_COUNT_DEFAULT
#error "QVSVM_SERVICE_TAP_COUNT_DEFAULT must be defined by the build"
#endif

namespace {

int32_t read_count() {
  const char* text = getenv("QVSVM_SERVICE_TAP_COUNT");
  if (!text || !*text) return QVSVM_SERVICE_TAP_COUNT_DEFAULT;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  return *end == 0 && v >= 1 && v <= 1000 ? (int32_t)v : QVSVM_SERVICE_TAP_COUNT_DEFAULT;
}

}  // namespace

int32_t ServiceTapCount() {
  static const int32_t count = read_count();
  return count;
}
