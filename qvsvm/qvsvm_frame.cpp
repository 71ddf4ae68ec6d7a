// One frame of the core: CheckSingleFrame around RunSingleFrame.
#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include "plat_svm_swap.h"
#include "qvsvm_core.h"
#include "qvsvm_frame_render.h"
#include "qvsvm_mastercal.h"
#include "system/qvx_system.h"

namespace {

void make_current(const QV_DISPLAY* d) {
  if (d) eglMakeCurrent(d->rc.display, d->rc.surface, d->rc.surface, d->rc.context);
}

void add_frame_time(QV_FRAME_TIMES* t, uint32_t now) {
  t->sum -= t->samples[t->next];
  uint32_t duration = now - t->last_tick;
  t->last_tick = now;
  t->sum += duration;
  t->samples[t->next] = duration;
  t->average_ms = (float)t->sum / (float)QV_FRAME_TIMES::kSamples;
  t->next = (t->next + 1) % QV_FRAME_TIMES::kSamples;
}

}  // namespace

int32_t TQVSVM::CheckSingleFrame() {
  if (frame_counter.load() == 0) {
    HostReply(this, kReplyFirstFrame, nullptr, 0);
    QVX_LOG('#', "First frame render begins");
  }
  std::lock_guard<CoreMutex> lock(mutex);
  QV_DISPLAY* d0 = Display0();
  make_current(d0);
  if (!RunSingleFrame()) return 1;
  if (poll_callback) poll_callback(this);
  // Screen dumps before and after the swap join with the frame's image outputs.
  if (d0) {
    make_current(d0);
    plat_svm_swap(host, frame_counter.load(), d0->rc.display, d0->rc.surface, d0->width, d0->height);
  }
  if (frame_counter.load() == 1) QVX_LOG('#', "First frame was displayed");
  add_frame_time(&frame_times, tick_now());
  return 1;
}

// Capture, the demo, the render of display 0 and the UI pass join with the frame renderer;
// for now a frame counts and clears display 0.
int32_t TQVSVM::RunSingleFrame() {
  ++frame_counter;
  if (!CaptureCameras()) {
    ReleaseCaptureFrames();
    QVX_LOG('!', "CaptureCameras failed");
    return 0;
  }
  if (QV_DISPLAY* d0 = Display0()) {
    make_current(d0);
    glViewport(0, 0, d0->width, d0->height);
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Render(this, 0);
  }
  previous_input = *input;
  if (QV_DISPLAY* d0 = Display0())
    if (d0->flags.load() & QV_DISPLAY_TAB_RELEASED) engineering_mode.store(true);
  ReleaseCaptureFrames();
  return 1;
}
