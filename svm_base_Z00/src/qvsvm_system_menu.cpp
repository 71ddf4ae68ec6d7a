#include "qvsvm_system_menu.h"

SystemMenuState& SystemMenu() {
  static SystemMenuState state;
  return state;
}

void DrawSystemMenuPage() {}
void DrawDriveRecordPopup() {}
int32_t DrawTimeSettingPopup() { return 0; }
int32_t DrawMemoryFormatPopup() { return 0; }
void RunUiTicker(LoadingTicker*, int32_t) {}
bool StartUiTicker(LoadingTicker*, int32_t) { return false; }
void StopUiTicker() {}
int32_t& FormatTickerIntervalMs() {
  static int32_t interval = 150;
  return interval;
}
