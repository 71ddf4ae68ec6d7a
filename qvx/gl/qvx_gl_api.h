#pragma once
// Export macro of the GL layer. The same sources are also compiled into the calibration core
// (QVX_GL_EMBEDDED), which links them privately; there the macro is harmless.
#define QVX_GL_API __attribute__((visibility("default")))
