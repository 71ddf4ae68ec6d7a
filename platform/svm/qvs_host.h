#pragma once
// What the calibration core sees of its outside host program. On the desktop system the host
// hands the core a window handle and takes its replies as synchronous WM_COPYDATA messages;
// here the "host window" handed to qvsMainProcessLoop is this record (null: no host).
//
// Replies are synchronous calls on the loop thread; the payload is valid only during the call,
// and the core holds none of its locks while it makes one, so the callback may call back into
// the core or wait for a thread that does.
#include <cstdint>

extern "C" {

// code: reply code; data and length: the payload (null and 0 for none).
typedef void (*qvs_reply_fn)(void* user, uint32_t code, const void* data, uint32_t length);
// Called on the loop thread after every frame, with the frame counter.
typedef void (*qvs_frame_fn)(void* user, int32_t frame);
// Display 0's pixels of a frame, read just before its buffer swap: width x height RGBA bytes,
// bottom row first as GL reads them; valid only during the call.
typedef void (*qvs_pixels_fn)(void* user, int32_t frame, int32_t width, int32_t height, const void* rgba);
// Called on the loop thread once start-up has ended: started 1, or 0 with the core's reason
// (the last failure it logged, "" when it logged none); the text is valid only during the call.
typedef void (*qvs_started_fn)(void* user, int32_t started, const char* reason);

// Render off-screen (a pbuffer of display 0's size) even when a display server answers.
#define QVS_HOST_OFFSCREEN 1u

struct QVS_HOST {
  qvs_reply_fn reply;       // may be null: replies are then dropped
  void* user;               // handed back to both callbacks
  uintptr_t native_window;  // the host's own X11 window to render into, 0 for none
  qvs_frame_fn frame;       // optional
  uint32_t flags;           // QVS_HOST_ bits
  qvs_pixels_fn pixels;     // optional; reading the pixels costs a GL read-back
  uint32_t pixels_every;    // pixels of every frame whose counter is a multiple of this; 0: none
  qvs_started_fn started;   // optional
};
}
