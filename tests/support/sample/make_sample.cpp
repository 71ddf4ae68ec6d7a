// qvsvm-make-sample: writes the calibration core's sample data into a folder.
//   qvsvm-make-sample <dir> [--pack <qvsvm-pack>] [--shaders <folder of the lens programs>]
//                     [--tables <folder of the screen tables>] [--demo]
//                     [--evaluation] [--ui-style <0..3>] [--display <width>x<height>]
//                     [--font <TrueType file>]
// The defaults are the build's own package tool and the source tree's shaders and screen tables; --demo turns
// the core's demo animation on (steering, gears, orbiting 3D view, parking sensors);
// --evaluation pictures the evaluation floor, its corner boards replaced by the markers the
// calibration evaluation compares; the UI style (0) and the display's size (1280 x 720) go into
// the configuration. The UI font (Debian's Roboto by default, --font names another) is copied
// into the folder as "Roboto-Regular.ttf", where the core started there looks for it; without it
// the core draws its windows in the library's small default font.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sample.h"

namespace {

// A whole decimal number in [low, high].
bool parse_int(const char* text, int low, int high, int* out, char** end) {
  errno = 0;
  const long v = strtol(text, end, 10);
  if (*end == text || errno || v < low || v > high) return false;
  *out = (int)v;
  return true;
}

bool parse_style(const char* text, int* out) {
  char* end = nullptr;
  return parse_int(text, 0, 3, out, &end) && *end == 0;
}

// "<width>x<height>", each 1 to 8192.
bool parse_size(const char* text, int* w, int* h) {
  char* end = nullptr;
  if (!parse_int(text, 1, 8192, w, &end) || *end != 'x') return false;
  const char* rest = end + 1;
  return parse_int(rest, 1, 8192, h, &end) && *end == 0;
}

// A missing font is no failure of the sample: the core then uses its default font.
void copy_font(const std::string& font, const std::string& dir) {
  std::error_code ec;
  std::filesystem::copy_file(font, dir + "/Roboto-Regular.ttf",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec)
    fprintf(stderr, "qvsvm-make-sample: no UI font copied from %s: %s\n", font.c_str(), ec.message().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  qvsvm_sample::Tools tools{QVSVM_PACK_PATH, QVSVM_SHADER_DIR, QVSVM_UI_TABLE_DIR};
  std::string dir, font = QVSVM_UI_FONT;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--pack") == 0 && i + 1 < argc) {
      tools.pack = argv[++i];
    } else if (strcmp(argv[i], "--shaders") == 0 && i + 1 < argc) {
      tools.shaders = argv[++i];
    } else if (strcmp(argv[i], "--tables") == 0 && i + 1 < argc) {
      tools.tables = argv[++i];
    } else if (strcmp(argv[i], "--demo") == 0) {
      tools.demo = true;
    } else if (strcmp(argv[i], "--evaluation") == 0) {
      tools.evaluation = true;
    } else if (strcmp(argv[i], "--ui-style") == 0 && i + 1 < argc &&
               parse_style(argv[i + 1], &tools.ui_style)) {
      ++i;
    } else if (strcmp(argv[i], "--display") == 0 && i + 1 < argc &&
               parse_size(argv[i + 1], &tools.display_width, &tools.display_height)) {
      ++i;
    } else if (strcmp(argv[i], "--font") == 0 && i + 1 < argc) {
      font = argv[++i];
    } else if (dir.empty() && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    fprintf(
        stderr,
        "usage: %s <dir> [--pack <qvsvm-pack>] [--shaders <dir>] [--tables <dir>] [--demo] [--evaluation] "
        "[--ui-style <0..3>] [--display <w>x<h>] [--font <file>]\n",
        argv[0]);
    return 2;
  }
  mkdir(dir.c_str(), 0755);
  const std::string error = qvsvm_sample::WriteSample(dir, tools);
  if (!error.empty()) {
    fprintf(stderr, "qvsvm-make-sample: %s\n", error.c_str());
    return 1;
  }
  copy_font(font, dir);
  printf("sample written to %s\n", dir.c_str());
  return 0;
}
