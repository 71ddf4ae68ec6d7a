#pragma once
// The serial links of the core: one port object per link with its send queue, serviced once a
// frame. On the PC a link opens a COM table entry ("\\.\COM1" to "\\.\COM40"); the device
// names of the head unit are not in that table, so those links stay closed here.
#include <cstddef>
#include <cstdint>
#include <vector>

class korvana_port {
 public:
  korvana_port(int framing, int baud) : framing_(framing), baud_(baud) {}
  // The COM table index when opened, -1 when the port did not open, 0 when the name is not a
  // COM table entry.
  int open(const char* name);
  void close_port();
  // Per frame: sends what is queued, reads what arrived. Nothing while closed.
  void process();
  void queue_send(const uint8_t* data, size_t length);
  bool is_open() const { return open_; }
  size_t queued() const { return send_queue_.size(); }

 private:
  int framing_;
  int baud_;
  int index_ = -1;
  bool open_ = false;
  std::vector<uint8_t> send_queue_;
};

// The five port objects of the process, by their order of service.
enum : int { kPortKrvn1 = 0, kPortKrvn2, kPortPm, kPortExpm, kPortT7 };
korvana_port& SerialPort(int which);
void CloseSerialPorts();
