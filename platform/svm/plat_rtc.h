#pragma once
// The head unit's real-time clock. This machine has no clock device of the core's own: the
// system's wall clock stands for it. A test sets a source of its own to read instead, so that
// whether the clock is readable and moving is the test's to say. Every call may come from any
// thread.
#include <cstdint>

// Reads the clock as milliseconds since 1970; false when the clock cannot be read.
using PlatRtcSource = bool (*)(int64_t* ms);

bool plat_rtc_read_ms(int64_t* ms);
// The source the reads take from then on; null restores the wall clock.
void plat_rtc_set_source(PlatRtcSource source);
