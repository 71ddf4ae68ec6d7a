#pragma once
// Window-message numbers, parameter packing and virtual-key codes of the desktop window system
// the system was written for. Raw window hooks, the host's forwarded messages and the UI
// platform backend all speak these values, so they are kept once, here (same numbers as the
// desktop's own; no desktop header is used).
#include <cstdint>

namespace plat_wm {

constexpr uint32_t kNull = 0x0000;
constexpr uint32_t kDestroy = 0x0002;
constexpr uint32_t kMove = 0x0003;
constexpr uint32_t kSize = 0x0005;
constexpr uint32_t kSetFocus = 0x0007;
constexpr uint32_t kKillFocus = 0x0008;
constexpr uint32_t kClose = 0x0010;
constexpr uint32_t kQuit = 0x0012;
constexpr uint32_t kCopyData = 0x004A;
constexpr uint32_t kKeyDown = 0x0100;
constexpr uint32_t kKeyUp = 0x0101;
constexpr uint32_t kChar = 0x0102;
constexpr uint32_t kSysKeyDown = 0x0104;
constexpr uint32_t kSysKeyUp = 0x0105;
constexpr uint32_t kMouseMove = 0x0200;
constexpr uint32_t kLButtonDown = 0x0201;
constexpr uint32_t kLButtonUp = 0x0202;
constexpr uint32_t kLButtonDblClk = 0x0203;
constexpr uint32_t kRButtonDown = 0x0204;
constexpr uint32_t kRButtonUp = 0x0205;
constexpr uint32_t kRButtonDblClk = 0x0206;
constexpr uint32_t kMButtonDown = 0x0207;
constexpr uint32_t kMButtonUp = 0x0208;
constexpr uint32_t kMButtonDblClk = 0x0209;
constexpr uint32_t kMouseWheel = 0x020A;
constexpr uint32_t kMouseHWheel = 0x020E;
constexpr uint32_t kPointerWheel = 0x024E;
constexpr uint32_t kMouseLeave = 0x02A3;

// Button-state bits of the word that travels in wparam with mouse messages.
constexpr uint32_t kMkLButton = 0x0001;
constexpr uint32_t kMkRButton = 0x0002;
constexpr uint32_t kMkShift = 0x0004;
constexpr uint32_t kMkControl = 0x0008;
constexpr uint32_t kMkMButton = 0x0010;

// One wheel notch.
constexpr int kWheelDelta = 120;

// Packing of two 16-bit values into a parameter word (low word first).
constexpr intptr_t MakeParam(int low, int high) {
  return (intptr_t)(uint32_t)(((uint32_t)(uint16_t)low) | ((uint32_t)(uint16_t)high << 16));
}
constexpr int LowSigned(intptr_t p) { return (int16_t)(uint16_t)((uint32_t)p & 0xFFFF); }
constexpr int HighSigned(intptr_t p) { return (int16_t)(uint16_t)(((uint32_t)p >> 16) & 0xFFFF); }

}  // namespace plat_wm

// Virtual-key codes (letters and digits are their upper-case ASCII codes).
namespace plat_vk {
constexpr int kBack = 0x08;
constexpr int kTab = 0x09;
constexpr int kReturn = 0x0D;
constexpr int kShift = 0x10;
constexpr int kControl = 0x11;
constexpr int kMenu = 0x12;  // Alt
constexpr int kPause = 0x13;
constexpr int kCapital = 0x14;
constexpr int kEscape = 0x1B;
constexpr int kSpace = 0x20;
constexpr int kPrior = 0x21;  // Page Up
constexpr int kNext = 0x22;   // Page Down
constexpr int kEnd = 0x23;
constexpr int kHome = 0x24;
constexpr int kLeft = 0x25;
constexpr int kUp = 0x26;
constexpr int kRight = 0x27;
constexpr int kDown = 0x28;
constexpr int kInsert = 0x2D;
constexpr int kDelete = 0x2E;
constexpr int kLWin = 0x5B;
constexpr int kRWin = 0x5C;
constexpr int kNumpad0 = 0x60;
constexpr int kMultiply = 0x6A;
constexpr int kAdd = 0x6B;
constexpr int kSubtract = 0x6D;
constexpr int kDecimal = 0x6E;
constexpr int kDivide = 0x6F;
constexpr int kF1 = 0x70;  // F1..F24 consecutive
constexpr int kNumLock = 0x90;
constexpr int kScroll = 0x91;
constexpr int kLShift = 0xA0;
constexpr int kRShift = 0xA1;
constexpr int kLControl = 0xA2;
constexpr int kRControl = 0xA3;
constexpr int kLMenu = 0xA4;
constexpr int kRMenu = 0xA5;
constexpr int kOem1 = 0xBA;  // ;:
constexpr int kOemPlus = 0xBB;
constexpr int kOemComma = 0xBC;
constexpr int kOemMinus = 0xBD;
constexpr int kOemPeriod = 0xBE;
constexpr int kOem2 = 0xBF;  // /?
constexpr int kOem3 = 0xC0;  // `~
constexpr int kOem4 = 0xDB;  // [{
constexpr int kOem5 = 0xDC;  // \|
constexpr int kOem6 = 0xDD;  // ]}
constexpr int kOem7 = 0xDE;  // '"
}  // namespace plat_vk
