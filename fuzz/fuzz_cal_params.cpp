// Arbitrary bytes as the host's calibration-parameter text (qvsSetCalibrationParams). The call
// answers 0 exactly for a JSON object, else 22 with nothing changed and nothing queued. After a
// 0 exactly one rebuild of the projection surfaces is queued, the marker points are untouched,
// each clip edge the object leaves out keeps its value unless the unset marker put all four at
// the vehicle's defaults, every edge is a whole number, no camera holds more user markers than
// the text has bytes, and the parameters read back as JSON with the same user markers.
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

const char* const kEdges[4] = {"cliprect_left", "cliprect_top", "cliprect_right", "cliprect_bottom"};

float edge(const rect_f32& r, int k) {
  return k == 0 ? r.left : k == 1 ? r.top : k == 2 ? r.right : r.bottom;
}

bool at_defaults(const QV_VEHICLE_SPEC& v) {
  const rect_f32& c = v.cliprect;
  return c.left == -v.width / 2 - 200 && c.top == v.length + 200 && c.right == v.width / 2 + 200 &&
         c.bottom == -200;
}

void check_applied(const nlohmann::json& object, const State& before, size_t size) {
  const TQVSVM* core = Core();
  if (QueuedCoreCommands() != std::vector<std::string>{"RebuildProjSurfaces"}) abort();
  const rect_f32& clip = core->vehicle->cliprect;
  const bool defaults = at_defaults(*core->vehicle);
  for (int k = 0; k < 4; ++k) {
    const float e = edge(clip, k);
    if (!std::isfinite(e) || std::trunc(e) != e) abort();
    if (!object.contains(kEdges[k]) && !defaults && e != edge(before.vehicle.cliprect, k)) abort();
  }
  const State now = State::Now();
  for (int i = 0; i < kCameras; ++i) {
    if (!SameBits(now.points[(size_t)i], before.points[(size_t)i])) abort();
    if (now.user_markers[(size_t)i].size() > size) abort();
  }
  const char* text = qvsGetCalibrationParams(0, 0);
  const nlohmann::json params = nlohmann::json::parse(text ? text : "", nullptr, false);
  if (!params.is_object()) abort();
  for (int i = 0; i < kCameras; ++i)
    if (params["camera"][std::to_string(i)]["user_marker_vertics"].size() !=
        now.user_markers[(size_t)i].size())
      abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Fresh();
  const std::string text = CText(data, size);
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  const State before = State::Now();
  const int32_t answer = qvsSetCalibrationParams(text.c_str());
  if (answer != (object.is_object() ? 0 : 22)) abort();
  if (answer != 0) {
    if (!(State::Now() == before) || !QueuedCoreCommands().empty()) abort();
    return 0;
  }
  check_applied(object, before, size);
  return 0;
}
