#pragma once
// Headless OpenGL ES for tests: a pbuffer context on Mesa's surfaceless EGL platform
// (llvmpipe; no display server needed), pixel read-back and PNG dumps.
//
//   GlHeadless gl;
//   ASSERT_TRUE(gl.Open(64, 64)) << gl.error;
//   ... draw ...
//   uint32_t px = gl_read_pixel(10, 10);          // 0xAABBGGRR as bytes R, G, B, A in memory
//   gl_dump_png("out.png", 64, 64);                // look at it
#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <cstdint>
#include <string>
#include <vector>

struct GlHeadless {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  int width = 0, height = 0;
  std::string error;  // what failed when Open answers false

  GlHeadless() = default;
  GlHeadless(const GlHeadless&) = delete;
  GlHeadless& operator=(const GlHeadless&) = delete;
  ~GlHeadless() { Close(); }

  // Creates an RGBA8 pbuffer of the given size with a 16-bit depth buffer and an ES 2 context,
  // and makes it current on this thread.
  bool Open(int w, int h);
  bool MakeCurrent();
  void Close();
};

// Initialises the surfaceless display once for the process and never terminates it, and marks
// Mesa's modules then loaded as never to be unloaded, so that Mesa's driver stays loaded while
// tests or the code under test terminate displays (eglTerminate of a display unloads the driver
// however the display was obtained, and leak reports from an unloaded driver cannot be
// symbolised or suppressed).
void gl_pin_driver();

// RGBA bytes of a rectangle of the current read frame buffer, rows bottom-up as GL gives them.
std::vector<uint8_t> gl_read_rgba(int x, int y, int w, int h);
// The level-0 pixels of a texture (or one cube face, target GL_TEXTURE_CUBE_MAP_POSITIVE_X + k),
// rows in the order they were uploaded; empty when GL cannot read it through a frame buffer.
std::vector<uint8_t> gl_texture_rgba(GLenum face_target, GLuint name, int w, int h);
// One pixel of the current read frame buffer as the word of its R, G, B, A bytes (R lowest).
uint32_t gl_read_pixel(int x, int y);
inline uint32_t rgba_word(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16) | ((uint32_t)a << 24);
}
// Largest per-channel difference of two RGBA words.
int rgba_distance(uint32_t a, uint32_t b);

// Writes bottom-up RGBA rows (as read from GL) as a top-down PNG, each pixel enlarged to
// scale x scale so that small test pictures can be looked at; false on failure.
bool png_write_rgba_bottom_up(const std::string& path, int w, int h, const uint8_t* rgba, int scale = 1);
// The RGBA pixels of a PNG file, rows top first, with its size; empty when it does not decode.
std::vector<uint8_t> png_read_rgba(const std::string& path, int* w, int* h);
// Reads the current read frame buffer (0, 0, w, h) and writes it as PNG.
bool gl_dump_png(const std::string& path, int w, int h, int scale = 1);

// GL error names for assertion messages ("GL_INVALID_ENUM", "0x1234" for others).
std::string gl_error_string(GLenum e);
