// qvsvm-cal-sweep: the marker search of the sample's cameras from starts across their mounting
// scatter (+-50 mm, +-3 degrees) on pictures the scene generator renders and spoils (noise 0, 2
// and 4 grey levels, blur 0.7 and 1.2 px, the board whole and a third hidden). Prints a line per
// camera and picture and a Markdown table of the counts: right, reported failure, silent wrong.
//   qvsvm-cal-sweep [--starts N] [--cameras MASK] [--each-run]
// Exits 1 when a run ended wrong with a passing score.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cal_sweep.h"
#include "sample.h"

namespace {

int usage() {
  fprintf(stderr, "usage: qvsvm-cal-sweep [--starts N (1..10000)] [--cameras MASK (1..15)] [--each-run]\n");
  return 2;
}

bool read_int(const char* text, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 0);
  if (!end || *end || end == text || v < lo || v > hi) return false;
  *out = (int)v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int starts = 50, cameras = 0xF;
  bool each_run = false;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (!strcmp(argv[i], "--starts") && has_value && read_int(argv[i + 1], 1, 10000, &starts)) {
      ++i;
    } else if (!strcmp(argv[i], "--cameras") && has_value && read_int(argv[i + 1], 1, 15, &cameras)) {
      ++i;
    } else if (!strcmp(argv[i], "--each-run")) {
      each_run = true;
    } else {
      return usage();
    }
  }
  std::vector<std::string> lines;
  const std::vector<qvsvm_sweep::Counts> counts =
      qvsvm_sweep::Sweep((uint32_t)cameras, starts, &lines, each_run);
  for (const std::string& line : lines) printf("%s\n", line.c_str());
  printf(
      "\n| camera | runs | right | reported failure | silent wrong | worst right run (mm / deg / px RMS) "
      "|\n");
  printf("|---|---|---|---|---|---|\n");
  int wrong = 0;
  for (int c = 0; c < qvsvm_sample::kCameraCount; ++c) {
    if (!(cameras >> c & 1)) continue;
    const qvsvm_sweep::Counts& k = counts[(size_t)c];
    printf("| %s | %d | %d | %d | %d | %.2f / %.3f / %.3f |\n", qvsvm_sample::kCameras[c].name,
           k.right + k.failed + k.wrong, k.right, k.failed, k.wrong, k.worst_mm, k.worst_deg, k.worst_rms);
    wrong += k.wrong;
  }
  return wrong ? 1 : 0;
}
