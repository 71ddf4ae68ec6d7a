#include "qvsvm_view_modes.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_role_mutex;
std::string g_vehicle_role;
std::atomic<bool> g_guide_line_option{false};
std::atomic<bool> g_guide_line_changed{false};

}  // namespace

void ValidateCustomViewTune() {}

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

GuideLineParams& DefaultGuideLineParams() {
  static GuideLineParams defaults;
  return defaults;
}
