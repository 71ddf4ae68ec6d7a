#pragma once
// The main of a command-line tool: no C++ exception leaves it. One the tool did not foresee (out
// of memory, say) is reported on standard error under the tool's name, and the tool exits 1.
#include <cstdio>
#include <exception>

inline int RunToolMain(const char* tool, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s: %s\n", tool, e.what());
  } catch (...) {
    fprintf(stderr, "%s: an unknown exception\n", tool);
  }
  return 1;
}
