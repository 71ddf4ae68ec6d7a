#pragma once
// The host window's mouse and keys as the head unit's touch screen and front-panel keys. The
// host forwards its window's messages; on the loop thread a left-button gesture that starts
// outside the core's tool windows becomes the device's touch (press, moves, release queued
// for the on-device UI at display coordinates), and the keys below become the front-panel key
// codes of input message 62 while no UI text field has the keyboard:
//
//   Up, Down, Left, Right  direction keys 1, 2, 3, 4     Enter  OK (161)
//   Page Up, Page Down     rotary back (241), forward (242)
//   M                      the operator menu in or out (as the engineering window's
//                          "KAVIS menu show")
//   Escape                 the operator menu out, or else the setting window the first
//                          build's bar opened closed; no pop-up of either stays open
//
// A gesture that starts over a tool window (engineering, log, calibration windows), or while
// one of their pop-ups is open, stays the UI's: that window keeps the mouse until the release.
#include <cstdint>

// The front-panel code of a desktop virtual key, 0 for a key that is none.
int32_t FrontPanelKeyCode(uintptr_t virtual_key);

// Takes one message of the host's window on the loop thread; true when it became the device's
// touch or key, which the UI then does not see (a move during a touch also reaches the UI).
bool TakeHostWindowInput(uint32_t message, uintptr_t wparam, intptr_t lparam);
