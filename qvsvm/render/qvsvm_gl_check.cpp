/*
 * Polls the GL error state on either side of a wrapped call and logs any error found by name.
 */
#include "render/qvsvm_gl_check.h"

#include "qvx_gl_errors.h"
#include "system/qvx_system.h"

const char* QvGlErrorName(GLenum code) {
  const char* name = qvx_gl_errors::GlErrorName(code);
  return name ? name : "(null)";
}

void QvGlCheckBefore(const char* file, const char* function, int line) {
  // glGetError also clears the error it returns; left pending, it would be blamed on the wrapped
  // call.
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR)
    log_line('X', file, function, line, "Previous GL error detected - %s", QvGlErrorName(e));
}

void QvGlCheckAfter(const char* file, const char* function, int line, const char* call) {
  const GLenum e = glGetError();
  if (e != GL_NO_ERROR)
    log_line('X', file, function, line, "gl_assert! %s failed: %s", call, QvGlErrorName(e));
}
