/*
 * Sends and receives framed packets on five serial links that differ in framing and speed. Each
 * process call writes the port's send queue, reads into its receive buffer and lets take_packets
 * search out valid packets, which go to the port's callback or are printed. The framing code picks
 * start byte, length field and checksum rule in the small helpers, so a new framing means going
 * through all of them. Queuing works on a closed port too, but nothing is sent until it is open.
 */
#include "driver/korvana.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/comport.h"
#include "qvx/qvx_core.h"
#include "system/qvx_system.h"

namespace {

// The order must match kPortKrvn1 to kPortT7, since SerialPort uses them directly as indices.
korvana_port g_ports[5] = {{kFramingKrvn, 115200},
                           {kFramingKrvn, 115200},
                           {kFramingPm, 115200},
                           {kFramingExpm, 115200},
                           {kFramingT7, 921600}};

bool known_framing(uint32_t f) {
  return f == kFramingKrvn || f == kFramingT7 || f == kFramingPm || f == kFramingExpm;
}

// Bytes a candidate needs before its size is known.
int header_size(uint32_t f) { return f == kFramingT7 ? 4 : 3; }
int length_field_end(uint32_t f) { return f == kFramingT7 ? 5 : f == kFramingKrvn ? 2 : 3; }
// -1 means that any byte may start a packet, as a KRVN packet begins with its id.
int start_byte(uint32_t f) { return f == kFramingT7 ? 0xFA : f == kFramingKrvn ? -1 : 0x2E; }

int length_value(const uint8_t* p, uint32_t f) {
  if (f == kFramingKrvn) return p[1];
  if (f == kFramingT7) return p[3] << 8 | p[4];
  return p[2];
}

// Where the checksum's bytes start and how many there are, for a packet of that size.
void checksum_span(uint32_t f, int size, int* first, int* count) {
  // The 7-byte KRVN state command gives first 2 and count 4, with its checksum at offset 6. A T7
  // packet without payload gives first 2 and count 3, with its checksum at offset 5.
  if (f == kFramingKrvn) {
    *first = 2, *count = size - 3;
  } else if (f == kFramingT7) {
    *first = 2, *count = size - 4;
  } else {
    *first = 1, *count = size - 2;
  }
}
int checksum_offset(uint32_t f, int size) { return f == kFramingT7 ? size - 2 : size - 1; }

// A start byte may be dropped on kImpossible but must wait for more input on kIncomplete; only
// kValid sets a size.
enum class Candidate { kImpossible, kIncomplete, kValid };

// What the bytes from a start position can still become, given the avail bytes there.
Candidate classify(const uint8_t* p, int avail, uint32_t f, int* size_out) {
  if (!known_framing(f)) return Candidate::kImpossible;
  if (avail <= 0) return Candidate::kIncomplete;
  const int start = start_byte(f);
  if (start >= 0 && p[0] != start) return Candidate::kImpossible;
  if (avail < length_field_end(f)) return Candidate::kIncomplete;
  // The KRVN length counts the checksum, so it is at least 1; zero would make the checksum span -1
  // bytes long.
  if (f == kFramingKrvn && p[1] == 0) return Candidate::kImpossible;
  const int size = packet_size(p, f);
  // A packet larger than the receive buffer could never be held whole.
  if (size > kKorvanaBufferSize) return Candidate::kImpossible;
  if (size > avail) return Candidate::kIncomplete;
  int first, count;
  checksum_span(f, size, &first, &count);
  if (packet_checksum(p + first, count, f) != p[checksum_offset(f, size)]) return Candidate::kImpossible;
  *size_out = size;
  return Candidate::kValid;
}

}  // namespace

int packet_size(const uint8_t* p, uint32_t f) {
  if (f == kFramingKrvn) return length_value(p, f) + 2;
  if (f == kFramingT7) return length_value(p, f) + 7;
  if (f == kFramingPm || f == kFramingExpm) return length_value(p, f) + 4;
  return 0;
}

