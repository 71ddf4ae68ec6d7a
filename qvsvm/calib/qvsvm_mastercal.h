#pragma once
// The master calibration: the store's files and sources, load, save, install and reset, the
// calibration method, the user calibration, the calibration-tools file, the JSON check and
// the host-facing replies.
//
// A master calibration lies in a folder (the USB stick's root by default): the master file
// ".quelvo.mcs" naming the model, the model's calibration "<model>.mastercal" in the
// "qvsvm.cal" format and its caches "<model>.qvs" and "<model>_pdc.qvs". Master and tools
// files come from removable media: they are read as data (the relaxed JSON reader), never
// run as script. The store's locations are device paths (plat_device_path); every operation
// but the host's runs on the loop thread.
#include <cstdint>
#include <string>
#include <vector>

class TQVSVM;
struct MasterCalStore;

// Reply codes to the host.
constexpr uint32_t kReplyMasterFileLoaded = 1;
constexpr uint32_t kReplyManualCalibration = 2;
constexpr uint32_t kReplyFirstFrame = 3;
constexpr uint32_t kReplyAutoTune = 4;
constexpr uint32_t kReplyToolsVersion = 6;

// Fixed locations (device paths).
constexpr const char* kUsbRoot = "/run/media/sda1/";
constexpr const char* kToolsFilePath = "/run/media/sda1/.calibrationtool.mcs";
constexpr const char* kUsbMasterFilesDir = "/run/media/sda1/Master_Files/";
constexpr const char* kDeviceMasterFilesDir = "/opt/data/Master_Files/";
constexpr const char* kMasterFileName = ".quelvo.mcs";
constexpr const char* kToolsFileName = ".calibrationtool.mcs";

// Sends a reply to the host synchronously on the calling thread with the core mutex released
// at every level the thread holds; the payload needs to live only for the call.
void HostReply(TQVSVM* core, uint32_t code, const void* data, uint32_t length);

// --- command queue (qvsvm_command_queue.cpp) ---

// Host requests that need the loop thread, as texts "Name,arg,..." ("LoadMasterFile",
// "LoadCalibrationToolsConfig,<path>", "RebuildProjSurfaces", "ManualCalibration,<camera>",
// "AutoTune,<front>,<rear>"), first in first out; any thread may append.
void PushCoreCommand(std::string text);
// Drops every queued command (a loop that ended).
void ClearCoreCommands();
// The queued commands, front first (a copy).
std::vector<std::string> QueuedCoreCommands();
// The fields between commas as a line reader with ',' as delimiter reads them: "" gives none,
// ",," an empty field, a comma at the end no empty last field.
std::vector<std::string> SplitCommand(const std::string& text);
// Takes at most one queued command a frame and runs it on the loop thread (which holds the
// core mutex), answering the host through HostReply where the command has a result.
void ProcessQueuedCommand(TQVSVM* core);

// --- locations and names ---

// The master-file folder (a device path ending in "/").
std::string MasterFileFolder();
// Device paths of the custom images: the directory, "/" and the file name; without a
// directory the master-file folder followed by "/qvsvm_vehicle.png", respectively directly by
// "qvsvm_topview_" + the mode's name in lower case + ".png".
std::string CustomVehicleFilePath(const char* directory);
std::string CustomTopviewFilePath(int32_t view_mode, const char* directory);
// A model name names files in its folder: false (logged) for one holding '/', '\', "..", a
// control character, or one that is empty.
bool IsSafeModelName(const std::string& name);

// --- master file and sources ---

// The whole file when it has at most max_bytes: 1 read, 0 empty, -1 does not open, is larger or
// does not read (logged).
int ReadSmallFile(const std::string& path, int64_t max_bytes, std::string* text);

