// Arbitrary bytes as an auto-tune request (qvsAutoTune). The call answers 0 or 122. A text that
// is no JSON object, or lacks one of the three numbers, or gives a length that truncates to
// 0 or less, changes nothing and queues nothing. A 0 queues exactly "AutoTune,<front>,<rear>"
// with both distances truncated toward zero, and leaves the vehicle length at the truncated
// length; a 122 after the numbers were read queues nothing but keeps that length (what was
// applied before a wrong guide point stays). No record gains or loses points, and no
// crossing moves unless the distances changed.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_host_core.h"
#include "host/qvsvm_api.h"

using namespace fuzz_host;

namespace {

// The script engine's integer: fraction cut toward zero, NaN 0, clamped to 32 bits.
int64_t truncated(double v) {
  if (std::isnan(v)) return 0;
  return (int64_t)std::fmax(std::fmin(std::trunc(v), 2147483647.0), -2147483648.0);
}

bool number(const nlohmann::json& object, const char* key, int64_t* out) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number()) return false;
  *out = truncated(object[key].get<double>());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Fresh();
  const std::string text = CText(data, size);
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  const State before = State::Now();
  const int32_t answer = qvsAutoTune(text.c_str());
  if (answer != 0 && answer != 122) abort();
  int64_t front = 0, rear = 0, length = 0;
  const bool usable = number(object, "marker_dist_front", &front) &&
                      number(object, "marker_dist_rear", &rear) &&
                      number(object, "vehicle_length", &length) && length > 0;
  if (!usable) {
    if (answer != 122 || !(State::Now() == before) || !QueuedCoreCommands().empty()) abort();
    return 0;
  }
  if (Core()->vehicle->length != (float)length) abort();
  const std::vector<std::string> queued = QueuedCoreCommands();
  if (answer == 0 &&
      queued != std::vector<std::string>{"AutoTune," + std::to_string(front) + "," + std::to_string(rear)})
    abort();
  if (answer == 122 && !queued.empty()) abort();
  const State now = State::Now();
  const bool moved = front != (int64_t)before.overrides[0] || rear != (int64_t)before.overrides[1];
  for (int i = 0; i < kCameras; ++i) {
    const std::vector<vec2_f32>& was = before.points[(size_t)i];
    const std::vector<vec2_f32>& is = now.points[(size_t)i];
    if (moved) continue;
    if (is.size() != was.size()) abort();
    if (!SameBits(std::vector<vec2_f32>(is.begin(), is.begin() + kCrossings),
                  std::vector<vec2_f32>(was.begin(), was.begin() + kCrossings)))
      abort();
  }
  return 0;
}
