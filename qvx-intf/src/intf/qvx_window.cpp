/*
 * Fills a window record with its defaults, releases the strings it owns, and wraps a single input
 * event in a message for the receiver.
 */
#include "intf/qvx_window.h"

#include "svec.h"
#include "system/qvx_system.h"

int QVX_WINDOW_Init(QVX_WINDOW* window, uint32_t id, uint64_t user, void* user_ptr) {
  if (!window) return 0;
  *window = QVX_WINDOW{};
  window->id = id;
  window->user = user;
  window->type = qvx_fourcc("    ");
  window->width = 1280;
  window->height = 720;
  window->area = QVX_WINDOW_AREA{0, 0, 1280, 720};
  window->user_ptr = user_ptr;
  return 0;
}

void QVX_WINDOW_Free(QVX_WINDOW* window) {
  if (!window) return;
  QVX_LOG(' ', "Closing display %s", window->desc ? window->desc : "");
  svec_free(&window->display);
  svec_free(&window->desc);
  svec_free(&window->strings[0]);
  svec_free(&window->strings[1]);
}

QVX_MSG QVX_INPUT_MSG_Alloc(uint32_t source, const QVX_INPUT_EVENT* event) {
  QVX_MSG msg = QVX_MSG_Alloc(source, QVX_MSG_TYPE_HMI, sizeof(QVX_INPUT_MSG));
  // A null event returns here with the message allocated, but count, reserved and event are not
  // written by this function.
  if (!msg || !event) return msg;
  auto* m = reinterpret_cast<QVX_INPUT_MSG*>(msg);
  m->count = 1;
  m->reserved[0] = m->reserved[1] = m->reserved[2] = 0;
  m->event = *event;
  return msg;
}
