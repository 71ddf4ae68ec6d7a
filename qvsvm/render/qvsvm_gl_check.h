#pragma once
// GL calls of the core's renderer, bracketed by error checks: an error pending before the call
// logs "Previous GL error detected - %s", one the call raises "gl_assert! <call> failed: %s"
// (level 'X', the error's name); drawing goes on either way.
//
//   QV_GL(glActiveTexture(GL_TEXTURE0));
//   QV_GL_AS("glBindTexture(GL_TEXTURE_2D, tex)", glBindTexture(GL_TEXTURE_2D, name));
#include <GLES2/gl2.h>

// Name of a GL error code ("GL_INVALID_ENUM"; "(null)" for codes GL does not define).
const char* QvGlErrorName(GLenum code);
void QvGlCheckBefore(const char* file, const char* function, int line);
void QvGlCheckAfter(const char* file, const char* function, int line, const char* call);

#define QV_GL_AS(text, ...)                             \
  do {                                                  \
    QvGlCheckBefore(__FILE__, __func__, __LINE__);      \
    __VA_ARGS__;                                        \
    QvGlCheckAfter(__FILE__, __func__, __LINE__, text); \
  } while (0)
#define QV_GL(...) QV_GL_AS(#__VA_ARGS__, __VA_ARGS__)
