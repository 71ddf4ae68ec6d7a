#pragma once
// The software-information tab of the on-device settings window: model name, package version,
// application and MCU version, one pop-up per UI style. Invisible hot spots on it count taps: a
// full run on the update spot (or the hidden key sequence) opens the software update; with the
// service marker on the USB stick, runs on further spots open the user calibration, toggle the
// CAN module, the 3D parking-sensor display and the colour correction, and show the
// engineering window. Loop thread only, inside the settings window.
#include <cstdint>
#include <string>

#include "qvsvm_screen_tables.h"

// Taps on one hot spot that open its function: a build setting with a run-time override
// (QVSVM_SERVICE_TAP_COUNT); never logged.
int32_t ServiceTapCount();

// The hot spots, in the order of their table.
enum VersionHotSpot : int32_t {
  kSpotUpdate,
  kSpotCalibration,
  kSpotEngineering,
  kSpotCan,
  kSpotPdc,
  kSpotColorCorrection,
  kVersionHotSpots
};
struct VersionHotSpotPlace {
  const char* label;
  ScreenRect style0;  // UI style 0
  ScreenRect styled;  // UI styles 1 and 2
};
const VersionHotSpotPlace& VersionHotSpotAt(int32_t spot);
// The spot's screen rectangle in a UI style (before the UI scale).
const ScreenRect& VersionHotSpotRect(int32_t spot, int32_t ui_style);

// The files on the stick that the service functions look for (device paths).
constexpr const char* kServiceMarkerPath = "/run/media/sda1/koviQ31reng";
constexpr const char* kStickMasterFilePath = "/run/media/sda1/.quelvo.mcs";

// --- the pop-ups' steps apart from the drawing ---

// A tap on the update spot: one more, and the calibration, CAN, PDC and engineering counts
// back to 0 (the colour-correction count keeps its taps).
void CountUpdateTap();
// A tap on one of the five service spots.
void CountServiceTap(int32_t spot);
// The hidden section is open: the update taps reached the tap count or the key sequence was
// entered.
bool UpdateSectionOpen();
// The open section's frame: UI style 0 also clears its check's findings.
void HoldUpdateSectionOpen(int32_t ui_style);
// The service marker lies on the stick.
bool ServiceMarkerPresent();
// The service functions whose spot has a full run, in their order.
void RunServiceFunctions();

// 4 x colour correction + 2 x 3D PDC + CAN module, from the core's switches (0 without a core).
int32_t VersionOptionCode();
constexpr const char* kModelName = "KOVI-Q31R";
// The package version as UI style 0 and 1 (" %d.%02d") or UI style 2 ("%d.%02d") shows it.
std::string PackageVersionText(int32_t ui_style);
// Lines 7 (application version) and 8 (MCU version) of the info lines.
void FormatVersionInfoLines();

// --- the drawing ---

// Every frame while the settings window's software tab is shown.
void DrawSwInfoPage();
void DrawVersionPopupStyle0();
void DrawVersionPopupStyle1();
void DrawVersionPopupStyle2();
// header: the model name and the package version; otherwise the info lines, formatted first.
void DrawVersionTextStyle0(bool header);
void DrawVersionTextStyle2(bool header);
