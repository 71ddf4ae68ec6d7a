// Arbitrary bytes as an automatic-calibration request (qvsAutoCalibration). The call answers
// 0 or 122. A text that is no JSON object with the two distances as numbers within 32 bits, a
// text "calib_mat" and a positive finite number "vehicle_length" changes nothing and queues
// nothing. A 0 queues exactly "AutoCalibration", leaves the vehicle length at the request's and
// the current camera's marker distances at the request's with the fraction cut off.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_host_core.h"
#include "host/qvsvm_api_first.h"

using namespace fuzz_host;

namespace {

bool whole(const nlohmann::json& object, const char* key, double* out) {
  if (!object.contains(key) || !object[key].is_number()) return false;
  *out = std::trunc(object[key].get<double>());
  return std::fabs(*out) < 2147483648.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Fresh();
  const std::string text = CText(data, size);
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  const State before = State::Now();
  const int32_t answer = qvsAutoCalibration(text.c_str());
  if (answer != 0 && answer != 122) abort();
  double front = 0, rear = 0;
  const bool usable = object.is_object() && whole(object, "marker_dist_front", &front) &&
                      whole(object, "marker_dist_rear", &rear) && object.contains("calib_mat") &&
                      object["calib_mat"].is_string() && object.contains("vehicle_length") &&
                      object["vehicle_length"].is_number() &&
                      std::isfinite(object["vehicle_length"].get<float>()) &&
                      object["vehicle_length"].get<float>() > 0;
  if (!usable) {
    if (answer != 122 || !(State::Now() == before) || !QueuedCoreCommands().empty()) abort();
    return 0;
  }
  if (answer != 0 || QueuedCoreCommands() != std::vector<std::string>{"AutoCalibration"}) abort();
  if (Core()->vehicle->length != object["vehicle_length"].get<float>()) abort();
  const MasterCalCamera* record = GetMasterCalCamera(&Store(), -1);
  if (!record || record->front_marker_override != (float)(int32_t)front ||
      record->rear_marker_override != (float)(int32_t)rear)
    abort();
  return 0;
}
