// The hidden key sequence: the build's codes (only this unit sees them), replaced through the
// environment by an installation. Never logged.
#include <cstdlib>
#include <string>

#include "qvsvm_key_navigation.h"

#ifndef QVSVM_HIDDEN_KEY_SEQUENCE_DEFAULT
#error "QVSVM_HIDDEN_KEY_SEQUENCE_DEFAULT must be defined by the build"
#endif

namespace {

constexpr size_t kMaxEntries = 16;

// Key codes that can take part: the direction keys and OK.
bool sequence_key(long code) { return (code >= 1 && code <= 4) || code == kKeyOk; }

// Comma-separated codes; empty when the text is not such a list.
std::vector<int32_t> parse(const char* text) {
  std::vector<int32_t> codes;
  if (!text) return codes;
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    const long v = strtol(p, &end, 10);
    if (end == p || !sequence_key(v) || codes.size() == kMaxEntries) return {};
    codes.push_back((int32_t)v);
    p = end;
    if (*p == ',')
      ++p;
    else if (*p)
      return {};
  }
  return codes;
}

std::vector<int32_t> read_sequence() {
  std::vector<int32_t> codes = parse(getenv("QVSVM_HIDDEN_KEY_SEQUENCE"));
  if (codes.empty()) codes = parse(QVSVM_HIDDEN_KEY_SEQUENCE_DEFAULT);
  return codes;
}

}  // namespace

const std::vector<int32_t>& HiddenKeySequence() {
  static const std::vector<int32_t> codes = read_sequence();
  return codes;
}
