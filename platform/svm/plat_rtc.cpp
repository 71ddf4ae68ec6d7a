/*
 * One atomic function pointer serves both calls, so a source can be swapped while other threads
 * read; a null output pointer answers false without asking the source.
 */
#include "plat_rtc.h"

#include <time.h>

#include <atomic>

namespace {

bool read_wall_clock(int64_t* ms) {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  *ms = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  return true;
}

std::atomic<PlatRtcSource> g_source{read_wall_clock};

}  // namespace

bool plat_rtc_read_ms(int64_t* ms) {
  if (!ms) return false;
  return g_source.load()(ms);
}

void plat_rtc_set_source(PlatRtcSource source) { g_source.store(source ? source : read_wall_clock); }
