// Stand-ins of the host's view parameters (see the header).
#include "qvsvm_view_params.h"

#include <nlohmann/json.hpp>

#include "calib/qvsvm_mastercal.h"
#include "system/qvx_system.h"

namespace {

// 0 for a JSON object, else 22 (logged).
int32_t check_object(const char* text, const char* what) {
  // Exceptions are switched off, so malformed text gives a discarded value that is no object. Null
  // is read as empty text and refused the same way, as is valid JSON of another kind, such as
  // "[1]".
  const nlohmann::json value = nlohmann::json::parse(text ? text : "", nullptr, false);
  if (value.is_object()) return 0;
  QVX_LOG('!', "%s: the text is no JSON object", what);
  return 22;
}

}  // namespace

std::string GetTopViewParams(int32_t) { return "{}"; }

int32_t SetTopViewParams(const char* text) {
  const int32_t result = check_object(text, "SetTopViewParams");
  // The check comes first, so a refused text queues no rebuild.
  if (result == 0) PushCoreCommand("RebuildProjSurfaces");
  return result;
}

std::string Get2DViewParams() { return "{}"; }
// The text is checked and then dropped, and no rebuild is queued.
int32_t Set2DViewParams(const char* text) { return check_object(text, "Set2DViewParams"); }
std::string ModelParams() { return "{}"; }
int32_t SetModelParams(const char* text) { return check_object(text, "SetModelParams"); }
std::string BlendAreaParams() { return "{}"; }

int32_t SetBlendAreaParams(const char* text) {
  const int32_t result = check_object(text, "SetBlendAreaParams");
  // As for the top view, the rebuild is queued for an accepted text, even an empty object.
  if (result == 0) PushCoreCommand("RebuildProjSurfaces");
  return result;
}

int32_t ViewTuneFileVersion() { return 0; }
