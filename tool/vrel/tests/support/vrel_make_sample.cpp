// vrel-make-sample <file>: writes the tool's sample texture map.
#include <cstdio>

#include "tool_main.h"
#include "vrel_sample.h"

namespace {

// Takes exactly one argument, the output path, and leaves the work to WriteSample, whose empty
// result means success. Exits with 2 for wrong usage and 1 for a reported failure.
int run(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <texture map file>\n", argv[0]);
    return 2;
  }
  const std::string why = vrel_sample::WriteSample(argv[1]);
  if (!why.empty()) {
    fprintf(stderr, "vrel-make-sample: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunToolMain("vrel-make-sample", run, argc, argv); }
