#pragma once
// An X server of the test's own: tests that click and take screenshots under Xvfb meet no
// window of a test running beside them. Only processes and a pipe; no X library.
#include <sys/types.h>

#include <string>

namespace qvx_test {

struct Xvfb {
  pid_t pid = -1;
  std::string display;  // ":N"; empty when the server did not start
};

// Starts Xvfb with screen 0 of the geometry given ("1920x1080x24") on a display number it picks
// itself (-displayfd), listening on no TCP port.
Xvfb StartXvfb(const std::string& screen);

// Ends the server and waits for it; nothing when it never started.
void StopXvfb(Xvfb* server);

}  // namespace qvx_test
