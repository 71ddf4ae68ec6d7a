/*
 * Keeps one process-wide table of serial ports that pairs each index with an open handle and the
 * control text last applied. Callers turn a name into an index, open it, then read, write and
 * close by that index. Opening builds the control text first, which checks rate and mode, and
 * hands the same text to the platform layer as settings. A handle of -1 marks a closed entry,
 * which reads and writes refuse.
 */
#include "driver/comport.h"

#include <cstdio>
#include <cstring>

#include "plat_serial.h"

namespace {

const uint32_t kBaudRates[] = {110,    300,    600,     1200,    2400,    4800,   9600,
                               19200,  38400,  57600,   115200,  128000,  256000, 460800,
                               500000, 921600, 1000000, 1500000, 2000000, 3000000};

// Indices 0 to 39 are the named ports; 40 to 42 are the head unit's links, which have no entry in
// names.
struct ComportTable {
  char names[kComportCount][16];
  int handles[kComportCount + kComportHeadUnitLinks];
  char control[kComportCount + kComportHeadUnitLinks][128];
  ComportTable() {
    for (int i = 0; i < kComportCount; ++i) snprintf(names[i], sizeof names[i], "\\\\.\\COM%d", i + 1);
    for (int i = 0; i < kComportCount + kComportHeadUnitLinks; ++i) {
      handles[i] = -1;
      control[i][0] = 0;
    }
  }
};

// Built on the first call, so static objects elsewhere can use it whatever the initialisation
// order.
ComportTable& table() {
  static ComportTable t;
  return t;
}

bool valid_index(int index) { return index >= 0 && index < kComportCount + kComportHeadUnitLinks; }

bool known_rate(uint32_t baud) {
  for (uint32_t r : kBaudRates)
    if (r == baud) return true;
  return false;
}

void print_line(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

}  // namespace

const char* comport_name(int index) {
  return index >= 0 && index < kComportCount ? table().names[index] : nullptr;
}

int comport_index(const char* path) {
  if (!path) return -1;
  for (int i = 0; i < kComportCount; ++i)
    if (strcmp(table().names[i], path) == 0) return i;
  return -1;
}

// Link numbers count from 1, so link 1 gives 40 + 1 - 1 = 40; open_comport reverses this sum.
int comport_head_unit_index(const char* name) {
  const int link = plat_serial_head_unit_number(name);
  return link > 0 && plat_serial_head_unit_present(link) ? kComportCount + link - 1 : -1;
}

bool comport_control_text(uint32_t baud, const char* mode, char* out, size_t size) {
  if (!known_rate(baud)) {
    print_line("invalid baudrate\n");
    return false;
  }
  char line[96];
  if (!mode || strlen(mode) != 3) {
    snprintf(line, sizeof line, "invalid mode \"%.32s\"\n", mode ? mode : "");
    print_line(line);
    return false;
  }
  if (mode[0] < '5' || mode[0] > '8') {
    snprintf(line, sizeof line, "invalid number of data-bits '%c'\n", mode[0]);
    print_line(line);
    return false;
  }
  const char* parity = strchr("NnEeOo", mode[1]);
  if (!mode[1] || !parity) {
    snprintf(line, sizeof line, "invalid parity '%c'\n", mode[1]);
    print_line(line);
    return false;
  }
  if (mode[2] != '1' && mode[2] != '2') {
    snprintf(line, sizeof line, "invalid number of stop bits '%c'\n", mode[2]);
    print_line(line);
    return false;
  }
  // Setting bit 0x20 makes an ASCII capital small: 'N' is 0x4E and becomes 0x6E, 'n'.
  const char lower = (char)(*parity | 0x20);
  int n = snprintf(out, size, "baud=%u data=%c parity=%c stop=%c xon=off to=off odsr=off dtr=on rts=on", baud,
                   mode[0], lower, mode[2]);
  // snprintf answers the length the whole text needs, so a text cut short by a small buffer counts
  // as failure, with nothing printed.
  return n > 0 && (size_t)n < size;
}

int open_comport(int index, uint32_t baud, const char* mode) {
  if (!valid_index(index)) {
    print_line("illegal comport number\n");
    return 1;
  }
  ComportTable& t = table();
  char text[128];
  // Done before the device is touched, so a bad rate or mode never opens the port.
  if (!comport_control_text(baud, mode, text, sizeof text)) return 1;
  // Ports open exclusively: an entry that holds a handle is in use.
  const int fd = comport_is_open(index)  ? -1
                 : index < kComportCount ? plat_serial_open(index + 1)
                                         : plat_serial_open_head_unit(index - kComportCount + 1);
  if (fd < 0) {
    print_line("unable to open comport\n");
    return 1;
  }
  plat_serial_settings settings;
  const char* failure = nullptr;
  if (!plat_serial_parse_control_text(text, &settings))
    failure = "unable to set comport dcb settings\n";
  else if (!plat_serial_apply(fd, settings))
    failure = "unable to set comport cfg settings\n";
  else if (!plat_serial_set_nonblocking(fd))
    failure = "unable to set comport time-out settings\n";
  // The table takes the handle only after all three steps succeed, so a failure must close fd here
  // or nothing would hold it any more.
  if (failure) {
    print_line(failure);
    plat_serial_close(fd);
    return 1;
  }
  t.handles[index] = fd;
  snprintf(t.control[index], sizeof t.control[index], "%s", text);
  return 0;
}

bool comport_is_open(int index) { return valid_index(index) && table().handles[index] >= 0; }

// The text outlives close_comport, which resets only the handle.
const char* comport_last_control_text(int index) { return valid_index(index) ? table().control[index] : ""; }

long comport_read(int index, uint8_t* buffer, size_t size) {
  if (!comport_is_open(index)) return -1;
  return plat_serial_read(table().handles[index], buffer, size);
}

long comport_write(int index, const uint8_t* data, size_t size) {
  if (!comport_is_open(index)) return -1;
  return plat_serial_write(table().handles[index], data, size);
}

// The reset to -1 makes a second close do nothing and lets the index be opened again.
void close_comport(int index) {
  if (!comport_is_open(index)) return;
  plat_serial_close(table().handles[index]);
  table().handles[index] = -1;
}
