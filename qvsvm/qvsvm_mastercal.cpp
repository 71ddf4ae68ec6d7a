/*
 * Passes replies to the host's callback under a CoreMutexRelease guard, and answers the
 * calibration and command calls with fixed results.
 */
#include "qvsvm_mastercal.h"

#include "qvs_host.h"
#include "qvsvm_core.h"
#include "system/qvx_system.h"

void HostReply(TQVSVM* core, uint32_t code, const void* data, uint32_t length) {
  if (!core || !core->host || !core->host->reply) return;
  // Must stay a named local, so that it lives until the callback returns.
  CoreMutexRelease unlocked(core->mutex);
  core->host->reply(core->host->user, code, data, length);
}

bool OpenUserCalibration(TQVSVM*, bool) {
  QVX_LOG('!', "user calibration is not available in this build");
  return false;
}

void ProcessQueuedCommand(TQVSVM*) {}

bool SaveCalibrationToolsConfig(TQVSVM*, const char*, const char*, const char*) { return true; }
