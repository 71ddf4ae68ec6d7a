#include <gtest/gtest.h>

#include <cstdlib>

#include "gl_headless.h"
#include "log_capture.h"
#include "plat_egl_x11.h"
#include "qvx_gl.h"

using qvx_test::LogCapture;

namespace {

EGLint config_attrib(const QVX_RENDER_CONTEXT& rc, EGLint attrib) {
  EGLint v = -1;
  eglGetConfigAttrib(rc.display, rc.config, attrib, &v);
  return v;
}

// Most capable configuration the display offers for the requested colour format, to tell
// whether 4x multisampling could have been had.
bool display_offers_msaa4(EGLDisplay display) {
  const EGLint attribs[] = {EGL_RED_SIZE,
                            8,
                            EGL_GREEN_SIZE,
                            8,
                            EGL_BLUE_SIZE,
                            8,
                            EGL_ALPHA_SIZE,
                            8,
                            EGL_SAMPLE_BUFFERS,
                            1,
                            EGL_SAMPLES,
                            4,
                            EGL_SURFACE_TYPE,
                            EGL_WINDOW_BIT,
                            EGL_RENDERABLE_TYPE,
                            EGL_OPENGL_ES2_BIT,
                            EGL_NONE};
  EGLint n = 0;
  return eglChooseConfig(display, attribs, nullptr, 0, &n) && n > 0;
}

class X11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
      GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    gl_pin_driver();
    xdpy = plat_desktop_display_get();
    ASSERT_NE(xdpy, nullptr) << "cannot open DISPLAY=" << getenv("DISPLAY");
    window = plat_x11_window_create(xdpy, kW, kH, "qvx-gl test");
    ASSERT_NE(window, 0u);
  }
  void TearDown() override {
    if (window) plat_x11_window_destroy(xdpy, window);
    plat_desktop_display_release(xdpy);
  }
  static constexpr int kW = 96, kH = 64;
  void* xdpy = nullptr;
  uintptr_t window = 0;
};

}  // namespace

TEST(RenderContext, NullRecordIsRefused) {
  LogCapture log;
  EXPECT_EQ(RC_Init(nullptr, 0, nullptr), 0);
  EXPECT_TRUE(log.contains('!', "ctx cannot be NULL")) << log.dump();
  RC_Free(nullptr);  // harmless
}

TEST(RenderContext, InitStoresWindowAndClears) {
  QVX_RENDER_CONTEXT rc;
  memset(&rc, 0xAB, sizeof rc);
  QVX_RENDER_CONTEXT_Init(&rc, (EGLNativeWindowType)1234);
  EXPECT_EQ(rc.native_window, (EGLNativeWindowType)1234);
  EXPECT_EQ(rc.flags, 0u);
  EXPECT_EQ(rc.display, EGL_NO_DISPLAY);
  EXPECT_EQ(rc.context, EGL_NO_CONTEXT);
  EXPECT_EQ(rc.surface, EGL_NO_SURFACE);
}

