// Checked picture outputs of the core, counted.
#include "frame/qvsvm_image_output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stream.h"
#include "system/qvx_system.h"

namespace {

std::atomic<uint32_t> g_written{0};
std::atomic<uint32_t> g_failed{0};

// An append cannot be committed: it is checked write by write, its flush and its close.
bool append_to(const char* path, const void* data, size_t size) {
  FILE* f = fopen(path, "ab");
  if (!f) return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  ok = fflush(f) == 0 && ok;
  return fclose(f) == 0 && ok;
}

}  // namespace

bool WriteImageOutput(const char* path, const void* data, size_t size, bool append) {
  if (!path || !*path || (!data && size)) return false;
  const bool ok = append ? append_to(path, data, size) : file_save_bytes(path, data, size);
  if (ok) {
    g_written.fetch_add(1);
    return true;
  }
  const int failure = errno;
  const uint32_t failed = g_failed.fetch_add(1) + 1;
  QVX_LOG('!', "cannot write %s (%s); %u picture output(s) failed so far", path, strerror(failure),
          (unsigned)failed);
  return false;
}

uint32_t ImageOutputsWritten() { return g_written.load(); }
uint32_t ImageOutputsFailed() { return g_failed.load(); }
