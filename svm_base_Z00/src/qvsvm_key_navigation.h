#pragma once
// The front-panel keys and the rotary knob of UI styles 1 and 2 (input message 62): they move
// the on-device pointer onto the focused item of the current screen and press it through the
// button state the widgets read. Loop thread only.
#include <cstdint>
#include <vector>

// Key codes.
constexpr int32_t kKeyRefresh = 0;  // no key: the screen's refresh position
constexpr int32_t kKeyOk = 161;
constexpr int32_t kKeyIgnored = 162;
constexpr int32_t kRotaryBack = 241;
constexpr int32_t kRotaryForward = 242;

void HandleKeyEventStyle1(int32_t code);
void HandleKeyEventStyle2(int32_t code);

// The hidden key sequence that opens the software page's hidden section: the build's codes
// (only one unit sees them), replaced through the environment by an installation. Never logged.
const std::vector<int32_t>& HiddenKeySequence();