// The sum wraps at 256 before the framing's last step: a total of 0x1C8 leaves 0xC8, which T7 cuts
// to 0x48 and PM and EXPM invert to 0x37.
uint8_t packet_checksum(const uint8_t* bytes, int count, uint32_t f) {
  uint8_t sum = 0;
  for (int i = 0; i < count; ++i) sum = (uint8_t)(sum + bytes[i]);
  if (f == kFramingT7) return sum & 0x7F;
  if (f == kFramingPm || f == kFramingExpm) return sum ^ 0xFF;
  return sum;
}

int search_packet(const uint8_t* bytes, int count, uint32_t f) {
  if (!known_framing(f)) {
    QVX_LOG('!', "worng input ");
    return -1;
  }
  const int h = header_size(f);
  const int positions = std::max(count - h, 0);
  for (int p = 0; p < positions; ++p) {
    int size = 0;
    if (classify(bytes + p, count - p, f, &size) == Candidate::kValid) return p;
  }
  // The extra 1 keeps the answer negative even when no position was examined; 10 KRVN bytes
  // without a packet give -8.
  return -(positions + 1);
}

int format_packet(char* out, size_t size, const uint8_t* packet, int psize, uint32_t f) {
  // The KRVN reading (command, parameters, checksum) for every framing, kept to the packet's
  // own bytes: a length field that claims more than the packet holds is cut to it.
  int net = (uint8_t)(length_value(packet, f) - 1);
  // This also brings down a zero length, which the cast turned into 255, so q[net] lies no further
  // than the packet's last byte.
  net = std::min(net, psize - 3);
  const uint8_t* q = packet + 2;
  const uint8_t computed = packet_checksum(q, net, f);
  size_t n = 0;
  // snprintf answers the length it wanted, so n is capped at size to keep size - n from wrapping.
  // A line cut short answers size itself.
  auto add = [&](int w) { n = std::min(size, n + (size_t)std::max(w, 0)); };
  add(snprintf(out + n, size - n, "%sid=0x%02x, net_l=%d, cmd=0x%02x params=",
               computed == q[net] ? "  " : "X ", packet[0], net, q[0]));
  for (int i = 1; i < net; ++i) add(snprintf(out + n, size - n, "%02x ", q[i]));
  add(snprintf(out + n, size - n, "cs=0x%02x(0x%02x)\n", q[net], computed));
  return (int)n;
}

korvana_port& SerialPort(int which) { return g_ports[which]; }

// Length 0x05 covers four data bytes and the checksum. State 1 sums to 0x12 + 0x25 + 0x01 + 0x00 =
// 0x38.
void QueueKrvnStateCommand(uint8_t state) {
  uint8_t command[7] = {0x94, 0x05, 0x12, 0x25, state, 0x00, 0};
  command[6] = packet_checksum(command + 2, 4, kFramingKrvn);
  SerialPort(kPortKrvn1).queue_send(command, sizeof command);
  SerialPort(kPortKrvn2).queue_send(command, sizeof command);
}

// Unlike close_port this keeps the send queues, so bytes still waiting go out after a later open.
void CloseSerialPorts() {
  for (korvana_port& p : g_ports)
    if (p.is_open) {
      close_comport(p.index);
      p.index = -1;
      p.is_open = 0;
    }
}

// An open port is closed first, because the COM layer refuses an index already in use. Queued and
// received bytes are kept.
int korvana_port::open(const char* name) {
  if (is_open) {
    close_comport(index);
    index = -1;
    is_open = 0;
  }
  char path[24];
  snprintf(path, sizeof path, "\\\\.\\%.16s", name ? name : "");
  index = comport_head_unit_index(name);
  if (index < 0) index = comport_index(path);
  if (index < 0) {
    QVX_LOG('!', "Cannot find port number from device name %s", name ? name : "");
    return 0;
  }
  if (open_comport(index, (uint32_t)baud, "8N1") != 0) {
    QVX_LOG('!', "Cannot open %d port", index + 1);
    index = -1;
    return -1;
  }
  is_open = 1;
  return index;
}

