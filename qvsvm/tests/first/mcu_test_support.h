#pragma once
// A bare core object with its two scene views for the first build's MCU link: a fake clock for
// the trigger times and the tweens, recorders in place of the view switch and the other view
// operations the link reaches, and the serial send queues read back and emptied.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "driver/korvana.h"
#include "driver/qvsvm_factory_first.h"
#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_modes.h"
#include "qvsvm_view_selection.h"
#include "render/qvsvm_dpgl.h"
#include "scene/qvsvm_classes.h"
#include "view/qvsvm_view_first.h"

namespace mcu_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t& FakeNow() {
  static uint32_t now = 0;
  return now;
}
inline uint32_t FakeClock() { return FakeNow(); }

// A T7 packet with its checksum computed here: the 8-bit sum of command, length and payload,
// AND 0x7F.
inline Bytes T7(uint8_t command, const Bytes& payload) {
  Bytes p = {0xFA, 0x01, command, (uint8_t)(payload.size() >> 8), (uint8_t)payload.size()};
  p.insert(p.end(), payload.begin(), payload.end());
  uint32_t sum = 0;
  for (size_t i = 2; i < p.size(); ++i) sum += p[i];
  p.push_back((uint8_t)(sum & 0x7F));
  p.push_back(0xFE);
  return p;
}

// The message record of a packet (at most 20 bytes of it).
inline McuMessage Record(uint8_t command, const Bytes& payload) {
  const Bytes p = T7(command, payload);
  McuMessage m;
  memcpy(m.bytes, p.data(), std::min(p.size(), sizeof m.bytes));
  return m;
}

// A forwarded CAN frame's payload: identifier (big-endian), flags, length, data.
inline Bytes CanPayload(uint32_t id, const Bytes& data) {
  Bytes p = {(uint8_t)(id >> 24), (uint8_t)(id >> 16), (uint8_t)(id >> 8), (uint8_t)id, 0,
             (uint8_t)data.size()};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

inline CanFrameRecord Can(uint32_t id, const Bytes& data) {
  CanFrameRecord f;
  f.id = id;
  f.length = (uint8_t)data.size();
  memcpy(f.data, data.data(), std::min(data.size(), sizeof f.data));
  return f;
}

// What a port's send queue holds; the queue is emptied.
inline Bytes TakeQueued(int port) {
  korvana_port& p = SerialPort(port);
  const size_t n = p.queued();
  Bytes out(p.send_queue, p.send_queue + n);
  p.close_port();
  return out;
}

struct McuLinkCore : ::testing::Test {
  void SetUp() override {
    root = qvsvm_test::FreshDir();
    plat_set_device_root(root.c_str());
    FakeNow() = 5000;
    SetMcuClock(FakeClock);
    SetTweenClock(FakeClock);
    StepTweens();
    ResetMcuSignals();
    ResetTriggerState();
    McuSourceClear();
    FirstView() = FirstViewState{};
    UiState() = QvUiState{};
    for (int p = 0; p < 5; ++p) SerialPort(p).close_port();
    core = new TQVSVM();
    for (TQVView*& v : core->scene_views) {
      v = new TQVView;
      v->AddRef();
    }
    core->scene_views[1]->eye = {1, 2, 3, 1};
    core->scene_views[1]->target = {4, 5, 6, 1};
    InitViewStateV1(core, core->input, core->vehicle, core->scene_views);
    RecordCalls();
  }
  // Recorders in place of what other parts own.
  void RecordCalls() {
    FirstViewHooks& h = FirstViewOps();
    h.switch_view = [this](int32_t id) { switched.push_back(id); };
    h.apply_default_state = [this](int32_t second) { default_states.push_back(second); };
    h.select_signal_view = [this] { ++signal_views; };
    h.set_clock_view_angle = [this](int32_t id) { clock_angles.push_back(id); };
    h.key_event_style1 = [this](int32_t key) { keys1.push_back(key); };
    h.key_event_style2 = [this](int32_t key) { keys2.push_back(key); };
    h.dispatch_input = [this](const uint8_t* m, size_t n) { inputs.emplace_back(m, m + n); };
  }
  void Forget() {
    switched.clear();
    default_states.clear();
    clock_angles.clear();
    signal_views = 0;
  }
  void TearDown() override {
    ResetFirstViewOps();
    SetVehicleRole("");
    DestroyCoreFactoryMode(core);
    FirstView() = FirstViewState{};
    UiState() = QvUiState{};
    delete core;
    ClearTweens();
    SetTweenClock(nullptr);
    SetMcuClock(nullptr);
    McuSourceClear();
    for (int p = 0; p < 5; ++p) SerialPort(p).close_port();
    plat_set_device_root(nullptr);
  }
  void Advance(uint32_t ms) {
    FakeNow() += ms;
    RunTriggerTimers();
  }
  TQVView* view3d() { return core->scene_views[1]; }

  std::string root;
  TQVSVM* core = nullptr;
  std::vector<int32_t> switched, default_states, clock_angles, keys1, keys2;
  std::vector<Bytes> inputs;
  int signal_views = 0;
};

}  // namespace mcu_test
