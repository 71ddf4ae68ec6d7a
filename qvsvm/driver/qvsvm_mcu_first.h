#pragma once
// The first build's link to the vehicle microcontroller (the MCU) over the T7 serial link:
// the device message source, the once-a-frame poll, the packet handlers, the decoding of
// forwarded CAN frames into the vehicle status, the trigger inputs with their timers, and the
// frames that announce a surround view on screen. Loop thread.
//
// Packets reach the handlers only framed and checksum-checked (the T7 port's search finds
// them); a packet whose payload does not fit a message record, or is shorter than what its
// command reads, changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

class TQVSVM;
struct korvana_port;

// One message of the device message source: byte 0 the kind (0xFA a T7 packet, 0x98 an input
// message, anything else none); for a packet bytes 1 to 4 are 0x01, the command and the
// big-endian payload length, then at most 15 payload bytes.
struct McuMessage {
  static constexpr int kSize = 20, kPayloadMax = 15;
  uint8_t bytes[kSize] = {};
  uint8_t command() const { return bytes[2]; }
  int payload_length() const { return bytes[3] << 8 | bytes[4]; }
  const uint8_t* payload() const { return bytes + 5; }
};
constexpr uint8_t kMcuPacket = 0xFA, kMcuInput = 0x98;

// --- the device message source: a bounded queue, one message taken per poll ---
constexpr size_t kMcuQueueLimit = 64;
// The T7 port hands each packet its search found to the source.
void AttachMcuSource(korvana_port* port);
// A whole T7 packet as the port found it; one whose payload passes 15 bytes is dropped. The
// oldest message goes when the queue is full.
void McuSourcePutPacket(const uint8_t* packet, int size);
// An input message (type at byte 1); it has no wire form, only this hook feeds it.
void McuSourcePutInput(const uint8_t* message, size_t length);
bool McuSourceTake(McuMessage* out);
size_t McuSourcePending();
size_t McuSourceDropped();
void McuSourceClear();

// The millisecond clock of the trigger times (tick_now by default; null restores it).
void SetMcuClock(uint32_t (*clock)());
uint32_t McuNow();
// Milliseconds from then to now, by signed difference (the tick wraps).
int32_t McuElapsed(uint32_t now, uint32_t then);

// The first build's device frame step: the view state once per core, one message, the trigger
// timers. The core's end lets go of what the link holds of it.
void RunDeviceLinkFrameV1(TQVSVM* core);
void EndDeviceLinkV1(TQVSVM* core);

// --- the poll and the handlers ---
void PollMcuMessage();
void HandleMcuPacket(const McuMessage& m);
int32_t HandleTriggerByte(uint8_t t);
void HandleMcuKeyCode(const McuMessage& m);
void SendViewActiveState(uint8_t on);
// The trigger timers, once a frame.
void RunTriggerTimers();

// A forwarded CAN frame.
struct CanFrameRecord {
  uint32_t id = 0;
  uint8_t flags = 0;
  uint8_t length = 0;
  uint8_t data[10] = {};
};
void DecodeCanFrame(const CanFrameRecord& frame);

// What the decoder and the handlers keep, process-wide, zero at start.
struct McuSignals {
  int32_t gear_index = 0;    // 0 P, 1 R, 2 N, 3 D
  uint8_t signal_flags = 0;  // low nibble gear one-hot, high nibble turn state
  uint8_t turn_active = 0;
  uint8_t wheel_previous[4] = {}, wheel_current[4] = {};
  float wheel_rate[4] = {};
  uint8_t pdc_level[12] = {}, pdc_previous[12] = {};
  int32_t pdc_zone[8] = {};
  uint8_t gear_code_52a = 0, gear_code_59b = 0;
  uint8_t gear_repeat = 0;
  uint8_t trigger_owner = 0;  // the MCU reports the turn signals
  char version[32] = "DIDNT CALL VERSION file";
};
McuSignals& Mcu();
// Back to the start values (the version text included).
void ResetMcuSignals();
// Clears the decoded CAN values only.
void ClearDecodedCanState();

struct TriggerState {
  uint8_t previous_nibble = 0;
  uint8_t armed = 0;
  uint8_t turn_side = 0;                                             // 0 none, 1 left, 2 right
  uint32_t activity_time = 0, hazard_time = 0, turn_start_time = 0;  // 0: not running
  int32_t turn_started = 0;
  int32_t saved_view = 0;
  bool saved_clock_view = false;
  float saved_eye[4] = {}, saved_target[4] = {};
  int32_t state = 0;  // 1 during the rear trigger view, 4 after a trigger view ended
};
TriggerState& Trigger();
void ResetTriggerState();

// The CAN filter reference an 'S' reply is compared with (never filled: all zero).
uint8_t* CanFilterReference();
