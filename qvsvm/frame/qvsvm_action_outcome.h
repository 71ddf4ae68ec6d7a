#pragma once
// What the last action started from a window ended in: the text the window shows under its
// buttons, and the one log line each action writes ('#' when it succeeded, '!' when not).
#include <string>

#include "system/qvx_system.h"

struct ActionOutcome {
  std::string text;  // empty until an action ran
  bool failed = false;
};

// Replaces the outcome's text by the formatted one; answers the text.
const char* SetActionOutcome(ActionOutcome* outcome, bool ok, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Sets the outcome and logs it, with the caller's place in the source.
#define QVSVM_REPORT_OUTCOME(outcome, ok, format, ...) \
  QVX_LOG((ok) ? '#' : '!', "%s", SetActionOutcome((outcome), (ok), format __VA_OPT__(, ) __VA_ARGS__))

// The outcome as a line of text in the current window: green after success, orange-red after
// a failure; nothing before the first action.
void DrawActionOutcome(const ActionOutcome& outcome);

// The upper-case names of the cameras whose bit is set in mask (the first four), separated by
// ", ".
std::string CameraNamesOfMask(uint32_t mask);
