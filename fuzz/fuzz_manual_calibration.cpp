// Arbitrary bytes as a manual-calibration request (qvsManualCalibration): the first byte picks
// the camera index (-3 to 5: -1 the current record, other negative ones count from the end,
// some lie beyond the list), the
// rest is the JSON text. The call answers 0 exactly for a JSON object, else 122 with nothing
// changed and nothing queued. After a 0 exactly the command of that index is queued, the
// vehicle length is still positive (an absent or non-positive length changes nothing), and when
// the text gives no distance the crossings of every record and every other record's points keep
// their image positions: only the chosen record's marker vertices take the host's points.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_host_core.h"
#include "host/qvsvm_api.h"

using namespace fuzz_host;

namespace {

void check_applied(int32_t camera, const nlohmann::json& object, const State& before) {
  if (QueuedCoreCommands() != std::vector<std::string>{"ManualCalibration," + std::to_string(camera)})
    abort();
  if (!(Core()->vehicle->length > 0)) abort();
  if (object.contains("marker_dist_front") || object.contains("marker_dist_rear")) return;
  // the record the index names: -1 the store's current one, other negatives from the end
  const int32_t chosen = camera == -1 ? Store().current_camera : camera < 0 ? camera + kCameras : camera;
  const State now = State::Now();
  for (int i = 0; i < kCameras; ++i) {
    const std::vector<vec2_f32>& was = before.points[(size_t)i];
    const std::vector<vec2_f32>& is = now.points[(size_t)i];
    if (i != chosen) {
      if (!SameBits(is, was)) abort();
      continue;
    }
    if (is.size() != was.size()) abort();
    const std::vector<vec2_f32> crossings_was(was.begin(), was.begin() + kCrossings);
    const std::vector<vec2_f32> crossings_is(is.begin(), is.begin() + kCrossings);
    if (!SameBits(crossings_is, crossings_was)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  Fresh();
  const int32_t camera = (int32_t)(data[0] % 9) - 3;
  const std::string text = CText(data + 1, size - 1);
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  const State before = State::Now();
  const int32_t answer = qvsManualCalibration(camera, text.c_str());
  if (answer != (object.is_object() ? 0 : 122)) abort();
  if (answer != 0) {
    if (!(State::Now() == before) || !QueuedCoreCommands().empty()) abort();
    return 0;
  }
  check_applied(camera, object, before);
  return 0;
}
