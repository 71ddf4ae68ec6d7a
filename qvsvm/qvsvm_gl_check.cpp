/*
 * Reads the GL error flag before and after a call and logs what it finds with the caller's file,
 * function and line.
 */
#include "qvsvm_gl_check.h"

#include "system/qvx_system.h"

const char* QvGlErrorName(GLenum code) {
  switch (code) {
    case GL_NO_ERROR:
      return "GL_NO_ERROR";
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    // Text rather than a null pointer, so the %s of both checks has a string for unknown codes
    // too.
    default:
      return "(null)";
  }
}

void QvGlCheckBefore(const char* file, const char* function, int line) {
  // Reading the flag also clears it, which keeps an older error from being charged to the call
  // that follows.
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR)
    log_line('X', file, function, line, "Previous GL error detected - %s", QvGlErrorName(e));
}

void QvGlCheckAfter(const char* file, const char* function, int line, const char* call) {
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR)
    log_line('X', file, function, line, "gl_assert! %s failed: %s", call, QvGlErrorName(e));
}
