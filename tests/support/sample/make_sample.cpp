// qvsvm-make-sample: writes the calibration core's sample data into a folder.
//   qvsvm-make-sample <dir> [--pack <qvsvm-pack>] [--shaders <folder of the lens programs>] [--demo]
//                     [--evaluation]
// The defaults are the build's own package tool and the source tree's shaders; --demo turns
// the core's demo animation on (steering, gears, orbiting 3D view, parking sensors);
// --evaluation pictures the evaluation floor, its corner boards replaced by the markers the
// calibration evaluation compares.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sample.h"

int main(int argc, char** argv) {
  qvsvm_sample::Tools tools{QVSVM_PACK_PATH, QVSVM_SHADER_DIR};
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--pack") == 0 && i + 1 < argc) {
      tools.pack = argv[++i];
    } else if (strcmp(argv[i], "--shaders") == 0 && i + 1 < argc) {
      tools.shaders = argv[++i];
    } else if (strcmp(argv[i], "--demo") == 0) {
      tools.demo = true;
    } else if (strcmp(argv[i], "--evaluation") == 0) {
      tools.evaluation = true;
    } else if (dir.empty() && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    fprintf(stderr, "usage: %s <dir> [--pack <qvsvm-pack>] [--shaders <dir>] [--demo] [--evaluation]\n",
            argv[0]);
    return 2;
  }
  mkdir(dir.c_str(), 0755);
  const std::string error = qvsvm_sample::WriteSample(dir, tools);
  if (!error.empty()) {
    fprintf(stderr, "qvsvm-make-sample: %s\n", error.c_str());
    return 1;
  }
  printf("sample written to %s\n", dir.c_str());
  return 0;
}
