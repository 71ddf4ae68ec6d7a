#include "qvsvm_view_modes.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_role_mutex;
std::string g_vehicle_role;
std::atomic<bool> g_guide_line_option{false};
std::atomic<bool> g_guide_line_changed{false};

}  // namespace

LayerSetMap DefaultLayerSets() {
  return {
      {"normal", {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}}},
      {"rear", {{1, true}, {6, false}, {7, false}}},
      {"right", {{3, true}, {8, false}, {9, false}}},
      {"left", {{2, true}, {10, false}, {11, false}}},
      {"hazard", {{4, true}, {12, false}, {13, false}, {14, false}}},
  };
}

// The view-tune members, the file and the origin table join with the view modes.
void ResetViewTuneData(TQVSVM*) {}
void LoadViewTune(TQVSVM*, const char*, const char*) {}
bool SaveViewTune(TQVSVM*, const char*) { return true; }
void InitViewOriginTables() {}
void ValidateCustomViewTune() {}
void PrintViewOriginTable() {}

void SetVehicleRole(const char* role) {
  std::lock_guard<std::mutex> lock(g_role_mutex);
  g_vehicle_role = role ? role : "";
}

std::string VehicleRole() {
  std::lock_guard<std::mutex> lock(g_role_mutex);
  return g_vehicle_role;
}

void SetSharedGuideLineOption(bool on) { g_guide_line_option.store(on); }
bool SharedGuideLineOption() { return g_guide_line_option.load(); }
void MarkGuideLineFlagChanged() { g_guide_line_changed.store(true); }
bool TakeGuideLineFlagChanged() { return g_guide_line_changed.exchange(false); }

GuideLineParams& LiveGuideLineParams() {
  static GuideLineParams live;
  return live;
}

GuideLineParams& DefaultGuideLineParams() {
  static GuideLineParams defaults;
  return defaults;
}
