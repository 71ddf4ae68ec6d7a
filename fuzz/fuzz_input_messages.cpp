// Arbitrary bytes as a stream of device input messages and host touches: each message is a
// length byte and that many bytes (handed over in an allocation of exactly that size, so a
// read past it is caught), a touch a 0xFE byte and nine bytes of kind, x, y. Nothing crashes
// and the state stays in its ranges: the gesture's mode and count, the orbit's elevation once
// a drag moved it, the zone levels, and a view mode the selection can choose.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/korvana.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_orbit.h"
#include "qvsvm_view_selection.h"

namespace {

TQVSVM* core() {
  static TQVSVM* c = [] {
    plat_set_appdata_dir("");
    auto* made = new TQVSVM;
    for (TQVView*& v : made->scene_views) {
      v = new TQVView;
      v->AddRef();
      v->visible = 1;
      v->viewport = {0, 0, 640, 360};
    }
    made->vehicle = new QV_VEHICLE_SPEC{};
    made->vehicle->length = 4975;
    made->input = new QV_VEHICLE_INPUT{};
    return made;
  }();
  return c;
}

int32_t read_i24(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8) >> 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TQVSVM* c = core();
  UiState() = QvUiState{};
  UiState().signal_view_on = true;
  Orbit() = OrbitState{};
  c->touch_events.clear();
  c->switches.pdc_3d = 1;
  size_t at = 0;
  while (at < size) {
    const uint8_t head = data[at++];
    if (head == 0xFE && size - at >= 9) {
      c->touch_events.push_back({data[at] % 4, read_i24(data + at + 3), read_i24(data + at + 6)});
      at += 9;
      Drain3DTouchEvents();
      continue;
    }
    const size_t n = head < size - at ? head : size - at;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
    if (n) memcpy(exact.get(), data + at, n);
    at += n;
    DispatchInputEvent(exact.get(), n);
    const QvUiState& ui = UiState();
    const int32_t m = ui.button_mode;
    if (m != 0 && m != kButtonPressed && m != kButtonHeld && m != kButtonDragging && m != kButtonReleased)
      abort();
    if (ui.touch_count < 0 || ui.touch_count > 254) abort();
    for (uint8_t level : ui.pdc_levels)
      if (level > 15) abort();
    const float e = Orbit().elevation;
    if (e != 30 && (e < 35 || e > 85)) abort();
    const int32_t mode = c->view_mode.load();
    if (mode < -1 || mode > 53) abort();
  }
  while (!c->touch_events.empty()) Drain3DTouchEvents();
  SerialPort(kPortKrvn1).close_port();
  SerialPort(kPortKrvn2).close_port();
  return 0;
}