void korvana_port::close_port() {
  if (is_open) close_comport(index);
  is_open = 0;
  index = -1;
  qv::rcm_free(&send_queue);
}

size_t korvana_port::queued() const { return (size_t)qv::rcm_length(send_queue); }

// Packets go out in the order queued. Null, empty or oversized input is dropped silently; the
// upper bound keeps the cast to int32_t exact.
void korvana_port::queue_send(const uint8_t* data, size_t length) {
  if (!data || length == 0 || length > (size_t)INT32_MAX) return;
  void* gap = qv::rcm_insert(&send_queue, qv::rcm_length(send_queue), (int32_t)length, 1);
  if (gap) memcpy(gap, data, length);
}

namespace {

// The size counts from the packet's first byte, so a callback has only size - 2 bytes from its
// pointer on. That pointer leads into the receive buffer, whose content moves afterwards, so data
// to be kept must be copied.
void hand_on(const korvana_port& port, const uint8_t* packet, int size) {
  if (port.callback) {
    port.callback(packet[0], packet + 2, size, port.framing);
    return;
  }
  char line[1024];
  format_packet(line, sizeof line, packet, size, port.framing);
  fputs(line, stdout);
  fflush(stdout);
}

// Packets out of the receive buffer, then the bytes that can start no packet; what may still
// become one moves to the front.
void take_packets(korvana_port* port) {
  int offset = 0;
  for (;;) {
    // A valid packet further on wins over an unfinished candidate before it, whose bytes are
    // skipped.
    const int found = search_packet(port->buffer + offset, port->count - offset, port->framing);
    if (found < 0) break;
    const int size = packet_size(port->buffer + offset + found, port->framing);
    hand_on(*port, port->buffer + offset + found, size);
    offset += found + size;
  }
  for (;;) {
    int size = 0;
    while (offset < port->count && classify(port->buffer + offset, port->count - offset, port->framing,
                                            &size) == Candidate::kImpossible)
      ++offset;
    // A full buffer leaves no room for the rest of a packet: its oldest byte goes.
    if (offset > 0 || port->count < kKorvanaBufferSize) break;
    // The loop then runs again from the next byte. This leaves room in the buffer on return,
    // without which the port could read nothing more.
    offset = 1;
  }
  port->count -= offset;
  if (port->count > 0 && offset > 0) memmove(port->buffer, port->buffer + offset, (size_t)port->count);
}

}  // namespace

int korvana_port::receive(const uint8_t* data, int length) {
  const int n = std::max(0, std::min(length, kKorvanaBufferSize - count));
  if (n > 0) memcpy(buffer + count, data, (size_t)n);
  count += n;
  take_packets(this);
  return n;
}

void korvana_port::process() {
  if (!is_open) return;
  const int32_t pending = qv::rcm_length(send_queue);
  if (pending > 0) {
    // A failed or zero write leaves the queue for the next call. With 7 bytes pending and 3
    // written, the last 4 move to the front and the queue shrinks to 4.
    const long written = comport_write(index, send_queue, (size_t)pending);
    if (written < 0) {
      QVX_LOG('!', "Cannot send buffer");
    } else if (written >= pending) {
      qv::rcm_free(&send_queue);
    } else if (written > 0) {
      memmove(send_queue, send_queue + written, (size_t)(pending - written));
      qv::rcm_resize(&send_queue, pending - (int32_t)written, 1);
    }
  }
  // Reads straight behind the bytes kept from earlier calls, so a packet split over several reads
  // joins up.
  const long got = comport_read(index, buffer + count, (size_t)(kKorvanaBufferSize - count));
  if (got <= 0) return;
  count += (int32_t)got;
  take_packets(this);
}
