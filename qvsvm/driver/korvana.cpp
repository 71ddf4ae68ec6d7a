#include "driver/korvana.h"

#include <cstdio>
#include <cstring>

#include "system/qvx_system.h"

namespace {

enum Framing { kKrvn, kT7, kPm, kExpm };

korvana_port g_ports[5] = {{kKrvn, 115200}, {kKrvn, 115200}, {kPm, 115200}, {kExpm, 115200}, {kT7, 921600}};

// Index of "\\.\COM1" .. "\\.\COM40" for the path, -1 when it is none of them.
int com_table_index(const char* path) {
  for (int i = 0; i < 40; ++i) {
    char entry[16];
    snprintf(entry, sizeof entry, "\\\\.\\COM%d", i + 1);
    if (strcmp(entry, path) == 0) return i;
  }
  return -1;
}

}  // namespace

korvana_port& SerialPort(int which) { return g_ports[which]; }

void CloseSerialPorts() {
  for (korvana_port& p : g_ports)
    if (p.is_open()) p.close_port();
}

int korvana_port::open(const char* name) {
  if (open_) close_port();
  char path[32];
  snprintf(path, sizeof path, "\\\\.\\%.16s", name ? name : "");
  index_ = com_table_index(path);
  if (index_ < 0) {
    QVX_LOG('!', "Cannot find port number from device name %s", name ? name : "");
    return 0;
  }
  // Opening a COM port of the desktop joins with the serial driver; until then it fails.
  printf("unable to open comport\n");
  QVX_LOG('!', "Cannot open %d port", index_ + 1);
  index_ = -1;
  return -1;
}

void korvana_port::close_port() {
  open_ = false;
  index_ = -1;
  send_queue_.clear();
}

void korvana_port::process() {
  if (!open_) return;
}

void korvana_port::queue_send(const uint8_t* data, size_t length) {
  if (data && length) send_queue_.insert(send_queue_.end(), data, data + length);
}
