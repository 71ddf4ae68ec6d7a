// The first build's menu bars, option pop-up, warning banner, settings apply and UI style 2's
// version texts.
#include "frame/qvsvm_device_ui_first.h"

void ImageAtRectHover(const char*, const ScreenRect&, const AtlasRect&, const ImVec4&, bool, bool,
                      const ScreenRect&) {}
bool ImageButtonAtRectHover(const char*, ImTextureID, const ScreenRect&, const AtlasRect&, float, float) {
  return false;
}
bool ImageButtonScaledAtRectHover(const char*, bool, const ScreenRect&, const AtlasRect&, ImTextureID, float,
                                  float) {
  return false;
}
void DrawMainMenuStyle0V1(bool) {}
MenuActionResultV1 HandleMenuActionStyle0V1(int32_t) { return {}; }
void DrawMainMenuStyle2V1(bool, bool) {}
void DrawOptionPopupV1() {}
void DrawWarningMessageV1(bool, bool, bool) {}
void ApplyQvConfigAndViewV1(QvConfig*) {}
bool DrawVersionPopupV3(bool) { return false; }
