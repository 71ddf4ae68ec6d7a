#include "calib/qvsvm_mastercal.h"

#include "host/qvsvm_core.h"
#include "host/qvsvm_mutex.h"
#include "qvs_host.h"
#include "qvsvm_view_mode_state.h"
#include "system/qvx_system.h"

void HostReply(TQVSVM* core, uint32_t code, const void* data, uint32_t length) {
  if (!core || !core->host || !core->host->reply) return;
  CoreMutexRelease unlocked(core->mutex);
  core->host->reply(core->host->user, code, data, length);
}

bool OpenUserCalibration(TQVSVM*, bool) {
  QVX_LOG('!', "user calibration is not available in this build");
  return false;
}

void ProcessQueuedCommand(TQVSVM*) {}

bool SaveCalibrationToolsConfig(TQVSVM*, const char*, const char*, const char*) { return true; }

std::string MasterFileFolder() { return "/run/media/sda1/"; }

std::string CustomVehicleFilePath(const char* directory) {
  return (directory ? std::string(directory) : MasterFileFolder()) + "/qvsvm_vehicle.png";
}

std::string CustomTopviewFilePath(int32_t view_mode, const char* directory) {
  std::string file = "qvsvm_topview_" + ViewModeName(view_mode) + ".png";
  for (char& c : file)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return directory ? std::string(directory) + "/" + file : MasterFileFolder() + file;
}
