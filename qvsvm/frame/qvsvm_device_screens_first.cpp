// The first build's per-frame screen refresh, setting windows, view panels, bird-view overlays,
// vehicle image and parking-sensor colour zones.
#include "frame/qvsvm_device_ui_first.h"

DeviceUiStateV1& DeviceUiV1() {
  static DeviceUiStateV1 state;
  return state;
}
void ResetDeviceUiV1() { DeviceUiV1() = DeviceUiStateV1{}; }

void RefreshUiStateStyle0V1() {}
void RefreshUiStateStyle2V1() {}
void DrawSettingWindowStyle0V1() {}
void DrawSettingWindowStyle2V1() {}
void DrawCommonButtonsV1(bool) {}
int32_t DrawViewPanelStyle0V1(bool) { return -1; }
int32_t DrawViewPanelStyle2V1(bool) { return -1; }
bool DrawViewButtonStyle0V1(bool, int32_t, const ScreenRect&, const uint8_t*, const char*) { return false; }
bool DrawViewButtonStyle2V1(bool, int32_t, const ScreenRect&, const uint8_t*, const char*) { return false; }
void InsteadRenderCarImage(const VehicleImageSprite&, bool) {}
void DrawBirdViewOverlayA() {}
void DrawBirdViewOverlayB() {}
void UpdateParkingColourZones() {}
int32_t ParkingZoneColour(int32_t) { return 0; }
