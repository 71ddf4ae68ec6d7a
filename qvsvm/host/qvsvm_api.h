#pragma once
// The host interface of the calibration core: the only symbols the library exports.
#include <cstdint>

#define QVS_API extern "C" __attribute__((visibility("default")))

// Runs the whole life of the core on the calling thread (start-up, frames, shut-down); the
// host window is a QVS_HOST record (qvs_host.h) or null. Always 0.
QVS_API int32_t qvsMainProcessLoop(void* host_window, int32_t argc, char** argv);
// Short text command from any host thread: 1 while no core exists, else 0.
QVS_API int32_t qvsSendCommand(const char* text);
// A window message of the host's window for the UI: 22 when the window is null or the UI did
// not take the message, 0 when it did.
QVS_API int32_t qvsHandleWinProcMsg(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Capture list from a raw-capture folder ("ical.cap.d-%d.raw", one NV12 frame after another):
// one entry per frame of camera 0's file; answers the number of entries.
QVS_API int32_t qvsLoadCaptureRawData(const char* directory);
// Chooses the capture entry the next frame shows (clamped to the list then); always 0.
QVS_API int32_t qvsSetCaptureRawData(int32_t index);
// Copies the camera's current W x H tile as BGRA (mirrored as the camera's area is): 0 done, 34
// camera above 3, 19 no capture device, 22 a null pointer, 119 buffer below W x H x 4 bytes.
QVS_API int32_t qvsRetrieveFrame(uint32_t camera, void* buffer, int32_t length, int32_t* width,
                                 int32_t* height, uint32_t* pixel_format);

// The custom vehicle layer: the image "qvsvm_vehicle.png" of the master folder in place of the
// vehicle model. Set answers 0; get answers the layer's switch (0 or 1).
QVS_API int32_t qvsSetCustomVehicleLayer(int32_t on);
QVS_API int32_t qvsGetCustomVehicleLayer();
// The custom top-view layer of the current view mode's top-view key. Set answers 0; get
// answers the layer's switch (0 or 1), 0 when the key has none.
QVS_API int32_t qvsSetCustomTopviewLayer(int32_t on);
QVS_API int32_t qvsGetCustomTopviewLayer();

// Master calibration. The directories are device paths like the core's fixed ones.
// 0 valid JSON (comments and trailing commas allowed), 2 cannot open (the path, then its
// encrypted companion path + ".qvs"), 22 not valid.
QVS_API int32_t qvsIsValidJsonFile(const char* path);
// Saves the master calibration, writes the tool file set into the directory and moves the
// master location there: 0; 5 when a save or copy failed (the location then stays); 22 a
// null directory; 126 without core.
QVS_API int32_t qvsSaveMasterFile(const char* directory);
// The store's model name (null: none): 0; 22 for a name that would leave its folder.
QVS_API int32_t qvsSetMasterName(const char* name);
// Writes the master calibration under a new model name into the target directory: 0; 22 for
// a null argument, an unsafe name or a target model file that is the source's; else the errno
// of the first failing write or copy (an existing target model file gives EEXIST). The master
// location and model name stay as they were.
QVS_API int32_t qvsExportMasterFile(const char* directory, const char* name);