TEST_F(X11Window, WindowContextClearsSwapsAndReadsBack) {
  LogCapture log;
  QVX_RENDER_CONTEXT rc;
  QVX_RENDER_CONTEXT_Init(&rc, (EGLNativeWindowType)window);
  ASSERT_EQ(RC_Init(&rc, rc.native_window, (EGLNativeDisplayType)xdpy), 1) << log.dump();
  EXPECT_EQ(rc.flags & QVX_RC_OWNS_NATIVE_DISPLAY, 0u);  // the caller's display stays the caller's
  EXPECT_EQ(eglGetCurrentContext(), rc.context);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), rc.surface);

  // The chosen configuration: 8-bit RGBA, at least 16 depth bits, ES 2, window surfaces,
  // and 4x multisampling whenever the display has such configurations.
  EXPECT_EQ(config_attrib(rc, EGL_RED_SIZE), 8);
  EXPECT_EQ(config_attrib(rc, EGL_GREEN_SIZE), 8);
  EXPECT_EQ(config_attrib(rc, EGL_BLUE_SIZE), 8);
  EXPECT_EQ(config_attrib(rc, EGL_ALPHA_SIZE), 8);
  EXPECT_GE(config_attrib(rc, EGL_DEPTH_SIZE), 16);
  EXPECT_TRUE(config_attrib(rc, EGL_RENDERABLE_TYPE) & EGL_OPENGL_ES2_BIT);
  EXPECT_TRUE(config_attrib(rc, EGL_SURFACE_TYPE) & EGL_WINDOW_BIT);
  if (display_offers_msaa4(rc.display)) {
    EXPECT_EQ(config_attrib(rc, EGL_SAMPLE_BUFFERS), 1);
    EXPECT_EQ(config_attrib(rc, EGL_SAMPLES), 4);
  }
  // The context was made from the same configuration as the surface.
  EGLint ctx_cfg = -1, surf_cfg = -2, cfg_id = -3;
  eglQueryContext(rc.display, rc.context, EGL_CONFIG_ID, &ctx_cfg);
  eglQuerySurface(rc.display, rc.surface, EGL_CONFIG_ID, &surf_cfg);
  eglGetConfigAttrib(rc.display, rc.config, EGL_CONFIG_ID, &cfg_id);
  EXPECT_EQ(ctx_cfg, surf_cfg);
  EXPECT_EQ(ctx_cfg, cfg_id);

  EGLint w = 0, h = 0;
  eglQuerySurface(rc.display, rc.surface, EGL_WIDTH, &w);
  eglQuerySurface(rc.display, rc.surface, EGL_HEIGHT, &h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);

  // Two frames in different colours; each is read back before and after the swap.
  const struct {
    float r, g, b;
    uint32_t expect;
  } frames[] = {{1, 0, 0, rgba_word(255, 0, 0, 255)}, {0.0f, 0.5f, 1.0f, rgba_word(0, 128, 255, 255)}};
  for (const auto& f : frames) {
    glViewport(0, 0, w, h);
    glClearColor(f.r, f.g, f.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    EXPECT_LE(rgba_distance(gl_read_pixel(w / 2, h / 2), f.expect), 1);
    EXPECT_EQ(eglSwapBuffers(rc.display, rc.surface), EGL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT);  // the back buffer after a swap is undefined: draw again
    EXPECT_LE(rgba_distance(gl_read_pixel(1, 1), f.expect), 1);
    EXPECT_LE(rgba_distance(gl_read_pixel(w - 1, h - 1), f.expect), 1);
  }
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

  RC_Free(&rc);
  EXPECT_EQ(rc.display, EGL_NO_DISPLAY);
  EXPECT_EQ(rc.context, EGL_NO_CONTEXT);
  EXPECT_EQ(rc.surface, EGL_NO_SURFACE);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(X11Window, DesktopDisplayIsOpenedAndReleased) {
  LogCapture log;
  QVX_RENDER_CONTEXT rc;
  QVX_RENDER_CONTEXT_Init(&rc, (EGLNativeWindowType)window);
  ASSERT_EQ(RC_Init(&rc, rc.native_window, nullptr), 1) << log.dump();
  EXPECT_NE(rc.native_display, nullptr);
  EXPECT_NE(rc.native_display, (EGLNativeDisplayType)xdpy);  // a connection of its own
  EXPECT_EQ(rc.flags, QVX_RC_OWNS_NATIVE_DISPLAY);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(eglSwapBuffers(rc.display, rc.surface), EGL_TRUE);  // the connection is still alive
  RC_Free(&rc);
  EXPECT_EQ(rc.flags, 0u);
  EXPECT_EQ(rc.native_display, nullptr);
  RC_Free(&rc);  // a second release finds nothing left
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(X11Window, SharedContextSeesObjectsOfTheFirst) {
  QVX_RENDER_CONTEXT a, b;
  QVX_RENDER_CONTEXT_Init(&a, (EGLNativeWindowType)window);
  ASSERT_EQ(RC_Init(&a, a.native_window, (EGLNativeDisplayType)xdpy), 1);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glFinish();

  uintptr_t second = plat_x11_window_create(xdpy, 32, 32, "second");
  ASSERT_NE(second, 0u);
  QVX_RENDER_CONTEXT_Init(&b, (EGLNativeWindowType)second);
  b.context = a.context;  // share objects with the first
  ASSERT_EQ(RC_Init(&b, b.native_window, (EGLNativeDisplayType)xdpy), 1);
  EXPECT_NE(b.context, a.context);
  EXPECT_EQ(eglGetCurrentContext(), b.context);
  EXPECT_EQ(glIsTexture(tex), GL_TRUE);

  // RC_Free terminates the display, which also ends the other context on it: free b's
  // objects first, then a's.
  eglMakeCurrent(b.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(b.display, b.context);
  eglDestroySurface(b.display, b.surface);
  b.context = EGL_NO_CONTEXT;
  b.surface = EGL_NO_SURFACE;
  RC_Free(&a);
  b.display = EGL_NO_DISPLAY;
  RC_Free(&b);
  plat_x11_window_destroy(xdpy, second);
}

TEST_F(X11Window, FailuresLogTheEglErrorAndFreeCleansUp) {
  // No window at all: no configuration can make a surface for it.
  LogCapture log;
  QVX_RENDER_CONTEXT rc;
  QVX_RENDER_CONTEXT_Init(&rc, (EGLNativeWindowType)0);
  GlHeadless other;  // a context the failed init must leave alone
  ASSERT_TRUE(other.Open(8, 8)) << other.error;
  rc.context = other.context;
  EXPECT_EQ(RC_Init(&rc, rc.native_window, (EGLNativeDisplayType)xdpy), 0);
  EXPECT_TRUE(log.contains_text('!', "eglCreateWindowSurface failed: EGL_BAD_")) << log.dump();
  EXPECT_NE(rc.display, EGL_NO_DISPLAY);  // as far as it got
  EXPECT_EQ(rc.surface, EGL_NO_SURFACE);
  EXPECT_EQ(rc.context, EGL_NO_CONTEXT);  // the share context is not ours to destroy
  RC_Free(&rc);
  EXPECT_EQ(rc.display, EGL_NO_DISPLAY);
  EXPECT_TRUE(other.MakeCurrent());  // still alive
}
