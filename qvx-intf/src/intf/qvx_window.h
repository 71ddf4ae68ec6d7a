#pragma once
// The window record shared by a program, the platform driver and the GUI driver, and the input
// event that the platform driver hands to the program, directly or in an "HMI " message.
#include <cstddef>
#include <cstdint>

#include "comm/qvx_msg.h"
#include "qvx_intf_api.h"
#include "ustr.h"

struct QVX_INPUT_EVENT {
  uint32_t key;  // virtual-key code for keys, button-state word for the pointer
  uint32_t reserved0;
  int16_t x;
  int16_t y;
  uint16_t reserved1;
  uint16_t code;  // QVX_INPUT_KEY_DOWN, QVX_INPUT_KEY_UP, QVX_INPUT_POINTER
};
static_assert(sizeof(QVX_INPUT_EVENT) == 16 && offsetof(QVX_INPUT_EVENT, x) == 8);
static_assert(offsetof(QVX_INPUT_EVENT, code) == 14);

constexpr uint16_t QVX_INPUT_KEY_DOWN = 0x2101;
constexpr uint16_t QVX_INPUT_KEY_UP = 0x2103;
constexpr uint16_t QVX_INPUT_POINTER = 0x2D01;

constexpr uint32_t QVX_MSG_TYPE_HMI = qvx_fourcc("HMI ");

// Layout of an "HMI " message (28 bytes).
struct QVX_INPUT_MSG {
  QVX_MSG_HEADER header;  // source: the window's id; type "HMI "
  uint8_t count;
  uint8_t reserved[3];
  QVX_INPUT_EVENT event;
};
static_assert(sizeof(QVX_INPUT_MSG) == 28 && offsetof(QVX_INPUT_MSG, event) == 12);

struct QVX_WINDOW_AREA {
  float x, y, width, height;
};

// Bit of QVX_WINDOW::flags: the user asked to close the window.
constexpr uint32_t QVX_WINDOW_CLOSE_REQUESTED = 1u << 0;

struct QVX_WINDOW {
  uint32_t id;  // fourcc; the source id of the window's input messages
  uint64_t user;
  ustr display;  // display name given to open_window
  ustr desc;     // title
  uint32_t flags;
  uint32_t type;          // fourcc
  int16_t width, height;  // requested client size
  QVX_WINDOW_AREA area;   // position and client size, kept current by the platform driver
  ustr strings[2];
  void* user_ptr;
  void* native;  // native window handle, set by the platform driver
  void* gui;     // GUI context stored by the program
  // Sees every window message, with the desktop's message numbers and parameter packing.
  void (*raw_hook)(void* native, uint32_t message, uint64_t wparam, uint64_t lparam);
  void (*on_created)(QVX_WINDOW* window);
  void (*on_close)(QVX_WINDOW* window);
  void (*on_input)(QVX_WINDOW* window, const QVX_INPUT_EVENT* events, int count);
};
static_assert(offsetof(QVX_WINDOW, user) == 8 && offsetof(QVX_WINDOW, display) == 16);
static_assert(offsetof(QVX_WINDOW, flags) == 32 && offsetof(QVX_WINDOW, type) == 36);
static_assert(offsetof(QVX_WINDOW, width) == 40 && offsetof(QVX_WINDOW, area) == 44);
static_assert(offsetof(QVX_WINDOW, strings) == 64 && offsetof(QVX_WINDOW, user_ptr) == 80);
static_assert(offsetof(QVX_WINDOW, native) == 88 && offsetof(QVX_WINDOW, raw_hook) == 104);
static_assert(offsetof(QVX_WINDOW, on_input) == 128 && sizeof(QVX_WINDOW) == 136);

// Size 1280x720, area (0, 0, 1280, 720), type "    ", everything else empty; answers 0.
QVX_INTF_API int QVX_WINDOW_Init(QVX_WINDOW* window, uint32_t id, uint64_t user, void* user_ptr);
// Releases the record's strings; the native window is the platform driver's to close.
QVX_INTF_API void QVX_WINDOW_Free(QVX_WINDOW* window);

// A new "HMI " message carrying one event; the receiver owns it. Null when memory runs out.
QVX_INTF_API QVX_MSG QVX_INPUT_MSG_Alloc(uint32_t source, const QVX_INPUT_EVENT* event);
