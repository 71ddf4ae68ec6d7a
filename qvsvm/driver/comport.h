#pragma once
// The COM port layer of the serial links: the 40 desktop ports "\\.\COM1" to "\\.\COM40" by
// table index, each opened with a baud rate and a three-character mode ("8N1") and set so
// that reads answer at once with what has arrived. Failures are printed to standard output.
#include <cstddef>
#include <cstdint>

constexpr int kComportCount = 40;
// Beside the table, the head unit's links "ttyAMA1" to "ttyAMA3" at the indices after it.
constexpr int kComportHeadUnitLinks = 3;

// Name of table entry index ("\\.\COM<index + 1>"); null past the table.
const char* comport_name(int index);
// Table index of a full port name, -1 when it is not in the table.
int comport_index(const char* path);
// Index of a head-unit link name ("ttyAMA1" ...) whose device is present, else -1.
int comport_head_unit_index(const char* name);

// The device-control text of a baud rate and mode ("baud=115200 data=8 parity=n stop=1 xon=off
// to=off odsr=off dtr=on rts=on"); false, with the reason printed, for a rate or mode the
// layer does not take.
bool comport_control_text(uint32_t baud, const char* mode, char* out, size_t size);

// 0 when opened, 1 on failure.
int open_comport(int index, uint32_t baud, const char* mode);
bool comport_is_open(int index);
// The control text the port was last opened with ("" before).
const char* comport_last_control_text(int index);
// Bytes moved, 0 when nothing was ready, -1 on failure or a closed port.
long comport_read(int index, uint8_t* buffer, size_t size);
long comport_write(int index, const uint8_t* data, size_t size);
void close_comport(int index);
