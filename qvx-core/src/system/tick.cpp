#include "plat_desktop.h"
#include "system/qvx_system.h"

namespace {
// Process-wide tick base; set once at start-up before other threads read the clock.
uint32_t g_tick_base = 0;
}  // namespace

uint32_t tick_set_start() {
  if (g_tick_base == 0) g_tick_base = plat_time_ms();
  return g_tick_base;
}

uint32_t tick_get_start() { return g_tick_base; }

uint32_t tick_now() { return plat_time_ms() - g_tick_base; }

uint32_t tick_diff(uint32_t earlier) { return tick_now() - earlier; }

uint32_t tick_update(uint32_t* tick) {
  uint32_t now = tick_now();
  if (!tick) return now;
  uint32_t diff = now - *tick;
  *tick = now;
  return diff;
}

uint32_t tick_set_resolution(uint32_t microseconds) {
  uint32_t ms = microseconds / 1000;
  return plat_time_begin_period(ms < 1 ? 1 : ms);
}
