// The MCU's messages: the device message source fed by the T7 port, the once-a-frame poll and
// the handlers of the T7 commands.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "driver/korvana.h"
#include "driver/qvsvm_factory_first.h"
#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_core.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_first.h"

namespace {

// One mutex guards both the queue and the count. The count covers packets refused for their length
// as well as messages pushed out of a full queue.
struct McuSource {
  std::mutex mutex;
  std::deque<McuMessage> queue;
  size_t dropped = 0;
};
McuSource& Source() {
  static McuSource s;
  return s;
}

void put(const McuMessage& m) {
  McuSource& s = Source();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.queue.size() >= kMcuQueueLimit) {
    s.queue.pop_front();
    ++s.dropped;
  }
  s.queue.push_back(m);
}

void t7_packet(uint8_t /*first*/, const uint8_t* third, int size, uint32_t framing) {
  // The pointer is to the packet's third byte, so two steps back lies the 0xFA start byte that
  // McuSourcePutPacket checks. Those two bytes must still be readable in the port's buffer.
  if (framing == kFramingT7 && third) McuSourcePutPacket(third - 2, size);
}

uint32_t (*g_clock)() = nullptr;

// The input message type of the turn signals.
constexpr uint8_t kInputTurnSignal = 58;

// The record bounds what each command may read: the payload's own length within the record.
bool payload_holds(const McuMessage& m, int bytes) {
  // The two-byte length field can claim up to 65535 bytes, so it is also held to the 15 a record
  // stores.
  return m.payload_length() <= McuMessage::kPayloadMax && m.payload_length() >= bytes;
}

void handle_can_packet(const McuMessage& m) {
  const uint8_t* p = m.payload();
  const int n = m.payload_length();
  // identifier, flags and length, then as many data bytes as the length says and the payload holds
  if (!payload_holds(m, 6) || p[5] > n - 6 || p[5] > (int)sizeof(CanFrameRecord::data)) return;
  CanFrameRecord frame;
  // High byte first: 00 00 05 2A gives 0x52A. A payload of 15 bytes leaves at most 9 data bytes
  // after the 6 header bytes, which fits the frame's 10.
  frame.id = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  frame.flags = p[4];
  frame.length = p[5];
  memcpy(frame.data, p + 6, frame.length);
  TQVSVM* core = FirstView().core;
  if (core && core->switches.can_module) DecodeCanFrame(frame);
}

// The MCU's answer to a CAN filter setting, compared with the reference from its length field to
// the end of its payload.
void check_can_filter_echo(const McuMessage& m) {
  const uint8_t* ref = CanFilterReference();
  const int length = m.payload_length();
  if (length != (ref[1] << 8 | ref[2]) || length > McuMessage::kPayloadMax) return;
  uint8_t echo[140] = {};
  // Copies the command, both length bytes and the payload: at length 15 that is 18 bytes, just
  // what the 20-byte record holds from byte 2 on. The comparison starts at index 1 and so leaves
  // the command byte out.
  memcpy(echo, m.bytes + 2, (size_t)length + 3);
  const int differ = memcmp(echo + 1, ref + 1, (size_t)length + 2);
  if (differ == 0) {
    printf("compare: %d\n", 0);
  } else {
    // The echo is memcmp's first argument, so 1 means the echo is the smaller of the two and -1
    // the larger.
    printf("compare: %d\n", differ < 0 ? 1 : -1);
    printf("Failed CAN filter setting.\n");
    for (int i = 1; i <= length + 2; ++i) printf("i%d,t0x%x,r0x%x ", i, ref[i], echo[i]);
  }
  fflush(stdout);
}

}  // namespace

// --- the source ---

void AttachMcuSource(korvana_port* port) {
  if (port) port->callback = t7_packet;
}

// Seven bytes are a frame without payload: two header bytes, the command, two length bytes, the
// checksum and the end byte. A short packet or a wrong start byte is ignored uncounted; a length
// that passes 15 or disagrees with size adds to the dropped count.
void McuSourcePutPacket(const uint8_t* packet, int size) {
  if (!packet || size < 7 || packet[0] != kMcuPacket) return;
  const int payload = packet[3] << 8 | packet[4];
  if (payload > McuMessage::kPayloadMax || payload + 7 != size) {
    std::lock_guard<std::mutex> lock(Source().mutex);
    ++Source().dropped;
    return;
  }
  McuMessage m;
  // A 15-byte payload makes a packet of 22 bytes. The copy stops at 20, which cuts off only the
  // checksum and the end byte.
  memcpy(m.bytes, packet, (size_t)std::min(size, McuMessage::kSize));
  put(m);
}

void McuSourcePutInput(const uint8_t* message, size_t length) {
  if (!message) return;
  McuMessage m;
  m.bytes[0] = kMcuInput;
  // The message starts at byte 2, so its type byte lands at bytes[3], where PollMcuMessage looks
  // for it. A longer message is cut to 18 bytes, and a shorter one is followed by zeros.
  memcpy(m.bytes + 2, message, std::min(length, (size_t)McuMessage::kSize - 2));
  put(m);
}

