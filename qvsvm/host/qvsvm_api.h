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

// Custom layers, tune storage and the reorder map. Without a core they answer 126 (texts null).
// 1 once a frame was rendered since the last master-calibration load, else 0.
QVS_API int32_t qvsGetLoadMasterState();
// The custom vehicle layer: the image "qvsvm_vehicle.png" of the master folder in place of the
// vehicle model. Set answers 0 (on also marks the image present); get answers its switch.
QVS_API int32_t qvsSetCustomVehicleLayer(int32_t on);
QVS_API int32_t qvsGetCustomVehicleLayer();
// Asks the next frame to copy the top view to the clipboard: 0.
QVS_API int32_t qvsCopyTopViewToClipboard();
// The custom top-view layer of the current view mode's top-view key. Set answers 0; get
// answers the layer's switch (0 or 1), 0 when the key has none.
QVS_API int32_t qvsSetCustomTopviewLayer(int32_t on);
QVS_API int32_t qvsGetCustomTopviewLayer();
// Copies an image (kind 1, the only kind: a custom top-view image) to the current key's
// custom top-view path in the master folder: 0; 22 null or empty path; 129 another kind; 2
// no such source; 13 permission denied; 5 another failure (an old image then stays whole).
QVS_API int32_t qvsAddTuneFileToStorage(const char* path, int32_t kind);
// Where the custom images lie (device paths), in memory the host frees with free(); the
// top-view one is null when the current key has no custom top-view entry.
QVS_API char* qvsGetCustomVehicleFile();
QVS_API char* qvsGetCustomTopviewFile();
// The consumer text the view-tune file keeps: 0; 22 for a null text.
QVS_API int32_t qvsSetConsumer(const char* text);
// The current reorder table as compact JSON, valid until the calling thread's next call.
QVS_API const char* qvsGetReorderMap();
// Replaces the reorder table when the strict JSON text reads whole: 0; 22 (the table stays).
QVS_API int32_t qvsSetReorderMap(const char* text);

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

// Calibration requests and parameters. Without a core the calls answer 126 and the getters
// null, unless a code of their own is given. Texts are JSON; one that does not parse or is not
// an object answers 22 (122 for the two calibration requests). Returned texts stay valid until
// the calling thread's next call of the same getter.
// Waits (up to about 1 s) until frame 101, points the master location at the directory and
// queues the load of its master calibration (reply 1) and of the tools file (reply 6 when its
// version is below 6): 0; 22 for a null text.
QVS_API int32_t qvsLoadMasterFile(const char* directory, const char* tools_path);
// The parameters as JSON after taking the distances as every record's marker overrides.
QVS_API const char* qvsGetCalibrationParams(float front, float rear);
// Clip rectangle (absent edges keep theirs), selections and user markers; queues a rebuild of
// the projection surfaces: 0; 22.
QVS_API int32_t qvsSetCalibrationParams(const char* text);
// Distances, vehicle length and the camera's marker points; queues the score (reply 2): 0; 122.
QVS_API int32_t qvsManualCalibration(int32_t camera, const char* text);
// Distances, vehicle length and the guide points; queues the auto-tune (reply 4): 0; 122 (what
// was applied before a wrong entry stays).
QVS_API int32_t qvsAutoTune(const char* text);
// Resets the camera's pose and lens from the configuration: 0.
QVS_API int32_t qvsResetCal(int32_t camera);
// Snapshot of every camera and the clip rectangle: 0. Restore: 0; 127 when the camera count
// changed since the snapshot (nothing changes).
QVS_API int32_t qvsSaveCalibrationState();
QVS_API int32_t qvsRestoreCalibrationState();
// View parameters: the getters wait for the next frame (up to 100 ms); the setters answer 0,
// 22, 138 (2D views), or 3 (129 for the model) for a null text or without core.
QVS_API const char* qvsGetTopViewParams(int32_t flag);
QVS_API int32_t qvsSetTopViewParams(const char* text);
QVS_API const char* qvsGetModelParams();
QVS_API int32_t qvsSetModelParams(const char* text);
QVS_API const char* qvsGet2DViewParams();
QVS_API int32_t qvsSet2DViewParams(const char* text);
// Null also while the top view and the 3D view are both hidden.
QVS_API const char* qvsGetBlendAreaParams();
QVS_API int32_t qvsSetBlendAreaParams(const char* text);

// View-mode selection. Until the views have started (the first frame) the requests answer 1,
// the getters null and the setters 3. The requests hold the core mutex for the whole call.
// A view request: the 3D view hidden, the 2D camera view on, the screen mode (0 the 2D main
// screen, 1 with the 3D view, 2 the trailer screen) stored; answers the type (1 left, 2 right,
// 3 reverse, 4 front, 5 wide rear, 6 mirror; others only set the gear letter 'P').
QVS_API int32_t qvsSetViewMode(int32_t type, int32_t screen);
// A trigger (1 right, 2 left, 4 reverse, 8 top wide, 16 drive) in the screen mode; answers it.
QVS_API int32_t qvsSetTrigerViewMode(int32_t trigger, int32_t screen);
// The guide-line record (null outside gear 'R') and the current mode's 3D parameters (null
// while the 3D view is hidden), after the next frame; which 1: the untuned defaults.
QVS_API const char* qvsGetGuideLineParams(int32_t which);
QVS_API const char* qvsGet3DViewParams(int32_t which);
// 0 (22 for a 3D text that does not read whole); 3 for a null text.
QVS_API int32_t qvsSetGuideLineParams(const char* json);
QVS_API int32_t qvsSet3DViewParams(const char* json);
// A touch on the 3D view: kind 1 press, 2 move, 3 release (0 is ignored); x, y pixels from the
// middle of the 3D view's viewport. Queued for the loop, which takes one step a frame: 0.
QVS_API int32_t qvsSet3DViewTouchEvent(int32_t kind, int32_t x, int32_t y);
// The vehicle role: 1 "Tractor", 2 "Trailer", anything else "Single". Set answers 0.
QVS_API int32_t qvsSetVehicleRole(int32_t role);
QVS_API int32_t qvsGetVehicleRole();
// The trailer screens' split: a negative ratio is 0.3; the layers of the current mode are
// applied again. Always 0.
QVS_API int32_t qvsSetViewSplitRatio(int32_t enable, float ratio);
// In modes 46 to 48 the stored ratio with *enabled the switch; else -1 with *enabled 0.
QVS_API float qvsGetViewSplitRatio(int32_t* enabled);
