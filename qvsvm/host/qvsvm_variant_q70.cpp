// The second build's side of the variant points: it has no GPU pause, no commands of its own,
// nothing running beside the loop, no window-started smart calibration and one calibration
// method, "Smart".
#include "host/qvsvm_variant.h"

#include "host/qvsvm_core.h"
#include "qvsvm_custom_view.h"
#include "qvsvm_factory_mode.h"
#include "qvsvm_view_modes.h"
#include "qvsvm_view_orbit.h"
#include "qvsvm_view_selection.h"

bool CoreLoopPaused() { return false; }

// Every command gets the same false, and neither the core nor the words are looked at.
bool RunVariantCommand(TQVSVM*, const std::vector<std::string>&) { return false; }

void EndCoreVariant(TQVSVM*) {}

// The table is static, so the returned pointer stays valid after the call. The count is derived
// from the array, 1 for the single entry, and follows when an entry is added. There is no null
// terminator, so a reader must stop at count.
const char* const* BuildCalMethods(int32_t* count) {
  static const char* const kCalMethods[] = {"Smart"};
  *count = (int32_t)(sizeof kCalMethods / sizeof kCalMethods[0]);
  return kCalMethods;
}

const char* UserCaptureButtonLabel(int32_t) { return " Raw Capture "; }

bool StartWindowSmartCalibration(TQVSVM*, int32_t) { return false; }

void PollWindowSmartCalibration(TQVSVM*) {}

bool VariantFactoryMode() { return false; }

void AttachVariantSerialLinks() {}

void RunDeviceFrameStep(TQVSVM*) {}

bool DrawVariantFactoryScreen(TQVSVM*) { return false; }

void FreeBuildFactoryMode(TQVSVM* core) { FreeCoreFactoryMode(core); }

int32_t SupportedViewTuneFileVersion() { return 6; }

// Begins with a comma because the text is a fragment to be joined on behind an earlier member. The
// 6 repeats SupportedViewTuneFileVersion, so the two must change together.
std::string ToolsConfigBuildMembers() { return ",\"support_view_tune_file_version\":6"; }

// A null core answers 0 without a call.
int32_t SaveBuildToolFiles(TQVSVM* core, const char* directory, bool copy) {
  return core ? core->SaveCalibrationToolFiles(directory, copy) : 0;
}

void LoadBuildViewTune(TQVSVM* core, const char* directory) {
  LoadViewTune(core, directory, "qvsvm_view_tune.qvt");
}

// The origin tables are set up before the custom view tune is validated; the core is not used.
void InitBuildViewOrigins(TQVSVM*) {
  InitViewOriginTables();
  ValidateCustomViewTune();
}

// Both ends are included: 46, 47 and 48 answer true, 45 and 49 false.
bool IsTrailerViewMode(int32_t mode) { return mode >= 46 && mode <= 48; }

// Shaders come before programs, as an OpenGL program is linked from shaders that already exist.
void CreateBuildPrograms(TQVSVM* core) {
  core->CreateShaders();
  core->CreatePrograms();
}

void StartBuildPreloads(TQVSVM*) {}

// False comes back with the output arguments untouched, so a caller must not read them afterwards.
bool TakeBuildAtlases(TGLTexture2D*, TGLTexture2D*, bool*) { return false; }

bool TakeBuildVehiclePicture(int, int, std::vector<uint8_t>*) { return false; }

void KeepBuildVehiclePicture(std::shared_ptr<const std::vector<uint8_t>>, int, int) {}

void DrawBuildBackplane(TQVSVM*) {}

void ArrangeBuildNormalView(TQVSVM*) {}

bool RunBuildDeviceUi(TQVSVM*) { return false; }

void StoreBuildVehicleRole(const char* role) { SetVehicleRole(role); }

int32_t BuildPdcZoneColour(int, int) { return -1; }

bool BuildTopViewCovered() { return false; }

bool FillBuildGuideProfile(TDPGL&, GuideGrid, const GuideProfileInput&) { return false; }

void DrawBuildBezierControls() {}

void DrawBuildBezierWindow() {}

void ResetBuildOrbit(const QV_VEHICLE_SPEC* spec, bool rederive) { Reset3DOrbit(spec, rederive); }

void PlaceBuildOrbitEye(const QV_VEHICLE_SPEC* spec, bool rederive, bool animate) {
  Place3DOrbitEye(spec, rederive, animate);
}

int32_t ReapplyBuildSettingsView() { return SelectRoleViewMode(false); }