// Reads the text of a master (or tools) file into the store: the value becomes the parsed
// object and the model name its text "model" (none when absent, not a text or unsafe). Text
// that does not parse is logged: value undefined, no model name, false.
bool ReadMasterFileText(MasterCalStore& store, const std::string& text);
// The master file, else the tools file, read into the store and appended as one source entry
// (label + "." + model name, the directory); false when neither exists or it does not read.
bool AddCalibrationSource(MasterCalStore& store, const char* label, const char* directory);
// The master file, else the tools file, read into the store; with neither, simple mode when
// the master-file folder holds "qvsvm.cal".
bool OpenMastercalControlSettings(MasterCalStore& store);
// Rebuilds the source lists only when the master or tools file appeared or vanished since the
// previous call; false without a change.
bool RescanCalibrationSources(MasterCalStore& store);
// Rebuilds the source lists: entry 0 "Current Model", the stick's root, then each model folder
// in the stick's and the device's "Master_Files" (folders only); decides simple mode.
bool ScanCalibrationSources(MasterCalStore& store);

// The files of the selected model (resolved paths): simple mode, the base directory in list
// mode with source 0, the selected source's folder, else the master-file folder.
struct MasterModelPaths {
  std::string model_cache, pdc_cache, calibration;
};
MasterModelPaths ChooseMasterModelPaths(MasterCalStore& store);

// --- operations ---

// Reads the selected model's calibration, view tuning and caches into the core and rebuilds
// the marker records; false (nothing read) when no master calibration is found.
bool LoadMasterCalibration(MasterCalStore& store);
// Writes "<model>.mastercal" into the master-file folder, with dumps also the capture frames
// and two display dumps; false in simple mode, without a master file, a folder or a written
// calibration file.
bool SaveMasterCalibration(MasterCalStore& store, bool with_dumps);
// Installs the selected model: "/home/root/qvsvm.cal" and the device's model caches; false when
// one of them was not written.
bool SaveCalibrationToModelFiles(MasterCalStore& store);
// Deletes the base directory's "qvsvm.cal" and resets every camera from the configuration.
bool ResetCalibrationFile();

// --- calibration method ---

// The build's method table (BuildCalMethods): the second build's holds "Smart", the first
// build's "Ox4" and "Smart". An entry's pattern name is the text after its first
// "##"; the entry is null outside the table.
int32_t CalMethodCount();
const char* CalMethodEntry(int32_t index);
const char* CalMethodPatternName(int32_t index);
// Places the marker base for the selected method (the Ox4 base for method 0) and gives every
// record the method's pattern name, rebuilding its points from it; for "Smart" the camera types
// are reloaded too.
void ApplyCalMethod(MasterCalStore& store);
// Whether the selected method's pattern is "Smart".
bool IsSmartCalMethod();

// Opens the user calibration (list mode, layout, master file); the answer becomes the core's
// user-calibration-open flag. Takes the core mutex: the console thread calls it too.
bool OpenUserCalibration(TQVSVM* core, bool open);

// --- calibration-tools file ---

// The tools file's text for the camera records.
std::string CalibrationToolsText(TQVSVM* core, const char* display_name, const char* config_name);
// Writes directory + ".calibrationtool.mcs" (the directory ends in "/") as one compact JSON
// line from the camera records; true when written whole.
bool SaveCalibrationToolsConfig(TQVSVM* core, const char* directory, const char* display_name,
                                const char* config_name);
// Reads a tools file (strict JSON) into the store and the camera records; a file that does not
// open or parse is logged and changes nothing (false).
bool ParseCalibrationToolsConfig(MasterCalStore& store, const char* path);
bool ParseCalibrationToolsText(MasterCalStore& store, const std::string& text);
// Removes comments ("//" to the line end, "/* */") and commas before a closing bracket or
// brace, all outside quoted texts (double or single quotes).
std::string StripJsonComments(const std::string& text);
// 0 valid JSON after stripping, 2 cannot open (path, then path + ".qvs" decrypted), 22 not valid.
int32_t IsValidJsonFile(const char* path);

// --- host calibration interface (qvsvm_cal_host.cpp) ---

// Item reader of the camera-type list box (data: the std::vector<std::string> of names):
// false outside the list; else the core's selected camera type becomes the item, out names it.
bool CameraConfigItemGetter(void* data, int32_t index, const char** out);
