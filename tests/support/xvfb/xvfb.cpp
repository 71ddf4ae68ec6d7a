#include "xvfb.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qvx_test {

Xvfb StartXvfb(const std::string& screen) {
  Xvfb server;
  int fds[2];
  if (pipe(fds) != 0) return server;
  server.pid = fork();
  if (server.pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", nullptr);
    _exit(92);
  }
  close(fds[1]);
  // Xvfb writes the number and its newline apart: closing the pipe after the first read would
  // make its second write fail and end the server.
  char number[16] = {};
  size_t n = 0;
  while (server.pid > 0 && n < sizeof number - 1 && !strchr(number, '\n')) {
    const ssize_t got = read(fds[0], number + n, sizeof number - 1 - n);
    if (got <= 0) break;
    n += size_t(got);
  }
  close(fds[0]);
  if (n > 0) server.display = ":" + std::to_string(atoi(number));
  return server;
}

void StopXvfb(Xvfb* server) {
  if (server->pid > 0) {
    kill(server->pid, SIGTERM);
    waitpid(server->pid, nullptr, 0);
  }
  server->pid = -1;
}

}  // namespace qvx_test
