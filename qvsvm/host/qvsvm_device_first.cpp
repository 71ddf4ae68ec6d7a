// The first build's side of the device variant points: the factory folder on the USB stick,
// the MCU link on the T7 port, the device frame step and the older factory screen.
#include "driver/korvana.h"
#include "driver/qvsvm_factory_first.h"
#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "plat_desktop.h"
#include "plat_svm_device.h"
#include "startup/qvsvm_startup.h"
#include "view/qvsvm_view_first.h"

bool VariantFactoryMode() { return plat_path_exists(plat_device_path("/run/media/sda1/factory/").c_str()); }

void AttachVariantSerialLinks() { AttachMcuSource(&SerialPort(kPortT7)); }

void RunDeviceFrameStep(TQVSVM* core) { RunDeviceLinkFrameV1(core); }

void FreeBuildFactoryMode(TQVSVM* core) { DestroyCoreFactoryMode(core); }

bool DrawVariantFactoryScreen(TQVSVM* core) {
  if (UiStyle() != 3) return false;
  RunFactoryScreenV1(core);
  return true;
}

void RunDeviceLinkFrameV1(TQVSVM* core) {
  if (!core) return;
  if (FirstView().core != core) InitViewStateV1(core, core->input, core->vehicle, core->scene_views);
  PollMcuMessage();  // the trigger timers run in the on-device pass (RunDeviceUiFrame)
}

void EndDeviceLinkV1(TQVSVM* core) {
  DestroyCoreFactoryMode(core);
  if (FirstView().core == core) FirstView() = FirstViewState{};
}
