#pragma once
// The desktop's serial ports ("\\.\COM1" to "\\.\COM40") over POSIX terminals.
//
// COM n opens the device path configured for it (plat_serial_set_device_path, else the
// environment's QVSVM_COM<n>), by default "/dev/ttyS<n-1>" joined to the device root (set by
// plat_serial_set_device_root, else QVSVM_DEVICE_ROOT; empty: the path as it stands). The port is opened
// exclusively (TIOCEXCL), only when the device exists, and set non-blocking; the line settings come from the
// desktop's device-control text ("baud=115200 data=8 parity=n stop=1 xon=off to=off odsr=off dtr=on rts=on").
// Rates without a termios constant (128000, 256000, ...) are set through Linux's custom-rate call.
#include <cstddef>
#include <cstdint>
#include <string>

// COM number (1..40) of a desktop port name such as "\\.\COM3" or "COM3"; 0 when it is none.
int plat_serial_com_number(const char* name);

// Device path of COM n: the configured one, else "/dev/ttyS<n-1>" under the device root; ""
// for a number outside 1..40.
std::string plat_serial_device_path(int com_number);
void plat_serial_set_device_path(int com_number, const char* path);  // null or "": back to the default
void plat_serial_set_device_root(const char* root);  // "": none; null: back to QVSVM_DEVICE_ROOT

// The head unit's links "ttyAMA1" to "ttyAMA3": link n opens the device path configured for it
// (plat_serial_set_head_unit_path, else the environment's QVSVM_TTYAMA<n>), else
// "/dev/ttyAMA<n>" under the device root, and only when that device exists (a PC has none, so
// the links stay closed there).
constexpr int kHeadUnitLinkCount = 3;
// Link number (1..3) of a head-unit name such as "ttyAMA2"; 0 when it is none.
int plat_serial_head_unit_number(const char* name);
// "" for a number outside 1..3.
std::string plat_serial_head_unit_path(int link);
void plat_serial_set_head_unit_path(int link, const char* path);  // null or "": back to the default
// Whether link n has a device to open.
bool plat_serial_head_unit_present(int link);
// As plat_serial_open, for head-unit link n.
int plat_serial_open_head_unit(int link);

// Line settings of a device-control text.
struct plat_serial_settings {
  uint32_t baud = 9600;
  int data_bits = 8;  // 5..8
  char parity = 'n';  // n, e, o, m, s
  int stop_bits = 1;  // 1 or 2
  bool xon = false;   // software flow control
  bool dtr = true, rts = true;
};
// False for a text that is not a list of known key=value words with valid values.
bool plat_serial_parse_control_text(const char* text, plat_serial_settings* out);

// -1 when the device does not exist, is in use, or is not a terminal (errno tells).
int plat_serial_open(int com_number);
bool plat_serial_apply(int fd, const plat_serial_settings& s);
// Reads answer at once with what has arrived (possibly nothing).
bool plat_serial_set_nonblocking(int fd);
// Bytes moved, 0 when nothing was ready, -1 on failure.
long plat_serial_read(int fd, void* buffer, size_t size);
long plat_serial_write(int fd, const void* data, size_t size);
void plat_serial_close(int fd);
