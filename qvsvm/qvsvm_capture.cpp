// Capture devices of the core object. Until the capture drivers join, no device opens and
// every frame has nothing to grab; closing still frees the displays the core built.
#include "plat_egl_x11.h"
#include "plat_svm_window.h"
#include "qvsvm_capture.h"
#include "qvsvm_core.h"

bool TQVSVM::InitVideoCaptureDevices() { return true; }

bool TQVSVM::CaptureCameras() { return true; }

void TQVSVM::ReleaseCaptureFrames() {}

namespace {

void free_display(QV_DISPLAY* d) {
  RC_Free(&d->rc);
  if (d->own_window) plat_window_destroy(d->own_window);
  if (d->offscreen_window) plat_offscreen_window_destroy(d->offscreen_window);
  qv::rcm_free(&d->desc);
  qv::rcm_free(&d->renderer);
  delete d;
}

}  // namespace

void TQVSVM::CloseCaptureDevices() {
  for (int32_t i = qv::rcm_length(displays) - 1; i >= 0; --i) {
    free_display(static_cast<QV_DISPLAY*>(displays[i].data));
    displays[i].data = nullptr;
  }
  flags &= ~QVSVM_CAPTURE_READY;
}
