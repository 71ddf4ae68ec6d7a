/*
 * Finds the device behind a COM port or head-unit link, opens it for one user at a time and drives
 * it as a raw terminal. A path comes from the tables set in the program, then the environment,
 * then the device root, with g_mutex guarding the tables and the root. A caller parses a control
 * text into settings, applies them to an opened descriptor, then reads and writes without waiting.
 * The descriptor goes back through plat_serial_close, which also lifts the exclusive mark set on
 * opening.
 */
#include "plat_serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

bool plat_serial_set_custom_rate(int fd, uint32_t baud);

namespace {

constexpr int kComCount = 40;

std::mutex g_mutex;
// Tells a root set to "" from no root set: the first yields bare paths, the second falls back to
// the environment.
bool g_root_set = false;
std::string g_root;
// Indexed by the COM number itself, so slot 0 stays unused; an empty string means nothing is
// configured.
std::string g_paths[kComCount + 1];
std::string g_head_unit_paths[kHeadUnitLinkCount + 1];

// The default paths start with a slash, so "/tmp/devroot/" must lose its own to give
// "/tmp/devroot/dev/ttyS39"; "/" alone becomes empty.
std::string without_trailing_slashes(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

// The device root of the process: as set, else QVSVM_DEVICE_ROOT as the core's fixed paths take it.
std::string device_root_locked() {
  // The caller holds g_mutex; locking it again here would deadlock, as std::mutex is not
  // recursive.
  if (g_root_set) return g_root;
  const char* env = getenv("QVSVM_DEVICE_ROOT");
  return without_trailing_slashes(env ? env : "");
}

struct RateConstant {
  uint32_t baud;
  speed_t constant;
};
const RateConstant kRates[] = {
    {110, B110},         {300, B300},         {600, B600},         {1200, B1200},      {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},    {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},  {921600, B921600},
    {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}};

bool parse_on_off(const char* v, bool* out) {
  if (strcmp(v, "on") == 0) return *out = true, true;
  if (strcmp(v, "off") == 0) return *out = false, true;
  return false;
}

bool parse_word(const std::string& key, const std::string& value, plat_serial_settings* s) {
  bool ignored = false;
  const char* v = value.c_str();
  char* end = nullptr;
  if (key == "baud") {
    const unsigned long b = strtoul(v, &end, 10);
    // An empty value parses as 0 and fails here, as does "96x", which leaves end on the x.
    if (*end || b == 0 || b > 4000000) return false;
    s->baud = (uint32_t)b;
    return true;
  }
  if (key == "data") {
    if (value.size() != 1 || v[0] < '5' || v[0] > '8') return false;
    s->data_bits = v[0] - '0';
    return true;
  }
  if (key == "parity") {
    // The size check comes first because strchr would match the terminator of an empty value.
    if (value.size() != 1 || !strchr("neoms", v[0])) return false;
    s->parity = v[0];
    return true;
  }
  if (key == "stop") {
    if (value != "1" && value != "2") return false;
    s->stop_bits = v[0] - '0';
    return true;
  }
  if (key == "xon") return parse_on_off(v, &s->xon);
  if (key == "dtr") return parse_on_off(v, &s->dtr);
  if (key == "rts") return parse_on_off(v, &s->rts);
  if (key == "to" || key == "odsr" || key == "idsr" || key == "octs") return parse_on_off(v, &ignored);
  return false;
}

tcflag_t data_bits_flag(int bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

// The ioctl's result is dropped, so a terminal without modem lines, such as a pseudo-terminal,
// does not fail plat_serial_apply.
void set_modem_line(int fd, int line, bool on) { ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line); }

}  // namespace

int plat_serial_com_number(const char* name) {
  if (!name) return 0;
  if (strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  if (strncmp(name, "COM", 3) != 0) return 0;
  char* end = nullptr;
  const long n = strtol(name + 3, &end, 10);
  // "COM" leaves end where the digits should start, "COM3x" leaves it on the x, and the
  // leading-zero test rules out "COM0" and "COM03".
  if (end == name + 3 || *end || name[3] == '0' || n < 1 || n > kComCount) return 0;
  return (int)n;
}

namespace {

// A device path as configured, else from the environment's key, else the default under the
// device root.
std::string device_path_of(const std::string& configured, const std::string& key, const std::string& fixed) {
  // configured refers to a slot of a shared table, so it is read only once the lock is held, and
  // returned as a copy.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!configured.empty()) return configured;
  if (const char* env = getenv(key.c_str()); env && *env) return env;
  return device_root_locked() + fixed;
}

}  // namespace

std::string plat_serial_device_path(int com_number) {
  if (com_number < 1 || com_number > kComCount) return std::string();
  return device_path_of(g_paths[com_number], "QVSVM_COM" + std::to_string(com_number),
                        "/dev/ttyS" + std::to_string(com_number - 1));
}

void plat_serial_set_device_path(int com_number, const char* path) {
  if (com_number < 1 || com_number > kComCount) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_paths[com_number] = path ? path : "";
}

void plat_serial_set_device_root(const char* root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_root_set = root != nullptr;
  g_root = without_trailing_slashes(root ? root : "");
}

bool plat_serial_parse_control_text(const char* text, plat_serial_settings* out) {
  if (!text || !out) return false;
  // Words gather in a local, so a bad text leaves *out untouched. Absent words keep the defaults,
  // the last of a repeated word wins, and an empty text succeeds.
  plat_serial_settings s;
  const char* p = text;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    const char* word_end = p;
    while (*word_end && *word_end != ' ') ++word_end;
    const std::string word(p, word_end);
    const size_t eq = word.find('=');
    if (eq == std::string::npos || !parse_word(word.substr(0, eq), word.substr(eq + 1), &s)) return false;
    p = word_end;
  }
  *out = s;
  return true;
}

int plat_serial_head_unit_number(const char* name) {
  if (!name || strncmp(name, "ttyAMA", 6) != 0) return 0;
  const char n = name[6];
  // The digit test runs before name[7] is read, since for "ttyAMA" name[6] is already the
  // terminator.
  return n >= '1' && n <= '0' + kHeadUnitLinkCount && name[7] == 0 ? n - '0' : 0;
}

std::string plat_serial_head_unit_path(int link) {
  if (link < 1 || link > kHeadUnitLinkCount) return std::string();
  return device_path_of(g_head_unit_paths[link], "QVSVM_TTYAMA" + std::to_string(link),
                        "/dev/ttyAMA" + std::to_string(link));
}

void plat_serial_set_head_unit_path(int link, const char* path) {
  if (link < 1 || link > kHeadUnitLinkCount) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_head_unit_paths[link] = path ? path : "";
}

bool plat_serial_head_unit_present(int link) {
  const std::string path = plat_serial_head_unit_path(link);
  return !path.empty() && access(path.c_str(), F_OK) == 0;
}

namespace {

int open_device(const std::string& path) {
  if (path.empty()) {
    errno = EINVAL;
    return -1;
  }
  // no O_CREAT: only an existing device opens; O_NOCTTY keeps it from becoming our terminal
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // TIOCEXCL does not bind a privileged process; the advisory lock binds every user of this layer
  if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    // The error is settled and kept in e before close, which may overwrite errno; a lock held
    // elsewhere is reported as EBUSY.
    const int e = isatty(fd) ? (errno == EWOULDBLOCK ? EBUSY : errno) : ENOTTY;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

int plat_serial_open(int com_number) { return open_device(plat_serial_device_path(com_number)); }

int plat_serial_open_head_unit(int link) { return open_device(plat_serial_head_unit_path(link)); }

bool plat_serial_apply(int fd, const plat_serial_settings& s) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  // cfmakeraw leaves stop bits and hardware flow control alone, so bits from earlier settings are
  // cleared before the new ones go in.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= data_bits_flag(s.data_bits);
  if (s.parity == 'e') t.c_cflag |= PARENB;
  if (s.parity == 'o') t.c_cflag |= PARENB | PARODD;
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (s.xon) t.c_iflag |= IXON | IXOFF;
  const RateConstant* rate = nullptr;
  for (const RateConstant& r : kRates)
    if (r.baud == s.baud) rate = &r;
  if (rate && (cfsetispeed(&t, rate->constant) != 0 || cfsetospeed(&t, rate->constant) != 0)) return false;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  // Runs after tcsetattr, which would otherwise write the old rate back. The call rereads the
  // terminal's state and changes only the speed, so the raw mode just set survives.
  if (!rate && !plat_serial_set_custom_rate(fd, s.baud)) return false;
  set_modem_line(fd, TIOCM_DTR, s.dtr);
  set_modem_line(fd, TIOCM_RTS, s.rts);
  return true;
}

bool plat_serial_set_nonblocking(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  // Call this after plat_serial_apply, whose cfmakeraw sets VMIN back to 1.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

long plat_serial_read(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return (long)n;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

long plat_serial_write(int fd, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = write(fd, data, size);
    if (n >= 0) return (long)n;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

void plat_serial_close(int fd) {
  if (fd < 0) return;
  // The exclusive mark belongs to the terminal, not the descriptor: while something else holds the
  // terminal open, it would outlast close and make an ordinary user's next open fail with EBUSY.
  // The advisory lock goes with the descriptor.
  ioctl(fd, TIOCNXCL);
  close(fd);
}
