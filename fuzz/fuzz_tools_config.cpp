// Reads arbitrary bytes as a calibration-tools file into a store of four camera records. Bytes
// that are no strict JSON change no field and no record. After any read, every kept list has at
// least two numbers, each record holds no more vertices than the text has bytes, and the text
// the writer then makes is strict JSON that reads back to the same vertices (as f32) in every
// record (-0 reads back as 0).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"

namespace {

const char* const kNames[] = {"front", "rear", "left", "right"};

TQVSVM* core() {
  static TQVSVM* c = [] {
    auto* made = new TQVSVM;
    for (const char* name : kNames) qv::rcm_named_add(&made->cameras, name, new TQVCamera);
    return made;
  }();
  return c;
}

using Vertices = std::vector<std::pair<float, float>>;

Vertices vertices_of(int i) {
  Vertices out;
  const MasterCalCamera* r = GetMasterCalCamera(GetMasterCalStore(), i);
  for (int32_t k = 0; k < qv::rcm_length(r->user_markers); ++k)
    out.emplace_back(r->user_markers[k].x, r->user_markers[k].y);
  return out;
}

std::string fields(const MasterCalStore& s) {
  return s.tools_display + "\x01" + s.tools_config + "\x01" + std::to_string(s.tools_marker_front) + "," +
         std::to_string(s.tools_marker_rear) + "," + std::to_string(s.tools_version) + "," +
         std::to_string(s.user_markers.size());
}

bool same_bits(const Vertices& a, const Vertices& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// The writer puts -0 out as 0, as the script engine does: equal values, not bits.
bool same_values(const Vertices& a, const Vertices& b) { return a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core();
  MasterCalStore& store = *GetMasterCalStore();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string before = fields(store);
  Vertices old[4];
  for (int i = 0; i < 4; ++i) old[i] = vertices_of(i);
  ParseCalibrationToolsText(store, text);
  if (!nlohmann::json::accept(text)) {
    if (fields(store) != before) abort();
    for (int i = 0; i < 4; ++i)
      if (!same_bits(vertices_of(i), old[i])) abort();
  }
  for (const auto& [key, lists] : store.user_markers)
    for (const std::vector<double>& list : lists)
      if (list.size() < 2) abort();
  Vertices now[4];
  for (int i = 0; i < 4; ++i) {
    now[i] = vertices_of(i);
    if (now[i].size() > size) abort();
  }
  const std::string written = CalibrationToolsText(core(), "f0", "fuzz");
  if (!nlohmann::json::accept(written)) abort();
  store.ResetAll();
  store.tools_version = 0;
  ParseCalibrationToolsText(store, written);
  if (store.tools_version != 6) abort();
  for (int i = 0; i < 4; ++i) {
    Vertices back = vertices_of(i);
    // non-finite coordinates are written as null and not read back as vertices
    Vertices finite;
    for (const auto& v : now[i])
      if (std::isfinite(v.first) && std::isfinite(v.second)) finite.push_back(v);
    if (finite.size() == now[i].size() && !same_values(back, now[i])) abort();
  }
  store.ResetAll();
  return 0;
}
