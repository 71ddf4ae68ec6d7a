#include "plat_svm_swap.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <cstddef>
#include <vector>

#include "qvs_host.h"

namespace {

bool pixels_wanted(const QVS_HOST* host, int32_t frame, int width, int height) {
  return host && host->pixels && host->pixels_every > 0 && frame >= 0 &&
         (uint32_t)frame % host->pixels_every == 0 && width > 0 && height > 0;
}

// This frame's fence goes in *fence; the previous frame's is waited for and destroyed. Without
// fences (none could be made) the frame is finished here instead.
void wait_for_previous_frame(EGLDisplay display, void** fence) {
  const EGLSync previous = static_cast<EGLSync>(*fence);
  const EGLSync current = eglCreateSync(display, EGL_SYNC_FENCE, nullptr);
  *fence = current;
  if (current == EGL_NO_SYNC)
    glFinish();
  else
    glFlush();  // this frame starts drawing while the previous one is waited for
  if (previous == EGL_NO_SYNC) return;
  eglClientWaitSync(display, previous, EGL_SYNC_FLUSH_COMMANDS_BIT, EGL_FOREVER);
  eglDestroySync(display, previous);
}

}  // namespace

void plat_svm_swap(const QVS_HOST* host, int32_t frame, void* display, void* surface, int width, int height,
                   void** fence) {
  if (pixels_wanted(host, frame, width, height)) {
    // One buffer per loop thread, kept between frames: the read-back is the costly part.
    thread_local std::vector<uint8_t> rgba;
    rgba.resize((size_t)width * (size_t)height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    host->pixels(host->user, frame, width, height, rgba.data());
  }
  eglSwapBuffers((EGLDisplay)display, (EGLSurface)surface);
  if (fence) wait_for_previous_frame((EGLDisplay)display, fence);
}

void plat_svm_fence_release(void* display, void** fence) {
  if (!fence || !*fence) return;
  eglDestroySync((EGLDisplay)display, static_cast<EGLSync>(*fence));
  *fence = nullptr;
}
