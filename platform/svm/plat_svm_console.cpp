/*
 * Waits in poll on the input descriptor and a self-pipe together, so a cancel from another thread
 * ends a read that is already blocked. Lines are cut from a buffer that keeps its unread bytes
 * between calls. Only the cancelled flag is shared under protection: one thread reads at a time,
 * and closing comes after the last read or cancel has returned.
 */
#include "plat_svm_console.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

struct plat_console {
  int fd;
  int wake[2];  // self-pipe: cancel writes one byte
  std::atomic<bool> cancelled{false};
  bool at_end = false;
  char buffer[256];
  size_t begin = 0, end = 0;  // unread bytes buffer[begin..end)
};

plat_console* plat_console_open(int fd) {
  plat_console* c = new plat_console;
  c->fd = fd;
  // Without a pipe poll watches the input alone, and a cancel is noticed only once input arrives.
  if (pipe(c->wake) != 0) c->wake[0] = c->wake[1] = -1;
  return c;
}

namespace {

// Refills the buffer; false at end of input, on an error or on cancellation.
bool fill(plat_console* c) {
  while (!c->cancelled.load()) {
    struct pollfd fds[2] = {{c->fd, POLLIN, 0}, {c->wake[0], POLLIN, 0}};
    int n = poll(fds, c->wake[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (c->cancelled.load() || (fds[1].revents & POLLIN)) return false;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = read(c->fd, c->buffer, sizeof c->buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      c->at_end = true;
      return false;
    }
    c->begin = 0;
    c->end = (size_t)got;
    return true;
  }
  return false;
}

}  // namespace

int plat_console_read_line(plat_console* c, char* buf, size_t size) {
  if (!c || !buf || size == 0) return 0;
  size_t n = 0;
  // One byte stays free for the zero: with size 4, "abcdef\n" arrives as "abc", "def" and "\n".
  while (n + 1 < size) {
    if (c->cancelled.load()) return -1;
    if (c->begin == c->end && (c->at_end || !fill(c))) break;
    char ch = c->buffer[c->begin++];
    buf[n++] = ch;
    if (ch == '\n') break;
  }
  buf[n] = 0;
  // A cancel during the refill lands here too, so a partly read line is dropped.
  if (c->cancelled.load()) return -1;
  return (int)n;
}

void plat_console_cancel(plat_console* c) {
  if (!c) return;
  c->cancelled.store(true);
  if (c->wake[1] >= 0) {
    char b = 1;
    ssize_t r = write(c->wake[1], &b, 1);
    (void)r;
  }
}

void plat_console_close(plat_console* c) {
  if (!c) return;
  if (c->wake[0] >= 0) close(c->wake[0]);
  if (c->wake[1] >= 0) close(c->wake[1]);
  delete c;
}
