#pragma once
// Names of the GL error codes, for every GL check of the system (the GL layer's call brackets,
// the calibration core's renderer, the test support). Header-only and inline so that the core's
// private copy of the GL layer and the shared one cannot interpose.
#include <GLES2/gl2.h>

namespace qvx_gl_errors {

// "GL_INVALID_ENUM" and the like; null for a code GL does not define.
inline const char* GlErrorName(GLenum code) {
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
    default:
      return nullptr;
  }
}

}  // namespace qvx_gl_errors
