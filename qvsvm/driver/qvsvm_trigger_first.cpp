// The MCU's trigger inputs (reverse, left and right turn signals), their views and timers, and
// the frames that tell the vehicle's units whether a surround view is on screen.
#include <cstring>

#include "driver/korvana.h"
#include "driver/qvsvm_factory_first.h"
#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_core.h"
#include "qvsvm_ui_state.h"
#include "scene/qvsvm_classes.h"
#include "view/qvsvm_view_first.h"

namespace {

constexpr uint8_t kRight = 1 << 0, kLeft = 1 << 1, kRear = 1 << 2, kFurther = 1 << 3;
constexpr int32_t kTriggerHold = 1000, kTurnDelay = 150;

// A running time is never 0, which means stopped.
uint32_t start_time(uint32_t now) { return now ? now : 1; }

void save_3d_camera(TriggerState& s) {
  if (const TQVView* v = First3dView()) {
    memcpy(s.saved_eye, &v->eye, sizeof s.saved_eye);
    memcpy(s.saved_target, &v->target, sizeof s.saved_target);
  }
}

// One byte reports one input, left before right before rear: 0x06, left and rear together, counts
// only as left. The rear input passes only on a byte without turn bits.
void report_to_factory(uint8_t t) {
  FactoryModeBase* mode = CoreFactoryMode(FirstView().core);
  if (!mode) return;
  if (t & kLeft)
    mode->SubKeyEvent(1);
  else if (t & kRight)
    mode->SubKeyEvent(2);
  else if (t & kRear)
    mode->SubKeyEvent(0);
}

void start_rear_view(TriggerState& s) {
  McuSignals& m = Mcu();
  FirstViewState& v = FirstView();
  // Keeps the turn state in the high nibble and sets the low one to the one-hot bit of gear R.
  m.signal_flags = (uint8_t)((m.signal_flags & 0xF0) | 2);
  s.state = 1;
  // The view mode, the clock view and the 3D camera are saved before the calls below switch the
  // view.
  s.saved_view = UiState().current_view_mode;
  s.saved_clock_view = v.clock_view_mode;
  save_3d_camera(s);
  const TQVView* view3d = First3dView();
  const bool enabled = view3d && view3d->visible;
  if (FirstViewOps().apply_default_state)
    FirstViewOps().apply_default_state(enabled && !m.turn_active ? 1 : 0);
  SetViewModeByTypeV1(3);
  SendViewActiveState(1);
  // Stops a running leave timer, which would otherwise make RunTriggerTimers leave the rear view
  // within about a second.
  s.activity_time = 0;
}

void signals_off(TriggerState& s, uint32_t now) {
  s.turn_side = 0;
  s.activity_time = start_time(now);
}

// Sorts the turn bits into both, none or one. For example, 0x03 starts the hazard time; 0x02 half
// a second later is masked and only restarts the leave timer; 0x02 after 1001 ms clears the hazard
// and starts the turn delay.
void without_rear(TriggerState& s, uint8_t t, uint32_t now) {
  McuSignals& m = Mcu();
  m.signal_flags = (uint8_t)((m.signal_flags & 0xF0) | 1);
  if ((t & (kLeft | kRight)) == (kLeft | kRight)) {
    s.turn_side = 0;
    s.hazard_time = s.activity_time = start_time(now);
    return;
  }
  if (!(t & (kLeft | kRight | kFurther))) {
    signals_off(s, now);
    return;
  }
  // a hazard masks single signals for a second
  if (s.hazard_time) {
    if (McuElapsed(now, s.hazard_time) <= kTriggerHold) {
      signals_off(s, now);
      return;
    }
    s.hazard_time = 0;
  }
  s.turn_started = 1;
  s.turn_start_time = start_time(now);
  save_3d_camera(s);
  // Both bits together have returned above, so left and right exclude each other here. The further
  // bit alone gives side 0.
  s.turn_side = (t & kLeft) ? 1 : (t & kRight) ? 2 : 0;
}

}  // namespace

TriggerState& Trigger() {
  static TriggerState s;
  return s;
}

void ResetTriggerState() { Trigger() = TriggerState{}; }

// Nothing is handled until a byte shows a right, left or rear bit. That first byte is cut to its
// low nibble; later ones of 0x80 and above are ignored. A result of 0 makes HandleMcuPacket clear
// trigger_owner.
int32_t HandleTriggerByte(uint8_t t) {
  TriggerState& s = Trigger();
  const uint8_t old_nibble = s.previous_nibble;
  // Stands before the arming and range checks, so the factory test gets every byte.
  report_to_factory(t);
  if (!s.armed) {
    if (!(t & (kRight | kLeft | kRear))) return 0;
    s.armed = 1;
    t &= 0x0F;
  } else if (t >= 0x80) {
    return 0;
  }
  const uint32_t now = McuNow();
  // In gear R the byte changes no view: both turn bits, or none of the three upper-case side bits,
  // only restart the leave timer, and previous_nibble keeps its value.
  if (Mcu().gear_index == 1) {
    if ((t & (kLeft | kRight)) == (kLeft | kRight) || !(t & (kLeft | kRight | kFurther)))
      s.activity_time = start_time(now);
    return 0;
  }
  if (t & kRear) {
    // Only the edge starts the view: 0x04 after 0x00 does, a repeated 0x04 does not. Otherwise the
    // repeat would save the rear view over the view to return to.
    if (!(old_nibble & kRear)) start_rear_view(s);
  } else {
    without_rear(s, t, now);
  }
  s.previous_nibble = t & 0x0F;
  return s.turn_started;
}

// The leave timer is handled first, so when both run out in one frame, the signal view and its
// "on" frames come last.
void RunTriggerTimers() {
  TriggerState& s = Trigger();
  const uint32_t now = McuNow();
  if (s.activity_time && McuElapsed(now, s.activity_time) > kTriggerHold) {
    s.activity_time = 0;
    LeaveTriggerViewV1();
    SendViewActiveState(0);
    if (s.hazard_time) {
      if (McuElapsed(now, s.hazard_time) <= kTriggerHold && Mcu().turn_active) {
        LeaveTriggerViewV1();
        SendViewActiveState(0);
      } else if (McuElapsed(now, s.hazard_time) > kTriggerHold) {
        s.hazard_time = 0;
      }
    }
  }
  if (s.turn_start_time && McuElapsed(now, s.turn_start_time) > kTurnDelay) {
    if (FirstViewOps().select_signal_view) FirstViewOps().select_signal_view();
    SendViewActiveState(1);
    s.turn_start_time = 0;
  }
}

void SendViewActiveState(uint8_t on) {
  const uint8_t command[4] = {'C', 0x00, 0x01, on};
  send_command_packet(command, 1);
  QueueKrvnStateCommand(on);
  uint8_t pm[5] = {0x2E, 0x83, 0x01, on, 0};
  // Covers the three bytes after 0x2E, so it is worked out once they are set.
  pm[4] = packet_checksum(pm + 1, 3, kFramingPm);
  SerialPort(kPortPm).queue_send(pm, sizeof pm);
}
