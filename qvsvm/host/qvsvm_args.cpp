// The command line of the process loop and the console lines of the console thread: both are
// read here into actions, which the loop and the console thread then carry out.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/qvsvm_main.h"

int32_t ParseDecimal(const char* text) {
  if (!text) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (end == text) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

namespace {

bool is_framebuffer_option(const char* a) { return strcmp(a, "-fb") == 0; }

// A plain argument does not start with '-', or starts with "--".
bool is_plain_argument(const char* a) { return a[0] != '-' || a[1] == '-'; }

}  // namespace

ParsedArguments ParseArguments(int32_t argc, char** argv) {
  ParsedArguments out;
  if (!argv || argc < 2) return out;
  // "-fb" and its value are taken first; only the first one's value counts.
  for (int32_t i = 1; i + 1 < argc; ++i) {
    if (argv[i] && is_framebuffer_option(argv[i]) && argv[i + 1]) {
      out.has_framebuffer = true;
      out.framebuffer = ParseDecimal(argv[i + 1]);
      break;
    }
  }
  for (int32_t i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!a || !*a) continue;
    if (is_framebuffer_option(a)) {
      if (i + 1 < argc) ++i;  // the value belongs to the option
      continue;
    }
    if (is_plain_argument(a)) {
      if (!out.has_config_path) {
        out.has_config_path = true;
        out.config_path = a;
      }
      continue;
    }
    if (a[1] == 'f')
      out.actions.push_back({ArgumentAction::kUiStyle, ParseDecimal(a + 2)});
    else if (a[1] == 'r')
      out.actions.push_back({ArgumentAction::kRebuild, 0});
  }
  return out;
}

bool DecodeBase64Group(const char* four, uint8_t out[3]) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = (unsigned char)four[i];
    uint32_t d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else
      return false;
    v = (v << 6) | d;
  }
  out[0] = (uint8_t)(v >> 16);
  out[1] = (uint8_t)(v >> 8);
  out[2] = (uint8_t)v;
  return true;
}

namespace {

bool is_line(const char* line, size_t length, const char* command) {
  size_t n = strlen(command);
  return length == n && memcmp(line, command, n) == 0;
}

// Byte c followed directly by the newline that ends the line.
bool single_letter(const char* line, size_t length, const char* letters) {
  return length == 2 && line[1] == '\n' && strchr(letters, line[0]) != nullptr && line[0] != 0;
}

// 0x80 / 0x81 lines: the lead byte, four Base64 characters, newline; V = b0 + 256 b1 + 65536 b2.
bool serial_mouse_value(const char* line, size_t length, uint32_t* v) {
  uint8_t b[3];
  if (length != 6 || line[5] != '\n' || !DecodeBase64Group(line + 1, b)) return false;
  *v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16);
  return true;
}

void classify_ui_input(const char* line, size_t length, ConsoleAction* a) {
  const unsigned char c = (unsigned char)line[0];
  uint32_t v = 0;
  if (single_letter(line, length, "LlTt")) {
    a->kind = ConsoleAction::kLeaveEngineering;
  } else if (c == 0x80 && serial_mouse_value(line, length, &v)) {
    a->kind = ConsoleAction::kMousePosition;
    a->x = (int32_t)(v >> 12);
    a->y = (int32_t)(v & 0xFFF);
  } else if (c == 0x81 && serial_mouse_value(line, length, &v)) {
    a->kind = ConsoleAction::kMouseWheel;
    a->wheel = (float)((int32_t)v - 4096) * 0.1f;
  } else if (length == 2 && line[1] == '\n' && (c & 0xFE) >= 0xC0 && (c & 0xFE) <= 0xE0 && (c & 0x0E) == 0) {
    a->kind = ConsoleAction::kMouseButton;
    a->button = (c >> 4) - 0xC;  // C: left, D: right, E: middle
    a->pressed = (c & 1) != 0;
  }
}

}  // namespace

ConsoleAction ClassifyConsoleLine(const char* line, size_t length, bool interactive) {
  ConsoleAction a;
  if (!line || length == 0) return a;
  if ((line[0] == 'q' || line[0] == 'Q') && length >= 2 && line[1] == '\n') a.quit = true;
  if (interactive) {
    classify_ui_input(line, length, &a);
  } else if (is_line(line, length, "incal\n")) {
    a.kind = ConsoleAction::kInlineCalibration;
  } else if (is_line(line, length, "mcal\n")) {
    a.kind = ConsoleAction::kUserCalibration;
  } else if (is_line(line, length, "save\n")) {
    a.kind = ConsoleAction::kCaptureSave;
  } else if (single_letter(line, length, "EeTt")) {
    a.kind = ConsoleAction::kEnterEngineering;
  }
  return a;
}