bool McuSourceTake(McuMessage* out) {
  McuSource& s = Source();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.queue.empty()) return false;
  *out = s.queue.front();
  s.queue.pop_front();
  return true;
}

size_t McuSourcePending() {
  std::lock_guard<std::mutex> lock(Source().mutex);
  return Source().queue.size();
}

size_t McuSourceDropped() {
  std::lock_guard<std::mutex> lock(Source().mutex);
  return Source().dropped;
}

void McuSourceClear() {
  std::lock_guard<std::mutex> lock(Source().mutex);
  Source().queue.clear();
  Source().dropped = 0;
}

void SetMcuClock(uint32_t (*clock)()) { g_clock = clock; }
uint32_t McuNow() { return g_clock ? g_clock() : tick_now(); }
// The unsigned subtraction wraps with the clock: from 0xFFFFFFF0 to 0x10 gives 32.
int32_t McuElapsed(uint32_t now, uint32_t then) { return (int32_t)(now - then); }

// --- state ---

McuSignals& Mcu() {
  static McuSignals s;
  return s;
}

void ResetMcuSignals() { Mcu() = McuSignals{}; }

// Clears the whole record, then puts back the two values that do not come from CAN frames: the
// owner flag of command '7' and the version text of command 'H'. A field added to McuSignals is
// cleared too unless it is saved here.
void ClearDecodedCanState() {
  McuSignals& s = Mcu();
  const uint8_t owner = s.trigger_owner;
  char version[sizeof s.version];
  memcpy(version, s.version, sizeof version);
  s = McuSignals{};
  s.trigger_owner = owner;
  memcpy(s.version, version, sizeof version);
}

uint8_t* CanFilterReference() {
  static uint8_t reference[140] = {};
  return reference;
}

// --- poll and handlers ---

void PollMcuMessage() {
  McuMessage m;
  // Only one message is taken per call, so a burst is worked off over the following polls while
  // the rest waits in the queue.
  if (!McuSourceTake(&m)) return;
  if (m.bytes[0] == kMcuPacket) {
    HandleMcuPacket(m);
  } else if (m.bytes[0] == kMcuInput) {
    // while the MCU reports the turn signals, the input messages' ones are not taken
    if (Mcu().trigger_owner && m.bytes[3] == kInputTurnSignal) return;
    if (FirstViewOps().dispatch_input) FirstViewOps().dispatch_input(m.bytes + 2, McuMessage::kSize - 2);
  }
}

void HandleMcuPacket(const McuMessage& m) {
  const uint8_t* p = m.payload();
  McuSignals& s = Mcu();
  switch (m.command()) {
    case '7':
      if (!payload_holds(m, 1)) return;
      // The flag follows the result of the latest trigger byte. A 0 lets PollMcuMessage pass on
      // turn signals from input messages again.
      s.trigger_owner = HandleTriggerByte(p[0]) >= 1 ? 1 : 0;
      break;
    case '8':
      handle_can_packet(m);
      break;
    case 'H':
      // The parts are printed in hexadecimal: the bytes 1, 10 and 16 give 1.a.10. A shorter
      // payload leaves the old text.
      if (payload_holds(m, 3)) snprintf(s.version, sizeof s.version, "%x.%x.%x", p[0], p[1], p[2]);
      break;
    case 'I':
      if (payload_holds(m, 4)) HandleMcuKeyCode(m);
      break;
    case 'Q':
      if (!payload_holds(m, 1)) return;
      // The sum is cut back to one byte, so 0xFF prints as 0x0.
      printf("CAN status : 0x%x.\n", (uint8_t)(p[0] + 1));
      fflush(stdout);
      break;
    case 'S':
      check_can_filter_echo(m);
      break;
    default:
      break;
  }
}

void HandleMcuKeyCode(const McuMessage& m) {
  if (!payload_holds(m, 4)) return;
  // The code is in the third and fourth payload bytes, high byte first: 0x01 and 0xFE give 0x01FE,
  // which is key 1.
  const uint16_t code = (uint16_t)(m.payload()[2] << 8 | m.payload()[3]);
  // Comes before the code is looked up, so even a code without a key passes the factory test's jog
  // wheel item.
  if (FactoryModeBase* mode = CoreFactoryMode(FirstView().core)) mode->KeyEvent(3);
  int32_t key = -1;
  switch (code) {
    case 0x01FE:
      key = 1;
      break;
    case 0x31CE:
      key = 2;
      break;
    case 0x20DE:
    case 0x817E:
      key = 3;
      break;
    case 0x609E:
    case 0xB14E:
      key = 4;
      break;
    case 0xA15E:
      key = 0;
      break;
    case 0x21DE:
    case 0xA05E:
      key = 161;
      break;
    case 0x40BE:
      SendViewActiveState(0);
      return;
    default:
      return;
  }
  const FirstViewHooks& ops = FirstViewOps();
  // A key is passed on only in UI styles 1 and 2, and only when that style's hook is set.
  if (UiStyle() == 1 && ops.key_event_style1) ops.key_event_style1(key);
  if (UiStyle() == 2 && ops.key_event_style2) ops.key_event_style2(key);
}
