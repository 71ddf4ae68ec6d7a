#pragma once
// Camera types and the model files of a master calibration. A camera type is a file
// "<name>.camconfig" (an object literal: comments, unquoted keys, single quotes and trailing
// commas) or its encrypted form "<name>.camconfig.qvs" (the package
// encryption under the package key); its member "camera" holds one CAM_MODEL per camera name.
// Camera types may come from the USB stick, so they are read as data, never run as script.
// Loop thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_pattern.h"
#include "scene/qvsvm_camera.h"

constexpr const char* kCamConfigEnding = ".camconfig";
constexpr const char* kEncryptedEnding = ".qvs";
// A camera type is a few kilobytes; larger files are refused unread.
constexpr int64_t kCamConfigMaxBytes = 1 << 20;

// Reads the core's selected camera type (camera_config) into the cameras. Candidates, first
// that opens wins: the master-file folder's plain file, its encrypted file, the base
// directory's plain file, its encrypted file; a plain file is first written encrypted beside
// itself. Each camera named in "camera" takes its record (values that are absent, malformed or
// not finite read as 0); other cameras keep theirs. camera_type_script becomes "svm=" + the
// text. false with nothing changed when no type is selected, no candidate opens, or the text
// is too large, does not parse or has no object "camera" (each but the first logged once).
bool LoadCamTypeInfo();
// The camera's camera-type values; false while no camera-type file has filled its copy.
bool GetCamTypeValues(const TQVCamera* camera, CalCameraTypeValues* out);

// Rebuilds the core's camera-type names: the base directory's, then the master-file folder's,
// then the USB stick's encrypted ones, plain and encrypted files alike, each name once in the
// order first found. The selected index becomes the selected name's place; it stays when the
// name is not found.
void RefreshCameraConfigList();
// Appends the names of the folder's entries that end in the ending (folders included; every
// entry but "." and ".." when the ending is empty), in the order the system lists them. The
// folder ends with its separator; one that does not open appends nothing.
void ListFolderFiles(const std::string& folder, std::vector<std::string>* names, const char* ending);

// Loads a model-cache file into the core's vehicle model and hands the model to both vehicle
// renderers; with copy, the file then also becomes the device's model cache
// "/home/root/qvsvm0110.qvs". 1 loaded; 0 when the path does not open or is no readable model
// cache (the model and the device's cache then stay as they were).
int32_t LoadVehicleModelFile(const char* path, bool copy);
// The same for a parking-sensor cache file, copied to the base directory's "qvsvm0120.qvs".
// A missing file switches "3D PDC" off while a master file or a calibration-tools file is on
// the USB stick.
int32_t LoadPdcModelFile(const char* path, bool copy);
