// Arbitrary 20-byte message records through the MCU packet handler, with the CAN module on so
// that forwarded frames reach the decoder, and a factory mode to report to. No handler reads
// past a record or writes past a field: the version text stays terminated within its buffer,
// the gear index names a gear, the wheel rates stay within 0 to 81.9, the trigger state is 0, 1
// or 4 and the turn side 0 to 2.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/korvana.h"
#include "driver/qvsvm_factory_first.h"
#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_core.h"
#include "render/qvsvm_dpgl.h"
#include "scene/qvsvm_classes.h"
#include "view/qvsvm_view_first.h"

namespace {

uint32_t g_now = 0;
uint32_t clock_now() { return g_now; }

TQVSVM* bare_core() {
  static TQVSVM* core = [] {
    auto* c = new TQVSVM();
    for (TQVView*& v : c->scene_views) {
      v = new TQVView;
      v->AddRef();
    }
    c->switches.can_module = 1;
    c->switches.pdc_3d = 1;
    return c;
  }();
  return core;
}

void check_state() {
  const McuSignals& m = Mcu();
  if (!memchr(m.version, 0, sizeof m.version)) abort();
  if (m.gear_index < 0 || m.gear_index > 3) abort();
  for (float r : m.wheel_rate)
    if (!(r >= 0 && r <= 81.9f + 1e-3f)) abort();
  const TriggerState& t = Trigger();
  if (t.state != 0 && t.state != 1 && t.state != 4) abort();
  if (t.turn_side > 2) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TQVSVM* core = bare_core();
  SetMcuClock(clock_now);
  SetTweenClock(clock_now);
  ResetMcuSignals();
  ResetTriggerState();
  FirstViewState& v = FirstView();
  v = FirstViewState{};
  v.core = core;
  v.status = core->input;
  v.spec = core->vehicle;
  v.views = core->scene_views;
  v.initialised = true;
  FirstViewHooks& ops = FirstViewOps();
  ops = FirstViewHooks{};
  ops.switch_view = [](int32_t) {};
  core->factory_mode = static_cast<FactoryModeBase*>(new FactoryModeQ50r());
  for (size_t at = 0; at + 1 <= size; at += McuMessage::kSize) {
    McuMessage m;
    memcpy(m.bytes, data + at, std::min(size - at, (size_t)McuMessage::kSize));
    m.bytes[0] = kMcuPacket;
    g_now += m.bytes[1] * 7u;  // time moves on between records
    HandleMcuPacket(m);
    RunTriggerTimers();
    StepTweens();
    check_state();
  }
  DestroyCoreFactoryMode(core);
  ClearTweens();
  for (int p = 0; p < 5; ++p) SerialPort(p).close_port();
  return 0;
}
