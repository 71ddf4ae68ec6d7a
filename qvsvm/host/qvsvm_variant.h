#pragma once
// The points where the two builds of the core part ways. Shared code calls these; each build's
// own units define them (the second build's in *_q70.cpp, the first build's in *_first.cpp),
// so no shared unit is compiled twice or carries a build switch.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TQVSVM;
class TGLTexture2D;
class TDPGL;
struct GuideProfileInput;
struct QV_VEHICLE_SPEC;
enum class GuideGrid : uint8_t;

// Before each pass of the process loop, after the quit test: true when the pass is to render
// nothing (the first build's host holds the GPU; the call then waited about 10 ms).
bool CoreLoopPaused();
// The first build: how many pause steps the loop has waited, so a caller can tell that a frame
// under way when the pause was asked has ended.
uint32_t CoreLoopPauseSteps();
// A queued host command that only one build knows; false when it is none of this build's.
bool RunVariantCommand(TQVSVM* core, const std::vector<std::string>& fields);
// The loop has ended and the core object is about to be destroyed: work the build started
// beside the loop ends first.
void EndCoreVariant(TQVSVM* core);
// The build's calibration-method names (CalMethodEntry of calib/qvsvm_mastercal.h reads them):
// the second build's "Smart", the first build's "Ox4" and "Smart".
const char* const* BuildCalMethods(int32_t* count);
// The label of the user calibration window's capture button under the calibration method
// (an index of the method list): the first build's calibrates under method 1 and reads " Cal ".
const char* UserCaptureButtonLabel(int32_t method);
// The user calibration window's smart-method buttons (selector 1 " Cal ", 2 "Auto Tune"): true
// when this build ran its own calibration for them (the window then does nothing more).
bool StartWindowSmartCalibration(TQVSVM* core, int32_t selector);
// Once a frame while the user calibration window is drawn: takes a finished calibration over.
void PollWindowSmartCalibration(TQVSVM* core);
// The factory mode runs also outside UI style 3 (the first build: while the USB stick holds
// "factory/").
bool VariantFactoryMode();
// Before the serial ports open: the build connects its handlers of their packets.
void AttachVariantSerialLinks();
// Once a frame in the on-device UI window, where the device's input is taken.
void RunDeviceFrameStep(TQVSVM* core);
// The factory mode's frame: true when this build drew its own factory screen.
bool DrawVariantFactoryScreen(TQVSVM* core);
// The core object is being destroyed: the factory mode it holds (of this build's kind) stops and
// goes first.
void FreeBuildFactoryMode(TQVSVM* core);

// The view-tune file version this build writes and reports after a master load (reply 1).
int32_t SupportedViewTuneFileVersion();
// The calibration-tools config's members after the marker distances, each with its leading comma.
std::string ToolsConfigBuildMembers();
// The tool files of the user calibration window (copy true) and of the host's master-file save
// (copy false) into a directory; 1 when written.
int32_t SaveBuildToolFiles(TQVSVM* core, const char* directory, bool copy);
// The view-tune file of a directory: at start-up "/home/root", after a master load its folder.
void LoadBuildViewTune(TQVSVM* core, const char* directory);
// The trailer view modes (the second build's 46 to 48, the first build's 45 to 47).
bool IsTrailerViewMode(int32_t mode);
// The shaders and programs of the configuration (the first build from its program cache).
void CreateBuildPrograms(TQVSVM* core);
// At the end of the scene set-up: the view-mode offset table and the custom view file.
void InitBuildViewOrigins(TQVSVM* core);
// The end of start-up: the build's background loads (the first build's atlases and vehicle
// picture).
void StartBuildPreloads(TQVSVM* core);
// The renderer's first frame: true when the build's start-up loads give its two atlases (the
// one where atlas A serves, and the UI style's); loaded[0] and [1] tell which were uploaded.
bool TakeBuildAtlases(TGLTexture2D* secondary, TGLTexture2D* style, bool loaded[2]);
// The vehicle picture of the read-back's size from the build's start-up load (rows top first,
// RGBA); false when there is none.
bool TakeBuildVehiclePicture(int width, int height, std::vector<uint8_t>* rgba);
// A vehicle picture read back (rows top first, RGBA): the first build writes it for its next start.
void KeepBuildVehiclePicture(std::shared_ptr<const std::vector<uint8_t>> rgba, int width, int height);
// After the 3D pass of every frame: the build's own passes (the first build's backplane panels).
void DrawBuildBackplane(TQVSVM* core);
// Before the vehicle picture is rendered offscreen: the top view and the 3D view in the build's
// normal arrangement (the first build's; the second build draws them as they stand). The
// renderer puts their rectangles, eyes, look-at points and the top view's extents back after it.
void ArrangeBuildNormalView(TQVSVM* core);
// The host's view requests (qvsSetViewMode, qvsSetTrigerViewMode), under the core mutex: the
// request's answer, 1 while the views cannot be selected.
int32_t HostSetViewMode(TQVSVM* core, int32_t type, int32_t screen);
int32_t HostSetTriggerViewMode(TQVSVM* core, int32_t trigger, int32_t screen);
// The on-device UI window's screens after the device frame step: true when this build drew its
// own (the first build's per-frame dispatcher); the second build then runs its fade timers and
// screens.
bool RunBuildDeviceUi(TQVSVM* core);
// The parking-sensor zone of sensor `sensor` (0 to 3) of zone group `group` (0 front, 1 rear,
// 2 side) as the build's on-device screen coloured it: -1 when the build keeps no colour for it
// (the distance colours it), 0 hidden, 1 green, 2 yellow, 3 red.
int32_t BuildPdcZoneColour(int group, int sensor);
// Whether the build's last on-device pass laid an overlay over the whole top view, which the
// renderer then leaves undrawn (the first build's bird views).
bool BuildTopViewCovered();
// The configuration's "vehicle_role" at start-up.
void StoreBuildVehicleRole(const char* role);
// A guide-line grid's profile: true when this build filled it with its own (the first build's
// wide lines of UI styles 1 and 3), false for the shared profile.
bool FillBuildGuideProfile(TDPGL& grid, GuideGrid which, const GuideProfileInput& in);
// The engineering window's Bezier section, after "Enable bezier crv" while it is ticked: the
// build's own controls (the first build's "Enable bezier debug"); after the window, its own
// window over the 3D view (the first build's drag handles while both boxes are ticked).
void DrawBuildBezierControls();
void DrawBuildBezierWindow();
// The key handling's orbit reset and the touch orbit's eye placement: the second build's
// Reset3DOrbit and Place3DOrbitEye, the first build's SetOrbitCameraV1 for both.
void ResetBuildOrbit(const QV_VEHICLE_SPEC* spec, bool rederive);
void PlaceBuildOrbitEye(const QV_VEHICLE_SPEC* spec, bool rederive, bool animate);
// The label-table rows this build reads (kUiLabelFirstBuild or kUiLabelSecondBuild): the builds
// caption some shared labels apart, the setting window's tabs leading to other pages.
uint16_t BuildUiLabelRows();
// After edited device settings were applied and saved: the second build selects the role's view
// again (answering that selection), the first build switches to the requested view (0).
int32_t ReapplyBuildSettingsView();
