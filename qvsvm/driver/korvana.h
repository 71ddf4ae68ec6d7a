#pragma once
// The serial links of the core: one port object per link with a 512-byte receive buffer and a
// send queue, serviced once a frame. `process` sends what is queued, reads what has arrived
// and hands on every complete packet of the link's framing:
//   KRVN  id, length L (1..255), L - 1 data bytes, checksum (sum of the data)       L + 2 bytes
//   T7    0xFA, x, command, length N (16 bits, high first), payload, checksum
//         (sum of command, length and payload, AND 0x7F), end byte (not checked)  N + 7 bytes
//   PM,   0x2E, x, length N, payload, checksum (sum of x, length and payload,
//   EXPM  XOR 0xFF)                                                               N + 4 bytes
// Received bytes are dropped only where no packet can start: a wrong start byte, a length no
// packet of the framing can have, or a complete candidate with a wrong checksum. A packet that
// arrives over several reads is found once its last byte is in; a full buffer that holds no
// packet lets go of its oldest bytes.
//
// On the PC a link opens a COM table entry ("\\.\COM1" to "\\.\COM40"); the head unit's names
// ("ttyAMA1" to "ttyAMA3") open their device when there is one (platform/serial), and otherwise
// stay closed, as on a PC.
#include <cstddef>
#include <cstdint>

// Framing codes: the name's characters, blank-padded to four bytes.
constexpr uint32_t korvana_fourcc(const char (&name)[5]) {
  return (uint32_t)(uint8_t)name[0] | (uint32_t)(uint8_t)name[1] << 8 | (uint32_t)(uint8_t)name[2] << 16 |
         (uint32_t)(uint8_t)name[3] << 24;
}
constexpr uint32_t kFramingKrvn = korvana_fourcc("KRVN");
constexpr uint32_t kFramingT7 = korvana_fourcc("T7  ");
constexpr uint32_t kFramingPm = korvana_fourcc("PM  ");
constexpr uint32_t kFramingExpm = korvana_fourcc("EXPM");

constexpr int kKorvanaBufferSize = 512;
// What start-up queues on the T7 link: command 'H' with an empty payload.
constexpr uint8_t kT7StartFrame[7] = {0xFA, 0x01, 0x48, 0x00, 0x00, 0x48, 0xFE};

// (first byte, the packet's third byte, packet size, framing code)
typedef void (*korvana_packet_fn)(uint8_t first, const uint8_t* third, int size, uint32_t framing);

struct korvana_port {
  int32_t index = -1;  // COM table index, -1 when closed
  uint8_t buffer[kKorvanaBufferSize] = {};
  int32_t count = 0;  // bytes in the receive buffer
  uint8_t is_open = 0;
  uint8_t* send_queue = nullptr;  // rcm byte array, null when empty
  int32_t baud;
  uint32_t framing;
  korvana_packet_fn callback = nullptr;

  korvana_port(uint32_t framing_code, int32_t baud_rate) : baud(baud_rate), framing(framing_code) {}
  ~korvana_port() { close_port(); }
  korvana_port(const korvana_port&) = delete;
  korvana_port& operator=(const korvana_port&) = delete;

  // The COM table index when opened, -1 when the port did not open, 0 when the name is not a
  // COM table entry.
  int open(const char* name);
  // Closes the handle when open and releases the send queue.
  void close_port();
  // Per frame: sends what is queued, reads what arrived, hands on the packets. Nothing while
  // closed.
  void process();
  // Appends a packet to the send queue; the next process sends it.
  void queue_send(const uint8_t* data, size_t length);
  size_t queued() const;
  // Moves bytes into the receive buffer as a read would (as many as fit) and hands on the
  // packets they complete; answers the bytes taken. process() reads through it.
  int receive(const uint8_t* data, int length);
};

// Offset of the first complete, valid packet, else -(k + 1) with k the start positions
// examined (count minus the framing's minimum header, or 0).
int search_packet(const uint8_t* bytes, int count, uint32_t framing);
// The framing's 8-bit checksum of count bytes.
uint8_t packet_checksum(const uint8_t* bytes, int count, uint32_t framing);
// Size of the packet starting at bytes by its framing's length field (count must cover the
// header); 0 for an unknown framing.
int packet_size(const uint8_t* bytes, uint32_t framing);
// The line process prints for a packet without a callback.
int format_packet(char* out, size_t size, const uint8_t* packet, int packet_size, uint32_t framing);

// The five port objects of the process, by their order of service.
enum : int { kPortKrvn1 = 0, kPortKrvn2, kPortPm, kPortExpm, kPortT7 };
korvana_port& SerialPort(int which);
void CloseSerialPorts();
// The state command of the KRVN units on both KRVN ports' send queues: 0x94 0x05 0x12 0x25
// state 0x00 and the sum of the four bytes from 0x12.
void QueueKrvnStateCommand(uint8_t state);
