#pragma once
// Inside qvsvm-core: GL names the library keeps between calls belong to the context they were
// made in. A holder remembers that context and starts afresh when another one is current.
#include <EGL/egl.h>

// True when the current context is not the one seen last (and remembers the current one): the
// caller then forgets the names it kept.
inline bool gl_context_changed(EGLContext* seen) {
  const EGLContext current = eglGetCurrentContext();
  if (current == *seen) return false;
  *seen = current;
  return true;
}
