#pragma once
// The host-facing side of the master calibration: replies to the host and the user
// calibration.
#include <cstdint>
#include <string>

class TQVSVM;

// Reply codes to the host.
constexpr uint32_t kReplyMasterFileLoaded = 1;
constexpr uint32_t kReplyManualCalibration = 2;
constexpr uint32_t kReplyFirstFrame = 3;
constexpr uint32_t kReplyAutoTune = 4;
constexpr uint32_t kReplyToolsVersion = 6;

// Sends a reply to the host synchronously on the calling thread with the core mutex released
// at every level the thread holds; the payload needs to live only for the call.
void HostReply(TQVSVM* core, uint32_t code, const void* data, uint32_t length);

// Opens the user calibration; the answer becomes the core's user-calibration-open flag.
// Placeholder: the master-calibration store is not part of the core yet, so it stays closed.
bool OpenUserCalibration(TQVSVM* core, bool show);

// Writes the calibration-tools configuration into the directory under the display and
// configuration names; true when written. Placeholder: the tools configuration joins with the
// master-calibration store and writes nothing yet.
bool SaveCalibrationToolsConfig(TQVSVM* core, const char* directory, const char* display_name,
                                const char* config_name);

// Takes at most one queued host command a frame, inside the UI pass. Placeholder: the command
// queue is not part of the core yet, so it takes nothing.
void ProcessQueuedCommand(TQVSVM* core);

// The master-file folder ("/run/media/sda1/", a device path ending in "/").
std::string MasterFileFolder();
// Device paths of the custom images: the directory, "/" and the file name; without a
// directory the master-file folder followed by "/qvsvm_vehicle.png", respectively directly by
// "qvsvm_topview_" + the mode's name in lower case + ".png".
std::string CustomVehicleFilePath(const char* directory);
std::string CustomTopviewFilePath(int32_t view_mode, const char* directory);
